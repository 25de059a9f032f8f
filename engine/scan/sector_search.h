#pragma once
// The first step that the signature scans share: every sector of the area
// g_SourceStartSector .. g_SourceEndSector, read in large blocks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scan/analysis_host.h"
#include "platform/file.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// The area to search: the sector after its end is 0 when the source has no
// end sector (then there is nothing to search).
inline uint64_t SearchAreaStart() { return uint64_t(std::max<int64_t>(0, g_SourceStartSector.load())); }
inline uint64_t SearchAreaEnd() {
    const int64_t end = g_SourceEndSector.load();
    return end > 0 ? uint64_t(end) : SearchAreaStart();
}

// How far a search over the sectors first .. end (the sector after the
// last) is once the sectors before next are done: 0 to 100.
inline int AreaPercent(uint64_t first, uint64_t end, uint64_t next) {
    if (end <= first) return 100;
    const uint64_t done = next > first ? std::min(next, end) - first : 0;
    return int(static_cast<unsigned __int128>(done) * 100 / (end - first));
}

// Shows on the bar how far the search over first .. end is at next, when
// that differs from shown.
inline void ShowAreaBar(AnalysisHost& host, int& shown, uint64_t first, uint64_t end, uint64_t next) {
    const int percent = AreaPercent(first, end, next);
    if (percent != shown) host.SetProgressBar(shown = percent);
}

// The search's last report: it examined the sectors before next (from
// progress.areaFirst on). The page shows it whatever its throttle, so that
// the sector counter ends where the bar does.
inline void ReportSearchEnd(AnalysisHost& host, AnalysisProgress& progress, uint64_t next) {
    if (next <= progress.areaFirst) return;
    progress.detailsHidden = host.DetailsHidden();
    progress.position = std::min(next, progress.areaEnd) - 1;
    progress.last = true;
    host.UpdateProgress(progress);
    progress.last = false;
}

// Reads the area from the selected device in blocks of blockBytes and calls
// visit(sector bytes, bytes left in the block from there, sector number) for
// each sector; after each block the bar shows how much of the area is done;
// the page's stop flag ends the search after the block. progress (kind 'e')
// gets the area, and its last report when the search ends.
template <class Visit>
void SearchSourceArea(AnalysisHost& host, uint32_t sectorBytes, uint32_t blockBytes, AnalysisProgress& progress,
                      Visit&& visit) {
    const std::string device = SelectedDevicePath();
    const uint64_t first = SearchAreaStart(), end = SearchAreaEnd();
    progress.areaFirst = first;
    progress.areaEnd = end;
    const uint32_t blockSectors = std::max<uint32_t>(1, blockBytes / sectorBytes);
    IoBuffer block(size_t(blockSectors) * sectorBytes);
    int shown = -1;
    uint64_t s = first;
    while (s < end) {
        CheckInWorker();
        const uint32_t n = uint32_t(std::min<uint64_t>(blockSectors, end - s));
        ReadSectors(device.c_str(), s, n, block.data());
        for (uint32_t g = 0; g < n; ++g)
            visit(block.data() + size_t(g) * sectorBytes, size_t(n - g) * sectorBytes, s + g);
        s += n;
        ShowAreaBar(host, shown, first, end, s);
        if (host.flags.stopRequested.load()) break;
    }
    ReportSearchEnd(host, progress, s);
}

// Clears the candidates, file systems and counts of an earlier search.
void ResetScanCandidates();

}  // namespace velm
