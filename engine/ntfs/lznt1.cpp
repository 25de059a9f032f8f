#include "engine/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"

namespace velm {
namespace {

constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSignature = 0x3000;
constexpr uint16_t kChunkSignatureMask = 0x7000;
constexpr uint16_t kChunkLengthMask = 0x0FFF;

// The bits of a back-reference that give its length, with made bytes of
// the chunk made so far: 12 up to 16 bytes, one fewer each time the bytes
// made double, 4 from 2049 on.
unsigned LengthBits(size_t made) {
    unsigned bits = 12;
    for (size_t p = made - 1; p >= 0x10; p >>= 1) --bits;
    return bits;
}

// One compressed body into chunk (at most 4096 bytes of the unit); false
// when a token reads past the body or a back-reference reaches before the
// chunk or past its end.
bool DecodeCompressedBody(std::span<const uint8_t> body, std::span<uint8_t> chunk) {
    size_t in = 0, made = 0;
    while (in < body.size()) {
        const uint8_t flags = body[in++];
        for (int bit = 0; bit < 8 && in < body.size(); ++bit) {
            if (!(flags & (1u << bit))) {
                if (made >= chunk.size()) return false;
                chunk[made++] = body[in++];
                continue;
            }
            if (body.size() - in < 2 || made == 0) return false;
            const uint16_t token = LoadLE16(body.data() + in);
            in += 2;
            const unsigned lengthBits = LengthBits(made);
            const size_t offset = (size_t(token) >> lengthBits) + 1;
            const size_t length = (size_t(token) & ((1u << lengthBits) - 1)) + 3;
            if (offset > made || length > chunk.size() - made) return false;
            // The source may overlap what is being made (a repeat): byte by byte.
            for (size_t k = 0; k < length; ++k, ++made) chunk[made] = chunk[made - offset];
        }
    }
    return true;
}

}  // namespace

bool DecompressLznt1(std::span<const uint8_t> in, std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    size_t pos = 0, at = 0;
    while (at < out.size() && in.size() - pos >= 2) {
        const uint16_t header = LoadLE16(in.data() + pos);
        if (header == 0) break;
        if ((header & kChunkSignatureMask) != kChunkSignature) return false;
        const size_t bodyBytes = size_t(header & kChunkLengthMask) + 1;
        if (bodyBytes > in.size() - pos - 2) return false;
        const std::span<const uint8_t> body = in.subspan(pos + 2, bodyBytes);
        const std::span<uint8_t> chunk = out.subspan(at, std::min(kLznt1ChunkBytes, out.size() - at));
        if (header & kChunkCompressed) {
            if (!DecodeCompressedBody(body, chunk)) return false;
        } else {
            if (bodyBytes > chunk.size()) return false;
            std::memcpy(chunk.data(), body.data(), bodyBytes);
        }
        pos += 2 + bodyBytes;
        at += chunk.size();
    }
    return true;
}

}  // namespace velm
