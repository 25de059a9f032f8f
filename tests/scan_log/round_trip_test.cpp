// Save Log and Load Log on real scans, through the test driver: a volume
// made by the real tools is scanned and its log written as the result page
// writes it; the log is then replayed on the same image instead of a scan.
// The replayed table equals the scanned one line for line (names, parents,
// sizes, times, deleted marks, volumes), and everything saved from the
// replayed result has the bytes saved from the scan.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scan_log.h"
#include "engine/scan_log_format.h"
#include "tests/fat/fat_volumes.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Velmscan(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ToolResult r = test::RunTool(argv, {}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// The lines of output that begin (or, with keep false, do not begin) with prefix.
std::vector<std::string> Lines(const std::string& output, const std::string& prefix, bool keep = true) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if ((line.rfind(prefix, 0) == 0) == keep) lines.push_back(line);
    return lines;
}

struct RoundTrip {
    const char* name;
    const char* analysis;
    std::function<std::string()> image;
    bool ntfs;
};

std::string FilledNtfs() { return test::FilledNtfsImage(test::NtfsLayout{512, 4096}); }
std::string FilledFat32() {
    return test::FilledFatVolume({"fat32-s1", {"-F", "32", "-s", "1"}, 40ull << 20, u"FAT32"});
}

const RoundTrip kRoundTrips[] = {
    {"NtfsDeleted", "ntfs-deleted", &FilledNtfs, true},
    {"Fat32Deleted", "fat32-deleted", &FilledFat32, false},
    {"NtfsFormatted", "ntfs-formatted", [] { return test::FormattedNtfs().after; }, true},
    {"Fat16Formatted", "fat-formatted", [] { return test::FormattedFat(false).after; }, false},
};

class ScanLogRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    void SetUp() override {
        if (GetParam().ntfs)
            if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(ScanLogRoundTrip, TheReplayedResultIsTheScannedOne) {
    const RoundTrip& r = GetParam();
    const std::string image = r.image();
    TempDir dir;
    const std::string scanned =
        Velmscan({"--analysis", r.analysis, "--save-log", dir / "scan", "--save", dir / "from-scan", image});
    ASSERT_TRUE(fs::exists(dir / "scan.zvrt"));
    // The log alone says what the analysis was.
    const std::string replayed = Velmscan({"--load-log", dir / "scan.zvrt", "--save", dir / "from-log", image});
    const std::vector<std::string> table = Lines(scanned, "#", false);
    ASSERT_GT(table.size(), 5u) << scanned;
    EXPECT_EQ(Lines(replayed, "#", false), table);
    EXPECT_EQ(Lines(replayed, "#saved"), Lines(scanned, "#saved"));
    const std::map<std::string, std::string> fromScan = test::FilesBelow(dir / "from-scan");
    ASSERT_FALSE(fromScan.empty());
    EXPECT_TRUE(test::FilesBelow(dir / "from-log") == fromScan) << "the saved files differ";
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanLogRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// The offset of the parent id of each folder record of a log of a scan
// that is no range scan, by the folder's own id.
std::map<uint32_t, uint64_t> FolderParentFields(const std::string& bytes) {
    const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ScanLogSource source;
    source.diskModel = u"Disk Image";
    LoadedScanLog log;
    EXPECT_EQ(ReadScanLog(input, source, log), ScanLogStatus::Loaded);
    scan_log::LogReader r(input, log.scanLogResumeOffset);
    uint32_t count = 0;
    EXPECT_TRUE(r.U32(count));
    std::map<uint32_t, uint64_t> fields;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = r.Position();
        scan_log::FolderLogRecord record;
        if (!record.Read(r)) break;
        // The tree item, two times of two words each, the volume word and the
        // modified time come first.
        fields[record.ownId] = at + 4 + 16 + 4 + 8;
    }
    return fields;
}

// A log whose folders run in a circle of parents, or name themselves: the
// replay hangs one folder of each circle under "Lost" as the scans do, so
// that saving everything saves every file the log lists.
TEST(ScanLogParentCircles, EveryFileOfALogWithCirclesOfParentsIsSaved) {
    const std::string image = FilledFat32();
    TempDir dir;
    const std::string scanned =
        Velmscan({"--analysis", "fat32-deleted", "--save-log", dir / "scan", "--save", dir / "from-scan", image});
    // The folders by name: PARENT/CHILD/GRAND, DOCS/Nested Folder/Sub Two.
    std::map<std::string, uint32_t> ids;
    for (const std::string& line : Lines(scanned, "D\t")) {
        std::istringstream fields(line);
        std::string kind, id;
        std::getline(fields, kind, '\t');
        std::getline(fields, id, '\t');
        ids[line.substr(line.rfind('\t') + 1)] = uint32_t(std::stoul(id));
    }
    for (const char* name : {"CHILD", "GRAND", "Sub Two"}) ASSERT_TRUE(ids.count(name)) << name << "\n" << scanned;
    std::string log = test::ReadFileBytes(dir / "scan.zvrt");
    const std::map<uint32_t, uint64_t> parentAt = FolderParentFields(log);
    auto setParent = [&](const char* folder, const char* parent) {
        const uint32_t id = ids.at(parent);
        std::memcpy(&log[parentAt.at(ids.at(folder))], &id, 4);
    };
    setParent("CHILD", "GRAND");  // CHILD -> GRAND -> CHILD
    setParent("Sub Two", "Sub Two");
    test::WriteFileBytes(dir / "circles.zvrt", log);

    const std::string replayed = Velmscan({"--load-log", dir / "circles.zvrt", "--save", dir / "from-log", image});
    // As many files and bytes as from the scan, and the same end message.
    EXPECT_EQ(Lines(replayed, "#saved"), Lines(scanned, "#saved"));
    // The same files, the circles' below "Lost".
    std::multimap<std::string, std::string> fromScan, fromLog;
    for (const auto& [path, bytes] : test::FilesBelow(dir / "from-scan"))
        fromScan.emplace(fs::path(path).filename().string(), bytes);
    for (const auto& [path, bytes] : test::FilesBelow(dir / "from-log")) {
        fromLog.emplace(fs::path(path).filename().string(), bytes);
        if (test::FilesBelow(dir / "from-scan").count(path) == 0) EXPECT_EQ(path.rfind("Lost/", 0), 0u) << path;
    }
    ASSERT_FALSE(fromScan.empty());
    EXPECT_TRUE(fromLog == fromScan) << "files of the circles were left out";
}

// A partition search: the log of its result goes on with the file system it
// names, the log of its partition list with its candidates, which the second
// pass then turns into the same result.
TEST(ScanLogPartitionSearch, BothLogsOfASearchLeadToItsResult) {
    const struct {
        const char* analysis;
        std::vector<std::string> family;
        std::function<std::string()> image;
        bool ntfs;
    } searches[] = {
        {"ntfs-partitions", {}, [] { return test::FormattedNtfs().before; }, true},
        {"fat-partitions", {"--family", "FAT16"}, [] { return test::FormattedFat(false).before; }, false},
    };
    for (const auto& s : searches) {
        if (s.ntfs && !test::NtfsFillUnavailable().empty()) continue;
        const std::string image = s.image();
        TempDir dir;
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> all{"--analysis", s.analysis};
            all.insert(all.end(), s.family.begin(), s.family.end());
            all.insert(all.end(), more.begin(), more.end());
            all.push_back(image);
            return all;
        };
        const std::string result = Velmscan(args({"--choose", "1", "--save-log", dir / "result"}));
        const std::vector<std::string> table = Lines(result, "#", false);
        ASSERT_GT(table.size(), 5u) << s.analysis << "\n" << result;
        EXPECT_EQ(Lines(Velmscan({"--load-log", dir / "result.zvrt", image}), "#", false), table) << s.analysis;

        const std::string list = Velmscan(args({"--save-log", dir / "list"}));
        const std::string replayed = Velmscan({"--load-log", dir / "list.zvrt", "--choose", "1", image});
        EXPECT_EQ(Lines(replayed, "#filesystem"), Lines(list, "#filesystem")) << s.analysis;
        EXPECT_EQ(Lines(replayed, "#", false), table) << s.analysis;
    }
}

}  // namespace
}  // namespace velm
