// Directory entries, long names, the name test and cluster chains on
// hand-made sectors and FATs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/found/candidates.h"
#include "engine/fat/entries.h"
#include "engine/volume/volume_geometry.h"
#include "storage/source_state.h"
#include "tests/fat/fat_image_builder.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

constexpr uint32_t kSector = 512;

// A small hand-made volume: FAT at sector 1, clusters of spc sectors from
// sector 64 on (cluster 2), 4096 sectors in all.
struct HandVolume {
    TempDir dir;
    std::string path = dir / "vol.img";
    std::string image = std::string(4096 * kSector, '\0');
    FatLayout layout;

    explicit HandVolume(FatType type = FatType::Fat16, uint32_t spc = 1, uint32_t sectorsPerFat = 16) {
        layout.type = type;
        layout.sectorSize = kSector;
        layout.sectorsPerCluster = spc;
        layout.sectorsPerFat = sectorsPerFat;
        layout.fat1Start = 1;
        layout.dataBaseSector = 64 - 2 * spc;
        layout.endSector = 4096;
        layout.devicePath = "\\\\.\\PhysicalDrive0";
        ComputeFatClusterLimit(layout);
    }
    std::string Fat() const { return image.substr(kSector, size_t(layout.sectorsPerFat) * kSector); }
    void SetFat(const std::string& fat) { image.replace(kSector, fat.size(), fat); }
    void Put(uint64_t sector, uint32_t offset, const std::string& bytes) {
        image.replace(size_t(sector * kSector + offset), bytes.size(), bytes);
    }
    // Writes entries one after another from (sector, offset) on, across sectors.
    void PutEntries(const FatDirectorySectors& dir, size_t index, uint32_t offset, const std::vector<std::string>& es) {
        for (const auto& e : es) {
            Put(dir.SectorAt(index), offset, e);
            offset += 32;
            if (offset == kSector) {
                offset = 0;
                ++index;
            }
        }
    }
    std::string Sector(uint64_t s) const { return image.substr(size_t(s * kSector), kSector); }
    void Save() { WriteFileBytes(path, image); }
};

// A file's short entry whose case byte (0x0C) is flags.
std::string CaseFlagged(const std::string& name11, uint8_t flags) {
    std::string e = ShortEntry(name11, 0x20, 5);
    e[0x0C] = char(flags);
    return e;
}

TEST(FatShortEntry, NamesFlagsAndSkips) {
    // Short names are stored in the OEM code page (437 here): the UTF-16 name
    // is the decoded one, the 8-bit name its Latin-1 text when it has one.
    struct Case {
        std::string entry;
        FatEntryResult result;
        std::u16string name;
        std::string ansi;
        char deleted;
    } cases[] = {
        {ShortEntry("README  TXT", 0x20, 5), FatEntryResult::Accepted, u"README.TXT", "README.TXT", 'n'},
        {ShortEntry("A B        ", 0x20, 5), FatEntryResult::Accepted, u"AB", "AB", 'n'},
        {ShortEntry("\xE5"
                    "EADME  TXT",
                    0x20, 5),
         FatEntryResult::Accepted, u"_EADME.TXT", "_EADME.TXT", 'y'},
        {ShortEntry("DOC     A  ", 0x10, 9), FatEntryResult::Accepted, u"DOC.A", "DOC.A", 'n'},
        // How a European Windows stores R\u00c9SUM\u00c9.DOC.
        {ShortEntry("R\x90SUM\x90  DOC", 0x20, 5), FatEntryResult::Accepted, u"R\u00c9SUM\u00c9.DOC",
         "R\xC9SUM\xC9.DOC", 'n'},
        {ShortEntry("NA\x8BVE   TXT", 0x20, 5), FatEntryResult::Accepted, u"NA\u00efVE.TXT", "NA\xEFVE.TXT", 'n'},
        // Beyond Latin-1: carried as UTF-16 alone.
        {ShortEntry("CAF\xE9    TXT", 0x20, 5), FatEntryResult::Accepted, u"CAF\u0398.TXT", "", 'n'},
        // A first byte 0xE5 of a name in use is stored as 0x05.
        {ShortEntry("\x05"
                    "TAT    TXT",
                    0x20, 5),
         FatEntryResult::Accepted, u"\u03c3TAT.TXT", "", 'n'},
        {ShortEntry("A\x01"
                    "B     TXT",
                    0x20, 5),
         FatEntryResult::Skipped, u"", "", 'n'},
        {ShortEntry("A*B     TXT", 0x20, 5), FatEntryResult::Skipped, u"", "", 'n'},
        {ShortEntry(".          ", 0x10, 5), FatEntryResult::Skipped, u"", "", 'n'},
        {ShortEntry("..         ", 0x10, 0), FatEntryResult::Skipped, u"", "", 'n'},
        {ShortEntry("EMPTY   TXT", 0x20, 0), FatEntryResult::Skipped, u"", "", 'n'},
        {LongNameEntries(u"x", "X          ")[0], FatEntryResult::Skipped, u"", "", 'n'},
        {std::string(32, '\0'), FatEntryResult::End, u"", "", 'n'},
        // Byte 0x0C: 0x08 shows the base in lower case, 0x10 the extension
        // (Latin letters only); a deleted name keeps its underscore.
        {CaseFlagged("README  TXT", 0x18), FatEntryResult::Accepted, u"readme.txt", "readme.txt", 'n'},
        {CaseFlagged("NOTES   TXT", 0x08), FatEntryResult::Accepted, u"notes.TXT", "notes.TXT", 'n'},
        {CaseFlagged("DATA    BIN", 0x10), FatEntryResult::Accepted, u"DATA.bin", "DATA.bin", 'n'},
        {CaseFlagged("LOWER      ", 0x08), FatEntryResult::Accepted, u"lower", "lower", 'n'},
        {CaseFlagged("A_1~2$  C  ", 0x18), FatEntryResult::Accepted, u"a_1~2$.c", "a_1~2$.c", 'n'},
        {CaseFlagged("R\x90SUM\x90  DOC", 0x18), FatEntryResult::Accepted, u"r\u00c9sum\u00c9.doc", "r\xC9sum\xC9.doc",
         'n'},
        {CaseFlagged("\xE5"
                     "EADME  TXT",
                     0x18),
         FatEntryResult::Accepted, u"_eadme.txt", "_eadme.txt", 'y'},
        {CaseFlagged("UPPER   TXT", 0xE7), FatEntryResult::Accepted, u"UPPER.TXT", "UPPER.TXT", 'n'},
    };
    for (const auto& c : cases) {
        FatShortEntry e;
        SCOPED_TRACE(c.entry.substr(0, 11));
        ASSERT_EQ(ReadFatShortEntry(reinterpret_cast<const uint8_t*>(c.entry.data()), false, e), c.result);
        if (c.result != FatEntryResult::Accepted) continue;
        EXPECT_EQ(e.ansiName, c.ansi);
        EXPECT_EQ(e.wideName, c.name);
        EXPECT_EQ(e.deleted, c.deleted);
    }
}

TEST(FatShortEntry, ClusterWordsTimesAndSize) {
    std::string raw = ShortEntry("DATA    BIN", 0x20, 0x00120034, 123456, 0x5A21, 0x6B3C);
    raw[0x0E] = 0x11;  // creation time
    raw[0x10] = 0x22;  // creation date
    raw[0x12] = 0x33;  // access date
    FatShortEntry e;
    auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    ASSERT_EQ(ReadFatShortEntry(p, false, e), FatEntryResult::Accepted);
    EXPECT_EQ(e.firstCluster, 0x00120034u);
    EXPECT_EQ(e.size, 123456u);
    EXPECT_FALSE(e.IsDirectory());
    const uint32_t times[6] = {0x5A21, 0x6B3C, 0x22, 0x11, 0x33, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.times[i], times[i]) << i;
    ASSERT_EQ(ReadFatShortEntry(p, true, e), FatEntryResult::Accepted);
    EXPECT_EQ(e.firstCluster, 0x34u);
}

TEST(FatFileName, Validity) {
    const std::pair<std::u16string, int> cases[] = {
        {u"", 1},
        {u"notes.txt", 1},
        {u"a:b", 1},
        {u"\u0100\u4e2d", 1},
        {u"caf\u00e9", 1},
        {u"na\u00efve r\u00e9sum\u00e9.txt", 1},
        {u"\u00a0\u00ff", 1},
        {u"a\u0080", 0},
        {u"a\u009f", 0},
        {u"tab\t", 0},
        {u"a\"b", 0},
        {u"a\\b", 0},
        {u"a/b", 0},
        {u"a?b", 0},
        {u"a*b", 0},
        {u"a<b", 0},
        {u"a>b", 0},
        {u"a|b", 0},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidFileName(name), valid);
}

struct LongNameCase {
    const char* what;
    std::u16string name;
    uint32_t startIndex;   // directory sector index where the long-name entries start
    uint32_t startOffset;  // byte offset there
    bool deleted = false;
};

class FatLongName : public ::testing::TestWithParam<LongNameCase> {};

// A fragmented directory of four clusters (7, 3, 12, 5) of two sectors each: a
// name may begin in an earlier sector or an earlier cluster of the chain, which
// is never the disk's previous sector at a cluster start.
TEST_P(FatLongName, IsAssembledFromTheDirectoryItself) {
    const auto& c = GetParam();
    HandVolume v(FatType::Fat16, 2);
    auto dir = FatDirectorySectors::Chain(v.layout, {7, 3, 12, 5});
    std::vector<std::string> es;
    es.push_back(ShortEntry("OTHER   TXT", 0x20, 40));  // a neighbour's short entry just before
    for (auto& e : LongNameEntries(c.name, "LONGNA~1TXT", c.deleted)) es.push_back(e);
    es.push_back(ShortEntry(c.deleted ? "\xE5ONGNA~1TXT" : "LONGNA~1TXT", 0x20, 41));
    ASSERT_GE(c.startOffset, 32u);
    v.PutEntries(dir, c.startIndex, c.startOffset - 32, es);
    // What lies on the disk right before each cluster must never be read as
    // part of the name.
    for (uint32_t cl : {7u, 3u, 12u, 5u})
        v.Put(v.layout.ClusterSector(cl) - 1, 480, LongNameEntries(u"WRONGWRONGWRO", "LONGNA~1TXT")[0]);
    v.Save();
    ScopedImageSource source(v.path, kSector);

    // Find the short entry: the last one written.
    size_t index = c.startIndex;
    uint32_t offset = c.startOffset - 32;
    for (size_t i = 1; i < es.size(); ++i) {
        offset += 32;
        if (offset == kSector) {
            offset = 0;
            ++index;
        }
    }
    const uint64_t sector = dir.SectorAt(index);
    const std::string copy = v.Sector(sector);
    std::u16string out;
    ASSERT_EQ(
        ReadFatLongName(reinterpret_cast<const uint8_t*>(copy.data()), v.layout, out, offset, sector, dir.PreviousFn()),
        0);
    EXPECT_EQ(out, c.name);

    FatShortEntry e;
    ASSERT_EQ(ReadFatEntry(reinterpret_cast<const uint8_t*>(copy.data()), v.layout, offset, sector, false,
                           dir.PreviousFn(), e),
              FatEntryResult::Accepted);
    EXPECT_EQ(e.wideName, c.name);
    EXPECT_TRUE(e.ansiName.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatLongName,
    ::testing::Values(LongNameCase{"thirteen", u"Exactly13.txt", 0, 64}, LongNameCase{"short", u"a.txt", 0, 32},
                      LongNameCase{"across sectors", u"A name that crosses a sector.txt", 0, 480},
                      LongNameCase{"across clusters", u"A name that crosses a cluster boundary.txt", 1, 448},
                      LongNameCase{"twenty-six across clusters", u"Twenty-six characters.txt", 3, 480},
                      LongNameCase{"deleted across clusters", u"A deleted name across clusters.txt", 5, 480, true}),
    [](const auto& info) {
        std::string s = info.param.what;
        for (auto& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(FatLongNameEdges, MissingOrBrokenNames) {
    HandVolume v(FatType::Fat16, 1);
    auto root = FatDirectorySectors::Chain(v.layout, {2});
    // A 13-unit part without its end at the directory's start is complete;
    // a name with an empty first part is none; an incomplete part is none.
    auto full = LongNameEntries(u"ABCDEFGHIJKLM", "THIRD   TXT");
    std::string emptyPart = LongNameEntries(u"x", "SECOND  TXT")[0];
    emptyPart[1] = emptyPart[2] = 0;
    std::string partial = full[0];
    partial[0x1E] = 0;  // the thirteenth unit ends the name early: still a name
    v.Put(64, 0, ShortEntry("FIRST   TXT", 0x20, 9));
    v.Put(64, 32, emptyPart);
    v.Put(64, 64, ShortEntry("SECOND  TXT", 0x20, 9));
    v.Put(64, 96, partial);
    v.Put(64, 128, ShortEntry("THIRD   TXT", 0x20, 9));
    v.Save();
    ScopedImageSource source(v.path, kSector);
    const std::string copy = v.Sector(64);
    auto* p = reinterpret_cast<const uint8_t*>(copy.data());
    std::u16string out;
    EXPECT_EQ(ReadFatLongName(p, v.layout, out, 0, 64, root.PreviousFn()), 1);
    EXPECT_EQ(ReadFatLongName(p, v.layout, out, 64, 64, root.PreviousFn()), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadFatLongName(p, v.layout, out, 128, 64, root.PreviousFn()), 0);
    EXPECT_EQ(out, u"ABCDEFGHIJKL");
    // Without a previous sector the name ends at the sector's start.
    EXPECT_EQ(ReadFatLongName(p, v.layout, out, 0, 64, nullptr), 1);
}

// A name's entries carry its short entry's checksum; entries with another one
// are not its name. A deleted short entry has lost its first byte: its
// entries, deleted too, need only carry one checksum.
TEST(FatLongNameEdges, OnlyEntriesWithTheShortEntrysChecksumAreItsName) {
    struct Case {
        const char* what;
        std::string shortName;  // as it stands on the disk
        std::string checksumOf;  // the 11 name bytes the entries' checksum is of
        bool deleted;
        int result;
    } cases[] = {
        {"its own", "TWOPAR~1TXT", "TWOPAR~1TXT", false, 0},
        {"another's", "TWOPAR~1TXT", "OTHER   TXT", false, 1},
        {"deleted, its own", "\xE5WOPAR~1TXT", "TWOPAR~1TXT", true, 0},
    };
    const std::u16string name = u"A name of two parts.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandVolume v(FatType::Fat16, 1);
        auto dir = FatDirectorySectors::Chain(v.layout, {2});
        std::vector<std::string> es = LongNameEntries(name, c.checksumOf, c.deleted);
        es.push_back(ShortEntry(c.shortName, 0x20, 9));
        v.PutEntries(dir, 0, 0, es);
        v.Save();
        ScopedImageSource source(v.path, kSector);
        const std::string copy = v.Sector(64);
        std::u16string out;
        EXPECT_EQ(ReadFatLongName(reinterpret_cast<const uint8_t*>(copy.data()), v.layout, out, 64, 64,
                                  dir.PreviousFn()),
                  c.result);
        EXPECT_EQ(out, c.result == 0 ? name : u"");
    }
}

TEST(FatLongNameEdges, FixedRootStopsAtItsFirstSector) {
    HandVolume v(FatType::Fat16, 1);
    v.layout.rootDirectory = 40;
    v.layout.rootDirSectors = 4;
    auto root = FatDirectorySectors::FixedRoot(v.layout);
    uint64_t prev = 0;
    EXPECT_FALSE(root.Previous(40, prev));
    ASSERT_TRUE(root.Previous(43, prev));
    EXPECT_EQ(prev, 42u);
    EXPECT_FALSE(root.Previous(44, prev));
    EXPECT_EQ(root.Count(), 4u);
}

struct ChainCase {
    const char* what;
    FatType type;
    std::vector<std::pair<uint32_t, uint32_t>> fat;  // cluster -> value
    uint32_t first;
    uint32_t maxClusters;
    std::vector<uint32_t> expected;
    uint32_t sectorsPerFat = 16;
};

class FatChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FatChain, EndsWhereItShould) {
    const auto& c = GetParam();
    HandVolume v(c.type, 1, c.sectorsPerFat);
    std::string fat = v.Fat();
    for (auto [cl, value] : c.fat) {
        if (c.type == FatType::Fat16) PutFat16(fat, cl, uint16_t(value));
        if (c.type == FatType::Fat32) PutFat32(fat, cl, value);
        if (c.type == FatType::Fat12) PutFat12(fat, cl, uint16_t(value));
    }
    v.SetFat(fat);
    v.Save();
    ScopedImageSource source(v.path, kSector);
    EXPECT_EQ(ReadFatChain(v.layout, c.first, c.maxClusters), c.expected);
}

std::vector<std::pair<uint32_t, uint32_t>> ChainRun(uint32_t from, uint32_t count, uint32_t end) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i + 1 < count; ++i) out.push_back({from + i, from + i + 1});
    out.push_back({from + count - 1, end});
    return out;
}
std::vector<uint32_t> Seq(uint32_t from, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(from + i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatChain,
    ::testing::Values(
        ChainCase{"fat16_end_ffff", FatType::Fat16, {{5, 6}, {6, 0xFFFF}}, 5, 0, {5, 6}},
        ChainCase{"fat16_end_fff8", FatType::Fat16, {{5, 6}, {6, 0xFFF8}}, 5, 0, {5, 6}},
        ChainCase{"fat16_bad_cluster", FatType::Fat16, {{5, 0xFFF7}}, 5, 0, {5}},
        ChainCase{"fat16_free", FatType::Fat16, {{5, 0}}, 5, 0, {5}},
        ChainCase{"fat16_into_reserved", FatType::Fat16, {{5, 1}}, 5, 0, {5}},
        ChainCase{"fat16_loop", FatType::Fat16, {{5, 6}, {6, 7}, {7, 5}}, 5, 0, {5, 6, 7}},
        ChainCase{"fat16_self_loop", FatType::Fat16, {{5, 5}}, 5, 0, {5}},
        ChainCase{"fat16_past_volume", FatType::Fat16, {{5, 6}, {6, 0x7000}}, 5, 0, {5, 6}},
        ChainCase{"fat16_limit_26_of_40", FatType::Fat16, ChainRun(10, 40, 0xFFFF), 10, kFatDeletedFolderMaxClusters,
                  Seq(10, 26)},
        ChainCase{"fat16_whole_40", FatType::Fat16, ChainRun(10, 40, 0xFFFF), 10, 0, Seq(10, 40)},
        ChainCase{"fat16_first_outside", FatType::Fat16, {{0, 5}}, 0, 0, {0}},
        ChainCase{"fat32_end_fffffff8", FatType::Fat32, {{5, 6}, {6, 0x0FFFFFF8}}, 5, 0, {5, 6}},
        ChainCase{"fat32_top_bits_ignored", FatType::Fat32, {{5, 0xF0000006}, {6, 0xFFFFFFFF}}, 5, 0, {5, 6}},
        ChainCase{"fat32_bad_cluster", FatType::Fat32, {{5, 0x0FFFFFF7}}, 5, 0, {5}},
        ChainCase{"fat32_loop", FatType::Fat32, {{5, 6}, {6, 5}}, 5, 0, {5, 6}},
        // The FAT is read in windows: forward past one, back before one, and
        // a window cut short by the FAT's end.
        ChainCase{"fat32_jumps_between_windows",
                  FatType::Fat32,
                  {{5, 4000}, {4000, 2000}, {2000, 3000}, {3000, 6}, {6, 0x0FFFFFFF}},
                  5,
                  0,
                  {5, 4000, 2000, 3000, 6},
                  40},
        ChainCase{
            "fat12_across_sector", FatType::Fat12, {{340, 341}, {341, 342}, {342, 0xFFF}}, 340, 0, {340, 341, 342}},
        ChainCase{"fat12_bad_cluster", FatType::Fat12, {{4, 5}, {5, 0xFF7}}, 4, 0, {4, 5}},
        ChainCase{"fat12_loop", FatType::Fat12, {{4, 5}, {5, 4}}, 4, 0, {4, 5}},
        ChainCase{"fat12_end_ff8", FatType::Fat12, {{3, 4}, {4, 0xFF8}}, 3, 0, {3, 4}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FatChainLimits, ClusterLimitFollowsFatSizeAndVolumeEnd) {
    FatLayout l;
    l.type = FatType::Fat16;
    l.sectorsPerCluster = 4;
    l.sectorsPerFat = 2;  // 512 entries
    l.fat1Start = 1;
    l.dataBaseSector = 100;
    ASSERT_TRUE(ComputeFatClusterLimit(l));
    EXPECT_EQ(l.clusterLimit, 512u);
    l.endSector = 100 + 4 * 300;  // room for clusters below 300
    ASSERT_TRUE(ComputeFatClusterLimit(l));
    EXPECT_EQ(l.clusterLimit, 300u);
    l.sectorsPerCluster = 0;
    EXPECT_FALSE(ComputeFatClusterLimit(l));
    EXPECT_FALSE(l.IsDataCluster(2));
}

// The scan's own chain follower: the scan geometry, the list of the candidate
// lists, and the 26-cluster limit of a deleted folder.
TEST(FatChainLimits, FollowFatChainOnTheScannedVolume) {
    HandVolume v(FatType::Fat16, 1);
    std::string fat = v.Fat();
    for (auto [cl, value] : ChainRun(10, 40, 0xFFFF)) PutFat16(fat, cl, uint16_t(value));
    v.SetFat(fat);
    v.Save();
    ScopedImageSource source(v.path, kSector);
    g_ScanVolumeGeometry = VolumeGeometry{};
    g_ScanVolumeGeometry.sectorsPerCluster = v.layout.sectorsPerCluster;
    g_ScanVolumeGeometry.sectorsPerFat = v.layout.sectorsPerFat;
    g_ScanVolumeGeometry.fat1Start = v.layout.fat1Start;
    g_ScanVolumeGeometry.dataBaseSector = v.layout.dataBaseSector;
    g_ScanFileSystem = u"FAT16";
    for (auto [limit, expected] : {std::pair{kFatDeletedFolderChainLimit, Seq(10, 26)}, std::pair{0u, Seq(10, 40)}}) {
        ClusterList list;
        FollowFatChain(&list, 10, limit);
        std::vector<uint32_t> got;
        for (ClusterListNode* n = list.head; n; n = n->next) got.push_back(n->cluster);
        EXPECT_EQ(got, expected);
        FreeNodeList(&list);
    }
    g_ScanFileSystem.clear();
}

// Directory clusters laid out by hand on a volume of one-sector clusters,
// for where a folder's directory goes on when its FAT entry is free.
struct DirCluster {
    uint32_t cluster;
    bool start;                   // a folder's first cluster ("." and "..")
    std::vector<uint32_t> files;  // first clusters of its file entries
    bool full = true;             // no free entry (else one follows the files)
};

void PutDirCluster(HandVolume& v, const DirCluster& d) {
    std::string bytes;
    if (d.start) {
        bytes += ShortEntry(".          ", 0x10, d.cluster);
        bytes += ShortEntry("..         ", 0x10, 0);
    }
    // Written on 4 July 2015, as every entry carries the date it was written.
    constexpr uint16_t kWritten = (35 << 9) | (7 << 5) | 4;
    for (size_t i = 0; i < d.files.size(); ++i)
        bytes += ShortEntry("F" + std::to_string(i) + "      DAT", 0x20, d.files[i], 100, kWritten);
    ASSERT_EQ(bytes.size() == kSector, d.full);
    v.Put(v.layout.ClusterSector(d.cluster), 0, bytes);
}

std::vector<uint32_t> Files(uint32_t from, uint32_t count) { return Seq(from, count); }

struct FolderClustersCase {
    const char* what;
    std::vector<DirCluster> clusters;
    std::vector<std::pair<uint32_t, uint32_t>> fat;  // cluster -> value
    std::map<uint32_t, std::vector<uint32_t>> expected;  // first cluster -> its directory
};

class FatFolderClustersOnDisk : public ::testing::TestWithParam<FolderClustersCase> {};

// Each folder gets the same clusters: asked for in their order on the disk
// (as a scan reads parents first), asked for in any order once they were
// worked out together, and after a pass that saw every cluster.
TEST_P(FatFolderClustersOnDisk, EachFolderGetsItsOwnClusters) {
    const auto& c = GetParam();
    HandVolume v(FatType::Fat16, 1);
    for (const DirCluster& d : c.clusters) PutDirCluster(v, d);
    std::string fat = v.Fat();
    for (auto [cl, value] : c.fat) PutFat16(fat, cl, uint16_t(value));
    v.SetFat(fat);
    v.Save();
    ScopedImageSource source(v.path, kSector);
    std::vector<uint32_t> firsts;
    for (const auto& [first, dir] : c.expected) firsts.push_back(first);
    for (const char* how : {"in order", "worked out", "all seen"}) {
        SCOPED_TRACE(how);
        FatFolderClusters folders(v.layout);
        std::vector<uint32_t> order = firsts;
        if (how != std::string("in order")) std::reverse(order.begin(), order.end());
        if (how == std::string("worked out")) folders.WorkOut(firsts);
        if (how == std::string("all seen")) {
            for (uint32_t cl = 2; cl < v.layout.clusterLimit; ++cl) {
                const std::string bytes = v.Sector(v.layout.ClusterSector(cl));
                folders.Saw(cl, reinterpret_cast<const uint8_t*>(bytes.data()));
            }
            folders.SawAllBelow(v.layout.clusterLimit);
        }
        for (uint32_t first : order) EXPECT_EQ(folders.Of(first, 0), c.expected.at(first)) << first;
        if (how == std::string("all seen")) EXPECT_EQ(folders.ClustersLookedAt(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatFolderClustersOnDisk,
    ::testing::Values(
        // A sub-folder made while its parent's first cluster had room, filled
        // after the parent grew: the parent's second cluster follows what the
        // parent held; the sub-folder's follows its own files.
        FolderClustersCase{"sub_folder_filled_late",
                           {{10, true, Files(11, 14)}, {25, true, Files(60, 14)}, {40, false, Files(41, 3), false},
                            {80, false, Files(81, 2), false}},
                           {},
                           {{10, {10, 40}}, {25, {25, 80}}}},
        // Written depth first: the sub-folder's clusters come before the
        // parent goes on.
        FolderClustersCase{"depth_first",
                           {{10, true, Files(11, 14)}, {30, true, Files(31, 14)}, {50, false, Files(51, 16)},
                            {70, false, Files(71, 1), false}, {90, false, Files(91, 4), false}},
                           {},
                           {{10, {10, 90}}, {30, {30, 50, 70}}}},
        // A cluster of entries that the FAT gives to something else, and
        // the data between, are passed over.
        FolderClustersCase{"cluster_in_use_passed_over",
                           {{10, true, Files(11, 14)}, {30, false, Files(31, 2), false}, {50, false, Files(51, 2), false}},
                           {{30, 0xFFFF}},
                           {{10, {10, 50}}}},
        // A folder whose first cluster has room ends there.
        FolderClustersCase{"ends_in_its_first_cluster",
                           {{10, true, Files(11, 5), false}, {20, false, Files(21, 2), false}},
                           {},
                           {{10, {10}}}},
        // Where the FAT chains a folder, the chain is its directory.
        FolderClustersCase{"chained_by_the_fat",
                           {{10, true, Files(12, 14)}, {11, false, Files(30, 2), false}, {40, false, Files(41, 2), false}},
                           {{10, 11}, {11, 0xFFFF}},
                           {{10, {10, 11}}}},
        // Full to its end and nothing after it: the volume ends it.
        FolderClustersCase{"full_to_the_volume_end", {{10, true, Files(11, 14)}}, {}, {{10, {10}}}}),
    [](const auto& info) { return std::string(info.param.what); });

// Full first clusters of folders with nothing after them, asked for last to
// first (each then looks on to the volume's end): every cluster of the volume
// is read once at most.
TEST(FatFolderClustersBound, EachClusterIsLookedAtOnce) {
    HandVolume v(FatType::Fat16, 1);
    std::vector<uint32_t> starts;
    for (uint32_t c = 10; c + 15 < v.layout.clusterLimit; c += 40) {
        PutDirCluster(v, {c, true, Files(c + 1, 14)});
        starts.push_back(c);
    }
    v.Save();
    ScopedImageSource source(v.path, kSector);
    FatFolderClusters folders(v.layout);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) EXPECT_EQ(folders.Of(*it, 0), std::vector<uint32_t>{*it});
    EXPECT_LE(folders.ClustersLookedAt(), uint64_t(v.layout.clusterLimit));
    EXPECT_GT(starts.size(), 50u);
}

}  // namespace
}  // namespace velm::test
