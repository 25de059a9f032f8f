// The program's main road, driven by QTest from its main dialog the way a
// user drives it, over disks that image files stand in for: "Deleted Data
// Recovery", a partition (NTFS made by mkntfs and filled through ntfs-3g, or
// FAT32 made by mkfs.fat and filled with mtools, each with a deleted file),
// Next, the analysis by the real scan, the result page, a ticked folder and a
// ticked file, Save, the target folder, the size evaluation, the progress and
// "Saving completed successfully."; the saved tree is then compared with what
// was written and with icat. The same start over a split disk-image set, and
// Pause and Back on the analysis page, with a device that holds the scan's
// reads where the test wants the scan to be. Then every mode after every
// other one in the same program (deleted, formatted, the result page's
// formatted rescan): each run lists exactly what the test driver, a process
// of its own, lists for that source and mode.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "app/app.h"
#include "engine/analysis_host.h"
#include "engine/candidates.h"
#include "engine/found_lists.h"
#include "engine/volume_geometry.h"
#include "gui/folder_tree_model.h"
#include "gui/tree_control.h"
#include "platform/text.h"
#include "results/copy_progress_dialog.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "results/size_evaluation.h"
#include "results/target_folder_dialog.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/main_road/road_script.h"
#include "tests/result_page/page_driver.h"
#include "tests/save/save_test_support.h"
#include "tests/source_page/wizard_sources.h"
#include "tests/support/held_device.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tools/velmscan/scan_table.h"
#include "wizard/analysis_page.h"
#include "wizard/disk_image_page.h"
#include "engine/disk_image.h"
#include "wizard/main_dialog.h"
#include "wizard/partition_list_page.h"
#include "wizard/source_page.h"
#include "wizard/vpath_dialog.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

// ---- The volumes of the road ----

struct RoadFile {
    const char* path;  // below the root; the FAT volumes hold it in upper case
    uint32_t size;
    bool deleted;  // deleted once everything is written
};
constexpr RoadFile kRoadFiles[] = {
    {"Docs/a.txt", 3000, false}, {"Docs/Sub/b.bin", 70000, false}, {"Docs/gone.bin", 9000, true},
    {"Root1.txt", 500, false},   {"Root2.txt", 800, false},        {"Other/c.txt", 1000, false},
};
constexpr const char* kRoadFolders[] = {"Docs", "Docs/Sub", "Other", "Other/Many"};
// Small files in "Other/Many", enough that the NTFS volume's MFT outgrows one
// read of the scan: the scan then reads again after it has listed folders.
constexpr int kManyFiles = 300;
std::string ManyFileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    return name;
}
// What a save run ticks: a folder below the root, and a single file of the root.
constexpr char kTickedFolder[] = "Docs";
constexpr char kTickedFile[] = "Root2.txt";

std::string Contents(const RoadFile& f) { return PatternBytes(f.size, static_cast<uint32_t>(&f - kRoadFiles) + 1); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string RoadNtfsVolume() {
    return CachedFixture("main-road-ntfs-v2.img", [](const std::string& path) {
        MakeSparseFile(path, kNtfsSectors * 512);
        MakeNtfs(path, {"-Q", "-c", "4096", "-p", std::to_string(kNtfsStart)});
        NtfsMount mount(path);
        const std::string root = mount.path();
        for (const char* folder : kRoadFolders) fs::create_directory(root + "/" + folder);
        for (const RoadFile& f : kRoadFiles) WriteFileBytes(root + "/" + f.path, Contents(f));
        for (int i = 0; i < kManyFiles; ++i) WriteFileBytes(root + "/Other/Many/" + ManyFileName(i), ManyFileName(i));
        for (const RoadFile& f : kRoadFiles)
            if (f.deleted) fs::remove(root + "/" + f.path);
        mount.Unmount();
    });
}

std::string RoadFatVolume() {
    return CachedFixture("main-road-fat32-v2.img", [](const std::string& path) {
        MakeSparseFile(path, kFatSectors * 512);
        MakeFat(path, {"-F", "32", "-s", "1", "-h", std::to_string(kFatStart)});
        for (const char* folder : kRoadFolders) Mmd(path, "/" + Upper(folder));
        TempDir host;
        for (const RoadFile& f : kRoadFiles) {
            const std::string file = host / fs::path(f.path).filename().string();
            WriteFileBytes(file, Contents(f));
            Mcopy(path, file, "/" + Upper(f.path));
        }
        std::vector<std::string> many;
        for (int i = 0; i < kManyFiles; ++i) {
            many.push_back(host / Upper(ManyFileName(i)));
            WriteFileBytes(many.back(), ManyFileName(i));
        }
        Mcopy(path, many, "/OTHER/MANY");
        for (const RoadFile& f : kRoadFiles)
            if (f.deleted) Mdel(path, "/" + Upper(f.path));
    });
}

struct Partition {
    uint64_t start, sectors;
    const char* type;  // sfdisk's MBR type
};
std::string PartitionTable(const std::vector<Partition>& partitions) {
    std::string table = "label: dos\n";
    for (const Partition& p : partitions)
        table += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) + ", type=" + p.type + "\n";
    return table;
}

// The disk: partition 1 NTFS, partition 2 FAT32, where the source-page tests
// put theirs.
std::string RoadDisk() {
    return CachedFixture("main-road-disk-v2.img", [](const std::string& disk) {
        MakeSparseFile(disk, kDiskSectors * 512);
        Sfdisk(disk, PartitionTable({{kNtfsStart, kNtfsSectors, "7"}, {kFatStart, kFatSectors, "c"}}));
        CopyInto(disk, kNtfsStart * 512, RoadNtfsVolume());
        CopyInto(disk, kFatStart * 512, RoadFatVolume());
    });
}

// A split disk-image set of 512-byte sectors: "DiskImage0.dmg" holds the
// first 2^31 bytes, "DiskImage1.dmg" the rest. Its one partition, the NTFS
// volume, starts 32 KiB before the end of the first piece: the MFT begins in
// the first piece and goes on in the second, where the files' data lies.
constexpr uint64_t kPieceBytes = 1ull << 31;
constexpr uint64_t kSetNtfsStart = kPieceBytes / 512 - 64;
constexpr uint64_t kSetDiskBytes = kPieceBytes + (32ull << 20);

std::string RoadImageSet() {
    return CachedFixture("main-road-set-v3", [](const std::string& folder) {
        fs::create_directory(folder);
        TempDir scratch;
        const std::string disk = scratch / "disk.img";
        MakeSparseFile(disk, kSetDiskBytes);
        Sfdisk(disk, PartitionTable({{kSetNtfsStart, kNtfsSectors, "7"}}));
        const std::string first = ImagePiecePath(folder, 0), second = ImagePiecePath(folder, 1);
        MakeSparseFile(first, kPieceBytes);
        MakeSparseFile(second, kSetDiskBytes - kPieceBytes);
        WriteAt(first, 0, ReadFileBytes(disk, 0, 512));
        const std::string volume = ReadFileBytes(RoadNtfsVolume());
        const uint64_t inFirst = kPieceBytes - kSetNtfsStart * 512;
        WriteAt(first, kSetNtfsStart * 512, volume.substr(0, inFirst));
        WriteAt(second, 0, volume.substr(inFirst));
    });
}

// The same disk and set with their partition tables zeroed, for the
// partition search.
std::string RoadDiskWithoutTable() {
    return CachedFixture("main-road-disk-no-table-v1.img", [](const std::string& disk) {
        RunToolOrThrow({"cp", "--sparse=always", RoadDisk(), disk});
        WriteAt(disk, 0, std::string(512, '\0'));
    });
}
std::string RoadImageSetWithoutTable() {
    return CachedFixture("main-road-set-no-table-v1", [](const std::string& folder) {
        fs::create_directory(folder);
        for (int piece : {0, 1})
            RunToolOrThrow(
                {"cp", "--sparse=always", ImagePiecePath(RoadImageSet(), piece), ImagePiecePath(folder, piece)});
        WriteAt(ImagePiecePath(folder, 0), 0, std::string(512, '\0'));
    });
}
// The road disk as qemu-img converts it into a virtual disk.
std::string RoadVirtualDisk(const std::string& format) {
    if (format == "qcow2")
        return QemuImage("main-road-disk-v2-qcow2", RoadDisk(), "qcow2", {"-o", "compat=0.10"}, "qcow2");
    return QemuImage("main-road-disk-v2-vmdk", RoadDisk(), "vmdk", {"-o", "subformat=twoGbMaxExtentSparse"}, "vmdk");
}

// ---- Driving the pages ----

// PageScript, OnTop and the clicks are in tests/main_road/road_script.h.

// A saved path stands for an expected one when they are equal or, for a
// deleted FAT entry (whose first letter the medium no longer holds), when
// they differ only in the first letter of the name.
bool SameFile(const std::string& saved, const std::string& expected, bool deleted) {
    if (saved == expected) return true;
    const fs::path s(saved), e(expected);
    const std::string sn = s.filename().string(), en = e.filename().string();
    return deleted && s.parent_path() == e.parent_path() && sn.size() == en.size() && !sn.empty() &&
           sn.substr(1) == en.substr(1);
}

struct SaveRoad {
    const char* name;
    int partition;
    const char* fileSystem;
    bool upperCase;  // names as the FAT volume holds them
    std::string (*volume)();
    bool imageSet;              // the volume is read from the split disk-image set
    const char* virtualFormat;  // the volume is read from the disk as a virtual disk of this format
    // "Partition Data Recovery" over the medium without its table: the
    // search over [rangeStart, rangeEnd) lists the volume as "File System 1".
    bool partitionSearch = false;
    uint64_t rangeStart = 0, rangeEnd = 0;
    std::string Name(const std::string& path) const { return upperCase ? Upper(path) : path; }
};
const SaveRoad kSaveRoads[] = {
    {"Ntfs", 1, "NTFS", false, &RoadNtfsVolume, false, nullptr},
    {"Fat32", 2, "FAT32", true, &RoadFatVolume, false, nullptr},
    {"SplitImageSetNtfs", 1, "NTFS", false, &RoadNtfsVolume, true, nullptr},
    {"VirtualQcow2Ntfs", 1, "NTFS", false, &RoadNtfsVolume, false, "qcow2"},
    {"VirtualSplitVmdkFat32", 2, "FAT32", true, &RoadFatVolume, false, "vmdk"},
    {"PartitionSearchFat32", 1, "FAT32", true, &RoadFatVolume, false, nullptr, true, 63, kDiskSectors},
    {"PartitionSearchSplitImageSetNtfs", 1, "NTFS", false, &RoadNtfsVolume, true, nullptr, true,
     kSetNtfsStart - 1000, kSetNtfsStart + kNtfsSectors + 1000},
};

class MainRoadTest : public WizardSourceTest {
protected:
    void SetUp() override {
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
        script_.describe = [this] {
            std::string said;
            for (const auto* texts : {&dialogs_.messages, &dialogs_.questions, &dialogs_.unexpected})
                for (const QString& t : *texts) said += "\n  said: " + t.toStdString();
            return said;
        };
    }
    ~MainRoadTest() override {
        SetSourcePageFactory(nullptr);
        VPath::SetFilePicker(nullptr);
    }

    // Starts the program as its main() does and runs the script over it.
    void RunProgram() {
        script_.Run([] {
            CQuendralloWindowsApp app;
            app.InitInstance();
        });
        EXPECT_TRUE(script_.Done());
    }

    // A mode button of the main dialog ("Deleted Data Recovery" unless told).
    void ChooseMode(int modeButton = IdDeletedDataButton) {
        script_.Then(
            "the main dialog", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [modeButton] { ClickButton(OnTop<CRecoveryMode>()->client(), modeButton); });
    }
    // The source page once its tree shows the item; act clicks it and more.
    void OnSourcePage(const QString& item, std::function<void(DeletedFilesRecovery&)> act) {
        script_.Then(
            "the source page with " + item.toStdString(),
            [item] {
                // A click waits for the disks' tables, as a user's would.
                auto* page = OnTop<DeletedFilesRecovery>();
                return page && !CFolderTreeCtrl::DiscoveryRunning() && FindItem(page->Tree(), item) != 0;
            },
            [act] { act(*OnTop<DeletedFilesRecovery>()); });
    }
    // Clicks the partition item and presses Next; beforeNext runs just before.
    static void ChooseAndNext(DeletedFilesRecovery& page, const QString& item,
                              const std::function<void()>& beforeNext = {},
                              RecoveryKind mode = RecoveryKind::DeletedData) {
        EXPECT_EQ(g_RecoveryKind.load(), mode);
        ASSERT_TRUE(ClickItem(page.Tree(), item));
        EXPECT_EQ(page.Tree()->GetItemText(page.Tree()->GetSelectedItem()).toStdString(), item.toStdString());
        EXPECT_EQ(g_SourcePartitionName, item.toStdU16String());
        if (beforeNext) beforeNext();
        PressNext(&page);
    }
    void AnalysePartition(const QString& item, std::function<void()> beforeNext = {}) {
        ChooseMode();
        OnSourcePage(item, [item, beforeNext](DeletedFilesRecovery& page) { ChooseAndNext(page, item, beforeNext); });
    }

    // "Disk Image" on the source page picks the split set; its partition, then Next.
    void AnalyseImageSetPartition() {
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

    // "Virtual Disk" on the source page runs the chooser, which opens the road
    // disk as a virtual disk; its partition, then Next.
    void AnalyseVirtualDiskPartition(const SaveRoad& road) {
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

    // The result page once its tree and the root's list are filled and its
    // hint was answered (a formatted result gives none). A page is taken
    // once: after a formatted rescan, the step waits for the rescan's page.
    void AwaitResultPage(std::function<void(ViewDataInControls&)> act, bool formatted = false,
                         const std::string& of = {}) {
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

    // "Partition Data Recovery" over the road's medium without its table:
    // the disk or the set, the typed range, the family, Next; the search
    // runs and the partition list shows the volume, whose Next runs the
    // second pass and the result page.
    void SearchAndChooseFileSystem(const SaveRoad& road) {
        script_.Then(
            "the main dialog", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [] { ClickButton(OnTop<CRecoveryMode>()->client(), IdPartitionDataButton); });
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
            QTest::keyClicks(page.StartEdit(), QString::number(road.rangeStart));
            page.EndEdit()->clear();
            QTest::keyClicks(page.EndEdit(), QString::number(road.rangeEnd));
            page.FileSystemCombo()->setCurrentIndex(
                page.FileSystemCombo()->findText(QString::fromLatin1(road.fileSystem)));
        });
        // The click reads the disk's table on a worker; Next waits for it.
        script_.Then(
            "the source's partitions read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
            [] { PressNext(OnTop<DeletedFilesRecovery>()); });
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
    // Back on the partition list after its Next's run.
    void BackFromPartitionList() {
        script_.Then(
            "the partition list again", [] { return OnTop<ExhaustiveDisplayPartitionInformation>() != nullptr; },
            [] { ClickButton(OnTop<ExhaustiveDisplayPartitionInformation>()->client(), IdPartitionBack); });
    }

    // Back on the result page (its question is answered Yes). The messages
    // are forgotten, so that a later result page waits for its own hint.
    void BackFromResultPage(ViewDataInControls& page) {
        dialogs_.messages.clear();
        ClickButton(page.client(), IdBackButton);
    }

    // Back on the source page, then the main dialog ends (the test's stand-in
    // for the exit question, which ends the process).
    void LeaveFromSourcePage(std::function<void()> check = {}) {
        script_.Then(
            "the source page again", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
            [check] {
                if (check) check();
                ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
            });
        script_.Then(
            "the main dialog again", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [] { OnTop<CRecoveryMode>()->done(0); });
    }

    // Create Disk Image of the whole of disk 0 into the folder set: the mode,
    // the disk (proposed from its first sector to its end), the settings
    // page's "Image" and Browse, Next. check looks at the settings page first.
    void ImageDiskIntoFolder(const std::string& set, std::function<void(CreateDiskImage&)> check = {}) {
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
    // Once the settings page is back after "Disk Image created successfully.".
    void OnImageWritten(const std::string& what, std::function<void()> act) {
        script_.Then(
            what, [this] { return OnTop<CreateDiskImage>() && Said(QString::fromUtf16(kImageCreatedMessage)); },
            std::move(act));
    }

    bool Said(const QString& message) const {
        return std::find(dialogs_.messages.begin(), dialogs_.messages.end(), message) != dialogs_.messages.end();
    }
    bool Asked(const QString& question) const {
        return std::find(dialogs_.questions.begin(), dialogs_.questions.end(), question) != dialogs_.questions.end();
    }
    static void ExpectRoadFilesFound(const SaveRoad& road) {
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

    PageScript script_;
};

// ---- The whole road with a save, from a disk and from a split image set ----

class SaveRoadTest : public MainRoadTest, public ::testing::WithParamInterface<SaveRoad> {};

TEST_P(SaveRoadTest, TickedFolderAndFileAreSavedByteEqual) {
    const SaveRoad& road = GetParam();
    TempDir target;
    const std::string out = target / "Recovered";
    const QString folderName = QString::fromStdString(road.Name(kTickedFolder));
    const QString fileName = QString::fromStdString(road.Name(kTickedFile));
    TreeItem folder = 0;

    if (road.partitionSearch) {
        SearchAndChooseFileSystem(road);
    } else if (road.imageSet) {
        // No disk in the device folder: the set's partition is the only one.
        AnalyseImageSetPartition();
    } else if (road.virtualFormat) {
        AnalyseVirtualDiskPartition(road);
    } else {
        AddDisk(0, RoadDisk(), "Road Disk");
        AnalysePartition(PartitionText(road.partition, road.fileSystem));
    }
    AwaitResultPage([&](ViewDataInControls& page) {
        EXPECT_EQ(g_SourceFileSystem.Text(), QString::fromLatin1(road.fileSystem).toStdU16String());
        ExpectRoadFilesFound(road);
        folder = ChildNamed(page.Tree(), page.Tree().Root(), folderName);
        ASSERT_NE(folder, 0u) << "no folder " << folderName.toStdString();
        ClickLabel(page.TreeView(), page.TreeModel().IndexOf(folder));
    });
    OnFolderList(script_, folder, [&](ViewDataInControls& page) {
        const QModelIndex index = page.TreeModel().IndexOf(folder);
        // A click on a folder may open it already; Right on an open item
        // would move on to its first child.
        if (!page.TreeView().isExpanded(index)) QTest::keyClick(&page.TreeView(), Qt::Key_Right);
        EXPECT_TRUE(page.TreeView().isExpanded(index));
        EXPECT_GE(RowNamed(page.ListModel(), QString::fromStdString(road.Name("a.txt"))), 0);
        ClickCheckBox(page.TreeView(), index);
        EXPECT_EQ(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    });
    // The tick marks the folder's records on a worker; the tree takes no
    // click until it is done.
    script_.Then(
        "the folder's records marked",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && !page->Busy();
        },
        [] {
            ViewDataInControls& page = *OnTop<ViewDataInControls>();
            ClickLabel(page.TreeView(), page.TreeModel().IndexOf(page.Tree().Root()));
        });
    script_.Then(
        "the root's list",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && page->CurrentItem() == page->Tree().Root() && !page->Busy();
        },
        [&] {
            ViewDataInControls& page = *OnTop<ViewDataInControls>();
            const int row = RowNamed(page.ListModel(), fileName);
            ASSERT_GE(row, 0) << "no row " << fileName.toStdString();
            const QModelIndex cell = page.ListModel().index(row, ColName);
            ClickCheckBox(page.List(), cell);
            EXPECT_EQ(cell.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        });
    SaveTickedInto(script_, out);
    script_.Then(
        "the end of the save",
        [this] { return OnTop<ViewDataInControls>() && Said(QStringLiteral("Saving completed successfully.")); },
        [this] { BackFromResultPage(*OnTop<ViewDataInControls>()); });
    if (road.partitionSearch) BackFromPartitionList();
    LeaveFromSourcePage([this] {
        EXPECT_TRUE(Asked(QString::fromUtf16(kBackQuestion)));
        EXPECT_EQ(g_SourceIsDiskImage.load(), 0) << "a set is clicked again before a further run";
        EXPECT_EQ(g_FolderListHead, nullptr) << "Back frees the lists";
        EXPECT_EQ(g_FileListHead, nullptr);
        EXPECT_EQ(g_FileSystemListHead, nullptr) << "the partition list's Back frees what the search found";
    });
    RunProgram();

    // Exactly the ticked files, with the bytes that were written.
    std::map<std::string, std::string> saved = FilesBelow(out);
    for (const RoadFile& f : kRoadFiles) {
        const std::string path = f.path;
        if (path.rfind(std::string(kTickedFolder) + "/", 0) != 0 && path != kTickedFile) continue;
        const std::string expected = road.Name(path);
        auto it = std::find_if(saved.begin(), saved.end(),
                               [&](const auto& s) { return SameFile(s.first, expected, f.deleted); });
        ASSERT_NE(it, saved.end()) << "not saved: " << expected;
        EXPECT_TRUE(it->second == Contents(f)) << expected << " differs from what was written";
        if (f.deleted) {
            long inode = FlsInode(road.volume(), it->first);
            if (inode < 0) inode = FlsInode(road.volume(), expected);
            ASSERT_GE(inode, 0) << "fls does not list " << expected;
            EXPECT_TRUE(it->second == Icat(road.volume(), inode)) << expected << " differs from icat";
        }
        saved.erase(it);
    }
    for (const auto& [name, bytes] : saved) ADD_FAILURE() << "saved but not ticked: " << name;
}

INSTANTIATE_TEST_SUITE_P(Volumes, SaveRoadTest, ::testing::ValuesIn(kSaveRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- d: Pause and Back on the analysis page ----

// Back from the result page and Next again on the other partition: the
// second run shows that volume's files only, under the names it holds.
TEST_F(MainRoadTest, ASecondRunFromTheSourcePageShowsOnlyItsOwnVolume) {
    AddDisk(0, RoadDisk(), "Road Disk");
    auto names = [] {
        std::vector<std::string> out;
        for (const FoundName& f : FoundFiles()) out.push_back(f.name);
        return out;
    };
    auto holds = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    AnalysePartition(PartitionText(1, "NTFS"));
    AwaitResultPage([&](ViewDataInControls& page) {
        EXPECT_TRUE(holds(names(), "a.txt"));
        BackFromResultPage(page);
    });
    OnSourcePage(PartitionText(2, "FAT32"), [](DeletedFilesRecovery& page) {
        EXPECT_EQ(g_FolderListHead, nullptr);
        ChooseAndNext(page, PartitionText(2, "FAT32"));
    });
    AwaitResultPage([&](ViewDataInControls& page) {
        const std::vector<std::string> files = names();
        EXPECT_TRUE(holds(files, "A.TXT"));
        EXPECT_FALSE(holds(files, "a.txt")) << "a file of the first run's volume";
        EXPECT_EQ(g_ScanFileSystem.Text(), u"FAT32");
        EXPECT_NE(ChildNamed(page.Tree(), page.Tree().Root(), QStringLiteral("DOCS")), 0u);
        EXPECT_EQ(ChildNamed(page.Tree(), page.Tree().Root(), QStringLiteral("Docs")), 0u);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage();
    RunProgram();
}

// The analysis page over a disk whose reads the test can hold, with a clock
// of the test's own.
class AnalysisPageTest : public MainRoadTest, public ::testing::WithParamInterface<SaveRoad> {
protected:
    void SetUp() override {
        MainRoadTest::SetUp();
        if (IsSkipped()) return;
        AddDisk(0, RoadDisk(), "Road Disk");
        device_ = HeldDevice::Install(kDisk0);
        ASSERT_TRUE(device_);
        RecoveryAnalysis::SetTickSource([this] { return ticks_.load(); });
    }
    void TearDown() override {
        RecoveryAnalysis::SetTickSource(nullptr);
        if (device_) {
            device_->Release();
            EXPECT_FALSE(device_->TimedOut());
        }
        HeldDevice::Uninstall(kDisk0);
        MainRoadTest::TearDown();
    }
    // The analysis page once the scan's read that holdIf picks is held.
    void AwaitHeldRead(const std::string& what, std::function<void()> act) {
        script_.Then(
            what,
            [this] {
                analysis_ = OnTop<RecoveryAnalysis>();
                return analysis_ && device_->Holding();
            },
            std::move(act));
    }
    // Holds the scan's first read after it has listed a folder of the volume
    // (besides "Lost").
    void HoldOnceAFolderIsListed() {
        device_->HoldWhen([] { return g_FolderCount > 1; });
    }

    static constexpr char kDisk0[] = "\\\\.\\PhysicalDrive0";
    std::shared_ptr<HeldDevice> device_;
    std::atomic<uint64_t> ticks_{1000};
    RecoveryAnalysis* analysis_ = nullptr;
};

TEST_P(AnalysisPageTest, PauseHoldsTheScanAndBackLeavesBothListsEmpty) {
    const SaveRoad& road = GetParam();
    uint64_t readsWhenParked = 0, elapsedWhenParked = 0;

    // The scan's first read waits in the device until the page is paused.
    AnalysePartition(PartitionText(road.partition, road.fileSystem), [this] { device_->HoldWhen(); });
    AwaitHeldRead("the scan's first read", [this] {
        ClickButton(analysis_->client(), IdPauseButton);
        EXPECT_TRUE(analysis_->Paused());
        EXPECT_EQ(analysis_->ControlText(IdPauseButton), QStringLiteral("&Resume"));
        EXPECT_FALSE(analysis_->TimerRunning(AnalysisTimer::Clock));
        device_->Release();
    });
    script_.Then(
        "the worker at its pause gate", [this] { return analysis_->Worker().Control().IsParked(); },
        [&] {
            readsWhenParked = device_->WorkerReads();
            elapsedWhenParked = analysis_->ElapsedMs();
            const QString files = analysis_->ControlText(static_cast<int>(AnalysisControl::FilesFoundValue));
            // Whatever the GUI has to do, the parked worker reads nothing more,
            // and the time paused does not count.
            for (int i = 0; i < 500; ++i) QCoreApplication::processEvents();
            ticks_ += 5000;
            EXPECT_TRUE(analysis_->Worker().Control().IsParked());
            EXPECT_EQ(device_->WorkerReads(), readsWhenParked);
            EXPECT_EQ(analysis_->ControlText(static_cast<int>(AnalysisControl::FilesFoundValue)), files);
            EXPECT_EQ(analysis_->ElapsedMs(), elapsedWhenParked);
            EXPECT_TRUE(analysis_->WorkerRunning());
            // Resume; the scan is held again further on.
            HoldOnceAFolderIsListed();
            ClickButton(analysis_->client(), IdPauseButton);
            EXPECT_FALSE(analysis_->Paused());
            EXPECT_EQ(analysis_->ControlText(IdPauseButton), QStringLiteral("&Pause"));
            ticks_ += 1000;
            EXPECT_EQ(analysis_->ElapsedMs(), elapsedWhenParked + 1000);
        });
    AwaitHeldRead("the scan held with a folder listed", [&] {
        EXPECT_GT(device_->WorkerReads(), readsWhenParked) << "Resume lets the worker go on";
        EXPECT_NE(g_FolderListHead, nullptr);
        // The FAT scan lists files as it walks; the NTFS scan once its walk is over.
        if (road.upperCase) EXPECT_NE(g_FileListHead, nullptr);
        ClickButton(analysis_->client(), IdAnalysisBack);  // returns once the page has ended
    });
    // Back has asked and cancelled the worker; the held read lets it unwind.
    script_.Then(
        "the worker cancelled", [this] { return analysis_->Worker().Control().IsCancelled(); },
        [this] { device_->Release(); });
    LeaveFromSourcePage([this] {
        EXPECT_TRUE(Asked(QStringLiteral("Do you want to go back to Previous Step.")));
        EXPECT_EQ(g_FolderListHead, nullptr);
        EXPECT_EQ(g_FileListHead, nullptr);
        EXPECT_EQ(g_ScanThread.load(), nullptr);
    });
    RunProgram();
}

// Stop in the middle of the walk: the result page shows what was found while
// the worker waits at its pause gate, and its Back frees the lists before the
// worker is let go to unwind.
TEST_P(AnalysisPageTest, StopShowsWhatWasFoundWhileTheWorkerWaits) {
    const SaveRoad& road = GetParam();
    AnalysePartition(PartitionText(road.partition, road.fileSystem), [this] { HoldOnceAFolderIsListed(); });
    AwaitHeldRead("the scan held with a folder listed",
                  [this] { ClickButton(analysis_->client(), IdStopButton); });  // returns once the page has ended
    script_.Then(
        "the stop confirmed",
        [this] {
            return Asked(QStringLiteral("Do you want to stop Recovery analysis. This may show incomplete data && you "
                                        "may need to run this step again.")) &&
                   analysis_->flags.stopRequested.load();
        },
        [this] { device_->Release(); });
    AwaitResultPage([&](ViewDataInControls& page) {
        EXPECT_TRUE(analysis_->Worker().Control().IsParked()) << "the worker waits while the page reads the lists";
        EXPECT_NE(ChildNamed(page.Tree(), page.Tree().Root(), QString::fromStdString(road.Name("Docs"))), 0u);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage([] {
        EXPECT_EQ(g_FolderListHead, nullptr);
        EXPECT_EQ(g_FileListHead, nullptr);
        EXPECT_EQ(g_ScanThread.load(), nullptr);
    });
    RunProgram();
}

INSTANTIATE_TEST_SUITE_P(Volumes, AnalysisPageTest, ::testing::ValuesIn(kSaveRoads, kSaveRoads + 2),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- e: every mode after every other ----

// One run from the main dialog: a mode, a partition, and for the rescan the
// result page's "Formatted Data Recovery" after the deleted-data result.
// velmscan's analysis over the same sectors is what the run must list.
struct ModeRun {
    const char* name;
    int modeButton;
    RecoveryKind mode;
    const std::string& (*disk)();
    const char* partition;  // the source page's item
    bool rescan;
    const char* analysis;
    uint64_t start, sectors;
    bool built;  // false: the mode's pages are still to come, the run is left out
    // The result of a formatted scan or a partition search: no hint, and no
    // formatted rescan offered.
    bool formatted() const { return rescan || mode != RecoveryKind::DeletedData; }
};
const std::string& RoadDiskPath() {
    static const std::string path = RoadDisk();
    return path;
}
// The first run comes from a fresh start: a formatted FAT16 partition, the
// road on which the page once listed nothing.
const ModeRun kModeRuns[] = {
    {"FormattedFat16", IdFormattedDataButton, RecoveryKind::FormattedData, &FormattedDiskImage,
     "Partition - 1 ( FAT16 )", false, "fat-formatted", kFormattedFatStart, kFormattedFatSectors, true},
    {"DeletedNtfs", IdDeletedDataButton, RecoveryKind::DeletedData, &RoadDiskPath, "Partition - 1 ( NTFS )", false,
     "ntfs-deleted", kNtfsStart, kNtfsSectors, true},
    {"DeletedFat32", IdDeletedDataButton, RecoveryKind::DeletedData, &RoadDiskPath, "Partition - 2 ( FAT32 )", false,
     "fat32-deleted", kFatStart, kFatSectors, true},
    {"FormattedNtfs", IdFormattedDataButton, RecoveryKind::FormattedData, &FormattedDiskImage, "Partition - 2 ( NTFS )",
     false, "ntfs-formatted", kFormattedNtfsStart, kFormattedNtfsSectors, true},
    {"RescanNtfs", IdDeletedDataButton, RecoveryKind::DeletedData, &FormattedDiskImage, "Partition - 2 ( NTFS )", true,
     "ntfs-formatted", kFormattedNtfsStart, kFormattedNtfsSectors, true},
    // Partition Data Recovery over the formatted disk's NTFS sectors: the
    // search, the partition list's first file system, its result.
    {"PartitionNtfs", IdPartitionDataButton, RecoveryKind::PartitionData, &FormattedDiskImage, "Disk1", false,
     "ntfs-partitions", kFormattedNtfsStart, kFormattedNtfsSectors, true},
};

// What a run's result page shows: the found lists as velmscan prints them,
// every folder of the tree by its path, and whether the formatted rescan is
// offered.
struct RunResult {
    std::string table;
    std::set<std::string> tree;
    bool rescanOffered = false;
};

std::vector<std::vector<std::string>> TableRows(const std::string& table, char kind) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line[0] != kind || line[1] != '\t') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// The table's lines alone (velmscan's output may carry other text).
std::string TableLines(const std::string& output) {
    std::string out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#kind\t", 0) == 0 || line.rfind("D\t", 0) == 0 || line.rfind("F\t", 0) == 0) out += line + "\n";
    return out;
}

// The folder paths that a tree of the table's folders shows ("\" between
// names, as the result page writes an item's path).
std::set<std::string> TreeOfTable(const std::string& table, const std::string& rootId) {
    std::map<std::string, std::pair<std::string, std::string>> folders;  // id -> parent, name
    for (const auto& r : TableRows(table, 'D')) folders[r[1]] = {r[2], r[9]};
    std::set<std::string> paths;
    for (const auto& [id, folder] : folders) {
        std::string path = folder.second, at = folder.first;
        for (int guard = 0; at != rootId && guard < 64; ++guard) {
            auto parent = folders.find(at);
            if (parent == folders.end()) break;
            path = parent->second.second + "\\" + path;
            at = parent->second.first;
        }
        if (at == rootId) paths.insert(path);
    }
    return paths;
}

std::string ExpectedTable(const ModeRun& run) {
    static std::map<std::string, std::string> tables;
    auto known = tables.find(run.name);
    if (known != tables.end()) return known->second;
    std::vector<std::string> args = {VELMSCAN_PATH, "--analysis", run.analysis, "--offset", std::to_string(run.start),
                                     "--end", std::to_string(run.start + run.sectors), run.disk()};
    if (run.mode == RecoveryKind::PartitionData) args.insert(args.end() - 1, {"--choose", "1"});
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return tables[run.name] = TableLines(r.output);
}

RunResult ResultOf(ViewDataInControls& page) {
    RunResult result;
    result.table = FormatScanTable();
    std::vector<TreeItem> items = {page.Tree().Root()};
    while (!items.empty()) {
        const TreeItem item = items.back();
        items.pop_back();
        if (item != page.Tree().Root()) result.tree.insert(Utf16ToUtf8(page.Tree().ItemPath(item)));
        for (TreeItem child : page.Tree().Children(item)) items.push_back(child);
    }
    const QAction* rescan = MenuAction(page.MenuBar(), CmdFormattedDataRecovery);
    result.rescanOffered = rescan && rescan->isEnabled();
    return result;
}

// A run's result against what its source and mode alone give.
void ExpectResultOf(const ModeRun& run, const RunResult& got) {
    const std::string expected = ExpectedTable(run);
    EXPECT_EQ(got.table, expected);
    const bool fat = std::string(run.analysis).rfind("fat", 0) == 0;
    EXPECT_EQ(got.tree, TreeOfTable(expected, fat ? "0" : "5"));
    EXPECT_FALSE(got.tree.empty());
    EXPECT_EQ(got.rescanOffered, !run.formatted());
    // Each record once, and no file beside a folder under the folder's name
    // (the "Lost" folder's place).
    std::set<std::pair<std::string, std::string>> folders, files;
    for (const auto& r : TableRows(got.table, 'D')) folders.insert({r[2], r[9]});
    for (const auto& r : TableRows(got.table, 'F')) {
        EXPECT_TRUE(files.insert({r[2], r[9]}).second) << "listed twice: " << r[9] << " in " << r[2];
        EXPECT_FALSE(folders.count({r[2], r[9]})) << "a file beside the folder " << r[9];
    }
}

// An order of n runs (0 first) in which every ordered pair of two different
// ones follows each other once: a walk over every edge of the complete
// directed graph (Hierholzer's).
std::vector<size_t> EveryPairOnce(size_t n) {
    std::vector<std::vector<size_t>> out(n);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = n; b-- > 0;)
            if (a != b) out[a].push_back(b);
    std::vector<size_t> stack = {0}, walk;
    while (!stack.empty()) {
        const size_t v = stack.back();
        if (out[v].empty()) {
            walk.push_back(v);
            stack.pop_back();
        } else {
            stack.push_back(out[v].back());
            out[v].pop_back();
        }
    }
    std::reverse(walk.begin(), walk.end());
    return walk;
}

// Runs the modes one after another in one program, so that every ordered
// pair of two different ones comes once, the first from a fresh start.
TEST_F(MainRoadTest, EveryRunListsWhatItsOwnSourceAndModeHoldWhateverRanBefore) {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mtools or mkfs.fat is missing";
    std::vector<const ModeRun*> built;
    for (const ModeRun& run : kModeRuns)
        if (run.built) built.push_back(&run);
    std::vector<const ModeRun*> order;
    for (size_t k : EveryPairOnce(built.size())) order.push_back(built[k]);
    std::set<std::pair<const ModeRun*, const ModeRun*>> pairs;
    for (size_t i = 1; i < order.size(); ++i) pairs.insert({order[i - 1], order[i]});
    ASSERT_EQ(pairs.size(), built.size() * (built.size() - 1)) << "the order misses a pair";

    AddDisk(0, RoadDiskPath(), "Road Disk");
    AddDisk(1, FormattedDiskImage(), "Formatted Disk");
    for (size_t i = 0; i < order.size(); ++i) {
        const ModeRun& run = *order[i];
        const ModeRun* before = i ? order[i - 1] : nullptr;
        const std::string trace = std::string(run.name) + (before ? std::string(" after ") + before->name : "");
        const QString item = QString::fromLatin1(run.partition);
        // The same mode goes on from the source page; another starts from the main dialog.
        if (!before || before->modeButton != run.modeButton) ChooseMode(run.modeButton);
        const bool search = run.mode == RecoveryKind::PartitionData;
        if (search) {
            // The disk, its NTFS sectors as the range, NTFS; Next searches and
            // the list's first file system goes on to its result.
            OnSourcePage(item, [item, &run](DeletedFilesRecovery& page) {
                ASSERT_TRUE(ClickItem(page.Tree(), item));
                page.SelectRange()->setChecked(true);
                page.StartEdit()->setText(QString::number(run.start));
                page.EndEdit()->setText(QString::number(run.start + run.sectors));
                page.FileSystemCombo()->setCurrentIndex(page.FileSystemCombo()->findText(QStringLiteral("NTFS")));
            });
            script_.Then(
                "the disk's partitions read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
                [] { PressNext(OnTop<DeletedFilesRecovery>()); });
            script_.Then(
                "the partition list after " + trace,
                [] {
                    auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
                    return list && !list->Busy();
                },
                [] {
                    auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
                    EXPECT_EQ(list->Tree()->GetItemText(list->Tree()->GetSelectedItem()),
                              QStringLiteral("File System 1 - NTFS"));
                    ClickButton(list->client(), IdPartitionNext);
                });
        } else {
            OnSourcePage(item,
                         [item, mode = run.mode](DeletedFilesRecovery& page) { ChooseAndNext(page, item, {}, mode); });
        }
        if (run.rescan) {
            AwaitResultPage(
                [](ViewDataInControls& page) {
                    // Returns once the rescan's pages have ended.
                    MenuAction(page.MenuBar(), CmdFormattedDataRecovery)->trigger();
                },
                false, trace + ", before its rescan");
        }
        AwaitResultPage(
            [this, &run, trace](ViewDataInControls& page) {
                SCOPED_TRACE(trace);
                ExpectResultOf(run, ResultOf(page));
                BackFromResultPage(page);
            },
            run.formatted(), trace);
        if (search) BackFromPartitionList();
        const bool last = i + 1 == order.size();
        if (!last && order[i + 1]->modeButton == run.modeButton) continue;
        script_.Then(
            "the source page after " + trace, [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
            [] { ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack); });
    }
    script_.Then(
        "the main dialog at the end", [] { return OnTop<CRecoveryMode>() != nullptr; },
        [] { OnTop<CRecoveryMode>()->done(0); });
    RunProgram();
}

// ---- Create Disk Image, and the image as the next run's source ----

// "Create Disk Image" -> the disk -> the settings page (Image, Browse) -> the
// analysis page -> "Disk Image created successfully." -> back to the main
// dialog; then "Deleted Data Recovery" finds the new set under "Disk Image"
// and its NTFS partition is analysed from the copy.
TEST_F(MainRoadTest, ADiskImagedOnTheRoadIsTheSourceOfTheNextRun) {
    AddDisk(0, RoadDisk(), "Road Disk");
    TempDir images;
    const std::string set = images.path();
    ImageDiskIntoFolder(set, [](CreateDiskImage& page) {
        EXPECT_EQ(page.TargetList()->count(), 0) << "the source disk is never a target";
    });
    OnImageWritten("the image written", [] { ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack); });
    script_.Then(
        "the source page again", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
        [this] {
            // The failing disk is taken away: its copy stands in for it.
            fs::remove(devices_ / "PhysicalDrive0");
            ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
        });
    CFolderTreeCtrl::SetFolderPicker([set](QWidget*) { return QString::fromStdString(set); });
    ChooseMode();
    OnSourcePage(QStringLiteral("Disk Image"), [](DeletedFilesRecovery& page) {
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk Image")));
        EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
        EXPECT_EQ(g_DiskImageSplit.load(), 0);
    });
    script_.Then(
        "the set's partitions found",
        [] {
            auto* page = OnTop<DeletedFilesRecovery>();
            return page && !CFolderTreeCtrl::DiscoveryRunning() && FindItem(page->Tree(), PartitionText(1, "NTFS"));
        },
        [] { ChooseAndNext(*OnTop<DeletedFilesRecovery>(), PartitionText(1, "NTFS")); });
    AwaitResultPage([this](ViewDataInControls& page) {
        ExpectRoadFilesFound(kSaveRoads[0]);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage();
    RunProgram();
    CreateDiskImage::SetFolderChooser(nullptr);
    EXPECT_TRUE(ReadFileBytes(ImagePiecePath(set, 0)) == ReadFileBytes(RoadDisk())) << "the copy differs from the disk";
    EXPECT_FALSE(fs::exists(ImagePiecePath(set, 1)));
}

// Create Disk Image of the whole disk into files, then that very set onto a
// second disk in the same run of the program (the set's piece stands in for
// disk 0, the first run's image path still set), then "Deleted Data
// Recovery" over the copy: every image file keeps its md5, the copy equals
// the disk byte for byte, and the copy's NTFS volume lists the road's files.
TEST_F(MainRoadTest, ADiskImagedToFilesThenThatSetOntoADiskKeepsTheSetAndTheCopyIsTheDisk) {
    if (!HaveTool("md5sum")) GTEST_SKIP() << "md5sum is missing";
    AddDisk(0, RoadDisk(), "Road Disk");
    const std::string copy = devices_ / "PhysicalDrive1";
    MakeSparseFile(copy, kDiskSectors * 512);
    WriteFileBytes(copy + ".model", "Empty Disk");
    TempDir images;
    const std::string set = images.path(), piece = ImagePiecePath(set, 0);
    auto md5 = [](const std::string& path) { return RunToolOrThrow({"md5sum", path}).substr(0, 32); };
    std::string pieceMd5;
    ImageDiskIntoFolder(set);
    OnImageWritten("the image files written", [&, this] {
        pieceMd5 = md5(piece);
        EXPECT_EQ(pieceMd5, md5(RoadDisk())) << "the image is not the disk";
        // The set's piece stands in for disk 0 from now on.
        fs::remove(devices_ / "PhysicalDrive0");
        fs::create_symlink(piece, devices_ / "PhysicalDrive0");
        dialogs_.messages.clear();
        ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack);
    });
    // Another disk's click, then disk 0's: its reads now go to the set.
    OnSourcePage(QStringLiteral("Disk1"),
                 [](DeletedFilesRecovery& page) { ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk1"))); });
    script_.Then(
        "disk 1 read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { ASSERT_TRUE(ClickItem(OnTop<DeletedFilesRecovery>()->Tree(), QStringLiteral("Disk0"))); });
    script_.Then(
        "disk 0 read again", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { PressNext(OnTop<DeletedFilesRecovery>()); });
    script_.Then(
        "the settings page again", [] { return OnTop<CreateDiskImage>() != nullptr; },
        [] {
            CreateDiskImage& page = *OnTop<CreateDiskImage>();
            ASSERT_EQ(page.TargetList()->currentText(), QStringLiteral("Disk1"));
            EXPECT_EQ(page.ControlText(IdTargetCaption), QStringLiteral("Target Disk :"));
            ClickButton(page.client(), IdImageNext);  // the space and overwrite questions are answered Yes
        });
    OnImageWritten("the copy written", [] { ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack); });
    script_.Then(
        "the source page after the copy", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
        [this] {
            // Only the copy is left to scan.
            fs::remove(devices_ / "PhysicalDrive0");
            ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
        });
    AnalysePartition(PartitionText(1, "NTFS"));
    AwaitResultPage([this](ViewDataInControls& page) {
        EXPECT_EQ(g_SelectedDevice.load(), 1) << "the copy is scanned";
        ExpectRoadFilesFound(kSaveRoads[0]);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage();
    RunProgram();
    CreateDiskImage::SetFolderChooser(nullptr);
    EXPECT_TRUE(fs::exists(piece)) << "the set was removed";
    if (fs::exists(piece)) EXPECT_EQ(md5(piece), pieceMd5) << "the set was changed";
    EXPECT_EQ(FilesBelow(set).size(), 1u);
    EXPECT_EQ(md5(copy), md5(RoadDisk())) << "the copy is not the disk";
}

}  // namespace
}  // namespace velm::test
