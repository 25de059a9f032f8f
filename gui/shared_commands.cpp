#include "gui/shared_commands.h"

#include <QCloseEvent>

#include "platform/process.h"
#include "gui/about_box.h"
#include "gui/help.h"
#include "gui/message_boxes.h"

namespace velm {

void ExitApplication() { ExitProcessNow(0); }

bool RunSharedMenuCommand(int command) {
    switch (command) {
        case CmdViewHelp: ShowHelp(); return true;
        case CmdAbout: ShowAboutBox(); return true;
        case CmdExit:
            if (AskToExit()) ExitApplication();
            return true;
        default: return false;
    }
}

bool AskToExit(const QString& question) {
    ViewQuestionMsg box;
    box.text = question;
    return box.DoModal() == IDOK;
}

void ConfirmExit() {
    if (AskToExit()) ExitApplication();
}

void ExitQuestionOnClose(QCloseEvent* event, const QString& question) {
    event->ignore();
    if (AskToExit(question)) ExitApplication();
}

}  // namespace velm
