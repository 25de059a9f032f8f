// What every virtual-disk reader stands on: the table cache, the image
// file's windows and its contained paths, and the choice of reader by the
// source's code with the sector reads through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test::vdisk_reader {
namespace {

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

}  // namespace
}  // namespace velm::test::vdisk_reader
