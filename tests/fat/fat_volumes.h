#pragma once
// FAT volumes made by mkfs.fat and filled by mtools with one fixed tree (long
// names, names of exactly 13 characters, a fragmented folder of many long
// names, a folder that got a lower cluster than its parent, deleted files and
// a deleted tree), and what the scan must find on them.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velm::test {

struct FatVolumeKind {
    const char* name;               // fixture name part, e.g. "fat16-s8"
    std::vector<std::string> mkfs;  // mkfs.fat arguments
    uint64_t bytes;                 // image size
    const char16_t* fileSystem;     // "FAT12", "FAT16", "FAT32"
    uint32_t sectorSize = 512;
};

inline void PrintTo(const FatVolumeKind& kind, std::ostream* out) { *out << kind.name; }

// One item the scan must list: its path from the root ("/" between names, as
// the scan would name it), folder or file, deleted, size and last-write
// date/time (FAT values; 0 = not checked).
struct ExpectedItem {
    std::string path;
    bool folder = false;
    bool deleted = false;
    uint32_t size = 0;
    uint16_t writeDate = 0;
    uint16_t writeTime = 0;
};

// The image of kind, made once and cached.
std::string FilledFatVolume(const FatVolumeKind& kind);
// Everything the scan must list on a filled volume.
std::vector<ExpectedItem> ExpectedFatItems();
// Paths that fls lists but the scan must not (empty files have no cluster).
std::vector<std::string> ItemsWithoutCluster();

}  // namespace velm::test
