// velmscan with a virtual-disk file as its source: every image qemu-img
// makes of a disk (and a raw volume) gives the table and the saved bytes of
// the raw file it was made from, and a deleted file comes back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_volumes.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

struct Scan {
    std::string output;                        // the table and the #saved line
    std::map<std::string, std::string> saved;  // file below the target -> bytes
};

std::map<std::string, std::string> FilesIn(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
    return out;
}

// velmscan over source (a virtual disk when virtualDisk), saving everything found.
Scan RunScan(const std::string& source, bool virtualDisk, uint64_t offset, const char* analysis) {
    TempDir out;
    std::vector<std::string> argv{VELMSCAN_PATH, "--analysis", analysis, "--offset", std::to_string(offset),
                                  "--save", out / "saved"};
    if (virtualDisk) argv.push_back("--virtual");
    argv.push_back(source);
    const ToolResult r = RunTool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return {r.output, fs::exists(out / "saved") ? FilesIn(out / "saved") : std::map<std::string, std::string>{}};
}

struct Volume {
    const char* fileSystem;
    uint64_t start;
    const char* analysis;
};
constexpr Volume kVolumes[] = {{"NTFS", kVdNtfsStart, "ntfs-deleted"}, {"FAT32", kVdFatStart, "fat32-deleted"}};

// The raw disk's scans, made once.
const Scan& RawScan(const Volume& v) {
    static std::map<const Volume*, Scan> scans;
    auto it = scans.find(&v);
    if (it == scans.end()) it = scans.emplace(&v, RunScan(VdRawDisk(), false, v.start, v.analysis)).first;
    return it->second;
}

class VelmscanVirtualTest : public ::testing::TestWithParam<VdFormat> {
protected:
    void SetUp() override {
        if (const std::string why = VdDiskUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(VelmscanVirtualTest, EachPartitionScansAndSavesAsOnTheRawDisk) {
    const std::string image = VdImage(GetParam());
    const VdFile& gone = VdFiles()[2];
    ASSERT_TRUE(gone.deleted);
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.fileSystem);
        const Scan& raw = RawScan(v);
        const Scan scan = RunScan(image, true, v.start, v.analysis);
        EXPECT_EQ(scan.output, raw.output);
        EXPECT_TRUE(scan.saved == raw.saved) << scan.saved.size() << " files saved, " << raw.saved.size()
                                             << " from the raw disk";
        // The deleted file comes back whole (a deleted FAT entry has lost the
        // first letter of its name).
        const std::string name = fs::path(VdPath(gone, v.fileSystem)).filename().string();
        bool found = false;
        for (const auto& [path, bytes] : scan.saved)
            if (fs::path(path).filename().string().substr(1) == name.substr(1) && bytes == VdFileBytes(gone))
                found = true;
        EXPECT_TRUE(found) << "the deleted " << name << " was not saved with its bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VelmscanVirtualTest, ::testing::ValuesIn(VdFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw volume converted by qemu-img reads as the raw file, and so does the
// disk a ".vbox" machine file names.
TEST(VelmscanVirtualVolumes, ConvertedVolumesGiveTheRawFilesTableAndBytes) {
    if (const std::string why = VdDiskUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string volume = VdNtfsVolume();
    const Scan raw = RunScan(volume, false, 0, "ntfs-deleted");
    ASSERT_NE(raw.output.find("gone.bin"), std::string::npos) << raw.output;
    struct Conversion {
        const char* format;
        std::vector<std::string> options;
        const char* ext;
    };
    const Conversion conversions[] = {
        {"qcow2", {"-o", "compat=0.10"}, "qcow2"}, {"vdi", {}, "vdi"}, {"vpc", {}, "vhd"},
        {"vhdx", {}, "vhdx"},                      {"vmdk", {}, "vmdk"}, {"qed", {}, "qed"},
    };
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.format);
        const std::string image =
            QemuImage(std::string("twovol-ntfs-volume-") + c.format + "-v1", volume, c.format, c.options, c.ext);
        const Scan scan = RunScan(image, true, 0, "ntfs-deleted");
        EXPECT_EQ(scan.output, raw.output);
        EXPECT_TRUE(scan.saved == raw.saved);
    }

    TempDir machine;
    fs::create_directories(machine / "Disks");
    CopyFile(QemuImage("twovol-ntfs-volume-vdi-v1", volume, "vdi", {}, "vdi"), machine / "Disks/volume.vdi");
    WriteFileBytes(machine / "machine.vbox", "<HardDisk location=\"Disks/volume.vdi\" format=\"VDI\"/>");
    const Scan scan = RunScan(machine / "machine.vbox", true, 0, "ntfs-deleted");
    EXPECT_EQ(scan.output, raw.output);
    EXPECT_TRUE(scan.saved == raw.saved);

    // A file the chooser refuses is no source.
    WriteFileBytes(machine / "notes.txt", "no disk");
    const ToolResult refused = RunTool({VELMSCAN_PATH, "--virtual", machine / "notes.txt"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Please select valid file."), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace velm::test
