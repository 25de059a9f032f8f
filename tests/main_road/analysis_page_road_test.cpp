// The analysis page on the main road: a second run from the source page
// over the other partition, and Pause, Stop and Back on the analysis page
// with a device that holds the scan's reads where the test wants the scan
// to be.
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "engine/found/found_lists.h"
#include "results/result_page.h"
#include "storage/source_state.h"
#include "tests/main_road/main_road_support.h"
#include "tests/result_page/page_driver.h"
#include "tests/support/held_device.h"
#include "wizard/analysis_page.h"
#include "wizard/source_page.h"

namespace velm::test::main_road {
namespace {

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
}  // namespace
}  // namespace velm::test::main_road
