// Save Log and Load Log on real scans, through the test driver: a volume
// made by the real tools is scanned and its log written as the result page
// writes it; the log is then replayed on the same image instead of a scan.
// The replayed table equals the scanned one line for line (names, parents,
// sizes, times, deleted marks, volumes), and everything saved from the
// replayed result has the bytes saved from the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/scan_log/scan_log.h"
#include "engine/scan_log/format.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "tests/engine_core/image_source.h"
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

// A note and two large fragmented files, whose run lists spread over
// extension records, as their names do (ntfs-3g moves the $FILE_NAME out of
// the base record with them): most files of the volume are named only in
// records beside their base record.
std::string SpreadNamesNtfs() {
    return test::CachedFixture("scan-log-spread-names-v1.img", [](const std::string& path) {
        test::MakeSparseFile(path, 16ull << 20);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        test::NtfsMount mount(path);
        test::WriteFileBytes(mount.path() + "/notes.txt", std::string(3000, 'n'));
        for (const char* name : {"/disk.vhd", "/data.db"}) {
            const std::string file = mount.path() + name;
            test::WriteFileBytes(file, "");
            for (uint32_t i = 0; i < 400; ++i) test::WriteAt(file, uint64_t(i) * 8192, std::string(4096, char('a' + i % 26)));
        }
        mount.Unmount();
    });
}

const RoundTrip kRoundTrips[] = {
    {"NtfsDeleted", "ntfs-deleted", &FilledNtfs, true},
    {"Fat32Deleted", "fat32-deleted", &FilledFat32, false},
    {"NtfsFormatted", "ntfs-formatted", [] { return test::FormattedNtfs().after; }, true},
    {"NtfsFormattedOfFilesNamedInExtensionRecords", "ntfs-formatted", &SpreadNamesNtfs, true},
    {"Fat16Formatted", "fat-formatted", [] { return test::FormattedFat(false).after; }, false},
    // Most of its pictures lie in clusters of their folder that no FAT chains.
    {"Fat32FormattedCamera", "fat-formatted", [] { return test::FormattedFatCamera().after; }, false},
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

// Two volumes made by the same tool with the same values have the same
// layout; A holds ADIR and ALPHA.BIN, B BDIR and BETA.BIN (each with a file
// in its folder), in the same places.
struct TwinVolumes {
    std::string a, b;
};

void FillTwin(const std::string& root, const std::string& dirName, const std::string& fileName, char fill) {
    fs::create_directory(root + "/" + dirName);
    test::WriteFileBytes(root + "/" + dirName + "/INNER.TXT", std::string(9000, fill));
    test::WriteFileBytes(root + "/" + fileName, std::string(30000, fill));
}

// A twin's fixture: its image, its folder and file, and the byte they are filled with.
struct Twin {
    const char* name;
    const char* dir;
    const char* file;
    char fill;
};

const TwinVolumes& FatTwins() {
    static const TwinVolumes twins = [] {
        TwinVolumes t;
        for (const Twin& twin : {Twin{"twin-fat32-a-v1.img", "ADIR", "ALPHA.BIN", 'a'},
                                 Twin{"twin-fat32-b-v1.img", "BDIR", "BETA.BIN", 'b'}}) {
            const std::string dir = twin.dir, file = twin.file;
            const char fill = twin.fill;
            const std::string image = test::CachedFixture(twin.name, [&](const std::string& path) {
                test::MakeSparseFile(path, 64ull << 20);
                test::MakeFat(path, {"-F", "32", "-i", "1234abcd"});
                TempDir files;
                FillTwin(files.path(), dir, file, fill);
                test::Mmd(path, std::string("/") + dir);
                test::Mcopy(path, files / file, std::string("/") + file);
                test::Mcopy(path, files / (std::string(dir) + "/INNER.TXT"), std::string("/") + dir + "/INNER.TXT");
            });
            (fill == 'a' ? t.a : t.b) = image;
        }
        return t;
    }();
    return twins;
}

const TwinVolumes& NtfsTwins() {
    static const TwinVolumes twins = [] {
        TwinVolumes t;
        for (const Twin& twin : {Twin{"twin-ntfs-a-v1.img", "ADIR", "ALPHA.BIN", 'a'},
                                 Twin{"twin-ntfs-b-v1.img", "BDIR", "BETA.BIN", 'b'}}) {
            const std::string dir = twin.dir, file = twin.file;
            const char fill = twin.fill;
            const std::string image = test::CachedFixture(twin.name, [&](const std::string& path) {
                test::MakeSparseFile(path, 32ull << 20);
                test::MakeNtfs(path, {"-Q", "-c", "4096"});
                test::NtfsMount mount(path);
                FillTwin(mount.path(), dir, file, fill);
                mount.Unmount();
            });
            (fill == 'a' ? t.a : t.b) = image;
        }
        return t;
    }();
    return twins;
}

// velmscan that is expected to refuse: its exit status 1 and its output.
std::string VelmscanRefused(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ToolResult r = test::RunTool(argv, {}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    return r.output;
}

const char kWrongVolume[] =
    "Please select proper device. The selected disk does not hold the volume this log was made on.";

// A log saved from volume A of a model loads on no other volume of that
// model and layout: it is refused, nothing is saved; on A it replays and
// saves A's bytes.
TEST(ScanLogOtherVolume, ALogReplaysOnlyOnTheVolumeItWasSavedFrom) {
    // The analysis, and what the load adds: the partition list's log (its
    // candidates) goes on with the file system chosen. (A FAT search's list
    // keeps only where directory clusters lie, their ids and times, which
    // twins made within one second share: its folders and files are read
    // from the disk when a file system is chosen, so it shows B's own.)
    const struct {
        std::vector<std::string> analysis, load;
        bool ntfs;
    } cases[] = {
        {{"--analysis", "fat32-deleted"}, {}, false},
        {{"--analysis", "fat-formatted"}, {}, false},
        {{"--analysis", "ntfs-deleted"}, {}, true},
        {{"--analysis", "ntfs-formatted"}, {}, true},
        {{"--analysis", "ntfs-partitions"}, {"--choose", "1"}, true},
    };
    const std::string ntfsUnavailable = test::NtfsMountUnavailableReason();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.analysis[1]);
        if (c.ntfs && !ntfsUnavailable.empty()) continue;
        const TwinVolumes& twins = c.ntfs ? NtfsTwins() : FatTwins();
        TempDir dir;
        auto args = [&](std::vector<std::string> first, const std::vector<std::string>& more,
                        const std::string& image) {
            first.insert(first.end(), more.begin(), more.end());
            first.insert(first.end(), {"--model", "X", image});
            return first;
        };
        Velmscan(args(c.analysis, {"--save-log", dir / "a"}, twins.a));

        std::vector<std::string> load{"--load-log", dir / "a.zvrt"};
        load.insert(load.end(), c.load.begin(), c.load.end());
        const std::string refused = VelmscanRefused(args(load, {"--save", dir / "on-b"}, twins.b));
        EXPECT_NE(refused.find(kWrongVolume), std::string::npos) << refused;
        EXPECT_FALSE(fs::exists(dir / "on-b")) << "nothing is saved from the other volume";

        const std::string replayed = Velmscan(args(load, {"--save", dir / "on-a"}, twins.a));
        EXPECT_NE(replayed.find("Saving completed successfully."), std::string::npos) << replayed;
        const std::map<std::string, std::string> saved = test::FilesBelow(dir / "on-a");
        auto bytesOf = [&saved](const std::string& name) {
            for (const auto& [path, bytes] : saved)
                if (fs::path(path).filename() == name) return bytes;
            return std::string("missing");
        };
        EXPECT_TRUE(bytesOf("ALPHA.BIN") == std::string(30000, 'a'));
        EXPECT_TRUE(bytesOf("INNER.TXT") == std::string(9000, 'a'));
    }
    if (!ntfsUnavailable.empty()) GTEST_SKIP() << "the NTFS volumes need an ntfs-3g mount: " << ntfsUnavailable;
}

// The log of a partition list whose file system was edited to start past
// the disk's end (sector 200000 of a 131072-sector disk), or after its own
// end: refused, and nothing is listed or saved.
TEST(ScanLogOtherVolume, AFileSystemPlacedOffTheDiskIsRefused) {
    const std::string disk = FatTwins().a;  // 64 MiB: 131072 sectors
    TempDir dir;
    const std::string list =
        Velmscan({"--analysis", "fat-partitions", "--family", "FAT32", "--save-log", dir / "list", disk});
    ASSERT_FALSE(Lines(list, "#filesystem").empty()) << list;
    const std::string bytes = test::ReadFileBytes(dir / "list.zvrt");
    const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ScanLogSource source;
    source.diskModel = u"Disk Image";
    LoadedScanLog log;
    ASSERT_EQ(ReadScanLog(input, source, log), ScanLogStatus::Loaded);
    ASSERT_FALSE(log.fileSystems.empty());
    // The first file-system record: end, then start, each 64-bit.
    const size_t record = log.scanLogResumeOffset - log.fileSystems.size() * scan_log::PartitionLogRecord::kBytes;
    const struct {
        const char* what;
        uint64_t start, end;
    } cases[] = {
        {"starts past the disk's end", 200000, 200000 + 131072},
        {"starts after its end", 100000, 50000},
    };
    // The log as it was loads.
    EXPECT_FALSE(Lines(Velmscan({"--load-log", dir / "list.zvrt", "--choose", "1", disk}), "#filesystem").empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string edited = bytes;
        std::memcpy(&edited[record], &c.end, 8);
        std::memcpy(&edited[record + 8], &c.start, 8);
        test::WriteFileBytes(dir / "edited.zvrt", edited);
        const std::string refused =
            VelmscanRefused({"--load-log", dir / "edited.zvrt", "--choose", "1", "--save", dir / "out", disk});
        EXPECT_NE(refused.find(kWrongVolume), std::string::npos) << refused;
        EXPECT_TRUE(Lines(refused, "#filesystem").empty()) << refused;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Where the volume values of a log lie: its end sector and the twelve values
// of the selected and of the scan's volume.
struct VolumeFields {
    size_t end, selected, scan;
    explicit VolumeFields(const std::string& log) {
        uint32_t modelUnits = 0;
        std::memcpy(&modelUnits, &log[64], 4);
        size_t at = 68 + 2 * size_t(modelUnits) + 8;  // the source's file system
        for (int name = 0; name < 2; ++name) at += 1 + 2 * size_t(uint8_t(log[at]));
        end = at + 8;
        selected = at + 16;
        scan = selected + 48;
    }
    // Inside a volume's values.
    static constexpr size_t kRootDirSectors = 8, kRootDirectory = 12, kMftStart = 32, kMftMirrStart = 36;
};

// A log whose volume values name a FAT16 root folder larger than such a root
// can be, larger than the volume, or reaching past the disk's end, or an
// $MFT past the disk's end, is refused before anything of the disk is read;
// one within them reads what the volume holds at most. (A root of 2^27
// sectors was read sector by sector, in 76 s; 2^32 - 1 sectors took hours.)
TEST(ScanLogVolumeValues, ALogIsHeldAgainstTheVolumeAndTheDiskBeforeAnythingIsRead) {
    constexpr uint64_t kBytes = 16ull << 20, kSectors = kBytes / 512;
    const test::FatVolumeKind fat16{"fat16-s1", {"-F", "16", "-s", "1"}, kBytes, u"FAT16"};
    const std::string ntfs = test::CachedFixture("scanlog-ntfs-16m-v1.img", [](const std::string& path) {
        test::MakeSparseFile(path, kBytes);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
    });
    TempDir dir;
    struct Logged {
        std::string image, log;
    };
    auto logOf = [&](const std::string& image, const char* analysis) {
        const std::string name = dir / analysis;
        Velmscan({"--analysis", analysis, "--save-log", name, image});
        return Logged{image, test::ReadFileBytes(name + ".zvrt")};
    };
    const Logged fat = logOf(test::FilledFatVolume(fat16), "fat16-deleted");
    const Logged nt = logOf(ntfs, "ntfs-deleted");
    const VolumeFields f(fat.log), n(nt.log);
    uint32_t rootSectors = 0;
    std::memcpy(&rootSectors, &fat.log[f.scan + VolumeFields::kRootDirSectors], 4);
    ASSERT_EQ(rootSectors, 32u);

    struct Case {
        const char* what;
        const Logged& logged;
        std::vector<std::pair<size_t, uint64_t>> edits;  // offset, value (8 bytes at the end field, else 4)
        ScanLogStatus expected;
    };
    const size_t root = f.scan + VolumeFields::kRootDirSectors, rootAt = f.scan + VolumeFields::kRootDirectory;
    const Case cases[] = {
        {"a FAT16 log as written", fat, {}, ScanLogStatus::Loaded},
        {"a root of 4096 sectors, the most FAT16 allows", fat, {{root, 4096}}, ScanLogStatus::Loaded},
        {"the scan's root of 100000 sectors", fat, {{root, 100000}}, ScanLogStatus::Invalid},
        {"the scan's root of 2^27 sectors", fat, {{root, 1ull << 27}}, ScanLogStatus::Invalid},
        {"the scan's root of 2^32 - 1 sectors", fat, {{root, 0xFFFFFFFF}}, ScanLogStatus::Invalid},
        {"the selected volume's root of 2^27 sectors",
         fat,
         {{f.selected + VolumeFields::kRootDirSectors, 1ull << 27}},
         ScanLogStatus::Invalid},
        {"a root past the volume's end", fat, {{f.end, kSectors - 1}, {rootAt, kSectors - 16}}, ScanLogStatus::Invalid},
        // A log without the volume's end (0) holds its root and its $MFT
        // places against the disk alone.
        {"a root past the disk's end", fat, {{f.end, 0}, {rootAt, kSectors - 16}}, ScanLogStatus::WrongVolume},
        {"an NTFS log as written", nt, {}, ScanLogStatus::Loaded},
        {"the scan's $MFT past the disk's end",
         nt,
         {{n.end, 0}, {n.scan + VolumeFields::kMftStart, kSectors + 8}},
         ScanLogStatus::WrongVolume},
        {"the selected volume's $MFTMirr past the disk's end",
         nt,
         {{n.end, 0}, {n.selected + VolumeFields::kMftMirrStart, 1u << 30}},
         ScanLogStatus::WrongVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.logged.log;
        const size_t endField = &c.logged == &fat ? f.end : n.end;
        for (const auto& [offset, value] : c.edits) std::memcpy(&bytes[offset], &value, offset == endField ? 8 : 4);
        test::ImageSource source(c.logged.image);
        ScanLogSource selected;
        selected.diskModel = u"Disk Image";
        selected.volumeThere = &ScanLogVolumeOnSource;
        const uint64_t pastTheEnd = UndeliveredSectorCount();
        const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        LoadedScanLog log;
        EXPECT_EQ(ReadScanLog(input, selected, log), c.expected);
        // The sectors asked of the disk and those past its end, handed back as zeros.
        const uint64_t read = source.BytesAsked() / 512 + (UndeliveredSectorCount() - pastTheEnd);
        if (c.expected == ScanLogStatus::Loaded) {
            EXPECT_GT(read, 0u);
            EXPECT_LE(read, kSectors);
        } else {
            EXPECT_EQ(read, 0u);
        }
    }
}

// A log of a scan that is no range scan, cut into its header and the bytes
// of each folder and file record, so that a test can edit, reorder or repeat
// records and join them again with their counts.
class LogRecords {
public:
    explicit LogRecords(const std::string& bytes) {
        const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ScanLogSource source;
        source.diskModel = u"Disk Image";
        LoadedScanLog log;
        EXPECT_EQ(ReadScanLog(input, source, log), ScanLogStatus::Loaded);
        header_ = bytes.substr(0, log.scanLogResumeOffset);
        scan_log::LogReader r(input, log.scanLogResumeOffset);
        Block<scan_log::FolderLogRecord>(r, bytes, folders_);
        Block<scan_log::FileLogRecord>(r, bytes, files_);
        EXPECT_EQ(r.Position(), bytes.size());
    }

    // Each record's bytes, in log order.
    std::vector<std::string>& Folders() { return folders_; }
    std::vector<std::string>& Files() { return files_; }

    // The record of the folder or file of that name (8-bit, or UTF-16 as UTF-8).
    std::string& Folder(const std::string& name) { return Named<scan_log::FolderLogRecord>(folders_, name); }
    std::string& File(const std::string& name) { return Named<scan_log::FileLogRecord>(files_, name); }

    // Where the fields lie in a record.
    static constexpr size_t kFolderParent = 32, kFolderOwnId = 44, kFileParent = 36;
    static uint32_t Field(const std::string& record, size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &record[at], 4);
        return v;
    }
    static void SetField(std::string& record, size_t at, uint32_t v) { std::memcpy(&record[at], &v, 4); }

    std::string Join() const {
        std::string out = header_;
        for (const auto* block : {&folders_, &files_}) {
            const uint32_t count = uint32_t(block->size());
            out.append(reinterpret_cast<const char*>(&count), 4);
            for (const std::string& record : *block) out += record;
        }
        return out;
    }

private:
    template <typename Record>
    static void Block(scan_log::LogReader& r, const std::string& bytes, std::vector<std::string>& out) {
        uint32_t count = 0;
        EXPECT_TRUE(r.U32(count));
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = r.Position();
            Record record;
            if (!record.Read(r)) break;
            out.push_back(bytes.substr(at, r.Position() - at));
        }
    }

    template <typename Record>
    static std::string& Named(std::vector<std::string>& block, const std::string& name) {
        for (std::string& bytes : block) {
            const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            scan_log::LogReader r(input);
            Record record;
            if (record.Read(r) && (record.ansiName.empty() ? Utf16ToUtf8(record.wideName) : record.ansiName) == name)
                return bytes;
        }
        throw std::runtime_error("no record named " + name);
    }

    std::string header_;
    std::vector<std::string> folders_, files_;
};

// A volume scanned once for the tests that edit its log: the scan's output,
// its log and the files saved from it.
struct ScannedVolume {
    std::string image, output, log;
    std::map<std::string, std::string> saved;  // path below the target: bytes
};

const ScannedVolume& Scanned(const char* analysis, const std::function<std::string()>& image) {
    static const TempDir dir;
    static std::map<std::string, ScannedVolume> scanned;
    auto it = scanned.find(analysis);
    if (it != scanned.end()) return it->second;
    ScannedVolume s;
    s.image = image();
    const std::string name = analysis;
    s.output = Velmscan({"--analysis", analysis, "--save-log", dir / name, "--save", dir / (name + "-saved"), s.image});
    s.log = test::ReadFileBytes(dir / (name + ".zvrt"));
    s.saved = test::FilesBelow(dir / (name + "-saved"));
    return scanned[name] = std::move(s);
}

const ScannedVolume& ScannedFat32() { return Scanned("fat32-deleted", &FilledFat32); }

// A log whose folders run in a circle of parents, or name themselves: the
// replay hangs one folder of each circle under "Lost" as the scans do, so
// that saving everything saves every file the log lists.
TEST(ScanLogParentCircles, EveryFileOfALogWithCirclesOfParentsIsSaved) {
    TempDir dir;
    const ScannedVolume& scanned = ScannedFat32();
    // The folders: PARENT/CHILD/GRAND, DOCS/Nested Folder/Sub Two.
    LogRecords log(scanned.log);
    auto setParent = [&](const char* folder, const char* parent) {
        LogRecords::SetField(log.Folder(folder), LogRecords::kFolderParent,
                             LogRecords::Field(log.Folder(parent), LogRecords::kFolderOwnId));
    };
    setParent("CHILD", "GRAND");  // CHILD -> GRAND -> CHILD
    setParent("Sub Two", "Sub Two");
    test::WriteFileBytes(dir / "circles.zvrt", log.Join());

    const std::string replayed =
        Velmscan({"--load-log", dir / "circles.zvrt", "--save", dir / "from-log", scanned.image});
    // As many files and bytes as from the scan, and the same end message.
    EXPECT_EQ(Lines(replayed, "#saved"), Lines(scanned.output, "#saved"));
    // The same files, the circles' below "Lost".
    std::multimap<std::string, std::string> fromScan, fromLog;
    for (const auto& [path, bytes] : scanned.saved) fromScan.emplace(fs::path(path).filename().string(), bytes);
    for (const auto& [path, bytes] : test::FilesBelow(dir / "from-log")) {
        fromLog.emplace(fs::path(path).filename().string(), bytes);
        if (scanned.saved.count(path) == 0) {
            EXPECT_EQ(path.rfind("Lost/", 0), 0u) << path;
        }
    }
    ASSERT_FALSE(fromScan.empty());
    EXPECT_TRUE(fromLog == fromScan) << "files of the circles were left out";
}

// Logs that no scan writes but a hand or a damage can make: records out of
// order, a first record whose parent lies above the root's, parents that no
// folder of the log has or that lie above "Lost"'s id, one folder id twice,
// a "Lost" folder that leads nowhere. Whatever the log holds is listed and
// saved with its bytes: below its parent where the log holds it, else below
// "Lost".
TEST(ScanLogEditedRecords, EverythingALogHoldsIsListedAndSaved) {
    using R = LogRecords;
    auto ownId = [](R& log, const char* folder) { return R::Field(log.Folder(folder), R::kFolderOwnId); };
    auto folderParent = [](R& log, const char* folder, uint32_t parent) {
        R::SetField(log.Folder(folder), R::kFolderParent, parent);
    };
    auto folderOwnId = [](R& log, const char* folder, uint32_t id) {
        R::SetField(log.Folder(folder), R::kFolderOwnId, id);
    };
    auto fileParent = [](R& log, const char* file, uint32_t parent) {
        R::SetField(log.File(file), R::kFileParent, parent);
    };
    struct Case {
        const char* what;
        bool ntfs;  // the NTFS deleted scan's log, else the FAT32 one's
        std::function<void(R&)> edit;
        // Saved paths that differ from the scan's: scanned path, replayed path.
        std::map<std::string, std::string> moved;
    };
    const std::string deep = "PARENT/CHILD/GRAND/Deep.txt", subTwo = "DOCS/Nested Folder/Sub Two/file.bin";
    const Case cases[] = {
        {"the first folder record names a folder of the log above the root",
         false,
         [&](R& log) { folderParent(log, "PARENT", ownId(log, "BIG")); },
         {{deep, "BIG/" + deep}}},
        {"the first folder record names a parent no folder has",
         false,
         [&](R& log) { folderParent(log, "PARENT", 7); },
         {{deep, "Lost/" + deep}}},
        {"the first folder record's parent is 0xFFFFFFFF",
         false,
         [&](R& log) { folderParent(log, "PARENT", 0xFFFFFFFF); },
         {{deep, "Lost/" + deep}}},
        {"the first folder record's parent is the Lost folder, which the log does not hold",
         false,
         [&](R& log) { folderParent(log, "PARENT", 0x0FFFFFFF); },
         {{deep, "Lost/" + deep}}},
        {"a later folder's parent is above every other and no folder's",
         false,
         [&](R& log) { folderParent(log, "Sub Two", 0xFFFFFFFE); },
         {{subTwo, "Lost/Sub Two/file.bin"}}},
        // DOCS's id above "Lost"'s; "Nested Folder" below it; "Sub Two" last,
        // below a parent no folder has.
        {"folders whose parent ids lie above Lost's",
         false,
         [&](R& log) {
             folderOwnId(log, "DOCS", 0x20000000);
             folderParent(log, "Nested Folder", 0x20000000);
             folderParent(log, "Sub Two", 0x30000000);
         },
         {{"DOCS/NOTES.TXT", "Lost/NOTES.TXT"}, {subTwo, "Lost/Sub Two/file.bin"}}},
        {"the folder records in reverse order",
         false,
         [](R& log) { std::reverse(log.Folders().begin(), log.Folders().end()); },
         {}},
        {"the file records in reverse order",
         false,
         [](R& log) { std::reverse(log.Files().begin(), log.Files().end()); },
         {}},
        {"the first file record names a folder of the log above the root",
         false,
         [&](R& log) { fileParent(log, "README.TXT", ownId(log, "BIG")); },
         {{"README.TXT", "BIG/README.TXT"}}},
        {"the first file record's parent is 0xFFFFFFFF",
         false,
         [&](R& log) { fileParent(log, "README.TXT", 0xFFFFFFFF); },
         {{"README.TXT", "Lost/README.TXT"}}},
        {"a file record names no folder of the log",
         false,
         [&](R& log) { fileParent(log, "Deep.txt", 12345); },
         {{deep, "Lost/Deep.txt"}}},
        {"a folder record repeated", false, [](R& log) { log.Folders().push_back(log.Folder("DOCS")); }, {}},
        // The folder of that id is the first one; the other's files lose
        // their folder with it.
        {"a folder record with another folder's id",
         false,
         [&](R& log) { folderOwnId(log, "Sub Two", ownId(log, "DOCS")); },
         {{subTwo, "Lost/file.bin"}}},
        // BIG becomes the Lost folder: the files that were BIG's have no
        // folder any more and go below it, where they were.
        {"the Lost folder of a FAT log names a parent no folder has",
         false,
         [&](R& log) {
             folderOwnId(log, "BIG", 0x0FFFFFFF);
             folderParent(log, "BIG", 12345);
         },
         {}},
        {"the Lost folder, first, names a parent no folder has",
         true,
         [&](R& log) { folderParent(log, "Lost", 12345); },
         {}},
        {"the Lost folder and a folder below it name each other",
         true,
         [&](R& log) { folderParent(log, "Lost", ownId(log, "Inner")); },
         {}},
        // Id 0 is the $MFT's record, never a folder's: what names it as its
        // parent has no folder.
        {"a folder takes id 0 and another names it as its parent",
         true,
         [&](R& log) {
             folderOwnId(log, "Sub", 0);
             folderParent(log, "Deep", 0);
         },
         {{"Docs/Sub/Deep/leaf.txt", "Lost/Deep/leaf.txt"},
          {"Docs/Sub/big.bin", "Lost/big.bin"},
          {"Docs/Sub/removed.bin", "Lost/removed.bin"}}},
    };
    TempDir dir;
    const bool ntfsUnavailable = !test::NtfsFillUnavailable().empty();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ntfs && ntfsUnavailable) continue;
        const ScannedVolume& scanned = c.ntfs ? Scanned("ntfs-deleted", &FilledNtfs) : ScannedFat32();
        ASSERT_GT(scanned.saved.size(), 20u);
        R log(scanned.log);
        c.edit(log);
        const std::string name = "edited" + std::to_string(n++);
        test::WriteFileBytes(dir / (name + ".zvrt"), log.Join());
        const std::string replayed =
            Velmscan({"--load-log", dir / (name + ".zvrt"), "--save", dir / (name + "-saved"), scanned.image});
        // Every file record is listed, every file saved with the scan's bytes.
        EXPECT_EQ(Lines(replayed, "F\t").size(), log.Files().size());
        EXPECT_EQ(Lines(replayed, "#saved"), Lines(scanned.output, "#saved"));
        std::map<std::string, std::string> expected;
        for (const auto& [path, bytes] : scanned.saved) {
            const auto moved = c.moved.find(path);
            expected[moved == c.moved.end() ? path : moved->second] = bytes;
        }
        EXPECT_TRUE(test::FilesBelow(dir / (name + "-saved")) == expected) << replayed;
    }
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
        // Files named only in records beside their base record.
        {"ntfs-partitions", {}, &SpreadNamesNtfs, true},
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
