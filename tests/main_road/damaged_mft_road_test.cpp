// NTFS volumes whose $MFT cannot be walked, on a disk of their own, from the
// main dialog: the first run of the $MFT's $DATA moved onto zeros (partition
// 1) and record 0 lost in the $MFT and the $MFTMirr (partition 2). Formatted
// Data Recovery starts on the boot sector alone; Deleted Data Recovery finds
// nothing, says so (and why, when the $MFT's record is lost) and goes on as
// the formatted scan. Each run's result page lists what the test driver's
// formatted scan lists over the same sectors, and its save writes every file
// with icat's bytes.
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/found/found_lists.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/scan/scan_mode.h"
#include "gui/message_boxes.h"
#include "results/result_page.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/main_road/main_road_support.h"
#include "tests/result_page/page_driver.h"
#include "tests/save/save_test_support.h"
#include "tools/velmscan/scan_table.h"
#include "wizard/analysis_page.h"

namespace velm::test::main_road {
namespace {

constexpr uint64_t kDamagedPartitionSectors = (8u << 20) / 512;
constexpr uint64_t kDamagedPartitionStarts[] = {2048, 2048 + kDamagedPartitionSectors};

// Partition 1 the moved run, partition 2 the lost record (sfdisk, type 7).
const std::string& DamagedMftDisk() {
    static const std::string disk = CachedFixture("damaged-mft-disk-v1.img", [](const std::string& path) {
        const DamagedMftVolume v = NtfsWithDamagedMft();
        MakeSparseFile(path, (kDamagedPartitionStarts[1] + kDamagedPartitionSectors + 2048) * 512);
        std::string script;
        for (uint64_t start : kDamagedPartitionStarts)
            script +=
                "start=" + std::to_string(start) + ", size=" + std::to_string(kDamagedPartitionSectors) + ", type=7\n";
        Sfdisk(path, script);
        CopyInto(path, kDamagedPartitionStarts[0] * 512, v.movedMftRun);
        CopyInto(path, kDamagedPartitionStarts[1] * 512, v.lostMftRecord);
    });
    return disk;
}

// The rows of a found table that its result shows: the files, and the
// folders of the volume shown (a deleted scan's own "Lost" folder stays
// behind a hand-over with volume 0), sorted.
std::vector<std::string> ShownRowsOf(const std::string& table, const std::string& volume) {
    std::vector<std::string> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() >= 10 && (fields[0] == "F" || (fields[0] == "D" && fields[8] == volume)))
            rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct DamagedMftRun {
    const char* name;
    int modeButton;
    RecoveryKind mode;
    int partition;
    bool recordLost;
};
const DamagedMftRun kDamagedMftRuns[] = {
    {"DeletedOnMovedMftRun", IdDeletedDataButton, RecoveryKind::DeletedData, 1, false},
    {"FormattedOnLostMftRecord", IdFormattedDataButton, RecoveryKind::FormattedData, 2, true},
    {"DeletedOnLostMftRecord", IdDeletedDataButton, RecoveryKind::DeletedData, 2, true},
};

class DamagedMftRoadTest : public MainRoadTest, public ::testing::WithParamInterface<DamagedMftRun> {};

TEST_P(DamagedMftRoadTest, TheFormattedScanListsAndSavesEveryFile) {
    const DamagedMftRun& run = GetParam();
    if (!NtfsMountUnavailableReason().empty()) GTEST_SKIP() << NtfsMountUnavailableReason();
    const DamagedMftVolume v = NtfsWithDamagedMft();
    const uint64_t start = kDamagedPartitionStarts[run.partition - 1];
    const ToolResult alone = RunTool({VELMSCAN_PATH, "--analysis", "ntfs-formatted", "--offset", std::to_string(start),
                                      "--end", std::to_string(start + kDamagedPartitionSectors), DamagedMftDisk()});
    ASSERT_EQ(alone.exitCode, 0) << alone.output;
    TempDir target;
    const std::string out = target / "Recovered";

    // The clock stands still while the hand-over's messages are up.
    std::vector<bool> clockRanBehindMessage;
    const auto answer = dialogs_.onShown;
    dialogs_.onShown = [&clockRanBehindMessage, answer](QDialog* d) {
        auto* box = qobject_cast<ViewMsgBox*>(d);
        if (box && g_AnalysisDialog &&
            (box->text == QString::fromUtf16(kMftUnreadableText) ||
             box->text == QString::fromUtf16(kSwitchToFormattedText)))
            clockRanBehindMessage.push_back(
                g_AnalysisDialog->findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive());
        return answer(d);
    };
    AddDisk(0, DamagedMftDisk(), "Damaged Disk");
    ChooseMode(run.modeButton);
    const QString item = PartitionText(run.partition, "NTFS");
    OnSourcePage(item, [item, &run](DeletedFilesRecovery& page) { ChooseAndNext(page, item, {}, run.mode); });
    AwaitResultPage(
        [&](ViewDataInControls& page) {
            std::vector<QString> said;
            if (run.mode == RecoveryKind::DeletedData) {
                if (run.recordLost) said.push_back(QString::fromUtf16(kMftUnreadableText));
                said.push_back(QString::fromUtf16(kSwitchToFormattedText));
            }
            EXPECT_EQ(dialogs_.messages, said);
            EXPECT_EQ(ShownRowsOf(FormatScanTable(), std::to_string(g_CurrentVolumeIndex.load())),
                      ShownRowsOf(alone.output, "1"));
            ClickCheckBox(page.TreeView(), page.TreeModel().IndexOf(page.Tree().Root()));
        },
        true, run.name);
    SaveTickedInto(script_, out);
    script_.Then(
        "the end of the save",
        [this] { return OnTop<ViewDataInControls>() && Said(QStringLiteral("Saving completed successfully.")); },
        [this] { BackFromResultPage(*OnTop<ViewDataInControls>()); });
    LeaveFromSourcePage();
    RunProgram();
    EXPECT_EQ(clockRanBehindMessage, std::vector<bool>(run.mode == RecoveryKind::DeletedData ? 1 + run.recordLost : 0));

    for (const PlacedItem& placed : v.items) {
        if (placed.folder) continue;
        SCOPED_TRACE(placed.path);
        const long inode = FlsInode(v.sound, placed.path);
        ASSERT_GE(inode, 0);
        const std::string bytes = Icat(v.sound, inode);
        EXPECT_EQ(bytes, ContentOf(placed.path, placed.size));
        EXPECT_TRUE(std::filesystem::exists(out + "/" + placed.path) &&
                    ReadFileBytes(out + "/" + placed.path) == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DamagedMftRoadTest, ::testing::ValuesIn(kDamagedMftRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::test::main_road
