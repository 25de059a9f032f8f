#pragma once
// The byte order of on-disk fields, for every parser of the program: partition
// tables, boot sectors, NTFS records and run lists, FAT entries, ZIP headers
// and the virtual-disk headers (QCOW and VHD store big-endian values, the
// rest little-endian).
//
// Two kinds of load: from a pointer, for a field whose place the caller has
// already checked against its buffer; and from a span, for a field whose
// offset is not known to lie inside it, which reads 0 when it does not.
// Fields are copied out byte by byte (memcpy), so no unaligned access happens.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace velm {

using ByteSpan = std::span<const uint8_t>;

constexpr uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t SwapBytes32(uint32_t v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) | ((v & 0xFF000000u) >> 24);
}
constexpr uint64_t SwapBytes64(uint64_t v) {
    return (static_cast<uint64_t>(SwapBytes32(static_cast<uint32_t>(v))) << 32) |
           SwapBytes32(static_cast<uint32_t>(v >> 32));
}

template <typename T>
inline T LoadRaw(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The host is little-endian (x86-64, arm64 in little-endian mode).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the on-disk parsers assume a little-endian host");

inline uint16_t LoadLE16(const void* p) { return LoadRaw<uint16_t>(p); }
inline uint32_t LoadLE32(const void* p) { return LoadRaw<uint32_t>(p); }
inline uint64_t LoadLE64(const void* p) { return LoadRaw<uint64_t>(p); }
inline uint16_t LoadBE16(const void* p) { return SwapBytes16(LoadRaw<uint16_t>(p)); }
inline uint32_t LoadBE32(const void* p) { return SwapBytes32(LoadRaw<uint32_t>(p)); }
inline uint64_t LoadBE64(const void* p) { return SwapBytes64(LoadRaw<uint64_t>(p)); }

// The unsigned little-endian value of the first count bytes (at most 8; more
// read as 8), as NTFS run lists store their lengths and cluster numbers.
inline uint64_t LoadLE(const uint8_t* p, size_t count) {
    uint64_t value = 0;
    for (size_t i = count < 8 ? count : 8; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

// True when [offset, offset + length) lies inside a buffer or file of size bytes.
constexpr bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Little-endian fields of a span; 0 when the field does not lie inside it.
inline uint8_t ReadU8(ByteSpan bytes, size_t offset) { return offset < bytes.size() ? bytes[offset] : 0; }
inline uint16_t ReadU16(ByteSpan bytes, size_t offset) {
    return RangeInside(offset, 2, bytes.size()) ? LoadLE16(bytes.data() + offset) : 0;
}
inline uint32_t ReadU32(ByteSpan bytes, size_t offset) {
    return RangeInside(offset, 4, bytes.size()) ? LoadLE32(bytes.data() + offset) : 0;
}
inline uint64_t ReadU64(ByteSpan bytes, size_t offset) {
    return RangeInside(offset, 8, bytes.size()) ? LoadLE64(bytes.data() + offset) : 0;
}
// True when the bytes of text stand at offset, inside the span.
inline bool TextAt(ByteSpan bytes, size_t offset, std::string_view text) {
    return RangeInside(offset, text.size(), bytes.size()) &&
           std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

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

}  // namespace velm
