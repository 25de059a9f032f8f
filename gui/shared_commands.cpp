/*
 * Menu commands and close boxes go through the yes/no exit question, and Yes ends the process at
 * once.
 */
#include "gui/shared_commands.h"

#include <QCloseEvent>

#include "gui/about_box.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "platform/process.h"

namespace velm {

void ExitApplication() { ExitProcessNow(0); }

bool RunSharedMenuCommand(int command) {
    switch (command) {
        case CmdViewHelp: ShowHelp(); return true;
        case CmdAbout: ShowAboutBox(); return true;
        case CmdExit: ConfirmExit(); return true;
        default: return false;
    }
}

void ConfirmExit() {
    if (AskQuestion(QString::fromUtf16(kExitQuestion))) ExitApplication();
}

// Ignoring first means a No answer leaves the page open; Yes never returns.
void ExitQuestionOnClose(QCloseEvent* event, const QString& question) {
    event->ignore();
    if (AskQuestion(question)) ExitApplication();
}

}  // namespace velm
