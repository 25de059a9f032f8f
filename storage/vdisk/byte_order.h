#pragma once
// Byte-order helpers for the on-disk fields of virtual-disk headers: QCOW and
// VHD store big-endian values, the other formats little-endian. Fields are
// loaded from byte buffers with memcpy, so no unaligned access happens.
#include <cstdint>
#include <cstring>

namespace velm {

constexpr uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t SwapBytes32(uint32_t v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) | ((v & 0xFF000000u) >> 24);
}
constexpr uint64_t SwapBytes64(uint64_t v) {
    return (static_cast<uint64_t>(SwapBytes32(static_cast<uint32_t>(v))) << 32) | SwapBytes32(static_cast<uint32_t>(v >> 32));
}

template <typename T>
inline T LoadRaw(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The host is little-endian (x86-64, arm64 in little-endian mode).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "virtual-disk readers assume a little-endian host");

inline uint16_t LoadLE16(const void* p) { return LoadRaw<uint16_t>(p); }
inline uint32_t LoadLE32(const void* p) { return LoadRaw<uint32_t>(p); }
inline uint64_t LoadLE64(const void* p) { return LoadRaw<uint64_t>(p); }
inline uint16_t LoadBE16(const void* p) { return SwapBytes16(LoadRaw<uint16_t>(p)); }
inline uint32_t LoadBE32(const void* p) { return SwapBytes32(LoadRaw<uint32_t>(p)); }
inline uint64_t LoadBE64(const void* p) { return SwapBytes64(LoadRaw<uint64_t>(p)); }

// Helpers for validating header values.
constexpr bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Base-2 logarithm of a power of two; 0 for anything else.
constexpr uint32_t Log2OfPowerOfTwo(uint64_t v) {
    if (!IsPowerOfTwo(v)) return 0;
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
// True when [offset, offset + length) lies inside a file of size bytes.
constexpr bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace velm
