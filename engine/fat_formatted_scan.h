#pragma once
// FAT16 and FAT32 recovery without trusting the directory tree.
// FatFormattedScanThreadProc finds directory clusters by their "." and ".."
// entries at every cluster position, lists them as folders named "Dir" +
// number, then fills in names and files from the root directory and from
// every found folder. FatPartitionSearchThreadProc finds FAT boot sectors
// and directory clusters anywhere in a sector range and derives the file
// systems they belong to (pass 0), then turns the chosen one into the result
// (pass 1).
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis_host.h"

namespace velm {

// ---- what single sectors yield ----

// The first sector of a directory cluster: bytes 0 and 1 are "." and a
// space, bytes 32 to 34 ".", "." and a space.
bool IsDirectoryClusterStart(const uint8_t* sector);

// The "." and ".." entries of a directory cluster's first sector.
struct DirectoryClusterIds {
    uint32_t ownCluster = 0;     // the "." entry's first cluster
    uint32_t parentCluster = 0;  // the ".." entry's (0 for the root)
    // The "." entry's times: last-write date, time; creation date, time;
    // last-access date, 0.
    uint32_t times[6] = {};
};
DirectoryClusterIds ReadDirectoryClusterIds(const uint8_t* sector);

struct FatBootCandidate;
// A FAT32 boot sector 6 sectors after an identical one is that volume's
// backup copy, not a second file system.
bool IsBackupOf(const FatBootCandidate& backup, const FatBootCandidate& primary);

// ---- the partition search's file-system steps (exposed for the tests) ----
// Over vectors of folder-candidate pointers in list order.

// Phase 1: a folder without a file-system number whose record lies from a
// boot candidate's cluster-zero sector to its end sector and sits exactly at
// its own cluster belongs to that boot candidate; the first boot candidate
// (in order) that gets a folder founds file system found(boot) and its
// folders take that number. One sort, then a range per boot candidate.
template <class Folder, class Boot, class Found>
void AssignFoldersToFatBoots(const std::vector<Folder*>& folders, const std::vector<Boot>& boots, Found&& found) {
    std::vector<size_t> bySector(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) bySector[i] = i;
    std::stable_sort(bySector.begin(), bySector.end(),
                     [&](size_t a, size_t b) { return folders[a]->recordSector < folders[b]->recordSector; });
    for (size_t b = 0; b < boots.size(); ++b) {
        const Boot& boot = boots[b];
        uint32_t number = 0;
        auto first = std::lower_bound(bySector.begin(), bySector.end(), boot.clusterZeroSector,
                                      [&](size_t i, uint64_t s) { return folders[i]->recordSector < s; });
        for (auto it = first; it != bySector.end() && folders[*it]->recordSector <= boot.endSector; ++it) {
            Folder* f = folders[*it];
            if (f->fileSystemNumber != 0) continue;
            const uint64_t at = uint64_t(f->ownId) * boot.sectorsPerCluster + boot.clusterZeroSector;
            if (at != f->recordSector) continue;
            if (!number) number = found(b);
            if (!number) return;  // stopped
            f->fileSystemNumber = number;
        }
    }
}

// Phase 2: file systems without a boot sector. For the first folder F0 without
// a file-system number, the first later such folder F whose own id and
// sector lie above F0's, with both own ids below both sectors, and whose
// distance in sectors over its distance in clusters is a whole cluster size k
// (1 to 128, a power of two) with F0's and F's cluster-zero sector (sector -
// own id x k) equal and positive, founds a file system: F0, F and every
// folder still without a number at its own cluster under that geometry take
// it. Without such an F, F0 gets 0xFFFFFFFF. Then the next folder without a
// number. found(k, clusterZero) returns the new number; raise(maxOwnId) is
// called for each folder that takes it, with the running maximum of their own
// ids (from F's on). Grouping the folders by their cluster-zero sector under
// each k finds F without a walk over all later folders.
struct InferredFatSystem {
    uint32_t number = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterZeroSector = 0;
    uint32_t maxOwnId = 0;
};
template <class Folder, class Found, class Step>
std::vector<InferredFatSystem> InferFatFileSystems(const std::vector<Folder*>& folders, Found&& found, Step&& step) {
    constexpr uint32_t kSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
    constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
    auto zeroOf = [](const Folder* f, uint32_t k) { return int64_t(f->recordSector) - int64_t(f->ownId) * k; };
    // Per cluster size: cluster-zero sector -> the unnumbered folders at it, in order.
    struct Group {
        std::vector<size_t> members;
        size_t cursor = 0;  // members before it lie at or before the current F0
    };
    std::unordered_map<int64_t, Group> groups[kSizeCount];
    for (size_t i = 0; i < folders.size(); ++i) {
        if (folders[i]->fileSystemNumber != 0) continue;
        for (size_t s = 0; s < kSizeCount; ++s) {
            const int64_t zero = zeroOf(folders[i], kSizes[s]);
            if (zero > 0) groups[s][zero].members.push_back(i);
        }
    }
    std::vector<InferredFatSystem> systems;
    size_t handled = 0;
    for (size_t i0 = 0; i0 < folders.size(); ++i0) {
        Folder* f0 = folders[i0];
        if (f0->fileSystemNumber != 0) continue;
        size_t best = folders.size();
        size_t bestSize = 0;
        for (size_t s = 0; s < kSizeCount; ++s) {
            const int64_t zero = zeroOf(f0, kSizes[s]);
            if (zero <= 0) continue;
            auto g = groups[s].find(zero);
            if (g == groups[s].end()) continue;
            Group& group = g->second;
            while (group.cursor < group.members.size() && group.members[group.cursor] <= i0) ++group.cursor;
            for (size_t m = group.cursor; m < group.members.size() && group.members[m] < best; ++m) {
                const Folder* f = folders[group.members[m]];
                if (f->fileSystemNumber != 0) continue;
                if (f->ownId <= f0->ownId || f->recordSector <= f0->recordSector) continue;
                const uint32_t lowSector = std::min(uint32_t{f->recordSector}, uint32_t{f0->recordSector});
                if (f->ownId >= lowSector || f0->ownId >= lowSector) continue;
                best = group.members[m];
                bestSize = s;
                break;
            }
        }
        if (best == folders.size()) {
            f0->fileSystemNumber = 0xFFFFFFFF;
        } else {
            InferredFatSystem sys;
            sys.sectorsPerCluster = kSizes[bestSize];
            sys.clusterZeroSector = uint32_t(zeroOf(f0, sys.sectorsPerCluster));
            sys.number = found(sys.sectorsPerCluster, sys.clusterZeroSector);
            if (!sys.number) break;
            f0->fileSystemNumber = sys.number;
            folders[best]->fileSystemNumber = sys.number;
            sys.maxOwnId = folders[best]->ownId;
            for (size_t m : groups[bestSize][int64_t(sys.clusterZeroSector)].members) {
                Folder* f = folders[m];
                if (f->fileSystemNumber != 0) continue;
                f->fileSystemNumber = sys.number;
                sys.maxOwnId = std::max(sys.maxOwnId, uint32_t{f->ownId});
            }
            systems.push_back(sys);
        }
        if (!step(++handled)) break;
    }
    return systems;
}

// ---- the workers ----

// FatFormattedScanThreadProc: the formatted scan of the volume in
// g_ScanVolumeGeometry (in a partition search's second pass, of the chosen
// file system, whose folders the dump has already listed).
void FatFormattedScanThreadProc(AnalysisHost& host);
// FatPartitionSearchThreadProc: pass 0 searches g_SourceStartSector ..
// g_SourceEndSector; pass 1 dumps the chosen file system and hands over to
// the formatted scan.
void FatPartitionSearchThreadProc(AnalysisHost& host);

}  // namespace velm
