/*
 * Runs scan workers one after another on the calling thread and records every display call instead
 * of showing it. Run takes each next worker from pending_, which HandOver fills. Every display
 * call only writes into record_, and Recorded returns a copy of it. All three share mutex_, so a
 * test can read the record while a worker runs or after Run returns.
 */
#include "engine/scan/headless_analysis_host.h"

#include <utility>

namespace velm {

int HeadlessAnalysisHost::Run(ScanWorker first) {
    int runs = 0;
    ScanWorker current = std::move(first);
    while (current) {
        current(*this);
        ++runs;
        // The lock is held only for the swap, not while a worker runs. exchange leaves pending_
        // null, so a worker that hands over nothing ends the loop.
        std::lock_guard lock(mutex_);
        current = std::exchange(pending_, nullptr);
    }
    return runs;
}

void HeadlessAnalysisHost::UpdateProgress(const AnalysisProgress& progress) {
    std::lock_guard lock(mutex_);
    ++record_.progressCalls;
    record_.lastProgress = progress;
}

void HeadlessAnalysisHost::SetProgressBar(int percent) {
    std::lock_guard lock(mutex_);
    record_.bar = percent;
    // Without keepHistory only the latest position survives; with it every call is appended,
    // repeats included.
    if (keepHistory) record_.barHistory.push_back(percent);
}

void HeadlessAnalysisHost::SetControlText(AnalysisControl control, const std::u16string& text) {
    std::lock_guard lock(mutex_);
    record_.texts[control] = text;
    if (keepHistory) record_.textHistory[control].push_back(text);
}

void HeadlessAnalysisHost::ShowControl(AnalysisControl control, bool visible) {
    std::lock_guard lock(mutex_);
    record_.visible[control] = visible;
}

void HeadlessAnalysisHost::SetLabelFont(AnalysisControl control, const LabelFont& font) {
    std::lock_guard lock(mutex_);
    record_.fonts[control] = font;
}

void HeadlessAnalysisHost::StartTimer(AnalysisTimer timer, int intervalMs) {
    std::lock_guard lock(mutex_);
    record_.runningTimers[timer] = intervalMs;
}

void HeadlessAnalysisHost::StopTimer(AnalysisTimer timer) {
    std::lock_guard lock(mutex_);
    // Stopping a timer that was never started leaves the map unchanged.
    record_.runningTimers.erase(timer);
}

void HeadlessAnalysisHost::RestartClock() {
    std::lock_guard lock(mutex_);
    ++record_.clockRestarts;
}

void HeadlessAnalysisHost::Invalidate() {
    std::lock_guard lock(mutex_);
    ++record_.invalidations;
}

void HeadlessAnalysisHost::HandOver(ScanWorker next) {
    std::lock_guard lock(mutex_);
    ++record_.handOvers;
    pending_ = std::move(next);
}

HeadlessAnalysisHost::Record HeadlessAnalysisHost::Recorded() const {
    std::lock_guard lock(mutex_);
    return record_;
}

}  // namespace velm
