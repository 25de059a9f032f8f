#pragma once
// NTFS volumes for the tests: made by mkntfs, filled through an ntfs-3g
// mount with a known set of folders and files (nested folders, resident and
// non-resident files, fragmented files, an alternate data stream, a file with
// an attribute list, Unicode and 8.3 names), some of them deleted, and a
// deleted folder's record reused by a new file. Cached per layout.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace velm::test {

struct NtfsLayout {
    uint32_t sectorBytes = 512;
    uint32_t clusterBytes = 4096;
    uint64_t volumeBytes = 0;  // 0: 16 MiB, or 64 MiB for clusters above 4 KiB
    uint64_t VolumeBytes() const { return volumeBytes ? volumeBytes : clusterBytes > 4096 ? 64ull << 20 : 16ull << 20; }
    std::string Name() const;      // of the cached image
    std::string TestName() const;  // "s512c4096"
};

// The layouts the tests fill: 512- and 4096-byte sectors, clusters of 512 B,
// 4 KiB and 64 KiB (1 KiB records, or one-sector records on 4096-byte sectors).
std::vector<NtfsLayout> FilledNtfsLayouts();
// Why the filled volumes cannot be made here, for a skipped test ("" when they can).
std::string NtfsFillUnavailable();

struct CreatedItem {
    std::string path;  // from the volume's root, '/'-separated
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    uint64_t modified = 0;  // FILETIME set by the test (files only; 0 for folders)
    uint64_t accessed = 0;
    bool orphaned = false;
    bool sizeKnown = true;  // false: only what the volume says (a file that fills the free space)  // its folder's
                            // record was reused: it belongs under "Lost"
};

// What FilledNtfsImage puts on the volume, deleted items included.
std::vector<CreatedItem> FilledNtfsManifest(const NtfsLayout& layout);
// The image (cached); throws when mkntfs or ntfs-3g fails.
std::string FilledNtfsImage(const NtfsLayout& layout);
// A volume of 512-byte clusters holding "scattered.bin", written into
// kScatteredHoles holes of 8 KiB each: its run list does not fit one record,
// so its $DATA is split over extension records named by an attribute list.
constexpr int kScatteredHoles = 400;
std::string ScatteredNtfsImage();

// A 64 MiB volume (mkntfs -F -Q, filled through ntfs-3g mounted with
// compression) holding "sparse.bin", 1200 random pieces of 4 KiB at strides
// of 8 KiB, whose run list spreads over extension records named by a
// non-resident attribute list (its $FILE_NAME lies in one of them too), and
// the folder "z", given the compressed attribute, holding LZNT1-compressed
// "z/text.txt" (100,000 bytes of text), "z/random.bin" (50,000 random bytes,
// stored whole: they do not shrink) and "z/mixed.bin" (text and random bytes
// in turn over ten compression units).
extern const std::vector<std::string> kSpreadDataFiles;
std::string SpreadDataNtfsImage();
// The same volume formatted again by mkntfs -F -Q (its old records stay).
std::string SpreadDataNtfsImageFormattedAgain();
// A disk image holding the volume at sector kSpreadDataDiskStart.
constexpr uint64_t kSpreadDataDiskStart = 8192;
std::string SpreadDataNtfsDisk();

// Names of the 40 hard links to Links/target.bin.
std::string HardLinkName(int index);

// One line of `fls -r -p` (with `-l -z UTC`: also the times and the size).
struct FlsEntry {
    std::string type;  // "r/r", "d/d", "-/r", ...
    uint64_t inode = 0;
    bool deleted = false;
    std::string path;
    std::string modified, accessed, changed, created;  // "YYYY-MM-DD HH:MM:SS (UTC)"
    uint64_t size = 0;
};
std::vector<FlsEntry> ListWithFls(const std::string& image, bool withTimes);
// A FILETIME as fls -l -z UTC shows it.
std::string FileTimeText(uint64_t filetime);

// A FILETIME from Unix seconds and nanoseconds.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace velm::test
