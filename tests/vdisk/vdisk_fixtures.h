#pragma once
// Disks for the virtual-disk reader tests: raw disks with a partition table,
// a FAT volume with files and sector patterns across block and extent
// boundaries, turned into virtual-disk images by qemu-img.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/vdisk/virtual_disk.h"

namespace velm::test {

constexpr uint64_t kSmallDiskBytes = 48ull << 20;
// Large enough that split VMDK images have a second extent (extents hold 2 GiB).
constexpr uint64_t kBigDiskBytes = 2200ull << 20;

// Sector patterns written at these sectors of the small disk (16 sectors
// each, centred on block boundaries of 1, 2 and 8 MiB and on the disk's end).
std::vector<uint64_t> SmallDiskPatternSectors();
std::string SmallRawDisk();
// The big disk: the small disk's start and patterns across 2 GiB.
std::string BigRawDisk();

// A cached qemu-img image of raw: a folder holding "disk.<ext>" (and its
// extent files); the path of "disk.<ext>".
std::string QemuImage(const std::string& name, const std::string& raw, const std::string& format,
                      const std::vector<std::string>& options, const std::string& ext);
// `qemu-img convert -O raw` of image (cached by name).
std::string QemuRawOf(const std::string& name, const std::string& image, const std::string& format);

// Rewrites a qemu "WithouFreSpacExt" Parallels image into the older
// "WithoutFreeSpace" header, whose table holds sector positions.
void ConvertParallelsToWithoutFreeSpace(const std::string& path);

// Selects type as the virtual-disk source (g_SourceIsVirtualDisk, g_VirtualDiskType,
// no end sector) for the object's life.
class VirtualSource {
public:
    explicit VirtualSource(char type);
    ~VirtualSource();
};

// Reads the whole of expectedRaw's length through ReadSectors in requests of
// requestSectors and compares it byte for byte; "" when equal, else where it
// differs. Every request must also report 1.
std::string CompareThroughReadSectors(char type, const std::string& expectedRaw, uint32_t requestSectors);

// n pseudo-random bytes, the same for the same seed.
std::string RandomBytes(uint32_t seed, size_t n);

// Little helpers for hand-made fixtures.
void PutLE16(std::string& s, size_t at, uint16_t v);
void PutLE32(std::string& s, size_t at, uint32_t v);
void PutLE64(std::string& s, size_t at, uint64_t v);
void PutBE16(std::string& s, size_t at, uint16_t v);
void PutBE32(std::string& s, size_t at, uint32_t v);
void PutBE64(std::string& s, size_t at, uint64_t v);
uint32_t GetLE32(const std::string& s, size_t at);
uint64_t GetLE64(const std::string& s, size_t at);
uint32_t GetBE32(const std::string& s, size_t at);
uint64_t GetBE64(const std::string& s, size_t at);
// Copies file to a fresh path and returns it.
std::string CopyFile(const std::string& from, const std::string& to);

}  // namespace velm::test
