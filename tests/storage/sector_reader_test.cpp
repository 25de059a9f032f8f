/*
 * Tests ReadSectors and SectorCopier, which serve sectors from devices, single image files and
 * split image sets chosen through the g_ source globals. FaultyDevice is an in-memory BlockDevice
 * registered under a device path. It fails reads that touch marked sectors and records every read,
 * so tests can see requests cut into pieces of forty sectors, the bad-sector prompt raised through
 * the scripted bridge, and what each answer leaves in the buffer. ImageSetTest runs its cases at
 * 512- and 4096-byte sectors over sparse pieces of 2^31 bytes. Later tests cover inspecting a
 * set's folder, sector numbers whose byte offsets wrap 64 bits, pipes and device links in place of
 * pieces, and virtual disks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "tests/storage/source_guard.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::SectorPattern;

// Compares buffers and names the first differing sector instead of printing them.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    // The position of the first difference is reported in 512-byte sectors, even where the sectors
    // under test are 4096 bytes.
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << "/" << want.size()
                                         << ", first difference in sector " << i / 512 << " (byte " << i << ")";
}

// A device in memory whose reads fail where they touch a bad sector; a bad
// sector may heal after a number of failed reads (a weak sector). Behind a
// page cache (CacheInPages) its reads fail where the pages they touch hold a
// bad sector, as a buffered read does; re-reads go around the cache and fail
// only on the sectors they cover.
class FaultyDevice final : public BlockDevice {
public:
    // Its contents are the pattern numbered from sector 0, so any read can be checked against
    // SectorPattern for its first sector.
    FaultyDevice(uint64_t sectors, uint32_t sectorSize = 512)
        : data_(SectorPattern(0, sectors, sectorSize)), sectorSize_(sectorSize) {}
    // -1 marks a sector that never reads. A count n > 0 makes the next n reads that touch the
    // sector fail, after which it reads normally.
    void MarkBad(uint64_t sector, int failuresBeforeHealing = -1) { bad_[sector] = failuresBeforeHealing; }
    void CacheInPages(uint32_t sectorsPerPage) { pageSectors_ = sectorsPerPage; }
    // Buffered reads fail across whole pages of pageSectors_ sectors. Re-reads use a page of one
    // sector, so they fail only on the bad sectors they cover.
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        return Read(buffer, length, offset, pageSectors_);
    }
    int64_t RereadAt(void* buffer, size_t length, uint64_t offset) override { return Read(buffer, length, offset, 1); }
    uint64_t Size() const override { return data_.size(); }
    uint32_t LogicalSectorSize() const override { return sectorSize_; }
    // One (first sector, sector count) pair per read attempt, failed ones included. Access is
    // locked because tests read from several threads.
    std::vector<std::pair<uint64_t, uint64_t>> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    int64_t Read(void* buffer, size_t length, uint64_t offset, uint32_t page) {
        std::lock_guard lock(mutex_);
        calls_.push_back({offset / sectorSize_, length / sectorSize_});
        bool failed = false;
        // Rounds the touched sectors out to whole pages. With pages of 8, a read of sectors 100 to
        // 139 checks 96 up to 144, that is (140 + 7) / 8 × 8, so a bad sector 105 fails it.
        const uint64_t first = offset / sectorSize_ / page * page;
        const uint64_t end = ((offset + length + sectorSize_ - 1) / sectorSize_ + page - 1) / page * page;
        for (uint64_t s = first; s < end; ++s) {
            auto it = bad_.find(s);
            if (it != bad_.end() && it->second != 0) {
                // A weak sector's count drops on every read that touches it, even when another bad
                // sector is what failed that read.
                if (it->second > 0) --it->second;
                failed = true;
            }
        }
        if (failed) {
            std::memset(buffer, 0xEE, length);  // what a failed read leaves behind
            return -1;
        }
        // A read that starts at or past the end returns 0 bytes. One that crosses the end is cut
        // short there.
        if (offset >= data_.size()) return 0;
        size_t n = std::min<uint64_t>(length, data_.size() - offset);
        std::memcpy(buffer, data_.data() + offset, n);
        return static_cast<int64_t>(n);
    }

    std::mutex mutex_;
    std::string data_;
    uint32_t sectorSize_;
    uint32_t pageSectors_ = 1;
    std::map<uint64_t, int> bad_;
    std::vector<std::pair<uint64_t, uint64_t>> calls_;
};

constexpr const char* kDisk = "\\\\.\\PhysicalDrive3";

class DeviceReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 2000 sectors under kDisk. Tests register and unregister any other path they use
        // themselves.
        device_ = std::make_shared<FaultyDevice>(2000);
        RegisterTestDevice(kDisk, device_);
    }
    void TearDown() override { RegisterTestDevice(kDisk, nullptr); }
    std::string Read(uint64_t first, uint32_t count, int* result) {
        // Filled with 0x55 beforehand, so bytes a read leaves untouched are visible in the result.
        std::string buf(count * 512, '\x55');
        *result = ReadSectors(kDisk, first, count, buf.data());
        return buf;
    }
    test::SourceGuard guard_;
    ScriptedBridge bridge_;
    ScopedBridge scoped_{&bridge_};
    std::shared_ptr<FaultyDevice> device_;
};

TEST_F(DeviceReadTest, EndOfSourceIsTestedOnTheFirstSectorOnly) {
    // The end sector itself still reads: 1000 to 1039 comes back whole, because only the request's
    // first sector is compared with the end.
    g_SourceEndSector = 1000;
    int r = 0;
    EXPECT_TRUE(SameBytes(Read(1000, 40, &r), SectorPattern(1000, 40)));
    EXPECT_EQ(r, 1);
    // Starting at 1001, past the end sector, gives zeros and 0 without any data being read.
    EXPECT_TRUE(SameBytes(Read(1001, 4, &r), std::string(4 * 512, '\0')));
    EXPECT_EQ(r, 0);
    // With no limit, sector 1500 of the 2000-sector device reads normally.
    g_SourceEndSector = 0;  // no limit
    EXPECT_TRUE(SameBytes(Read(1500, 4, &r), SectorPattern(1500, 4)));
    EXPECT_EQ(r, 1);
}

TEST_F(DeviceReadTest, DeviceReadsGoInPiecesOfFortySectors) {
    struct Case {
        uint32_t count;
        std::vector<std::pair<uint64_t, uint64_t>> calls;
    } cases[] = {
        {1, {{10, 1}}}, {40, {{10, 40}}}, {41, {{10, 40}, {50, 1}}}, {80, {{10, 40}, {50, 40}}}, {520, {}},
    };
    for (const auto& c : cases) {
        device_->ClearCalls();
        int r = 0;
        EXPECT_EQ(Read(10, c.count, &r), SectorPattern(10, c.count)) << c.count;
        EXPECT_EQ(r, 1);
        auto calls = device_->Calls();
        if (c.calls.empty()) {
            EXPECT_EQ(calls.size(), 13u);
            for (const auto& call : calls) EXPECT_EQ(call.second, 40u);
        } else {
            EXPECT_EQ(calls, c.calls) << c.count;
        }
    }
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
}

TEST_F(DeviceReadTest, BadSectorAnswers) {
    // Sector 105 never reads; sector 107 fails once and then reads.
    struct Case {
        const char* name;
        std::vector<int> answers;  // answers to the prompt, in order
        int start;                 // decision in force before the read
        int expectedPrompts;
        int expectedResult;
        bool dataOfHealedSector;  // sector 107 comes back after a retry
    } cases[] = {
        {"retry", {BadSectorRetry}, BadSectorRetry, 1, 0, true},
        {"retry all", {BadSectorRetryAll}, BadSectorRetry, 1, 0, true},
        {"skip", {BadSectorSkip}, BadSectorRetry, 1, 0, false},
        {"skip all", {BadSectorSkipAll}, BadSectorRetry, 1, 0, false},
        {"retry all in force", {}, BadSectorRetryAll, 0, 0, true},
        {"skip all in force", {}, BadSectorSkipAll, 0, 0, false},
        {"closed without a button keeps retry", {-1}, BadSectorRetry, 1, 0, true},
        {"closed without a button keeps skip", {-1}, BadSectorSkip, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marked again for each case, because the first read of the case already used up 107's
        // single failure.
        device_->MarkBad(105);
        device_->MarkBad(107, 1);
        bridge_.Clear();
        bridge_.Script(PromptKind::BadSector, c.answers);
        g_BadSectorDecision = c.start;
        int r = 0;
        // Sectors 100 to 109 form a single piece. Its first read fails, since both 105 and 107 are
        // bad.
        std::string got = Read(100, 10, &r);
        EXPECT_EQ(bridge_.Count(PromptKind::BadSector), c.expectedPrompts);
        EXPECT_EQ(r, c.expectedResult);
        // The unreadable sector is zeros, never what the failed read left.
        EXPECT_TRUE(SameBytes(got.substr(5 * 512, 512), std::string(512, '\0')));
        if (c.dataOfHealedSector) {
            EXPECT_TRUE(SameBytes(got.substr(0, 5 * 512), SectorPattern(100, 5)));
            EXPECT_TRUE(SameBytes(got.substr(6 * 512), SectorPattern(106, 4)));
        } else {
            // Skip gives zeros for the whole failed piece, including sectors that would have read.
            EXPECT_TRUE(SameBytes(got, std::string(10 * 512, '\0')));
        }
    }
}

TEST_F(DeviceReadTest, RetryKeepsEveryReadableSectorOfAPageThatFailed) {
    // Pages of 8 sectors: the read of 100..139 fails in the page 104..111,
    // of which only 105 and 110 are bad.
    device_->CacheInPages(8);
    device_->MarkBad(105);
    device_->MarkBad(110);
    for (int answer : {BadSectorRetry, BadSectorRetryAll}) {
        SCOPED_TRACE(answer);
        // Reset for each round, so the scripted answer is actually asked for rather than a
        // decision left over from the round before.
        g_BadSectorDecision = BadSectorRetry;
        bridge_.Script(PromptKind::BadSector, {answer});
        const uint64_t before = UndeliveredSectorCount();
        int r = 0;
        std::string want = SectorPattern(100, 40);
        // The expected buffer is the pattern with sectors 105 and 110 as zeros. Sector-by-sector
        // re-reads recover the other six sectors of the failed page.
        for (int bad : {5, 10}) std::memset(want.data() + bad * 512, 0, 512);
        EXPECT_TRUE(SameBytes(Read(100, 40, &r), want));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(UndeliveredSectorCount() - before, 2u) << "the sectors given as zeros are the bad ones";
    }
}

TEST_F(DeviceReadTest, ARetryThatReadsEverySectorIsASuccess) {
    // 290 to 330 is split into 290–329 and 330. Sector 300 fails once in the first piece, and the
    // retry reads it.
    device_->MarkBad(300, 1);
    bridge_.Script(PromptKind::BadSector, {BadSectorRetry});
    int r = 0;
    EXPECT_TRUE(SameBytes(Read(290, 41, &r), SectorPattern(290, 41)));
    EXPECT_EQ(r, 1);
}

TEST_F(DeviceReadTest, AFailureInAnEarlierPieceIsNotForgotten) {
    // Sector 5 sits in the first of three pieces of forty.
    device_->MarkBad(5);
    bridge_.Script(PromptKind::BadSector, {BadSectorSkip});
    int r = 0;
    std::string got = Read(0, 120, &r);
    // The result stays 0 although the second and third pieces read whole.
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(got.substr(0, 40 * 512), std::string(40 * 512, '\0')));
    EXPECT_TRUE(SameBytes(got.substr(40 * 512), SectorPattern(40, 80)));
}

TEST_F(DeviceReadTest, TheRemainderPieceIsTreatedLikeTheOthers) {
    // 42 sectors are read as 40 + 2. Bad sector 41 lies in the remainder piece and never heals, so
    // the retry still fails there, and the prompt comes once.
    device_->MarkBad(41);
    bridge_.Script(PromptKind::BadSector, {BadSectorRetry});
    int r = 0;
    std::string got = Read(0, 42, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 1);
    EXPECT_TRUE(SameBytes(got.substr(0, 41 * 512), SectorPattern(0, 41)));
    EXPECT_TRUE(SameBytes(got.substr(41 * 512), std::string(512, '\0')));
}

TEST_F(DeviceReadTest, SectorsPastTheDevicesEndAreZerosWithoutAPrompt) {
    int r = 0;
    // The device holds 2000 sectors, so of 1990 to 2009 the last ten lie past its end.
    std::string got = Read(1990, 20, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(got.substr(0, 10 * 512), SectorPattern(1990, 10)));
    EXPECT_TRUE(SameBytes(got.substr(10 * 512), std::string(10 * 512, '\0')));
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
}

TEST_F(DeviceReadTest, AFailedOpenIsTriedAgainLater) {
    const char* other = "\\\\.\\PhysicalDrive7";
    std::string buf(512, '\x55');
    // With no device registered under this path, the read gives zeros and 0.
    EXPECT_EQ(ReadSectors(other, 0, 1, buf.data()), 0);
    EXPECT_TRUE(SameBytes(buf, std::string(512, '\0')));
    RegisterTestDevice(other, std::make_shared<FaultyDevice>(10));
    // After registration the open succeeds, so the earlier failure was not kept.
    EXPECT_EQ(ReadSectors(other, 3, 1, buf.data()), 1);
    EXPECT_TRUE(SameBytes(buf, SectorPattern(3, 1)));
    RegisterTestDevice(other, nullptr);
}

TEST_F(DeviceReadTest, TwoThreadsReadingTwoDevicesGetTheirOwnData) {
    const char* other = "\\\\.\\PhysicalDrive8";
    auto second = std::make_shared<FaultyDevice>(2000);
    RegisterTestDevice(other, second);
    std::atomic<int> wrong{0};
    auto reader = [&](const char* path) {
        std::string buf(8 * 512, '\0');
        for (int i = 0; i < 300; ++i) {
            // Each read must return the pattern of its own first sector. The two threads run their
            // sequences without any synchronisation, so their positions differ at any moment.
            uint64_t first = static_cast<uint64_t>((i * 37) % 1900);
            if (ReadSectors(path, first, 8, buf.data()) != 1 || buf != SectorPattern(first, 8)) ++wrong;
        }
    };
    std::thread a(reader, kDisk), b(reader, other);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    RegisterTestDevice(other, nullptr);
}

TEST_F(DeviceReadTest, APausedWorkerReadsNothingAndACancelUnwindsIt) {
    WorkerThread worker;
    std::atomic<bool> go{false};
    std::atomic<int> reads{0};
    // The body spins until go is set, which lets the pause be put in place before the read starts.
    ASSERT_TRUE(worker.Start([&] {
        while (!go.load()) std::this_thread::yield();
        std::string buf(512, '\0');
        ReadSectors(kDisk, 0, 1, buf.data());
        ++reads;
    }));
    // Pausing before go is set keeps the read from getting ahead of the pause.
    worker.Control().Pause();
    go = true;
    // The worker now waits at the check-in inside ReadSectors until cancelled.
    worker.Stop();
    EXPECT_TRUE(worker.WasCancelled());
    EXPECT_EQ(reads.load(), 0);
    EXPECT_FALSE(worker.Running());
    // The device was never called, so the pause held the worker before any read.
    EXPECT_TRUE(device_->Calls().empty());
}

TEST_F(DeviceReadTest, AnIndexTheTableDoesNotHoldReadsNoDevice) {
    // Disk 0 answers for every index it could be mistaken for.
    const char* disk0 = "\\\\.\\PhysicalDrive0";
    RegisterTestDevice(disk0, std::make_shared<FaultyDevice>(100));
    for (int index : {0, 3, 9}) {
        // Indexes inside the table select its entries.
        g_SelectedDevice = index;
        EXPECT_STREQ(SelectedDevicePath(), g_DevicePathTable[index]);
    }
    // Indexes past the table or below zero select no path at all.
    for (int index : {10, 25, -1, 1000}) {
        SCOPED_TRACE(index);
        g_SelectedDevice = index;
        EXPECT_STREQ(SelectedDevicePath(), "");
        EXPECT_STREQ(DevicePathOfIndex(index), "");
        std::string buf(512, '\x55');
        EXPECT_EQ(ReadSectors(SelectedDevicePath(), 0, 1, buf.data()), 0);
        EXPECT_EQ(buf, std::string(512, '\0'));
        EXPECT_EQ(SourceSectorLimit(), 0u) << "no medium stands behind the index";
    }
    RegisterTestDevice(disk0, nullptr);
}

TEST_F(DeviceReadTest, AFloppySourceReadsDriveA) {
    RegisterTestDevice("\\\\.\\A:", std::make_shared<FaultyDevice>(100));
    // With this source name set, the read is served while a drive A: device is registered. It is
    // removed afterwards, so later tests find nothing at A:.
    g_SourceName = u"3.5 Floppy";
    int r = 0;
    EXPECT_TRUE(SameBytes(Read(5, 1, &r), SectorPattern(5, 1)));
    RegisterTestDevice("\\\\.\\A:", nullptr);
}

// A device of this machine (here an image file standing in for one, as
// velmscan opens it) is copied inside the kernel where ReadSectors would give
// the sectors whole; one in memory, a copy that does not name the device and
// the sectors past its end or the source's end sector are left to ReadSectors.
TEST_F(DeviceReadTest, TheKernelCopyFromADeviceTakesOnlyWhatReadSectorsDeliversWhole) {
    // Set VELM_NO_KERNEL_COPY to a non-empty value to skip this test.
    if (const char* off = std::getenv("VELM_NO_KERNEL_COPY"); off && *off) GTEST_SKIP() << "kernel copy turned off";
    test::TempDir dir;
    const std::string image = dir / "disk.img";
    // A 3000-sector image file, patterned throughout and registered as a device path through
    // OpenSourceFile.
    test::MakeSparseFile(image, 3000 * 512);
    test::WriteAt(image, 0, SectorPattern(0, 3000));
    const char kFileDisk[] = "\\\\.\\PhysicalDrive4";
    RegisterTestDevice(kFileDisk, OpenSourceFile(image));
    struct Case {
        const char* what;
        const char* device;
        uint64_t first;
        uint32_t count;
        uint64_t bytes;
        bool copied;
        int64_t endSector = 0;
    };
    const std::vector<Case> cases = {
        {"whole sectors", kFileDisk, 10, 2048, 2048 * 512, true},
        {"the first bytes of the sectors", kFileDisk, 1, 3, 512 + 100, true},
        {"up to the device's end", kFileDisk, 2990, 10, 10 * 512, true},
        {"past the device's end", kFileDisk, 2995, 10, 10 * 512, false},
        {"ending at the source's end sector", kFileDisk, 2, 4, 4 * 512, true, 5},
        {"running past the source's end sector", kFileDisk, 5, 4, 4 * 512, false, 5},
        {"a device in memory", kDisk, 10, 4, 4 * 512, false},
        {"no device named", nullptr, 10, 4, 4 * 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_SourceEndSector = c.endSector;
        const std::string target = dir / "target.bin";
        File out(CreateFileNoFollow(target));
        ASSERT_TRUE(out.IsOpen());
        SectorCopier copier;
        // Copy returns the number of bytes it copied, or 0 where it leaves the request to
        // ReadSectors. It copies all of c.bytes or none, even a part of the last sector, as with
        // 512 + 100 bytes.
        EXPECT_EQ(copier.Copy(c.first, c.count, 512, c.bytes, out, c.device), c.copied ? c.bytes : 0);
        out.Close();
        if (c.copied) {
            std::string want(c.count * 512, '\0');
            // The copied file must match what ReadSectors gives for the same sectors, cut to
            // c.bytes.
            EXPECT_EQ(ReadSectors(c.device, c.first, c.count, want.data()), 1);
            EXPECT_TRUE(SameBytes(test::ReadFileBytes(target), want.substr(0, c.bytes)));
        }
    }
    g_SourceEndSector = 0;
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
    RegisterTestDevice(kFileDisk, nullptr);
}

// Disk-image sets, as the imaging writer leaves them, in sparse files.
class ImageSetTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        sectorSize_ = GetParam();
        // Image reads follow g_BytesPerSector, and the flag selects the image set as the source.
        g_BytesPerSector = static_cast<int>(sectorSize_);
        g_SourceIsDiskImage = 1;
        // Each piece holds 2^31 bytes: 4194304 sectors of 512 bytes or 524288 of 4096.
        pieceSectors_ = (1ull << 31) / sectorSize_;
    }
    std::string Piece(int n) { return ImagePiecePath(dir_.path(), n); }
    // A split set of full pieces and a short last one, the sectors around each
    // boundary holding their own numbers.
    void MakeSplitSet(int pieces, uint64_t lastPieceSectors) {
        for (int n = 0; n < pieces; ++n) {
            // Every piece is full except the last, which holds lastPieceSectors sectors.
            uint64_t sectors = n + 1 < pieces ? pieceSectors_ : lastPieceSectors;
            test::MakeSparseFile(Piece(n), sectors * sectorSize_);
            uint64_t base = n * pieceSectors_;
            // Only each piece's first and last four sectors are written. The sparse middle reads
            // as zeros, while every boundary read meets real numbered data.
            test::WriteAt(Piece(n), 0, SectorPattern(base, std::min<uint64_t>(4, sectors), sectorSize_));
            if (sectors > 4)
                test::WriteAt(Piece(n), (sectors - 4) * sectorSize_, SectorPattern(base + sectors - 4, 4, sectorSize_));
        }
        g_DiskImageSplit = 1;
        g_DiskImageFolder = dir_.path();
    }
    std::string Read(uint64_t first, uint32_t count, int* result) {
        std::string buf(static_cast<size_t>(count) * sectorSize_, '\x55');
        *result = ReadSectors("", first, count, buf.data());
        return buf;
    }
    test::SourceGuard guard_;
    test::TempDir dir_;
    ScriptedBridge bridge_;
    ScopedBridge scoped_{&bridge_};
    uint32_t sectorSize_ = 512;
    uint64_t pieceSectors_ = 0;
};

TEST_P(ImageSetTest, ChunkPathsAndPieceSizes) {
    g_DiskImageFolder = "/images";
    for (const char* folder : {"/images", "/images/"}) {
        g_DiskImageFolder = folder;
        std::string path;
        // The sector is passed in as a set-wide number and comes back as a number within its
        // piece; the folder gets its slash whether or not it had one.
        uint64_t sector = pieceSectors_ - 1;
        ImageChunkPath(path, sector);
        EXPECT_EQ(path, "/images/DiskImage0.dmg");
        EXPECT_EQ(sector, pieceSectors_ - 1);
        sector = pieceSectors_;
        ImageChunkPath(path, sector);
        EXPECT_EQ(path, "/images/DiskImage1.dmg");
        EXPECT_EQ(sector, 0u);
        sector = 3 * pieceSectors_ + 17;
        ImageChunkPath(path, sector);
        EXPECT_EQ(path, "/images/DiskImage3.dmg");
        EXPECT_EQ(sector, 17u);
    }
    EXPECT_EQ(pieceSectors_, sectorSize_ == 512 ? 4194304u : 524288u);
}

TEST_P(ImageSetTest, ReadsCrossThePieceBoundary) {
    MakeSplitSet(3, 10);
    int r = 0;
    // The last sector of piece 0 and the first of piece 1.
    EXPECT_TRUE(SameBytes(Read(pieceSectors_ - 1, 2, &r), SectorPattern(pieceSectors_ - 1, 2, sectorSize_)));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(SameBytes(Read(pieceSectors_, 1, &r), SectorPattern(pieceSectors_, 1, sectorSize_)));
    EXPECT_EQ(r, 1);
    // A request that ends exactly at a piece's end.
    EXPECT_TRUE(SameBytes(Read(pieceSectors_ - 4, 4, &r), SectorPattern(pieceSectors_ - 4, 4, sectorSize_)));
    EXPECT_EQ(r, 1);
    // Past the end of the short last piece: zeros, not all delivered.
    std::string tail = Read(2 * pieceSectors_ + 8, 4, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(tail.substr(0, 2 * sectorSize_), SectorPattern(2 * pieceSectors_ + 8, 2, sectorSize_)));
    EXPECT_TRUE(SameBytes(tail.substr(2 * sectorSize_), std::string(2 * sectorSize_, '\0')));
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
}

TEST_P(ImageSetTest, AMissingPieceReadsAsZeros) {
    MakeSplitSet(2, pieceSectors_);
    std::filesystem::remove(Piece(1));
    int r = 0;
    // Crossing into the missing piece: no prompt, zeros for its part.
    std::string got = Read(pieceSectors_ - 2, 4, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(got.substr(0, 2 * sectorSize_), SectorPattern(pieceSectors_ - 2, 2, sectorSize_)));
    EXPECT_TRUE(SameBytes(got.substr(2 * sectorSize_), std::string(2 * sectorSize_, '\0')));
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
    // Starting in it: the prompt, one retry on Retry, then zeros.
    bridge_.Script(PromptKind::BadSector, {BadSectorRetry});
    EXPECT_TRUE(SameBytes(Read(pieceSectors_ + 1, 2, &r), std::string(2 * sectorSize_, '\0')));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 1);
}

// A piece stays open between reads; each read takes what its path names then:
// a piece put in its place, one cut short, one removed and one made again.
TEST_P(ImageSetTest, EachReadTakesThePieceItsPathNamesThen) {
    MakeSplitSet(2, 16);
    int r = 0;
    const uint64_t last = pieceSectors_;  // the first sector of piece 1
    EXPECT_TRUE(SameBytes(Read(last, 2, &r), SectorPattern(last, 2, sectorSize_)));
    // Another file moved over the piece.
    const std::string other = dir_ / "other";
    test::MakeSparseFile(other, 16 * sectorSize_);
    test::WriteAt(other, 0, SectorPattern(7000, 16, sectorSize_));
    // The rename replaces what the path names. The next read returns the new file's data, not that
    // of the piece opened before.
    std::filesystem::rename(other, Piece(1));
    EXPECT_TRUE(SameBytes(Read(last, 2, &r), SectorPattern(7000, 2, sectorSize_)));
    EXPECT_EQ(r, 1);
    // The same file cut short: what it lost reads as zeros.
    std::filesystem::resize_file(Piece(1), sectorSize_);
    std::string cut = Read(last, 2, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(cut.substr(0, sectorSize_), SectorPattern(7000, 1, sectorSize_)));
    EXPECT_TRUE(SameBytes(cut.substr(sectorSize_), std::string(sectorSize_, '\0')));
    // Removed: zeros after the prompt (Skip).
    std::filesystem::remove(Piece(1));
    bridge_.Script(PromptKind::BadSector, {BadSectorSkip});
    // A read from the removed piece raises the prompt once, and Skip gives zeros.
    EXPECT_TRUE(SameBytes(Read(last, 2, &r), std::string(2 * sectorSize_, '\0')));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 1);
    // Made again under the same name.
    test::MakeSparseFile(Piece(1), 16 * sectorSize_);
    test::WriteAt(Piece(1), 0, SectorPattern(9000, 16, sectorSize_));
    EXPECT_TRUE(SameBytes(Read(last, 2, &r), SectorPattern(9000, 2, sectorSize_)));
    EXPECT_EQ(r, 1);
}

TEST_P(ImageSetTest, TheKernelCopyAndTheDirectReadTakeOnlyWhatReadSectorsDeliversWhole) {
    if (const char* off = std::getenv("VELM_NO_KERNEL_COPY"); off && *off) GTEST_SKIP() << "kernel copy turned off";
    MakeSplitSet(3, 10);
    const uint64_t ss = sectorSize_, p = pieceSectors_;
    struct Case {
        const char* what;
        uint64_t first;
        uint32_t count;
        uint64_t bytes;
        bool copied;  // all bytes copied, or none
        int64_t endSector = 0;
        uint32_t callerSectorSize = 0;  // 0: the source's
    };
    const std::vector<Case> cases = {
        {"inside the first piece", 0, 4, 4 * ss, true},
        {"the first bytes of the sectors", 1, 3, ss + 100, true},
        {"up to a piece's very end", p - 4, 4, 4 * ss, true},
        {"over a piece's end", p - 1, 2, 2 * ss, false},
        {"the start of the next piece", p, 2, 2 * ss, true},
        {"the short last piece's last sectors", 2 * p + 6, 4, 4 * ss, true},
        {"past the short last piece's end", 2 * p + 8, 4, 4 * ss, false},
        {"in a piece that does not exist", 3 * p + 1, 2, 2 * ss, false},
        {"more bytes than the sectors hold", 0, 2, 2 * ss + 1, false},
        {"ending at the source's end sector", 2, 4, 4 * ss, true, 5},
        {"running past the source's end sector", 5, 4, 4 * ss, false, 5},
        {"starting after the source's end sector", 6, 4, 4 * ss, false, 5},
        {"another sector size than the source's", 0, 4, 4 * 512, false, 0, ss == 512 ? 4096u : 512u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_SourceEndSector = c.endSector;
        const std::string target = dir_ / "target.bin";
        File out(CreateFileNoFollow(target));
        ASSERT_TRUE(out.IsOpen());
        SectorCopier copier;
        const uint32_t callerSectorSize = c.callerSectorSize ? c.callerSectorSize : sectorSize_;
        // No device path is given, so the copy comes from the image set selected by the globals.
        const uint64_t copied = copier.Copy(c.first, c.count, callerSectorSize, c.bytes, out);
        out.Close();
        EXPECT_EQ(copied, c.copied ? c.bytes : 0);
        int r = 0;
        if (c.copied)
            EXPECT_TRUE(SameBytes(test::ReadFileBytes(target), Read(c.first, c.count, &r).substr(0, c.bytes)));
        // Whole sectors read straight from the piece: the same decision and bytes.
        if (c.bytes == uint64_t(c.count) * callerSectorSize) {
            SectorCopier reader;
            std::string got(c.bytes, '\x55');
            EXPECT_EQ(reader.Read(c.first, c.count, callerSectorSize, got.data()), c.copied);
            if (c.copied) EXPECT_TRUE(SameBytes(got, Read(c.first, c.count, &r)));
        }
    }
    g_SourceEndSector = 0;
    // Only the program's own image sets are copied this way.
    File out(CreateFileNoFollow(dir_ / "other.bin"));
    SectorCopier copier;
    // A virtual disk is refused even while the image flag is still set.
    g_SourceIsVirtualDisk = 1;
    EXPECT_EQ(copier.Copy(0, 4, sectorSize_, 4 * ss, out), 0u);
    g_SourceIsVirtualDisk = 0;
    g_SourceIsDiskImage = 0;
    // With neither flag set, the source is no image set and nothing is copied.
    EXPECT_EQ(copier.Copy(0, 4, sectorSize_, 4 * ss, out), 0u);
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 0);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ImageSetTest, ::testing::Values(512u, 4096u));

TEST(SingleImage, OneFileOfAnySizeAndAStartPastItsEnd) {
    test::SourceGuard guard;
    test::TempDir dir;
    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    // A single piece of 64 sectors, not split, whose size is not a whole piece.
    test::WriteFileBytes(ImagePiecePath(dir.path(), 0), SectorPattern(0, 64));
    g_SourceIsDiskImage = 1;
    // The folder is tried both with and without a trailing slash.
    for (std::string folder : {dir.path(), dir.path() + "/"}) {
        g_DiskImageFolder = folder;
        std::string buf(8 * 512, '\x55');
        EXPECT_EQ(ReadSectors("", 60, 4, buf.data()), 1);
        EXPECT_TRUE(SameBytes(buf.substr(0, 4 * 512), SectorPattern(60, 4)));
        // Starting at the file's end is allowed and reads zeros, not all delivered.
        EXPECT_EQ(ReadSectors("", 64, 1, buf.data()), 0);
        EXPECT_TRUE(SameBytes(buf.substr(0, 512), std::string(512, '\0')));
        EXPECT_EQ(bridge.Count(PromptKind::BadSector), 0);
    }
    // Past the end: the prompt; Skip gives zeros.
    bridge.Script(PromptKind::BadSector, {BadSectorSkip});
    std::string buf(512, '\x55');
    // Sector 100 lies well past the file's 64 sectors, which raises the prompt.
    EXPECT_EQ(ReadSectors("", 100, 1, buf.data()), 0);
    EXPECT_TRUE(SameBytes(buf, std::string(512, '\0')));
    EXPECT_EQ(bridge.Count(PromptKind::BadSector), 1);
}

TEST(ImageSetInspection, PiecesAndSideFile) {
    test::TempDir dir;
    ImageSetInfo info;
    // An empty folder holds no set.
    EXPECT_FALSE(InspectImageSet(dir.path(), info));
    test::WriteFileBytes(ImagePiecePath(dir.path(), 0), std::string(1024, 'a'));
    test::WriteFileBytes(ImagePiecePath(dir.path(), 2), std::string(512, 'b'));
    ASSERT_TRUE(InspectImageSet(dir.path(), info));
    EXPECT_EQ(info.pieces, 1);  // piece 2 without piece 1 is not part of the set
    EXPECT_FALSE(info.split);
    EXPECT_EQ(info.totalBytes, 1024u);
    // With no side file, sectors are taken as 512 bytes.
    EXPECT_EQ(info.bytesPerSector, 512u);
    test::WriteFileBytes(ImagePiecePath(dir.path(), 1), std::string(2048, 'c'));
    struct Case {
        std::string side;
        uint32_t bps;
        bool invalid;
    } cases[] = {
        {std::string("\x00\x10\x00\x00", 4), 4096, false}, {std::string("\x00\x02\x00\x00", 4), 512, false},
        {std::string("\x00\x00\x00\x00", 4), 512, true},   {std::string("\x01\x02\x00\x00", 4), 512, true},
        {std::string("\x00\x10", 2), 512, true},
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(dir / kImageSetSectorSizeFile, c.side);
        ASSERT_TRUE(InspectImageSet(dir.path() + "/", info));
        EXPECT_EQ(info.pieces, 3);
        EXPECT_TRUE(info.split);
        EXPECT_EQ(info.totalBytes, 1024u + 2048u + 512u);
        EXPECT_EQ(info.bytesPerSector, c.bps);
        EXPECT_EQ(info.sideFileInvalid, c.invalid);
    }
    // The folder of a piece's path is kept together with its trailing slash.
    EXPECT_EQ(ImageSetFolder("/a/b/" + ImagePieceName(0)), "/a/b/");
}

// Sector numbers whose byte offsets wrap 64 bits: taken modulo 2^64, sector
// 2^55 + 7 of 512 bytes would be sector 7. Such sectors lie past every medium.
TEST(SectorNumbers, ThoseWhoseByteOffsetWrapsReadNothing) {
    test::SourceGuard guard;
    test::TempDir dir;
    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    // Skip All is in force, so no prompt waits for an answer.
    g_BadSectorDecision = BadSectorSkipAll;
    constexpr uint64_t kSectors = 100;
    const std::string piece = ImagePiecePath(dir.path(), 0);
    test::WriteFileBytes(piece, SectorPattern(0, kSectors));
    auto device = std::make_shared<FaultyDevice>(kSectors);
    auto device4k = std::make_shared<FaultyDevice>(kSectors, 4096);
    enum Source { Device, Device4k, OneFileSet, SplitSet };
    struct Case {
        const char* what;
        Source source;
        uint64_t first;
        uint32_t count;
    };
    const Case cases[] = {
        {"2^55 + 7 on a disk", Device, (1ull << 55) + 7, 1},
        {"2^52 + 7 on a disk of 4096-byte sectors", Device4k, (1ull << 52) + 7, 1},
        {"a request that runs past sector 2^64 - 1", Device, UINT64_MAX - 1, 42},
        {"2^55 + 7 in a one-file image set", OneFileSet, (1ull << 55) + 7, 1},
        {"2^55 + 7 in a split image set", SplitSet, (1ull << 55) + 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t ss = c.source == Device4k ? 4096 : 512;
        g_BytesPerSector = static_cast<int>(ss);
        g_SourceIsDiskImage = c.source == OneFileSet || c.source == SplitSet;
        g_DiskImageSplit = c.source == SplitSet;
        g_DiskImageFolder = dir.path();
        RegisterTestDevice(kDisk, c.source == Device4k ? device4k : device);
        // Closed between cases, so each case opens the device it registered.
        CloseDeviceHandle();
        std::string buf(size_t{c.count} * ss, '\x55');
        EXPECT_EQ(ReadSectors(kDisk, c.first, c.count, buf.data()), 0);
        EXPECT_TRUE(SameBytes(buf, std::string(buf.size(), '\0')));
        SectorCopier copier;
        // The direct copier read refuses these sectors too.
        EXPECT_FALSE(copier.Read(c.first, c.count, ss, buf.data()));
    }
    RegisterTestDevice(kDisk, nullptr);
}

TEST(ImageSetInspection, PipesAndDevicesStandingForAPieceOrTheSideFileAreRefused) {
    test::SourceGuard guard;
    struct Case {
        const char* name;  // the entry that is no regular file
        bool pipe;         // else a link to /dev/zero
    };
    const Case cases[] = {
        {"DiskImage0.dmg", true},  {"DiskImage1.dmg", true}, {"bps.dmg", true},
        {"DiskImage1.dmg", false}, {"bps.dmg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.pipe ? " a pipe" : " a link to /dev/zero"));
        test::TempDir dir;
        const std::string entry = dir / c.name;
        // The other two of the three entries are written as ordinary pieces of four sectors each.
        for (int n = 0; n < 3; ++n)
            if (ImagePiecePath(dir.path(), n) != entry)
                test::WriteFileBytes(ImagePiecePath(dir.path(), n), SectorPattern(0, 4));
        // The pipe exists only for the length of one case and is made again for the next.
        std::optional<test::HeldPipe> pipe;
        if (c.pipe)
            pipe.emplace(entry);
        else
            ASSERT_EQ(::symlink("/dev/zero", entry.c_str()), 0);
        ImageSetInfo info;
        EXPECT_FALSE(InspectImageSet(dir.path(), info));
        EXPECT_EQ(info.refusedFile, entry);
        // The refusal text names the refused entry's path.
        EXPECT_NE(ImageSetRefusalText(entry).find(Utf8ToUtf16(entry)), std::u16string::npos);
        // The set's size is not known: nothing is read from it as from a file.
        g_SourceIsDiskImage = 1;
        g_DiskImageSplit = 1;
        g_DiskImageFolder = dir.path();
        // An image set holding a refused entry is counted as having 0 sectors.
        EXPECT_EQ(SourceMediumSectors(), 0u);
        bool invalid = false;
        // The sector size falls back to 512, and it is marked invalid only when the refused entry
        // is the side file.
        EXPECT_EQ(ReadImageSetSectorSize(dir.path(), &invalid), 512u);
        EXPECT_EQ(invalid, std::string(c.name) == kImageSetSectorSizeFile);
    }
}

// A pipe standing for a piece or the side file, with nobody writing to it:
// the reads run in a child process that is given a bounded time, since the
// broken reader waits on the pipe forever.
TEST(ImageSetReads, APipeStandingForAPieceOrTheSideFileIsNotWaitedFor) {
    test::SourceGuard guard;
    test::TempDir dir;
    const uint64_t pieceSectors = (1ull << 31) / 512;
    test::MakeSparseFile(ImagePiecePath(dir.path(), 0), pieceSectors * 512);
    // Piece 0 has the full size, with only its last sector patterned, so the first sector of the
    // request lies before the pipe.
    test::WriteAt(ImagePiecePath(dir.path(), 0), (pieceSectors - 1) * 512, SectorPattern(pieceSectors - 1, 1));
    ASSERT_EQ(::mkfifo(ImagePiecePath(dir.path(), 1).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / kImageSetSectorSizeFile).c_str(), 0600), 0);
    // The reads run in a child process with 60 seconds to finish. A status of -1 means the time
    // ran out, and codes 1 to 6 name the step that went wrong.
    const int status = test::RunInChildWithin(60, [&] {
        ScriptedBridge bridge;
        ScopedBridge scoped(&bridge);
        g_BadSectorDecision = BadSectorSkipAll;
        g_SourceIsDiskImage = 1;
        g_DiskImageSplit = 1;
        g_DiskImageFolder = dir.path();
        // The side file is a pipe, and the sector size falls back to 512 without waiting on it.
        if (ReadImageSetSectorSize(dir.path()) != 512) return 1;
        std::string buf(2 * 512, '\x55');
        // Over the boundary into the pipe, and in it.
        if (ReadSectors("", pieceSectors - 1, 2, buf.data()) != 0) return 2;
        if (buf != SectorPattern(pieceSectors - 1, 1) + std::string(512, '\0')) return 3;
        if (ReadSectors("", pieceSectors, 2, buf.data()) != 0 || buf != std::string(2 * 512, '\0')) return 4;
        SectorCopier copier;
        if (copier.Read(pieceSectors, 2, 512, buf.data())) return 5;
        if (SourceSectorLimit() != 0) return 6;
        return 0;
    });
    EXPECT_NE(status, -1) << "a read waited on the pipe";
    EXPECT_EQ(status, 0);
}

TEST(VirtualDiskDispatch, CountZeroAndEndOfSourceApplyToVirtualDisks) {
    test::SourceGuard guard;
    g_SourceIsVirtualDisk = 1;
    g_VirtualDiskType = VirtualDiskQcow;
    g_BytesPerSector = 4096;  // virtual disks always use 512-byte sectors
    // Sector 11 lies past end sector 10, so the read gives zeros and 0. The buffer of 2 × 512
    // shows that virtual-disk reads use 512-byte sectors despite g_BytesPerSector.
    g_SourceEndSector = 10;
    std::string buf(2 * 512, '\x55');
    EXPECT_EQ(ReadSectors("", 11, 2, buf.data()), 0);
    EXPECT_TRUE(SameBytes(buf, std::string(2 * 512, '\0')));
}

}  // namespace
}  // namespace velm
