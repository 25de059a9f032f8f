// End to end through the test driver: a real volume is scanned, everything
// found is ticked and saved, and the saved files are compared with what the
// test wrote, with icat, and with the times the test gave them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/file.h"
#include "storage/image_set.h"
#include "tests/fat/fat_image_builder.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/save/save_test_support.h"
#include "tests/save/save_volumes.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using namespace test::save_volumes;

struct SaveRun {
    std::string table;
    int files = -1;
    unsigned long long counted = 0, copied = 0;
    std::string message;
};

SaveRun RunDriver(const std::string& analysis, const std::string& image, const std::string& out, const char* zone,
                  const std::vector<std::string>& options = {}, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{VELMSCAN_PATH, "--analysis", analysis, "--save", out};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    env["TZ"] = zone;
    auto result = test::RunTool(argv, {}, env);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    SaveRun run;
    run.table = result.output;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("#saved\t", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        std::string files, counted, copied;
        std::getline(fields, files, '\t');
        std::getline(fields, counted, '\t');
        std::getline(fields, copied, '\t');
        std::getline(fields, run.message);
        run.files = std::stoi(files);
        run.counted = std::stoull(counted);
        run.copied = std::stoull(copied);
    }
    return run;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// A save target with a sentinel folder beside it: a save of a hostile
// volume writes into the target alone and never more than the volume holds.
struct ContainedTarget {
    test::TempDir dir;
    const std::string target = dir / "target";
    const std::string sentinel = dir / "sentinel";

    ContainedTarget() {
        std::filesystem::create_directory(target);
        std::filesystem::create_directory(sentinel);
    }
    void ExpectContained(const SaveRun& run, const std::string& image) const {
        EXPECT_TRUE(std::filesystem::is_empty(sentinel));
        const auto beside = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        EXPECT_EQ(beside, 2);  // the target and the sentinel
        uint64_t bytes = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(target))
            if (e.is_regular_file()) bytes += e.file_size();
        EXPECT_LE(bytes, test::FileSize(image));
        EXPECT_LE(run.copied, test::FileSize(image));
    }
};

class FatEndToEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(FatEndToEnd, EverythingTickedIsSavedByteEqualWithItsTime) {
    const std::string fsType = GetParam();
    for (const char* zone : {"Europe/Berlin", "America/Los_Angeles"}) {
        std::string image = FatTreeVolumeImage(fsType, zone);
        test::TempDir out;
        SaveRun run = RunDriver(fsType == "FAT32" ? "fat32-deleted" : "fat16-deleted", image, out.path(), zone);
        EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
        EXPECT_EQ(run.copied, run.counted);
        test::ScopedTimeZone tz(zone);
        for (const FatItem& item : kFatItems) {
            std::string expected = FatContent(item.path, item.size);
            if (item.deleted) {
                // Its name lost its first letter; it is found by its bytes.
                bool found = false;
                for (const auto& entry : std::filesystem::directory_iterator(out.path()))
                    found |= entry.is_regular_file() && test::ReadFileBytes(entry.path()) == expected;
                EXPECT_TRUE(found) << "deleted " << item.path << " in " << zone << "\n" << run.table;
                continue;
            }
            // Under its own name (an 8.3 name in lower case too).
            const std::string saved = out.path() + "/" + item.path;
            if (item.size == 0 && !PathEntryExists(saved)) continue;  // the scan does not list a file without a cluster
            ASSERT_TRUE(PathEntryExists(saved)) << item.path << "\n" << run.table;
            EXPECT_EQ(test::ReadFileBytes(saved), expected) << item.path;
            EXPECT_EQ(test::ReadFileBytes(saved), test::Icat(image, test::FlsInode(image, item.path))) << item.path;
            EXPECT_EQ(StatOf(saved).st_mtim.tv_sec, FatFileTime()) << item.path << " " << zone;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatEndToEnd, ::testing::Values("FAT16", "FAT32"));

// FAT keeps last-write times in two-second steps, in local time: mcopy -m
// writes a file last written at 05:06:07 as 05:06:06 and one of 05:06:08 as
// it is, and fls lists them so. Each saved file gets that time, seconds and all.
TEST(FatEndToEndTimes, SavedFilesKeepTheSecondsOfTheirEntries) {
    const char* zone = "Europe/Berlin";
    struct Case {
        const char* name;
        int hour, minute, second;
        const char* fls;  // the time fls lists
    } cases[] = {{"odd.txt", 5, 6, 7, "05:06:06"},
                 {"even.txt", 5, 6, 8, "05:06:08"},
                 {"late.txt", 23, 59, 59, "23:59:58"},
                 {"two.txt", 12, 0, 2, "12:00:02"},
                 {"whole.txt", 12, 0, 0, "12:00:00"}};
    test::ScopedTimeZone tz(zone);
    const std::string image = test::CachedFixture("fat16-seconds-v1.img", [&](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, 16u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "4"});
        std::vector<std::string> hosts;
        for (const Case& c : cases) {
            const std::string host = dir / c.name;
            test::WriteFileBytes(host, FatContent(c.name, 3000));
            test::SetMtime(host, test::LocalTime(2021, 3, 4, c.hour, c.minute) + c.second);
            hosts.push_back(host);
        }
        test::Mcopy(path, hosts, "/");
    });
    const std::string fls = test::Fls(image, 0, {"-l", "-z", zone});
    test::TempDir out;
    SaveRun run = RunDriver("fat16-deleted", image, out.path(), zone);
    EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(fls.find(std::string(c.name) + "\t2021-03-04 " + c.fls), std::string::npos) << fls;
        const std::string saved = out.path() + "/" + c.name;
        ASSERT_TRUE(PathEntryExists(saved)) << run.table;
        EXPECT_EQ(test::ReadFileBytes(saved), FatContent(c.name, 3000));
        const time_t expected = test::LocalTime(2021, 3, 4, c.hour, c.minute) + c.second / 2 * 2;
        EXPECT_EQ(StatOf(saved).st_mtim.tv_sec, expected);
    }
}

// Names with accents and in other scripts, as Windows and mtools store them:
// long names in UTF-16, 8.3 names in the OEM code page (437; fls shows each
// byte above 127 of an 8.3 name as "^"). Three entries are edited after
// mtools wrote them: an 8.3 name whose first byte 0xE5 is stored as 0x05, an
// 8.3 name with a control byte (never valid: the scan refuses it, fls leaves
// it out) and a long name with a C1 control character (listed by it, as fls
// lists it, and saved under it).
struct AccentedItem {
    const char* made;    // the name given to mtools, from the root
    const char* listed;  // the path the scan lists and the save writes; null: refused
    const char* fls;     // the path fls lists; null: none
    uint64_t size;
};
const AccentedItem kAccentedItems[] = {
    {"/na\u00efve r\u00e9sum\u00e9.txt", "na\u00efve r\u00e9sum\u00e9.txt", "na\u00efve r\u00e9sum\u00e9.txt", 3000},
    {"/R\u00c9SUM\u00c9.DOC", "R\u00c9SUM\u00c9.DOC", "R^SUM^.DOC", 5000},
    {"/\u00c4\u00d6\u00dc.TXT", "\u00c4\u00d6\u00dc.TXT", "^^^.TXT", 700},
    {"/Caf\u00e9/\u03a9mega \u65e5\u672c.txt", "Caf\u00e9/\u03a9mega \u65e5\u672c.txt",
     "Caf\u00e9/\u03a9mega \u65e5\u672c.txt", 9000},
    {"/Caf\u00e9/\u00c9T\u00c9.TXT", "Caf\u00e9/\u00c9T\u00c9.TXT", "Caf\u00e9/^T^.TXT", 1200},
    {"/SIGMA.TXT", "\u03c3IGMA.TXT", "^IGMA.TXT", 800},
    {"/CTRL.TXT", nullptr, nullptr, 900},
    {"/Bell here.txt", "Bell \u0085ere.txt", "Bell \u0085ere.txt", 1000},
};

void EditBytes(const std::string& image, const std::string& from, const std::string& to) {
    std::string bytes = test::ReadFileBytes(image);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << "no " << from;
    ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << from;
    test::WriteAt(image, at, to);
}

std::string AccentedFatVolume(const std::string& fsType) {
    return test::CachedFixture("accented-" + fsType + ".img", [&](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, fsType == "FAT32" ? 40 << 20 : 16 << 20);
        test::MakeFat(path, {"-F", fsType == "FAT32" ? "32" : "16", "-s", fsType == "FAT32" ? "1" : "2"});
        // mtools' own code page for 8.3 names is 850; these names are alike
        // in both, the configuration says 437 all the same.
        const std::string config = dir / "mtoolsrc";
        test::WriteFileBytes(config, "mtools_skip_check=1\ndefault_codepage=437\n");
        const std::map<std::string, std::string> env{{"MTOOLSRC", config}};
        test::RunToolOrThrow({"mmd", "-i", path, "::/Caf\u00e9"}, {}, env);
        for (size_t i = 0; i < std::size(kAccentedItems); ++i) {
            const AccentedItem& item = kAccentedItems[i];
            const std::string host = dir / ("f" + std::to_string(i));
            test::WriteFileBytes(host, test::PatternBytes(item.size, uint32_t(i + 1)));
            test::RunToolOrThrow({"mcopy", "-i", path, host, std::string("::") + item.made}, {}, env);
        }
        EditBytes(path, "SIGMA   TXT", "\x05");
        EditBytes(path, "CTRL    TXT", "C\x01");
        // The long name's "h" (its entry holds "Bell here.tx").
        EditBytes(path, std::string("h\0e\0r\0e\0", 8), std::string("\x85\0", 2));
    });
}

class FatAccentedNames : public ::testing::TestWithParam<std::string> {};

TEST_P(FatAccentedNames, AreListedAsFlsListsThemAndSavedUnderTheirNames) {
    const std::string fsType = GetParam();
    const std::string image = AccentedFatVolume(fsType);
    // What fls lists, beside the virtual entries.
    std::set<std::string> fls;
    {
        std::istringstream lines(test::Fls(image));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line[tab + 1] != '$') fls.insert(line.substr(tab + 1));
        }
    }
    ContainedTarget out;
    SaveRun run = RunDriver(fsType == "FAT32" ? "fat32-deleted" : "fat16-deleted", image, out.target, "UTC");
    out.ExpectContained(run, image);
    EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
    std::set<std::string> listed;
    {
        std::istringstream lines(run.table);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("F\t", 0) == 0 || line.rfind("D\t", 0) == 0)
                listed.insert(line.substr(line.rfind('\t') + 1));
    }
    EXPECT_TRUE(fls.count("Caf\u00e9")) << run.table;
    EXPECT_TRUE(listed.count("Caf\u00e9")) << run.table;
    for (size_t i = 0; i < std::size(kAccentedItems); ++i) {
        const AccentedItem& item = kAccentedItems[i];
        SCOPED_TRACE(item.made);
        if (item.fls) EXPECT_TRUE(fls.count(item.fls)) << test::Fls(image);
        const std::string path = item.listed ? item.listed : "";
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!item.listed) {
            for (const std::string& n : listed) EXPECT_EQ(n.find("RL.TXT"), std::string::npos) << n;
            continue;
        }
        EXPECT_TRUE(listed.count(name)) << run.table;
        const std::string saved = out.target + "/" + path;
        ASSERT_TRUE(PathEntryExists(saved)) << saved << "\n" << run.table;
        EXPECT_EQ(test::ReadFileBytes(saved), test::PatternBytes(item.size, uint32_t(i + 1)));
        EXPECT_EQ(test::ReadFileBytes(saved), test::Icat(image, test::FlsInode(image, item.fls)));
    }
    // Nothing else was saved: the refused entry is not there under another name.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.target)) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(kAccentedItems) - 1);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatAccentedNames, ::testing::Values("FAT16", "FAT32"));

// Long names that mcopy wrote and that were then edited in place: one of
// their characters made one that a folder entry cannot hold (the checksum
// of their short entry still holds, since it covers the short name alone),
// and stray long-name entries written before files that have none, with
// the checksum of another short name or of their own. The scan lists the
// first kind by their long names, as fls and mtools do (a control character
// is "^" to fls; "?" is "_" to mtools), and takes a stray entry only with the
// right checksum, as mtools does (fls takes it whatever its checksum). The
// save writes each file under its name made one safe path component.
struct OddLongName {
    const char* made;      // the name mcopy gives the file in the root
    const char16_t* from;  // UTF-16 text of its long name that is edited ...
    const char16_t* to;    // ... into this (null: not edited)
    const char* listed;    // the name the scan lists, as the driver's table writes it
    const char* saved;     // the name the save writes
    const char* fls;       // the name fls lists
    const char* mdir;      // the name mdir -b lists (null: none, a deleted file)
    bool deleted = false;  // mdel after every copy, before the edit
};
const OddLongName kOddLongNames[] = {
    {"Qa# slash.txt", u"Qa#", u"Qa/", "Qa/ slash.txt", "Qa_ slash.txt", "Qa/ slash.txt", "Qa/ slash.txt"},
    {"Qb# back.txt", u"Qb#", u"Qb\\", "Qb\\\\ back.txt", "Qb\\ back.txt", "Qb\\ back.txt", "Qb\\ back.txt"},
    {"Qc# ask.txt", u"Qc#", u"Qc?", "Qc? ask.txt", "Qc? ask.txt", "Qc? ask.txt", "Qc_ ask.txt"},
    {"Qd# star.txt", u"Qd#", u"Qd*", "Qd* star.txt", "Qd* star.txt", "Qd* star.txt", "Qd* star.txt"},
    {"Qe# quote.txt", u"Qe#", u"Qe\"", "Qe\" quote.txt", "Qe\" quote.txt", "Qe\" quote.txt", "Qe\" quote.txt"},
    {"Qf# less.txt", u"Qf#", u"Qf<", "Qf< less.txt", "Qf< less.txt", "Qf< less.txt", "Qf< less.txt"},
    {"Qg# more.txt", u"Qg#", u"Qg>", "Qg> more.txt", "Qg> more.txt", "Qg> more.txt", "Qg> more.txt"},
    {"Qh# bar.txt", u"Qh#", u"Qh|", "Qh| bar.txt", "Qh| bar.txt", "Qh| bar.txt", "Qh| bar.txt"},
    {"Qi# ctrl.txt", u"Qi#", u"Qi\x01", "Qi\\x01 ctrl.txt", "Qi\x01 ctrl.txt", "Qi^ ctrl.txt", "Qi\x01 ctrl.txt"},
    {"Qj# unit.txt", u"Qj#", u"Qj\x1F", "Qj\\x1F unit.txt", "Qj\x1F unit.txt", "Qj^ unit.txt", "Qj\x1F unit.txt"},
    // Nothing of this long name makes a name: its short name stands.
    {"zz zz", u"zz zz", u"// ?*", "ZZZZ~1", "ZZZZ~1", "// ?*", "// _*"},
    {"Qk# gone.txt", u"Qk#", u"Qk?", "Qk? gone.txt", "Qk? gone.txt", "Qk? gone.txt", nullptr, true},
    // The short entries of P1.TXT and P2.TXT become long-name entries of the
    // files after them (below).
    {"P1.TXT", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"S.TXT", nullptr, nullptr, "S.TXT", "S.TXT", "orphan.txt", "S.TXT"},
    {"P2.TXT", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"R.TXT", nullptr, nullptr, "named.txt", "named.txt", "named.txt", "named.txt"},
};

std::string Utf16Bytes(const char16_t* text) {
    const std::u16string s(text);
    std::string bytes;
    for (char16_t c : s) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

std::string OddLongNamesVolume(const std::string& fsType) {
    return test::CachedFixture("odd-long-names-" + fsType + "-v2.img", [&](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, fsType == "FAT32" ? 40 << 20 : 16 << 20);
        test::MakeFat(path, {"-F", fsType == "FAT32" ? "32" : "16", "-s", fsType == "FAT32" ? "1" : "2"});
        for (size_t i = 0; i < std::size(kOddLongNames); ++i) {
            const std::string host = dir / ("f" + std::to_string(i));
            test::WriteFileBytes(host, test::PatternBytes(1500 + 700 * i, uint32_t(i + 40)));
            test::Mcopy(path, host, std::string("/") + kOddLongNames[i].made);
        }
        // After every copy, so that no later one takes the deleted entries.
        for (const OddLongName& n : kOddLongNames)
            if (n.deleted) test::Mdel(path, std::string("/") + n.made);
        for (const OddLongName& n : kOddLongNames)
            if (n.from) EditBytes(path, Utf16Bytes(n.from), Utf16Bytes(n.to));
        // A stray entry with the checksum of another short name, and one with
        // the checksum of the short entry it stands before.
        EditBytes(path, "P1      TXT", test::LongNameEntries(u"orphan.txt", "ORPHAN  TXT")[0]);
        EditBytes(path, "P2      TXT", test::LongNameEntries(u"named.txt", "R       TXT")[0]);
    });
}

class FatOddLongNames : public ::testing::TestWithParam<std::string> {};

TEST_P(FatOddLongNames, AreListedAndSavedByTheirNamesOnlyWithTheirChecksum) {
    const std::string fsType = GetParam();
    const std::string image = OddLongNamesVolume(fsType);
    const std::string fls = test::Fls(image, 0, {"-d"}) + test::Fls(image);
    ContainedTarget out;
    SaveRun run = RunDriver(fsType == "FAT32" ? "fat32-deleted" : "fat16-deleted", image, out.target, "UTC");
    out.ExpectContained(run, image);
    EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
    std::map<std::string, std::string> listed;  // name -> its row
    {
        std::istringstream lines(run.table);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("F\t", 0) == 0) listed[line.substr(line.rfind('\t') + 1)] = line;
    }
    const std::string mdir = test::RunToolOrThrow({"mdir", "-b", "-i", image, "::/"});
    size_t files = 0;
    for (size_t i = 0; i < std::size(kOddLongNames); ++i) {
        const OddLongName& n = kOddLongNames[i];
        if (!n.listed) continue;
        SCOPED_TRACE(n.listed);
        ++files;
        EXPECT_NE(fls.find(std::string("\t") + n.fls + "\n"), std::string::npos) << fls;
        if (n.mdir) EXPECT_NE(mdir.find(std::string("::/") + n.mdir + "\n"), std::string::npos) << mdir;
        EXPECT_TRUE(listed.count(n.listed)) << run.table;
        const std::string saved = out.target + "/" + n.saved;
        ASSERT_TRUE(PathEntryExists(saved)) << run.table;
        const std::string expected = test::PatternBytes(1500 + 700 * i, uint32_t(i + 40));
        EXPECT_EQ(test::ReadFileBytes(saved), expected);
        EXPECT_EQ(test::ReadFileBytes(saved), test::Icat(image, test::FlsInode(image, n.fls)));
    }
    for (const char* stray : {"orphan.txt", "P1.TXT", "P2.TXT"}) {
        EXPECT_FALSE(listed.count(stray)) << run.table;
        EXPECT_EQ(mdir.find(std::string("::/") + stray + "\n"), std::string::npos) << mdir;
    }
    size_t written = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.target)) written += e.is_regular_file();
    EXPECT_EQ(written, files);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatOddLongNames, ::testing::Values("FAT16", "FAT32"));

// Writes bytes at offset of an NTFS volume as the record holding them reads
// after its fix-ups: a byte at the end of a 512-byte stride lives in the
// record's update-sequence array.
void EditNtfsRecordBytes(const std::string& image, uint64_t offset, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t at = offset + i;
        uint64_t record = at / 512 * 512;
        while (record > 0) {
            const std::string signature = test::ReadFileBytes(image, record, 4);
            if (signature == "FILE" || signature == "INDX") break;
            record -= 512;
        }
        ASSERT_GT(record, 0u);
        const uint64_t inside = at - record;
        uint64_t target = at;
        if (inside % 512 >= 510) {
            const std::string header = test::ReadFileBytes(image, record + 4, 2);
            const uint64_t array = uint8_t(header[0]) | uint64_t(uint8_t(header[1])) << 8;
            target = record + array + 2 + 2 * (inside / 512) + (inside % 512 - 510);
        }
        test::WriteAt(image, target, bytes.substr(i, 1));
    }
}

// A file whose name holds a NUL: mkntfs and ntfscp make the volume, the
// name's "A" in its $FILE_NAME attribute and in the folder's index entry is
// then made a NUL unit.
std::string NtfsVolumeWithNulName() {
    return test::CachedFixture("ntfs-nul-name.img", [](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, 8 << 20);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        test::WriteFileBytes(dir / "content", test::PatternBytes(20000, 7));
        test::RunToolOrThrow({"ntfscp", path, dir / "content", "xAy_nul.txt"});
        const std::u16string name = u"xAy_nul.txt";
        const std::string units(reinterpret_cast<const char*>(name.data()), name.size() * 2);
        const std::string bytes = test::ReadFileBytes(path);
        int edited = 0;
        for (size_t at = bytes.find(units); at != std::string::npos; at = bytes.find(units, at + 1), ++edited)
            EditNtfsRecordBytes(path, at + 2, std::string(2, '\0'));
        if (edited != 2) throw std::runtime_error("the name stands " + std::to_string(edited) + " times");
    });
}

TEST(NtfsEndToEnd, ANameWithANulIsKeptWholeAndSavedWithTheNulMadeSafe) {
    const std::string image = NtfsVolumeWithNulName();
    const std::string expected = test::PatternBytes(20000, 7);
    // The Sleuth Kit lists the file cut at the NUL, as "x".
    long inode = -1;
    {
        std::istringstream lines(test::Fls(image));
        std::string line;
        while (std::getline(lines, line))
            if (line.size() > 2 && line.compare(line.size() - 2, 2, "\tx") == 0) inode = std::stol(line.substr(4));
    }
    ASSERT_GT(inode, 0) << test::Fls(image);
    ASSERT_EQ(test::Icat(image, inode), expected);
    for (const char* analysis : {"ntfs-deleted", "ntfs-formatted"}) {
        SCOPED_TRACE(analysis);
        ContainedTarget out;
        SaveRun run = RunDriver(analysis, image, out.target, "UTC");
        out.ExpectContained(run, image);
        EXPECT_NE(run.table.find("\tx_y_nul.txt\n"), std::string::npos) << run.table;
        EXPECT_EQ(run.table.find("\tx\n"), std::string::npos) << run.table;
        EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
        std::string saved;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out.target))
            if (e.path().filename() == "x_y_nul.txt") saved = e.path();
        ASSERT_FALSE(saved.empty()) << run.table;
        EXPECT_EQ(test::ReadFileBytes(saved), expected);
    }
}

TEST(NtfsEndToEnd, EverythingTickedIsSavedByteEqualWithTheRecordsTime) {
    std::string why = test::NtfsMountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << why;
    std::string image = NtfsVolumeImage();
    for (const char* zone : {"Asia/Tokyo", "America/Sao_Paulo"}) {
        test::TempDir out;
        SaveRun run = RunDriver("ntfs-deleted", image, out.path(), zone);
        EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
        EXPECT_EQ(run.copied, run.counted);
        for (size_t i = 0; i < kNtfsItems.size(); ++i) {
            const NtfsItem& item = kNtfsItems[i];
            std::string saved = out / item.path;
            ASSERT_TRUE(PathEntryExists(saved)) << item.path << "\n" << run.table;
            struct stat st = StatOf(saved);
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), item.size) << item.path;
            EXPECT_EQ(st.st_mtim.tv_sec, NtfsTimeOf(i).tv_sec) << item.path << " " << zone;
            EXPECT_EQ(st.st_mtim.tv_nsec, NtfsTimeOf(i).tv_nsec) << item.path;
            if (std::string(item.path) == "sparse.bin") {
                EXPECT_EQ(test::ReadFileBytes(saved, 0, kSparseHead.size()), kSparseHead);
                EXPECT_EQ(test::ReadFileBytes(saved, kSparseTailOffset, kSparseTail.size()), kSparseTail);
                continue;
            }
            EXPECT_EQ(test::ReadFileBytes(saved), NtfsContent(item.path, item.size)) << item.path;
        }
    }
}

// Files whose data lies in extension records (sparse.bin, behind an
// attribute list) or in LZNT1 compression units (the files of z), saved by
// every NTFS analysis as icat reads them; an extension record that cannot be
// found and a compression unit that cannot be decompressed fail their file
// and the save, never a short file or raw clusters under success.
enum class SpreadEdit { None, ListNamesAnotherRecord, DamagedUnit, ExtensionRecordElsewhere };

struct SpreadDataCase {
    const char* name;
    const char* analysis;
    std::vector<std::string> options;
    std::string (*image)();
    SpreadEdit edit;
    const char* failedFile;  // the file that cannot be saved whole, or null
};

void PrintTo(const SpreadDataCase& c, std::ostream* out) { *out << c.name; }

const SpreadDataCase kSpreadDataCases[] = {
    {"DeletedScan", "ntfs-deleted", {}, test::SpreadDataNtfsImage, SpreadEdit::None, nullptr},
    {"FormattedScan", "ntfs-formatted", {}, test::SpreadDataNtfsImage, SpreadEdit::None, nullptr},
    {"FormattedScanOfTheVolumeFormattedAgain", "ntfs-formatted", {}, test::SpreadDataNtfsImageFormattedAgain,
     SpreadEdit::None, nullptr},
    {"PartitionSearch", "ntfs-partitions", {"--choose", "1"}, test::SpreadDataNtfsDisk, SpreadEdit::None, nullptr},
    // As in a fragmented $MFT: the record lies where the scan meets it, not
    // beside its base record.
    {"FormattedScanOfAnExtensionRecordElsewhere", "ntfs-formatted", {}, test::SpreadDataNtfsImage,
     SpreadEdit::ExtensionRecordElsewhere, nullptr},
    {"DeletedScanWithoutAnExtensionRecord", "ntfs-deleted", {}, test::SpreadDataNtfsImage,
     SpreadEdit::ListNamesAnotherRecord, "sparse.bin"},
    {"FormattedScanWithoutAnExtensionRecord", "ntfs-formatted", {}, test::SpreadDataNtfsImage,
     SpreadEdit::ListNamesAnotherRecord, "sparse.bin"},
    {"DeletedScanOfADamagedUnit", "ntfs-deleted", {}, test::SpreadDataNtfsImage, SpreadEdit::DamagedUnit,
     "z/text.txt"},
    {"FormattedScanOfADamagedUnit", "ntfs-formatted", {}, test::SpreadDataNtfsImage, SpreadEdit::DamagedUnit,
     "z/text.txt"},
};

std::string Md5Of(const std::string& bytes) { return test::RunToolOrThrow({"md5sum"}, bytes).substr(0, 32); }

// What icat reads of each file of the volume, by md5, once.
const std::map<std::string, std::string>& SpreadDataIcatMd5s() {
    static const std::map<std::string, std::string> md5s = [] {
        const std::string volume = test::SpreadDataNtfsImage();
        std::map<std::string, std::string> out;
        for (const std::string& path : test::kSpreadDataFiles)
            out[path] = Md5Of(test::Icat(volume, test::FlsInode(volume, path)));
        return out;
    }();
    return md5s;
}

uint64_t LeField(const std::string& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(b.at(at + size_t(i)));
    return v;
}

// A copy of the volume in dir with the case's edit.
std::string EditedSpreadVolume(SpreadEdit edit, const std::string& dir) {
    const std::string volume = test::SpreadDataNtfsImage();
    if (edit == SpreadEdit::None) return volume;
    const std::string copy = dir + "/edited.img";
    test::RunToolOrThrow({"cp", "--sparse=always", volume, copy});
    const std::string boot = test::ReadFileBytes(volume, 0, 512);
    const uint64_t clusterBytes = LeField(boot, 0x0B, 2) * LeField(boot, 0x0D, 1);
    if (edit == SpreadEdit::DamagedUnit) {
        // The first chunk header of the first unit: a signature of 7, not 3.
        const std::vector<uint64_t> clusters =
            test::IstatClusters(volume, test::FlsInode(volume, "z/text.txt"), "$DATA");
        EXPECT_FALSE(clusters.empty());
        test::WriteAt(copy, clusters.at(0) * clusterBytes, "\xFF\xFF");
        return copy;
    }
    // The first $DATA entry past VCN 0 of sparse.bin's attribute list.
    const uint64_t listAt =
        test::IstatClusters(volume, test::FlsInode(volume, "sparse.bin"), "$ATTRIBUTE_LIST").at(0) * clusterBytes;
    const std::string list = test::ReadFileBytes(volume, listAt, clusterBytes);
    size_t entry = 0;
    while (entry + 0x1A <= list.size() && LeField(list, entry + 4, 2) != 0 &&
           !(LeField(list, entry, 4) == 0x80 && LeField(list, entry + 8, 8) != 0))
        entry += LeField(list, entry + 4, 2);
    if (entry + 0x1A > list.size() || LeField(list, entry + 4, 2) == 0) {
        ADD_FAILURE() << "no $DATA entry past VCN 0 in the attribute list";
        return copy;
    }
    if (edit == SpreadEdit::ListNamesAnotherRecord) {
        // It names record 3 ($Volume), which extends no file.
        test::WriteAt(copy, listAt + entry + 0x10, std::string("\x03\0\0\0", 4));
        return copy;
    }
    // The record it names moves to free clusters near the volume's end.
    const uint64_t recordBytes = 1024;
    const uint64_t from = LeField(boot, 0x30, 8) * clusterBytes + LeField(list, entry + 0x10, 4) * recordBytes;
    const uint64_t to = test::FileSize(volume) - (4u << 20);
    EXPECT_EQ(test::ReadFileBytes(volume, to, recordBytes), std::string(recordBytes, '\0'));
    test::WriteAt(copy, to, test::ReadFileBytes(volume, from, recordBytes));
    test::WriteAt(copy, from, std::string(recordBytes, '\0'));
    return copy;
}

class NtfsSpreadData : public ::testing::TestWithParam<SpreadDataCase> {};

TEST_P(NtfsSpreadData, EveryFileIsSavedAsIcatReadsItOrTheSaveFails) {
    const SpreadDataCase& c = GetParam();
    if (const std::string why = test::NtfsMountUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    const std::string image = c.edit == SpreadEdit::None ? c.image() : EditedSpreadVolume(c.edit, dir.path());
    test::TempDir out;
    const SaveRun run = RunDriver(c.analysis, image, out.path(), "UTC", c.options);
    EXPECT_EQ(run.message, c.failedFile ? "Saving not completed successfully." : "Saving completed successfully.")
        << run.table;
    for (const std::string& path : test::kSpreadDataFiles) {
        SCOPED_TRACE(path);
        const std::string& expected = SpreadDataIcatMd5s().at(path);
        const std::string saved = out / path;
        if (c.failedFile && path == c.failedFile) {
            // A damaged unit leaves no file; a missing record what lay before it.
            if (PathEntryExists(saved)) EXPECT_NE(Md5Of(test::ReadFileBytes(saved)), expected);
            if (c.edit == SpreadEdit::DamagedUnit) EXPECT_FALSE(PathEntryExists(saved));
            continue;
        }
        ASSERT_TRUE(PathEntryExists(saved)) << run.table;
        EXPECT_EQ(Md5Of(test::ReadFileBytes(saved)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Analyses, NtfsSpreadData, ::testing::ValuesIn(kSpreadDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sparse files that their holes make larger than the volume that holds them
// (a virtual machine's disk, a sparse database), one plain and one in a
// folder ntfs-3g compresses, on a 16 MiB volume: every NTFS analysis saves
// them whole, as icat reads them.
constexpr uint64_t kSmallVolumeBytes = 16u << 20;
const std::vector<std::string> kLargerThanVolumeFiles = {"holes.bin", "z/units.txt"};

std::string LargerThanVolumeNtfsImage() {
    return test::CachedFixture("ntfs-larger-than-volume-v1.img", [](const std::string& path) {
        test::MakeSparseFile(path, kSmallVolumeBytes);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        test::NtfsMount mount(path, {"compression"});
        // Pieces 12 MiB apart up to 120 MiB: each hole is shorter than the
        // volume, which icat needs of a run.
        const std::string holes = mount.path() + "/holes.bin";
        test::WriteFileBytes(holes, "");
        for (uint32_t i = 0; i <= 10; ++i)
            test::WriteAt(holes, uint64_t(i) * (12u << 20), test::PatternBytes(20000, 300 + i));
        const std::string folder = mount.path() + "/z";
        std::filesystem::create_directory(folder);
        test::RunToolOrThrow({"setfattr", "-h", "-v", "0x00000800", "-n", "system.ntfs_attrib_be", folder});
        // A unit of text every eighth compression unit, up to 24 MiB.
        const std::string units = folder + "/units.txt";
        test::WriteFileBytes(units, "");
        for (uint32_t i = 0; i < 48; ++i) {
            std::string text;
            for (uint32_t n = i; text.size() < 65536; ++n) text += "line " + std::to_string(n % 977) + " of units\n";
            text.resize(65536);
            test::WriteAt(units, uint64_t(i) * (512u << 10), text);
        }
    });
}

TEST(NtfsEndToEnd, SparseFilesLargerThanTheirVolumeAreSavedWhole) {
    if (const std::string why = test::NtfsMountUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string image = LargerThanVolumeNtfsImage();
    std::map<std::string, std::string> expected;
    for (const std::string& path : kLargerThanVolumeFiles) {
        const std::string bytes = test::Icat(image, test::FlsInode(image, path));
        ASSERT_GT(bytes.size(), kSmallVolumeBytes) << path;
        expected[path] = Md5Of(bytes);
    }
    for (const char* analysis : {"ntfs-deleted", "ntfs-formatted"}) {
        SCOPED_TRACE(analysis);
        test::TempDir out;
        const SaveRun run = RunDriver(analysis, image, out.path(), "UTC");
        EXPECT_EQ(run.message, "Saving completed successfully.") << run.table;
        for (const std::string& path : kLargerThanVolumeFiles) {
            SCOPED_TRACE(path);
            const std::string saved = out / path;
            ASSERT_TRUE(PathEntryExists(saved)) << run.table;
            EXPECT_EQ(Md5Of(test::ReadFileBytes(saved)), expected.at(path));
        }
    }
}

// The same volume as a split disk-image set whose first piece ends inside
// one of its files, and behind the QCOW reader: a save from the set (copied
// inside the kernel, and again through the buffered path) and from the
// virtual disk gives the same files, times and end message.
constexpr uint64_t kPieceBytes = 1ull << 31;

struct NtfsPut {
    const char* path;
    uint64_t size;
    bool sparse = false;
};
const std::vector<NtfsPut> kBoundaryNtfsItems = {
    {"cross.bin", 3u << 20}, {"sparse.bin", (5u << 20) + 77, true}, {"Dir/small.txt", 5000}, {"res.txt", 300}};
const std::string kBoundarySparseHead = test::PatternBytes(40000, 91);
const std::string kBoundarySparseTail = test::PatternBytes(30000, 92);

std::string BoundaryNtfsContent(const NtfsPut& item) {
    if (!item.sparse) return test::PatternBytes(item.size, static_cast<uint32_t>(item.size));
    std::string bytes(item.size, '\0');
    bytes.replace(0, kBoundarySparseHead.size(), kBoundarySparseHead);
    bytes.replace(item.size - kBoundarySparseTail.size(), kBoundarySparseTail.size(), kBoundarySparseTail);
    return bytes;
}

timespec BoundaryNtfsTime(size_t index) { return {1600000000 + static_cast<time_t>(index) * 3600, 987654300}; }

std::string BoundaryNtfsVolume() {
    return test::CachedFixture("save_boundary_ntfs.img", [](const std::string& path) {
        test::MakeSparseFile(path, 24u << 20);
        test::MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        test::NtfsMount mount(path);
        ::mkdir((mount.path() + "/Dir").c_str(), 0755);
        for (size_t i = 0; i < kBoundaryNtfsItems.size(); ++i) {
            const NtfsPut& item = kBoundaryNtfsItems[i];
            const std::string file = mount.path() + "/" + item.path;
            if (item.sparse) {
                // Written around a hole, which ntfs-3g keeps as a sparse run.
                test::WriteFileBytes(file, kBoundarySparseHead);
                ::truncate(file.c_str(), static_cast<off_t>(item.size));
                test::WriteAt(file, item.size - kBoundarySparseTail.size(), kBoundarySparseTail);
            } else {
                test::WriteFileBytes(file, BoundaryNtfsContent(item));
            }
            timespec times[2] = {BoundaryNtfsTime(i), BoundaryNtfsTime(i)};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    });
}

// The first sector of a non-resident NTFS file of the boundary volume: istat
// lists its clusters after its $DATA attribute.
long long NtfsFirstSector(const std::string& volume, long inode) {
    const std::string out = test::RunToolOrThrow({"istat", volume, std::to_string(inode)});
    const size_t data = out.find("Type: $DATA");
    const size_t line = data == std::string::npos ? data : out.find('\n', data);
    if (line == std::string::npos) return -1;
    std::istringstream clusters(out.substr(line + 1));
    long long cluster = -1;
    clusters >> cluster;
    return cluster > 0 ? cluster * (4096 / 512) : -1;
}

// Where a volume goes on the disk so that the end of the set's first piece
// falls in the middle of the file that starts at firstSector.
uint64_t VolumeStartCutting(long long firstSector, uint64_t fileSize) {
    const uint64_t cut = (static_cast<uint64_t>(firstSector) * 512 + fileSize / 2) / 512 * 512;
    return (kPieceBytes - cut) / 512;
}

// The volume at startSector of a disk, as a split image set (its folder) and
// as a QCOW virtual disk (version 2) made by qemu-img from the same raw bytes.
struct BoundarySources {
    std::string set, qcow;
};
BoundarySources MakeBoundarySources(const std::string& name, const std::string& volume, uint64_t startSector) {
    const std::string bytes = test::ReadFileBytes(volume);
    const uint64_t start = startSector * 512;
    if (start >= kPieceBytes || start + bytes.size() <= kPieceBytes) throw std::runtime_error("no cut in the volume");
    const uint64_t head = kPieceBytes - start;
    BoundarySources sources;
    sources.set = test::CachedFixture(name + "-set", [&](const std::string& folder) {
        std::filesystem::create_directory(folder);
        const std::string first = ImagePiecePath(folder, 0);
        test::MakeSparseFile(first, kPieceBytes);
        test::WriteAt(first, start, bytes.substr(0, head));
        test::WriteFileBytes(ImagePiecePath(folder, 1), bytes.substr(head));
    });
    sources.qcow = test::CachedFixture(name + ".qcow2", [&](const std::string& path) {
        test::TempDir dir;
        const std::string raw = dir / "disk.raw";
        test::MakeSparseFile(raw, start + bytes.size());
        test::WriteAt(raw, start, bytes);
        test::RunToolOrThrow({"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", "-o", "compat=0.10", raw, path});
    });
    return sources;
}

struct SavedFile {
    uint64_t size = 0;
    timespec mtime{};
    std::string bytes;
    bool operator==(const SavedFile& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && bytes == o.bytes;
    }
};

// Names the first file in which two saved trees differ.
::testing::AssertionResult SameTrees(const std::map<std::string, SavedFile>& got,
                                     const std::map<std::string, SavedFile>& want) {
    for (const auto& [path, file] : want) {
        auto it = got.find(path);
        if (it == got.end()) return ::testing::AssertionFailure() << path << " is missing";
        if (!(it->second == file))
            return ::testing::AssertionFailure()
                   << path << " differs: size " << it->second.size << "/" << file.size << ", time "
                   << it->second.mtime.tv_sec << "." << it->second.mtime.tv_nsec << "/" << file.mtime.tv_sec << "."
                   << file.mtime.tv_nsec << (it->second.bytes == file.bytes ? ", same bytes" : ", other bytes");
    }
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "more files than expected";
    return ::testing::AssertionSuccess();
}

// The files under root. A file whose record holds no time keeps the time of
// its making, which is at or after began: such times are left out.
std::map<std::string, SavedFile> SavedTree(const std::string& root, time_t began) {
    std::map<std::string, SavedFile> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const struct stat st = StatOf(e.path());
        const timespec mtime = st.st_mtim.tv_sec >= began ? timespec{} : st.st_mtim;
        files[std::filesystem::relative(e.path(), root).string()] = {static_cast<uint64_t>(st.st_size), mtime,
                                                                     test::ReadFileBytes(e.path())};
    }
    return files;
}

struct BoundaryCase {
    const char* label;
    const char* analysis;
    std::function<std::string()> volume;
    const char* crossing;  // the file the piece boundary cuts
    uint64_t crossingSize;
    std::function<long long(const std::string& volume, long inode)> firstSector;
    // What was put on the volume, by path: its bytes and its time.
    std::function<std::map<std::string, std::pair<std::string, timespec>>()> expected;
};

TEST(SaveSources, AnImageSetAndTheSameBytesBehindAVirtualDiskSaveAlike) {
    test::ScopedTimeZone tz("UTC");
    const bool ntfs = test::NtfsMountUnavailableReason().empty();
    const std::vector<BoundaryCase> cases = {
        {"NTFS", "ntfs-deleted", BoundaryNtfsVolume, "cross.bin", 3u << 20, NtfsFirstSector,
         [] {
             std::map<std::string, std::pair<std::string, timespec>> want;
             for (size_t i = 0; i < kBoundaryNtfsItems.size(); ++i)
                 want[kBoundaryNtfsItems[i].path] = {BoundaryNtfsContent(kBoundaryNtfsItems[i]), BoundaryNtfsTime(i)};
             return want;
         }},
        {"FAT16", "fat16-deleted", [] { return FatTreeVolumeImage("FAT16", "UTC"); }, "big.bin", 1536 * 1024,
         test::IstatFirstSector,
         [] {
             std::map<std::string, std::pair<std::string, timespec>> want;
             for (const FatItem& item : kFatItems)
                 if (!item.deleted && item.size > 0)
                     want[item.path] = {FatContent(item.path, item.size), timespec{FatFileTime(), 0}};
             return want;
         }},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "NTFS" && !ntfs) continue;
        const std::string volume = c.volume();
        const long long first = c.firstSector(volume, test::FlsInode(volume, c.crossing));
        ASSERT_GT(first, 0);
        const uint64_t start = VolumeStartCutting(first, c.crossingSize);
        // The boundary lies inside the file's bytes, not at either end.
        ASSERT_LT((start + first) * 512, kPieceBytes);
        ASSERT_GT((start + first) * 512 + c.crossingSize, kPieceBytes);
        const BoundarySources sources = MakeBoundarySources(std::string("save_boundary_") + c.label, volume, start);
        const std::vector<std::string> at{"--offset", std::to_string(start)};

        test::TempDir kernel, buffered, virtualDisk;
        const time_t began = ::time(nullptr);
        const SaveRun fromSet = RunDriver(c.analysis, sources.set, kernel.path(), "UTC", at);
        const SaveRun fromSetBuffered =
            RunDriver(c.analysis, sources.set, buffered.path(), "UTC", at, {{"VELM_NO_KERNEL_COPY", "1"}});
        std::vector<std::string> virtualOptions = at;
        virtualOptions.push_back("--virtual");
        const SaveRun fromVirtual = RunDriver(c.analysis, sources.qcow, virtualDisk.path(), "UTC", virtualOptions);

        EXPECT_EQ(fromSet.message, "Saving completed successfully.") << fromSet.table;
        EXPECT_EQ(fromSet.copied, fromSet.counted);
        for (const SaveRun* other : {&fromSetBuffered, &fromVirtual}) {
            EXPECT_EQ(other->table, fromSet.table);
            EXPECT_EQ(other->files, fromSet.files);
            EXPECT_EQ(other->counted, fromSet.counted);
            EXPECT_EQ(other->copied, fromSet.copied);
            EXPECT_EQ(other->message, fromSet.message);
        }
        const auto saved = SavedTree(kernel.path(), began);
        EXPECT_TRUE(SameTrees(SavedTree(buffered.path(), began), saved)) << "buffered";
        EXPECT_TRUE(SameTrees(SavedTree(virtualDisk.path(), began), saved)) << "virtual disk";

        // And what was saved is what was put in.
        for (const auto& [path, want] : c.expected()) {
            ASSERT_TRUE(saved.count(path)) << path << "\n" << fromSet.table;
            const SavedFile& file = saved.at(path);
            EXPECT_EQ(file.bytes, want.first) << path;
            EXPECT_EQ(file.mtime.tv_sec, want.second.tv_sec) << path;
            EXPECT_EQ(file.mtime.tv_nsec, want.second.tv_nsec) << path;
        }
    }
    if (!ntfs) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << test::NtfsMountUnavailableReason();
}

// A save into the folder above the source's own folder, from a volume whose
// folders are named as the one that holds the source: files that would join
// an image set (a next piece, a side file that gives another sector size) or
// lie beside a raw image or a virtual disk. Nothing is made in that folder or
// below it, its files are not saved, the rest is, and the save says that it
// is not complete.
struct BesideFile {
    const char* path;
    std::string bytes;
};
const std::vector<BesideFile> kBesideFiles = {
    {"KEEP.TXT", test::PatternBytes(3000, 61)},          {"set/DiskImage1.dmg", test::PatternBytes(70000, 62)},
    {"set/bps.dmg", std::string("\x00\x10\x00\x00", 4)},  // 4096-byte sectors
    {"set/sub/deep.txt", test::PatternBytes(1200, 63)},  {"data/notes.txt", test::PatternBytes(2500, 64)},
    {"vm/notes.txt", test::PatternBytes(2600, 65)},
};

std::string BesideVolume() {
    return test::CachedFixture("save_beside_source_fat16.img", [](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, 16u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "4"});
        for (const char* folder : {"/set", "/set/sub", "/data", "/vm"}) test::Mmd(path, folder);
        for (size_t i = 0; i < kBesideFiles.size(); ++i) {
            const std::string host = dir / std::to_string(i);
            test::WriteFileBytes(host, kBesideFiles[i].bytes);
            test::Mcopy(path, host, std::string("/") + kBesideFiles[i].path);
        }
    });
}

TEST(SaveBesideTheSource, AFoundFolderThatIsTheSourcesFolderIsNotEntered) {
    const std::string volume = BesideVolume();
    const struct {
        const char* label;
        const char* folder;  // holds the source; the volume has a folder of that name
        const char* file;
        bool set, virtualDisk;
    } cases[] = {
        {"image set", "set", "DiskImage0.dmg", true, false},
        {"raw image", "data", "disk.img", false, false},
        {"virtual disk", "vm", "disk.qcow2", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const std::string folder = dir / c.folder;
        std::filesystem::create_directory(folder);
        const std::string source = folder + "/" + c.file;
        if (c.virtualDisk)
            test::RunToolOrThrow(
                {"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", "-o", "compat=0.10", volume, source});
        else
            test::WriteFileBytes(source, test::ReadFileBytes(volume));
        const std::string before = test::ReadFileBytes(source);
        std::vector<std::string> options;
        if (c.virtualDisk) options.push_back("--virtual");
        const SaveRun run = RunDriver("fat16-deleted", c.set ? folder : source, dir.path(), "UTC", options);

        EXPECT_EQ(run.message, "Saving not completed successfully.") << run.table;
        EXPECT_EQ(FolderEntryNames(folder), std::vector<std::string>{c.file});
        EXPECT_TRUE(test::ReadFileBytes(source) == before) << "the source was written";
        const std::string inside = std::string(c.folder) + "/";
        for (const BesideFile& f : kBesideFiles) {
            if (std::string(f.path).rfind(inside, 0) == 0) continue;
            const std::string saved = dir / f.path;
            ASSERT_TRUE(PathEntryExists(saved)) << f.path << "\n" << run.table;
            EXPECT_TRUE(test::ReadFileBytes(saved) == f.bytes) << f.path;
        }
    }
}

}  // namespace
}  // namespace velm
