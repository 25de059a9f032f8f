// The test driver's --image: a disk made by sfdisk with a FAT32 partition
// made by mkfs.fat and filled by mcopy is copied through the imaging worker;
// the copy equals dd of the same range (cmp), and the copied partition is
// analysed again from the new set. A target that is the source under
// another name (a raw file, a qcow2 image or a VMDK extent named as a piece,
// a hard link of a set's piece) is refused with every file left as it was,
// and so is a save into the folder of the set being read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/imaging/disk_image.h"
#include "platform/file.h"
#include "platform/text.h"
#include "storage/image_set.h"
#include "tests/imaging/storage_stack.h"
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

// ---- A target that is the source under another name ----

// The names in folder with their sizes: what a refused run must leave as it was.
std::map<std::string, uint64_t> Listing(const std::string& folder) {
    std::map<std::string, uint64_t> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
    return out;
}

std::string Md5(const std::string& path) { return RunToolOrThrow({"md5sum", path}).substr(0, 32); }

// Each case puts the source where the image would go (the folder target)
// or elsewhere, says which file the source reads, and gives the arguments
// that name the source.
struct SelfCase {
    const char* name;
    std::function<std::vector<std::string>(const std::string& target, const std::string& elsewhere, std::string& read)>
        put;
};

std::vector<std::string> RawCopy(const std::string& path, std::string& read) {
    RunToolOrThrow({"cp", "--sparse=always", ImagingDisk(), path});
    read = path;
    return {path};
}

const SelfCase kSelfCases[] = {
    {"RawImageNamedAsThePiece",
     [](const std::string& target, const std::string&, std::string& read) {
         return RawCopy(target + "/DiskImage0.dmg", read);
     }},
    // The run writes piece 0 and would then remove piece 1 as left over.
    {"RawImageNamedAsAPieceLeftOver",
     [](const std::string& target, const std::string&, std::string& read) {
         return RawCopy(target + "/DiskImage1.dmg", read);
     }},
    {"QcowNamedAsThePiece",
     [](const std::string& target, const std::string&, std::string& read) {
         read = target + "/DiskImage0.dmg";
         RunToolOrThrow({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "-o", "compat=0.10", ImagingDisk(), read});
         return std::vector<std::string>{"--virtual", read};
     }},
    // A monolithicFlat VMDK whose extent is the piece's name.
    {"VmdkExtentNamedAsThePiece",
     [](const std::string& target, const std::string&, std::string& read) {
         const std::string descriptor = target + "/disk.vmdk";
         RunToolOrThrow({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicFlat",
                         ImagingDisk(), descriptor});
         read = target + "/DiskImage0.dmg";
         std::filesystem::rename(target + "/disk-flat.vmdk", read);
         std::string text = ReadFileBytes(descriptor);
         const size_t at = text.find("disk-flat.vmdk");
         EXPECT_NE(at, std::string::npos) << text;
         WriteFileBytes(descriptor, text.replace(at, 14, "DiskImage0.dmg"));
         return std::vector<std::string>{"--virtual", descriptor};
     }},
    // A set elsewhere whose piece has a hard link where the image would go.
    {"HardLinkOfTheSetsPiece",
     [](const std::string& target, const std::string& elsewhere, std::string& read) {
         RawCopy(elsewhere + "/DiskImage0.dmg", read);
         EXPECT_EQ(::link(read.c_str(), (target + "/DiskImage0.dmg").c_str()), 0);
         return std::vector<std::string>{elsewhere};
     }},
    {"TheSetsOwnFolder",
     [](const std::string& target, const std::string&, std::string& read) {
         RawCopy(target + "/DiskImage0.dmg", read);
         return std::vector<std::string>{target};
     }},
};

void PrintTo(const SelfCase& c, std::ostream* out) { *out << c.name; }

class SelfImageTest : public ::testing::TestWithParam<SelfCase> {};

TEST_P(SelfImageTest, IsRefusedBeforeAnyFileIsTouched) {
    if (!HaveTool("qemu-img") || !HaveTool("md5sum")) GTEST_SKIP() << "needs qemu-img and md5sum";
    TempDir target, elsewhere;
    std::string read;
    std::vector<std::string> args{"--image", target.path(), "--end", "1000", "--messages"};
    const std::vector<std::string> source = GetParam().put(target.path(), elsewhere.path(), read);
    args.insert(args.end(), source.begin(), source.end());
    const std::string md5 = Md5(read);
    const auto before = Listing(target.path());
    const ToolResult run = Velmscan(args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find(Utf16ToUtf8(kImageCreatedMessage)), std::string::npos) << run.output;
    EXPECT_EQ(run.output.rfind("#imaged\t1000\t" + Utf16ToUtf8(kImageAbortedMessage) + "\n#message\tThe image ", 0), 0u)
        << run.output;
    EXPECT_EQ(Md5(read), md5) << "the source was written";
    EXPECT_EQ(Listing(target.path()), before) << "a file was made, cut or removed";
}
INSTANTIATE_TEST_SUITE_P(Sources, SelfImageTest, ::testing::ValuesIn(kSelfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A virtual disk whose last data cluster was cut off its file cannot deliver
// those sectors: the image is written to the end, holds zeros there, and says
// so instead of the plain success.
TEST(VelmscanImage, SectorsThatCouldNotBeReadAreCountedAndNoSuccess) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "needs qemu-img";
    TempDir out, scratch;
    const std::string qcow = scratch / "cut.qcow2";
    RunToolOrThrow({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "-o", "compat=0.10", ImagingDisk(), qcow});
    // Clusters are 64 KiB: the last one, 128 sectors, goes.
    std::filesystem::resize_file(qcow, std::filesystem::file_size(qcow) - 65536);
    const ToolResult run = Velmscan({"--image", out.path(), "--virtual", qcow});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(run.output, "#imaged\t" + std::to_string(kDiskSectors) +
                              "\tDisk Image created, but 128 sectors of the source could not be read: the image "
                              "holds zeros in their place.\n");
    EXPECT_EQ(FileSize(ImagePiecePath(out.path(), 0)), kDiskSectors * 512);
}

// A 4096-byte-sector set whose last piece ends inside a sector (256 whole
// sectors and 3072 bytes): an image of it to its end holds every byte of it,
// the piece ending where the set's does, and says so; a range that stops
// short of the end takes only its own sectors.
TEST(VelmscanImage, ASetEndingInsideASectorIsImagedToItsLastByte) {
    if (!HaveTool("cmp")) GTEST_SKIP() << "needs cmp";
    TempDir set;
    const uint64_t setBytes = 256 * 4096 + 3072;
    WriteFileBytes(ImagePiecePath(set.path(), 0), SectorPattern(0, setBytes / 512));
    WriteFileBytes(set / "bps.dmg", std::string("\x00\x10\x00\x00", 4));
    const struct {
        const char* what;
        std::vector<std::string> options;
        uint64_t from, bytes;  // the set's bytes the image holds
    } cases[] = {
        {"the whole set", {}, 0, setBytes},
        {"the whole set, split", {"--split"}, 0, setBytes},
        {"to its last whole sector", {"--end", "256"}, 0, setBytes},
        {"from sector 200", {"--offset", "200"}, 200 * 4096, setBytes - 200 * 4096},
        {"a range short of the end", {"--end", "100"}, 0, 100 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        std::vector<std::string> args{"--image", out.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(set.path());
        const ToolResult run = Velmscan(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("\tDisk Image created successfully.\n"), std::string::npos) << run.output;
        const std::string piece = ImagePiecePath(out.path(), 0);
        ASSERT_EQ(FileSize(piece), c.bytes);
        EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(c.bytes), "-i", std::to_string(c.from) + ":0",
                           ImagePiecePath(set.path(), 0), piece})
                      .exitCode,
                  0);
        EXPECT_EQ(ReadFileBytes(out / "bps.dmg"), ReadFileBytes(set / "bps.dmg"));
    }
}

// A save into the folder of the set it reads would add its files to the set.
TEST(VelmscanSave, IntoTheFolderOfTheSetBeingReadIsRefused) {
    TempDir set;
    ASSERT_EQ(Velmscan({"--image", set.path(), ImagingDisk()}).exitCode, 0);
    const auto before = Listing(set.path());
    const ToolResult run = Velmscan(
        {"--analysis", "fat32-deleted", "--offset", std::to_string(kPartStart), "--save", set.path(), set.path()});
    EXPECT_NE(run.output.find("\tKEEP\n"), std::string::npos) << run.output;
    const size_t saved = run.output.find("#saved\t");
    ASSERT_NE(saved, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The recovery folder holds the files of the source", saved), std::string::npos)
        << run.output;
    EXPECT_EQ(Listing(set.path()), before);
}

}  // namespace
}  // namespace velm::test
