/*
 * Starts and ends the program: InitInstance loads the settings, installs a GuiBridge through a
 * ScopedBridge around the modal mode dialog, then returns false. ConfirmExit ends the process only
 * after a Yes.
 */
#include "wizard/app.h"

#include "platform/process.h"
#include "platform/scripted_bridge.h"
#include "wizard/app_state.h"
#include "wizard/gui_bridge.h"
#include "wizard/message_boxes.h"
#include "wizard/recovery_mode.h"

namespace velm {

void ExitApplication() { ExitProcessNow(0); }

bool AskToExit() {
    ViewQuestionMsg question;
    question.text = QStringLiteral("Do you want to exit.");
    return question.DoModal() == IDOK;
}

void ConfirmExit() {
    if (AskToExit()) ExitApplication();
}

bool CQuendralloWindowsApp::InitInstance() {
    InitAppSettings();
    GuiBridge bridge;
    ScopedBridge installed(&bridge);
    CRecoveryMode dialog;
    RunPageModal(&dialog, nullptr);
    return false;
}

}  // namespace velm
