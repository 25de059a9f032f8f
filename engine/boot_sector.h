#pragma once
// Little-endian field reads from a sector buffer and the boot-sector tests
// that partition discovery, the geometry reader and the scans share. Every
// read names the buffer's size: a field that would reach past it reads 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velm {

inline uint8_t BootU8(const uint8_t* buffer, size_t size, size_t offset) {
    return offset < size ? buffer[offset] : 0;
}
inline uint16_t BootU16(const uint8_t* buffer, size_t size, size_t offset) {
    if (offset > size || size - offset < 2) return 0;
    return static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
}
inline uint32_t BootU32(const uint8_t* buffer, size_t size, size_t offset) {
    if (offset > size || size - offset < 4) return 0;
    return static_cast<uint32_t>(buffer[offset]) | (static_cast<uint32_t>(buffer[offset + 1]) << 8) |
           (static_cast<uint32_t>(buffer[offset + 2]) << 16) | (static_cast<uint32_t>(buffer[offset + 3]) << 24);
}
inline uint64_t BootU64(const uint8_t* buffer, size_t size, size_t offset) {
    if (offset > size || size - offset < 8) return 0;
    return static_cast<uint64_t>(BootU32(buffer, size, offset)) |
           (static_cast<uint64_t>(BootU32(buffer, size, offset + 4)) << 32);
}
inline bool BootTextAt(const uint8_t* buffer, size_t size, size_t offset, const char* text) {
    const size_t length = std::strlen(text);
    return offset <= size && size - offset >= length && std::memcmp(buffer + offset, text, length) == 0;
}

// Bytes 510 and 511 are 0x55 0xAA.
inline bool HasBootSignature(const uint8_t* buffer, size_t size) {
    return size >= 512 && buffer[510] == 0x55 && buffer[511] == 0xAA;
}

// The lone-volume tags: "16" at 0x39, "32" at 0x55, "NTFS" at 0x03.
inline bool HasFat16Tag(const uint8_t* b, size_t size) { return BootTextAt(b, size, 0x39, "16"); }
inline bool HasFat32Tag(const uint8_t* b, size_t size) { return BootTextAt(b, size, 0x55, "32"); }
inline bool HasNtfsTag(const uint8_t* b, size_t size) { return BootTextAt(b, size, 0x03, "NTFS"); }

// 1, 2, 4, ... 128.
inline bool IsClusterSectorCount(uint32_t n) { return n >= 1 && n <= 128 && (n & (n - 1)) == 0; }

// Total sectors of a FAT volume: the 32-bit count at 0x20, or the 16-bit count
// at 0x13 when that is 0 (volumes under 32 MiB).
inline uint32_t FatTotalSectors(const uint8_t* b, size_t size) {
    const uint32_t total = BootU32(b, size, 0x20);
    return total != 0 ? total : BootU16(b, size, 0x13);
}

// Sectors of an NTFS MFT or index record from its size code (boot offsets 0x40
// and 0x44): a negative byte n means 2^-n bytes, a positive one that many
// clusters. 0 when the code does not give a whole number of sectors of
// sectorBytes, or gives more than 128 of them.
inline uint32_t NtfsRecordSectors(uint32_t code, uint32_t sectorsPerCluster, uint32_t sectorBytes) {
    const int8_t value = static_cast<int8_t>(code & 0xFF);
    uint64_t sectors = 0;
    if (value < 0) {
        const int shift = -value;
        if (shift >= 32 || sectorBytes == 0) return 0;
        const uint64_t bytes = 1ull << shift;
        if (bytes % sectorBytes != 0) return 0;
        sectors = bytes / sectorBytes;
    } else {
        // A positive code counts clusters (the whole 32-bit value, as it is stored).
        sectors = static_cast<uint64_t>(sectorsPerCluster) * code;
    }
    return (sectors >= 1 && sectors <= 128) ? static_cast<uint32_t>(sectors) : 0;
}

}  // namespace velm
