#pragma once
// How a scan or imaging worker reaches the analysis page that runs it, without
// knowing about widgets. The page (or a test, or the command-line driver)
// implements AnalysisHost; the worker gets it as its only argument, reports
// progress through UpdateProgress, writes the page's step texts, bar and
// timers through the other calls, and ends by setting one of the end flags
// and calling Invalidate. Prompts and message boxes go through Bridge()
// (platform/bridge.h), pause and cancel through CheckInWorker()
// (platform/worker.h).
//
// Every call may come from the worker's thread; an implementation that owns
// widgets carries it over to the GUI thread with Bridge().Post.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/found/byte_total.h"

namespace velm {

// One progress report of a worker, passed by value.
struct AnalysisProgress {
    int detailsHidden = 0;       // the page's "details hidden" state when the worker asked
    uint64_t position = 0;       // kind 'e': a sector position; otherwise a byte count
    uint32_t folders = 0;        // kind 'e' in image mode: the sector being copied; otherwise folders found
    uint32_t files = 0;          // files found
    uint32_t indexRecords = 0;   // index records found (the NTFS signature search)
    std::u16string lastName;     // name of the last item found
    int* callCounter = nullptr;  // owned by the calling worker; the page throttles with it
    char kind = 'n';             // 'e' sector-position progress, anything else byte-size progress
    // Kind 'e': the sectors the worker searches, first and the one after the
    // last (both 0 when it does not say); the search's last report stands at
    // the last sector it examined in them.
    uint64_t areaFirst = 0, areaEnd = 0;
    // The last report of a step: shown whatever the throttle (but not with
    // the details hidden), so that the figures end where the step ended.
    bool last = false;
};

// The page's controls that workers write. The values are the page's control
// ids, so that a page built from the dialog template can map them directly.
enum class AnalysisControl : int {
    ProgressBar = 1011,
    ClockValue = 1031,
    TotalSizeValue = 1032,
    FoldersFoundCaption = 1040,
    FilesFoundCaption = 1041,
    FoldersFoundValue = 1043,
    FilesFoundValue = 1044,
    LastNameValue = 1045,
    TotalSizeCaption = 1047,
    StepText = 1052,
    SectorText = 1266,
};

enum class AnalysisTimer : int {
    ActivityBar = 1,  // steps the bar by one every 2000 ms, wrapping at 100
    Clock = 2,        // the elapsed time, every 1000 ms
};

struct LabelFont {
    std::u16string family;
    int pointSize = 0;
    bool bold = false;
    bool transparent = false;
};

// Ways a worker ends; each has its flag in AnalysisEndFlags.
enum class AnalysisEnd {
    StopRequested,  // also how the deleted-data scans report that they are done
    AnalysisDone,
    PartitionPassDone,
    NothingRecoverable,
    ImagingDone,
};

// The page's end flags. Workers set them (and the deleted scans also clear
// stopRequested); the page reads them after Invalidate and clears them.
struct AnalysisEndFlags {
    std::atomic<int> stopRequested{0};
    std::atomic<int> analysisDone{0};
    std::atomic<int> partitionPassDone{0};
    std::atomic<int> nothingRecoverable{0};
    std::atomic<int> imagingDone{0};

    std::atomic<int>& Of(AnalysisEnd end);
    void Clear();
};

class AnalysisHost;
// A worker procedure: runs to its end on the calling thread.
using ScanWorker = std::function<void(AnalysisHost& host)>;

class AnalysisHost {
public:
    virtual ~AnalysisHost() = default;

    // RecoveryAnalysis::UpdateProgress: the page throttles through
    // progress.callCounter (ProgressRefreshDue) and shows the values. Workers
    // call it once per item found, so a page throttles on the calling thread
    // and posts only the refreshes.
    virtual void UpdateProgress(const AnalysisProgress& progress) = 0;
    // The progress bar, 0..100.
    virtual void SetProgressBar(int percent) = 0;
    virtual void SetControlText(AnalysisControl control, const std::u16string& text) = 0;
    virtual void ShowControl(AnalysisControl control, bool visible) = 0;
    virtual void SetLabelFont(AnalysisControl control, const LabelFont& font) = 0;
    virtual void StartTimer(AnalysisTimer timer, int intervalMs) = 0;
    virtual void StopTimer(AnalysisTimer timer) = 0;
    // Restarts the elapsed-time clock from now (the page's start ticks).
    virtual void RestartClock() = 0;
    // The page's "details hidden" state, copied into every AnalysisProgress.
    virtual int DetailsHidden() const = 0;
    // Asks the page to look at its end flags (the page's repaint).
    virtual void Invalidate() = 0;
    // Hands the analysis over to another worker: the page starts next in its
    // one worker slot once the calling worker has returned, so the running
    // worker never overwrites the handle of its successor.
    virtual void HandOver(ScanWorker next) = 0;

    AnalysisEndFlags flags;
};

// Sets the flag of end and invalidates the page.
void EndAnalysis(AnalysisHost& host, AnalysisEnd end);

// Program-wide byte total of the files found by the running scan; reset by
// the analysis page, added to by the scan workers with AddSaturating.
extern std::atomic<uint64_t> g_FoundDataSize;
// Set when the analysis runs (or was handed over to) a formatted scan.
extern std::atomic<int> g_FormattedScan;

// The throttle of the page's progress display: a refresh is due at the
// limit-th call and then every (limit - 1) calls. Counts through counter.
bool ProgressRefreshDue(int& counter, int limit);
// "%.3f TB" / "%.3f GB" / "%.3f MB" text of a byte count, as the page shows
// the total size.
std::u16string ByteSizeText(uint64_t bytes);

}  // namespace velm
