#pragma once
// LZNT1, the compression of NTFS's compressed attributes: one compression
// unit's stream of chunks, each a 16-bit header (bits 0-11 the chunk's body
// length minus 1, bits 12-14 the signature 3, bit 15 set when the body is
// compressed) and a body that stands for 4096 bytes of the unit: stored as
// it is, or as groups of a flag byte and eight tokens (a literal byte, or a
// 16-bit back-reference whose split between offset and length grows with the
// bytes the chunk has made so far). A header of 0, the end of the input or
// the end of the unit ends the stream; what it does not reach of the unit
// reads as zeros.
//
// Every length and offset is checked against the input, the chunk and the
// unit: a damaged stream is refused, never read or written past its bounds.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velm {

// Bytes of the unit each chunk stands for.
constexpr size_t kLznt1ChunkBytes = 4096;

// Decompresses the stream in into out, the whole unit (every byte of it is
// written: what no chunk makes is zero). False when the stream is damaged: a
// wrong signature, a body that runs past the input, a back-reference before
// the chunk's start, or a chunk that makes more than its 4096 bytes or more
// than the unit has left.
bool DecompressLznt1(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace velm
