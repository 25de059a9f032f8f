#pragma once
// The saving dialogs' tests: the wizard's test settings, a GUI bridge with
// the saving prompts, and small found lists with a result tree over them.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <memory>

#include "engine/found/found_lists.h"
#include "engine/save/recovery_filter.h"
#include "engine/found/result_tree.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/state.h"
#include "engine/volume/volume_geometry.h"
#include "gui/gui_bridge.h"
#include "platform/scripted_bridge.h"
#include "results/result_state.h"
#include "results/saving_prompts.h"
#include "tests/wizard/wizard_fixture.h"

namespace velm::test {

// The text of a static or a label of the dialog.
QString ControlText(QWidget* dialog, int id);

class SavingTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        bridge_ = std::make_unique<GuiBridge>();
        installed_ = std::make_unique<ScopedBridge>(bridge_.get());
        InstallSavingPrompts(*bridge_);
        ResetRecoveryFilter();
        ResetSaveRequest();
        ResetCopyErrorFlags();
        FreeFolderList();
        FreeFileList();
        g_SourceFileSystem = u"FAT32";
        g_ScanFileSystem = u"FAT32";
        // Image files stand in for the disks, so that no target folder lies on the source.
        devices_ = std::make_unique<ScopedEnv>("VELM_DEVICE_DIR", sourceDir_.path().c_str());
    }
    void TearDown() override {
        g_ResultTree = nullptr;
        FreeFolderList();
        FreeFileList();
        devices_.reset();
        installed_.reset();
        bridge_.reset();
        WizardTest::TearDown();
    }
    // Root files a.txt (100 bytes), b.doc (2000, deleted); folder Docs (id 10)
    // with c.txt (3000).
    void SmallLists() {
        InsertFolderRecord(&g_FolderListHead, "DOCS", u"", 'n', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0);
        InsertFileRecord(&g_FileListHead, "a.txt", u"", 'n', 100, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0);
        InsertFileRecord(&g_FileListHead, "b.doc", u"", 'y', 2000, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0);
        InsertFileRecord(&g_FileListHead, "c.txt", u"", 'n', 3000, 0, 10, 22, 0, 0, 0, 0, 0, 0, 0);
        FillFolderTree(tree_, FileSystemKind::Fat32, 0);
        g_ResultTree = &tree_;
    }
    static QString LabelText(QWidget* d, int id) { return ControlText(d, id); }

    ResultTree tree_;
    TempDir sourceDir_;
    std::unique_ptr<ScopedEnv> devices_;
    std::unique_ptr<GuiBridge> bridge_;
    std::unique_ptr<ScopedBridge> installed_;
};

}  // namespace velm::test
