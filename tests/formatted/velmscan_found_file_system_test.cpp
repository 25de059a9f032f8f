// The test driver analyses a file system that a partition search found: the
// disk whose partition table was zeroed, searched for FAT file systems, with
// the FAT32 one chosen; and a formatted NTFS volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/formatted/formatted_fixtures.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

std::string Velmscan(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ToolResult r = test::RunTool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

TEST(VelmscanFoundFileSystem, ChoosesAFileSystemOfAPartitionSearchAndListsItsFiles) {
    if (!test::NtfsMountUnavailableReason().empty()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::PartitionedDisk d = test::DiskWithZeroedTable();
    const auto search = Rows(Velmscan({"--analysis", "fat-partitions", "--family", "FAT16", d.image}));
    std::string fat32;
    for (const auto& r : search)
        if (r.size() >= 4 && r[0] == "#filesystem") {
            const auto& part = r[2] == "FAT32" ? d.parts[1] : d.parts[0];
            EXPECT_EQ(r[3], std::to_string(part.start));
            if (r[2] == "FAT32") fat32 = r[1];
        }
    ASSERT_FALSE(fat32.empty());
    const auto listed =
        Rows(Velmscan({"--analysis", "fat-partitions", "--family", "FAT16", "--choose", fat32, d.image}));
    bool beta = false, b = false;
    for (const auto& r : listed) {
        if (r.size() < 10) continue;
        beta |= r[0] == "D" && r[8] == fat32 && r[9] == "BETA";
        b |= r[0] == "F" && r[4] == "70000" && r[9] == "Long_Name_b.bin";
    }
    EXPECT_TRUE(beta);
    EXPECT_TRUE(b);

    // A formatted NTFS volume, saved through the save engine.
    const test::FormattedVolume v = test::FormattedNtfs();
    test::TempDir out;
    bool many = false, saved = false;
    for (const auto& r : Rows(Velmscan({"--analysis", "ntfs-formatted", "--save", out.path(), v.after}))) {
        many |= r.size() >= 10 && r[0] == "D" && r[8] == "1" && r[9] == "Many";
        saved |= !r.empty() && r[0] == "#saved";
    }
    EXPECT_TRUE(many);
    EXPECT_TRUE(saved);
    for (const char* path :
         {"Alpha/Beta/b.bin", "Alpha/Beta/Gamma/Delta/d.bin", "Many/file_07_with_a_longer_name.dat"}) {
        SCOPED_TRACE(path);
        uint64_t size = 0;
        for (const auto& item : v.items)
            if (item.path == path) size = item.size;
        EXPECT_EQ(test::ReadFileBytes(out / path), test::ContentOf(path, size));
    }
}

TEST(VelmscanFoundFileSystem, ASaveFromADiskOfHostileSectorsStaysInItsTarget) {
    const test::HostileFatDisk d = test::MakeHostileFatDisk();
    const std::string real = std::to_string(d.pairs + 1);
    test::TempDir dir;
    const std::string target = dir / "target", sentinel = dir / "sentinel";
    std::filesystem::create_directory(target);
    std::filesystem::create_directory(sentinel);
    const auto rows = Rows(
        Velmscan({"--analysis", "fat-partitions", "--family", "FAT16", "--choose", real, "--save", target, d.image}));
    size_t systems = 0;
    std::string saved;
    for (const auto& r : rows) {
        systems += !r.empty() && r[0] == "#filesystem";
        if (!r.empty() && r[0] == "#saved") saved = r.back();
        if (r.size() >= 4 && r[0] == "#filesystem" && r[1] == real) EXPECT_EQ(r[3], std::to_string(d.volumeStart));
    }
    EXPECT_EQ(systems, d.pairs + 1);
    EXPECT_EQ(saved, "Saving completed successfully.");
    EXPECT_EQ(test::ReadFileBytes(target + "/ALPHA/BETA/B.BIN"), test::ContentOf("ALPHA/BETA/B.BIN", d.fileSize));
    EXPECT_TRUE(std::filesystem::is_empty(sentinel));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    uint64_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target))
        if (e.is_regular_file()) bytes += e.file_size();
    EXPECT_EQ(bytes, d.fileSize);
}

// A deleted scan that finds nothing hands over to the formatted scan, which
// then lists and saves what it lists and saves when run by itself: on NTFS
// volumes whose $MFT cannot be walked (the first run of its $DATA moved onto
// zeros; record 0 lost in the $MFT and the $MFTMirr, also with the first boot
// sector lost) and on a FAT16 volume formatted again. The partition search
// over the volume, which never needed the $MFT, lists the same. The saved
// bytes are icat's on the volume before the damage.
TEST(VelmscanHandOver, ADeletedScanThatFindsNothingGoesOnAsTheFormattedScan) {
    if (!test::NtfsMountUnavailableReason().empty()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::DamagedMftVolume ntfs = test::NtfsWithDamagedMft();
    const test::FormattedVolume fat = test::FormattedFat(false);
    const std::string switching =
        "Switching to Formatted data recovery for Lost files && folders. This will take long time.";
    const std::string mftLost =
        "The MFT of the selected volume could not be read: its first record, which says where the MFT lies, is "
        "damaged both in the MFT and in the MFT mirror.";
    struct Case {
        const char* name;
        std::string image;
        std::vector<std::string> analysis, alone;
        std::string volume;  // of the result's folders
        std::vector<std::string> messages;
        bool ntfs;
    };
    const std::vector<std::string> deleted = {"ntfs-deleted"}, alone = {"ntfs-formatted"};
    const std::vector<std::string> search = {"ntfs-partitions", "--choose", "1"};
    const std::vector<std::string> why = {mftLost, switching};
    const std::vector<Case> cases = {
        {"MovedMftRun", ntfs.movedMftRun, deleted, alone, "1", {switching}, true},
        {"LostMftRecord", ntfs.lostMftRecord, deleted, alone, "1", why, true},
        {"LostMftRecordAndBoot", ntfs.lostMftRecordAndBoot, deleted, alone, "1", why, true},
        {"LostMftRecordPartitionSearch", ntfs.lostMftRecord, search, alone, "1", {}, true},
        {"FormattedFat16", fat.after, {"fat16-deleted"}, {"fat-formatted"}, "0", {switching}, false},
    };
    std::map<std::string, uint64_t> inodes;
    for (const test::FlsEntry& e : test::ListWithFls(ntfs.sound, false)) inodes[e.path] = e.inode;
    // The result's rows (its files, and the folders of its volume), sorted;
    // the save line; the messages.
    struct Listed {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> saved, messages;
    };
    auto run = [](std::vector<std::string> args, const std::string& image, const std::string& out,
                  const std::string& volume, bool messages) {
        args.insert(args.begin(), "--analysis");
        if (messages) args.push_back("--messages");
        args.insert(args.end(), {"--save", out, image});
        Listed l;
        for (auto& r : Rows(Velmscan(args))) {
            if (r.size() >= 10 && (r[0] == "F" || (r[0] == "D" && r[8] == volume))) l.rows.push_back(r);
            if (r.size() >= 2 && r[0] == "#message") l.messages.push_back(r[1]);
            if (!r.empty() && r[0] == "#saved") l.saved = r;
        }
        std::sort(l.rows.begin(), l.rows.end());
        return l;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const Listed got = run(c.analysis, c.image, dir / "got", c.volume, !c.messages.empty());
        const Listed byItself = run(c.alone, c.image, dir / "alone", c.volume, false);
        EXPECT_EQ(got.rows, byItself.rows);
        EXPECT_EQ(got.messages, c.messages);
        EXPECT_EQ(got.saved, byItself.saved);
        ASSERT_FALSE(got.saved.empty());
        EXPECT_EQ(got.saved.back(), "Saving completed successfully.");
        const std::vector<test::PlacedItem>& items = c.ntfs ? ntfs.items : fat.items;
        for (const test::PlacedItem& item : items) {
            // The FAT volume formatted again holds its old folders' clusters,
            // not its old root.
            if (item.folder || (!c.ntfs && item.path.find('/') == std::string::npos)) continue;
            SCOPED_TRACE(item.path);
            const std::string name = item.path.substr(item.path.rfind('/') + 1);
            bool listed = false;
            for (const auto& r : got.rows) listed |= r[0] == "F" && r[9] == name && r[4] == std::to_string(item.size);
            EXPECT_TRUE(listed);
            // The FAT scan names its folders Dir1, Dir2, ...: NTFS keeps the paths.
            if (!c.ntfs) continue;
            ASSERT_TRUE(inodes.count(item.path));
            const std::string icat = test::RunToolOrThrow({"icat", ntfs.sound, std::to_string(inodes[item.path])});
            EXPECT_EQ(icat, test::ContentOf(item.path, item.size));
            const std::string saved = dir / ("got/" + item.path);
            EXPECT_TRUE(std::filesystem::exists(saved) && test::ReadFileBytes(saved) == icat);
        }
    }
}

// A 32 MiB NTFS volume holding BIG.BIN, 40,000 bytes written through
// ntfs-3g, whose non-resident $DATA data size was then set to 2^63 (the
// record's other fields as they were).
std::string NtfsWithHugeSizeField() {
    return test::CachedFixture("ntfs-huge-size-field-v1.img", [](const std::string& path) {
        test::MakeSparseFile(path, 32ull << 20);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        {
            test::NtfsMount mount(path);
            test::WriteFileBytes(mount.path() + "/BIG.BIN", test::ContentOf("BIG.BIN", 40000));
            mount.Unmount();
        }
        std::string image = test::ReadFileBytes(path);
        const std::u16string name = u"BIG.BIN";
        const std::string units(reinterpret_cast<const char*>(name.data()), name.size() * 2);
        for (size_t record = 0; record + 1024 <= image.size(); record += 1024) {
            if (image.compare(record, 4, "FILE") != 0 || image.substr(record, 1024).find(units) == std::string::npos)
                continue;
            auto u16 = [&](size_t at) { return uint16_t(uint8_t(image[at]) | uint8_t(image[at + 1]) << 8); };
            auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
            for (size_t at = record + u16(record + 0x14); at + 0x38 <= record + 1024 && u32(at) != 0xFFFFFFFF;
                 at += u32(at + 4)) {
                if (u32(at) != 0x80 || image[at + 8] != 1) continue;
                // The data size lies clear of the sector ends the fixups own.
                if ((at + 0x30) % 512 > 502) throw std::runtime_error("the data size lies on a sector's end");
                const uint64_t huge = uint64_t(1) << 63;
                test::WriteAt(path, at + 0x30, std::string(reinterpret_cast<const char*>(&huge), 8));
                return;
            }
        }
        throw std::runtime_error("no non-resident $DATA of BIG.BIN");
    });
}

// Every NTFS scan lists a file whose size field reads 2^63 or more, as the
// volume holds it, and a save of it writes what its clusters hold (the
// 40,000 bytes written, no more than its runs) and does not call it a success.
TEST(VelmscanHugeSizeField, EveryNtfsScanListsTheFileAndItsSaveIsNoSuccess) {
    if (!test::NtfsMountUnavailableReason().empty()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const std::string image = NtfsWithHugeSizeField();
    const std::vector<std::vector<std::string>> analyses = {
        {"--analysis", "ntfs-deleted"},
        {"--analysis", "ntfs-formatted"},
        {"--analysis", "ntfs-partitions", "--choose", "1"},
    };
    for (std::vector<std::string> args : analyses) {
        SCOPED_TRACE(args[1]);
        test::TempDir dir;
        args.insert(args.end(), {"--save", dir / "out", image});
        const auto rows = Rows(Velmscan(args));
        std::vector<std::string> listed;
        std::string saved;
        for (const auto& r : rows) {
            if (r.size() >= 10 && r[0] == "F" && r.back() == "BIG.BIN") listed.push_back(r[4]);
            if (!r.empty() && r[0] == "#saved") saved = r.back();
        }
        EXPECT_EQ(listed, std::vector<std::string>{"9223372036854775808"});
        EXPECT_EQ(saved, "Saving not completed successfully.");
        const std::string bytes = test::ReadFileBytes(dir / "out/BIG.BIN");
        EXPECT_EQ(bytes.substr(0, 40000), test::ContentOf("BIG.BIN", 40000));
        EXPECT_LE(bytes.size(), 40960u) << "no more than the file's clusters";
    }
}

}  // namespace
}  // namespace velm
