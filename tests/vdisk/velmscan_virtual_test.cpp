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

// ---- VMDK flat extents that start inside their files ----

// A descriptor whose flat extents start at the offsets its lines give: the
// disk velmscan images is the disk `qemu-img convert -O raw` gives, byte for
// byte, and the volume on it lists as the raw volume does.
TEST(VelmscanVmdkExtents, FlatExtentOffsetsAreHonoured) {
    for (const char* tool : {"qemu-img", "mkfs.fat", "mcopy"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    // A 32 MiB FAT16 volume holding FILE1.BIN and FILE2.BIN.
    const std::string volume = ReadFileBytes(FatChainVolume(2));
    ASSERT_EQ(volume.size(), 65536u * 512);
    const std::string half = volume.substr(0, volume.size() / 2), rest = volume.substr(volume.size() / 2);
    const std::string header = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // name -> bytes, beside the descriptor
        std::string descriptor;                    // after the header
        std::string oracle;  // the descriptor qemu-img reads for the right bytes ("" for this one)
    };
    const std::string padding = RandomBytes(41, 2048 * 512);
    const std::string flatPadded = "createType=\"monolithicFlat\"\nRW 65536 FLAT \"pad.bin\" 2048\n";
    const Case cases[] = {
        {"one extent after 2048 sectors of padding", {{"pad.bin", padding + volume}}, flatPadded, ""},
        {"two extents, the second after 1024 sectors",
         {{"a.bin", half}, {"b.bin", RandomBytes(42, 1024 * 512) + rest}},
         "createType=\"twoGbMaxExtentFlat\"\nRW 32768 FLAT \"a.bin\" 0\nRW 32768 FLAT \"b.bin\" 1024\n",
         ""},
        {"two extents of one file",
         {{"ab.bin", padding + half + padding + rest}},
         "createType=\"monolithicFlat\"\nRW 32768 FLAT \"ab.bin\" 2048\nRW 32768 FLAT \"ab.bin\" 36864\n",
         ""},
        // qemu-img takes no offset on a VMFS line: the same extent written
        // FLAT gives the bytes.
        {"a VMFS extent with an offset",
         {{"pad.bin", padding + volume}},
         "createType=\"vmfs\"\nRW 65536 VMFS \"pad.bin\" 2048\n",
         flatPadded},
    };
    const Scan raw = RunScan(FatChainVolume(2), false, 0, "fat16-deleted");
    ASSERT_NE(raw.output.find("FILE2.BIN"), std::string::npos) << raw.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        for (const auto& [name, bytes] : c.files) WriteFileBytes(tmp / name, bytes);
        WriteFileBytes(tmp / "disk.vmdk", header + c.descriptor);
        WriteFileBytes(tmp / "oracle.vmdk", header + (c.oracle.empty() ? c.descriptor : c.oracle));
        RunToolOrThrow({"qemu-img", "convert", "-q", "-f", "vmdk", "-O", "raw", tmp / "oracle.vmdk", tmp / "want.raw"});
        const std::string want = ReadFileBytes(tmp / "want.raw");
        ASSERT_EQ(want, volume) << "qemu-img reads the descriptor otherwise";

        fs::create_directories(tmp / "image");
        const ToolResult imaged = RunTool({VELMSCAN_PATH, "--virtual", "--image", tmp / "image", tmp / "disk.vmdk"});
        EXPECT_EQ(imaged.exitCode, 0) << imaged.output;
        EXPECT_NE(imaged.output.find("Disk Image created successfully."), std::string::npos) << imaged.output;
        const std::map<std::string, std::string> image = FilesIn(tmp / "image");
        std::string got;
        for (const auto& [name, bytes] : image)
            if (name.find("DiskImage") == 0) got += bytes;
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the image differs from qemu-img convert -O raw";

        const Scan scan = RunScan(tmp / "disk.vmdk", true, 0, "fat16-deleted");
        EXPECT_EQ(scan.output, raw.output);
        EXPECT_TRUE(scan.saved == raw.saved);
    }
}

// A flat extent whose offset lies past its file's end is refused, naming the file.
TEST(VelmscanVmdkExtents, AnOffsetPastTheFilesEndIsRefusedNamingTheFile) {
    TempDir tmp;
    WriteFileBytes(tmp / "pad.bin", RandomBytes(43, 4096 * 512));
    struct Case {
        const char* line;
        const char* says;
    };
    const Case cases[] = {
        {"RW 100 FLAT \"pad.bin\" 999999", "past the end of the file at sector 4096"},
        {"RW 100 FLAT \"pad.bin\" 4000", "its 96 sectors from the offset 4000 are fewer than the 100"},
        {"RW 100 FLAT \"pad.bin\" 18446744073709551615", "is no number of sectors"},
        {"RW 100 FLAT \"pad.bin\" 12x", "is no number of sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFileBytes(tmp / "disk.vmdk",
                       std::string("# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\n") + c.line + "\n");
        fs::create_directories(tmp / "image");
        const ToolResult r = RunTool({VELMSCAN_PATH, "--virtual", "--image", tmp / "image", tmp / "disk.vmdk"});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("This virtual file is highly corrupted. Cannot recover data."), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("\"pad.bin\""), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_TRUE(FilesIn(tmp / "image").empty()) << "an image was written";
    }
}

}  // namespace
}  // namespace velm::test
