// End to end through the test driver: a real volume is scanned, everything
// found is ticked and saved, and the saved files are compared with what the
// test wrote, with icat, and with the times the test gave them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/file.h"
#include "tests/fat/fat_scan_support.h"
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

SaveRun RunDriver(const std::string& analysis, const std::string& image, const std::string& out, const char* zone) {
    auto result = test::RunTool({VELMSCAN_PATH, "--analysis", analysis, "--save", out, image}, {}, {{"TZ", zone}});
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

// mtools keeps names that fit 8.3 as upper-case short names (with the
// lower-case flag that the scan does not read): paths are matched ignoring case.
std::string FindIgnoringCase(const std::string& folder, const std::string& relative) {
    std::string path = folder;
    std::istringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
        std::string match;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            std::string name = entry.path().filename().string();
            if (test::Lower(name) == test::Lower(part)) match = name;
        }
        if (match.empty()) return {};
        path += "/" + match;
    }
    return path;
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
            std::string saved = FindIgnoringCase(out.path(), item.path);
            if (item.size == 0 && saved.empty()) continue;  // the scan does not list a file without a cluster
            ASSERT_FALSE(saved.empty()) << item.path << "\n" << run.table;
            EXPECT_EQ(test::ReadFileBytes(saved), expected) << item.path;
            EXPECT_EQ(test::ReadFileBytes(saved), test::Icat(image, test::FlsInode(image, item.path))) << item.path;
            EXPECT_EQ(StatOf(saved).st_mtim.tv_sec, FatFileTime()) << item.path << " " << zone;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatEndToEnd, ::testing::Values("FAT16", "FAT32"));

// Names with accents and in other scripts, as Windows and mtools store them:
// long names in UTF-16, 8.3 names in the OEM code page (437; fls shows each
// byte above 127 of an 8.3 name as "^"). Three entries are edited after
// mtools wrote them: an 8.3 name whose first byte 0xE5 is stored as 0x05, an
// 8.3 name with a control byte and a long name with a C1 control character
// (both never valid: the scan refuses them; fls leaves out the first and
// lists the second).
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
    {"/Bell here.txt", nullptr, "Bell \u0085ere.txt", 1000},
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
            for (const std::string& n : listed) EXPECT_EQ(n.find("ere.txt"), std::string::npos) << n;
            continue;
        }
        EXPECT_TRUE(listed.count(name)) << run.table;
        const std::string saved = out.target + "/" + path;
        ASSERT_TRUE(PathEntryExists(saved)) << saved << "\n" << run.table;
        EXPECT_EQ(test::ReadFileBytes(saved), test::PatternBytes(item.size, uint32_t(i + 1)));
        EXPECT_EQ(test::ReadFileBytes(saved), test::Icat(image, test::FlsInode(image, item.fls)));
    }
    // Nothing else was saved: the refused entries are not there under another name.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.target)) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(kAccentedItems) - 2);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatAccentedNames, ::testing::Values("FAT16", "FAT32"));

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

}  // namespace
}  // namespace velm
