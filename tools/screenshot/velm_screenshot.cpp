// Starts Velm's main dialog as the program does, saves a picture of it and of
// the about box over it, and ends. Pictures are taken from the screen, so the
// pages show where the program places them.
//   velm_screenshot <output folder>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "platform/scripted_bridge.h"
#include "wizard/about_dlg.h"
#include "wizard/app_state.h"
#include "wizard/gui_bridge.h"
#include "wizard/page_look.h"
#include "wizard/recovery_mode.h"

namespace {

// Lets the window system map and paint what was just shown.
void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool SaveScreen(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0);
    return !shot.isNull() && shot.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    velm::InitAppSettings();
    velm::GuiBridge bridge;
    velm::ScopedBridge installed(&bridge);

    velm::CRecoveryMode dialog;
    int failures = 0;
    velm::SetDialogShownHook([&](QDialog* shown) {
        if (shown == &dialog) {
            QTimer::singleShot(0, shown, [&] {
                Settle();
                if (!SaveScreen(folder + QStringLiteral("/main-dialog.png"))) ++failures;
                velm::ShowAboutBox();
                dialog.done(0);
            });
        } else if (qobject_cast<velm::CAboutDlg*>(shown)) {
            QTimer::singleShot(0, shown, [&, shown] {
                Settle();
                if (!SaveScreen(folder + QStringLiteral("/about-box.png"))) ++failures;
                shown->close();
            });
        }
    });
    velm::RunPageModal(&dialog, nullptr);
    velm::SetDialogShownHook(nullptr);
    if (failures == 0)
        std::printf("%s/main-dialog.png\n%s/about-box.png\n", qPrintable(folder), qPrintable(folder));
    return failures == 0 ? 0 : 1;
}
