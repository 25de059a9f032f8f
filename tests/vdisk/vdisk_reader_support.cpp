#include "tests/vdisk/vdisk_reader_support.h"

#include <gtest/gtest.h>

#include "tests/vdisk/vdisk_fixtures.h"

namespace velm::test::vdisk_reader {

std::string Tagged(char tag, uint64_t sector) {
    std::string s(512, tag);
    std::string n = std::to_string(sector);
    s.replace(1, n.size(), n);
    return s;
}

std::string ReadVia(VirtualDiskReader& reader, uint64_t position, uint32_t size, int& result) {
    std::string out(size, '\x5A');
    result = reader.ReadAt(position, size, out.data());
    return out;
}

std::string SmallImage(const std::string& name, const std::string& format, const std::vector<std::string>& options,
                       const std::string& ext) {
    return QemuImage(name, SmallRawDisk(), format, options, ext);
}

void ExpectSaysWhy(ImageOpenResult result, const std::string& status, const char* why, const char* what) {
    if (result == Damaged)
        EXPECT_NE(status.find(why), std::string::npos) << what << ": \"" << status << "\" lacks \"" << why << "\"";
    else
        EXPECT_EQ(status, "") << what;
}

uint64_t VhdxRegion(const std::string& path, uint32_t tag, uint64_t* lengthAt) {
    const std::string table = ReadFileBytes(path, 0x30000, 65536);
    for (uint32_t i = 0; i < GetLE32(table, 8); ++i) {
        if (GetLE32(table, 16 + i * 32) != tag) continue;
        if (lengthAt) *lengthAt = 0x30000 + 16 + i * 32 + 24;
        return GetLE64(table, 16 + i * 32 + 16);
    }
    return 0;
}

uint64_t VhdxItem(const std::string& path, uint32_t tag) {
    const uint64_t metadata = VhdxRegion(path, kVhdxMetadataRegion);
    const std::string table = ReadFileBytes(path, metadata, 65536);
    const uint32_t count = static_cast<uint8_t>(table[10]) | (static_cast<uint8_t>(table[11]) << 8);
    for (uint32_t i = 0; i < count; ++i)
        if (GetLE32(table, 32 + i * 32) == tag) return metadata + GetLE32(table, 32 + i * 32 + 16);
    return 0;
}

std::string BE(uint64_t v, size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    return s;
}
std::string LE(uint64_t v, size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

}  // namespace velm::test::vdisk_reader
