// Every mode after every other one in the same program (deleted, formatted,
// the result page's formatted rescan, the partition search): each run lists
// exactly what the test driver, a process of its own, lists for that source
// and mode.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/found/result_tree.h"
#include "gui/tree_control.h"
#include "platform/text.h"
#include "results/result_page.h"
#include "tests/main_road/main_road_support.h"
#include "tests/result_page/page_driver.h"
#include "tools/velmscan/scan_table.h"
#include "wizard/partition_list_page.h"
#include "wizard/source_page.h"

namespace velm::test::main_road {
namespace {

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

// ---- f: one file system of a search after another ----

// Two NTFS volumes made by mkntfs and filled through ntfs-3g, each with a
// folder "Docs" (the first folder made: the same record number on both)
// holding files of its own, put on one disk where sfdisk placed them.
constexpr uint64_t kTwinNtfsSectors = 16384;
constexpr uint64_t kTwinNtfsStarts[2] = {2048, 20480};

const std::string& TwoNtfsDisk() {
    static const std::string path = CachedFixture("road-two-ntfs-disk-v1.img", [](const std::string& disk) {
        MakeSparseFile(disk, (kTwinNtfsStarts[1] + kTwinNtfsSectors + 2048) * 512);
        RunToolOrThrow({"sfdisk", "-q", disk}, "label: dos\nstart=2048, size=16384, type=7\n"
                                               "start=20480, size=16384, type=7\n");
        for (int k = 0; k < 2; ++k) {
            TempDir dir;
            const std::string volume = dir / "volume.img";
            MakeSparseFile(volume, kTwinNtfsSectors * 512);
            MakeNtfs(volume, {"-Q", "-c", "4096"});
            {
                NtfsMount mount(volume);
                std::filesystem::create_directory(mount.path() + "/Docs");
                for (int i = 0; i < 3 + k; ++i)
                    WriteFileBytes(mount.path() + "/Docs/" + (k ? "second" : "first") + std::to_string(i) + ".txt",
                                   std::string(5000 + 100 * i, char('a' + 5 * k + i)));
            }
            CopyInto(disk, kTwinNtfsStarts[k] * 512, volume);
        }
    });
    return path;
}

// Partition Data Recovery over the disk: the result of the first file
// system, Back, then the second one's: each lists exactly what the test
// driver lists when it chooses that file system after the search.
TEST_F(MainRoadTest, ASecondFileSystemOfASearchListsItsOwnFiles) {
    if (const std::string why = NtfsMountUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string& disk = TwoNtfsDisk();
    const uint64_t end = FileSize(disk) / 512;
    std::string expected[2];
    for (int k = 0; k < 2; ++k) {
        const ToolResult r = RunTool({VELMSCAN_PATH, "--analysis", "ntfs-partitions", "--end", std::to_string(end),
                                      "--choose", std::to_string(k + 1), disk});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        expected[k] = TableLines(r.output);
        ASSERT_NE(expected[k].find(k ? "\tsecond3.txt\n" : "\tfirst2.txt\n"), std::string::npos) << expected[k];
    }
    AddDisk(0, disk, "Twin Disk");
    ChooseMode(IdPartitionDataButton);
    OnSourcePage(QStringLiteral("Disk0"), [end](DeletedFilesRecovery& page) {
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk0")));
        page.SelectRange()->setChecked(true);
        page.StartEdit()->setText(QStringLiteral("0"));
        page.EndEdit()->setText(QString::number(end));
        page.FileSystemCombo()->setCurrentIndex(page.FileSystemCombo()->findText(QStringLiteral("NTFS")));
    });
    script_.Then(
        "the disk's partitions read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { PressNext(OnTop<DeletedFilesRecovery>()); });
    for (int k = 0; k < 2; ++k) {
        const QString item = QStringLiteral("File System %1 - NTFS").arg(k + 1);
        script_.Then(
            "the partition list for " + item.toStdString(),
            [] {
                auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
                return list && !list->Busy();
            },
            [item] {
                auto* list = OnTop<ExhaustiveDisplayPartitionInformation>();
                ASSERT_TRUE(ClickItem(list->Tree(), item));
                ClickButton(list->client(), IdPartitionNext);
            });
        AwaitResultPage(
            [this, k, &expected](ViewDataInControls& page) {
                SCOPED_TRACE(k + 1);
                EXPECT_EQ(ResultOf(page).table, expected[k]);
                BackFromResultPage(page);
            },
            true, item.toStdString());
    }
    BackFromPartitionList();
    LeaveFromSourcePage();
    RunProgram();
}

}  // namespace
}  // namespace velm::test::main_road
