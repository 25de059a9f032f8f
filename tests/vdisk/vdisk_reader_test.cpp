// The virtual-disk readers on hand-made images and on qemu-img images with
// patched headers: open results, refusals, and the reads qemu-img cannot show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/table_cache.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_volumes.h"

namespace velm::test {
namespace {

const std::string kZeroSector(512, '\0');

// 512 bytes that name a tag and a sector.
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

#define NEED_QEMU() \
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing"

std::string SmallImage(const std::string& name, const std::string& format, const std::vector<std::string>& options,
                       const std::string& ext) {
    return QemuImage(name, SmallRawDisk(), format, options, ext);
}

// Opens a copy of source, made at copy, with bytes written at offset; status
// gets what the reader said.
ImageOpenResult OpenPatched(VirtualDiskReader& reader, const std::string& source, const std::string& copy,
                            uint64_t offset, const std::string& bytes, std::string& status) {
    WriteAt(CopyFile(source, copy), offset, bytes);
    status.clear();
    return reader.Open(status, copy);
}

// A refusal names what it found wrong; any other result leaves status alone.
void ExpectSaysWhy(ImageOpenResult result, const std::string& status, const char* why, const char* what) {
    if (result == Damaged)
        EXPECT_NE(status.find(why), std::string::npos) << what << ": \"" << status << "\" lacks \"" << why << "\"";
    else
        EXPECT_EQ(status, "") << what;
}

// ---------------------------------------------------------------- framework

TEST(TableCache, KeepsRecentTablesAndEvictsTheLeastRecentlyUsedFreeOne) {
    TempDir tmp;
    const uint32_t kTable = 65536;
    std::string file;
    for (uint64_t t = 0; t < 40; ++t) {
        std::string table(kTable, '\0');
        for (uint64_t i = 0; i < kTable / 8; ++i) PutLE64(table, i * 8, t);
        file += table;
    }
    WriteFileBytes(tmp / "tables", file);
    ImageFile f;
    ASSERT_TRUE(f.Open(tmp / "tables"));
    TableCache cache;
    cache.Init(kTable);
    std::vector<TableCacheNode*> nodes;
    for (uint64_t t = 0; t < 32; ++t) {
        TableCacheNode* n = cache.Get(f, t * kTable);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->EntryLE64(5), t);
        nodes.push_back(n);
        cache.Release(n);
    }
    EXPECT_EQ(cache.totalBytes(), 32u * kTable);
    // A hit returns the same node and makes table 0 the most recently used.
    TableCacheNode* again = cache.Get(f, 0);
    EXPECT_EQ(again, nodes[0]);
    cache.Release(again);
    // The 33rd table takes the buffer of the least recently used: table 1.
    TableCacheNode* t32 = cache.Get(f, 32ull * kTable);
    ASSERT_NE(t32, nullptr);
    EXPECT_EQ(t32, nodes[1]);
    EXPECT_EQ(t32->EntryLE64(0), 32u);
    EXPECT_EQ(cache.totalBytes(), 32u * kTable);
    cache.Release(t32);
    EXPECT_EQ(cache.Get(f, 0), nodes[0]);  // still cached
    cache.Release(nodes[0]);

    // With every table held, nothing can be loaded.
    std::vector<TableCacheNode*> held;
    for (uint64_t t = 0; t < 32; ++t) held.push_back(cache.Get(f, (t + 2) * kTable));
    for (auto* n : held) ASSERT_NE(n, nullptr);
    EXPECT_EQ(cache.Get(f, 39ull * kTable), nullptr);
    for (auto* n : held) cache.Release(n);
    EXPECT_NE(cache.Get(f, 39ull * kTable), nullptr);
}

TEST(TableCache, ATableLargerThanTheCacheIsNeverLoaded) {
    TempDir tmp;
    MakeSparseFile(tmp / "big", 4u << 20);
    ImageFile f;
    ASSERT_TRUE(f.Open(tmp / "big"));
    TableCache cache;
    cache.Init(TableCache::kLimitBytes * 2);
    EXPECT_EQ(cache.Get(f, 0), nullptr);
}

TEST(TableCache, AShortReadIsNotCached) {
    TempDir tmp;
    WriteFileBytes(tmp / "short", std::string(1000, '\1'));
    ImageFile f;
    ASSERT_TRUE(f.Open(tmp / "short"));
    TableCache cache;
    cache.Init(4096);
    EXPECT_EQ(cache.Get(f, 0), nullptr);
    EXPECT_EQ(cache.Get(f, 0), nullptr);
    EXPECT_EQ(cache.NodeCount(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0u);
}

// Data read sector by sector with table look-ups elsewhere in the file between
// the sectors, in more places than the file keeps windows, and reads across a
// window's edge and the file's end: every read gives the file's bytes, zeros
// past its end; a file opened next never gives what the one before held.
TEST(ImageFile, InterleavedReadsGiveTheFileBytes) {
    TempDir tmp;
    const uint64_t kBytes = (2u << 20) + 1000;
    const std::string first = RandomBytes(1, kBytes), second = RandomBytes(2, kBytes);
    WriteFileBytes(tmp / "first", first);
    WriteFileBytes(tmp / "second", second);
    const uint64_t tables[] = {100, (1u << 20) + 4, (1u << 20) + (300u << 10), (1700u << 10) + 6, kBytes - 4};
    auto expect = [](const std::string& file, ImageFile& f, uint64_t at, uint64_t n) {
        std::string got(n, '\x5A');
        const uint64_t inside = at >= file.size() ? 0 : std::min<uint64_t>(n, file.size() - at);
        EXPECT_EQ(f.Read(at, got.data(), n), inside) << "at " << at;
        std::string want = file.substr(std::min<uint64_t>(at, file.size()), inside);
        want.resize(n, '\0');
        EXPECT_TRUE(got == want) << "bytes at " << at;
    };
    ImageFile f;
    ASSERT_TRUE(f.Open(tmp / "first"));
    // From three sectors before the first window's end across the next two.
    for (uint64_t sector = 0; sector < 1100; ++sector) {
        expect(first, f, (256u << 10) - 3 * 512 + sector * 512, 512);
        expect(first, f, tables[sector % std::size(tables)], 4);
    }
    expect(first, f, kBytes - 700, 1024);  // runs past the end
    expect(first, f, kBytes, 512);
    expect(first, f, kBytes + 4096, 512);

    // Every window holds a part of the first file when the second is opened.
    for (uint64_t at : {tables[0], tables[1], tables[2], tables[3]}) expect(first, f, at, 4);
    ASSERT_TRUE(f.Open(tmp / "second"));
    for (uint64_t at : {tables[3], tables[2], tables[1], tables[0]}) expect(second, f, at, 4);
    expect(second, f, (256u << 10) - 512, 1024);
}

TEST(ImageFile, RefusesFifosAndFolders) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    ImageFile f;
    EXPECT_FALSE(f.Open(tmp / "fifo"));
    EXPECT_FALSE(f.Open(tmp.path()));
}

TEST(ImageFile, ContainedPathStaysInsideTheFolder) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/";
    EXPECT_EQ(ContainedPath(folder, "a.vmdk"), folder + "a.vmdk");
    EXPECT_EQ(ContainedPath(folder, "sub\\a.vmdk"), folder + "sub/a.vmdk");
    EXPECT_EQ(ContainedPath(folder, "../a.vmdk"), "");
    EXPECT_EQ(ContainedPath(folder, "/etc/passwd"), "");
    EXPECT_EQ(ContainedPath(folder, ""), "");
    ASSERT_EQ(::symlink("/etc/passwd", (tmp / "link").c_str()), 0);
    EXPECT_EQ(ContainedPath(folder, "link"), "");
}

TEST(Dispatch, CodesSelectTheirReaders) {
    EXPECT_EQ(&ReaderForType('C'), static_cast<VirtualDiskReader*>(&g_QcowReader));
    EXPECT_EQ(&ReaderForType('Q'), static_cast<VirtualDiskReader*>(&g_QedReader));
    EXPECT_EQ(&ReaderForType('E'), static_cast<VirtualDiskReader*>(&g_HdsReader));
    EXPECT_EQ(&ReaderForType('D'), static_cast<VirtualDiskReader*>(&g_VdiReader));
    EXPECT_EQ(&ReaderForType('H'), static_cast<VirtualDiskReader*>(&g_VhdReader));
    EXPECT_EQ(&ReaderForType('X'), static_cast<VirtualDiskReader*>(&g_VhdxReader));
    EXPECT_EQ(&ReaderForType('N'), static_cast<VirtualDiskReader*>(&g_VmdkReader));
    EXPECT_EQ(&ReaderForType('Z'), static_cast<VirtualDiskReader*>(&g_VmdkReader));
}

TEST(Dispatch, AnyOtherCodeReadsThroughTheVmdkReaderInOneCall) {
    TempDir tmp;
    WriteFileBytes(tmp / "raw.vmdk", SectorPattern(0, 64));
    std::string status;
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "raw.vmdk"), Opened);
    EXPECT_EQ(status, "flat");
    VirtualSource source('Z');
    std::string got(10 * 512, '\0');
    EXPECT_EQ(ReadSectors("v", 5, 10, got.data()), 1);
    EXPECT_EQ(got, SectorPattern(5, 10));
    EXPECT_EQ(ReadSectors("v", 5, 0, got.data()), 1);  // the reader is called for 0 bytes
    // Past the capacity: zeros, not delivered.
    EXPECT_EQ(ReadSectors("v", 60, 10, got.data()), 0);
    EXPECT_EQ(got.substr(0, 4 * 512), SectorPattern(60, 4));
    EXPECT_EQ(got.substr(4 * 512), std::string(6 * 512, '\0'));
    g_VmdkReader.Close();
}

TEST(Dispatch, PerSectorReadersReportEverySector) {
    NEED_QEMU();
    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2")), Opened);
    VirtualSource source('C');
    std::string got(4 * 512, 'x');
    EXPECT_EQ(ReadSectors("v", 0, 0, got.data()), 0);
    // A request whose first sector is good but whose last lies past the disk
    // is not delivered.
    const uint64_t last = kSmallDiskBytes / 512 - 1;
    EXPECT_EQ(ReadSectors("v", last - 1, 4, got.data()), 0);
    EXPECT_EQ(got.substr(0, 1024), SectorPattern(last - 1, 2));
    EXPECT_EQ(got.substr(1024), std::string(1024, '\0'));
    EXPECT_EQ(ReadSectors("v", UINT64_MAX - 1, 2, got.data()), 0);
    g_QcowReader.Close();
}

// ---------------------------------------------------------------- tables and sizes from the header

// A copy of a qemu-img image with the files beside it (extents), in folder.
std::string CopyWithItsFolder(const std::string& image, const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    for (const std::string& name : FolderEntryNames(FolderOf(image))) CopyFile(FolderOf(image) + name, folder + "/" + name);
    return folder + "/" + LastComponent(image);
}

// The file offset of the VHDX region whose GUID begins with tag, and where
// its length is written.
uint64_t VhdxRegion(const std::string& path, uint32_t tag, uint64_t* lengthAt = nullptr) {
    const std::string table = ReadFileBytes(path, 0x30000, 65536);
    for (uint32_t i = 0; i < GetLE32(table, 8); ++i) {
        if (GetLE32(table, 16 + i * 32) != tag) continue;
        if (lengthAt) *lengthAt = 0x30000 + 16 + i * 32 + 24;
        return GetLE64(table, 16 + i * 32 + 16);
    }
    return 0;
}
constexpr uint32_t kVhdxMetadataRegion = 0x8B7CA206, kVhdxBatRegion = 0x2DC27766;
// The file offset of the value of the VHDX metadata item whose GUID begins with tag.
uint64_t VhdxItem(const std::string& path, uint32_t tag) {
    const uint64_t metadata = VhdxRegion(path, kVhdxMetadataRegion);
    const std::string table = ReadFileBytes(path, metadata, 65536);
    const uint32_t count = static_cast<uint8_t>(table[10]) | (static_cast<uint8_t>(table[11]) << 8);
    for (uint32_t i = 0; i < count; ++i)
        if (GetLE32(table, 32 + i * 32) == tag) return metadata + GetLE32(table, 32 + i * 32 + 16);
    return 0;
}
constexpr uint32_t kVhdxVirtualDiskSize = 0x2FA54224, kVhdxLogicalSectorSize = 0x8141BF1D,
                   kVhdxFileParameters = 0xCAA16737;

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
// Makes path at least bytes long, the new part a hole.
void GrowTo(const std::string& path, uint64_t bytes) {
    if (FileSize(path) < bytes) ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

// A table of 64 MiB (twice what a table may take) in a sparse file, and
// disks larger than their tables map: each is refused at Open, before any
// of it is allocated, and says why.
TEST(HeaderWords, TablesAboveTheCapAndSizesTheTablesCannotMapAreRefused) {
    NEED_QEMU();
    constexpr uint64_t k64MiB = 64ull << 20;
    const uint64_t huge = 1ull << 62;
    struct Case {
        const char* what;
        VirtualDiskReader& reader;
        std::string image;
        std::function<void(const std::string&)> edit;
        const char* why;
    };
    const std::string qcow2 = SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2");
    const std::string qcow1 = SmallImage("qcow1", "qcow", {}, "qcow");
    const std::string qed = SmallImage("qed", "qed", {}, "qed");
    const std::string vdi = SmallImage("vdi_dynamic", "vdi", {}, "vdi");
    const std::string vhd = SmallImage("vpc_dynamic", "vpc", {}, "vhd");
    const std::string fixedVhd = SmallImage("vpc_fixed", "vpc", {"-o", "subformat=fixed"}, "vhd");
    const std::string vhdx = SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx");
    const std::string hds = SmallImage("parallels", "parallels", {}, "hds");
    const std::string sparseVmdk =
        SmallImage("vmdk_monolithic_sparse", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk");
    const std::string flatVmdk = SmallImage("vmdk_monolithic_flat", "vmdk", {"-o", "subformat=monolithicFlat"}, "vmdk");
    auto vhdFooter = [](const std::string& p, size_t at, const std::string& bytes) {
        WriteAt(p, FileSize(p) - 512 + at, bytes);
        if (ReadFileBytes(p, 0, 8) == "conectix") WriteAt(p, at, bytes);
    };
    const std::vector<Case> cases = {
        // Tables above the cap.
        {"QCOW2 L1 table of 64 MiB", g_QcowReader, qcow2,
         [&](const std::string& p) {
             WriteAt(p, 36, BE(k64MiB / 8, 4));
             GrowTo(p, GetBE64(ReadFileBytes(p, 40, 8), 0) + k64MiB);
         },
         "is more than the 32 MiB"},
        {"VDI block map of 64 MiB", g_VdiReader, vdi,
         [&](const std::string& p) {
             const uint32_t offBlocks = GetLE32(ReadFileBytes(p, 72 + 268, 4), 0);
             WriteAt(p, 72 + 312, LE(k64MiB / 4, 4));
             WriteAt(p, 72 + 272, LE(offBlocks + k64MiB, 4));
             GrowTo(p, offBlocks + k64MiB + (1 << 20));
         },
         "is more than the 32 MiB"},
        {"VDI block map of 4 GiB", g_VdiReader, vdi,
         [&](const std::string& p) {
             WriteAt(p, 72 + 312, LE(0x3FFFFF00, 4));
             WriteAt(p, 72 + 272, LE(0xFFFFFE00, 4));
             GrowTo(p, 0x100000000ull);
         },
         "is more than the 32 MiB"},
        {"VHD block table of 64 MiB", g_VhdReader, vhd,
         [&](const std::string& p) {
             const uint64_t header = GetBE64(ReadFileBytes(p, 16, 8), 0);  // the footer's copy at 0
             WriteAt(p, header + 28, BE(k64MiB / 4, 4));
             GrowTo(p, GetBE64(ReadFileBytes(p, header + 16, 8), 0) + k64MiB + 512);
         },
         "is more than the 32 MiB"},
        {"VHDX BAT of 64 MiB", g_VhdxReader, vhdx,
         [&](const std::string& p) {
             // 8 TiB of 1 MiB blocks: 8 Mi entries and their bitmap entries.
             WriteAt(p, VhdxItem(p, kVhdxVirtualDiskSize), LE(8ull << 40, 8));
             uint64_t lengthAt = 0;
             const uint64_t bat = VhdxRegion(p, kVhdxBatRegion, &lengthAt);
             WriteAt(p, lengthAt, LE(k64MiB + (4 << 20), 4));
             GrowTo(p, bat + k64MiB + (4 << 20));
         },
         "is more than the 32 MiB"},
        {"Parallels block table of 64 MiB", g_HdsReader, hds,
         [&](const std::string& p) {
             WriteAt(p, 32, LE(k64MiB / 4, 4));
             GrowTo(p, 64 + k64MiB);
         },
         "is more than the 32 MiB"},
        {"Parallels block table of 4 GiB", g_HdsReader, hds,
         [&](const std::string& p) {
             WriteAt(p, 32, LE(HdsImageReader::kMaxBatEntries, 4));
             GrowTo(p, 64 + 0x100000000ull);
         },
         "is more than the 32 MiB"},
        {"QCOW L1 table of a 4 EiB disk", g_QcowReader, qcow1, [&](const std::string& p) { WriteAt(p, 24, BE(huge, 8)); },
         "is more than the 32 MiB"},
        // Disks larger than their tables map.
        {"QCOW2 of 8 EiB", g_QcowReader, qcow2, [&](const std::string& p) { WriteAt(p, 24, BE(1ull << 63, 8)); },
         "needs"},
        {"QED of 4 EiB", g_QedReader, qed, [&](const std::string& p) { WriteAt(p, 48, LE(huge, 8)); },
         "bytes its tables can map"},
        {"VDI of 4 EiB", g_VdiReader, vdi, [&](const std::string& p) { WriteAt(p, 72 + 296, LE(huge, 8)); },
         "cbDisk 4611686018427387904 is more than"},
        {"dynamic VHD of 4 EiB", g_VhdReader, vhd, [&](const std::string& p) { vhdFooter(p, 48, BE(huge, 8)); },
         "Current Size 4611686018427387904 is more than"},
        {"fixed VHD larger than its file", g_VhdReader, fixedVhd,
         [&](const std::string& p) { vhdFooter(p, 48, BE(FileSize(p), 8)); }, "bytes of data in the file"},
        {"VHDX of 4 EiB", g_VhdxReader, vhdx,
         [&](const std::string& p) { WriteAt(p, VhdxItem(p, kVhdxVirtualDiskSize), LE(huge, 8)); }, "holds fewer"},
        {"Parallels disk beyond its table", g_HdsReader, hds,
         [&](const std::string& p) { WriteAt(p, 36, LE(0xFFFFFFFF, 4)); }, "bat_entries map"},
        {"monolithic sparse VMDK of 2 ZiB", g_VmdkReader, sparseVmdk,
         [&](const std::string& p) { WriteAt(p, 12, LE(huge, 8)); }, "grain directory of"},
        {"flat VMDK extent larger than its file", g_VmdkReader, flatVmdk,
         [&](const std::string& p) {
             std::string text = ReadFileBytes(p);
             const size_t at = text.find("RW ") + 3;
             text.replace(at, text.find(' ', at) - at, std::to_string(huge));
             WriteFileBytes(p, text);
         },
         "are fewer than the 4611686018427387904"},
    };
    TempDir tmp;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = CopyWithItsFolder(c.image, tmp / std::to_string(n++));
        c.edit(path);
        std::string status;
        const ImageOpenResult r = c.reader.Open(status, path);
        if (&c.reader == &g_VmdkReader) {
            // The VMDK reader's own word for it; why is kept beside.
            EXPECT_EQ(r, Opened);
            EXPECT_EQ(status, "Damaged");
            EXPECT_NE(g_VmdkReader.damage().find(c.why), std::string::npos) << g_VmdkReader.damage();
        } else {
            EXPECT_EQ(r, Damaged);
            EXPECT_NE(status.find(c.why), std::string::npos) << status;
            EXPECT_EQ(c.reader.DiskBytes(), 0u);
        }
        c.reader.Close();
        ::unlink(path.c_str());
    }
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
    std::string huge(4, '\xFF');
    std::string l1Offset(8, '\0');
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
    for (const auto& c : cases) {
        std::string status;
        const ImageOpenResult r = OpenPatched(g_QcowReader, c.source, tmp / "patched", c.offset, c.bytes, status);
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
        g_QcowReader.Close();
    }
    std::string status;
    EXPECT_EQ(g_QcowReader.Open(status, tmp / "missing"), CannotOpen);
}

TEST(Qcow, ReadsEndAtTheVirtualSize) {
    NEED_QEMU();
    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2")), Opened);
    const uint64_t end = g_QcowReader.virtualSize();
    int r = 0;
    EXPECT_EQ(ReadVia(g_QcowReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_QcowReader, end - 512, 1024, r), std::string(1024, '\0'));
    EXPECT_EQ(r, 0);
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
        const uint64_t l2 = GetBE64(ReadFileBytes(v1, GetBE64(ReadFileBytes(v1, 40, 8), 0), 8), 0);
        ASSERT_NE(l2, 0u);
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
    for (; index * 8 < table.size(); ++index)
        if (GetBE64(table, index * 8) != 0 && ++seen > QcowImageReader::kCompressionCheckTables + 8) break;
    ASSERT_LT(index * 8, table.size()) << "too few L2 tables";
    const uint64_t l2 = GetBE64(table, index * 8) & ~(1ull << 63);
    const std::string entries = ReadFileBytes(path, l2, 512);
    uint64_t k = 0;
    while (k < 64 && GetBE64(entries, k * 8) == 0) ++k;
    ASSERT_LT(k, 64u);
    WriteAt(path, l2 + k * 8, BE(GetBE64(entries, k * 8) | (1ull << 62), 8));

    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, path), Opened) << status;
    const uint64_t sector = (index * 32768 + k * 512) / 512;
    g_BadSectorDecision = BadSectorRetry;
    ScriptedBridge bridge;
    bridge.SetFallback(PromptKind::BadSector, BadSectorSkip);
    ScopedBridge use(&bridge);
    VirtualSource source(VirtualDiskQcow);
    std::string got(512, 'x');
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(ReadSectors("virtual", sector, 1, got.data()), 0);
        EXPECT_EQ(got, kZeroSector);
    }
    const auto messages = bridge.Asked(PromptKind::Message);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QcowUnsupportedText(QcowUnsupported::CompressedClusters, path));
    EXPECT_NE(Utf16ToUtf8(messages[0].text).find("qemu-img convert -O qcow2 -o compat=0.10 late.qcow2 late-v2.qcow2"),
              std::string::npos);
    EXPECT_EQ(bridge.Count(PromptKind::BadSector), 2);
    // The sectors beside it read as ever.
    EXPECT_EQ(ReadSectors("virtual", sector - 1, 1, got.data()), 1);
    g_QcowReader.Close();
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
    PutLE64(size, 0, 1000000);
    std::string cluster(4, '\0');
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
    const uint64_t end = g_QedReader.imageSize();
    int r = 0;
    EXPECT_EQ(ReadVia(g_QedReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    ReadVia(g_QedReader, end - 512, 1024, r);
    EXPECT_EQ(r, 0);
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
    const std::vector<Case> cases = {
        {"version 1.1, header 384", 68, 0x00010001, Opened, 384, ""},
        {"header 400", 72, 400, Opened, 400, ""},
        {"version 2", 68, 0x00000002, Damaged, 0, "version 2"},
        {"version 3.0", 68, 0x00030000, NotThisFormat, 0, ""},
        {"header 383", 72, 383, Damaged, 0, "cbHeader 383"},
        {"block map at 455", 72 + 268, 455, Damaged, 0, "offBlocks 455"},
        {"data inside the block map", 72 + 272, 516, Damaged, 0, "offData 516"},
        {"block of 1000 bytes", 72 + 304, 1000, Damaged, 0, "cbBlock 1000"},
        {"extra data of 2 GiB", 72 + 308, 0x80000000, Damaged, 0, "cbBlockExtra 2147483648"},
        {"block map reaching over the data", 72 + 312, 0x10000000, Damaged, 0, "offData"},
        {"signature", 64, 0xBEDA107E, NotThisFormat, 0, ""},
    };
    for (const auto& c : cases) {
        std::string v(4, '\0');
        PutLE32(v, 0, c.value);
        std::string status;
        const ImageOpenResult r = OpenPatched(g_VdiReader, vdi, tmp / "patched", c.offset, v, status);
        EXPECT_EQ(r, c.want) << c.what;
        ExpectSaysWhy(r, status, c.why, c.what);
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
    const std::string header = ReadFileBytes(path, 72, 384);
    const uint32_t offBlocks = GetLE32(header, 268);
    // Block 0 becomes a zero block.
    WriteAt(path, offBlocks, std::string(4, '\0') = std::string("\xFE\xFF\xFF\xFF", 4));
    std::string status;
    ASSERT_EQ(g_VdiReader.Open(status, path), Opened);
    int r = 0;
    EXPECT_EQ(ReadVia(g_VdiReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    // Free blocks read as zeros.
    EXPECT_EQ(ReadVia(g_VdiReader, 36ull << 20, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    const uint64_t end = g_VdiReader.diskSize();
    EXPECT_EQ(ReadVia(g_VdiReader, end - 512, 512, r), SectorPattern(end / 512 - 1, 1));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadVia(g_VdiReader, end - 512, 1024, r), std::string(1024, '\0'));
    EXPECT_EQ(r, 0);
    g_VdiReader.Close();
}

// ---------------------------------------------------------------- VHD

// A hand-made VHD with 4 KiB blocks (8 sectors, a one-byte bitmap).
struct VhdBlock {
    uint8_t bitmap = 0xFF;
    std::string data;  // 4096 bytes
};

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

std::string TaggedBlock(char tag, uint32_t block) {
    std::string s;
    for (uint64_t i = 0; i < 8; ++i) s += Tagged(tag, block * 8ull + i);
    return s;
}

TEST(Vhd, DifferencingChainReadsChildParentAndGrandparent) {
    TempDir tmp;
    MakeVhd(tmp / "grand.vhd", 3, 4, {{0, {0xFF, TaggedBlock('G', 0)}}, {1, {0xFF, TaggedBlock('G', 1)}}});
    MakeVhd(tmp / "parent.vhd", 4, 4, {{0, {0xF0, TaggedBlock('P', 0)}}, {2, {0xFF, TaggedBlock('P', 2)}}},
            u"D:\\old\\place\\grand.vhd");
    MakeVhd(tmp / "child.vhd", 4, 4, {{0, {0xC0, TaggedBlock('C', 0)}}}, u"C:\\vms\\parent.vhd");
    ASSERT_EQ(OpenVhdChain(tmp / "child.vhd"), VhdChainResult::Ready);
    EXPECT_TRUE(g_VhdParentReader.IsOpen());
    EXPECT_TRUE(g_VhdGrandparentReader.IsOpen());
    std::string want;
    for (uint64_t s = 0; s < 32; ++s) {
        char tag = s < 2 ? 'C' : s < 4 ? 'P' : s < 16 ? 'G' : s < 24 ? 'P' : 0;
        want += tag ? Tagged(tag, s) : kZeroSector;
    }
    VirtualSource source('H');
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
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    MakeVhd(tmp / "outside.vhd", 3, 1, {});
    MakeVhd(inner + "/escape.vhd", 4, 1, {}, u"../outside.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/escape.vhd"), VhdChainResult::ParentNotFound);
    MakeVhd(inner + "/missing.vhd", 4, 1, {}, u"nowhere.vhd");
    EXPECT_EQ(OpenVhdChain(inner + "/missing.vhd"), VhdChainResult::ParentNotFound);
    MakeVhd(inner + "/unnamed.vhd", 4, 1, {});
    EXPECT_EQ(OpenVhdChain(inner + "/unnamed.vhd"), VhdChainResult::ParentNotFound);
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
    WriteAt(tmp / "t.vhd", 512, "cxspars_");
    std::string status;
    EXPECT_EQ(g_VhdReader.Open(status, tmp / "t.vhd"), Damaged);
    EXPECT_NE(status.find("Cookie \"cxsparse\""), std::string::npos) << status;
    WriteFileBytes(tmp / "t.vhd", std::string(2048, 'x'));
    EXPECT_EQ(g_VhdReader.Open(status, tmp / "t.vhd"), NotThisFormat);
    g_VhdReader.Close();
}

TEST(Vhd, DynamicHolesAndTheFooterCopyAtTheStart) {
    TempDir tmp;
    MakeVhd(tmp / "d.vhd", 3, 2, {{1, {0xFF, TaggedBlock('D', 1)}}});
    // Without the footer at the end the copy at offset 0 is used.
    WriteAt(tmp / "d.vhd", FileSize(tmp / "d.vhd") - 512, std::string(512, '\0'));
    std::string status;
    ASSERT_EQ(g_VhdReader.Open(status, tmp / "d.vhd"), Opened);
    int r = 0;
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
        if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
        path_ = CopyFile(SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx"),
                         tmp_ / "patched.vhdx");
    }
    void TearDown() override { g_VhdxReader.Close(); }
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
    h2[40] ^= 1;
    WriteAt(path_, 0x20000, h2);
    ExpectDamaged("both have SequenceNumber 5");
    // Neither header valid.
    WriteAt(path_, 0x10000, "xxxx");
    WriteAt(path_, 0x20000, "xxxx");
    ExpectDamaged("Signature \"head\"");
}

TEST_F(VhdxPatch, UnknownRegionsOpenUnlessRequired) {
    std::string entry(32, '\0');
    entry.replace(0, 16, "0123456789abcdef");
    PutLE64(entry, 16, 0x400000);
    PutLE32(entry, 24, 0x100000);
    AddEntry(0x30000, 8, false, 16, entry);
    ASSERT_EQ(Open(), Opened);
    PutLE32(entry, 28, 1);
    const std::string table = ReadFileBytes(path_, 0x30000, 16);
    WriteAt(path_, 0x30000 + 16 + (GetLE32(table, 8) - 1) * 32, entry);
    ExpectDamaged("unknown region is marked Required");
}

TEST_F(VhdxPatch, ParentLocatorIsRefused) {
    const uint64_t metadata = RegionOffset(kVhdxMetadataRegion);
    ASSERT_NE(metadata, 0u);
    std::string entry(32, '\0');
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
    PutLE32(flags, 0, GetLE32(flags, 0) | 2);
    WriteAt(path_, item + 4, flags);
    ExpectDamaged("HasParent");
}

TEST_F(VhdxPatch, BlockStates) {
    ASSERT_EQ(Open(), Opened);
    const uint64_t batOffset = g_VhdxContext->batOffset;
    g_VhdxReader.Close();
    // Block 0 holds the partition table; mark it zero, then partially present.
    std::string entry = ReadFileBytes(path_, batOffset, 8);
    ASSERT_EQ(GetLE64(entry, 0) & 7, 6u);
    int r = 0;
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
    WriteAt(path, 0, "vhdxfilf");
    EXPECT_EQ(g_VhdxReader.Open(status, path), NotThisFormat);
    g_VhdxReader.Close();
}

// ---------------------------------------------------------------- VMDK

TEST(Vmdk, DescriptorShapes) {
    TempDir tmp;
    WriteFileBytes(tmp / "a.bin", SectorPattern(0, 8));
    WriteFileBytes(tmp / "b.bin", SectorPattern(8, 24));
    struct Case {
        const char* what;
        std::string text;
        const char* status;
        uint64_t capacity;
    };
    const std::string a = "RW 8 FLAT \"a.bin\" 0\n";
    const std::vector<Case> cases = {
        {"vmfs", "# Disk DescriptorFile\ncreateType=\"vmfs\"\nRW 8 VMFS \"a.bin\"\n", "vmfs", 8},
        {"CRLF", "# Disk DescriptorFile\r\nversion=1\r\ncreateType=\"monolithicFlat\"\r\nRW 8 FLAT \"a.bin\" 0\r\n",
         "monolithicFlat", 8},
        {"unequal split extents",
         "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\n" + a + "RW 24 FLAT \"b.bin\" 0\n",
         "twoGbMaxExtentFlat", 32},
        {"endless line", "# Disk DescriptorFile\n" + std::string(300000, 'z') + "\ncreateType=\"vmfs\"\n" + a, "vmfs",
         8},
        {"padding after four zero bytes",
         "# Disk DescriptorFile\ncreateType=\"vmfs\"\n" + a + std::string(4, '\0') + "RW 99 FLAT \"b.bin\" 0\n", "vmfs",
         8},
        {"unknown type", "# Disk DescriptorFile\ncreateType=\"streamOptimized\"\n" + a, "streamOptimized", 8},
    };
    for (const auto& c : cases) {
        WriteFileBytes(tmp / "d.vmdk", c.text);
        std::string status;
        ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(g_VmdkReader.capacity(), c.capacity) << c.what;
        int r = 0;
        const std::string got = ReadVia(g_VmdkReader, 0, static_cast<uint32_t>(c.capacity * 512), r);
        if (std::string(c.status) == "streamOptimized") {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_EQ(r, 1) << c.what;
            EXPECT_EQ(got, SectorPattern(0, c.capacity)) << c.what;
        }
        g_VmdkReader.Close();
    }
}

// A split descriptor that names no extent opens as an empty disk, whatever
// the descriptor opened before it named.
TEST(Vmdk, ASplitDescriptorWithoutExtentsAfterOneWithThem) {
    TempDir tmp;
    const std::string extent = "an-extent-with-a-long-name.bin";
    WriteFileBytes(tmp / extent, SectorPattern(0, 8));
    WriteFileBytes(tmp / "a.vmdk",
                   "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\nRW 8 FLAT \"" + extent + "\" 0\n");
    WriteFileBytes(tmp / "b.vmdk", "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\n");
    std::string status;
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "a.vmdk"), Opened);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "b.vmdk"), Opened);
    EXPECT_EQ(status, "twoGbMaxExtentFlat");
    EXPECT_EQ(g_VmdkReader.capacity(), 0u);
    int r = 1;
    EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VmdkReader.Close();
}

TEST(Vmdk, ExtentsOutsideTheFolderAreNotOpened) {
    TempDir tmp;
    const std::string inner = tmp / "inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    WriteFileBytes(tmp / "outside.bin", SectorPattern(0, 8));
    ASSERT_EQ(::mkfifo((inner + "/fifo.bin").c_str(), 0600), 0);
    for (const std::string name : {"../outside.bin", "/dev/zero", "fifo.bin"}) {
        WriteFileBytes(inner + "/d.vmdk",
                       "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"" + name + "\" 0\n");
        std::string status;
        ASSERT_EQ(g_VmdkReader.Open(status, inner + "/d.vmdk"), Opened);
        EXPECT_EQ(status, "Damaged") << name;
        EXPECT_EQ(g_VmdkReader.missingExtent(), name);
        int r = 1;
        EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector) << name;
        EXPECT_EQ(r, 0) << name;
        g_VmdkReader.Close();
    }
}

TEST(Vmdk, RawFilesByExtension) {
    TempDir tmp;
    struct Case {
        const char* name;
        ImageOpenResult want;
    };
    for (const Case& c :
         {Case{"disk.img", Damaged}, Case{"disk.VMDK", Opened}, Case{"disk", Opened}, Case{"disk.vmdkx", Damaged}}) {
        WriteFileBytes(tmp / c.name, SectorPattern(0, 4));
        std::string status;
        EXPECT_EQ(g_VmdkReader.Open(status, tmp / c.name), c.want) << c.name;
        if (c.want == Damaged) {
            const std::string name = c.name;
            EXPECT_NE(status.find("\"" + name.substr(name.find('.')) + "\""), std::string::npos) << status;
        }
        if (c.want == Opened) {
            EXPECT_EQ(status, "flat");
            int r = 0;
            EXPECT_EQ(ReadVia(g_VmdkReader, 3, 512, r), SectorPattern(3, 1));
            EXPECT_EQ(r, 1);
        }
        g_VmdkReader.Close();
    }
    std::string status;
    EXPECT_EQ(g_VmdkReader.Open(status, tmp / "missing.vmdk"), CannotOpen);
    EXPECT_EQ(status, "Used");
}

TEST(Vmdk, SparseHeaderCases) {
    NEED_QEMU();
    const std::string sparse =
        SmallImage("vmdk_monolithic_sparse", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk");
    const std::string expected = QemuRawOf("vmdk_monolithic_sparse", sparse, "vmdk");
    TempDir tmp;
    std::string zero8(8, '\0');
    std::string status;
    // Without an embedded descriptor.
    std::string path = CopyFile(sparse, tmp / "a.vmdk");
    WriteAt(path, 28, zero8);
    EXPECT_EQ(g_VmdkReader.Open(status, path), NotThisFormat);
    // Without the redundant directory the primary one serves.
    path = CopyFile(sparse, tmp / "b.vmdk");
    WriteAt(path, 48, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "monolithicSparse");
    EXPECT_EQ(CompareThroughReadSectors('N', expected, 520), "");
    // Without either: damaged.
    WriteAt(path, 56, zero8);
    EXPECT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "Damaged");
    // A grain size of 0 maps nothing: damaged, and nothing is read.
    path = CopyFile(sparse, tmp / "c.vmdk");
    WriteAt(path, 20, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "Damaged");
    EXPECT_NE(g_VmdkReader.damage().find("grainSize 0"), std::string::npos) << g_VmdkReader.damage();
    int r = 1;
    EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VmdkReader.Close();
}

TEST(Vmdk, SplitSparseDamagedExtentsAndGrainSizeZero) {
    NEED_QEMU();
    const std::string split =
        SmallImage("vmdk_split_sparse_small", "vmdk", {"-o", "subformat=twoGbMaxExtentSparse"}, "vmdk");
    const std::string extent = split.substr(0, split.size() - 5) + "-s001.vmdk";
    TempDir tmp;
    CopyFile(extent, tmp / "one.vmdk");
    CopyFile(extent, tmp / "two.vmdk");
    std::string zero8(8, '\0');
    const std::string descriptor =
        "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentSparse\"\nRW 98304 SPARSE \"one.vmdk\"\n"
        "RW 98304 SPARSE \"two.vmdk\"\n";
    WriteFileBytes(tmp / "d.vmdk", descriptor);
    std::string status;
    // A second extent with grain size 0 is damaged at Open; one that changes
    // after it stops the read with a message (an extent's header is read
    // again whenever the read comes to it).
    WriteAt(tmp / "two.vmdk", 20, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "Damaged");
    EXPECT_NE(g_VmdkReader.damage().find("\"two.vmdk\": grainSize 0"), std::string::npos) << g_VmdkReader.damage();
    CopyFile(extent, tmp / "two.vmdk");
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "twoGbMaxExtentSparse");
    WriteAt(tmp / "two.vmdk", 20, zero8);
    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    int r = 0;
    const uint64_t last = 98304 - 16;
    EXPECT_EQ(ReadVia(g_VmdkReader, last, 16 * 512, r), SectorPattern(last, 16));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(bridge.Count(PromptKind::Message), 0);
    ReadVia(g_VmdkReader, last, 32 * 512, r);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(bridge.Count(PromptKind::Message), 1);
    EXPECT_EQ(bridge.Asked(PromptKind::Message)[0].text, u"Error 5 reading vmdk file.");
    // A first extent without a usable directory: "Damaged".
    WriteAt(tmp / "one.vmdk", 48, zero8);
    WriteAt(tmp / "one.vmdk", 56, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "Damaged");
    g_VmdkReader.Close();
}

// ---------------------------------------------------------------- Parallels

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
    std::string tooMany = HdsImage(2, 8, {}, "");
    PutLE32(tooMany, 32, 0x40000001);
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
    ASSERT_EQ(::symlink("../outside/real.hds", (inner + "/a.hds").c_str()), 0);
    std::string status;
    EXPECT_EQ(g_HdsReader.Open(status, inner + "/disk.hdd"), NotThisFormat) << "the link out was followed";
    g_HdsReader.Close();
    // A link that stays inside, and a file of the folder after the link, serve.
    WriteFileBytes(inner + "/c.hds", HdsImage(2, 8, {1}, SectorPattern(100, 8)));
    ASSERT_EQ(::symlink("c.hds", (inner + "/b.hds").c_str()), 0);
    ASSERT_EQ(g_HdsReader.Open(status, inner + "/disk.hdd"), Opened);
    int r = 0;
    EXPECT_EQ(ReadVia(g_HdsReader, 512, 512, r), SectorPattern(101, 1));
    g_HdsReader.Close();
}

TEST(Parallels, ShiftedDataIsFoundByTheBootSector) {
    TempDir tmp;
    std::string boot(512, 'b');
    boot[510] = '\x55';
    boot[511] = '\xAA';
    // The table says sector 1; the boot sector lies at sector 2.
    const std::string data = Tagged('g', 0) + boot + SectorPattern(1, 8);
    const std::string image = HdsImage(2, 8, {1, 0}, data);
    WriteFileBytes(tmp / "x.hds", image);
    std::string status;
    ASSERT_EQ(g_HdsReader.Open(status, tmp / "x.hds"), Opened);
    int r = 0;
    EXPECT_EQ(ReadVia(g_HdsReader, 0, 512, r), boot);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(g_HdsReader.shifted());
    EXPECT_EQ(ReadVia(g_HdsReader, 512, 512, r), SectorPattern(1, 1));
    // An unallocated block reads as zeros.
    EXPECT_EQ(ReadVia(g_HdsReader, 8 * 512, 512, r), kZeroSector);
    EXPECT_EQ(r, 1);
    // Past the table: not delivered.
    ReadVia(g_HdsReader, 16 * 512, 512, r);
    EXPECT_EQ(r, 0);
    g_HdsReader.Close();
    // Under another name there is no check.
    WriteFileBytes(tmp / "x.img", image);
    ASSERT_EQ(g_HdsReader.Open(status, tmp / "x.img"), Opened);
    EXPECT_EQ(ReadVia(g_HdsReader, 0, 512, r), Tagged('g', 0));
    EXPECT_FALSE(g_HdsReader.shifted());
    g_HdsReader.Close();
}

}  // namespace
}  // namespace velm::test
