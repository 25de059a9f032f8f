// The test driver velmscan: its table, its source kinds and its help.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/image_set.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::NtfsLayout;
using test::RunTool;

std::string Velmscan(const std::vector<std::string>& args, int expectedExit = 0) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ToolResult r = RunTool(argv);
    EXPECT_EQ(r.exitCode, expectedExit) << r.output;
    return r.output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

class VelmscanTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(VelmscanTest, PrintsOneTabSeparatedRowPerItem) {
    const NtfsLayout layout{512, 4096};
    const std::string image = test::FilledNtfsImage(layout);
    const std::vector<std::string> lines = Lines(Velmscan({image}));
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[0], "#kind\tid\tparent\tdeleted\tsize\tmodified\tcreated\taccessed\tvolume\tname");
    EXPECT_EQ(lines[1].substr(0, 23), "D\t268435455\t5\tn\t-\t0\t0\t0");
    std::string docs, small;
    for (const auto& e : test::ListWithFls(image, false)) {
        if (e.path == "Docs") docs = std::to_string(e.inode);
        if (e.path == "Docs/small.txt") small = std::to_string(e.inode);
    }
    uint64_t modified = 0, accessed = 0;
    for (const auto& item : test::FilledNtfsManifest(layout))
        if (item.path == "Docs/small.txt") modified = item.modified, accessed = item.accessed;
    bool seen = false;
    for (const std::string& line : lines) {
        if (line.rfind("F\t" + small + "\t", 0) != 0) continue;
        seen = true;
        EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t', line.find('\t', line.find('\t', 2) + 1) + 1) + 1)),
                  "F\t" + small + "\t" + docs + "\tn\t20");
        EXPECT_NE(line.find("\t" + std::to_string(modified) + "\t"), std::string::npos);
        EXPECT_NE(line.find("\t" + std::to_string(accessed) + "\t-\tsmall.txt"), std::string::npos);
    }
    EXPECT_TRUE(seen);
}

TEST_F(VelmscanTest, AVolumeInsideADiskAndAnImageSetGiveTheSameTable) {
    const NtfsLayout layout{4096, 4096};
    const std::string image = test::FilledNtfsImage(layout);
    const std::string plain = Velmscan({"--sector-size", "4096", image});
    test::TempDir dir;
    // The volume at sector 256 of a disk with 4096-byte sectors.
    const std::string disk = dir / "disk.img";
    test::MakeSparseFile(disk, test::FileSize(image) + 256 * 4096 + (1 << 20));
    test::CopyInto(disk, 256 * 4096, image);
    EXPECT_EQ(Velmscan({"--sector-size", "4096", "--offset", "256", disk}), plain);
    // A disk-image set whose bps.dmg gives the sector size.
    fs::create_directory(dir / "set");
    fs::create_symlink(image, ImagePiecePath(dir / "set", 0));
    test::WriteFileBytes(dir / "set/" + kImageSetSectorSizeFile, std::string("\x00\x10\x00\x00", 4));
    EXPECT_EQ(Velmscan({dir / "set"}), plain);
}

TEST_F(VelmscanTest, HelpDocumentsTheTableAndBadArgumentsAreRefused) {
    const std::string help = Velmscan({"--help"});
    for (const char* word : {"ntfs-deleted", "--offset", "--sector-size", "kind", "parent", "deleted", "modified",
                             "FILETIME", "Exit status"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    Velmscan({"--analysis", "no-such-analysis", "x.img"}, 2);
    Velmscan({"--offset", "abc", "x.img"}, 2);
    Velmscan({"/nonexistent/image.img"}, 1);
    test::TempDir dir;
    test::MakeSparseFile(dir / "blank.img", 1 << 20);
    Velmscan({dir / "blank.img"}, 1);
}

}  // namespace
}  // namespace velm
