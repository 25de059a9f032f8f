#pragma once
// The analysis page: starts the scan worker for the mode and file system,
// shows its progress and elapsed time, pauses, stops and goes back, and runs
// the result page when the worker reports its end through the page's flags.
//
// The worker runs on a WorkerThread; everything it asks of the page comes
// over the bridge to the GUI thread. The page never frees or hands on the
// found lists while the worker can still write them: Stop parks the worker at
// its pause gate first, Back cancels it and waits (in an event loop, so the
// window keeps answering) until it has unwound.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/scan/analysis_host.h"
#include "gui/page_factories.h"
#include "gui/page_look.h"
#include "platform/worker.h"

class QLabel;
class QTimer;

namespace velm {

class CGradientProgressCtrl;
class CHoverButton;
class CLabel;
class CTransparentStatic;

enum AnalysisPageControl : int {
    IdStepPicture = 1158,
    IdDoingText = 1159,
    IdStatusBand = 1259,
    IdStatusLine = 1111,
    IdHideHint = 1051,
    IdTimeCaption = 1046,
    IdModeLabel = 1049,
    IdDeviceLabel = 1050,
    IdCapacityLabel = 1054,
    IdPauseButton = 1012,
    IdStopButton = 1048,
    IdHideDetailsButton = 1014,
    IdAnalysisBack = 1093,
    IdAnalysisNext = 1164,
    IdAnalysisLoadLog = 1010,
    IdAnalysisSaveLog = 1015,
    IdAnalysisSettings = 1016,
    IdAnalysisSearch = 1017,
    IdAnalysisHelp = 1013,
    IdAnalysisFrame = 1202,
};

class RecoveryAnalysis;

// The page of the worker that runs the scan or imaging job.
extern std::atomic<WorkerThread*> g_ScanThread;
// The open analysis page, null when none.
extern RecoveryAnalysis* g_AnalysisDialog;

// Makes this page the one that the source page's Next and the result page's
// formatted rescan run (gui/page_factories.h). The result page that follows
// an analysis comes from the result page factory; without one the analysis
// ends where the result page would have opened.
void InstallAnalysisPage();

// Which worker an analysis runs for the wizard state.
enum class AnalysisWorkerKind {
    None,  // unsupported file system, or a later pass of a FAT search
    NtfsDeleted,
    FatDeleted,
    NtfsPartitionDump,
    NtfsSignature,
    FatPartitionSearch,
    FatFormatted,
    DiskImage,
};
AnalysisWorkerKind ChooseAnalysisWorker();
// The procedure of a kind; empty for None.
ScanWorker AnalysisWorkerProc(AnalysisWorkerKind kind);

// "%.1f" size text of the capacity label, the imaging page and the source
// page's panes: " TB", " GB", " MB" or " KB"; "0" for zero.
QString AnalysisSizeText(double bytes);
// "%d : %d : %d" of an elapsed time in milliseconds.
QString ElapsedText(uint64_t elapsedMs);

class RecoveryAnalysis : public VelmDialog, public AnalysisHost {
    Q_OBJECT
public:
    explicit RecoveryAnalysis(QWidget* parent = nullptr);
    ~RecoveryAnalysis() override;

    // AnalysisHost (any thread).
    void UpdateProgress(const AnalysisProgress& progress) override;
    void SetProgressBar(int percent) override;
    void SetControlText(AnalysisControl control, const std::u16string& text) override;
    void ShowControl(AnalysisControl control, bool visible) override;
    void SetLabelFont(AnalysisControl control, const LabelFont& font) override;
    void StartTimer(AnalysisTimer timer, int intervalMs) override;
    void StopTimer(AnalysisTimer timer) override;
    void RestartClock() override;
    int DetailsHidden() const override { return detailsHidden_.load(); }
    void Invalidate() override;
    void HandOver(ScanWorker next) override;

    // The buttons (also reachable without a click).
    void OnPause();
    void OnStop();
    void OnBack();
    void OnHideDetails();
    void reject() override { OnBack(); }  // Esc is Back

    AnalysisWorkerKind WorkerKind() const { return kind_; }
    bool Paused() const { return paused_; }
    bool WorkerRunning() const;
    WorkerThread& Worker() { return worker_; }
    bool TimerRunning(AnalysisTimer timer) const;
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    int BarPosition() const;
    // The elapsed time that the clock shows, without the time paused.
    uint64_t ElapsedMs() const;
    // Test seam: the clock's source of milliseconds.
    static void SetTickSource(std::function<uint64_t()> ticks);

signals:
    void workerEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Token;
    void OnInitDialog();
    void Layout();
    void StartWorker(ScanWorker worker);
    void OnWorkerEnded();
    void OnEndFlags();
    void ShowProgress(const AnalysisProgress& progress);
    void OnClockTick();
    void OnBarTick();
    // Waits, answering the window, until the worker has ended (or, with
    // orParked, waits at its pause gate). True when it did.
    bool WaitForWorker(bool orParked);
    void CancelWorkerAndWait();
    void RunResultPage();
    void SetText(int id, const QString& text);
    void Post(std::function<void()> task);
    // Posts without touching the progress refresh on its way.
    void PostTask(std::function<void()> task);
    void ShowLatestProgress();
    bool DeletedScan() const;
    // The run scans for formatted data (from its start, or since a deleted
    // scan handed over).
    bool FormattedRun() const;
    // What the page is doing (1159), for the scan that runs.
    void ShowDoingText();

    std::shared_ptr<Token> token_;
    WorkerThread worker_;
    std::atomic<bool> workerEnded_{true};
    ScanWorker pending_;  // worker thread only
    AnalysisWorkerKind kind_ = AnalysisWorkerKind::None;
    // What the run's mode set; a hand-over or a rescan changes it for this run only.
    const int formattedAtStart_ = g_FormattedScan.load();
    std::atomic<bool> handedOver_{false};

    std::atomic<int> detailsHidden_{0};
    std::atomic<int> hideValuesPending_{0};
    bool paused_ = false;
    bool ending_ = false;
    uint64_t startTicks_ = 0;
    uint64_t pausedTicks_ = 0;
    uint64_t pauseStartTicks_ = 0;
    int barPosition_ = 0;
    // The worker's newest report and whether a refresh that will show it is
    // on its way to the window (worker and window thread).
    std::mutex progressMutex_;
    AnalysisProgress latestProgress_;
    bool progressQueued_ = false;
    bool shownAny_ = false;
    uint32_t lastFolders_ = 0, lastFiles_ = 0, lastIndexRecords_ = 0;
    QString lastName_;

    QTimer* barTimer_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    CGradientProgressCtrl* bar_ = nullptr;
    CHoverButton* pause_ = nullptr;
    CHoverButton* stop_ = nullptr;
    CHoverButton* hideDetails_ = nullptr;
    CHoverButton* back_ = nullptr;
};

}  // namespace velm
