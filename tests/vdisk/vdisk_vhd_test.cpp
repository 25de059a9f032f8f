// The VHD reader on hand-made images (differencing chains, parents, holes,
// the footer) and the VHDX reader on qemu-img images with patched headers,
// regions, metadata and block states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "storage/sector_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"
#include "tests/vdisk/vdisk_volumes.h"

namespace velm::test::vdisk_reader {
namespace {

// ---------------------------------------------------------------- VHD

// A hand-made VHD with 4 KiB blocks (8 sectors, a one-byte bitmap).
struct VhdBlock {
    // One bit per sector of the 8-sector block, most significant bit first: 0xC0 marks sectors 0
    // and 1, and 0xF0 marks sectors 0 to 3, as the chain test's expectations show.
    uint8_t bitmap = 0xFF;
    std::string data;  // 4096 bytes
};

// Wraps WriteVhd for the 4 KiB layout. Each listed block gets a 512-byte bitmap sector whose first
// byte is the block's bitmap and whose rest is zero. The disk is entries blocks long, so entries 4
// gives 32 sectors; type is the footer's disk type as WriteVhd takes it.
void MakeVhd(const std::string& path, uint32_t type, uint32_t entries, const std::map<uint32_t, VhdBlock>& blocks,
             const std::u16string& parentName = {}) {
    constexpr uint32_t kBlockBytes = 4096;
    std::vector<std::pair<uint32_t, VhdBlockData>> data;
    for (const auto& [b, block] : blocks) {
        std::string bitmap(512, '\0');
        bitmap[0] = static_cast<char>(block.bitmap);
        data.push_back({b, {bitmap, block.data}});
    }
    WriteVhd(path, type, uint64_t{entries} * kBlockBytes, data, parentName, kBlockBytes);
}

// The 4096 bytes of the given block, each sector tagged with its absolute sector number: block 2
// holds the tagged sectors 16 to 23.
std::string TaggedBlock(char tag, uint32_t block) {
    std::string s;
    for (uint64_t i = 0; i < 8; ++i) s += Tagged(tag, block * 8ull + i);
    return s;
}

TEST(Vhd, DifferencingChainReadsChildParentAndGrandparent) {
    TempDir tmp;
    // Three levels over four blocks of 8 sectors. The grandparent (type 3) fills blocks 0 and 1,
    // the parent (type 4) holds sectors 0 to 3 of block 0 and all of block 2, and the child holds
    // only sectors 0 and 1. The parent names are Windows paths whose folders do not exist here.
    MakeVhd(tmp / "grand.vhd", 3, 4, {{0, {0xFF, TaggedBlock('G', 0)}}, {1, {0xFF, TaggedBlock('G', 1)}}});
    MakeVhd(tmp / "parent.vhd", 4, 4, {{0, {0xF0, TaggedBlock('P', 0)}}, {2, {0xFF, TaggedBlock('P', 2)}}},
            u"D:\\old\\place\\grand.vhd");
    MakeVhd(tmp / "child.vhd", 4, 4, {{0, {0xC0, TaggedBlock('C', 0)}}}, u"C:\\vms\\parent.vhd");
    ASSERT_EQ(OpenVhdChain(tmp / "child.vhd"), VhdChainResult::Ready);
    EXPECT_TRUE(g_VhdParentReader.IsOpen());
    EXPECT_TRUE(g_VhdGrandparentReader.IsOpen());
    std::string want;
    for (uint64_t s = 0; s < 32; ++s) {
        // Each sector comes from the nearest level whose bitmap marks it. Sectors 0 to 1 come from
        // the child, 2 to 3 from the parent (its 0xF0 over the child's 0xC0), 4 to 15 from the
        // grandparent and 16 to 23 from the parent's block 2. Sectors 24 to 31 are block 3, which
        // no level holds, so they read as zeros.
        char tag = s < 2 ? 'C' : s < 4 ? 'P' : s < 16 ? 'G' : s < 24 ? 'P' : 0;
        want += tag ? Tagged(tag, s) : kZeroSector;
    }
    VirtualSource source('H');
    // Filled with 'x' so that a sector the read leaves untouched cannot pass as a zero sector.
    std::string got(32 * 512, 'x');
    EXPECT_EQ(ReadSectors("v", 0, 32, got.data()), 1);
    for (uint64_t s = 0; s < 32; ++s) EXPECT_EQ(got.substr(s * 512, 512), want.substr(s * 512, 512)) << "sector " << s;
    // One call over several runs delivers them all.
    int r = 0;
    EXPECT_EQ(ReadVia(g_VhdReader, 0, 32 * 512, r), want);
    EXPECT_EQ(r, 1);
    // Block 4 lies past the table.
    EXPECT_EQ(ReadVia(g_VhdReader, 32, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);

    // Without its parent the child delivers only its own sectors.
    g_VhdParentReader.Close();
    EXPECT_EQ(ReadVia(g_VhdReader, 0, 512, r), Tagged('C', 0));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VhdReader, 2, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VhdReader.Close();
    g_VhdGrandparentReader.Close();
}

TEST(Vhd, ParentsAreLookedForOnlyInTheChildsFolder) {
    TempDir tmp;
    const std::string inner = tmp / "inner";
    // outside.vhd is a valid dynamic disk one folder up, so the ../ name fails only because
    // parents are searched in the child's own folder.
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    MakeVhd(tmp / "outside.vhd", 3, 1, {});
    MakeVhd(inner + "/escape.vhd", 4, 1, {}, u"../outside.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/escape.vhd"), VhdChainResult::ParentNotFound);
    MakeVhd(inner + "/missing.vhd", 4, 1, {}, u"nowhere.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/missing.vhd"), VhdChainResult::ParentNotFound);
    MakeVhd(inner + "/unnamed.vhd", 4, 1, {});
    EXPECT_EQ(OpenVhdChain(inner + "/unnamed.vhd"), VhdChainResult::ParentNotFound);
    // A FIFO named as the parent counts as not found, while a regular file of 4096 'j' bytes is
    // found but damaged.
    ASSERT_EQ(::mkfifo((inner + "/fifo.vhd").c_str(), 0600), 0);
    MakeVhd(inner + "/fifo-child.vhd", 4, 1, {}, u"fifo.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/fifo-child.vhd"), VhdChainResult::ParentNotFound);
    WriteFileBytes(inner + "/junk.vhd", std::string(4096, 'j'));
    MakeVhd(inner + "/junk-child.vhd", 4, 1, {}, u"junk.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/junk-child.vhd"), VhdChainResult::ParentDamaged);
    // A name that fills its field without a terminator is taken whole, and no further.
    MakeVhd(inner + "/long.vhd", 4, 1, {}, std::u16string(300, u'a'));
    std::string status;
    ASSERT_EQ(g_VhdReader.Open(status, inner + "/long.vhd"), Opened);
    EXPECT_EQ(g_VhdReader.parentName().size(), 256u);
    g_VhdReader.Close();
    g_VhdParentReader.Close();
}

TEST(Vhd, OpenResults) {
    TempDir tmp;
    struct Case {
        const char* what;
        uint32_t type;
        ImageOpenResult want;
        const char* why;
    };
    // Types 2 and 3 open. Any other type number is refused as damaged, with a status naming it.
    for (const Case& c : {Case{"fixed", 2, Opened, ""}, Case{"dynamic", 3, Opened, ""},
                          Case{"type 5", 5, Damaged, "Disk Type 5"}, Case{"type 0", 0, Damaged, "Disk Type 0"}}) {
        MakeVhd(tmp / "t.vhd", c.type, 2, {});
        std::string status;
        const ImageOpenResult r = g_VhdReader.Open(status, tmp / "t.vhd");
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        g_VhdReader.Close();
    }
    MakeVhd(tmp / "t.vhd", 3, 2, {});
    // Offset 512 is where WriteVhd puts the dynamic header, right after the footer copy. A changed
    // cookie makes the status quote the expected one.
    WriteAt(tmp / "t.vhd", 512, "cxspars_");
    std::string status;
    EXPECT_EQ(g_VhdReader.Open(status, tmp / "t.vhd"), Damaged);
    EXPECT_NE(status.find("Cookie \"cxsparse\""), std::string::npos) << status;
    // 2048 bytes with neither cookie are not a VHD at all, which is a different result from
    // damage.
    WriteFileBytes(tmp / "t.vhd", std::string(2048, 'x'));
    EXPECT_EQ(g_VhdReader.Open(status, tmp / "t.vhd"), NotThisFormat);
    g_VhdReader.Close();
}

TEST(Vhd, DynamicHolesAndTheFooterCopyAtTheStart) {
    TempDir tmp;
    // Two blocks make 16 sectors. Only block 1 is stored, so block 0 is a hole.
    MakeVhd(tmp / "d.vhd", 3, 2, {{1, {0xFF, TaggedBlock('D', 1)}}});
    // Without the footer at the end the copy at offset 0 is used.
    WriteAt(tmp / "d.vhd", FileSize(tmp / "d.vhd") - 512, std::string(512, '\0'));
    std::string status;
    ASSERT_EQ(g_VhdReader.Open(status, tmp / "d.vhd"), Opened);
    int r = 0;
    // A hole in a dynamic disk without a parent reads as zeros and still succeeds (1), unlike
    // sector 16, which lies past the disk.
    EXPECT_EQ(ReadVia(g_VhdReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VhdReader, 15, 512, r), Tagged('D', 15));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VhdReader, 16, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VhdReader.Close();
    // A fixed disk's footer is not part of the disk.
    MakeVhd(tmp / "f.vhd", 2, 1, {{0, {0xFF, TaggedBlock('F', 0)}}});
    ASSERT_EQ(g_VhdReader.Open(status, tmp / "f.vhd"), Opened);
    EXPECT_EQ(ReadVia(g_VhdReader, 7, 512, r), Tagged('F', 7));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VhdReader, 8, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VhdReader.Close();
}

// ---------------------------------------------------------------- VHDX

class VhdxPatch : public testing::Test {
protected:
    void SetUp() override {
        // The cached image is copied so each test patches its own file; TearDown closes the shared
        // reader whatever the test left open.
        if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
        path_ = CopyFile(SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx"),
                         tmp_ / "patched.vhdx");
    }
    void TearDown() override { g_VhdxReader.Close(); }
    // Clears status_ first, since ExpectDamaged searches the reader's message in it.
    ImageOpenResult Open() {
        status_.clear();
        return g_VhdxReader.Open(status_, path_);
    }
    // A refusal that names why.
    void ExpectDamaged(const char* why) {
        EXPECT_EQ(Open(), Damaged);
        EXPECT_NE(status_.find(why), std::string::npos) << status_;
    }
    uint64_t RegionOffset(uint32_t tag) { return VhdxRegion(path_, tag); }
    // Appends a 32-byte entry after the table's current entries, then raises the count by one. The
    // count is read from the table's first 32 bytes as a little-endian 16-bit value when
    // countIs16, or 32-bit otherwise, and written back at the same width. For the region table
    // (0x30000, count at 8, entries from 16) holding 2 entries, the new one goes to 0x30000 + 16 +
    // 64.
    void AddEntry(uint64_t table, size_t countAt, bool countIs16, size_t firstEntry, const std::string& entry) {
        std::string head = ReadFileBytes(path_, table, 32);
        const uint32_t count =
            countIs16 ? static_cast<uint8_t>(head[countAt]) | (static_cast<uint8_t>(head[countAt + 1]) << 8)
                      : GetLE32(head, countAt);
        WriteAt(path_, table + firstEntry + count * 32, entry);
        std::string n(countIs16 ? 2 : 4, '\0');
        if (countIs16)
            PutLE16(n, 0, static_cast<uint16_t>(count + 1));
        else
            PutLE32(n, 0, count + 1);
        WriteAt(path_, table + countAt, n);
    }
    TempDir tmp_;
    std::string path_;
    std::string status_;
};

TEST_F(VhdxPatch, CurrentHeaderBySequenceNumber) {
    // The two header copies sit at 0x10000 and 0x20000, with the sequence number at offset 8. The
    // copy with the higher number, here the second (index 1), becomes current.
    std::string h1 = ReadFileBytes(path_, 0x10000, 4096);
    std::string h2 = h1;
    PutLE64(h1, 8, 5);
    PutLE64(h2, 8, 6);
    WriteAt(path_, 0x10000, h1);
    WriteAt(path_, 0x20000, h2);
    ASSERT_EQ(Open(), Opened);
    EXPECT_EQ(g_VhdxContext->currentHeader, 1);
    // Equal numbers with equal bytes: the first.
    WriteAt(path_, 0x20000, h1);
    ASSERT_EQ(Open(), Opened);
    EXPECT_EQ(g_VhdxContext->currentHeader, 0);
    // Equal numbers, different bytes.
    h2 = h1;
    // Flipping one bit at offset 40 makes the copies differ while both keep number 5, which the
    // reader refuses rather than pick one.
    h2[40] ^= 1;
    WriteAt(path_, 0x20000, h2);
    ExpectDamaged("both have SequenceNumber 5");
    // Neither header valid.
    WriteAt(path_, 0x10000, "xxxx");
    WriteAt(path_, 0x20000, "xxxx");
    ExpectDamaged("Signature \"head\"");
}

TEST_F(VhdxPatch, UnknownRegionsOpenUnlessRequired) {
    // A region entry: a 16-byte identifier no reader knows, the file offset at 16, the length at
    // 24 and the flags at 28, left 0 so the region is not required.
    std::string entry(32, '\0');
    entry.replace(0, 16, "0123456789abcdef");
    PutLE64(entry, 16, 0x400000);
    PutLE32(entry, 24, 0x100000);
    AddEntry(0x30000, 8, false, 16, entry);
    ASSERT_EQ(Open(), Opened);
    PutLE32(entry, 28, 1);
    const std::string table = ReadFileBytes(path_, 0x30000, 16);
    // Rewrites the entry just appended, the last of GetLE32(table, 8) entries, now with flag bit 1
    // set.
    WriteAt(path_, 0x30000 + 16 + (GetLE32(table, 8) - 1) * 32, entry);
    ExpectDamaged("unknown region is marked Required");
}

TEST_F(VhdxPatch, ParentLocatorIsRefused) {
    const uint64_t metadata = RegionOffset(kVhdxMetadataRegion);
    ASSERT_NE(metadata, 0u);
    std::string entry(32, '\0');
    // An entry under this 16-byte identifier, at metadata offset 0x10000 and 8 bytes long. The
    // metadata table's count is 16-bit at offset 10 and its entries start at 32.
    const uint8_t guid[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                              0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};
    entry.replace(0, 16, reinterpret_cast<const char*>(guid), 16);
    PutLE32(entry, 16, 0x10000);
    PutLE32(entry, 20, 8);
    AddEntry(metadata, 10, true, 32, entry);
    ExpectDamaged("Parent Locator");
}

TEST_F(VhdxPatch, HasParentFlagIsRefused) {
    const uint64_t item = VhdxItem(path_, kVhdxFileParameters);
    ASSERT_NE(item, 0u);
    std::string flags = ReadFileBytes(path_, item + 4, 4);
    // Sets the bit of value 2 in the 32-bit flags word 4 bytes into the file parameters item.
    PutLE32(flags, 0, GetLE32(flags, 0) | 2);
    WriteAt(path_, item + 4, flags);
    ExpectDamaged("HasParent");
}

TEST_F(VhdxPatch, BlockStates) {
    ASSERT_EQ(Open(), Opened);
    // The BAT offset is taken from one open, and the reader is closed before the file is patched.
    const uint64_t batOffset = g_VhdxContext->batOffset;
    g_VhdxReader.Close();
    // Block 0 holds the partition table; mark it zero, then partially present.
    std::string entry = ReadFileBytes(path_, batOffset, 8);
    // The low three bits of a BAT entry hold the block state; block 0 starts in state 6.
    ASSERT_EQ(GetLE64(entry, 0) & 7, 6u);
    int r = 0;
    // Only the state bits change; the entry's upper bits are kept. Block 0 holds the partition
    // table, so zeros show its stored data was not read: states 2 and 0 succeed (1), and state 7
    // fails (0).
    for (auto [state, want, wantResult] : {std::tuple{2u, true, 1}, std::tuple{0u, true, 1}, std::tuple{7u, true, 0}}) {
        PutLE64(entry, 0, (GetLE64(entry, 0) & ~7ull) | state);
        WriteAt(path_, batOffset, entry);
        ASSERT_EQ(Open(), Opened);
        EXPECT_EQ(ReadVia(g_VhdxReader, 0, 512, r), kZeroSector) << state;
        EXPECT_EQ(r, wantResult) << state;
        (void)want;
    }
}

// The caller's sectors are 512 bytes also on a disk of 4096-byte logical
// sectors: the same disk reads the same.
TEST_F(VhdxPatch, LogicalSectorsOf4096Bytes) {
    const uint64_t item = VhdxItem(path_, kVhdxLogicalSectorSize);
    ASSERT_NE(item, 0u);
    // With the logical sector size patched to 4096, the chunk ratio grows eightfold, from the 4096
    // seen with 512-byte sectors to 32768.
    WriteAt(path_, item, LE(4096, 4));
    ASSERT_EQ(Open(), Opened);
    EXPECT_EQ(g_VhdxContext->logicalSectorSize, 4096u);
    EXPECT_EQ(g_VhdxContext->chunkRatio, 32768u);
    const std::string raw =
        QemuRawOf("vhdx_dynamic_1m",
                  SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx"), "vhdx");
    EXPECT_EQ(CompareThroughReadSectors('X', raw, 37), "");
}

TEST(Vhdx, FileIdentifierAndChunkRatio) {
    NEED_QEMU();
    TempDir tmp;
    const std::string path =
        CopyFile(SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx"), tmp / "p");
    std::string status;
    ASSERT_EQ(g_VhdxReader.Open(status, path), Opened);
    EXPECT_EQ(g_VhdxContext->chunkRatio, 4096u);
    EXPECT_EQ(g_VhdxContext->batEntryCount, 48u);
    // Changing the 8-byte identifier at offset 0 makes the file not a VHDX at all, rather than a
    // damaged one.
    WriteAt(path, 0, "vhdxfilf");
    EXPECT_EQ(g_VhdxReader.Open(status, path), NotThisFormat);
    g_VhdxReader.Close();
}

}  // namespace
}  // namespace velm::test::vdisk_reader
