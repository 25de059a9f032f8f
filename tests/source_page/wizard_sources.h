#pragma once
// What the source-page and analysis-page tests share: a disk image with an
// NTFS and a FAT32 partition holding existing and deleted files (made by
// sfdisk, mkntfs with ntfs-3g, mkfs.fat with mtools), a folder of image files
// standing in for the machine's disks and drives, a registry of the test's
// own, the GUI bridge, and helpers that click the device tree.
#include <QApplication>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devices.h"

#include "engine/found_lists.h"
#include "platform/bridge.h"
#include "platform/scripted_bridge.h"
#include "gui/app_state.h"
#include "tests/support/fixtures.h"
#include "gui/gui_bridge.h"
#include "gui/message_boxes.h"
#include "gui/page_look.h"

namespace velm {
class DeletedFilesRecovery;
class CFolderTreeCtrl;
}  // namespace velm

namespace velm::test {

// The partitions of WizardDiskImage, in 512-byte sectors.
constexpr uint64_t kNtfsStart = 2048, kNtfsSectors = 32768;
constexpr uint64_t kFatStart = 34816, kFatSectors = 81920;
constexpr uint64_t kDiskSectors = 120832;

// The disk image (cached): partition 1 NTFS, partition 2 FAT32. Each holds
// "Docs/keep.txt" (FAT: DOCS/KEEP.TXT) and the deleted "Docs/gone.txt".
const std::string& WizardDiskImage();
// A lone FAT16 volume (cached) with one file, for a logical drive.
const std::string& WizardDriveImage();
// Why the images cannot be made here ("" when they can).
std::string WizardImagesUnavailable();

// The names in the found lists, with their deleted marks.
struct FoundName {
    std::string name;
    bool deleted;
    bool operator==(const FoundName&) const = default;
};
std::vector<FoundName> FoundFiles();
std::vector<FoundName> FoundFolders();
bool HasFound(const std::vector<FoundName>& list, const std::string& name, bool deleted);

// Answers every dialog the program shows by a rule, and records the texts of
// its message and question boxes.
class Dialogs {
public:
    Dialogs();
    ~Dialogs();
    // The rule for the next dialogs; returns whether it handled the dialog.
    std::function<bool(QDialog*)> onShown;
    std::vector<QString> messages;   // ViewMsgBox texts
    std::vector<QString> questions;  // ViewQuestionMsg texts
    // Any other prompt box (the bad-sector prompt, ...): closed without a
    // button, its class name kept, so that a test fails instead of hanging.
    std::vector<QString> unexpected;
    int questionAnswer = IDOK;       // Yes
};

// A disk that answers slowly on request: it serves a device's sectors and
// holds the reading thread at one chosen read until the test releases it, so
// that a test can act while a worker is in the middle of a run. A hold that
// nobody releases gives up after half a minute (and says so), so that a
// frozen window fails a test instead of hanging it.
class GatedDisk : public BlockDevice {
public:
    explicit GatedDisk(std::shared_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    // Takes the place of devicePath's device (the device handle is reopened).
    static std::shared_ptr<GatedDisk> Install(const std::string& devicePath);
    static void Uninstall(const std::string& devicePath);

    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override;
    uint64_t Size() const override { return inner_->Size(); }
    uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }

    // Holds the n-th read from now on (1: the next one); 0 holds nothing.
    // Set it before the reader starts, or the reader may be past it.
    void HoldAt(int n);
    void Release();
    bool Held() const { return held_.load(); }
    bool TimedOut() const { return timedOut_.load(); }
    int Reads() const { return reads_.load(); }

private:
    std::shared_ptr<BlockDevice> inner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int holdAt_ = 0;  // read number to hold, guarded by mutex_
    bool released_ = false;
    std::atomic<int> reads_{0};
    std::atomic<bool> held_{false};
    std::atomic<bool> timedOut_{false};
};

class WizardSourceTest : public ::testing::Test {
protected:
    WizardSourceTest();
    ~WizardSourceTest() override;
    void SetUp() override;
    void TearDown() override;

    // Puts an image file in the device folder as disk n or drive letter.
    void AddDisk(int n, const std::string& image, const std::string& model = "Test Disk");
    void AddDrive(char letter, const std::string& image, const std::string& label, const std::string& fs);
    // A source page in the mode, with its tree filled.
    std::unique_ptr<DeletedFilesRecovery> OpenSourcePage(RecoveryKind kind);
    // Clicks the label of the tree item with this text (the first found).
    static bool ClickItem(CFolderTreeCtrl* tree, const QString& text);
    static quint32 FindItem(CFolderTreeCtrl* tree, const QString& text);
    // Presses Next as the user does.
    static void PressNext(DeletedFilesRecovery* page);
    // Runs events until done() or the limit of rounds (no clock).
    static bool SpinUntil(const std::function<bool()>& done, int rounds = 12000);

    TempDir devices_, config_, scratch_;
    ScopedEnv deviceEnv_, configEnv_, resourceEnv_;
    GuiBridge bridge_;
    ScopedBridge installed_{&bridge_};
    Dialogs dialogs_;
};

}  // namespace velm::test
