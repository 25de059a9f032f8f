#pragma once
// FAT16 and FAT32 recovery without trusting the directory tree.
// FatFormattedScanThreadProc finds directory clusters by their "." and ".."
// entries at every cluster position, lists them as folders named "Dir" +
// number, then fills in names and files from the root directory and from
// every found folder. FatPartitionSearchThreadProc finds FAT boot sectors
// and directory clusters anywhere in a sector range and derives the file
// systems they belong to (pass 0), then turns the chosen one into the result
// (pass 1).
#include <cstdint>
#include <string>

#include "engine/scan/analysis_host.h"
#include "engine/fat/partition_steps.h"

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

// A FAT boot candidate stands for a file system even when no directory
// cluster was matched to it (a volume whose root holds all it has, or whose
// folders are gone) when both hold: its layout lies inside the searched
// sectors [rangeStart, rangeEnd) in order (boot sector, first FAT, second
// FAT, clusters, end), and the first sector of its first FAT begins with the
// boot sector's media byte and FF FF (FAT32: FF FF FF and the end mark's low
// nibble). fat1 holds at least 4 bytes.
bool FatBootLayoutFits(const FatBootCandidate& boot, uint64_t rangeStart, uint64_t rangeEnd);
bool FatBeginsWithMediaByte(const uint8_t* fat1, uint8_t mediaByte, bool fat32);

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
