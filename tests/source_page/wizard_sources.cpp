/*
 * Builds the disk and volume images for the wizard's source-page tests and runs the test fixture
 * that drives the page. The public image getters keep their path in a function-local static and
 * build through CachedFixture. The disk builders first make each volume image, then write a
 * partition table with sfdisk or fdisk and copy each volume to its partition's byte offset. A test
 * goes through SetUp, which skips when tools are missing and resets the program's globals, then
 * AddDisk or AddDrive, then OpenSourcePage, then the click, Next and spin helpers. The destructor
 * removes the installed factories and pickers and frees the found lists.
 */
#include "tests/source_page/wizard_sources.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <fstream>
#include "controls/hover_button.h"

#include "engine/volume/partition_discovery.h"
#include "engine/volume/volume_geometry.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "wizard/analysis_page.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

// Binary mode writes the text byte for byte and replaces any earlier content of the file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string NtfsVolume() {
    // The volume is 32768 * 512 = 16 MiB, the exact size of partition 1 in WizardDiskImage.
    return CachedFixture("wizard-ntfs-volume-v1.img", [](const std::string& path) {
        MakeSparseFile(path, kNtfsSectors * 512);
        // -p stores the partition start (2048) in the boot sector, so it must match the offset
        // used by CopyInto in WizardDiskImage. -c sets 4096-byte clusters.
        MakeNtfs(path, {"-Q", "-c", "4096", "-p", std::to_string(kNtfsStart)});
        NtfsMount mount(path);
        const std::string root = mount.path();
        RunToolOrThrow({"mkdir", root + "/Docs", root + "/Old"});
        WriteText(root + "/Docs/keep.txt", std::string(5000, 'k'));
        WriteText(root + "/Docs/gone.txt", std::string(7000, 'g'));
        WriteText(root + "/Old/lost.txt", std::string(3000, 'l'));
        // Files are deleted only after they are written, so the MFT keeps records of the deleted
        // file gone.txt and the deleted folder Old with its lost.txt.
        RunToolOrThrow({"rm", "-r", root + "/Docs/gone.txt", root + "/Old"});
        // Unmounting inside the builder flushes ntfs-3g's writes into the image before it is
        // cached.
        mount.Unmount();
    });
}

std::string FatVolume() {
    return CachedFixture("wizard-fat32-volume-v1.img", [](const std::string& path) {
        MakeSparseFile(path, kFatSectors * 512);
        // -h records kFatStart as hidden sectors, and -s 1 gives one sector per cluster. The
        // volume is 81920 * 512 = 40 MiB.
        MakeFat(path, {"-F", "32", "-s", "1", "-h", std::to_string(kFatStart)});
        TempDir files;
        WriteText(files / "KEEP.TXT", std::string(5000, 'k'));
        WriteText(files / "GONE.TXT", std::string(7000, 'g'));
        Mmd(path, "/DOCS");
        Mcopy(path, {files / "KEEP.TXT", files / "GONE.TXT"}, "/DOCS");
        // mdel marks GONE.TXT's directory entry as deleted, while KEEP.TXT stays live in the same
        // folder.
        Mdel(path, "/DOCS/GONE.TXT");
    });
}

// Walks a null-terminated linked list of records. Each name comes from the wide name if there is
// one, else the ANSI name, else "". A record counts as deleted only when its mark is the character
// 'y'.
template <typename Record>
std::vector<FoundName> Names(Record* head) {
    std::vector<FoundName> out;
    for (Record* r = head; r; r = r->next) {
        std::string name = r->wideName ? Utf16ToUtf8(r->wideName) : std::string(r->ansiName ? r->ansiName : "");
        out.push_back({name, r->deleted == 'y'});
    }
    return out;
}

}  // namespace

// Reports the first missing tool in this order. If every tool is present, it returns the NTFS
// mount reason, which is empty when images can be made.
std::string WizardImagesUnavailable() {
    for (const char* tool : {"sfdisk", "fdisk", "mkntfs", "mkfs.fat", "mcopy"})
        if (!HaveTool(tool)) return std::string(tool) + " is missing";
    return NtfsMountUnavailableReason();
}

const std::string& WizardDiskImage() {
    static const std::string path = CachedFixture("wizard-disk-v1.img", [](const std::string& disk) {
        MakeSparseFile(disk, kDiskSectors * 512);
        // MBR types 7 (NTFS) and c (FAT32 LBA). Partition 1 covers sectors 2048-34815 and
        // partition 2 covers 34816-116735, both inside the 120832-sector disk.
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kNtfsStart) + ", size=" + std::to_string(kNtfsSectors) +
                         ", type=7\nstart=" + std::to_string(kFatStart) + ", size=" + std::to_string(kFatSectors) +
                         ", type=c\n");
        // Offsets are in bytes: 2048 * 512 = 1048576 for NTFS and 34816 * 512 = 17825792 for FAT.
        CopyInto(disk, kNtfsStart * 512, NtfsVolume());
        CopyInto(disk, kFatStart * 512, FatVolume());
    });
    return path;
}

const std::string& FormattedDiskImage() {
    static const std::string path = CachedFixture("wizard-formatted-disk-v1.img", [](const std::string& disk) {
        TempDir work;
        const std::string fat = work / "fat16.img", ntfs = work / "ntfs.img";
        MakeSparseFile(fat, kFormattedFatSectors * 512);
        MakeFat(fat, {"-F", "16"});
        WriteText(work / "FA.BIN", std::string(100000, 'a'));
        WriteText(work / "NOTE.TXT", "a note\n");
        WriteText(work / "TOP.TXT", std::string(700, 't'));
        Mmd(fat, "/FDIR");
        Mcopy(fat, {work / "FA.BIN", work / "NOTE.TXT"}, "/FDIR");
        Mcopy(fat, work / "TOP.TXT", "/TOP.TXT");
        // Reformatting the filled volume empties its FAT and directories but leaves the file data
        // in place for a formatted-data scan.
        MakeFat(fat, {"-F", "16"});

        const std::vector<std::string> mkntfs = {"-Q", "-c", "4096", "-p", std::to_string(kFormattedNtfsStart)};
        MakeSparseFile(ntfs, kFormattedNtfsSectors * 512);
        MakeNtfs(ntfs, mkntfs);
        {
            NtfsMount mount(ntfs);
            const std::string root = mount.path();
            RunToolOrThrow({"mkdir", root + "/Old", root + "/Old/Inner"});
            WriteText(root + "/Old/o.bin", std::string(20000, 'o'));
            WriteText(root + "/Old/Inner/i.txt", std::string(300, 'i'));
            mount.Unmount();
        }
        // The second mkntfs uses the same options, so the boot sector and geometry match and only
        // the old content remains.
        MakeNtfs(ntfs, mkntfs);

        // The disk ends 2048 sectors past the NTFS partition: (124928 + 32768 + 2048) * 512 =
        // 81788928 bytes. FAT16 (type 6) covers sectors 2048-122047 and NTFS covers 124928-157695.
        MakeSparseFile(disk, (kFormattedNtfsStart + kFormattedNtfsSectors + 2048) * 512);
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kFormattedFatStart) +
                         ", size=" + std::to_string(kFormattedFatSectors) +
                         ", type=6\nstart=" + std::to_string(kFormattedNtfsStart) +
                         ", size=" + std::to_string(kFormattedNtfsSectors) + ", type=7\n");
        CopyInto(disk, kFormattedFatStart * 512, fat);
        CopyInto(disk, kFormattedNtfsStart * 512, ntfs);
    });
    return path;
}

const std::string& Disk4096Image() {
    static const std::string path = CachedFixture("wizard-4096-disk-v1.img", [](const std::string& disk) {
        TempDir work;
        const std::string ntfs = work / "ntfs.img";
        MakeSparseFile(ntfs, k4kNtfsSectors * 4096);
        // -s 4096 sets the volume's sector size, so -p 256 counts 4096-byte sectors. That is byte
        // offset 1048576, matching the CopyInto below.
        MakeNtfs(ntfs, {"-Q", "-s", "4096", "-c", "4096", "-p", std::to_string(k4kNtfsStart)});
        {
            NtfsMount mount(ntfs);
            const std::string root = mount.path();
            RunToolOrThrow({"mkdir", root + "/Docs"});
            WriteText(root + "/Docs/keep.txt", std::string(5000, 'k'));
            WriteText(root + "/Docs/gone.txt", std::string(7000, 'g'));
            RunToolOrThrow({"rm", root + "/Docs/gone.txt"});
            mount.Unmount();
        }
        MakeSparseFile(disk, k4kDiskBytes);
        // The fdisk script sends g (new GPT), n, partition 1, first sector 256, +64M and w. 64 MiB
        // / 4096 = 16384 sectors, which equals k4kNtfsSectors.
        RunToolOrThrow({"fdisk", "-b", "4096", disk}, "g\nn\n1\n" + std::to_string(k4kNtfsStart) + "\n+64M\nw\n");
        CopyInto(disk, k4kNtfsStart * 4096, ntfs);
    });
    return path;
}

const std::string& WizardDriveImage() {
    static const std::string path = CachedFixture("wizard-fat16-drive-v1.img", [](const std::string& image) {
        // A bare 16 MiB FAT16 volume with no partition table, as a drive letter presents it.
        MakeSparseFile(image, 16 * 1024 * 1024);
        MakeFat(image, {"-F", "16"});
        TempDir files;
        WriteText(files / "NOTE.TXT", "note");
        Mcopy(image, files / "NOTE.TXT", "/NOTE.TXT");
    });
    return path;
}

std::vector<FoundName> FoundFiles() { return Names(g_FileListHead); }
std::vector<FoundName> FoundFolders() { return Names(g_FolderListHead); }

// The match ignores case, so "keep.txt" finds FAT's "KEEP.TXT". The deleted mark must match
// exactly.
bool HasFound(const std::vector<FoundName>& list, const std::string& name, bool deleted) {
    for (const auto& f : list)
        if (QString::fromStdString(f.name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0 &&
            f.deleted == deleted)
            return true;
    return false;
}

Dialogs::Dialogs() {
    // The test's onShown rule runs first. Otherwise message boxes are accepted, questions get
    // questionAnswer, and any other PromptBox is cancelled and recorded. singleShot(0) with the
    // dialog as context defers done() until the dialog's own event loop runs, and drops the call
    // if the dialog is destroyed first.
    SetDialogShownHook([this](QDialog* d) {
        if (onShown && onShown(d)) return;
        if (auto* box = qobject_cast<ViewMsgBox*>(d)) {
            messages.push_back(box->text);
            QTimer::singleShot(0, box, [box] { box->done(IDOK); });
        } else if (auto* q = qobject_cast<ViewQuestionMsg*>(d)) {
            questions.push_back(q->text);
            // The answer is copied when the question is shown, so a later change to questionAnswer
            // does not affect a question already pending.
            const int answer = questionAnswer;
            QTimer::singleShot(0, q, [q, answer] { q->done(answer); });
        } else if (auto* other = qobject_cast<PromptBox*>(d)) {
            unexpected.push_back(QString::fromLatin1(other->metaObject()->className()));
            QTimer::singleShot(0, other, [other] { other->done(IDCANCEL); });
        }
    });
}

// Removing the hook keeps later dialogs from calling into this destroyed object.
Dialogs::~Dialogs() { SetDialogShownHook(nullptr); }

// The environment points the program at this test's own device and config folders. The TempDir
// members are declared before the ScopedEnv members, so their paths exist when the environment is
// set.
WizardSourceTest::WizardSourceTest()
    : deviceEnv_("VELM_DEVICE_DIR", devices_.path().c_str()),
      configEnv_("VELM_CONFIG_DIR", config_.path().c_str()),
      resourceEnv_("VELM_RESOURCE_DIR", VELM_TEST_RESOURCE_DIR) {}

// A test fails if any prompt box other than a message or question appeared.
void WizardSourceTest::TearDown() { EXPECT_EQ(dialogs_.unexpected, std::vector<QString>{}); }

// Undoes the factories, pickers, found lists and device handle that a test may have set, so the
// next test starts from the defaults.
WizardSourceTest::~WizardSourceTest() {
    SetAnalysisPageFactory(nullptr);
    SetPartitionListFactory(nullptr);
    SetDiskImageSettingsFactory(nullptr);
    SetResultPageFactory(nullptr);
    CFolderTreeCtrl::SetFolderPicker(nullptr);
    CFolderTreeCtrl::SetFilesPicker(nullptr);
    FreeFolderList();
    FreeFileList();
    CloseDeviceHandle();
}

void WizardSourceTest::SetUp() {
    const std::string why = WizardImagesUnavailable();
    // GTEST_SKIP in SetUp skips the test body.
    if (!why.empty()) GTEST_SKIP() << why;
    InitAppSettings();
    // Every mode and source global is reset, because one test's values would otherwise carry into
    // the next.
    g_RecoveryKind = RecoveryKind::None;
    g_WholeDiskMode = 0;
    g_FormattedScan = 0;
    g_DiskImageMode = 0;
    g_RangeScan = 0;
    g_PartitionPass = 0;
    g_ReplayingScanLog = 0;
    g_SourceName.clear();
    g_SourcePartitionName.clear();
    g_SourceFileSystem.clear();
    g_SourceIsDiskImage = 0;
    g_SourceIsVirtualDisk = 0;
    g_SourceDiskModel.clear();  // as a program that has shown no disk yet
    g_BytesPerSector = 512;
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    ResetDevicePathTable();
    CloseDeviceHandle();
}

void WizardSourceTest::AddDisk(int n, const std::string& image, const std::string& model,
                               uint32_t bytesPerSector) {
    // The device folder exposes the disk as PhysicalDriveN. The sidecar .model file gives its
    // model, and a .bps file is written only for sector sizes other than 512.
    const std::string file = devices_ / ("PhysicalDrive" + std::to_string(n));
    // Each test gets its own sparse copy, so writes never touch the cached image.
    RunToolOrThrow({"cp", "--sparse=always", image, file});
    WriteText(file + ".model", model);
    if (bytesPerSector != 512) WriteText(file + ".bps", std::to_string(bytesPerSector));
}

void WizardSourceTest::AddDrive(char letter, const std::string& image, const std::string& label,
                                const std::string& fs) {
    const std::string file = devices_ / (std::string("Drive") + letter);
    RunToolOrThrow({"cp", "--sparse=always", image, file});
    if (!label.empty()) WriteText(file + ".label", label);
    WriteText(file + ".fs", fs);
    // The drive reports the scratch folder as its mount point.
    WriteText(file + ".mount", scratch_.path());
}

std::unique_ptr<DeletedFilesRecovery> WizardSourceTest::OpenSourcePage(RecoveryKind kind) {
    g_RecoveryKind = kind;
    // Partition-data and disk-image modes both work on whole disks, and only disk-image mode also
    // sets g_DiskImageMode.
    g_WholeDiskMode = kind == RecoveryKind::PartitionData || kind == RecoveryKind::DiskImage;
    g_DiskImageMode = kind == RecoveryKind::DiskImage;
    g_FormattedScan = kind == RecoveryKind::FormattedData;
    auto page = std::make_unique<DeletedFilesRecovery>();
    page->show();
    // The tree is filled after show(), as it is when the page first appears.
    page->FillTreeOnce();
    return page;
}

quint32 WizardSourceTest::FindItem(CFolderTreeCtrl* tree, const QString& text) { return tree->FindItem(text); }

QStringList WizardSourceTest::ChildTexts(CFolderTreeCtrl* tree, quint32 item) {
    QStringList out;
    // Item handle 0 ends the list of siblings.
    for (quint32 c = tree->GetChildItem(item); c; c = tree->GetNextSiblingItem(c)) out << tree->GetItemText(c);
    return out;
}

bool WizardSourceTest::ClickItem(CFolderTreeCtrl* tree, const QString& text) {
    const quint32 item = FindItem(tree, text);
    // FindItem returns 0 when no item has this text.
    if (!item) return false;
    ClickHandle(tree, item);
    return true;
}

void WizardSourceTest::ClickHandle(CFolderTreeCtrl* tree, quint32 item) {
    // The item is scrolled into view before its rect is read. The click lands 4 pixels inside the
    // label's left edge, at its vertical centre.
    tree->EnsureVisible(item);
    const QRect r = tree->ItemLabelRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
}

void WizardSourceTest::PressNext(DeletedFilesRecovery* page) { QTest::mouseClick(page->NextButton(), Qt::LeftButton); }

bool WizardSourceTest::SpinUntil(const std::function<bool()>& done, int rounds) {
    // The workers wake the GUI thread through the bridge.
    return test::SpinUntil(done, rounds);
}

}  // namespace velm::test
