// Random LZNT1 streams into compression units of every size NTFS uses: the
// decompressor never reads past the stream nor writes past the unit, and a
// stream it accepts gives the same bytes in a larger unit (the unit's end
// only cuts it off).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ntfs/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the unit: 512 bytes to 64 KiB.
    const size_t unitBytes = size_t(512) << (data[0] % 8);
    // The stream in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> stream(data + 1, data + size);
    std::vector<uint8_t> unit(unitBytes, 0xA5);
    const bool accepted = velm::DecompressLznt1(stream, unit);
    if (accepted && unitBytes < (size_t(64) << 10)) {
        std::vector<uint8_t> larger(size_t(64) << 10, 0x5A);
        // The larger unit reads on where the small one ended, and may refuse that.
        if (velm::DecompressLznt1(stream, larger) && !std::equal(unit.begin(), unit.end(), larger.begin()))
            __builtin_trap();
    }
    return 0;
}
