// The analysis page over a disk image standing in for a physical disk, with
// its NTFS and FAT32 partitions (made by mkntfs with ntfs-3g and mkfs.fat
// with mtools, each with deleted files): the real deleted-data workers run and
// the page ends on the result page with the found lists filled; Pause parks
// the worker and nothing moves until Resume; Stop parks the worker before the
// result page reads the lists; Back cancels the worker, waits for it while the
// window keeps answering, and leaves both lists empty; the clock counts the
// time not paused; workers that are not built say so.
//
// A HeldDevice holds the worker at one of its reads, so that the buttons are
// pressed while the worker is in the middle of its run, whatever its speed.
#include <QAbstractButton>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <thread>

#include "controls/hover_button.h"
#include "controls/pie_chart_wnd.h"
#include "engine/scan/analysis_host.h"
#include "engine/found/candidates.h"
#include "engine/save/copy_progress.h"
#include "engine/found/found_lists.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "gui/face_button.h"
#include "gui/qt_text.h"
#include "gui/settings.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/controls/hover_faces.h"
#include "tests/source_page/wizard_sources.h"
#include "tests/support/held_device.h"
#include "tests/wizard/opener_capture.h"
#include "wizard/analysis_page.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

constexpr char kDisk0[] = "\\\\.\\PhysicalDrive0";
const QString kStopQuestion = QStringLiteral(
    "Do you want to stop Recovery analysis. This may show incomplete data && you may need to run this step again.");
const QString kBackQuestion = QStringLiteral("Do you want to go back to Previous Step.");

// What the result page found when it opened, and whether anything read the
// disk while it was open.
struct ResultPageVisit {
    int opened = 0;
    bool workerParked = false;
    bool workerRunning = false;
    std::vector<FoundName> folders, files;
    int64_t readsAtOpen = -1, readsAtClose = -1;
};

// The result page: notes what it sees, lets the event loop run a while, and
// goes back.
class RecordingResultPage : public QDialog {
public:
    RecordingResultPage(ResultPageVisit& visit, std::shared_ptr<HeldDevice> disk) {
        ++visit.opened;
        if (g_AnalysisDialog) {
            visit.workerRunning = g_AnalysisDialog->WorkerRunning();
            visit.workerParked = g_AnalysisDialog->Worker().Control().IsParked();
        }
        visit.folders = FoundFolders();
        visit.files = FoundFiles();
        visit.readsAtOpen = disk ? int64_t(disk->WorkerReads()) : -1;
        QTimer::singleShot(0, this, [this, &visit, disk] {
            for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
            visit.readsAtClose = disk ? int64_t(disk->WorkerReads()) : -1;
            done(2);
        });
    }
};

QString Text(RecoveryAnalysis* page, int id) { return page->ControlText(id); }
QString Text(RecoveryAnalysis* page, AnalysisControl c) { return page->ControlText(static_cast<int>(c)); }
bool Visible(RecoveryAnalysis* page, AnalysisControl c) {
    QWidget* w = page->Control(static_cast<int>(c));
    return w && w->isVisibleTo(page);
}
QTimer* PageTimer(RecoveryAnalysis* page, const char* name) {
    return page->findChild<QTimer*>(QString::fromLatin1(name));
}
void Click(RecoveryAnalysis* page, int id) { QTest::mouseClick(page->Control(id), Qt::LeftButton); }

struct Volume {
    const char* name;
    const char* partition;  // the tree item
    uint64_t start;
};
const Volume kNtfs{"NTFS", "Partition - 1 ( NTFS )", kNtfsStart};
const Volume kFat{"FAT32", "Partition - 2 ( FAT32 )", kFatStart};
// Disk 1: a FAT16 volume formatted again, whose deleted-data scan finds nothing.
const Volume kFormattedFat{"FAT16", "Partition - 1 ( FAT16 )", kFormattedFatStart};

class AnalysisPageTest : public WizardSourceTest {
protected:
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        AddDisk(0, WizardDiskImage(), "Velm Test Disk");
        SetResultPageFactory([this] { return std::make_unique<RecordingResultPage>(visit_, disk_); });
    }
    void TearDown() override {
        page_.reset();
        RecoveryAnalysis::SetTickSource(nullptr);
        HeldDevice::Uninstall(kDisk0);
        source_.reset();
        WizardSourceTest::TearDown();
    }

    // Chooses the partition on the source page and does what Next does
    // before it runs the analysis page.
    void ChooseSource(const Volume& v, RecoveryKind kind = RecoveryKind::DeletedData) {
        source_ = OpenSourcePage(kind);
        ASSERT_TRUE(ClickItem(source_->Tree(), QString::fromLatin1(v.partition)));
        ASSERT_EQ(g_SourceFileSystem.Text(), QString::fromLatin1(v.name).toStdU16String());
        BuildDevicePath();
        ASSERT_EQ(ReadVolumeGeometry(), 1);
        g_BadSectorDecision = BadSectorRetry;
        g_PartitionPass = 0;
        g_RangeScan = 0;
        source_->hide();
        disk_ = HeldDevice::Install(kDisk0);
        ASSERT_TRUE(disk_);
    }

    RecoveryAnalysis* OpenAnalysisPage() {
        page_ = std::make_unique<RecoveryAnalysis>();
        QObject::connect(page_.get(), &QDialog::finished, [this](int r) { result_ = r; });
        page_->show();
        return page_.get();
    }
    bool Ended() const { return result_ != -1; }
    bool SpinUntilEnded() {
        return SpinUntil([this] { return Ended(); });
    }
    // Opens the page with its worker held at its n-th read, and waits until
    // the worker is there; null when it never got there.
    RecoveryAnalysis* OpenHeldAt(int n) {
        disk_->HoldAt(n);
        RecoveryAnalysis* page = OpenAnalysisPage();
        const bool held = SpinUntil([&] { return disk_->Holding() || !page->WorkerRunning(); }) && disk_->Holding();
        return held ? page : nullptr;
    }
    // A fresh run from volume v: the source chosen, nothing seen yet.
    void BeginRun(const Volume& v) {
        EndRun();
        visit_ = {};
        result_ = -1;
        dialogs_.questions.clear();
        ChooseSource(v);
    }
    void EndRun() {
        page_.reset();
        HeldDevice::Uninstall(kDisk0);
    }

    std::unique_ptr<DeletedFilesRecovery> source_;
    std::unique_ptr<RecoveryAnalysis> page_;
    std::shared_ptr<HeldDevice> disk_;
    ResultPageVisit visit_;
    int result_ = -1;
};

// Each volume with the names it holds: an existing file, a deleted one, and
// the folder of the existing one.
struct VolumeRun {
    Volume volume;
    const char* keptFile;
    const char* deletedFile;  // as the scan names it
    const char* folder;
    int holdAt;  // a read in the middle of the run
};
const VolumeRun kRuns[] = {
    {kNtfs, "keep.txt", "gone.txt", "Docs", 4},  // the first piece of the $MFT
    {kFat, "KEEP.TXT", "_ONE.TXT", "DOCS", 3},   // the first cluster of DOCS
};

TEST_F(AnalysisPageTest, TheWorkerRunsAndThePageEndsOnTheResultPageWithTheListsFilled) {
    for (const VolumeRun& r : kRuns) {
        SCOPED_TRACE(r.volume.name);
        BeginRun(r.volume);
        RecoveryAnalysis* page = OpenAnalysisPage();
        EXPECT_EQ(page->WorkerKind(), std::string(r.volume.name) == "NTFS" ? AnalysisWorkerKind::NtfsDeleted
                                                                           : AnalysisWorkerKind::FatDeleted);
        EXPECT_EQ(g_WizardPage.load(), WizardPageKind::Analysis);
        EXPECT_EQ(Text(page, IdDoingText),
                  QStringLiteral("Tamsel is quickly analysing for deleted files and folders."));
        EXPECT_EQ(Text(page, IdModeLabel), QStringLiteral("Mode     :  Deleted Data Recovery"));
        EXPECT_EQ(Text(page, IdDeviceLabel), QStringLiteral("Device   :  PhysicalDrive0"));
        const double capacity = double(g_SourceEndSector.load() - g_SourceStartSector.load()) * 512;
        EXPECT_EQ(Text(page, IdCapacityLabel), QStringLiteral("Capacity :  ") + AnalysisSizeText(capacity));
        EXPECT_EQ(Text(page, AnalysisControl::TotalSizeCaption), QStringLiteral("Total Size                   "));
        EXPECT_FALSE(Visible(page, AnalysisControl::StepText));
        EXPECT_EQ(Text(page, AnalysisControl::ClockValue), QStringLiteral("0 : 0 : 0"));

        ASSERT_TRUE(SpinUntilEnded());
        EXPECT_EQ(result_, IDOK);  // a deleted scan ends through the result page
        EXPECT_EQ(visit_.opened, 1);
        EXPECT_TRUE(HasFound(visit_.folders, r.folder, false));
        EXPECT_TRUE(HasFound(visit_.files, r.keptFile, false));
        EXPECT_TRUE(HasFound(visit_.files, r.deletedFile, true));
        // The worker is gone and the lists stay for the page that follows.
        EXPECT_FALSE(page->WorkerRunning());
        EXPECT_EQ(g_ScanThread.load(), nullptr);
        EXPECT_FALSE(PageTimer(page, "clockTimer")->isActive());
        EXPECT_FALSE(PageTimer(page, "activityBarTimer")->isActive());
        EXPECT_EQ(FoundFiles(), visit_.files);
        EndRun();
    }
}

// A page closed after its worker ended but before that end reached it (the
// end is posted to the page) leaves nothing pointing at its worker.
TEST_F(AnalysisPageTest, APageClosedBeforeItsWorkersEndReachesItLeavesNoScanThread) {
    BeginRun(kFat);
    RecoveryAnalysis* page = OpenAnalysisPage();
    ASSERT_EQ(g_ScanThread.load(), &page->Worker());
    // No event runs here, so the posted end waits.
    for (long i = 0; i < 200'000'000 && page->WorkerRunning(); ++i) std::this_thread::yield();
    ASSERT_FALSE(page->WorkerRunning());
    EXPECT_FALSE(Ended());
    page_.reset();
    EXPECT_EQ(g_ScanThread.load(), nullptr);
    QCoreApplication::processEvents();  // the end posted to the page finds it gone
    EndRun();
}

TEST_F(AnalysisPageTest, PauseParksTheWorkerAndNothingMovesUntilResume) {
    for (const VolumeRun& r : kRuns) {
        SCOPED_TRACE(r.volume.name);
        BeginRun(r.volume);
        RecoveryAnalysis* page = OpenHeldAt(r.holdAt);
        ASSERT_TRUE(page);
        Click(page, IdPauseButton);
        EXPECT_TRUE(page->Paused());
        EXPECT_EQ(Text(page, IdPauseButton), QStringLiteral("&Resume"));
        EXPECT_FALSE(page->Control(IdStopButton)->isEnabled());
        EXPECT_FALSE(PageTimer(page, "clockTimer")->isActive());
        EXPECT_FALSE(PageTimer(page, "activityBarTimer")->isActive());
        disk_->Release();
        ASSERT_TRUE(SpinUntil([&] { return page->Worker().Control().IsParked() || !page->WorkerRunning(); }));
        ASSERT_TRUE(page->Worker().Control().IsParked());

        // Parked: the worker reads nothing and finds nothing, however long
        // the window goes on answering.
        const uint64_t reads = disk_->WorkerReads();
        const int bar = page->BarPosition();
        const int folders = g_FolderCount, files = g_FileCount;
        const uint64_t bytes = g_FoundDataSize.load();
        for (int i = 0; i < 500; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(page->Worker().Control().IsParked());
        EXPECT_EQ(disk_->WorkerReads(), reads);
        EXPECT_EQ(page->BarPosition(), bar);
        EXPECT_EQ(g_FolderCount, folders);
        EXPECT_EQ(g_FileCount, files);
        EXPECT_EQ(g_FoundDataSize.load(), bytes);
        EXPECT_FALSE(Ended());

        Click(page, IdPauseButton);
        EXPECT_FALSE(page->Paused());
        EXPECT_EQ(Text(page, IdPauseButton), QStringLiteral("&Pause"));
        EXPECT_TRUE(page->Control(IdStopButton)->isEnabled());
        ASSERT_TRUE(SpinUntilEnded());
        EXPECT_EQ(visit_.opened, 1);
        EXPECT_GT(visit_.files.size(), size_t(files));  // it went on from where it was
        EXPECT_TRUE(HasFound(visit_.files, r.keptFile, false));
        EXPECT_TRUE(HasFound(visit_.files, r.deletedFile, true));
        EXPECT_FALSE(disk_->TimedOut());
        EndRun();
    }
}

TEST_F(AnalysisPageTest, GrayedButtonsKeepTheirFaceUnderTheMouseWhileTheWorkerRuns) {
    BeginRun(kNtfs);
    RecoveryAnalysis* page = OpenHeldAt(kRuns[0].holdAt);
    ASSERT_TRUE(page);
    auto button = [&](int id) { return qobject_cast<CHoverButton*>(page->Control(id)); };
    ExpectHoverFaces({{button(IdAnalysisSaveLog), true},
                      {button(IdAnalysisLoadLog), true},
                      {button(IdAnalysisSearch), true},
                      {button(IdAnalysisSettings), true},
                      {button(IdAnalysisHelp), false},
                      {button(IdAnalysisNext), true},
                      {button(IdStopButton), false}});
    disk_->Release();
    ASSERT_TRUE(SpinUntilEnded());
    EndRun();
}

TEST_F(AnalysisPageTest, StopParksTheWorkerBeforeTheResultPageReadsTheLists) {
    for (const VolumeRun& r : kRuns) {
        SCOPED_TRACE(r.volume.name);
        BeginRun(r.volume);
        RecoveryAnalysis* page = OpenHeldAt(r.holdAt);
        ASSERT_TRUE(page);
        // The worker leaves its read only once the question is up: the page
        // has to wait for it to park.
        dialogs_.onShown = [this](QDialog* d) {
            if (qobject_cast<ViewQuestionMsg*>(d)) disk_->Release();
            return false;
        };
        Click(page, IdStopButton);
        ASSERT_TRUE(SpinUntilEnded());
        dialogs_.onShown = nullptr;
        EXPECT_EQ(dialogs_.questions, std::vector<QString>{kStopQuestion});
        EXPECT_EQ(result_, IDOK);
        ASSERT_EQ(visit_.opened, 1);
        EXPECT_TRUE(visit_.workerRunning);
        EXPECT_TRUE(visit_.workerParked);
        EXPECT_EQ(visit_.readsAtClose, visit_.readsAtOpen);
        // What was found so far is what the result page shows.
        EXPECT_FALSE(visit_.folders.empty());
        // After the result page the worker is ended, not left parked.
        EXPECT_FALSE(page->WorkerRunning());
        EXPECT_TRUE(page->Worker().WasCancelled());
        EXPECT_EQ(g_ScanThread.load(), nullptr);
        EXPECT_EQ(page->flags.stopRequested.load(), 0);
        EXPECT_FALSE(disk_->TimedOut());
        EndRun();
    }
}

TEST_F(AnalysisPageTest, BackCancelsAndWaitsForTheWorkerWithoutFreezingTheWindowAndEmptiesBothLists) {
    for (const VolumeRun& r : kRuns) {
        SCOPED_TRACE(r.volume.name);
        BeginRun(r.volume);
        RecoveryAnalysis* page = OpenHeldAt(r.holdAt);
        ASSERT_TRUE(page);
        // While the page waits for the cancelled worker, which is still in its
        // read, the window goes on answering: this timer runs, sees the wait
        // and lets the read end. A window that blocked would never get here.
        bool answeredWhileWaiting = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!page->Worker().Control().IsCancelled()) return;
            answeredWhileWaiting = !Ended() && page->WorkerRunning();
            watch.stop();
            disk_->Release();
        });
        watch.start(0);
        Click(page, IdAnalysisBack);
        ASSERT_TRUE(SpinUntilEnded());
        EXPECT_EQ(dialogs_.questions, std::vector<QString>{kBackQuestion});
        EXPECT_TRUE(answeredWhileWaiting);
        EXPECT_FALSE(disk_->TimedOut());
        EXPECT_EQ(result_, IDCANCEL);
        EXPECT_EQ(visit_.opened, 0);
        EXPECT_FALSE(page->WorkerRunning());
        EXPECT_TRUE(page->Worker().WasCancelled());
        EXPECT_EQ(g_ScanThread.load(), nullptr);
        EXPECT_EQ(g_FolderListHead, nullptr);
        EXPECT_EQ(g_FileListHead, nullptr);
        EXPECT_EQ(g_FolderCount, 0);
        EXPECT_EQ(g_FileCount, 0);
        EXPECT_EQ(g_ReplayingScanLog.load(), 0);
        EndRun();
    }
}

TEST_F(AnalysisPageTest, BackAnsweredNoLeavesTheRunAsItWas) {
    ChooseSource(kNtfs);
    RecoveryAnalysis* page = OpenHeldAt(kRuns[0].holdAt);
    ASSERT_TRUE(page);
    dialogs_.questionAnswer = IDCANCEL;  // No
    Click(page, IdAnalysisBack);
    EXPECT_EQ(dialogs_.questions, std::vector<QString>{kBackQuestion});
    EXPECT_FALSE(Ended());
    EXPECT_FALSE(page->Worker().Control().IsPaused());
    disk_->Release();
    ASSERT_TRUE(SpinUntilEnded());
    EXPECT_EQ(result_, IDOK);
    EXPECT_EQ(visit_.opened, 1);
    EXPECT_TRUE(HasFound(visit_.files, "gone.txt", true));
}

TEST_F(AnalysisPageTest, TheClockShowsTheTimeNotPaused) {
    std::atomic<uint64_t> now{1000};
    RecoveryAnalysis::SetTickSource([&now] { return now.load(); });
    ChooseSource(kNtfs);
    RecoveryAnalysis* page = OpenHeldAt(kRuns[0].holdAt);
    ASSERT_TRUE(page);
    QTimer* clock = PageTimer(page, "clockTimer");
    ASSERT_TRUE(clock->isActive());
    auto tick = [&] { QMetaObject::invokeMethod(clock, "timeout"); };

    now = 6000;
    tick();
    EXPECT_EQ(page->ElapsedMs(), 5000u);
    EXPECT_EQ(Text(page, AnalysisControl::ClockValue), QStringLiteral("0 : 0 : 5"));
    Click(page, IdPauseButton);
    now = 66000;  // a minute paused
    EXPECT_EQ(page->ElapsedMs(), 5000u);
    Click(page, IdPauseButton);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(clock->interval(), 2000);  // after a resume
    now = 71000;
    tick();
    EXPECT_EQ(Text(page, AnalysisControl::ClockValue), QStringLiteral("0 : 0 : 10"));
    // The time the stop question is up is no pause: the clock stands still
    // while it is asked and then shows the whole time.
    dialogs_.questionAnswer = IDCANCEL;
    bool clockStoodStill = false;
    dialogs_.onShown = [&](QDialog* d) {
        if (!qobject_cast<ViewQuestionMsg*>(d)) return false;
        clockStoodStill = !clock->isActive();
        now += 30000;
        return false;
    };
    Click(page, IdStopButton);
    dialogs_.onShown = nullptr;
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(clockStoodStill);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(clock->interval(), 2000);
    now += 3600000 + 60000 + 1000;
    tick();
    EXPECT_EQ(Text(page, AnalysisControl::ClockValue), QStringLiteral("1 : 1 : 41"));
    disk_->Release();
    ASSERT_TRUE(SpinUntilEnded());
}

// In a formatted scan the clock goes on while the Stop and Back questions are
// up, and the time they were up counts: it never goes back once answered.
TEST_F(AnalysisPageTest, InAFormattedScanTheClockRunsOnThroughTheStopAndBackQuestions) {
    std::atomic<uint64_t> now{1000};
    RecoveryAnalysis::SetTickSource([&now] { return now.load(); });
    ChooseSource(kFat, RecoveryKind::FormattedData);
    RecoveryAnalysis* page = OpenHeldAt(1);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->WorkerKind(), AnalysisWorkerKind::FatFormatted);
    QTimer* clock = PageTimer(page, "clockTimer");
    auto tick = [&] { QMetaObject::invokeMethod(clock, "timeout"); };
    now = 11000;
    tick();
    ASSERT_EQ(Text(page, AnalysisControl::ClockValue), QStringLiteral("0 : 0 : 10"));
    struct Case {
        int button;
        uint64_t askedMs;
        const char* whileAsked;  // the clock at the end of the question
        const char* after;       // the clock at the tick after the answer
    };
    const Case cases[] = {
        {IdStopButton, 30000, "0 : 0 : 40", "0 : 0 : 41"},
        {IdAnalysisBack, 20000, "0 : 1 : 1", "0 : 1 : 2"},
    };
    dialogs_.questionAnswer = IDCANCEL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QString whileAsked;
        bool running = false;
        dialogs_.onShown = [&](QDialog* d) {
            if (!qobject_cast<ViewQuestionMsg*>(d)) return false;
            now += c.askedMs;
            running = clock->isActive();
            tick();
            whileAsked = Text(page, AnalysisControl::ClockValue);
            return false;
        };
        Click(page, c.button);
        dialogs_.onShown = nullptr;
        EXPECT_FALSE(Ended());
        EXPECT_TRUE(running);
        EXPECT_EQ(whileAsked, QString::fromLatin1(c.whileAsked));
        now += 1000;
        tick();
        EXPECT_EQ(Text(page, AnalysisControl::ClockValue), QString::fromLatin1(c.after));
    }
    disk_->Release();
    ASSERT_TRUE(SpinUntilEnded());
}

// ---- The figures of a formatted scan ----

// The search of a formatted scan over its partition, held at its first read
// once the bar is full (the next step's): the sector counter stands at the
// last sector searched against the source's end sector, and the step line
// says which step runs; with the details hidden the NTFS sector line is not
// written either.
TEST_F(AnalysisPageTest, TheSearchFiguresReachTheSourcesEndSectorAndFollowTheSteps) {
    struct Case {
        Volume volume;
        bool hideDetails;
        const char* nextStep;
    };
    const Case cases[] = {
        {kNtfs, false, "Step 2/5 :- Assigning MFT Numbers to Folders. Please Wait...  "},
        {kNtfs, true, "Step 2/5 :- Assigning MFT Numbers to Folders. Please Wait...  "},
        {kFat, false, "Step 3/5 :- Inserting Root Data. Please Wait...  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume.name) + (c.hideDetails ? " hidden" : ""));
        EndRun();
        visit_ = {};
        result_ = -1;
        ChooseSource(c.volume, RecoveryKind::FormattedData);
        RecoveryAnalysis* page = OpenHeldAt(1);
        ASSERT_TRUE(page);
        EXPECT_EQ(Text(page, IdModeLabel), QStringLiteral("Mode     :  Formatted Data Recovery"));
        if (c.hideDetails) Click(page, IdHideDetailsButton);
        disk_->ReleaseAndHoldWhen([] { return g_AnalysisDialog && g_AnalysisDialog->BarPosition() == 100; });
        ASSERT_TRUE(SpinUntil([&] { return disk_->Holding() || !page->WorkerRunning(); }));
        ASSERT_TRUE(disk_->Holding());
        for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
        // The search ran to the partition's end: its last report is of the
        // sector before the source's end sector.
        const uint64_t end = uint64_t(g_SourceEndSector.load());
        const QString counted = QString::number(end - 1) + QLatin1Char('/') + QString::number(end);
        const QString sectorLine = QStringLiteral(" Analysing  Sectors :     ");
        EXPECT_EQ(page->BarPosition(), 100);
        if (c.volume.start == kNtfsStart) {
            EXPECT_TRUE(Visible(page, AnalysisControl::SectorText));
            if (c.hideDetails)
                EXPECT_FALSE(Text(page, AnalysisControl::SectorText).startsWith(sectorLine));
            else
                EXPECT_EQ(Text(page, AnalysisControl::SectorText), sectorLine + counted);
        } else {
            EXPECT_EQ(Text(page, AnalysisControl::TotalSizeValue), counted);
        }
        EXPECT_TRUE(Visible(page, AnalysisControl::StepText));
        EXPECT_EQ(Text(page, AnalysisControl::StepText), QString::fromLatin1(c.nextStep));
        disk_->Release();
        ASSERT_TRUE(SpinUntilEnded());
        EXPECT_EQ(visit_.opened, 1);
        EXPECT_FALSE(disk_->TimedOut());
    }
    EndRun();
}

// A deleted-data scan that finds nothing on a FAT volume formatted again
// says so and goes on with the formatted scan: the clock stands still while
// the message is up and starts again from nothing, and from then on the page
// says that a formatted scan runs, with its steps; the mode line keeps the
// mode the user chose.
TEST_F(AnalysisPageTest, AHandOverToTheFormattedScanStopsTheClockDuringItsMessageAndSaysSo) {
    std::atomic<uint64_t> now{1000};
    RecoveryAnalysis::SetTickSource([&now] { return now.load(); });
    AddDisk(1, FormattedDiskImage(), "Formatted Disk");
    ChooseSource(kFormattedFat);
    bool clockStoodStill = false;
    int switchMessages = 0;
    dialogs_.onShown = [&](QDialog* d) {
        auto* box = qobject_cast<ViewMsgBox*>(d);
        if (!box || box->text != QString::fromUtf16(kSwitchToFormattedText)) return false;
        ++switchMessages;
        clockStoodStill = g_AnalysisDialog && !PageTimer(g_AnalysisDialog, "clockTimer")->isActive();
        now += 60000;  // the user reads it for a minute
        return false;
    };
    QString mode, doing, step;
    bool stepShown = false;
    uint64_t elapsed = 0;
    SetResultPageFactory([&]() -> std::unique_ptr<QDialog> {
        mode = Text(g_AnalysisDialog, IdModeLabel);
        doing = Text(g_AnalysisDialog, IdDoingText);
        step = Text(g_AnalysisDialog, AnalysisControl::StepText);
        stepShown = Visible(g_AnalysisDialog, AnalysisControl::StepText);
        elapsed = g_AnalysisDialog->ElapsedMs();
        return std::make_unique<RecordingResultPage>(visit_, disk_);
    });
    RecoveryAnalysis* page = OpenAnalysisPage();
    EXPECT_EQ(page->WorkerKind(), AnalysisWorkerKind::FatDeleted);
    EXPECT_EQ(Text(page, IdModeLabel), QStringLiteral("Mode     :  Deleted Data Recovery"));
    ASSERT_TRUE(SpinUntilEnded());
    dialogs_.onShown = nullptr;
    EXPECT_EQ(switchMessages, 1);
    EXPECT_TRUE(clockStoodStill);
    EXPECT_LT(elapsed, 60000u) << "the minute of the message counts";
    EXPECT_EQ(mode, QStringLiteral("Mode     :  Deleted Data Recovery"));
    EXPECT_EQ(doing, QStringLiteral("Tamsel is doing deep analysis for formatted data."));
    EXPECT_TRUE(stepShown);
    EXPECT_EQ(step, QStringLiteral("Step 4/5 :- Inserting Sub Directories Data. Please Wait...  "));
    ASSERT_EQ(visit_.opened, 1);
    EXPECT_TRUE(HasFound(visit_.files, "FA.BIN", false));
    EXPECT_TRUE(HasFound(visit_.files, "NOTE.TXT", false));
    // The run was a deleted-data one: the next is again.
    EndRun();
    EXPECT_EQ(g_FormattedScan.load(), 0);
}

TEST(AnalysisTexts, ElapsedAndSizeTexts) {
    EXPECT_EQ(ElapsedText(0), QStringLiteral("0 : 0 : 0"));
    EXPECT_EQ(ElapsedText(59999), QStringLiteral("0 : 0 : 59"));
    EXPECT_EQ(ElapsedText(60000), QStringLiteral("0 : 1 : 0"));
    EXPECT_EQ(ElapsedText(3600000 + 120000 + 3000), QStringLiteral("1 : 2 : 3"));
    EXPECT_EQ(AnalysisSizeText(0), QStringLiteral("0"));
    EXPECT_EQ(AnalysisSizeText(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(AnalysisSizeText(16.0 * 1048576), QStringLiteral("16.0 MB"));
    EXPECT_EQ(AnalysisSizeText(1099511627776.0), QStringLiteral("1.0 TB"));
}

// A user whose locale writes a decimal comma still reads "1.500 GB": every
// number text of the pages writes a point.
TEST(AnalysisTexts, NumberTextsWriteAPointInACommaDecimalLocale) {
    CommaDecimalLocale locale;
    if (!locale.Active()) GTEST_SKIP() << locale.WhyNot();
    char c[16];
    std::snprintf(c, sizeof c, "%.1f", 1.5);
    ASSERT_STREQ(c, "1,5") << "the locale is not in force";
    const struct {
        QString text, expected;
    } cases[] = {
        {Q(CopySizeText(1610612736)), QStringLiteral("1.500 GB size in")},
        {Q(CopySizeText(1048576, false)), QStringLiteral("1.000 MB size")},
        {Q(ByteSizeText(3ULL << 40)), QStringLiteral("3.000 TB")},
        {AnalysisSizeText(1536), QStringLiteral("1.5 KB")},
        {DeviceSizeText(500107862016.0), QStringLiteral("465.8 GB")},
        {CPieChartWnd::PercentText(0.075f), QStringLiteral("07.50%")},
        {QString::fromStdString(FixedPointText(-0.25, 2)), QStringLiteral("-0.25")},
    };
    for (const auto& k : cases) EXPECT_EQ(k.text, k.expected);
}

// ---- Pages without a worker ----

class IdleAnalysisPageTest : public AnalysisPageTest {
protected:
    void SetUp() override {
        AnalysisPageTest::SetUp();
        if (IsSkipped()) return;
        g_SourceStartSector = 2048;
        g_SourceEndSector = 34816;
    }
};

TEST_F(IdleAnalysisPageTest, AnUnsupportedFileSystemOrALaterFatPassStartsNoWorker) {
    struct Case {
        const char* fileSystem;
        int formatted, range, pass, image;
        AnalysisWorkerKind kind;
        const char* text;  // null: an unsupported file system, nothing said
    };
    const Case cases[] = {
        {"FAT32", 0, 1, 2, 0, AnalysisWorkerKind::None, nullptr},
        {"exFAT", 0, 0, 0, 0, AnalysisWorkerKind::None, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileSystem) + " " + std::to_string(int(c.kind)));
        g_SourceFileSystem = QString::fromLatin1(c.fileSystem).toStdU16String();
        g_FormattedScan = c.formatted;
        g_RangeScan = c.range;
        g_PartitionPass = c.pass;
        g_DiskImageMode = c.image;
        result_ = -1;
        dialogs_.questions.clear();
        RecoveryAnalysis* page = OpenAnalysisPage();
        EXPECT_EQ(page->WorkerKind(), c.kind);
        EXPECT_FALSE(page->WorkerRunning());
        EXPECT_EQ(g_ScanThread.load(), nullptr);
        QCoreApplication::processEvents();
        // Only Back leads on.
        Click(page, IdAnalysisBack);
        ASSERT_TRUE(SpinUntilEnded());
        EXPECT_EQ(result_, IDCANCEL);
        EXPECT_EQ(dialogs_.questions, std::vector<QString>{kBackQuestion});
        page_.reset();
    }
    g_FormattedScan = g_RangeScan = g_PartitionPass = g_DiskImageMode = 0;
}

// The painted face of a button, and a bitmap resource of the program.
QImage PaintedFace(QWidget* button) { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); }
QImage ResourceFace(int id) { return QImage(BitmapResourceFile(id)).convertToFormat(QImage::Format_RGB32); }

// Pause and Hide Details wear the program's bitmap faces in both their
// states, and F1 opens the help as on the other pages.
TEST_F(IdleAnalysisPageTest, PauseAndHideDetailsWearTheirBitmapFacesAndF1OpensTheHelp) {
    g_SourceFileSystem = u"exFAT";  // no worker
    RecoveryAnalysis* page = OpenAnalysisPage();
    QWidget* pause = page->Control(IdPauseButton);
    QWidget* details = page->Control(IdHideDetailsButton);
    ASSERT_FALSE(ResourceFace(BmpPause).isNull());
    EXPECT_TRUE(PaintedFace(pause) == ResourceFace(BmpPause));
    EXPECT_TRUE(PaintedFace(details) == ResourceFace(BmpHideDetails));
    Click(page, IdPauseButton);
    EXPECT_EQ(page->ControlText(IdPauseButton), QStringLiteral("&Resume"));
    EXPECT_TRUE(PaintedFace(pause) == ResourceFace(BmpResume));
    Click(page, IdPauseButton);
    EXPECT_TRUE(PaintedFace(pause) == ResourceFace(BmpPause));
    Click(page, IdHideDetailsButton);
    EXPECT_EQ(page->ControlText(IdHideDetailsButton), QStringLiteral("&Show Details"));
    EXPECT_TRUE(PaintedFace(details) == ResourceFace(BmpShowDetails));
    Click(page, IdHideDetailsButton);
    EXPECT_TRUE(PaintedFace(details) == ResourceFace(BmpHideDetails));

    OpenerCapture opener;
    QTest::keyClick(page, Qt::Key_F1);
    EXPECT_EQ(opener.Opened(), std::vector<std::string>{Settings().helpAddress.toStdString()});
}

// The mode line names the mode chosen in the main dialog, the line of what
// the page does what the run scans for: the result page's formatted rescan
// runs in the deleted-data mode and is a formatted scan.
TEST_F(IdleAnalysisPageTest, TheModeLineNamesTheChosenModeAndTheDoingLineTheScan) {
    struct Case {
        RecoveryKind kind;
        int formatted;
        const char* mode;
        const char* doing;
    };
    const Case cases[] = {
        {RecoveryKind::DeletedData, 0, "Deleted Data Recovery",
         "Tamsel is quickly analysing for deleted files and folders."},
        {RecoveryKind::DeletedData, 1, "Deleted Data Recovery", "Tamsel is doing deep analysis for formatted data."},
        {RecoveryKind::FormattedData, 1, "Formatted Data Recovery",
         "Tamsel is doing deep analysis for formatted data."},
    };
    g_SourceFileSystem = u"exFAT";  // no worker
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + std::to_string(c.formatted));
        g_RecoveryKind = c.kind;
        g_FormattedScan = c.formatted;
        RecoveryAnalysis* page = OpenAnalysisPage();
        EXPECT_EQ(Text(page, IdModeLabel), QStringLiteral("Mode     :  ") + QString::fromLatin1(c.mode));
        EXPECT_EQ(Text(page, IdDoingText), QString::fromLatin1(c.doing));
        page_.reset();
        EXPECT_EQ(g_FormattedScan.load(), c.formatted) << "the page gives the flag back as it found it";
    }
    g_FormattedScan = 0;
}

// A bridge that keeps what the page posts until the test runs it, as the
// window does when the worker reports faster than the page paints.
class HeldPosts final : public UserBridge {
public:
    void Post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    int Ask(const Prompt& prompt) override { return prompt.defaultAnswer; }
    void RunAll() {
        std::vector<std::function<void()>> run;
        run.swap(tasks);
        for (auto& t : run) t();
    }
    std::vector<std::function<void()>> tasks;
};

TEST_F(IdleAnalysisPageTest, ProgressIsShownEveryThousandthCallInTheFormOfItsKind) {
    g_SourceFileSystem = u"exFAT";  // no worker: the test is the worker
    RecoveryAnalysis* page = OpenAnalysisPage();
    int counter = 0;
    AnalysisProgress p;
    p.callCounter = &counter;
    // A report at which a refresh is due, shown.
    auto refresh = [&] {
        counter = 999;
        page->UpdateProgress(p);
        QCoreApplication::processEvents();
    };
    p.position = 5 * 1048576 + 1048576 / 2;
    p.folders = 3;
    p.files = 7;
    p.lastName = u"report.doc";
    p.kind = 'n';
    for (int i = 0; i < 999; ++i) page->UpdateProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QString());
    page->UpdateProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(page, AnalysisControl::TotalSizeValue), QStringLiteral("5.500 MB"));
    EXPECT_EQ(Text(page, AnalysisControl::FoldersFoundValue), QStringLiteral("3"));
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("7"));
    EXPECT_EQ(Text(page, AnalysisControl::LastNameValue), QStringLiteral("report.doc"));
    EXPECT_EQ(counter, 1);
    // Later refreshes come every 999 calls.
    p.files = 8;
    for (int i = 0; i < 998; ++i) page->UpdateProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("7"));
    page->UpdateProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("8"));

    // The sector form: a FAT source shows the sector, an NTFS one the index
    // records with the sector below; either against the source's end sector,
    // whatever area the worker searches.
    p.kind = 'e';
    p.position = 4096;
    p.areaFirst = 3000;
    p.areaEnd = 20000;
    g_SourceFileSystem = u"FAT32";
    refresh();
    EXPECT_EQ(Text(page, AnalysisControl::TotalSizeValue), QStringLiteral("4096/34816"));
    g_SourceFileSystem = u"NTFS";
    p.indexRecords = 12;
    refresh();
    EXPECT_EQ(Text(page, AnalysisControl::TotalSizeValue), QStringLiteral("12"));
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), QStringLiteral(" Analysing  Sectors :     4096/34816"));

    // Hidden details: captions and values go, and nothing is written until
    // they are shown again.
    Click(page, IdHideDetailsButton);
    EXPECT_EQ(Text(page, IdHideDetailsButton), QStringLiteral("&Show Details"));
    EXPECT_FALSE(Visible(page, AnalysisControl::FilesFoundCaption));
    EXPECT_FALSE(Visible(page, AnalysisControl::FilesFoundValue));
    EXPECT_FALSE(PageTimer(page, "clockTimer")->isActive());
    p.kind = 'n';
    p.files = 99;
    p.detailsHidden = page->DetailsHidden();
    refresh();
    EXPECT_FALSE(Visible(page, AnalysisControl::FilesFoundValue));
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("8"));
    // Nor the NTFS search's sector line, which stays in view.
    p.kind = 'e';
    p.position = 9000;
    refresh();
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), QStringLiteral(" Analysing  Sectors :     4096/34816"));
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("8"));
    // A step's last report, shown whatever the throttle, asks nothing of the
    // window while the details are hidden.
    p.last = true;
    counter = 5;
    {
        HeldPosts posts;
        ScopedBridge held(&posts);
        page->UpdateProgress(p);
        EXPECT_TRUE(posts.tasks.empty());
        posts.RunAll();
    }
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), QStringLiteral(" Analysing  Sectors :     4096/34816"));
    Click(page, IdHideDetailsButton);
    EXPECT_EQ(Text(page, IdHideDetailsButton), QStringLiteral("&Hide Details"));
    EXPECT_TRUE(Visible(page, AnalysisControl::FilesFoundCaption));
    EXPECT_TRUE(Visible(page, AnalysisControl::FilesFoundValue));
    EXPECT_TRUE(PageTimer(page, "clockTimer")->isActive());
    // Shown again, the last report comes at once.
    p.detailsHidden = page->DetailsHidden();
    counter = 5;
    page->UpdateProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), QStringLiteral(" Analysing  Sectors :     9000/34816"));
    EXPECT_EQ(Text(page, AnalysisControl::FilesFoundValue), QStringLiteral("99"));
}

// A fast source reports more often than the window paints: the reports wait
// in one refresh that shows the newest figures, so the sector count keeps up
// with the bar and stands still as soon as the scan is paused; a text the
// worker writes between two reports keeps its place.
TEST_F(IdleAnalysisPageTest, ReportsWaitingForTheWindowShowOnlyTheNewestFigures) {
    g_SourceFileSystem = u"exFAT";  // no worker: the test is the worker
    RecoveryAnalysis* page = OpenAnalysisPage();
    g_SourceFileSystem = u"NTFS";
    int counter = 0;
    AnalysisProgress p;
    p.callCounter = &counter;
    p.kind = 'e';
    const QString sectorLine = QStringLiteral(" Analysing  Sectors :     ");
    struct Step {
        const char* what;
        uint64_t position;  // a report at this sector, or 0: the step text below
        size_t queued;      // refreshes waiting after the step
    };
    const Step steps[] = {
        {"first report", 3000, 1}, {"second report", 4000, 1}, {"third report", 5000, 1},
        {"a step text", 0, 2},     {"report after it", 6000, 3}, {"last report", 7000, 3},
    };
    {
        HeldPosts posts;
        ScopedBridge held(&posts);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            if (s.position) {
                p.position = s.position;
                counter = 999;
                page->UpdateProgress(p);
            } else {
                page->SetControlText(AnalysisControl::SectorText, u"Step 2 text");
            }
            EXPECT_EQ(posts.tasks.size(), s.queued);
        }
        posts.RunAll();
    }
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), sectorLine + QStringLiteral("7000/34816"));

    // A burst of reports while the window is busy: one refresh, the newest.
    {
        HeldPosts posts;
        ScopedBridge held(&posts);
        for (uint64_t s = 8000; s < 8500; ++s) {
            p.position = s;
            counter = 999;
            page->UpdateProgress(p);
        }
        EXPECT_EQ(posts.tasks.size(), 1u);
        posts.RunAll();
    }
    EXPECT_EQ(Text(page, AnalysisControl::SectorText), sectorLine + QStringLiteral("8499/34816"));
}

TEST_F(AnalysisPageTest, AFatVolumeWithoutClustersEndsAsNothingRecoverable) {
    ChooseSource(kFat);
    // The boot sector of another volume would be scanned with layouts that
    // do not fit; here the layout holds no clusters at all.
    g_SelectedVolumeGeometry.sectorsPerCluster = 0;
    RecoveryAnalysis* page = OpenAnalysisPage();
    ASSERT_TRUE(SpinUntilEnded());
    EXPECT_EQ(result_, IDCANCEL);
    EXPECT_EQ(dialogs_.messages,
              std::vector<QString>{
                  QStringLiteral("Recovery is not possible using this option. Choose other mode for data recovery.")});
    EXPECT_EQ(visit_.opened, 0);
    EXPECT_FALSE(page->WorkerRunning());
    EXPECT_EQ(g_FolderListHead, nullptr);
}

// ---- Pictures for a person to look at ----

// Renders the source page with a disk chosen and the analysis page in the
// middle of its run; with $VELM_SHOT_DIR set, into PNG files there.
TEST_F(AnalysisPageTest, PagesRenderForScreenshots) {
    const QString folder = qEnvironmentVariable("VELM_SHOT_DIR");
    auto save = [&](VelmDialog* w, const char* name) {
        SCOPED_TRACE(name);
        // Every control is inside the page and has a size: nothing is cut
        // off at an edge or squeezed to nothing in a small window.
        const QRect area(QPoint(0, 0), w->size() - QSize(0, w->MenuBar()->sizeHint().height()));
        for (QWidget* c : w->client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!c->isVisibleTo(w)) continue;
            SCOPED_TRACE(c->metaObject()->className() + QStringLiteral(" %1").arg(ControlIdOf(c)).toStdString());
            EXPECT_FALSE(c->geometry().isEmpty());
            EXPECT_TRUE(area.contains(c->geometry()))
                << c->geometry().x() << "," << c->geometry().y() << " " << c->width() << "x" << c->height();
        }
        const QPixmap shot = w->grab();
        EXPECT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), w->size());
        if (!folder.isEmpty()) {
            EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + QLatin1String(name)));
        }
    };
    {
        auto source = OpenSourcePage(RecoveryKind::DeletedData);
        ASSERT_TRUE(ClickItem(source->Tree(), QStringLiteral("Disk0")));
        QCoreApplication::processEvents();
        save(source.get(), "source-page-disk.png");
    }
    {
        auto source = OpenSourcePage(RecoveryKind::PartitionData);
        ASSERT_TRUE(ClickItem(source->Tree(), QStringLiteral("Partition - 1 ( NTFS )")));
        QCoreApplication::processEvents();
        save(source.get(), "source-page-partition-range.png");
    }
    ChooseSource(kFat);
    RecoveryAnalysis* page = OpenHeldAt(kRuns[1].holdAt);
    ASSERT_TRUE(page);
    QCoreApplication::processEvents();
    save(page, "analysis-page-mid-run.png");
    disk_->Release();
    ASSERT_TRUE(SpinUntilEnded());
}

}  // namespace
}  // namespace velm::test
