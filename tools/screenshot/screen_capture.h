#pragma once
// What the screenshot tools share: letting the window system map and paint
// what was just shown, and saving the whole screen as a PNG file.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

namespace velm::shots {

inline void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool SaveScreen(const QString& path) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(path, "PNG");
}

}  // namespace velm::shots
