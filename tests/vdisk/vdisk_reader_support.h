#pragma once
// What the virtual-disk reader tests share: sectors that name themselves,
// reads through a reader, the small disk as qemu-img makes it, refusals that
// say why, where a VHDX image keeps its regions and metadata items, and
// numbers as the headers write them.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/vdisk/virtual_disk.h"
#include "tests/support/fixtures.h"

namespace velm::test::vdisk_reader {

inline const std::string kZeroSector(512, '\0');

// 512 bytes that name a tag and a sector.
std::string Tagged(char tag, uint64_t sector);

// Reads size bytes at position; result gets what the reader said.
std::string ReadVia(VirtualDiskReader& reader, uint64_t position, uint32_t size, int& result);

#define NEED_QEMU() \
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing"

// The small disk (SmallRawDisk) as qemu-img makes it (cached by name).
std::string SmallImage(const std::string& name, const std::string& format, const std::vector<std::string>& options,
                       const std::string& ext);

// A refusal names what it found wrong; any other result leaves status alone.
void ExpectSaysWhy(ImageOpenResult result, const std::string& status, const char* why, const char* what);

// The file offset of the VHDX region whose GUID begins with tag, and where
// its length is written.
uint64_t VhdxRegion(const std::string& path, uint32_t tag, uint64_t* lengthAt = nullptr);
constexpr uint32_t kVhdxMetadataRegion = 0x8B7CA206, kVhdxBatRegion = 0x2DC27766;
// The file offset of the value of the VHDX metadata item whose GUID begins with tag.
uint64_t VhdxItem(const std::string& path, uint32_t tag);
constexpr uint32_t kVhdxVirtualDiskSize = 0x2FA54224, kVhdxLogicalSectorSize = 0x8141BF1D,
                   kVhdxFileParameters = 0xCAA16737;

// v in bytes bytes, most significant first (BE) or least (LE).
std::string BE(uint64_t v, size_t bytes);
std::string LE(uint64_t v, size_t bytes);

}  // namespace velm::test::vdisk_reader
