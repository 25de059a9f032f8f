#pragma once
// The FAT file saver: copies one found FAT12, FAT16 or FAT32 file out of the
// source along its cluster chain (first FAT, then second FAT) or, when
// neither chain fits its size (a deleted file's entries were cleared), as
// contiguous clusters from its first cluster.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/save/copy_progress.h"
#include "engine/fat/entries.h"
#include "platform/file.h"

namespace velm {

// The volume a saved FAT file is read from: the layout (its fat1Start is the
// first FAT) and where the second FAT starts.
struct FatSaveSource {
    FatLayout layout;
    uint32_t fat2Start = 0;
    std::vector<FileIdentity> sourceFiles;  // never written: see SaveItem::sourceFiles
    WriteGuard* guard = nullptr;            // see SaveItem::guard
};

// The chain from the FAT at fatStart, cut one cluster past the expected
// count so that a chain that runs on fails the count test; a volume without
// a FAT there or an expected count of 0 gives the first cluster alone.
std::vector<uint32_t> BuildSaveFatChain(const FatLayout& layout, uint32_t firstCluster, uint32_t fatStart,
                                        uint32_t expectedClusters);
// The clusters the saver takes for a file (by g_FatChainSource), all of them
// inside the data area: fewer than its size needs when the volume ends first.
std::vector<uint32_t> SaveFatClusters(const FatSaveSource& source, uint32_t firstCluster, uint32_t size);

// Saves one file into folder under the last component of targetPath; the
// time words are the entry's DOS last-write time and date (local time).
// Returns true when the whole file was written from sectors that could all
// be read.
bool SaveFatFile(CopyProgressHost* progress, const FatSaveSource& source, const Folder& folder, std::string& targetPath,
                 std::u16string& name, uint32_t size, uint32_t firstCluster, bool applyFilter, bool deleted,
                 uint16_t timeWord, uint16_t dateWord);
// The same into the folder that holds targetPath.
bool SaveFatFile(CopyProgressHost* progress, const FatSaveSource& source, std::string& targetPath, std::u16string& name,
                 uint32_t size, uint32_t firstCluster, bool applyFilter, bool deleted, uint16_t timeWord,
                 uint16_t dateWord);

}  // namespace velm
