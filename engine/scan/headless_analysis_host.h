#pragma once
// An analysis host without a page: runs a worker (and whatever it hands over
// to) on the calling thread and records what the worker showed, for tests and
// the command-line driver.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/scan/analysis_host.h"

namespace velm {

class HeadlessAnalysisHost : public AnalysisHost {
public:
    // Runs first, then each worker handed over to, until one ends without a
    // hand-over. Returns the number of workers run.
    int Run(ScanWorker first);

    void UpdateProgress(const AnalysisProgress& progress) override;
    void SetProgressBar(int percent) override;
    void SetControlText(AnalysisControl control, const std::u16string& text) override;
    void ShowControl(AnalysisControl control, bool visible) override;
    void SetLabelFont(AnalysisControl control, const LabelFont& font) override;
    void StartTimer(AnalysisTimer timer, int intervalMs) override;
    void StopTimer(AnalysisTimer timer) override;
    void RestartClock() override;
    int DetailsHidden() const override { return detailsHidden; }
    void Invalidate() override;
    void HandOver(ScanWorker next) override;

    // What the worker showed (read after Run).
    struct Record {
        int progressCalls = 0;
        AnalysisProgress lastProgress;
        int bar = -1;
        std::vector<int> barHistory;
        std::map<AnalysisControl, std::u16string> texts;
        std::map<AnalysisControl, std::vector<std::u16string>> textHistory;
        std::map<AnalysisControl, bool> visible;
        std::map<AnalysisControl, LabelFont> fonts;
        std::map<AnalysisTimer, int> runningTimers;  // timer -> interval
        int clockRestarts = 0;
        int invalidations = 0;
        int handOvers = 0;
    };
    Record Recorded() const;

    int detailsHidden = 0;
    // Keep every bar position and text (off by default: scans set the bar
    // once per record).
    bool keepHistory = false;

private:
    mutable std::mutex mutex_;
    Record record_;
    ScanWorker pending_;
};

}  // namespace velm
