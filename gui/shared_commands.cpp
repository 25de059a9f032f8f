#include "gui/shared_commands.h"

#include <QCloseEvent>

#include "platform/process.h"
#include "platform/scripted_bridge.h"
#include "results/result_page.h"
#include "results/saving_prompts.h"
#include "gui/about_box.h"
#include "gui/app_state.h"
#include "wizard/source_page.h"
#include "gui/gui_bridge.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "wizard/main_dialog.h"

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

bool CQuendralloWindowsApp::InitInstance() {
    InitAppSettings();
    GuiBridge bridge;
    ScopedBridge installed(&bridge);
    InstallSavingPrompts(bridge);
    InstallSourcePage();
    InstallResultPage();
    CRecoveryMode dialog;
    RunPageModal(&dialog, nullptr);
    return false;
}

}  // namespace velm
