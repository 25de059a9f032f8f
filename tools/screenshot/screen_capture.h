#pragma once
// What the screenshot tools share: their start-up, letting the window system
// map and paint what was just shown, and saving the whole screen as a PNG
// file.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <cstdio>
#include <optional>

#include "gui/page_session.h"

namespace velm::shots {

inline void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool SaveScreen(const QString& path) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(path, "PNG");
}

// The output folder named on the command line, made when missing; empty
// (after the usage line) when the arguments are not one folder.
inline QString OutputFolder(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return {};
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    return folder;
}

// The application object, the output folder and the pages' session, started
// as the program starts them; without one folder on the command line only the
// usage line.
struct Session {
    Session(int& argc, char** argv) : app(argc, argv), folder(OutputFolder(argc, argv)) {
        if (!folder.isEmpty()) pages.emplace();
    }
    bool Started() const { return pages.has_value(); }

    QApplication app;
    QString folder;
    std::optional<PageSession> pages;
};

}  // namespace velm::shots
