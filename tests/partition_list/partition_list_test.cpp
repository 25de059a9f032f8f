// The partition list of "Partition Data Recovery", driven with QTest over
// candidate lists built here and over disks whose partition table was zeroed
// after sfdisk made it (an NTFS volume made by mkntfs and filled through
// ntfs-3g, FAT16 and FAT32 volumes made by mkfs.fat and filled with mtools,
// and a FAT16 volume whose boot sector is gone). The first pass runs on the
// real analysis page; Next runs the second one and a result page of the
// test's own, which reads the found lists and saves every file through the
// save engine, so that the bytes are checked against what was written.
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "controls/hover_button.h"
#include "engine/found/candidates.h"
#include "engine/volume/file_system_choice.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/scan_log/scan_log.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/scan_log_commands.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "storage/source_state.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/formatted/found_tree.h"
#include "tests/source_page/wizard_sources.h"
#include "wizard/analysis_page.h"
#include "wizard/partition_list_page.h"

namespace velm::test {
namespace {

// Fields of the packed candidates are compared by value (+x).

TEST(PartitionSizeText, WholeGibibytesAboveOneGibibyteWholeMebibytesFromOneMebibyteInTheSourcesSectors) {
    const struct {
        uint64_t sectors;
        uint32_t bytesPerSector;
        const char* text;
    } cases[] = {
        {2097152, 512, "1024 MB"},       // exactly 1 GiB
        {2097153, 512, "1 GB"},          // one sector more
        {1000, 512, ""},                 // below 1 MiB
        {2047, 512, ""},                 // one sector short of 1 MiB
        {2048, 512, "1 MB"},             // exactly 1 MiB
        {3 * 2097152 - 1, 512, "2 GB"},  // truncated, not rounded
        {0, 512, ""},
        {262144, 4096, "1024 MB"},  // 1 GiB of 4096-byte sectors
        {262145, 4096, "1 GB"},
        {16383, 4096, "63 MB"},  // a 64 MiB NTFS volume without its backup boot sector
        {255, 4096, ""},         // one sector short of 1 MiB
        {0xFFFFFFFFull, 65536, "262143 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartitionSizeText(c.sectors, c.bytesPerSector), QString::fromLatin1(c.text))
            << c.sectors << " x " << c.bytesPerSector;
}

TEST(FatSearchWindow, SectorsBeforeClusterZeroByTypeFromSector63AtTheLeast) {
    const struct {
        const char16_t* search;  // the family searched
        const char16_t* type;    // the candidate's type name
        uint32_t clusterZero, fat1;
        uint32_t from, to;  // from == to: nothing is searched
    } cases[] = {
        {u"FAT16", u"FAT16", 400, 0, 63, 400},
        {u"FAT16", u"FAT16", 5000, 0, 4450, 5000},
        {u"FAT16", u"FAT16", 550, 0, 63, 550},
        {u"FAT16", u"FAT32", 40000, 0, 10000, 40000},  // a FAT16 search that found FAT32 clusters
        {u"FAT32", u"FAT32", 30000, 0, 63, 30000},
        {u"FAT32", u"FAT32", 2000, 4000, 0, 0},  // it has its FATs
        {u"FAT32", u"FAT12", 2000, 0, 0, 0},     // no window for another type
        {u"NTFS", u"NTFS", 2000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clusterZero));
        g_SourceFileSystem = c.search;
        FileSystemCandidate fs{};
        std::copy_n(c.type, std::char_traits<char16_t>::length(c.type) + 1, fs.typeName);
        fs.clusterZeroSector = c.clusterZero;
        fs.fat1Start = c.fat1;
        const FatSearchWindow w = FatSearchWindowOf(fs);
        EXPECT_EQ(w.Empty(), c.from == c.to);
        if (!w.Empty()) {
            EXPECT_EQ(w.from, c.from);
            EXPECT_EQ(w.to, c.to);
        }
    }
    g_SourceFileSystem.clear();
}

// The result page of the second pass: runs the test's look at the found
// lists, then ends.
class LookingResultPage : public QDialog {
public:
    explicit LookingResultPage(const std::function<void()>& look) {
        ++opened;
        if (look) look();
        QTimer::singleShot(0, this, [this] { done(IDCANCEL); });
    }
    static inline int opened = 0;
};

class PartitionListTest : public WizardSourceTest {
protected:
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        LookingResultPage::opened = 0;
        SetResultPageFactory([this] { return std::make_unique<LookingResultPage>(onResult_); });
        g_RecoveryKind = RecoveryKind::PartitionData;
        g_WholeDiskMode = 1;
    }
    void TearDown() override {
        page_.reset();
        FreeAllCandidates();
        FreeFolderList();
        FreeFileList();
        source_.reset();
        g_RangeScan = g_PartitionPass = g_ReplayingScanLog = 0;
        g_SourcePartitionName.clear();
        WizardSourceTest::TearDown();
    }

    // The first pass over sectors [start, end) of image, as the source
    // page's Next starts it: the analysis page runs until its end.
    void Search(const std::string& image, uint64_t start, uint64_t end, const char16_t* family,
                uint32_t sectorBytes = 512) {
        source_.emplace(image, sectorBytes, 0);
        g_SourceStartSector = int64_t(start);
        g_SourceEndSector = int64_t(end);
        g_SourceFileSystem = family;
        g_RangeScan = 1;
        g_PartitionPass = 0;
        RecoveryAnalysis analysis;
        RunPageModal(&analysis, nullptr);
        EXPECT_EQ(g_PartitionPass.load(), 1) << "the search is the first pass";
    }
    ExhaustiveDisplayPartitionInformation& Open() {
        result_ = -1;
        page_ = std::make_unique<ExhaustiveDisplayPartitionInformation>();
        QObject::connect(page_.get(), &QDialog::finished, [this](int r) { result_ = r; });
        page_->show();
        QCoreApplication::processEvents();
        return *page_;
    }
    CFolderTreeCtrl& Tree() { return *page_->Tree(); }
    // The items under "File System", in order.
    std::vector<QString> Items() {
        std::vector<QString> texts;
        for (TreeItemHandle h = Tree().GetChildItem(Tree().rootItem); h; h = Tree().GetNextSiblingItem(h))
            texts.push_back(Tree().GetItemText(h));
        return texts;
    }
    void ClickItem(const QString& text) {
        const TreeItemHandle item = Tree().FindItem(text);
        ASSERT_NE(item, 0u) << text.toStdString();
        Tree().EnsureVisible(item);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Tree().ItemLabelRect(item).center());
    }
    std::vector<QString> Details() {
        return {page_->DetailText(IdTypeValue), page_->DetailText(IdSizeValue), page_->DetailText(IdStartValue),
                page_->DetailText(IdEndValue)};
    }
    bool AwaitIdle() {
        return SpinUntil([this] { return !page_->Busy(); });
    }
    static bool EveryListEmpty() {
        return !g_FolderCandidateHead && !g_FileCandidateHead && !g_FolderListHead && !g_FileListHead &&
               !g_FileSystemListHead && g_FolderCount == 0 && g_FileCount == 0 && g_ReplayingScanLog.load() == 0 &&
               g_CurrentVolumeIndex.load() == 0;
    }
    // Presses Next: the second pass runs, and then the result page, whose
    // look checks every placed item of the chosen volume and saves its files.
    void NextAndCheck(const std::vector<PlacedItem>& items, uint32_t rootId) {
        onResult_ = [&] {
            const int volume = g_CurrentVolumeIndex.load();
            const FoundTree found(int16_t(volume), rootId);
            for (const PlacedItem& item : items) {
                SCOPED_TRACE(item.path);
                if (item.folder) {
                    EXPECT_TRUE(found.folders.count(item.path));
                    continue;
                }
                ASSERT_TRUE(found.files.count(item.path));
                const FileRecord* f = found.files.at(item.path);
                EXPECT_EQ(+(f->size), item.size);
                EXPECT_TRUE(SavedFileEquals(f, ContentOf(item.path, item.size), out_.path()));
            }
        };
        const int before = LookingResultPage::opened;
        QTest::mouseClick(FindControl<QAbstractButton>(page_->client(), IdPartitionNext), Qt::LeftButton);
        EXPECT_EQ(LookingResultPage::opened, before + 1);
        EXPECT_EQ(g_WizardPage.load(), WizardPageKind::PartitionList);
        onResult_ = nullptr;
    }

    std::optional<ScopedImageSource> source_;
    std::unique_ptr<ExhaustiveDisplayPartitionInformation> page_;
    std::function<void()> onResult_;
    int result_ = -1;
    TempDir out_;
};

void AddNtfsCandidate(uint64_t start, uint64_t end, uint32_t spc) {
    AppendFileSystemCandidate(&g_FileSystemListHead, uint32_t(start), uint32_t(start >> 32), uint32_t(end),
                              uint32_t(end >> 32), spc, u"NTFS", 0, 0, 0, 0, 0, 0, 0, 2, 8);
    ++g_FileSystemCount;
}

TEST_F(PartitionListTest, ThreeNtfsCandidatesTheFirstShownAndOnlyAClickShowsAnother) {
    g_SourceFileSystem = u"NTFS";
    AddNtfsCandidate(63, 63 + 2097152, 8);            // 1 GiB
    AddNtfsCandidate(3000000, 3000000 + 2097153, 4);  // 1 GiB and a sector
    AddNtfsCandidate(6000000, 6001000, 1);            // under 1 MiB
    g_SelectedVolumeGeometry = {};
    ExhaustiveDisplayPartitionInformation& page = Open();
    EXPECT_EQ(g_WizardPage.load(), WizardPageKind::PartitionList);
    EXPECT_EQ(g_PartitionListDialog, &page);
    EXPECT_EQ(Tree().GetItemText(Tree().rootItem), QStringLiteral("File System"));
    EXPECT_TRUE(Tree().IsExpanded(Tree().rootItem));
    EXPECT_EQ(Items(),
              (std::vector<QString>{QStringLiteral("File System 1 - NTFS"), QStringLiteral("File System 2 - NTFS"),
                                    QStringLiteral("File System 3 - NTFS")}));
    EXPECT_EQ(Tree().GetItemText(Tree().GetSelectedItem()), QStringLiteral("File System 1 - NTFS"));
    EXPECT_EQ(g_SourcePartitionName, u"File System 1 - NTFS");
    EXPECT_EQ(Details(), (std::vector<QString>{QStringLiteral("NTFS"), QStringLiteral("1024 MB"), QStringLiteral("63"),
                                               QStringLiteral("2097215")}));
    EXPECT_EQ(g_SelectedVolumeGeometry.dataBaseSector, 63u);
    EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, 8u);
    EXPECT_EQ(g_SelectedVolumeGeometry.mftRecordSectors, 2u);
    EXPECT_EQ(g_SelectedVolumeGeometry.indexRecordSectors, 8u);
    EXPECT_TRUE(FindControl<QWidget>(page.client(), IdPartitionNext)->isVisibleTo(&page));

    ClickItem(QStringLiteral("File System 2 - NTFS"));
    EXPECT_EQ(g_SourcePartitionName, u"File System 2 - NTFS");
    EXPECT_EQ(Details(), (std::vector<QString>{QStringLiteral("NTFS"), QStringLiteral("1 GB"),
                                               QStringLiteral("3000000"), QStringLiteral("5097153")}));
    EXPECT_EQ(g_SelectedVolumeGeometry.dataBaseSector, 3000000u);
    EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, 4u);

    // The arrow keys move the selection only.
    QTest::keyClick(&Tree(), Qt::Key_Down);
    EXPECT_EQ(Tree().GetItemText(Tree().GetSelectedItem()), QStringLiteral("File System 3 - NTFS"));
    EXPECT_EQ(page.DetailText(IdStartValue), QStringLiteral("3000000"));
    EXPECT_EQ(g_SelectedVolumeGeometry.dataBaseSector, 3000000u);
    EXPECT_EQ(g_SourcePartitionName, u"File System 2 - NTFS");

    ClickItem(QStringLiteral("File System 3 - NTFS"));
    EXPECT_EQ(Details(), (std::vector<QString>{QStringLiteral("NTFS"), QString(), QStringLiteral("6000000"),
                                               QStringLiteral("6001000")}));
    // The root names no file system: the choice stays.
    ClickItem(QStringLiteral("File System"));
    EXPECT_EQ(g_SourcePartitionName, u"File System 3 - NTFS");
    EXPECT_EQ(page.DetailText(IdStartValue), QStringLiteral("6000000"));
    EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(PartitionListTest, NothingFoundSaysSoHidesNextAndBackReturnsWithEveryListEmpty) {
    g_SourceFileSystem = u"FAT32";
    g_PartitionPass = 1;
    // What a search that found no file system may leave: folders that fit none.
    AppendFolderCandidate(&g_FolderCandidateHead, u"", 'n', 0, 7, 9000, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF);
    ExhaustiveDisplayPartitionInformation& page = Open();
    ASSERT_TRUE(SpinUntil([this] { return !dialogs_.messages.empty(); }));
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{QString::fromUtf16(kNothingFoundText)});
    EXPECT_EQ(Items(), std::vector<QString>{});
    EXPECT_FALSE(FindControl<QWidget>(page.client(), IdPartitionNext)->isVisibleTo(&page));
    EXPECT_EQ(g_PartitionPass.load(), 0);
    QTest::mouseClick(FindControl<QAbstractButton>(page.client(), IdPartitionBack), Qt::LeftButton);
    EXPECT_EQ(result_, IDCANCEL);
    EXPECT_TRUE(EveryListEmpty());
    EXPECT_EQ(dialogs_.messages.size(), 1u) << "the message comes once";
}

// Back, Esc and Enter: the page ends the same way, with nothing of the
// search left for the next run.
TEST_F(PartitionListTest, BackEscAndEnterEndThePageThroughTheSameFreeing) {
    const struct {
        const char* way;
        std::function<void(ExhaustiveDisplayPartitionInformation&)> press;
    } ways[] = {
        {"Back",
         [](ExhaustiveDisplayPartitionInformation& p) {
             QTest::mouseClick(FindControl<QAbstractButton>(p.client(), IdPartitionBack), Qt::LeftButton);
         }},
        {"Esc", [](ExhaustiveDisplayPartitionInformation& p) { QTest::keyClick(p.Tree(), Qt::Key_Escape); }},
        {"Enter", [](ExhaustiveDisplayPartitionInformation& p) { QTest::keyClick(&p, Qt::Key_Return); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        g_SourceFileSystem = u"NTFS";
        AddNtfsCandidate(2048, 34816, 8);
        AddNtfsCandidate(40000, 80000, 8);
        AppendFolderCandidate(&g_FolderCandidateHead, u"Docs", 'n', 5, 64, 3000, 0, 0, 0, 0, 0, 0, 0, 1);
        AppendFileCandidate(&g_FileCandidateHead, u"a.txt", 'n', 10, 0, 64, 70, 3100, 0, 0, 0, 0, 0, 0);
        InsertFolderRecord(&g_FolderListHead, "", u"Left", 'n', 5, 80, 3200, 0, 0, 0, 0, 0, 0, 1);
        InsertFileRecord(&g_FileListHead, "", u"left.bin", 'n', 5, 0, 80, 0, 3300, 0, 0, 0, 0, 0, 0);
        g_ReplayingScanLog = 0;
        ExhaustiveDisplayPartitionInformation& page = Open();
        w.press(page);
        EXPECT_EQ(result_, IDCANCEL);
        EXPECT_TRUE(EveryListEmpty());
        EXPECT_EQ(g_FolderCandidateTail, nullptr);
        EXPECT_EQ(g_FolderCandidateCount, 0);
        page_.reset();
    }
}

// A file system whose boot sector is gone: the search infers it from its
// directory clusters, and its FATs are looked for when it is shown.
TEST_F(PartitionListTest, Fat16WithoutBootSectorHasItsFatsFoundOnAWorkerAndItsFilesComeBack) {
    const BootlessFat16 v = Fat16WithoutBootSector();
    const uint64_t end = FileSize(v.image) / 512;
    Search(v.image, 0, end, u"FAT16");
    ASSERT_NE(g_FileSystemListHead, nullptr);
    EXPECT_EQ(g_FileSystemListHead->next, nullptr);
    EXPECT_EQ(+(g_FileSystemListHead->clusterZeroSector), v.clusterZero);
    EXPECT_EQ(+(g_FileSystemListHead->fat1Start), 0u);

    ExhaustiveDisplayPartitionInformation& page = Open();
    EXPECT_EQ(Items(), std::vector<QString>{QStringLiteral("File System 1 - FAT16")});
    // The search runs on a worker: the page holds its buttons and shows the wait cursor.
    if (page.Busy()) {
        EXPECT_EQ(page.cursor().shape(), Qt::WaitCursor);
        EXPECT_FALSE(FindControl<CHoverButton>(page.client(), IdPartitionNext)->isEnabled());
    }
    ASSERT_TRUE(AwaitIdle());
    EXPECT_EQ(page.cursor().shape(), Qt::ArrowCursor);
    const FileSystemCandidate* fs = g_FileSystemListHead;
    EXPECT_EQ(+(fs->fat1Start), v.fat1);
    EXPECT_EQ(+(fs->fat2Start), v.fat2);
    EXPECT_EQ(+(fs->sectorsPerFat), v.sectorsPerFat);
    EXPECT_EQ(+(fs->rootDirectory), v.rootSector);
    EXPECT_EQ(g_SelectedVolumeGeometry.fat1Start, v.fat1);
    EXPECT_EQ(g_SelectedVolumeGeometry.fat2Start, v.fat2);
    EXPECT_EQ(g_SelectedVolumeGeometry.rootDirectory, v.rootSector);
    EXPECT_EQ(g_SelectedVolumeGeometry.rootDirSectors, 32u);
    EXPECT_EQ(g_SelectedVolumeGeometry.dataBaseSector, v.clusterZero);
    EXPECT_EQ(page.DetailText(IdTypeValue), QStringLiteral("FAT16"));
    EXPECT_EQ(page.DetailText(IdStartValue), QString::number(v.clusterZero));
    // Without a boot sector the volume reaches the end of the range: its
    // last sector is the image's last.
    EXPECT_EQ(page.DetailText(IdEndValue), QString::number(end - 1));
    // What was found is kept: a second click searches no more.
    ClickItem(QStringLiteral("File System 1 - FAT16"));
    EXPECT_FALSE(page.Busy());

    NextAndCheck(v.items, kFatRootId);
    QTest::keyClick(&Tree(), Qt::Key_Escape);
    EXPECT_TRUE(EveryListEmpty());
}

TEST_F(PartitionListTest, EscWhileTheFatSearchRunsWaitsForItAndFreesEverything) {
    const BootlessFat16 v = Fat16WithoutBootSector();
    Search(v.image, 0, FileSize(v.image) / 512, u"FAT16");
    ASSERT_NE(g_FileSystemListHead, nullptr);
    ExhaustiveDisplayPartitionInformation& page = Open();
    QTest::keyClick(&Tree(), Qt::Key_Escape);
    EXPECT_EQ(result_, IDCANCEL);
    EXPECT_FALSE(page.Busy());
    EXPECT_TRUE(EveryListEmpty());
}

// The disk of three file systems without its table: each search lists the
// file systems of its family with the places sfdisk gave them; each one
// chosen gives its files back.
TEST_F(PartitionListTest, EveryFileSystemOfTheDiskIsListedWhereSfdiskPutItAndGivesItsFilesBack) {
    if (!NtfsMountUnavailableReason().empty()) GTEST_SKIP() << NtfsMountUnavailableReason();
    const ThreeFileSystemDisk d = DiskWithThreeFileSystems();
    const uint64_t end = FileSize(d.image) / 512;
    const struct {
        const char16_t* family;
        std::vector<std::string> listed;  // the types, in list order
    } searches[] = {
        {u"FAT16", {"FAT16", "FAT32"}},
        {u"FAT32", {"FAT16", "FAT32"}},
        {u"NTFS", {"NTFS"}},
    };
    for (const auto& s : searches) {
        for (size_t chosen = 0; chosen < s.listed.size(); ++chosen) {
            const ThreeFileSystemDisk::Part& part = d.Of(s.listed[chosen]);
            SCOPED_TRACE(std::string(QString::fromUtf16(s.family).toStdString()) + " search, " + part.type);
            Search(d.image, 0, end, s.family);
            ExhaustiveDisplayPartitionInformation& page = Open();
            std::vector<QString> expected;
            for (size_t i = 0; i < s.listed.size(); ++i)
                expected.push_back(
                    QStringLiteral("File System %1 - %2").arg(i + 1).arg(QString::fromStdString(s.listed[i])));
            ASSERT_EQ(Items(), expected);
            ClickItem(expected[chosen]);
            ASSERT_TRUE(AwaitIdle());
            // The last sector of the partition, as sfdisk put it, for every
            // family; the size is the volume's own: a FAT boot sector counts
            // the volume's sectors from its own, NTFS leaves its backup boot
            // sector, the partition's last, out.
            const uint64_t last = part.start + part.sectors - 1;
            const uint64_t volumeSectors = part.type == "NTFS" ? part.sectors - 1 : part.sectors;
            EXPECT_EQ(Details(),
                      (std::vector<QString>{QString::fromStdString(part.type), PartitionSizeText(volumeSectors),
                                            QString::number(part.start), QString::number(last)}));
            NextAndCheck(part.items, part.type == "NTFS" ? kNtfsRootId : kFatRootId);
            QTest::mouseClick(FindControl<QAbstractButton>(page.client(), IdPartitionBack), Qt::LeftButton);
            EXPECT_TRUE(EveryListEmpty());
            page_.reset();
        }
    }
}

// A disk of 4096-byte sectors: the file system found on it is as large as
// its sectors make it (64 MiB less the backup boot sector), not as 512-byte
// sectors would.
TEST_F(PartitionListTest, TheSizeOfAFileSystemCountsTheDisksOwnSectors) {
    if (!WizardImagesUnavailable().empty()) GTEST_SKIP() << WizardImagesUnavailable();
    Search(Disk4096Image(), 63, k4kDiskBytes / 4096, u"NTFS", 4096);
    Open();
    ASSERT_EQ(Items(), std::vector<QString>{QStringLiteral("File System 1 - NTFS")});
    const uint64_t last = k4kNtfsStart + k4kNtfsSectors - 1;
    EXPECT_EQ(Details(), (std::vector<QString>{QStringLiteral("NTFS"), QStringLiteral("63 MB"),
                                               QString::number(k4kNtfsStart), QString::number(last)}));
}

// Save Log on the list keeps the search's file systems and candidates: the
// log reads back whole, as saved from the partition list, with the listed
// file systems where the search found them.
TEST_F(PartitionListTest, SaveLogKeepsTheListedFileSystemsForALaterLoad) {
    const ThreeFileSystemDisk d = DiskWithThreeFileSystems();
    Search(d.image, 0, FileSize(d.image) / 512, u"FAT32");
    g_SourceDiskModel = u"Disk Image";
    ExhaustiveDisplayPartitionInformation& page = Open();
    ASSERT_EQ(Items().size(), 2u);
    const std::string log = out_.path() + "/search";
    SetScanLogPicker([log](QWidget*, bool save) -> std::optional<QString> {
        EXPECT_TRUE(save);
        return QString::fromStdString(log);
    });
    auto* saveLog = FindControl<QAbstractButton>(page.client(), IdPartitionSaveLog);
    ASSERT_NE(saveLog, nullptr);
    EXPECT_TRUE(saveLog->isEnabled());
    QTest::mouseClick(saveLog, Qt::LeftButton);
    AwaitScanLogWriter();
    SetScanLogPicker(nullptr);
    EXPECT_TRUE(dialogs_.messages.empty()) << dialogs_.messages.front().toStdString();

    LoadedScanLog loaded;
    ScanLogSource source;
    source.diskModel = u"Disk Image";
    ASSERT_EQ(ReadScanLogFile(log + ".zvrt", source, loaded), ScanLogStatus::Loaded);
    EXPECT_EQ(loaded.header.stage, ScanLogStage::SavedFromPartitionList);
    ASSERT_EQ(loaded.fileSystems.size(), 2u);
    size_t n = 0;
    for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next, ++n) {
        ASSERT_LT(n, loaded.fileSystems.size());
        EXPECT_EQ(loaded.fileSystems[n].startSector, fs->startSector);
        EXPECT_EQ(loaded.fileSystems[n].endSector, fs->endSector);
    }
    QTest::mouseClick(FindControl<QAbstractButton>(page.client(), IdPartitionBack), Qt::LeftButton);
    EXPECT_TRUE(EveryListEmpty());
    page_.reset();

    // Loaded again, the log's search is replayed by the first pass; the list
    // shows the same file systems, and the FAT32 one gives its files back.
    ASSERT_EQ(ReadScanLogFile(log + ".zvrt", source, loaded), ScanLogStatus::Loaded);
    CommitScanLog(loaded, log + ".zvrt");
    g_ReplayingScanLog = 1;
    {
        RecoveryAnalysis analysis;
        RunPageModal(&analysis, nullptr);
    }
    const ThreeFileSystemDisk::Part& fat32 = d.Of("FAT32");
    std::vector<QString> listed;
    const int resultsBefore = LookingResultPage::opened;
    Open();
    listed = Items();
    // A log saved from the list waits for the user's choice, as after a search.
    EXPECT_EQ(LookingResultPage::opened, resultsBefore);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], QStringLiteral("File System 2 - FAT32"));
    ClickItem(listed[1]);
    ASSERT_TRUE(AwaitIdle());
    NextAndCheck(fat32.items, kFatRootId);
}

}  // namespace
}  // namespace velm::test
