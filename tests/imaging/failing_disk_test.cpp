// A disk whose sectors in three small ranges cannot be read: a FAT16 volume
// made by mkfs.fat with a file written by mcopy, served by a FUSE file whose
// reads fail with EIO where they touch a bad sector, under a read-only loop
// device (losetup -r). Its reads through the page cache fail a whole page and
// readahead window around each bad sector; the program's re-reads after a
// failure must not, so Create Disk Image (into a folder and onto another
// disk) and the save of Deleted Data Recovery keep every sector that can be
// read: the copy equals `dd iflag=direct conv=noerror,sync` of the same
// device, and the end message counts exactly the sectors held as zeros. A
// read-only disk never takes an image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "engine/imaging/disk_image.h"
#include "engine/save/walk.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "tests/imaging/storage_stack.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

constexpr uint64_t kFailingVolumeSectors = 16384;  // 8 MiB
constexpr uint64_t kDataSectors = 600;
const std::string kData = SectorPattern(100000, kDataSectors);

struct FailingVolume {
    std::string image;
    uint64_t dataSector = 0;  // where DATA.BIN's bytes begin on the volume
};

// The volume, and where mcopy put the file's bytes (one run of clusters on a
// fresh volume), found by its pattern.
const FailingVolume& TheFailingVolume() {
    static const FailingVolume volume = [] {
        FailingVolume v;
        v.image = CachedFixture("failing-disk-fat16-v1.img", [](const std::string& image) {
            TempDir scratch;
            MakeSparseFile(image, kFailingVolumeSectors * 512);
            MakeFat(image, {"-F", "16", "-s", "1"});
            WriteFileBytes(scratch / "DATA.BIN", kData);
            Mcopy(image, scratch / "DATA.BIN", "/DATA.BIN");
        });
        const std::string bytes = ReadFileBytes(v.image);
        const size_t at = bytes.find(kData);
        if (at == std::string::npos || at % 512) throw std::runtime_error("DATA.BIN does not lie in one run");
        v.dataSector = at / 512;
        return v;
    }();
    return volume;
}

// The bad sectors, as ranges of the file's sectors: none starts or ends on a
// page's edge, and together they are 32 sectors.
const std::vector<std::pair<uint64_t, uint64_t>> kBadInFile = {{5, 3}, {203, 1}, {301, 28}};
constexpr uint64_t kBadSectors = 32;

std::vector<std::pair<uint64_t, uint64_t>> BadOnVolume() {
    std::vector<std::pair<uint64_t, uint64_t>> bad;
    for (const auto& [first, count] : kBadInFile) bad.push_back({TheFailingVolume().dataSector + first, count});
    return bad;
}

// The volume's bytes with every sector of a bad block (blockSectors sectors
// of 512 bytes) made zeros: what a copy that keeps every readable block holds.
std::string WithBadBlocksZeroed(std::string bytes, uint64_t firstSector, uint64_t blockSectors, uint64_t* zeroed) {
    *zeroed = 0;
    for (uint64_t s = 0; s < bytes.size() / 512; s += blockSectors) {
        bool bad = false;
        for (const auto& [first, count] : BadOnVolume())
            if (firstSector + s < first + count && firstSector + s + blockSectors > first) bad = true;
        if (!bad) continue;
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(s * 512), blockSectors * 512, '\0');
        *zeroed += blockSectors;
    }
    return bytes;
}

// The failing disk: the volume served through the failing FUSE file, under
// a read-only loop device of the given logical block size.
std::string AttachFailingDisk(Stack& stack, uint32_t blockSize) {
    const std::string file = stack.MountFailingFile(TheFailingVolume().image, BadOnVolume());
    return AttachLoop(stack, {"-r", "-b", std::to_string(blockSize)}, file);
}

// dd of the whole device around the page cache, an unreadable block as zeros.
std::string DdDirect(const std::string& device, uint32_t blockSize, const std::string& out) {
    // dd ends with a non-zero status after read errors, which are expected here.
    RunTool({"dd", "if=" + device, "of=" + out, "bs=" + std::to_string(blockSize), "iflag=direct",
             "conv=noerror,sync", "status=none"});
    return ReadFileBytes(out);
}

// Where the first difference lies, instead of megabytes of bytes.
::testing::AssertionResult SameSectors(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << "/" << want.size() << ", first difference in sector "
                                         << i / 512;
}

std::string ZeroFilledLine(uint64_t sectors) {
    return "#imaged\t" + std::to_string(kFailingVolumeSectors) + "\t" + Utf16ToUtf8(ImageZeroFilledMessage(sectors));
}

struct FailingCase {
    const char* name;
    uint32_t blockSize;  // the failing disk's logical block
};
class FailingDiskRoads : public ::testing::TestWithParam<FailingCase> {
protected:
    void SetUp() override {
        const std::string why = FailingDiskUnavailableReason();
        if (!why.empty()) GTEST_SKIP() << why;
        disk_ = AttachFailingDisk(stack_, GetParam().blockSize);
        const uint64_t firstSector = 0;
        expected_ = WithBadBlocksZeroed(ReadFileBytes(TheFailingVolume().image), firstSector,
                                        GetParam().blockSize / 512, &zeroed_);
    }
    TempDir scratch_;
    Stack stack_{scratch_.path()};
    std::string disk_, expected_;
    uint64_t zeroed_ = 0;
};

TEST_P(FailingDiskRoads, ImagingKeepsEveryReadableSectorAndCountsTheZeros) {
    const std::string dd = DdDirect(disk_, GetParam().blockSize, scratch_ / "dd.img");
    ASSERT_TRUE(SameSectors(dd, expected_)) << "dd keeps every readable block";
    if (GetParam().blockSize == 512) {
        EXPECT_EQ(zeroed_, kBadSectors);
    }

    {
        SCOPED_TRACE("into a folder");
        const std::string folder = scratch_ / "img";
        std::filesystem::create_directories(folder);
        const ToolResult r = Velmscan({"--image", folder, disk_});
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_EQ(r.output, ZeroFilledLine(zeroed_) + "\n");
        EXPECT_TRUE(SameSectors(ReadFileBytes(folder + "/DiskImage0.dmg"), dd));
    }
    {
        SCOPED_TRACE("onto another disk");
        const std::string target = scratch_ / "target.img";
        MakeSparseFile(target, 2 * kFailingVolumeSectors * 512);
        const std::string targetDisk = AttachLoop(stack_, {}, target);
        const ToolResult r = Velmscan({"--image-disk", targetDisk, disk_});
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_EQ(r.output, ZeroFilledLine(zeroed_) + "\n");
        EXPECT_EQ(test::Md5(targetDisk, 0, kFailingVolumeSectors * 512), test::Md5(scratch_ / "dd.img", 0, 0));
    }
}

TEST_P(FailingDiskRoads, DeletedDataRecoverySavesEveryReadableSectorOfAFileAndSaysItIsNotWhole) {
    const std::string dd = DdDirect(disk_, GetParam().blockSize, scratch_ / "dd.img");
    const std::string out = scratch_ / "out";
    const ToolResult r = Velmscan({"--analysis", "fat16-deleted", "--save", out, disk_});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\tDATA.BIN\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("#saved\t1\t" + std::to_string(kData.size()) + "\t" + std::to_string(kData.size()) + "\t" +
                            Utf16ToUtf8(kSaveNotCompletedText) + "\n"),
              std::string::npos)
        << r.output;
    const auto files = FilesBelow(out);
    ASSERT_EQ(files.size(), 1u) << r.output;
    const std::string want = dd.substr(TheFailingVolume().dataSector * 512, kData.size());
    EXPECT_TRUE(SameSectors(files.begin()->second, want)) << files.begin()->first;
    EXPECT_NE(want, kData) << "the file holds bad sectors";
}

// The re-reads go to the device the source was opened on, never to another
// that now stands at its name: a node replaced between the first read and
// the first re-read leaves the re-reads on the first descriptor.
TEST(FailingDiskRereads, GoToTheDeviceOpenedEvenWhenItsNameNowLeadsToAnother) {
    if (::geteuid() != 0 || !HaveTool("losetup")) GTEST_SKIP() << "needs root and losetup";
    if (RunTool({"losetup", "-f"}).exitCode != 0) GTEST_SKIP() << "no free loop device";
    TempDir scratch;
    Stack stack(scratch.path());
    WriteFileBytes(scratch / "a.img", SectorPattern(0, 64));
    WriteFileBytes(scratch / "b.img", SectorPattern(1000, 64));
    const std::string a = AttachLoop(stack, {"-r"}, scratch / "a.img");
    const std::string b = AttachLoop(stack, {"-r"}, scratch / "b.img");
    const std::string name = scratch / "disk";
    ASSERT_EQ(::symlink(a.c_str(), name.c_str()), 0);
    const std::shared_ptr<BlockDevice> device = OpenSourceFile(name);
    ASSERT_TRUE(device);
    std::string sector(512, '\0');
    ASSERT_EQ(device->RereadAt(sector.data(), 512, 3 * 512), 512);
    EXPECT_EQ(sector, SectorPattern(3, 1)) << "a re-read of the device opened";

    const std::shared_ptr<BlockDevice> reopened = OpenSourceFile(name);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::symlink(b.c_str(), name.c_str()), 0);
    ASSERT_EQ(reopened->RereadAt(sector.data(), 512, 3 * 512), 512);
    EXPECT_EQ(sector, SectorPattern(3, 1)) << "the re-read went to the device now at the name";
}

const FailingCase kFailingCases[] = {
    {"blocks_of_512", 512},
    // A sector of 512 bytes lies in a logical block of 4096: the re-read
    // takes the block that holds it.
    {"blocks_of_4096", 4096},
};
INSTANTIATE_TEST_SUITE_P(Disks, FailingDiskRoads, ::testing::ValuesIn(kFailingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::test
