// The test driver velmscan: its table, its source kinds and its help.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/text.h"
#include "storage/image_set.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::NtfsLayout;
using test::RunTool;

// Runs the driver with args after its path and returns what RunTool captured. A wrong exit code is
// recorded with the output but does not stop the test, so callers can still compare whole tables.
std::string Velmscan(const std::vector<std::string>& args, int expectedExit = 0) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ToolResult r = RunTool(argv);
    EXPECT_EQ(r.exitCode, expectedExit) << r.output;
    return r.output;
}

// Splits on '\n' only. A final newline adds no empty line, so "a\nb\n" gives two lines. An empty
// line inside the text is kept, and empty text gives no lines.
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
        // Every test of this fixture needs filled volumes, so it is skipped with the reason
        // NtfsFillUnavailable gives when they cannot be made here.
        if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(VelmscanTest, PrintsOneTabSeparatedRowPerItem) {
    const NtfsLayout layout{512, 4096};
    const std::string image = test::FilledNtfsImage(layout);
    const std::vector<std::string> lines = Lines(Velmscan({image}));
    // More than 20 lines: the header row plus rows for the many items the filled volume holds.
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[0], "#kind\tid\tparent\tdeleted\tsize\tmodified\tcreated\taccessed\tvolume\tname");
    // The first 23 characters cover kind through accessed. The first row must be a folder with id
    // 268435455 and parent 5, no size and zero times.
    EXPECT_EQ(lines[1].substr(0, 23), "D\t268435455\t5\tn\t-\t0\t0\t0");
    std::string docs, small;
    // The inodes come from fls, so the driver's id and parent columns are checked against another
    // reader of the same image.
    for (const auto& e : test::ListWithFls(image, false)) {
        if (e.path == "Docs") docs = std::to_string(e.inode);
        if (e.path == "Docs/small.txt") small = std::to_string(e.inode);
    }
    uint64_t modified = 0, accessed = 0;
    for (const auto& item : test::FilledNtfsManifest(layout))
        if (item.path == "Docs/small.txt") modified = item.modified, accessed = item.accessed;
    bool seen = false;
    for (const std::string& line : lines) {
        // rfind at position 0 tests for a prefix: only the row of small.txt, kind F, goes on.
        if (line.rfind("F\t" + small + "\t", 0) != 0) continue;
        seen = true;
        // Starting past "F\t", each find moves to the next tab. The fourth find lands on the tab
        // after size, so the prefix holds kind, id, parent, deleted and size: 20 bytes, not
        // deleted.
        EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t', line.find('\t', line.find('\t', 2) + 1) + 1) + 1)),
                  "F\t" + small + "\t" + docs + "\tn\t20");
        EXPECT_NE(line.find("\t" + std::to_string(modified) + "\t"), std::string::npos);
        // The accessed time is followed by volume "-" and the name, which pins it to the last time
        // column.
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
    // Room for the volume after 256 sectors of 4096 bytes, plus 1 MiB to spare past its end.
    test::MakeSparseFile(disk, test::FileSize(image) + 256 * 4096 + (1 << 20));
    test::CopyInto(disk, 256 * 4096, image);
    // --offset counts sectors of --sector-size: 256 × 4096 bytes puts the volume 1 MiB into the
    // disk.
    EXPECT_EQ(Velmscan({"--sector-size", "4096", "--offset", "256", disk}), plain);
    // A disk-image set whose bps.dmg gives the sector size.
    fs::create_directory(dir / "set");
    // Piece 0 is a link to the image, so the set reads the same bytes without a copy.
    fs::create_symlink(image, ImagePiecePath(dir / "set", 0));
    test::WriteFileBytes(dir / "set/" + kImageSetSectorSizeFile, std::string("\x00\x10\x00\x00", 4));
    // No --sector-size is given here, so the table can only match the 4096-byte run if the set's
    // side file supplies that size.
    EXPECT_EQ(Velmscan({dir / "set"}), plain);
}

TEST_F(VelmscanTest, HelpDocumentsTheTableAndBadArgumentsAreRefused) {
    const std::string help = Velmscan({"--help"});
    for (const char* word : {"ntfs-deleted", "--offset", "--sector-size", "kind", "parent", "deleted", "modified",
                             "FILETIME", "Exit status"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Exit 2 for arguments that cannot be used; exit 1 for a missing source and for a zero-filled
    // one in which no volume is found.
    Velmscan({"--analysis", "no-such-analysis", "x.img"}, 2);
    Velmscan({"--offset", "abc", "x.img"}, 2);
    Velmscan({"/nonexistent/image.img"}, 1);
    test::TempDir dir;
    test::MakeSparseFile(dir / "blank.img", 1 << 20);
    Velmscan({dir / "blank.img"}, 1);
}

// ---- ranges and sources the driver refuses ----

// The bound on a run that, when the driver is broken, would go on for minutes
// or wait forever.
constexpr int kBoundSeconds = 30;

test::ToolResult VelmscanWithin(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every run is bounded by kBoundSeconds, so a driver that hangs fails the test instead of
    // stalling the suite.
    return test::RunToolWithin(argv, kBoundSeconds);
}

// A run of the driver on a source and what it must end with.
struct DriverRun {
    std::vector<std::string> args;
    int exit;
    std::string output;  // standard output and standard error together
};

void ExpectRuns(const std::vector<DriverRun>& runs, const std::string& source) {
    for (const DriverRun& run : runs) {
        std::vector<std::string> args = run.args;
        // The source is always the last argument. The trace names the whole argument list, so a
        // failing case can be told apart.
        args.push_back(source);
        SCOPED_TRACE(::testing::PrintToString(args));
        const test::ToolResult r = VelmscanWithin(args);
        EXPECT_EQ(r.exitCode, run.exit) << r.output;
        // The output must match exactly, so any extra line also fails.
        EXPECT_EQ(r.output, run.output);
    }
}

// A 64 MiB volume made by mkntfs: 131072 sectors, the last one 131071.
std::string RangeNtfsVolume() {
    // The lambda makes the 64 MiB volume at path when CachedFixture has to build it.
    return test::CachedFixture("velmscan-range-ntfs-64m.img", [](const std::string& path) {
        test::MakeSparseFile(path, 64u << 20);
        test::MakeNtfs(path, {});
    });
}

TEST(VelmscanRanges, ARangeOffTheSourceIsRefusedAtOnce) {
    const std::string volume = RangeNtfsVolume();
    const std::string endPast =
        "velmscan: End sector should not be bigger than 131072, the sector after the last sector of the device "
        "(131071).\n";
    const std::string startPast =
        "velmscan: Start sector should not be bigger than the last sector of the device "
        "(131071).\n";
    test::TempDir out;
    // Ends of 2^40, 2^63 and 2^64−1 must give the same refusal as 131073, so a huge number is not
    // wrapped into range. An end of 131072, the sector count, is accepted.
    ExpectRuns(
        {
            {{"--analysis", "ntfs-partitions", "--end", "1099511627776"}, 2, endPast},  // 2^40
            {{"--analysis", "ntfs-partitions", "--end", "9223372036854775808"}, 2, endPast},
            {{"--analysis", "ntfs-partitions", "--end", "18446744073709551615"}, 2, endPast},
            {{"--analysis", "ntfs-partitions", "--end", "131073"}, 2, endPast},
            {{"--analysis", "ntfs-partitions", "--offset", "9223372036854775808"}, 2, startPast},
            {{"--offset", "131072"}, 2, startPast},
            {{"--analysis", "ntfs-formatted", "--offset", "100", "--end", "100"},
             2,
             "velmscan: End lSectorNoRead should be bigger than start lSectorNoRead.\n"},
            {{"--offset", "-1"}, 2, "velmscan: --offset needs a number\n"},
            {{"--image", out.path(), "--end", "262144"}, 2, endPast},
            // The whole source is a range that may be given.
            {{"--analysis", "ntfs-partitions", "--end", "131072"}, 0, "#filesystem\t1\tNTFS\t0\t131071\t8\t0\n"},
        },
        volume);
    // The out-of-range --image run must be refused before any piece is written.
    EXPECT_TRUE(fs::is_empty(out.path())) << "no image was begun";
}

TEST(VelmscanRanges, ScansRefuseAnAreaPastWhat32BitSectorNumbersHold) {
    test::TempDir dir;
    const std::string disk = dir / "huge.img";
    // 2048 sectors past 2^32, so the disk's last 1 MiB lies beyond what 32-bit sector numbers
    // reach.
    const uint64_t sectors = (1ull << 32) + 2048;
    try {
        test::MakeSparseFile(disk, sectors * 512);
    } catch (const std::exception& e) {
        // Skipped rather than failed when the file system here cannot hold a sparse file this
        // large.
        GTEST_SKIP() << "no sparse file of 2 TiB here: " << e.what();
    }
    const std::string refusal =
        "velmscan: the scans record sector numbers of 32 bits: the area scanned must lie below sector 4294967296 "
        "(--offset, --end)\n";
    // fat-partitions with no range covers the whole disk. An end of 4294967297 includes sector
    // 4294967296. An offset of 4294967296 starts there. All three are refused.
    ExpectRuns(
        {
            {{"--analysis", "fat-partitions"}, 2, refusal},
            {{"--analysis", "ntfs-formatted", "--end", "4294967297"}, 2, refusal},
            {{"--offset", "4294967296"}, 2, refusal},
        },
        disk);
    // An image copies any range of the source.
    const test::ToolResult image =
        VelmscanWithin({"--image", dir.path(), "--offset", "4294967296", "--end", std::to_string(sectors), disk});
    EXPECT_EQ(image.exitCode, 0) << image.output;
    // Sectors 2^32 through the end, 2048 of 512 bytes, are copied: one 1 MiB piece.
    EXPECT_EQ(test::FileSize(ImagePiecePath(dir.path(), 0)), 2048u * 512);
}

// A set whose piece or side file is a pipe (nobody writing to it) or a link
// to /dev/zero: a deleted-data scan and an image of it end at once, naming it.
TEST(VelmscanSets, APieceOrSideFileThatIsNoRegularFileIsRefusedByName) {
    const std::string volume = test::CachedFixture("velmscan-set-fat32.img", [](const std::string& path) {
        test::MakeSparseFile(path, 40u << 20);
        test::MakeFat(path, {"-F", "32", "-s", "1"});
    });
    const struct {
        const char* name;
        bool pipe;  // else a link to /dev/zero
    } cases[] = {{"DiskImage1.dmg", true}, {"bps.dmg", true}, {"DiskImage1.dmg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.pipe ? " a pipe" : " a link to /dev/zero"));
        test::TempDir set, out;
        // Piece 0 links to a real FAT32 volume, so the odd entry is the only reason to refuse.
        fs::create_symlink(volume, ImagePiecePath(set.path(), 0));
        const std::string entry = set / c.name;
        if (c.pipe)
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", entry);
        // The expected text is built from ImageSetRefusalText, converted from UTF-16, so the test
        // follows the library's wording for that entry.
        const std::string refusal = "velmscan: " + Utf16ToUtf8(ImageSetRefusalText(entry)) + "\n";
        // A FIFO with no writer blocks an open for reading, so the bound on each run also catches
        // a driver that opens it.
        ExpectRuns({{{"--analysis", "fat32-deleted"}, 1, refusal}, {{"--image", out.path()}, 1, refusal}}, set.path());
        // The refused image run must leave its output folder empty.
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
}

// Starts velmscan with args; its pid.
pid_t StartVelmscan(const std::vector<std::string>& args, const std::string& tmp) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // Both standard output and standard error go to /dev/null.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    // Returns −1 when fork fails; the caller asserts a positive pid.
    return pid;
}

// True once the process holds path open (it is reading the source).
bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    // With error_code, a process that has already gone yields no entries, so the answer is false
    // rather than an exception.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        // The link text must equal path exactly, which is why the test passes a canonical path.
        if (fs::read_symlink(fd.path(), linkError) == path) return true;
    }
    return false;
}

// The folders in root, or in the system's temporary folder under the name
// the driver once gave its private folders, that hold a link to image.
std::vector<std::string> FoldersReferringTo(const std::string& image, const std::string& root) {
    std::vector<std::string> found;
    std::vector<fs::path> folders;
    std::error_code ec;
    // Errors are ignored: a missing root or /tmp just adds no folders.
    for (const auto& entry : fs::directory_iterator(root, ec)) folders.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator("/tmp", ec))
        if (entry.path().filename().string().rfind("velmscan-", 0) == 0) folders.push_back(entry.path());
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code linkError;
            if (entry.is_symlink(linkError) && fs::read_symlink(entry.path(), linkError) == image)
                found.push_back(folder);
        }
    return found;
}

TEST(VelmscanSignals, AKilledScanLeavesNothingBehind) {
    test::TempDir dir, tmp;
    // A partition search over a large sparse image: it is surely still
    // reading when the signal comes.
    const std::string image = fs::canonical(dir.path()).string() + "/long.img";
    // 256 GiB of zeros, so a fat-partitions scan is still reading when the signal arrives.
    test::MakeSparseFile(image, 256ull << 30);
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t pid = StartVelmscan({"--analysis", "fat-partitions", image}, tmp.path());
        ASSERT_GT(pid, 0);
        int status = 0;
        bool exited = false;
        // Busy-waits until the child holds the image open. If it exits first, the loop stops so
        // the test can fail with its status.
        while (!HoldsOpen(pid, image)) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::yield();
        }
        ASSERT_FALSE(exited) << "velmscan ended before it read its source: " << status;
        ::kill(pid, sig);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must end by the same signal it was sent, not by a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        // No folder under the test's TMPDIR or under /tmp/velmscan-* may still link to the image.
        EXPECT_EQ(FoldersReferringTo(image, tmp.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace velm
