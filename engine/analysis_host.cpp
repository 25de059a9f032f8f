/*
 * Holds the counters shared by the scans and the set of end flags that a finished analysis raises.
 * EndAnalysis raises one flag and then invalidates the host, so whatever the host runs next sees
 * that flag already set. ProgressRefreshDue throttles progress refreshes, and ByteSizeText formats
 * sizes for display.
 */
#include "engine/analysis_host.h"

#include <cstdio>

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
    // ImagingDone and any value outside the enum both land here.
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

// With limit 3 and counter 0, the third call returns true and leaves the counter at 1. After that,
// every second call returns true.
bool ProgressRefreshDue(int& counter, int limit) {
    if (++counter < limit) return false;
    counter = 1;  // reset, then counted for this call
    return true;
}

std::u16string ByteSizeText(uint64_t bytes) {
    constexpr double kTiB = 1099511627776.0, kGiB = 1073741824.0, kMiB = 1048576.0;
    const double value = static_cast<double>(bytes);
    char text[64];
    // The comparisons are strict, so exactly 1 TiB prints "1024.000 GB".
    if (value > kTiB)
        std::snprintf(text, sizeof text, "%.3f TB", value / kTiB);
    else if (value > kGiB)
        std::snprintf(text, sizeof text, "%.3f GB", value / kGiB);
    else
        std::snprintf(text, sizeof text, "%.3f MB", value / kMiB);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace velm
