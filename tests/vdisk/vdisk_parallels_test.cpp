// The Parallels reader on hand-made images: open results, empty descriptors
// beside their image, and data shifted from where the table says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/vdisk/hds_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test::vdisk_reader {
namespace {

// Builds an older-form ("WithoutFreeSpace") image: a 64-byte header, the table of sector positions
// right after it, all padded to one 512-byte sector, then the data. The disk size at 36 is entries
// times sectors per block, so the table maps the whole disk. With HdsImage(2, 8, {1}, data), block
// 0 maps to file sector 1, where data begins.
std::string HdsImage(uint32_t version, uint32_t sectorsPerBlock, const std::vector<uint32_t>& bat,
                     const std::string& data) {
    std::string h(64, '\0');
    h.replace(0, 16, "WithoutFreeSpace");
    PutLE32(h, 16, version);
    PutLE32(h, 20, 16);
    PutLE32(h, 24, 100);
    PutLE32(h, 28, sectorsPerBlock);
    PutLE32(h, 32, static_cast<uint32_t>(bat.size()));
    PutLE32(h, 36, static_cast<uint32_t>(bat.size() * sectorsPerBlock));
    for (uint32_t e : bat) {
        std::string v(4, '\0');
        PutLE32(v, 0, e);
        h += v;
    }
    // Padding to 512 bytes leaves room for at most 112 entries after the header; a longer table
    // would be cut.
    h.resize(512, '\0');
    return h + data;
}

TEST(Parallels, OpenResults) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::string bytes;
        ImageOpenResult want;
        const char* why;
    };
    // An empty table whose count is then set to 0x40000001, which is 1073741825, the number the
    // reason quotes.
    std::string tooMany = HdsImage(2, 8, {}, "");
    PutLE32(tooMany, 32, 0x40000001);
    // No sectors per block with one entry, so the disk size at 36 is 0 as well.
    std::string zeroBlock = HdsImage(2, 0, {1}, std::string(512, 'd'));
    std::string shortTable = HdsImage(2, 8, {1}, "");
    PutLE32(shortTable, 32, 200);  // 800 bytes of table in a 512-byte file
    const std::vector<Case> cases = {
        {"version 2", HdsImage(2, 8, {1}, std::string(4096, 'd')), Opened, ""},
        {"version 1", HdsImage(1, 8, {1}, std::string(4096, 'd')), Damaged, "version 1"},
        {"0x40000001 entries", tooMany, Damaged, "bat_entries 1073741825"},
        {"no sectors per block", zeroBlock, Damaged, "tracks (sectors per block) 0"},
        {"a table past the file's end", shortTable, Damaged, "200 bat_entries lies outside the file"},
        {"other magic", std::string(1024, 'W'), NotThisFormat, ""},
    };
    // Every case rewrites the same file and closes the shared reader before the next one.
    for (const auto& c : cases) {
        WriteFileBytes(tmp / "x.hds", c.bytes);
        std::string status;
        const ImageOpenResult r = g_HdsReader.Open(status, tmp / "x.hds");
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        g_HdsReader.Close();
    }
}

TEST(Parallels, EmptyDescriptorOpensTheFoldersHdsFile) {
    TempDir tmp;
    WriteFileBytes(tmp / "disk.hdd", "");
    std::string status;
    EXPECT_EQ(g_HdsReader.Open(status, tmp / "disk.hdd"), NotThisFormat);  // alone in its folder
    std::string data = SectorPattern(0, 8);
    WriteFileBytes(tmp / "disk.hdd.0.{guid}.hds", HdsImage(2, 8, {1}, data));
    ASSERT_EQ(g_HdsReader.Open(status, tmp / "disk.hdd"), Opened);
    int r = 0;
    // Virtual sector 1 lies one sector into block 0, which starts at file sector 1. It therefore
    // reads file sector 2, the second sector of data: SectorPattern(1, 1).
    EXPECT_EQ(ReadVia(g_HdsReader, 512, 512, r), SectorPattern(1, 1));
    EXPECT_EQ(r, 1);
    g_HdsReader.Close();
}

TEST(Parallels, AnEmptyDescriptorNeverFollowsALinkOutOfItsFolder) {
    TempDir tmp;
    const std::string inner = tmp / "inner", outside = tmp / "outside";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFileBytes(outside + "/real.hds", HdsImage(2, 8, {1}, SectorPattern(0, 8)));
    WriteFileBytes(inner + "/disk.hdd", "");
    // a.hds points out of inner into outside; with it as the folder's only .hds, Open must decline
    // rather than read real.hds.
    ASSERT_EQ(::symlink("../outside/real.hds", (inner + "/a.hds").c_str()), 0);
    std::string status;
    EXPECT_EQ(g_HdsReader.Open(status, inner + "/disk.hdd"), NotThisFormat) << "the link out was followed";
    g_HdsReader.Close();
    // A link that stays inside, and a file of the folder after the link, serve.
    WriteFileBytes(inner + "/c.hds", HdsImage(2, 8, {1}, SectorPattern(100, 8)));
    // b.hds points at c.hds in the same folder. Whichever of the two the reader picks, block 0
    // holds SectorPattern(100, 8), so sector 1 reads pattern 101.
    ASSERT_EQ(::symlink("c.hds", (inner + "/b.hds").c_str()), 0);
    ASSERT_EQ(g_HdsReader.Open(status, inner + "/disk.hdd"), Opened);
    int r = 0;
    EXPECT_EQ(ReadVia(g_HdsReader, 512, 512, r), SectorPattern(101, 1));
    g_HdsReader.Close();
}

TEST(Parallels, ShiftedDataIsFoundByTheBootSector) {
    TempDir tmp;
    std::string boot(512, 'b');
    // 55 AA at bytes 510 and 511 is the boot-sector signature.
    boot[510] = '\x55';
    boot[511] = '\xAA';
    // The table says sector 1; the boot sector lies at sector 2.
    const std::string data = Tagged('g', 0) + boot + SectorPattern(1, 8);
    // File sector 1 holds the tagged sector, sector 2 the boot sector and sectors 3 to 10 the
    // pattern; block 1's entry of 0 leaves that block unallocated.
    const std::string image = HdsImage(2, 8, {1, 0}, data);
    WriteFileBytes(tmp / "x.hds", image);
    std::string status;
    ASSERT_EQ(g_HdsReader.Open(status, tmp / "x.hds"), Opened);
    int r = 0;
    EXPECT_EQ(ReadVia(g_HdsReader, 0, 512, r), boot);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(g_HdsReader.shifted());
    // The one-sector shift applies to every read: virtual sector 1 comes from file sector 3, the
    // pattern's first sector.
    EXPECT_EQ(ReadVia(g_HdsReader, 512, 512, r), SectorPattern(1, 1));
    // An unallocated block reads as zeros.
    EXPECT_EQ(ReadVia(g_HdsReader, 8 * 512, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    // Past the table: not delivered.
    ReadVia(g_HdsReader, 16 * 512, 512, r);
    // The table's two blocks of 8 sectors end at sector 16, so a read there delivers nothing.
    EXPECT_EQ(r, 0);
    g_HdsReader.Close();
    // Under another name there is no check.
    WriteFileBytes(tmp / "x.img", image);
    // With the .img name the table is taken as written, so sector 0 reads file sector 1, the
    // tagged sector.
    ASSERT_EQ(g_HdsReader.Open(status, tmp / "x.img"), Opened);
    EXPECT_EQ(ReadVia(g_HdsReader, 0, 512, r), Tagged('g', 0));
    EXPECT_FALSE(g_HdsReader.shifted());
    g_HdsReader.Close();
}

}  // namespace
}  // namespace velm::test::vdisk_reader
