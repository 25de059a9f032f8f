#pragma once
// What the source-page and analysis-page tests share: a disk image with an
// NTFS and a FAT32 partition holding existing and deleted files (made by
// sfdisk, mkntfs with ntfs-3g, mkfs.fat with mtools), a folder of image files
// standing in for the machine's disks and drives, a registry of the test's
// own, the GUI bridge, and helpers that click the device tree.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>

#include "engine/found/found_lists.h"
#include "gui/app_state.h"
#include "gui/gui_bridge.h"
#include "gui/message_boxes.h"
#include "gui/page_look.h"
#include "platform/bridge.h"
#include "platform/scripted_bridge.h"
#include "tests/support/fixtures.h"

// Failed comparisons of page texts print the texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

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

// A disk whose partitions were filled and then formatted again (cached):
// partition 1 FAT16 (mkfs.fat -F 16 twice; it held FDIR with FA.BIN and
// NOTE.TXT, and TOP.TXT in the root), partition 2 NTFS (mkntfs -Q twice; it
// held Old/o.bin and Old/Inner/i.txt).
constexpr uint64_t kFormattedFatStart = 2048, kFormattedFatSectors = 120000;
constexpr uint64_t kFormattedNtfsStart = 124928, kFormattedNtfsSectors = 32768;
const std::string& FormattedDiskImage();
// A disk of 4096-byte logical sectors (cached), made as such a disk is
// partitioned: a GUID partition table by fdisk -b 4096, its one partition
// from sector 256 (mmls -b 4096 lists it at 256-16639), an NTFS volume of
// 4096-byte sectors and clusters (mkntfs -s 4096 -c 4096 -p 256, filled
// through ntfs-3g) holding "Docs/keep.txt" and the deleted "Docs/gone.txt".
constexpr uint64_t k4kNtfsStart = 256, k4kNtfsSectors = 16384, k4kDiskBytes = 100ull << 20;
const std::string& Disk4096Image();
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
    int questionAnswer = IDOK;  // Yes
};

class WizardSourceTest : public ::testing::Test {
protected:
    WizardSourceTest();
    ~WizardSourceTest() override;
    void SetUp() override;
    void TearDown() override;

    // Puts an image file in the device folder as disk n or drive letter; a
    // disk of other than 512-byte sectors says so in its ".bps".
    void AddDisk(int n, const std::string& image, const std::string& model = "Test Disk",
                 uint32_t bytesPerSector = 512);
    void AddDrive(char letter, const std::string& image, const std::string& label, const std::string& fs);
    // A source page in the mode, with its tree filled.
    std::unique_ptr<DeletedFilesRecovery> OpenSourcePage(RecoveryKind kind);
    // Clicks the label of the tree item with this text (the first found).
    static bool ClickItem(CFolderTreeCtrl* tree, const QString& text);
    static void ClickHandle(CFolderTreeCtrl* tree, quint32 item);
    static quint32 FindItem(CFolderTreeCtrl* tree, const QString& text);
    // The texts of the item's children, in order.
    static QStringList ChildTexts(CFolderTreeCtrl* tree, quint32 item);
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
