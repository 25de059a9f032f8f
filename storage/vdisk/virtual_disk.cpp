/*
 * Routes a sector read of the open virtual disk to its format's reader. FormatForType picks the
 * table row by type letter, and the last row takes any letter that no row names.
 * ReadVirtualDiskSectors then sends the request either one sector per call or as whole pieces, by
 * the row's call kind. PositionOf turns each sector number into the unit that row's reader takes.
 */
#include "storage/vdisk/virtual_disk.h"

#include <cstring>
#include <iterator>

#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"

namespace velm {
namespace {

using enum ReaderPosition;
using enum ReaderCall;

// The last row serves every letter the others do not name.
const VirtualDiskFormat kFormats[] = {
    {VirtualDiskQcow, &g_QcowReader, ByteOffset, PerSector},
    {VirtualDiskQed, &g_QedReader, ByteOffset, PerSector},
    {VirtualDiskParallels, &g_HdsReader, ByteOffset, PerSector},
    {VirtualDiskVdi, &g_VdiReader, ByteOffset, PerSector},
    {VirtualDiskVhd, &g_VhdReader, SectorNumber, PerSector},
    {VirtualDiskVhdx, &g_VhdxReader, SectorNumber, PerSector},
    {VirtualDiskVmdk, &g_VmdkReader, SectorNumber, WholeRequest},
};

// Example: sector 3 becomes 1536 for a byte-offset reader and stays 3 for a sector-number reader.
uint64_t PositionOf(const VirtualDiskFormat& format, uint64_t sector) {
    return format.position == SectorNumber ? sector : sector * 512;
}

// A whole request goes to the reader in pieces whose byte count a 32-bit size holds.
constexpr uint32_t kMaxSectorsPerCall = 1u << 16;

// A request of at most 65536 sectors (32 MiB) is one call. A larger one goes in 65536-sector
// pieces, each written at its own place in out: 70000 sectors give one piece of 65536 and one of
// 4464. A failed piece makes the result 0, but the later pieces are still read.
int ReadWholeRequest(const VirtualDiskFormat& format, uint64_t firstSector, uint32_t count, uint8_t* out) {
    VirtualDiskReader& reader = *format.reader;
    if (count <= kMaxSectorsPerCall) return reader.ReadAt(PositionOf(format, firstSector), count * 512u, out);
    int all = 1;
    for (uint32_t done = 0; done < count; done += kMaxSectorsPerCall) {
        const uint32_t n = count - done < kMaxSectorsPerCall ? count - done : kMaxSectorsPerCall;
        if (!reader.ReadAt(PositionOf(format, firstSector + done), n * 512u, out + static_cast<size_t>(done) * 512))
            all = 0;
    }
    return all;
}

// Zero sectors give 0, not 1.
int ReadPerSector(const VirtualDiskFormat& format, uint64_t firstSector, uint32_t count, uint8_t* out) {
    if (count == 0) return 0;
    // A sector number whose byte offset cannot be held is past every disk.
    if (firstSector > UINT64_MAX / 512 - count) {
        std::memset(out, 0, static_cast<size_t>(count) * 512u);
        return 0;
    }
    // 1 only when every sector was delivered.
    int result = 1;
    // Every sector is asked for even after a failure, so the sectors that can be read still
    // arrive.
    for (uint32_t i = 0; i < count; ++i) {
        if (!format.reader->ReadAt(PositionOf(format, firstSector + i), 512, out + static_cast<size_t>(i) * 512))
            result = 0;
    }
    return result;
}

}  // namespace

// A linear search of the rows; a letter that no row names gets the last row, VMDK.
const VirtualDiskFormat& FormatForType(char type) {
    for (const VirtualDiskFormat& format : kFormats)
        if (format.type == type) return format;
    return kFormats[std::size(kFormats) - 1];
}

int ReadVirtualDiskSectors(char type, uint64_t firstSector, uint32_t count, void* buffer) {
    const VirtualDiskFormat& format = FormatForType(type);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (format.call == WholeRequest) return ReadWholeRequest(format, firstSector, count, out);
    return ReadPerSector(format, firstSector, count, out);
}

}  // namespace velm
