#pragma once
// The boot-sector tests and values that partition discovery, the geometry
// reader, the NTFS volume reader and the scans share. Every read names the
// buffer's size: a field that would reach past it reads 0.
#include <cstddef>
#include <cstdint>

#include "storage/byte_order.h"

namespace velm {

// Bytes 510 and 511 are 0x55 0xAA.
inline bool HasBootSignature(const uint8_t* buffer, size_t size) {
    return size >= 512 && buffer[510] == 0x55 && buffer[511] == 0xAA;
}

// The lone-volume tags: "16" at 0x39, "32" at 0x55, "NTFS" at 0x03.
inline bool HasFat16Tag(const uint8_t* b, size_t size) { return TextAt({b, size}, 0x39, "16"); }
inline bool HasFat32Tag(const uint8_t* b, size_t size) { return TextAt({b, size}, 0x55, "32"); }
inline bool HasNtfsTag(const uint8_t* b, size_t size) { return TextAt({b, size}, 0x03, "NTFS"); }

// 1, 2, 4, ... 128.
inline bool IsClusterSectorCount(uint32_t n) { return n <= 128 && IsPowerOfTwo(n); }

// Total sectors of a FAT volume: the 32-bit count at 0x20, or the 16-bit count
// at 0x13 when that is 0 (volumes under 32 MiB).
inline uint32_t FatTotalSectors(const uint8_t* b, size_t size) {
    const uint32_t total = ReadU32({b, size}, 0x20);
    return total != 0 ? total : ReadU16({b, size}, 0x13);
}

// Bytes of an NTFS MFT or index record from its size code, the signed byte at
// boot offset 0x40 or 0x44 (the three bytes after it are unused): a negative
// code n means 2^-n bytes, a positive one that many clusters. 0 unless the
// record is a whole number of 512-byte update-sequence strides (a record is
// fixed up stride by stride, so a smaller or ragged one never reads) and at
// most 64 KiB.
inline uint32_t DecodeNtfsRecordSizeCode(uint8_t code, uint64_t clusterBytes) {
    const int8_t value = static_cast<int8_t>(code);
    uint64_t bytes = 0;
    if (value > 0 && clusterBytes <= 65536)
        bytes = static_cast<uint64_t>(value) * clusterBytes;
    else if (value <= -9 && value >= -16)
        bytes = uint64_t(1) << (-value);
    if (bytes < 512 || bytes > 65536 || bytes % 512 != 0) return 0;
    return static_cast<uint32_t>(bytes);
}

// The same size in sectors of sectorBytes (boot offsets 0x40 and 0x44 read as
// 32-bit fields); 0 when the code gives no record size or the record is not a
// whole number of sectors.
inline uint32_t NtfsRecordSectors(uint32_t field, uint32_t sectorsPerCluster, uint32_t sectorBytes) {
    if (sectorBytes == 0) return 0;
    const uint32_t bytes =
        DecodeNtfsRecordSizeCode(static_cast<uint8_t>(field), uint64_t{sectorsPerCluster} * sectorBytes);
    return bytes % sectorBytes == 0 ? bytes / sectorBytes : 0;
}

}  // namespace velm
