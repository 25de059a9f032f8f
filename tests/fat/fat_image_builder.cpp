/*
 * Builds raw FAT structures byte by byte in std::string buffers: 32-byte short directory entries,
 * the long-name entries that go before them, and single FAT12, FAT16 or FAT32 table entries. Every
 * multi-byte field goes through Put16 or Put32, which write little-endian and use at(), so a write
 * past the buffer throws instead of growing it.
 */
#include "tests/fat/fat_image_builder.h"

#include <cstring>

namespace velm::test {

namespace {
void Put16(std::string& s, size_t at, uint16_t v) {
    s.at(at) = char(v & 0xFF);
    s.at(at + 1) = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    Put16(s, at, uint16_t(v));
    Put16(s, at + 2, uint16_t(v >> 16));
}
}  // namespace

std::string ShortEntry(const std::string& name11, uint8_t attributes, uint32_t firstCluster, uint32_t size,
                       uint16_t writeDate, uint16_t writeTime) {
    std::string e(32, '\0');
    std::string n = name11;
    n.resize(11, ' ');
    std::memcpy(e.data(), n.data(), 11);
    e[11] = char(attributes);
    // The first cluster is split in two: its high word goes at 0x14 and its low word at 0x1A, so
    // cluster 0x12345 is stored as 0x0001 and 0x2345.
    Put16(e, 0x14, uint16_t(firstCluster >> 16));
    Put16(e, 0x16, writeTime);
    Put16(e, 0x18, writeDate);
    Put16(e, 0x1A, uint16_t(firstCluster));
    Put32(e, 0x1C, size);
    return e;
}

uint8_t LongNameChecksum(const std::string& name11) {
    std::string n = name11;
    n.resize(11, ' ');
    unsigned sum = 0;
    // Each step rotates the 8-bit sum right by one bit, then adds the next name byte modulo 256.
    for (char c : n) sum = (((sum & 1) ? 0x80 : 0) + (sum >> 1) + uint8_t(c)) & 0xFF;
    return uint8_t(sum);
}

std::vector<std::string> LongNameEntries(const std::u16string& name, const std::string& name11, bool deleted) {
    const uint8_t checksum = LongNameChecksum(name11);
    static const int offsets[13] = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};
    // Each entry holds 13 UTF-16 units, so a name of 13 units needs one entry and a name of 14
    // needs two.
    const size_t parts = (name.size() + 12) / 13;
    std::vector<std::string> out;
    for (size_t i = parts; i >= 1; --i) {
        std::string e(32, '\0');
        // Only the first entry written, the name's last part, gets the 0x40 flag; deleted entries
        // get 0xE5 instead of an order number.
        e[0] = char(deleted ? 0xE5 : (i | (i == parts ? 0x40 : 0)));
        e[11] = 0x0F;
        e[13] = char(checksum);
        for (int u = 0; u < 13; ++u) {
            size_t at = (i - 1) * 13 + size_t(u);
            // Past the name comes one 0x0000 terminator, then 0xFFFF padding; a name of exactly 13
            // units has no room for, and gets, no terminator.
            uint16_t v = at < name.size() ? uint16_t(name[at]) : (at == name.size() ? 0 : 0xFFFF);
            Put16(e, size_t(offsets[u]), v);
        }
        out.push_back(e);
    }
    return out;
}

void PutFat16(std::string& fat, uint32_t cluster, uint16_t value) { Put16(fat, size_t(cluster) * 2, value); }
void PutFat32(std::string& fat, uint32_t cluster, uint32_t value) { Put32(fat, size_t(cluster) * 4, value); }
void PutFat12(std::string& fat, uint32_t cluster, uint16_t value) {
    // FAT12 entries take 12 bits each, so cluster n starts at byte n + n/2: cluster 3 starts at
    // byte 4.
    const size_t at = size_t(cluster) + cluster / 2;
    uint16_t old = uint16_t(uint8_t(fat.at(at)) | uint8_t(fat.at(at + 1)) << 8);
    // An odd cluster fills the high 12 bits of the word and keeps its low nibble, which belongs to
    // the cluster before it; an even cluster fills the low 12 bits and keeps the high nibble.
    uint16_t v = (cluster & 1) ? uint16_t((old & 0x000F) | (value << 4)) : uint16_t((old & 0xF000) | (value & 0x0FFF));
    Put16(fat, at, v);
}

}  // namespace velm::test
