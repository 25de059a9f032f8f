// End to end through the test driver: a real volume is scanned, everything
// found is ticked and saved, and the saved files are compared with what the
// test wrote, with icat, and with the times the test gave them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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
