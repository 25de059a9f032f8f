// Starts Velm's main dialog as the program does and saves pictures of it, of
// the about box and of the program's message, question and bad-sector boxes
// over it, then ends. Pictures are taken from the screen, so the pages show
// where the program places them.
//   velm_screenshot <output folder>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <vector>

#include "gui/about_box.h"
#include "gui/message_boxes.h"
#include "gui/page_look.h"
#include "tools/screenshot/screen_capture.h"
#include "wizard/main_dialog.h"

using velm::shots::SaveScreen;
using velm::shots::Settle;

int main(int argc, char** argv) {
    velm::shots::Session session(argc, argv);
    if (!session.Started()) return 2;
    const QString& folder = session.folder;

    velm::CRecoveryMode dialog;
    // Each picture: its file name and what opens the dialog in it (nothing for
    // the main dialog itself).
    struct Shot {
        const char* file;
        std::function<void()> open;
    };
    const std::vector<Shot> shots = {
        {"main-dialog.png", {}},
        {"about-box.png", [] { velm::ShowAboutBox(); }},
        {"message-box.png", [] { velm::ShowMessage(QStringLiteral("Saving completed successfully.")); }},
        {"question-box.png", [] { velm::AskQuestion(QStringLiteral("Do you want to exit.")); }},
        {"bad-sector-prompt.png", [] { velm::SectorsBadStatusAction().DoModal(); }},
    };
    std::vector<QString> saved;
    int failures = 0;
    bool started = false;
    velm::SetDialogShownHook([&](QDialog* shown) {
        if (shown == &dialog) {
            if (started) return;
            started = true;
            QTimer::singleShot(0, shown, [&] {
                for (const Shot& shot : shots) {
                    if (!shot.open) {
                        Settle();
                        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(shot.file);
                        SaveScreen(path) ? saved.push_back(path) : void(++failures);
                        continue;
                    }
                    // The box is pictured and closed once it shows.
                    velm::SetDialogShownHook([&, file = shot.file](QDialog* box) {
                        QTimer::singleShot(0, box, [&, box, file] {
                            Settle();
                            const QString path = folder + QLatin1Char('/') + QString::fromLatin1(file);
                            SaveScreen(path) ? saved.push_back(path) : void(++failures);
                            box->done(0);
                        });
                    });
                    shot.open();
                }
                velm::SetDialogShownHook(nullptr);
                dialog.done(0);
            });
        }
    });
    velm::RunPageModal(&dialog, nullptr);
    velm::SetDialogShownHook(nullptr);
    for (const QString& path : saved) std::printf("%s\n", qPrintable(path));
    return failures == 0 ? 0 : 1;
}
