#pragma once
// The disk of the virtual-disk source tests: an MBR with an NTFS partition
// (mkntfs, filled through ntfs-3g) and a FAT32 partition (mkfs.fat, mtools),
// each holding files and a deleted one, and that disk as qemu-img makes it in
// every format the readers know (with a differencing VHD child beside its
// parent). Everything is made once per run and cached.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velm::test {

// The partitions, in 512-byte sectors. The FAT32 volume holds the 65,525
// clusters below which mtools takes it for another FAT; the disk ends well
// after the last partition, so that a format that rounds the disk's size to
// its geometry cuts nothing.
constexpr uint64_t kVdNtfsStart = 2048, kVdNtfsSectors = 8192;
constexpr uint64_t kVdFatStart = 10240, kVdFatSectors = 67584;
constexpr uint64_t kVdDiskSectors = 80896;

struct VdFile {
    const char* path;  // below the root ("Docs/gone.bin"); upper case on FAT
    uint32_t size;
    bool deleted;
};
const std::vector<VdFile>& VdFiles();
// The bytes written to f.
std::string VdFileBytes(const VdFile& f);
// f's path as the volume of fileSystem ("NTFS" or "FAT32") holds it.
std::string VdPath(const VdFile& f, const std::string& fileSystem);

// Why the disk cannot be made here ("" when it can).
std::string VdDiskUnavailable();
// The raw disk (cached), and its NTFS volume alone.
std::string VdRawDisk();
std::string VdNtfsVolume();

// One virtual-disk image of the disk.
struct VdFormat {
    const char* name;    // test name and cache name
    const char* format;  // qemu-img's -O
    std::vector<std::string> options;
    const char* ext;
    char type;          // the chooser's code for it
    const char* model;  // the device tree's model text
    bool differencing;  // a hand-made differencing VHD child of a qemu-img parent
};
const std::vector<VdFormat>& VdFormats();
// The image's path (the child for a differencing VHD), made once.
std::string VdImage(const VdFormat& format);

// sfdisk's partitions of a disk image: start and size in sectors.
std::vector<std::pair<uint64_t, uint64_t>> SfdiskPartitions(const std::string& image);

// A hand-made VHD of blockBytes blocks (2 MiB unless given). Dynamic (3)
// or differencing (4): the sectors of blocks (block number -> its bitmap
// sectors, one bit per sector, most significant first, and the block's data)
// and a parent name. Fixed (2): the blocks' data in order, absent blocks as
// zeros, then the footer.
struct VhdBlockData {
    std::string bitmap;  // 512 bytes for blocks of up to 2 MiB
    std::string data;    // blockBytes
};
void WriteVhd(const std::string& path, uint32_t diskType, uint64_t diskBytes,
              const std::vector<std::pair<uint32_t, VhdBlockData>>& blocks, const std::u16string& parentName,
              uint32_t blockBytes = 2u << 20);

// A chain of VHDs over a 32 MiB FAT16 volume (mkfs.fat, mtools): in folder,
// "base.vhd" (a dynamic VHD that qemu-img made of the empty volume) and the
// differencing "d1.vhd" ... "d<levels>.vhd" over it, written by hand. Level k
// holds the 2 MiB blocks that copying FILEk.BIN into the volume changed, and
// names level k - 1 as its parent (by a Windows path, found by its name).
struct VhdChain {
    std::vector<std::string> vhds;  // [0] the base, [k] level k
    std::vector<std::string> raws;  // the volume as level k holds it (cached)
};
VhdChain MakeFatVhdChain(const std::string& folder, int levels);
// The raw 32 MiB FAT16 volume of level k of such a chain: FILE1.BIN ...
// FILEk.BIN copied into it (cached).
std::string FatChainVolume(int level);
// FILEk.BIN's bytes.
std::string VhdChainFileBytes(int level);

}  // namespace velm::test
