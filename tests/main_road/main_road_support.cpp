// The road's volumes, disk and disk-image set, and the steps of the
// main-road fixture.
#include "tests/main_road/main_road_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "engine/imaging/disk_image.h"
#include "engine/found/found_lists.h"
#include "gui/tree_control.h"
#include "results/copy_progress_dialog.h"
#include "results/result_page.h"
#include "results/size_evaluation.h"
#include "results/target_folder_dialog.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/save/save_test_support.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "wizard/analysis_page.h"
#include "wizard/disk_image_page.h"
#include "wizard/partition_list_page.h"
#include "wizard/source_page.h"
#include "wizard/vpath_dialog.h"

namespace velm::test::main_road {

namespace fs = std::filesystem;

namespace {

// Small files in "Other/Many", enough that the NTFS volume's MFT outgrows one
// read of the scan: the scan then reads again after it has listed folders.
constexpr int kManyFiles = 300;
// Names run from "f000.txt" to "f299.txt"; for example, i = 7 gives "f007.txt". Each of these
// files holds its own name as its contents.
std::string ManyFileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    return name;
}

// One line of an sfdisk script. Start and size are counted in 512-byte sectors.
struct Partition {
    uint64_t start, sectors;
    const char* type;  // sfdisk's MBR type
};
// "label: dos" asks sfdisk for an MBR table, and each entry adds one line in vector order. For
// example, {2048, 100, "7"} adds "start=2048, size=100, type=7".
std::string PartitionTable(const std::vector<Partition>& partitions) {
    std::string table = "label: dos\n";
    for (const Partition& p : partitions)
        table += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) + ", type=" + p.type + "\n";
    return table;
}

// The set's whole disk is one 2^31-byte piece plus 32 MiB, so the second piece is 32 MiB long.
constexpr uint64_t kSetDiskBytes = kPieceBytes + (32ull << 20);

}  // namespace

// The seed is the file's index in kRoadFiles plus one, so "Docs/gone.bin" at index 2 gets seed 3
// and no two road files share bytes. The pointer subtraction only works for a reference into
// kRoadFiles itself, not for a copy.
std::string Contents(const RoadFile& f) { return PatternBytes(f.size, static_cast<uint32_t>(&f - kRoadFiles) + 1); }

// Casting through unsigned char keeps std::toupper defined for bytes above 127. For example,
// "Docs/Sub" becomes "DOCS/SUB", the form the FAT volume and SaveRoad::Name use.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The lambda fills the file at the path CachedFixture passes in. The returned string is then used
// as that volume image's path by RoadDisk and RoadImageSet.
std::string RoadNtfsVolume() {
    return CachedFixture("main-road-ntfs-v2.img", [](const std::string& path) {
        // The sparse file has the volume's full size, so sectors that are never written take no
        // space on the host.
        MakeSparseFile(path, kNtfsSectors * 512);
        // -Q formats quickly and -c sets 4096-byte clusters. -p writes kNtfsStart into the boot
        // sector as the volume's start, matching where RoadDisk copies it.
        MakeNtfs(path, {"-Q", "-c", "4096", "-p", std::to_string(kNtfsStart)});
        NtfsMount mount(path);
        const std::string root = mount.path();
        // fs::create_directory makes no parents, so kRoadFolders must list a parent before its
        // children ("Docs" before "Docs/Sub").
        for (const char* folder : kRoadFolders) fs::create_directory(root + "/" + folder);
        for (const RoadFile& f : kRoadFiles) WriteFileBytes(root + "/" + f.path, Contents(f));
        for (int i = 0; i < kManyFiles; ++i) WriteFileBytes(root + "/Other/Many/" + ManyFileName(i), ManyFileName(i));
        // Deleted files are removed only after every file is written, so their records and data
        // are already on the volume when they become deleted entries.
        for (const RoadFile& f : kRoadFiles)
            if (f.deleted) fs::remove(root + "/" + f.path);
        // Unmounting inside the callback makes ntfs-3g write everything into the image before
        // anything reads it.
        mount.Unmount();
    });
}

// mtools fills the FAT32 image directly, with no mount.
std::string RoadFatVolume() {
    return CachedFixture("main-road-fat32-v2.img", [](const std::string& path) {
        MakeSparseFile(path, kFatSectors * 512);
        // -s 1 gives one sector per cluster. -h sets the hidden sectors to kFatStart, the
        // partition's start on the road disk.
        MakeFat(path, {"-F", "32", "-s", "1", "-h", std::to_string(kFatStart)});
        for (const char* folder : kRoadFolders) Mmd(path, "/" + Upper(folder));
        TempDir host;
        for (const RoadFile& f : kRoadFiles) {
            // Host copies are named by base name only in one flat folder, so the base names in
            // kRoadFiles must stay distinct or one copy overwrites another.
            const std::string file = host / fs::path(f.path).filename().string();
            WriteFileBytes(file, Contents(f));
            Mcopy(path, file, "/" + Upper(f.path));
        }
        std::vector<std::string> many;
        // The 300 small files are staged under upper-case names and sent with one Mcopy call into
        // "/OTHER/MANY".
        for (int i = 0; i < kManyFiles; ++i) {
            many.push_back(host / Upper(ManyFileName(i)));
            WriteFileBytes(many.back(), ManyFileName(i));
        }
        Mcopy(path, many, "/OTHER/MANY");
        // As on NTFS, deletion comes after all writes.
        for (const RoadFile& f : kRoadFiles)
            if (f.deleted) Mdel(path, "/" + Upper(f.path));
    });
}

// The disk gets an MBR with type 7 for the NTFS partition and type c for the FAT32 partition. Each
// cached volume is then copied in at its start sector times 512, the same start each volume was
// formatted with.
std::string RoadDisk() {
    return CachedFixture("main-road-disk-v2.img", [](const std::string& disk) {
        MakeSparseFile(disk, kDiskSectors * 512);
        Sfdisk(disk, PartitionTable({{kNtfsStart, kNtfsSectors, "7"}, {kFatStart, kFatSectors, "c"}}));
        CopyInto(disk, kNtfsStart * 512, RoadNtfsVolume());
        CopyInto(disk, kFatStart * 512, RoadFatVolume());
    });
}

// Only the MBR is taken from the scratch disk: sfdisk writes the table there, and the first 512
// bytes are copied into piece 0. The NTFS volume is then split across both pieces.
std::string RoadImageSet() {
    return CachedFixture("main-road-set-v3", [](const std::string& folder) {
        fs::create_directory(folder);
        TempDir scratch;
        const std::string disk = scratch / "disk.img";
        // The scratch disk is sparse but has the set's full size, so the table's partition lies
        // inside it.
        MakeSparseFile(disk, kSetDiskBytes);
        Sfdisk(disk, PartitionTable({{kSetNtfsStart, kNtfsSectors, "7"}}));
        const std::string first = ImagePiecePath(folder, 0), second = ImagePiecePath(folder, 1);
        MakeSparseFile(first, kPieceBytes);
        MakeSparseFile(second, kSetDiskBytes - kPieceBytes);
        WriteAt(first, 0, ReadFileBytes(disk, 0, 512));
        // The whole NTFS volume image is read into memory before it is split.
        const std::string volume = ReadFileBytes(RoadNtfsVolume());
        // kSetNtfsStart is 4194304 - 64 = 4194240 sectors, so inFirst = 2^31 - 4194240 * 512 =
        // 32768. The first 32 KiB of the volume end piece 0, and the rest starts at byte 0 of
        // piece 1.
        const uint64_t inFirst = kPieceBytes - kSetNtfsStart * 512;
        WriteAt(first, kSetNtfsStart * 512, volume.substr(0, inFirst));
        WriteAt(second, 0, volume.substr(inFirst));
    });
}

// The copy keeps the road disk's holes, then its first sector (the MBR) is zeroed. The volumes
// stay at their offsets for the partition search to find by content.
std::string RoadDiskWithoutTable() {
    return CachedFixture("main-road-disk-no-table-v1.img", [](const std::string& disk) {
        RunToolOrThrow({"cp", "--sparse=always", RoadDisk(), disk});
        WriteAt(disk, 0, std::string(512, '\0'));
    });
}
// Each piece of the set is copied, and only piece 0's first sector is zeroed, since only piece 0
// holds the table.
std::string RoadImageSetWithoutTable() {
    return CachedFixture("main-road-set-no-table-v1", [](const std::string& folder) {
        fs::create_directory(folder);
        for (int piece : {0, 1})
            RunToolOrThrow(
                {"cp", "--sparse=always", ImagePiecePath(RoadImageSet(), piece), ImagePiecePath(folder, piece)});
        WriteAt(ImagePiecePath(folder, 0), 0, std::string(512, '\0'));
    });
}
// Any format other than "qcow2" gives the vmdk. Its twoGbMaxExtentSparse subformat stores the disk
// in extents of at most 2 GB.
std::string RoadVirtualDisk(const std::string& format) {
    if (format == "qcow2")
        return QemuImage("main-road-disk-v2-qcow2", RoadDisk(), "qcow2", {"-o", "compat=0.10"}, "qcow2");
    return QemuImage("main-road-disk-v2-vmdk", RoadDisk(), "vmdk", {"-o", "subformat=twoGbMaxExtentSparse"}, "vmdk");
}

// Non-deleted files must match exactly. For example, with deleted true, "DOCS/_ONE.BIN" matches
// "DOCS/GONE.BIN": same parent, same length, same name from the second letter on. Equal sizes plus
// the empty check keep both substr(1) calls in range.
bool SameFile(const std::string& saved, const std::string& expected, bool deleted) {
    if (saved == expected) return true;
    const fs::path s(saved), e(expected);
    const std::string sn = s.filename().string(), en = e.filename().string();
    return deleted && s.parent_path() == e.parent_path() && sn.size() == en.size() && !sn.empty() &&
           sn.substr(1) == en.substr(1);
}

void MainRoadTest::SetUp() {
    // A skip in the base SetUp ends this SetUp before any hooks are set. GTEST_SKIP in the loop
    // likewise returns from SetUp at the first missing tool.
    WizardSourceTest::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"fls", "icat"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    // The saving dialogs are driven by the script itself; every other
    // box is answered (or refused) by the source-page tests' hook.
    dialogs_.onShown = [](QDialog* d) {
        return qobject_cast<DataCopyPath*>(d) || qobject_cast<CalculateDataSize*>(d) ||
               qobject_cast<DataCopyProgress*>(d);
    };
    // Collects every message, question and unexpected text, one "said:" line each, so a stalled
    // step's report shows what the program showed.
    script_.describe = [this] {
        std::string said;
        for (const auto* texts : {&dialogs_.messages, &dialogs_.questions, &dialogs_.unexpected})
            for (const QString& t : *texts) said += "\n  said: " + t.toStdString();
        return said;
    };
}
// Clears the source-page factory and the virtual-disk file picker, so a later test in the same
// process starts without them.
MainRoadTest::~MainRoadTest() {
    SetSourcePageFactory(nullptr);
    VPath::SetFilePicker(nullptr);
}

// Every step must be queued with script_.Then before this call. The program runs inside
// script_.Run, and Done reports whether the whole script was used up.
void MainRoadTest::RunProgram() {
    script_.Run([] {
        CQuendralloWindowsApp app;
        app.InitInstance();
    });
    EXPECT_TRUE(script_.Done());
}

// Each Then takes a description, a readiness check and an action.
void MainRoadTest::ChooseMode(int modeButton) {
    script_.Then(
        "the main dialog", [] { return OnTop<CRecoveryMode>() != nullptr; },
        [modeButton] { ClickButton(OnTop<CRecoveryMode>()->client(), modeButton); });
}
void MainRoadTest::OnSourcePage(const QString& item, std::function<void(DeletedFilesRecovery&)> act) {
    script_.Then(
        "the source page with " + item.toStdString(),
        [item] {
            // A click waits for the disks' tables, as a user's would.
            auto* page = OnTop<DeletedFilesRecovery>();
            // The item must already be in the tree. The action fetches the page on top again when
            // it runs.
            return page && !CFolderTreeCtrl::DiscoveryRunning() && FindItem(page->Tree(), item) != 0;
        },
        [act] { act(*OnTop<DeletedFilesRecovery>()); });
}
// A failed ASSERT_TRUE returns from this function before beforeNext and Next run. The global
// partition name must equal the clicked item's text.
void MainRoadTest::ChooseAndNext(DeletedFilesRecovery& page, const QString& item,
                                 const std::function<void()>& beforeNext, RecoveryKind mode) {
    EXPECT_EQ(g_RecoveryKind.load(), mode);
    ASSERT_TRUE(ClickItem(page.Tree(), item));
    EXPECT_EQ(page.Tree()->GetItemText(page.Tree()->GetSelectedItem()).toStdString(), item.toStdString());
    EXPECT_EQ(g_SourcePartitionName, item.toStdU16String());
    if (beforeNext) beforeNext();
    PressNext(&page);
}
void MainRoadTest::AnalysePartition(const QString& item, std::function<void()> beforeNext) {
    ChooseMode();
    OnSourcePage(item, [item, beforeNext](DeletedFilesRecovery& page) { ChooseAndNext(page, item, beforeNext); });
}

// The picker returns the cached set's folder, so clicking "Disk Image" opens the two-piece set.
// The second step expects the start sector 4194240 (kSetNtfsStart).
void MainRoadTest::AnalyseImageSetPartition() {
    const std::string set = RoadImageSet();
    CFolderTreeCtrl::SetFolderPicker([set](QWidget*) { return QString::fromStdString(set); });
    ChooseMode();
    OnSourcePage(QStringLiteral("Disk Image"), [](DeletedFilesRecovery& page) {
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk Image")));
        EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
        EXPECT_EQ(g_DiskImageSplit.load(), 1);
    });
    OnSourcePage(PartitionText(1, "NTFS"), [](DeletedFilesRecovery& page) {
        ChooseAndNext(page, PartitionText(1, "NTFS"), [] {
            EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), kSetNtfsStart);
            EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
        });
    });
}

// The file picker returns the qemu-img image. Browse then OK in the chooser adds it to the tree,
// where the road's partition is chosen.
void MainRoadTest::AnalyseVirtualDiskPartition(const SaveRoad& road) {
    const std::string image = RoadVirtualDisk(road.virtualFormat);
    VPath::SetFilePicker([image](QWidget*, const QString&) { return QString::fromStdString(image); });
    ChooseMode();
    OnSourcePage(QStringLiteral("Virtual Disk"), [](DeletedFilesRecovery& page) {
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Virtual Disk")));
    });
    script_.Then(
        "the virtual-disk chooser", [] { return OnTop<VPath>() != nullptr; },
        [] {
            VPath* chooser = OnTop<VPath>();
            ClickButton(chooser->client(), IdVPathBrowse);
            ClickButton(chooser->client(), IdVPathOk);
        });
    const QString item = PartitionText(road.partition, road.fileSystem);
    OnSourcePage(item, [item](DeletedFilesRecovery& page) {
        ChooseAndNext(page, item, [] { EXPECT_EQ(g_SourceIsVirtualDisk.load(), 1); });
    });
}

// The "taken" property marks a page object as used, so a later step matches only a new page. When
// of is set, it is added to the description in parentheses.
void MainRoadTest::AwaitResultPage(std::function<void(ViewDataInControls&)> act, bool formatted,
                                   const std::string& of) {
    script_.Then(
        "the result page, filled" + (of.empty() ? of : " (" + of + ")"),
        [this, formatted] {
            auto* page = OnTop<ViewDataInControls>();
            // A range scan's result comes without the hint.
            return page && !page->property("taken").toBool() && !page->Busy() && page->Tree().Root() &&
                   (formatted || g_RangeScan.load() || Said(QString::fromUtf16(kFormattedHint)));
        },
        [act] {
            ViewDataInControls& page = *OnTop<ViewDataInControls>();
            page.setProperty("taken", true);
            act(page);
        });
}

// A road on the disk is expected at kFatStart, and a road on the set at kSetNtfsStart. So the disk
// search fits only the disk's FAT32 volume.
void MainRoadTest::SearchAndChooseFileSystem(const SaveRoad& road) {
    script_.Then(
        "the main dialog", [] { return OnTop<CRecoveryMode>() != nullptr; },
        [] { ClickButton(OnTop<CRecoveryMode>()->client(), IdPartitionDataButton); });
    // "Disk0" names the disk item. With a set, the item is piece 0's path instead.
    QString source = QStringLiteral("Disk0");
    if (road.imageSet) {
        const std::string set = RoadImageSetWithoutTable();
        CFolderTreeCtrl::SetFolderPicker([set](QWidget*) { return QString::fromStdString(set); });
        source = QString::fromStdString(ImagePiecePath(set, 0));
        OnSourcePage(QStringLiteral("Disk Image"), [](DeletedFilesRecovery& page) {
            ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk Image")));
        });
    } else {
        AddDisk(0, RoadDiskWithoutTable(), "Road Disk");
    }
    OnSourcePage(source, [source, road](DeletedFilesRecovery& page) {
        EXPECT_EQ(g_RecoveryKind.load(), RecoveryKind::PartitionData);
        ASSERT_TRUE(ClickItem(page.Tree(), source));
        EXPECT_EQ(g_SourceIsDiskImage.load(), road.imageSet ? 1 : 0);
        page.SelectRange()->setChecked(true);
        ASSERT_TRUE(page.StartEdit()->isEnabled());
        page.StartEdit()->clear();
        // The edit is cleared first so the typed digits replace the proposed value rather than
        // being appended.
        QTest::keyClicks(page.StartEdit(), QString::number(road.rangeStart));
        page.EndEdit()->clear();
        QTest::keyClicks(page.EndEdit(), QString::number(road.rangeEnd));
        page.FileSystemCombo()->setCurrentIndex(page.FileSystemCombo()->findText(QString::fromLatin1(road.fileSystem)));
    });
    // The click reads the disk's table on a worker; Next waits for it.
    script_.Then(
        "the source's partitions read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { PressNext(OnTop<DeletedFilesRecovery>()); });
    // For example, "File System 1 - FAT32".
    const QString item = QStringLiteral("File System 1 - ") + QString::fromLatin1(road.fileSystem);
    script_.Then(
        "the partition list with " + item.toStdString(),
        [] {
            auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
            return list && !list->Busy();
        },
        [item, road] {
            auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
            EXPECT_EQ(list->Tree()->GetItemText(list->Tree()->GetSelectedItem()), item);
            const uint64_t start = road.imageSet ? kSetNtfsStart : kFatStart;
            EXPECT_EQ(list->DetailText(IdStartValue), QString::number(start));
            EXPECT_EQ(list->DetailText(IdTypeValue), QString::fromLatin1(road.fileSystem));
            ClickButton(list->client(), IdPartitionNext);
        });
}
void MainRoadTest::BackFromPartitionList() {
    script_.Then(
        "the partition list again", [] { return OnTop<ExhaustiveDisplayPartitionInformation>() != nullptr; },
        [] { ClickButton(OnTop<ExhaustiveDisplayPartitionInformation>()->client(), IdPartitionBack); });
}

void MainRoadTest::BackFromResultPage(ViewDataInControls& page) {
    // Without this, a hint kept from this page would satisfy the next AwaitResultPage before its
    // own page answered.
    dialogs_.messages.clear();
    ClickButton(page.client(), IdBackButton);
}

void MainRoadTest::LeaveFromSourcePage(std::function<void()> check) {
    script_.Then(
        "the source page again", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
        [check] {
            if (check) check();
            ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
        });
    // Ending the main dialog with done(0) ends the program's run and therefore RunProgram.
    script_.Then(
        "the main dialog again", [] { return OnTop<CRecoveryMode>() != nullptr; },
        [] { OnTop<CRecoveryMode>()->done(0); });
}

// The folder chooser returns set, so Browse fills set + "/DiskImage.dmg". The proposed range must
// be 0 to kDiskSectors. Index 1 of TypeList is the header's "Image" choice.
void MainRoadTest::ImageDiskIntoFolder(const std::string& set, std::function<void(CreateDiskImage&)> check) {
    CreateDiskImage::SetFolderChooser([set](QWidget*) { return QString::fromStdString(set); });
    ChooseMode(IdCreateDiskImageButton);
    OnSourcePage(QStringLiteral("Disk0"), [](DeletedFilesRecovery& page) {
        EXPECT_EQ(g_RecoveryKind.load(), RecoveryKind::DiskImage);
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk0")));
        EXPECT_EQ(FindItem(page.Tree(), QStringLiteral("Disk Image")), 0u) << "no set is imaged";
    });
    script_.Then(
        "the disk's partitions found", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] {
            // The whole disk from its first sector, as a disk item proposes it.
            DeletedFilesRecovery& page = *OnTop<DeletedFilesRecovery>();
            EXPECT_EQ(page.StartEdit()->text(), QStringLiteral("0"));
            EXPECT_EQ(page.EndEdit()->text(), QString::number(kDiskSectors));
            PressNext(&page);
        });
    script_.Then(
        "the settings page", [] { return OnTop<CreateDiskImage>() != nullptr; },
        [set, check] {
            CreateDiskImage& page = *OnTop<CreateDiskImage>();
            if (check) check(page);
            page.TypeList()->setCurrentIndex(1);
            EXPECT_TRUE(page.PathEdit()->isVisibleTo(&page));
            EXPECT_EQ(page.ControlText(IdTargetCaption), QStringLiteral("Target Image :"));
            ClickButton(page.client(), IdImageBrowse);
            EXPECT_EQ(page.PathEdit()->text(), QString::fromStdString(set + "/DiskImage.dmg"));
            ClickButton(page.client(), IdImageNext);  // returns when the analysis page has ended
        });
}
void MainRoadTest::OnImageWritten(const std::string& what, std::function<void()> act) {
    // Both conditions are needed: the settings page on top and the created message already said.
    script_.Then(
        what, [this] { return OnTop<CreateDiskImage>() && Said(QString::fromUtf16(kImageCreatedMessage)); },
        std::move(act));
}

// Exact, whole-string match against every message recorded so far.
bool MainRoadTest::Said(const QString& message) const {
    return std::find(dialogs_.messages.begin(), dialogs_.messages.end(), message) != dialogs_.messages.end();
}
bool MainRoadTest::Asked(const QString& question) const {
    return std::find(dialogs_.questions.begin(), dialogs_.questions.end(), question) != dialogs_.questions.end();
}
// Files and folders are matched by base name only, not path. For example, "Docs/Sub" is sought as
// "Sub", or as "SUB" on FAT roads.
void MainRoadTest::ExpectRoadFilesFound(const SaveRoad& road) {
    const std::vector<FoundName> files = FoundFiles(), folders = FoundFolders();
    for (const RoadFile& f : kRoadFiles) {
        const std::string name = road.Name(fs::path(f.path).filename().string());
        // A deleted FAT entry has lost its first letter.
        const bool found =
            road.upperCase && f.deleted
                ? std::any_of(files.begin(), files.end(),
                              [&](const FoundName& n) { return n.deleted && SameFile(n.name, name, true); })
                : HasFound(files, name, f.deleted);
        EXPECT_TRUE(found) << name;
    }
    for (const char* folder : kRoadFolders)
        EXPECT_TRUE(HasFound(folders, road.Name(fs::path(folder).filename().string()), false)) << folder;
}

}  // namespace velm::test::main_road
