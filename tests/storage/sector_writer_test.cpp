/*
 * Tests WriteSectors, which writes sectors to a device registered by name. Also tests
 * WriteImageSectors and CreateImageFile, which write sectors into image pieces or, in
 * image-to-disk mode, onto a target disk. RecordingTarget stands in for a device: it keeps a byte
 * string and logs each write as a (first sector, sector count) pair, so tests can check how a
 * write was split and retried. Each test holds a SourceGuard so the global source state it changes
 * is reset afterwards, and unregisters each device it registered.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "storage/image_set.h"
#include "storage/sector_writer.h"
#include "tests/storage/source_guard.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::SectorPattern;

// In-memory device with 512-byte sectors; its public fields let a test make writes or Sync fail
// and read back the bytes and the write log.
class RecordingTarget final : public BlockDevice {
public:
    // Holds sectors × 512 zero bytes, so RecordingTarget(200) reports a Size of 102400.
    explicit RecordingTarget(uint64_t sectors) : data_(sectors * 512, '\0') {}
    // Reads always fail; only the write path is exercised.
    int64_t ReadAt(void*, size_t, uint64_t) override { return -1; }
    int64_t WriteAt(const void* buffer, size_t length, uint64_t offset) override {
        // Logged before the refusal check, so refused and out-of-range writes also appear in
        // calls, which is how the retry count in the refusal test is seen.
        calls.push_back({offset / 512, length / 512});
        // A write reaching past the end fails: with 20 sectors, offset 19 × 512 with length 1024
        // ends at 10752, beyond 10240.
        if (refuse || offset + length > data_.size()) return -1;
        std::memcpy(data_.data() + offset, buffer, length);
        return static_cast<int64_t>(length);
    }
    // failSync makes only the flush fail, so a write whose data all landed is still reported as
    // failed.
    bool Sync() override { return !failSync; }
    uint64_t Size() const override { return data_.size(); }
    uint32_t LogicalSectorSize() const override { return 512; }
    std::string data_;
    bool refuse = false;
    bool failSync = false;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
};

constexpr const char* kTarget = "\\\\.\\PhysicalDrive4";

// 41 sectors from sector 10 go as 40 at sector 10, then 1 at sector 50 (10 + 40); bytes 5120 to
// 26111 must then equal the pattern.
TEST(WriteSectors, FortySectorPiecesThenTheRemainder) {
    test::SourceGuard guard;
    auto target = std::make_shared<RecordingTarget>(200);
    RegisterTestDevice(kTarget, target);
    std::string data = SectorPattern(0, 41);
    EXPECT_EQ(WriteSectors(kTarget, 10, 41, data.data()), 1);
    EXPECT_EQ(target->calls, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 40}, {50, 1}}));
    EXPECT_EQ(target->data_.substr(10 * 512, 41 * 512), data);
    RegisterTestDevice(kTarget, nullptr);
}

TEST(WriteSectors, ARefusingOrUnflushableTargetFails) {
    test::SourceGuard guard;
    auto target = std::make_shared<RecordingTarget>(200);
    RegisterTestDevice(kTarget, target);
    std::string data = SectorPattern(0, 8);
    target->refuse = true;
    // 0 is the failure result; 1 is success.
    EXPECT_EQ(WriteSectors(kTarget, 0, 8, data.data()), 0);
    // Written again sector by sector before giving up.
    EXPECT_EQ(target->calls.size(), 1u + 8u);
    // With writes accepted again, a failing Sync alone must make the whole call return 0.
    target->refuse = false;
    target->failSync = true;
    EXPECT_EQ(WriteSectors(kTarget, 0, 8, data.data()), 0);
    RegisterTestDevice(kTarget, nullptr);
    // A name with no registered device fails as well.
    EXPECT_EQ(WriteSectors("\\\\.\\PhysicalDrive9", 0, 8, data.data()), 0);
}

TEST(WriteSectors, AFloppySourceDoesNotRedirectTheWrite) {
    test::SourceGuard guard;
    auto target = std::make_shared<RecordingTarget>(20);
    auto floppy = std::make_shared<RecordingTarget>(20);
    RegisterTestDevice(kTarget, target);
    RegisterTestDevice("\\\\.\\A:", floppy);
    // Naming the source Floppy must not send the write to the A: device; it still goes once to the
    // named target.
    g_SourceName = u"Floppy";
    std::string data = SectorPattern(0, 1);
    EXPECT_EQ(WriteSectors(kTarget, 0, 1, data.data()), 1);
    EXPECT_EQ(target->calls.size(), 1u);
    EXPECT_TRUE(floppy->calls.empty());
    RegisterTestDevice(kTarget, nullptr);
    RegisterTestDevice("\\\\.\\A:", nullptr);
}

TEST(WriteImageSectors, PositionsPastThirtyTwoBitOffsets) {
    test::SourceGuard guard;
    test::TempDir dir;
    const std::string path = ImagePiecePath(dir.path(), 0);
    int fd = CreateImageFile(path);
    ASSERT_GE(fd, 0);
    // Sector 4194304 × 512 is byte 2^31, an offset too large for a signed 32-bit value.
    std::string data = SectorPattern(4194304, 2);
    EXPECT_EQ(WriteImageSectors(data.data(), 2, 4194304, fd), 1);
    EXPECT_TRUE(FinishImageFile(fd));
    // The file grows to the end of the write: 2^31 plus two 512-byte sectors.
    EXPECT_EQ(test::FileSize(path), (1ull << 31) + 1024);
    EXPECT_EQ(test::ReadFileBytes(path, 1ull << 31), data);
    // A closed descriptor is a failed write, not a success.
    EXPECT_EQ(WriteImageSectors(data.data(), 2, 0, -1), 0);
}

TEST(WriteImageSectors, CreateRefusesALinkAPipeAndAFileOfTheSource) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "victim", "keep");
    const std::string piece = ImagePiecePath(dir.path(), 0);
    ASSERT_EQ(::symlink((dir / "victim").c_str(), piece.c_str()), 0);
    EXPECT_LT(CreateImageFile(piece), 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "victim"), "keep");
    // A pipe in a piece's place is refused at once instead of waiting for a reader.
    const std::string next = ImagePiecePath(dir.path(), 1);
    ASSERT_EQ(::mkfifo(next.c_str(), 0600), 0);
    EXPECT_LT(CreateImageFile(next), 0);
    // A hard link of a file the source reads is found by its identity: left whole.
    const std::string third = ImagePiecePath(dir.path(), 2);
    // A hard link shares victim's inode, so cutting this name would empty victim too.
    ASSERT_EQ(::link((dir / "victim").c_str(), third.c_str()), 0);
    FileIdentity victim;
    ASSERT_TRUE(IdentityOfPath(dir / "victim", victim));
    errno = 0;
    // The identity list names files the source reads; a piece matching one is refused with EPERM.
    EXPECT_LT(CreateImageFile(third, {victim}), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(test::ReadFileBytes(dir / "victim"), "keep");
    // With an empty list the same hard link is opened and cut to zero length, and victim, sharing
    // its inode, then reads back empty.
    const int fd = CreateImageFile(third, {});
    EXPECT_GE(fd, 0) << "any other file of that name is cut and written";
    EXPECT_TRUE(FinishImageFile(fd));
    EXPECT_EQ(test::ReadFileBytes(dir / "victim"), "");
}

// Writing an image onto a real block device (a loop device over a file),
// compared with cmp. Needs root and a free loop device.
TEST(WriteSectors, OntoALoopDeviceComparedWithCmp) {
    if (::geteuid() != 0 || !test::HaveTool("losetup")) GTEST_SKIP() << "needs root and losetup";
    test::SourceGuard guard;
    test::TempDir dir;
    const std::string backing = dir / "target.img";
    // 4 MiB sparse backing file; the 2000 sectors written are 1024000 bytes, well inside it.
    test::MakeSparseFile(backing, 4 << 20);
    test::ToolResult lo = test::RunTool({"losetup", "-f", "--show", backing});
    if (lo.exitCode != 0) GTEST_SKIP() << "no loop device: " << lo.output;
    // losetup --show prints the device path; only its first line is kept.
    std::string loop = lo.output.substr(0, lo.output.find('\n'));
    test::ScopedEnv env("VELM_DEVICE_DIR", dir.path().c_str());
    // Target disk 1 is expected to be reached through this link named PhysicalDrive1 in the
    // directory set by VELM_DEVICE_DIR.
    ASSERT_EQ(::symlink(loop.c_str(), (dir / "PhysicalDrive1").c_str()), 0);

    const std::string image = ImagePiecePath(dir.path(), 0);
    std::string data = SectorPattern(0, 2000);
    test::WriteFileBytes(image, data);
    // Image-to-disk mode onto disk 1: WriteImageSectors gets fd -1 and the sectors go to the
    // target disk instead of a file.
    g_ImageToDisk = 1;
    g_ImageTargetDisk = 1;
    g_SelectedDevice = 0;  // the source is another disk
    int result = 1;
    // Pieces of 520 sectors start at 0, 520, 1040 and 1560; the last holds 2000 − 1560 = 440.
    // result stays 1 only if every piece returns 1.
    for (uint64_t s = 0; s < 2000; s += 520) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(520, 2000 - s));
        result &= WriteImageSectors(data.data() + s * 512, n, s, -1);
    }
    EXPECT_EQ(result, 1);
    // The source's own disk is never a target.
    g_SelectedDevice = 1;
    EXPECT_EQ(WriteImageSectors(data.data(), 1, 0, -1), 0);
    test::RunTool({"losetup", "-d", loop});
    // cmp checks only the first 1024000 bytes, since the backing file is 4 MiB.
    test::ToolResult cmp = test::RunTool({"cmp", "-n", std::to_string(data.size()), image, backing});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
}

}  // namespace
}  // namespace velm
