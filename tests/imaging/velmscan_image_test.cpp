// The test driver's --image: a disk made by sfdisk with a FAT32 partition
// made by mkfs.fat and filled by mcopy is copied through the imaging worker;
// the copy equals dd of the same range (cmp), and the copied partition is
// analysed again from the new set.
#include <gtest/gtest.h>

#include "engine/disk_image.h"
#include "platform/file.h"
#include "platform/text.h"
#include "storage/image_set.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

constexpr uint64_t kPartStart = 2048, kPartSectors = 69632, kDiskSectors = 73728;

std::string ImagingDisk() {
    return CachedFixture("imaging-disk-fat32-v1.img", [](const std::string& disk) {
        TempDir scratch;
        const std::string volume = scratch / "fat.img", file = scratch / "NOTE.TXT";
        MakeSparseFile(volume, kPartSectors * 512);
        MakeFat(volume, {"-F", "32", "-s", "1"});
        WriteFileBytes(file, SectorPattern(7, 9));
        Mmd(volume, "/KEEP");
        Mcopy(volume, file, "/KEEP/NOTE.TXT");
        MakeSparseFile(disk, kDiskSectors * 512);
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kPartStart) + ", size=" + std::to_string(kPartSectors) +
                         ", type=c\n");
        CopyInto(disk, kPartStart * 512, volume);
    });
}

ToolResult Velmscan(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

struct RangeCase {
    const char* name;
    std::vector<std::string> options;
    uint64_t start, end;
};
class VelmscanImageTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(VelmscanImageTest, TheCopyEqualsDdOfTheRange) {
    const RangeCase& c = GetParam();
    if (!HaveTool("dd") || !HaveTool("cmp")) GTEST_SKIP() << "needs dd and cmp";
    const std::string disk = ImagingDisk();
    TempDir out, scratch;
    std::vector<std::string> args{"--image", out.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(disk);
    const ToolResult run = Velmscan(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "#imaged\t" + std::to_string(c.end - c.start) + "\t" + Utf16ToUtf8(kImageCreatedMessage) + "\n");
    const std::string dd = scratch / "dd.img";
    RunToolOrThrow({"dd", "if=" + disk, "of=" + dd, "bs=512", "skip=" + std::to_string(c.start),
                    "count=" + std::to_string(c.end - c.start), "status=none"});
    const ToolResult cmp = RunTool({"cmp", dd, ImagePiecePath(out.path(), 0)});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    EXPECT_FALSE(FileExists(ImagePiecePath(out.path(), 1)));
}

const RangeCase kRanges[] = {
    {"WholeDisk", {}, 0, kDiskSectors},
    {"Partition", {"--offset", std::to_string(kPartStart), "--end", std::to_string(kPartStart + kPartSectors)},
     kPartStart, kPartStart + kPartSectors},
    {"SplitRange", {"--split", "--offset", "63", "--end", "1063"}, 63, 1063},
};
INSTANTIATE_TEST_SUITE_P(Ranges, VelmscanImageTest, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VelmscanImage, TheCopiedPartitionIsAnalysedFromTheNewSet) {
    TempDir out;
    ASSERT_EQ(Velmscan({"--image", out.path(), ImagingDisk()}).exitCode, 0);
    const ToolResult scan = Velmscan({"--analysis", "fat32-deleted", "--offset", std::to_string(kPartStart), out.path()});
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    EXPECT_NE(scan.output.find("\tKEEP\n"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("\t" + std::to_string(9 * 512) + "\t"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("\tNOTE.TXT\n"), std::string::npos) << scan.output;
}

}  // namespace
}  // namespace velm::test
