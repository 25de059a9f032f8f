#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "engine/save/recovery_filter.h"
#include "engine/save/fat_saver.h"
#include "engine/save/state.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "tests/save/save_test_support.h"

namespace velm {
namespace {

using test::PatternBytes;

// A FAT volume made by mkfs.fat and filled by mtools in the given zone:
// a small file, a fragmented file, an empty file, a large file and a deleted
// file, all with known bytes and times.
struct FatVolume {
    std::string image;
    std::string fsType;
    time_t mtime = 0;
};

constexpr int kClusterBytes = 1024;

std::string Content(const std::string& name) {
    if (name == "SMALL.TXT") return PatternBytes(1000, 1);
    if (name == "HOLE.BIN") return PatternBytes(3 * kClusterBytes, 2);
    if (name == "WALL.BIN") return PatternBytes(2 * kClusterBytes, 3);
    if (name == "FRAG.BIN") return PatternBytes(6 * kClusterBytes + 100, 4);
    if (name == "EMPTY.TXT") return "";
    if (name == "LARGE.BIN") return PatternBytes(700 * 1024 + 3, 5);
    if (name == "DEL.BIN") return PatternBytes(5 * kClusterBytes - 7, 6);
    return {};
}

FatVolume MakeVolume(const std::string& fsType, const char* zone) {
    FatVolume v;
    v.fsType = fsType;
    test::ScopedTimeZone tz(zone);
    v.mtime = test::LocalTime(2015, 7, 4, 10, 20);
    std::string name = "save_" + fsType + "_" + std::string(zone) + ".img";
    for (char& c : name)
        if (c == '/') c = '_';
    v.image = test::CachedFixture(name, [&](const std::string& path) {
        test::TempDir dir;
        const bool fat12 = fsType == "FAT12", fat32 = fsType == "FAT32";
        test::MakeSparseFile(path, fat32 ? 80u << 20 : fat12 ? 3u << 20 : 8u << 20);
        test::MakeFat(path, {"-F", fat32 ? "32" : fat12 ? "12" : "16", "-s", "2", "-S", "512"});
        auto put = [&](const std::string& file) {
            test::WriteFileBytes(dir / file, Content(file));
            test::SetMtime(dir / file, v.mtime);
            test::Mcopy(path, dir / file, "/" + file);
        };
        // HOLE leaves a gap in front of WALL that FRAG fills first and then
        // continues behind WALL: a fragmented chain.
        put("SMALL.TXT");
        put("HOLE.BIN");
        put("WALL.BIN");
        test::Mdel(path, "/HOLE.BIN");
        // FAT32 keeps a next-free hint in its FSInfo sector that would skip
        // the gap; "unknown" makes mtools search from the start.
        if (fsType == "FAT32") test::WriteAt(path, 512 + 0x1EC, std::string(4, '\xFF'));
        put("FRAG.BIN");
        put("EMPTY.TXT");
        put("LARGE.BIN");
        put("DEL.BIN");
        test::Mdel(path, "/DEL.BIN");
    });
    return v;
}

class FatSaverTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test::ResetSaveState();
        ScopedBridgeSet();
    }
    void TearDown() override { test::ResetSaveState(); }
    void ScopedBridgeSet() { previous_ = SetUserBridge(&bridge_); }
    ~FatSaverTest() override { SetUserBridge(previous_); }

    // Saves the file that fls names path (deleted ones by their fls name).
    bool Save(const FatVolume& v, const std::string& flsPath, const std::string& name, uint32_t size,
              std::string& target, bool deleted = false) {
        uint32_t fat2 = 0;
        FatSaveSource source{test::FatLayoutOfImage(v.image, fat2), 0};
        source.fat2Start = fat2;
        long inode = test::FlsInode(v.image, flsPath);
        EXPECT_GE(inode, 0) << flsPath;
        long long sector = test::IstatFirstSector(v.image, inode);
        uint32_t cluster =
            sector < 0
                ? 0
                : static_cast<uint32_t>((sector - source.layout.dataBaseSector) / source.layout.sectorsPerCluster);
        std::u16string wide(name.begin(), name.end());
        target = out_ / (subfolder_ + name);
        tm local{};
        time_t t = v.mtime;
        localtime_r(&t, &local);
        uint16_t date =
            static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
        uint16_t time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5));
        return SaveFatFile(&progress_, source, target, wide, size, cluster, true, deleted, time, date);
    }

    ScriptedBridge bridge_;
    UserBridge* previous_ = nullptr;
    HeadlessCopyProgress progress_;
    test::TempDir out_;
    std::string subfolder_;
};

TEST_P(FatSaverTest, LiveAndDeletedFilesAreByteEqualWithTheirTime) {
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        FatVolume v = MakeVolume(GetParam(), zone);
        test::ScopedImageSource source(v.image, 512);
        test::ScopedTimeZone tz(zone);
        subfolder_ = std::string(zone[0] == 'E' ? "berlin" : "newyork") + "/";
        ::mkdir((out_ / subfolder_).c_str(), 0755);
        for (const char* file : {"SMALL.TXT", "FRAG.BIN", "EMPTY.TXT", "LARGE.BIN", "WALL.BIN"}) {
            std::string target;
            std::string content = Content(file);
            ASSERT_TRUE(Save(v, file, file, static_cast<uint32_t>(content.size()), target)) << file << " " << zone;
            EXPECT_EQ(test::ReadFileBytes(target), content) << file;
            EXPECT_EQ(test::ReadFileBytes(target), test::Icat(v.image, test::FlsInode(v.image, file))) << file;
            EXPECT_EQ(test::Mtime(target), v.mtime) << file << " " << zone;
        }
        // The deleted file's FAT entries are cleared: it is saved from its
        // first cluster on, as contiguous clusters.
        std::string target;
        std::string content = Content("DEL.BIN");
        ASSERT_TRUE(Save(v, "_EL.BIN", "DEL.BIN", static_cast<uint32_t>(content.size()), target, true));
        EXPECT_EQ(test::ReadFileBytes(target), content);
        EXPECT_EQ(test::Mtime(target), v.mtime);
    }
    EXPECT_EQ(bridge_.Asked().size(), 0u);
}

TEST_P(FatSaverTest, FragmentedFileFollowsItsChainAndDeletedFileIsContiguous) {
    FatVolume v = MakeVolume(GetParam(), "UTC");
    test::ScopedImageSource source(v.image, 512);
    uint32_t fat2 = 0;
    FatSaveSource fat{test::FatLayoutOfImage(v.image, fat2), fat2};
    long inode = test::FlsInode(v.image, "FRAG.BIN");
    uint32_t first = static_cast<uint32_t>((test::IstatFirstSector(v.image, inode) - fat.layout.dataBaseSector) /
                                           fat.layout.sectorsPerCluster);
    uint32_t size = static_cast<uint32_t>(Content("FRAG.BIN").size());
    std::vector<uint32_t> clusters = SaveFatClusters(fat, first, size);
    ASSERT_EQ(clusters.size(), 7u);
    bool jumps = false;
    for (size_t i = 1; i < clusters.size(); ++i) jumps |= clusters[i] != clusters[i - 1] + 1;
    EXPECT_TRUE(jumps) << "the fixture should hold a fragmented file";
    // A chain longer than the size needs is cut one past the count and rejected.
    EXPECT_EQ(BuildSaveFatChain(fat.layout, first, fat.layout.fat1Start, 3).size(), 4u);
    EXPECT_EQ(BuildSaveFatChain(fat.layout, first, fat.layout.fat1Start, 0).size(), 1u);
    EXPECT_EQ(BuildSaveFatChain(fat.layout, first, 0, 7).size(), 1u);
    // Only the second FAT, and the second FAT when the first is not asked.
    g_FatChainSource = ChainSecondFatOnly;
    EXPECT_EQ(SaveFatClusters(fat, first, size), clusters);
    g_FatChainSource = 7;  // any other value: contiguous
    std::vector<uint32_t> contiguous = SaveFatClusters(fat, first, size);
    ASSERT_EQ(contiguous.size(), 7u);
    EXPECT_EQ(contiguous.back(), first + 6);
}

TEST_P(FatSaverTest, ZeroClusterSizeLeavesTheFileOutWithoutDividingByZero) {
    FatVolume v = MakeVolume(GetParam(), "UTC");
    test::ScopedImageSource source(v.image, 512);
    uint32_t fat2 = 0;
    FatSaveSource fat{test::FatLayoutOfImage(v.image, fat2), fat2};
    fat.layout.sectorsPerCluster = 0;
    std::string target = out_ / "x";
    std::u16string name = u"x";
    EXPECT_FALSE(SaveFatFile(&progress_, fat, target, name, 1000, 5, true, false, 0, 0));
    EXPECT_TRUE(SaveFatClusters(fat, 5, 1000).empty());
    EXPECT_FALSE(PathEntryExists(target));
}

// FAT12 is saved along its chains too (its 12-bit entries read like the others).
INSTANTIATE_TEST_SUITE_P(Fat, FatSaverTest, ::testing::Values("FAT12", "FAT16", "FAT32"));

}  // namespace
}  // namespace velm
