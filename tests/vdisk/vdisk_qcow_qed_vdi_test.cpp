// The QCOW, QED and VDI readers on qemu-img images with patched headers and
// tables: refusals, the disk's end, holes, zero and compressed clusters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test::vdisk_reader {
namespace {

// Opens a copy of source, made at copy, with bytes written at offset; status
// gets what the reader said.
ImageOpenResult OpenPatched(VirtualDiskReader& reader, const std::string& source, const std::string& copy,
                            uint64_t offset, const std::string& bytes, std::string& status) {
    // The patch lands on a fresh copy of the cached source on each call, and status is emptied so
    // that an earlier case's message cannot satisfy the check.
    WriteAt(CopyFile(source, copy), offset, bytes);
    status.clear();
    return reader.Open(status, copy);
}

// ---------------------------------------------------------------- QCOW

TEST(Qcow, HeaderRefusals) {
    NEED_QEMU();
    const std::string v2 = SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2");
    const std::string v1 = SmallImage("qcow1", "qcow", {}, "qcow");
    TempDir tmp;
    struct Case {
        const char* what;
        std::string source;
        size_t offset;
        std::string bytes;
        ImageOpenResult want;
        const char* why;
    };
    std::string one(4, '\0');
    PutBE32(one, 0, 1);
    // All ones, 4294967295 entries of 8 bytes: the "L1 of 32 GiB" case.
    std::string huge(4, '\xFF');
    std::string l1Offset(8, '\0');
    // 1 << 40, the 1099511627776 quoted when the L1 table is moved far past the file's end.
    PutBE64(l1Offset, 0, 1ull << 40);
    const std::vector<Case> cases = {
        {"v2 snapshot", v2, 60, one, Damaged, "nb_snapshots 1"},
        {"v2 encrypted", v2, 32, one, Damaged, "crypt_method 1"},
        {"v1 encrypted", v1, 36, one, Damaged, "crypt_method 1"},
        {"version 3", v2, 4, std::string("\0\0\0\3", 4), NotThisFormat, ""},
        {"bad magic", v2, 0, std::string("QFI\0", 4), NotThisFormat, ""},
        {"cluster bits 64", v2, 20, std::string("\0\0\0\x40", 4), Damaged, "cluster_bits 64"},
        {"cluster bits 0", v2, 20, std::string(4, '\0'), Damaged, "cluster_bits 0"},
        {"v1 cluster bits 200", v1, 32, std::string("\xC8", 1), Damaged, "cluster_bits 200"},
        {"v1 L2 bits 0", v1, 33, std::string(1, '\0'), Damaged, "l2_bits 0"},
        {"L1 of 32 GiB", v2, 36, huge, Damaged, "l1_size 4294967295"},
        {"L1 beyond the file", v2, 40, l1Offset, Damaged, "l1_table_offset 1099511627776"},
    };
    // Each case overwrites the same "patched" copy and closes the shared reader.
    for (const auto& c : cases) {
        std::string status;
        const ImageOpenResult r = OpenPatched(g_QcowReader, c.source, tmp / "patched", c.offset, c.bytes, status);
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        g_QcowReader.Close();
    }
    std::string status;
    // A path that does not exist gives CannotOpen, not NotThisFormat or Damaged.
    EXPECT_EQ(g_QcowReader.Open(status, tmp / "missing"), CannotOpen);
}

TEST(Qcow, ReadsEndAtTheVirtualSize) {
    NEED_QEMU();
    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2")), Opened);
    const uint64_t end = g_QcowReader.virtualSize();
    int r = 0;
    // The small disk's last 16 sectors hold a pattern, so the final sector reads as pattern end /
    // 512 - 1 and is delivered.
    EXPECT_EQ(ReadVia(g_QcowReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    // A request that runs one sector past the end delivers nothing: r is 0, and even the in-range
    // first sector comes back as zeros.
    EXPECT_EQ(ReadVia(g_QcowReader, end - 512, 1024, r), std::string(1024, '\0'));
    EXPECT_EQ(r, 0);
    // A zero-length read also reports 0.
    EXPECT_EQ(ReadVia(g_QcowReader, 0, 0, r), "");
    EXPECT_EQ(r, 0);
    g_QcowReader.Close();
}

TEST(Qcow, UnallocatedAndCompressedClusters) {
    NEED_QEMU();
    TempDir tmp;
    // Version 1 marks a compressed cluster with bit 63 (qemu-img writes none).
    {
        const std::string v1 = CopyFile(SmallImage("qcow1", "qcow", {}, "qcow"), tmp / "v1.qcow");
        // Word 40 of the version 1 header locates the L1 table, and its first entry gives the
        // first L2 table's offset.
        const uint64_t l2 = GetBE64(ReadFileBytes(v1, GetBE64(ReadFileBytes(v1, 40, 8), 0), 8), 0);
        ASSERT_NE(l2, 0u);
        // Setting bit 63 of that table's first entry marks its cluster compressed; Open then
        // refuses, with the table's offset in its reason.
        WriteAt(v1, l2, BE(GetBE64(ReadFileBytes(v1, l2, 8), 0) | (1ull << 63), 8));
        std::string status;
        EXPECT_EQ(g_QcowReader.Open(status, v1), Damaged);
        EXPECT_NE(status.find("QCOW header: the L2 table at " + std::to_string(l2) + " maps compressed"),
                  std::string::npos)
            << status;
        g_QcowReader.Close();
    }
    const std::string path =
        CopyFile(SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2"), tmp / "patched.qcow2");
    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, path), Opened);
    int r = 0;
    // A sector between the partition's end and the patterns is unallocated.
    EXPECT_EQ(ReadVia(g_QcowReader, 36ull << 20, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    g_QcowReader.Close();
    // Mark the first cluster's L2 entry compressed.
    const std::string header = ReadFileBytes(path, 0, 72);
    const uint64_t l1 = GetBE64(header, 40);
    // In version 2, bit 63 of an L1 entry is a flag and is masked off to leave the L2 table's
    // offset; bit 62 of an L2 entry marks a compressed cluster.
    const uint64_t l2 = GetBE64(ReadFileBytes(path, l1, 8), 0) & ~(1ull << 63);
    std::string entry = ReadFileBytes(path, l2, 8);
    PutBE64(entry, 0, GetBE64(entry, 0) | (1ull << 62));
    WriteAt(path, l2, entry);
    // Open sees it in the first L2 table.
    EXPECT_EQ(g_QcowReader.Open(status, path), Damaged);
    EXPECT_NE(status.find("compressed clusters"), std::string::npos) << status;
    EXPECT_EQ(g_QcowReader.unsupported(), QcowUnsupported::CompressedClusters);
    g_QcowReader.Close();
}

// A compressed cluster in a table that Open does not look at fails its
// reads, and the first one says why and how to convert the file.
TEST(Qcow, ACompressedClusterMetByAReadIsExplainedOnce) {
    NEED_QEMU();
    TempDir tmp;
    const std::string path = CopyFile(
        SmallImage("qcow2_512", "qcow2", {"-o", "compat=0.10,cluster_size=512"}, "qcow2"), tmp / "late.qcow2");
    const std::string header = ReadFileBytes(path, 0, 72);
    const uint64_t l1 = GetBE64(header, 40);
    const std::string table = ReadFileBytes(path, l1, uint64_t{GetBE32(header, 36)} * 8);
    // The L2 table of an allocated L1 entry well after those Open reads.
    uint64_t seen = 0, index = 0;
    // With 512-byte clusters, each L2 table holds 64 entries covering 32768 bytes. The loop stops
    // at the L1 index of the (kCompressionCheckTables + 9)th allocated entry, past the tables Open
    // inspects.
    for (; index * 8 < table.size(); ++index)
        if (GetBE64(table, index * 8) != 0 && ++seen > QcowImageReader::kCompressionCheckTables + 8) break;
    ASSERT_LT(index * 8, table.size()) << "too few L2 tables";
    const uint64_t l2 = GetBE64(table, index * 8) & ~(1ull << 63);
    const std::string entries = ReadFileBytes(path, l2, 512);
    uint64_t k = 0;
    while (k < 64 && GetBE64(entries, k * 8) == 0) ++k;
    // k is the first allocated entry of that L2 table; the assert fails if none of its 64 entries
    // is allocated.
    ASSERT_LT(k, 64u);
    WriteAt(path, l2 + k * 8, BE(GetBE64(entries, k * 8) | (1ull << 62), 8));

    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, path), Opened) << status;
    // Each L1 entry covers 32768 bytes and each L2 entry 512, so the sector is index * 64 + k; for
    // example, index 20 and k 3 give sector 1283.
    const uint64_t sector = (index * 32768 + k * 512) / 512;
    // The decision is set to Retry and the bridge answers every bad-sector prompt with Skip, so
    // each read fails with zeros and the number of prompts can be checked.
    g_BadSectorDecision = BadSectorRetry;
    ScriptedBridge bridge;
    bridge.SetFallback(PromptKind::BadSector, BadSectorSkip);
    ScopedBridge use(&bridge);
    VirtualSource source(VirtualDiskQcow);
    std::string got(512, 'x');
    // The compressed sector is read twice; both reads fail and return zeros, and each raises a
    // bad-sector prompt.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(ReadSectors("virtual", sector, 1, got.data()), 0);
        EXPECT_EQ(got, kZeroSector);
    }
    const auto messages = bridge.Asked(PromptKind::Message);
    // Only the first failing read adds the explanatory message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QcowUnsupportedText(QcowUnsupported::CompressedClusters, path));
    // The message text is UTF-16; the suggested command uses the file's own name and a "-v2" name
    // beside it.
    EXPECT_NE(Utf16ToUtf8(messages[0].text).find("qemu-img convert -O qcow2 -o compat=0.10 late.qcow2 late-v2.qcow2"),
              std::string::npos);
    EXPECT_EQ(bridge.Count(PromptKind::BadSector), 2);
    // The sectors beside it read as ever.
    EXPECT_EQ(ReadSectors("virtual", sector - 1, 1, got.data()), 1);
    g_QcowReader.Close();
    // Leaves the global at Retry after the test.
    g_BadSectorDecision = BadSectorRetry;
}

// ---------------------------------------------------------------- QED

TEST(Qed, HeaderRefusals) {
    NEED_QEMU();
    const std::string qed = SmallImage("qed", "qed", {}, "qed");
    TempDir tmp;
    struct Case {
        const char* what;
        size_t offset;
        std::string bytes;
        ImageOpenResult want;
        const char* why;
    };
    std::string size(8, '\0');
    // 1,000,000 bytes in the size word at 48 makes the reader decline the file as not QED rather
    // than call it damaged.
    PutLE64(size, 0, 1000000);
    std::string cluster(4, '\0');
    // Word 4 holds cluster_size, word 8 table_size and word 40 l1_table_offset, as the expected
    // reasons name them.
    PutLE32(cluster, 0, 3000);
    std::string zero(4, '\0');
    std::string tables(4, '\0');
    PutLE32(tables, 0, 64);
    std::string l1(8, '\xFF');
    const std::vector<Case> cases = {
        {"image size 1,000,000", 48, size, NotThisFormat, ""},
        {"cluster size 3000", 4, cluster, Damaged, "cluster_size 3000"},
        {"cluster size 0", 4, zero, Damaged, "cluster_size 0"},
        {"table size 64 clusters", 8, tables, Damaged, "table_size 64"},
        {"L1 beyond the file", 40, l1, Damaged, "l1_table_offset"},
    };
    // Each case overwrites the same "patched" copy and closes the shared reader before the next.
    for (const auto& c : cases) {
        std::string status;
        const ImageOpenResult r = OpenPatched(g_QedReader, qed, tmp / "patched", c.offset, c.bytes, status);
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        g_QedReader.Close();
    }
}

TEST(Qed, ReadsEndAtTheImageSizeAndHolesAreZeros) {
    NEED_QEMU();
    std::string status;
    ASSERT_EQ(g_QedReader.Open(status, SmallImage("qed", "qed", {}, "qed")), Opened);
    // imageSize() is the end the reader enforces, and the last sector reads the small disk's end
    // pattern.
    const uint64_t end = g_QedReader.imageSize();
    int r = 0;
    EXPECT_EQ(ReadVia(g_QedReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    // A request one sector past the end makes the whole request undelivered.
    ReadVia(g_QedReader, end - 512, 1024, r);
    EXPECT_EQ(r, 0);
    // 36 MiB holds no file and no pattern, so its cluster is a hole and reads as zeros.
    EXPECT_EQ(ReadVia(g_QedReader, 36ull << 20, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    g_QedReader.Close();
}

// ---------------------------------------------------------------- VDI

TEST(Vdi, HeaderVersionsAndRefusals) {
    NEED_QEMU();
    const std::string vdi = SmallImage("vdi_dynamic", "vdi", {}, "vdi");
    TempDir tmp;
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        ImageOpenResult want;
        uint32_t headerBytes;
        const char* why;
    };
    // Word 68 holds the version and word 72 the header size (cbHeader). The other fields sit at 72
    // plus their offset within the header, such as offBlocks at 72+268 and offData at 72+272. The
    // 48 MiB small disk in 1 MiB blocks gives the 48 blocks that one reason quotes.
    const std::vector<Case> cases = {
        {"version 1.1, header 384", 68, 0x00010001, Opened, 384, ""},
        {"header 400", 72, 400, Opened, 400, ""},
        {"version 2", 68, 0x00000002, Damaged, 0, "version 2"},
        {"version 3.0", 68, 0x00030000, NotThisFormat, 0, ""},
        {"header 383", 72, 383, Damaged, 0, "cbHeader 383"},
        {"block map at 455", 72 + 268, 455, Damaged, 0, "offBlocks 455"},
        {"data inside the block map", 72 + 272, 516, Damaged, 0, "offData 516"},
        // The block map moved past the file, the data staying where it was.
        {"block map past the file", 72 + 268, 0x800000, Damaged, 0,
         "offData 1024 lies before the end of the block map of cBlocks 48 at offBlocks 8388608"},
        {"block of 1000 bytes", 72 + 304, 1000, Damaged, 0, "cbBlock 1000"},
        {"extra data of 2 GiB", 72 + 308, 0x80000000, Damaged, 0, "cbBlockExtra 2147483648"},
        {"block map reaching over the data", 72 + 312, 0x10000000, Damaged, 0, "offData"},
        {"signature", 64, 0xBEDA107E, NotThisFormat, 0, ""},
    };
    for (const auto& c : cases) {
        // Each value is written as a little-endian 32-bit word.
        std::string v(4, '\0');
        PutLE32(v, 0, c.value);
        std::string status;
        const ImageOpenResult r = OpenPatched(g_VdiReader, vdi, tmp / "patched", c.offset, v, status);
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        // headerBytesRead follows the header size: 384 for version 1.1, and 400 when cbHeader says
        // 400.
        if (c.want == Opened) {
            EXPECT_EQ(g_VdiReader.headerBytesRead(), c.headerBytes) << c.what;
        }
        g_VdiReader.Close();
    }
}

TEST(Vdi, BlockKindsAndTheDiskEnd) {
    NEED_QEMU();
    TempDir tmp;
    const std::string path = CopyFile(SmallImage("vdi_dynamic", "vdi", {}, "vdi"), tmp / "patched.vdi");
    // The header proper starts at 72, so offBlocks sits at 268 within this 384-byte read.
    const std::string header = ReadFileBytes(path, 72, 384);
    const uint32_t offBlocks = GetLE32(header, 268);
    // Block 0 becomes a zero block.
    WriteAt(path, offBlocks, std::string(4, '\0') = std::string("\xFE\xFF\xFF\xFF", 4));
    std::string status;
    ASSERT_EQ(g_VdiReader.Open(status, path), Opened);
    int r = 0;
    // Block 0 held the partition table, yet it now reads as zeros.
    EXPECT_EQ(ReadVia(g_VdiReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    // Free blocks read as zeros.
    EXPECT_EQ(ReadVia(g_VdiReader, 36ull << 20, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    // diskSize() is where reads stop. The last sector is delivered, while a request one sector
    // past it delivers nothing and comes back zeroed.
    const uint64_t end = g_VdiReader.diskSize();
    EXPECT_EQ(ReadVia(g_VdiReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VdiReader, end - 512, 1024, r), std::string(1024, '\0'));
    EXPECT_EQ(r, 0);
    g_VdiReader.Close();
}

}  // namespace
}  // namespace velm::test::vdisk_reader
