#pragma once
// The volumes the save tests save from, made by the real tools and cached.
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test::save_volumes {

// An NTFS volume (mkntfs, filled through ntfs-3g): resident, contiguous,
// empty, nested, sparse beyond 4 GiB and deleted files.
struct NtfsItem {
    const char* path;
    uint64_t size;
    bool deleted = false;
};
extern const std::vector<NtfsItem> kNtfsItems;
constexpr uint64_t kSparseSize = (5ull << 30) + 123;
constexpr uint64_t kSparseTailOffset = kSparseSize - 70000;
extern const std::string kSparseHead;
extern const std::string kSparseTail;
// The bytes of a file of kNtfsItems (empty for the sparse one).
std::string NtfsContent(const std::string& path, uint64_t size);
// The last-write time the test gave item index.
timespec NtfsTimeOf(size_t index);
std::string NtfsVolumeImage();

// A FAT16 or FAT32 volume (mkfs.fat, filled by mtools in zone): nested
// folders, long names, a fragmented file, a large file, a deleted file.
struct FatItem {
    const char* path;  // from the root, "/" between names
    uint64_t size;
    bool deleted = false;
};
extern const std::vector<FatItem> kFatItems;
std::string FatContent(const std::string& path, uint64_t size);
// Local time of every file of the volume (a whole minute).
time_t FatFileTime();
std::string FatTreeVolumeImage(const std::string& fsType, const char* zone);

// A FAT16 volume (mkfs.fat, one-sector clusters) whose directories were
// written by hand: a chain of depth nested folders DIR00001/DIR00002/...,
// each holding FILE.TXT with DeepChainContent(level), and beside DIR00002 a
// folder SIDE (after it in the directory) holding FILE.TXT with
// DeepChainContent(0). Checked with fsck.fat.
std::string DeepChainVolumeImage(int depth);
std::string DeepChainFolderName(int level);
std::string DeepChainContent(int level);

}  // namespace velm::test::save_volumes
