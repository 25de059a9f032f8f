/*
 * Installs the saving prompts on the session's GUI side, then each page, then runs the main dialog
 * modally and returns false.
 */
#include "app/app.h"

#include "gui/page_look.h"
#include "gui/page_session.h"
#include "results/result_page.h"
#include "results/saving_prompts.h"
#include "wizard/analysis_page.h"
#include "wizard/disk_image_page.h"
#include "wizard/main_dialog.h"
#include "wizard/partition_list_page.h"
#include "wizard/source_page.h"

namespace velm {

bool CQuendralloWindowsApp::InitInstance() {
    // Lives until InitInstance returns, so its GUI side outlasts the modal run.
    PageSession session;
    InstallSavingPrompts(session.GuiSide());
    InstallSourcePage();
    InstallAnalysisPage();
    InstallPartitionListPage();
    InstallDiskImagePage();
    InstallResultPage();
    CRecoveryMode dialog;
    RunPageModal(&dialog, nullptr);
    return false;
}

}  // namespace velm
