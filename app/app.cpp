#include "app/app.h"

#include "gui/app_state.h"
#include "gui/gui_bridge.h"
#include "platform/scripted_bridge.h"
#include "results/result_page.h"
#include "results/saving_prompts.h"
#include "wizard/analysis_page.h"
#include "wizard/main_dialog.h"
#include "wizard/source_page.h"

namespace velm {

bool CQuendralloWindowsApp::InitInstance() {
    InitAppSettings();
    GuiBridge bridge;
    ScopedBridge installed(&bridge);
    InstallSavingPrompts(bridge);
    InstallSourcePage();
    InstallAnalysisPage();
    InstallResultPage();
    CRecoveryMode dialog;
    RunPageModal(&dialog, nullptr);
    return false;
}

}  // namespace velm
