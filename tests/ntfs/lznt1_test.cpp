// The LZNT1 decompressor on streams of known content: the published example
// of the format's description, chunks of a unit as NTFS lays them out, and
// damaged streams, which are refused without a read or write out of bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ntfs/compression_units.h"
#include "engine/ntfs/lznt1.h"

namespace velm {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The example of the LZNT1 description: a 142-byte string (with its NUL)
// in one chunk of 59 bytes, whose back-references overlap what they make.
const std::string kExampleText =
    std::string("F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# D E F# G F# "
                "E D E A F# F# G A A G F# E D D E F# E D D") +
    '\0';
const std::vector<uint8_t> kExampleStream =
    Bytes({0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47,
           0x01, 0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20,
           0x05, 0x24, 0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09,
           0x16, 0x01, 0x48, 0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00});

// A stored chunk of 4096 bytes.
std::vector<uint8_t> StoredChunk(uint8_t fill) {
    std::vector<uint8_t> chunk = Bytes({0xFF, 0x3F});
    chunk.insert(chunk.end(), kLznt1ChunkBytes, fill);
    return chunk;
}

TEST(Lznt1, ThePublishedExampleDecompressesAndTheRestOfTheUnitIsZero) {
    std::vector<uint8_t> unit(2 * kLznt1ChunkBytes, 0xEE);
    ASSERT_TRUE(DecompressLznt1(kExampleStream, unit));
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + kExampleText.size()), kExampleText);
    for (size_t i = kExampleText.size(); i < unit.size(); ++i) ASSERT_EQ(unit[i], 0) << i;
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> stream;
    size_t unitBytes;
    bool accepted;
    std::vector<std::pair<size_t, std::string>> expected;  // bytes expected at offsets of the unit
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

std::vector<StreamCase> StreamCases() {
    std::vector<uint8_t> brokenSignature = kExampleStream;
    brokenSignature[1] = 0xF0;
    const std::vector<uint8_t> truncated(kExampleStream.begin(), kExampleStream.begin() + 40);
    return {
        // Each chunk stands for 4096 bytes of the unit: a short one is followed by zeros.
        {"ShortChunksStandForWholeChunks",
         Concat(Bytes({0x02, 0xB0, 0x00, 'a', 'b'}), Bytes({0x01, 0xB0, 0x00, 'c'})),
         2 * kLznt1ChunkBytes,
         true,
         {{0, std::string("ab") + std::string(4094, '\0') + "c"}}},
        {"AStoredChunkThenACompressedOne", Concat(StoredChunk('s'), Bytes({0x01, 0xB0, 0x00, 'z'})),
         2 * kLznt1ChunkBytes, true, {{4095, "sz"}}},
        // A back-reference of offset 1 repeats the byte before it.
        {"AnOverlappingRepeat", Bytes({0x03, 0xB0, 0x02, 'x', 0x07, 0x00}), kLznt1ChunkBytes, true,
         {{0, std::string(11, 'x') + '\0'}}},
        {"AZeroHeaderEndsTheStream", Bytes({0x00, 0x00, 0x02, 0xB0, 0x00, 'a', 'b'}), kLznt1ChunkBytes, true,
         {{0, std::string(4, '\0')}}},
        // What follows a full unit (the slack of its last cluster) is not read.
        {"TheUnitsEndEndsTheStream", Concat(StoredChunk('s'), Bytes({0x7F, 0x7F})), kLznt1ChunkBytes, true,
         {{4095, "s"}}},
        {"AWrongSignature", brokenSignature, kLznt1ChunkBytes, false, {}},
        {"ABodyPastTheInput", truncated, kLznt1ChunkBytes, false, {}},
        {"ABackReferenceBeforeAnyByte", Bytes({0x02, 0xB0, 0x01, 0x00, 0x00}), kLznt1ChunkBytes, false, {}},
        {"ABackReferenceBeforeTheChunk", Bytes({0x03, 0xB0, 0x02, 'a', 0x00, 0x10}), kLznt1ChunkBytes, false, {}},
        {"AChunkThatMakesMoreThan4096Bytes", Bytes({0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F}), kLznt1ChunkBytes, false,
         {}},
        {"ATokenCutOffByTheBodysEnd", Bytes({0x02, 0xB0, 0x02, 'a', 0x05}), kLznt1ChunkBytes, false, {}},
        {"AStoredChunkLongerThanTheUnit", StoredChunk('s'), 512, false, {}},
        {"ARepeatPastTheUnitsEnd", Bytes({0x03, 0xB0, 0x02, 'a', 0x00, 0x01}), 64, false, {}},
    };
}

class Lznt1Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Lznt1Streams, AreDecodedOrRefused) {
    const StreamCase& c = GetParam();
    std::vector<uint8_t> unit(c.unitBytes, 0xEE);
    ASSERT_EQ(DecompressLznt1(c.stream, unit), c.accepted);
    for (const auto& [offset, bytes] : c.expected)
        EXPECT_EQ(std::string(unit.begin() + offset, unit.begin() + offset + bytes.size()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lznt1Streams, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The units of compressed run lists as ntfs-3g writes them (16 clusters of 8
// sectors): compressed units end in a sparse run, a unit that did not shrink
// lies whole on the medium, the last unit may be cut short by the list's end.
TEST(CompressionUnits, AreCutFromTheRunListAndKnownByTheirSparseRuns) {
    const uint64_t unit = 16 * 8;
    const RunList runs = {{1000, 7 * 8, false}, {0, 9 * 8, true},    {2000, 20 * 8, false},
                          {0, 28 * 8, true},    {3000, 13 * 8, false}};
    CompressionUnits units(runs, unit);
    struct Expected {
        CompressionUnit::Kind kind;
        RunList pieces;
        uint64_t sectors;
    };
    using Kind = CompressionUnit::Kind;
    const std::vector<Expected> expected = {
        {Kind::Compressed, {{1000, 56, false}}, unit},
        {Kind::Stored, {{2000, unit, false}}, unit},
        {Kind::Compressed, {{2000 + unit, 32, false}}, unit},
        {Kind::Zeros, {}, unit},
        {Kind::Stored, {{3000, 13 * 8, false}}, 13 * 8},
    };
    CompressionUnit u;
    for (const Expected& e : expected) {
        ASSERT_TRUE(units.Next(u));
        EXPECT_EQ(u.kind, e.kind);
        EXPECT_EQ(u.sectors, e.sectors);
        ASSERT_EQ(u.pieces.size(), e.pieces.size());
        for (size_t i = 0; i < e.pieces.size(); ++i) {
            EXPECT_EQ(u.pieces[i].start, e.pieces[i].start);
            EXPECT_EQ(u.pieces[i].length, e.pieces[i].length);
        }
    }
    EXPECT_FALSE(units.Next(u));
}

// The whole units of a hole come as one unit of zeros: a file whose holes
// make it terabytes long is walked in as many steps as it has runs.
TEST(CompressionUnits, TheWholeUnitsOfAHoleAreOneUnitOfZeros) {
    const uint64_t unit = 16 * 8;
    const uint64_t hole = (uint64_t(1) << 40) * unit;
    const RunList runs = {{1000, 5 * 8, false}, {0, 11 * 8 + hole, true}, {2000, 3 * 8, false}, {0, 13 * 8, true}};
    CompressionUnits units(runs, unit);
    CompressionUnit u;
    ASSERT_TRUE(units.Next(u));
    EXPECT_EQ(u.kind, CompressionUnit::Kind::Compressed);
    EXPECT_EQ(u.sectors, unit);
    ASSERT_TRUE(units.Next(u));
    EXPECT_EQ(u.kind, CompressionUnit::Kind::Zeros);
    EXPECT_EQ(u.sectors, hole);
    EXPECT_TRUE(u.pieces.empty());
    ASSERT_TRUE(units.Next(u));
    EXPECT_EQ(u.kind, CompressionUnit::Kind::Compressed);
    EXPECT_EQ(u.sectors, unit);
    ASSERT_EQ(u.pieces.size(), 1u);
    EXPECT_EQ(u.pieces[0].start, 2000u);
    EXPECT_EQ(u.pieces[0].length, 3u * 8);
    EXPECT_FALSE(units.Next(u));
}

}  // namespace
}  // namespace velm
