/*
 * Holds the analysis page's end flags, the call-counting throttle of progress refreshes and the
 * binary-unit size text the page shows.
 */
#include "engine/scan/analysis_host.h"

#include "platform/text.h"

namespace velm {

std::atomic<uint64_t> g_FoundDataSize{0};
std::atomic<int> g_FormattedScan{0};

std::atomic<int>& AnalysisEndFlags::Of(AnalysisEnd end) {
    switch (end) {
        case AnalysisEnd::StopRequested: return stopRequested;
        case AnalysisEnd::AnalysisDone: return analysisDone;
        case AnalysisEnd::PartitionPassDone: return partitionPassDone;
        case AnalysisEnd::NothingRecoverable: return nothingRecoverable;
        case AnalysisEnd::ImagingDone: break;
    }
    // ImagingDone, and any value outside the listed cases, maps to imagingDone.
    return imagingDone;
}

void AnalysisEndFlags::Clear() {
    stopRequested = 0;
    analysisDone = 0;
    partitionPassDone = 0;
    nothingRecoverable = 0;
    imagingDone = 0;
}

void EndAnalysis(AnalysisHost& host, AnalysisEnd end) {
    host.flags.Of(end).store(1);
    host.Invalidate();
}

bool ProgressRefreshDue(int& counter, int limit) {
    if (++counter < limit) return false;
    // With limit 5, the fifth call from a zero counter returns true; the counter restarts at 1, so
    // the next refresh comes four calls later.
    counter = 1;  // reset, then counted for this call
    return true;
}

std::u16string ByteSizeText(uint64_t bytes) {
    constexpr double kTiB = 1099511627776.0, kGiB = 1073741824.0, kMiB = 1048576.0;
    const double value = static_cast<double>(bytes);
    std::string text;
    // The comparisons are strict: exactly 1073741824 bytes gives "1024.000 MB", not "1.000 GB".
    if (value > kTiB)
        text = FixedPointText(value / kTiB, 3) + " TB";
    else if (value > kGiB)
        text = FixedPointText(value / kGiB, 3) + " GB";
    else
        text = FixedPointText(value / kMiB, 3) + " MB";
    return std::u16string(text.begin(), text.end());
}

}  // namespace velm
