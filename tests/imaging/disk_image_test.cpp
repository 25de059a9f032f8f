// The imaging worker over image files standing in for disks: what lands in
// the pieces (and on a target disk) is compared with the source range as cmp
// and dd see it; read errors (and the count of zeros they leave), a write
// limit, Stop, stale pieces of an earlier run, the image files a disk target
// must leave alone and the targets that must never be written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "engine/imaging/disk_image.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/save/state.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/storage/source_guard.h"
#include "tests/imaging/unsafe_disks.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

constexpr char kSource[] = "\\\\.\\PhysicalDrive0";
constexpr char kTargetDisk[] = "\\\\.\\PhysicalDrive1";

// A disk of patterned sectors with a zero area in the middle; sector s holds
// its number (SectorPattern), so a misplaced sector shows.
std::string PatternDisk(uint64_t sectors, uint32_t bps = 512) {
    std::string disk = SectorPattern(0, sectors * bps / 512);
    const uint64_t zeroFrom = sectors / 3 * bps, zeroBytes = sectors / 6 * bps;
    std::memset(disk.data() + zeroFrom, 0, zeroBytes);
    return disk;
}

class ImagingTest : public ::testing::Test {
protected:
    ImagingTest() : env_("VELM_DEVICE_DIR", devices_.path().c_str()) {}
    void SetUp() override {
        g_CopySkipAll = 0;
        g_CopyAbort = 0;
        g_CopySkipCurrent = 0;
    }
    // The source disk 0 with bytes; its sector size in the side file.
    void PutSource(const std::string& bytes, uint32_t bps = 512) {
        WriteFileBytes(devices_ / "PhysicalDrive0", bytes);
        WriteFileBytes(devices_ / "PhysicalDrive0.bps", std::to_string(bps));
        g_BytesPerSector = static_cast<int>(bps);
        g_SelectedDevice = 0;
        CloseDeviceHandle();
    }
    DiskImageJob ImageJob(uint64_t start, uint64_t end, bool split, uint32_t bps = 512) {
        DiskImageJob job;
        job.start = start;
        job.end = end;
        g_SourceEndSector = static_cast<int64_t>(end);
        job.bytesPerSector = bps;
        job.targetPath = out_ / "DiskImage.dmg";
        job.split = split;
        return job;
    }
    void Run(const DiskImageJob& job) {
        host_.Run([&job](AnalysisHost& h) { RunDiskImage(h, job); });
    }
    std::vector<std::u16string> Messages() const {
        std::vector<std::u16string> out;
        for (const Prompt& p : bridge_.Asked(PromptKind::Message)) out.push_back(p.text);
        return out;
    }
    std::u16string LastMessage() const {
        auto m = Messages();
        return m.empty() ? std::u16string() : m.back();
    }
    std::string Piece(int n) const { return ImagePiecePath(out_.path(), n); }
    // Sectors 100 to 1100 of the image set in out_ copied onto Disk1.
    void CopyTheSetOntoDisk1() {
        g_SourceIsDiskImage = 1;
        g_DiskImageFolder = out_.path();
        DiskImageJob copy = ImageJob(100, 1100, false);
        copy.toDisk = true;
        copy.targetDisk = 1;
        Run(copy);
    }

    SourceGuard guard_;
    TempDir devices_, out_;
    ScopedEnv env_;
    ScriptedBridge bridge_;
    ScopedBridge scoped_{&bridge_};
    HeadlessAnalysisHost host_;
};

// ---- What lands in the pieces ----

struct PieceCase {
    const char* name;
    uint32_t bps;
    uint64_t diskSectors, start, end;
    bool split;
    uint64_t pieceSectors;  // 0: the real 2 GiB pieces
    std::vector<uint64_t> pieceLengths;  // in sectors
};

class PieceTest : public ImagingTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(PieceTest, PiecesHoldTheRangeSectorForSector) {
    const PieceCase& c = GetParam();
    const std::string disk = PatternDisk(c.diskSectors, c.bps);
    PutSource(disk, c.bps);
    DiskImageJob job = ImageJob(c.start, c.end, c.split, c.bps);
    job.pieceSectors = c.pieceSectors;
    Run(job);
    EXPECT_EQ(LastMessage(), kImageCreatedMessage);
    EXPECT_EQ(host_.flags.imagingDone.load(), 1);
    uint64_t at = c.start;
    for (size_t n = 0; n < c.pieceLengths.size(); ++n) {
        SCOPED_TRACE(n);
        const uint64_t bytes = c.pieceLengths[n] * c.bps;
        ASSERT_EQ(FileSize(Piece(static_cast<int>(n))), bytes);
        EXPECT_TRUE(ReadFileBytes(Piece(static_cast<int>(n))) == disk.substr(at * c.bps, bytes));
        at += c.pieceLengths[n];
    }
    EXPECT_FALSE(FileExists(Piece(static_cast<int>(c.pieceLengths.size()))));
    // Blocks of 400 sectors at 512 bytes, 50 at 4096; the sector copied is
    // reported for each, and the last report, shown whatever the page's
    // throttle, says where the copy ended.
    const uint32_t block = ImageBlockSectors(c.bps);
    const uint64_t blocks = (c.end - c.start + block - 1) / block;
    EXPECT_EQ(host_.Recorded().progressCalls, static_cast<int>(blocks) + 1);
    EXPECT_EQ(host_.Recorded().lastProgress.position, c.end - c.start);
    EXPECT_EQ(host_.Recorded().lastProgress.folders, c.end);
    EXPECT_TRUE(host_.Recorded().lastProgress.last);
    const bool sideFile = FileExists(out_ / "bps.dmg");
    EXPECT_EQ(sideFile, c.bps > 512);
    if (c.bps == 4096) {
        EXPECT_EQ(ReadFileBytes(out_ / "bps.dmg"), std::string("\x00\x10\x00\x00", 4));
    }
}

const PieceCase kPieceCases[] = {
    // Three blocks of 400, 400 and 200 sectors from sector 63.
    {"OneFileFromSector63", 512, 2000, 63, 1063, false, 0, {1000}},
    // Blocks of 400 against pieces of 1000: a block is split at each piece's end.
    {"PiecesCutThroughBlocks", 512, 3000, 0, 2500, true, 1000, {1000, 1000, 500}},
    {"FourKiBSectorsSplit", 4096, 300, 10, 290, true, 100, {100, 100, 80}},
    {"FourKiBSectorsOneFile", 4096, 300, 0, 120, false, 0, {120}},
    {"NothingToCopy", 512, 100, 50, 50, false, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Ranges, PieceTest, ::testing::ValuesIn(kPieceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImagePieces, TwoGiBOfSectorsAPieceAndBlocksAsTheSectorSizeSays) {
    EXPECT_EQ(ImageTargetPieceSectors(512), 4194304u);
    EXPECT_EQ(ImageTargetPieceSectors(4096), 524288u);
    EXPECT_EQ(ImageBlockSectors(512), 400u);
    EXPECT_EQ(ImageBlockSectors(2048), 100u);
    EXPECT_EQ(ImageBlockSectors(4096), 50u);
    EXPECT_EQ(ImageTargetPiecePath("/x/DiskImage.dmg", 0), "/x/DiskImage0.dmg");
    EXPECT_EQ(ImageTargetPiecePath("/x/Copy.dmg", 12), "/x/Copy12.dmg");
}

// A source above 2 GiB (sparse: only the sectors around the first piece's
// end hold data): piece 0 holds exactly 2^31 bytes, equal to the source as
// cmp reads it, and the sectors on both sides of the boundary are in place.
TEST_F(ImagingTest, APieceHoldsExactlyTwoGiBOfASparseSource) {
    const uint64_t piece = 1ull << 31, total = piece + (1 << 20);
    const std::string source = devices_ / "PhysicalDrive0";
    MakeSparseFile(source, total);
    const uint64_t boundarySector = piece / 512;
    WriteAt(source, 0, SectorPattern(0, 8));
    WriteAt(source, piece - 4096, SectorPattern(boundarySector - 8, 16));
    g_SelectedDevice = 0;
    CloseDeviceHandle();
    Run(ImageJob(0, total / 512, true));
    EXPECT_EQ(LastMessage(), kImageCreatedMessage);
    ASSERT_EQ(FileSize(Piece(0)), piece);
    EXPECT_EQ(FileSize(Piece(1)), total - piece);
    EXPECT_EQ(ReadFileBytes(Piece(0), piece - 4096, 4096), SectorPattern(boundarySector - 8, 8));
    EXPECT_EQ(ReadFileBytes(Piece(1), 0, 4096), SectorPattern(boundarySector, 8));
    // cmp over the data at both ends of piece 0 and the whole of piece 1 (a
    // cmp of the 2 GiB of holes between would only cost time).
    const std::string mib = std::to_string(1 << 20), tail = std::to_string(piece - (1 << 20));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cmp", "-n", mib, Piece(0), source},
          {"cmp", "-i", tail + ":" + tail, "-n", mib, Piece(0), source},
          {"cmp", "-i", "0:" + std::to_string(piece), Piece(1), source}}) {
        ToolResult cmp = RunTool(args);
        EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    }
}

// ---- Onto another disk ----

struct DiskCase {
    const char* name;
    uint64_t targetSectors;
    const char16_t* message;
};
class DiskTargetTest : public ImagingTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskTargetTest, TheTargetGetsTheRangeFromItsFirstSectorAndNothingPastItsEnd) {
    const DiskCase& c = GetParam();
    const std::string disk = PatternDisk(3000);
    PutSource(disk);
    const std::string target = devices_ / "PhysicalDrive1";
    WriteFileBytes(target, std::string(c.targetSectors * 512, '\xEE'));
    DiskImageJob job = ImageJob(100, 1100, false);
    job.toDisk = true;
    job.targetDisk = 1;
    job.targetDescription = u"Disk1 - Test";
    Run(job);
    EXPECT_EQ(LastMessage(), c.message);
    ASSERT_EQ(FileSize(target), c.targetSectors * 512) << "nothing is written past the target's end";
    const uint64_t copied = std::min<uint64_t>(1000, c.targetSectors);
    EXPECT_TRUE(ReadFileBytes(target, 0, copied * 512) == disk.substr(100 * 512, copied * 512));
    if (c.targetSectors > 1000) EXPECT_EQ(ReadFileBytes(target, 1000 * 512, 512), std::string(512, '\xEE'));
    EXPECT_FALSE(FileExists(out_ / "bps.dmg")) << "the side file is for image targets only";
    EXPECT_FALSE(FileExists(Piece(0)));
}

const DiskCase kDiskCases[] = {
    {"LargerTarget", 3000, kImageCreatedMessage},
    {"TooSmallTarget", 700, kImageAbortedMessage},
};
INSTANTIATE_TEST_SUITE_P(Targets, DiskTargetTest, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 4096-byte-sector set whose last piece ends 3072 bytes into a sector,
// copied to its end onto a disk: the disk gets that sector too (its missing
// bytes as zeros), and a disk without room for it makes no success.
TEST_F(ImagingTest, ASetEndingInsideASectorGoesWholeOntoADisk) {
    TempDir set;
    const std::string bytes = SectorPattern(0, (256 * 4096 + 3072) / 512);
    WriteFileBytes(ImagePiecePath(set.path(), 0), bytes);
    WriteFileBytes(set / "bps.dmg", std::string("\x00\x10\x00\x00", 4));
    const struct {
        uint64_t targetSectors;
        const char16_t* message;
    } cases[] = {{300, kImageCreatedMessage}, {256, kImageAbortedMessage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetSectors);
        bridge_.Clear();
        g_SourceIsDiskImage = 1;
        g_DiskImageSplit = 0;
        g_DiskImageFolder = set.path();
        g_BytesPerSector = 4096;
        const std::string target = devices_ / "PhysicalDrive1";
        WriteFileBytes(target, std::string(c.targetSectors * 4096, '\xEE'));
        WriteFileBytes(devices_ / "PhysicalDrive1.bps", "4096");
        DiskImageJob job = ImageJob(0, 256, false, 4096);
        job.toDisk = true;
        job.targetDisk = 1;
        Run(job);
        EXPECT_EQ(LastMessage(), c.message);
        const std::string copied = ReadFileBytes(target);
        ASSERT_EQ(copied.size(), c.targetSectors * 4096) << "nothing is written past the target's end";
        const size_t held = std::min(copied.size(), bytes.size());
        EXPECT_TRUE(copied.substr(0, held) == bytes.substr(0, held));
        if (c.targetSectors > 256) {
            EXPECT_TRUE(copied.substr(bytes.size(), 1024) == std::string(1024, '\0'));
            EXPECT_TRUE(copied.substr(257 * 4096, 4096) == std::string(4096, '\xEE')) << "nothing past the tail";
        }
    }
}

// Image files first, then a copy onto a disk in the same run of the
// program, the earlier run's image path still set: the copy touches no file,
// neither when it reads the disk again nor when it reads that very set.
struct EarlierImageCase {
    const char* name;
    bool split;
    bool fromTheSet;
};
class EarlierImageTest : public ImagingTest, public ::testing::WithParamInterface<EarlierImageCase> {};

TEST_P(EarlierImageTest, ACopyOntoADiskKeepsEveryImageFile) {
    const EarlierImageCase& c = GetParam();
    const std::string disk = PatternDisk(1500);
    PutSource(disk);
    DiskImageJob files = ImageJob(0, 1500, c.split);
    files.pieceSectors = 500;
    Run(files);
    ASSERT_EQ(LastMessage(), kImageCreatedMessage);
    const std::map<std::string, std::string> pieces = FilesBelow(out_.path());
    ASSERT_EQ(pieces.size(), c.split ? 3u : 1u);
    if (c.fromTheSet) {
        g_SourceIsDiskImage = 1;
        g_DiskImageFolder = out_.path();
    }
    const std::string target = devices_ / "PhysicalDrive1";
    WriteFileBytes(target, std::string(2000 * 512, '\xEE'));
    DiskImageJob copy = files;
    copy.toDisk = true;
    copy.targetDisk = 1;
    copy.targetDescription = u"Disk1 - Test";
    Run(copy);
    EXPECT_EQ(LastMessage(), kImageCreatedMessage);
    EXPECT_TRUE(FilesBelow(out_.path()) == pieces) << "an image file was changed or removed";
    EXPECT_TRUE(ReadFileBytes(target, 0, disk.size()) == disk);
}

const EarlierImageCase kEarlierImageCases[] = {
    {"SplitImageThenTheDisk", true, false},
    {"OneFileThenThatSet", false, true},
};
INSTANTIATE_TEST_SUITE_P(Runs, EarlierImageTest, ::testing::ValuesIn(kEarlierImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that the source reads under another name (its stand-in file is a
// piece of the set being copied) is refused before a sector is written.
TEST_F(ImagingTest, ADiskThatIsAFileOfTheSourceIsRefused) {
    const std::string disk = PatternDisk(1500);
    PutSource(disk);
    Run(ImageJob(0, 1500, false));
    ASSERT_EQ(LastMessage(), kImageCreatedMessage);
    const std::string target = devices_ / "PhysicalDrive1";
    ASSERT_EQ(::link(Piece(0).c_str(), target.c_str()), 0);
    CopyTheSetOntoDisk1();
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_EQ(Messages().size(), 3u) << "the refusal, then the end";
    EXPECT_TRUE(ReadFileBytes(Piece(0)) == disk);
}

// A loop device writes into its backing file: one whose file is a piece of
// the set being copied is the source under another name.
TEST_F(ImagingTest, ALoopDeviceBackedByAFileOfTheSourceIsRefused) {
    if (::geteuid() != 0 || !HaveTool("losetup")) GTEST_SKIP() << "needs root and losetup";
    const std::string disk = PatternDisk(1500);
    PutSource(disk);
    Run(ImageJob(0, 1500, false));
    ASSERT_EQ(LastMessage(), kImageCreatedMessage);
    const ToolResult lo = RunTool({"losetup", "-f", "--show", Piece(0)});
    if (lo.exitCode != 0) GTEST_SKIP() << "no loop device: " << lo.output;
    const std::string loop = lo.output.substr(0, lo.output.find('\n'));
    struct Detach {
        std::string device;
        ~Detach() { RunTool({"losetup", "-d", device}); }
    } detach{loop};
    const std::string target = devices_ / "PhysicalDrive1";
    ASSERT_EQ(::symlink(loop.c_str(), target.c_str()), 0);
    CopyTheSetOntoDisk1();
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_TRUE(ReadFileBytes(Piece(0)) == disk);
}

TEST_F(ImagingTest, TheSourceDiskIsRefusedAsTarget) {
    const std::string disk = PatternDisk(1000);
    PutSource(disk);
    DiskImageJob job = ImageJob(0, 1000, false);
    job.toDisk = true;
    job.targetDisk = 0;
    Run(job);
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_EQ(host_.flags.imagingDone.load(), 1) << "the page never hangs";
    EXPECT_TRUE(ReadFileBytes(devices_ / "PhysicalDrive0") == disk);
}

// ---- Errors ----

// A disk whose reads fail in one sector range, as a failing disk's do.
class FailingReads final : public BlockDevice {
public:
    FailingReads(std::shared_ptr<BlockDevice> inner, uint64_t firstBad, uint64_t badCount)
        : inner_(std::move(inner)), from_(firstBad * 512), to_((firstBad + badCount) * 512) {}
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        if (offset < to_ && offset + length > from_) return -1;
        return inner_->ReadAt(buffer, length, offset);
    }
    uint64_t Size() const override { return inner_->Size(); }
    uint32_t LogicalSectorSize() const override { return 512; }

private:
    std::shared_ptr<BlockDevice> inner_;
    uint64_t from_, to_;
};

// The answer to the bad-sector prompt decides how much of the failed read
// becomes zeros; an image with zeros in place of the source's sectors ends
// with their count, never as a plain success.
struct UnreadableCase {
    const char* name;
    int answer;
    uint64_t zeroFrom, zeroCount;  // the sectors the image holds as zeros
    const char16_t* message;
};
class UnreadableTest : public ImagingTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableTest, AnUnreadableAreaBecomesZerosAndTheEndSaysHowMany) {
    const UnreadableCase& c = GetParam();
    const std::string disk = SectorPattern(0, 2000);
    PutSource(disk);
    // Inside the third block, after two blocks of other bytes.
    RegisterTestDevice(kSource, std::make_shared<FailingReads>(OpenSourceDevice(kSource), 900, 20));
    bridge_.Script(PromptKind::BadSector, {c.answer});
    Run(ImageJob(0, 2000, false));
    RegisterTestDevice(kSource, nullptr);
    EXPECT_EQ(bridge_.Count(PromptKind::BadSector), 1);
    EXPECT_EQ(LastMessage(), c.message);
    const std::string image = ReadFileBytes(Piece(0));
    ASSERT_EQ(image.size(), disk.size());
    const uint64_t from = c.zeroFrom * 512, bytes = c.zeroCount * 512;
    EXPECT_EQ(image.substr(from, bytes), std::string(bytes, '\0'));
    EXPECT_TRUE(image.substr(0, from) == disk.substr(0, from));
    EXPECT_TRUE(image.substr(from + bytes) == disk.substr(from + bytes));
}

const UnreadableCase kUnreadableCases[] = {
    // The whole 40-sector read that failed (880..919) is zeros.
    {"SkipAll", BadSectorSkipAll, 880, 40,
     u"Disk Image created, but 40 sectors of the source could not be read: the image holds zeros in their place."},
    // Read again sector by sector: only the 20 bad ones are zeros.
    {"RetryAll", BadSectorRetryAll, 900, 20,
     u"Disk Image created, but 20 sectors of the source could not be read: the image holds zeros in their place."},
};
INSTANTIATE_TEST_SUITE_P(Answers, UnreadableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write limit of the process (RLIMIT_FSIZE): writes past it fail as on a
// full target.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

struct WriteErrorCase {
    const char* name;
    std::vector<int> answers;
    int prompts;
};
class WriteErrorTest : public ImagingTest, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(WriteErrorTest, AFullTargetAsksAndNeverEndsAsSuccess) {
    const WriteErrorCase& c = GetParam();
    PutSource(SectorPattern(0, 3000));
    bridge_.Script(PromptKind::CopyError, c.answers);
    {
        FileSizeLimit limit(1000 * 512);
        Run(ImageJob(0, 3000, false));
    }
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), c.prompts);
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_EQ(g_CopyAbort.load(), 0);
    EXPECT_EQ(host_.flags.imagingDone.load(), 1);
}

const WriteErrorCase kWriteErrorCases[] = {
    {"Abort", {CopyErrorAbort}, 1},
    {"SkipAll", {CopyErrorSkipAll}, 1},
    // Skip asks again for every later block that fails: 3000 - 800 sectors in blocks of 400.
    {"Skip", {CopyErrorSkip, CopyErrorSkip, CopyErrorSkip, CopyErrorSkip, CopyErrorSkip, CopyErrorSkip}, 6},
};
INSTANTIATE_TEST_SUITE_P(Answers, WriteErrorTest, ::testing::ValuesIn(kWriteErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImagingTest, APieceThatCannotBeMadeEndsAborted) {
    PutSource(SectorPattern(0, 100));
    ASSERT_EQ(::mkdir(Piece(0).c_str(), 0755), 0);  // a folder where the piece would go
    Run(ImageJob(0, 100, false));
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_EQ(host_.flags.imagingDone.load(), 1);
}

// Stop after the second block: the page's flag ends the copy with the
// pieces written so far.
class StoppingHost : public HeadlessAnalysisHost {
public:
    void UpdateProgress(const AnalysisProgress& progress) override {
        HeadlessAnalysisHost::UpdateProgress(progress);
        if (++calls == 2) flags.stopRequested = 1;
    }
    int calls = 0;
};

TEST_F(ImagingTest, StopEndsAbortedWithThePiecesSoFar) {
    const std::string disk = SectorPattern(0, 3000);
    PutSource(disk);
    StoppingHost host;
    DiskImageJob job = ImageJob(0, 3000, true);
    job.pieceSectors = 500;
    host.Run([&job](AnalysisHost& h) { RunDiskImage(h, job); });
    EXPECT_EQ(LastMessage(), kImageAbortedMessage);
    EXPECT_EQ(host.flags.imagingDone.load(), 1);
    EXPECT_EQ(host.flags.stopRequested.load(), 0);
    EXPECT_TRUE(ReadFileBytes(Piece(0)) == disk.substr(0, 500 * 512));
    EXPECT_TRUE(ReadFileBytes(Piece(1)) == disk.substr(500 * 512, 300 * 512));
    EXPECT_FALSE(FileExists(Piece(2)));
}

// ---- An earlier run in the same folder ----

TEST_F(ImagingTest, PiecesAndSideFileOfAnEarlierLongerRunAreRemoved) {
    struct Case {
        bool split;
        std::vector<bool> remaining;  // pieces 0..3 after the run
    };
    for (const Case& c : {Case{true, {true, true, false, false}}, Case{false, {true, false, false, false}}}) {
        SCOPED_TRACE(c.split);
        for (int n = 0; n < 4; ++n) WriteFileBytes(Piece(n), std::string(4096, 'x'));
        WriteFileBytes(out_ / "bps.dmg", std::string("\x00\x10\x00\x00", 4));
        const std::string disk = SectorPattern(0, 1500);
        PutSource(disk);
        DiskImageJob job = ImageJob(0, 1500, c.split);
        job.pieceSectors = 1000;
        Run(job);
        EXPECT_EQ(LastMessage(), kImageCreatedMessage);
        for (int n = 0; n < 4; ++n) EXPECT_EQ(FileExists(Piece(n)), c.remaining[n]) << n;
        EXPECT_FALSE(FileExists(out_ / "bps.dmg")) << "a 512-byte set has no side file";
        ImageSetInfo info;
        ASSERT_TRUE(InspectImageSet(out_.path(), info));
        EXPECT_EQ(info.totalBytes, disk.size());
        EXPECT_EQ(info.bytesPerSector, 512u);
    }
}

// ---- Targets that must never be written ----

TEST_F(ImagingTest, TheSystemDiskIsNeverATarget) {
    const std::string root = RootDiskNode();
    if (root.empty()) GTEST_SKIP() << "the disk of \"/\" is no block device here";
    PutSource(SectorPattern(0, 16));
    ASSERT_EQ(::symlink(root.c_str(), (devices_ / "PhysicalDrive1").c_str()), 0);
    EXPECT_EQ(CheckImagingTarget(kTargetDisk, kSource), DeviceError::IsSystemDisk);
    DeviceError error = DeviceError::None;
    EXPECT_FALSE(OpenTargetDevice(kTargetDisk, kSource, &error));
    EXPECT_EQ(error, DeviceError::IsSystemDisk);
}

// Loop disks that must never take the copy: one with a mounted file system,
// one attached read-only (whose writes would fail block by block). Each is
// refused before a byte, with the reason said, and keeps its bytes.
TEST_F(ImagingTest, AnUnsafeLoopDiskIsNeverATarget) {
    const std::string bytes(64 * 512, '\xEE');
    for (const DeviceError error : {DeviceError::Busy, DeviceError::ReadOnly}) {
        const bool mountedCase = error == DeviceError::Busy;
        SCOPED_TRACE(mountedCase ? "mounted" : "read-only");
        TempDir scratch;
        std::optional<MountedLoop> mounted;
        std::optional<ReadOnlyLoop> readOnly;
        if (mountedCase)
            mounted.emplace(scratch.path());
        else
            readOnly.emplace(scratch.path(), bytes);
        const std::string why = mountedCase ? mounted->why : readOnly->why;
        if (!why.empty()) {
            std::printf("note: case skipped: %s\n", why.c_str());
            continue;
        }
        PutSource(SectorPattern(0, 16));
        ::unlink((devices_ / "PhysicalDrive1").c_str());
        const std::string device = mountedCase ? mounted->device : readOnly->device;
        ASSERT_EQ(::symlink(device.c_str(), (devices_ / "PhysicalDrive1").c_str()), 0);
        EXPECT_EQ(CheckImagingTarget(kTargetDisk, kSource), error);
        DeviceError opened = DeviceError::None;
        EXPECT_FALSE(OpenTargetDevice(kTargetDisk, kSource, &opened));
        EXPECT_EQ(opened, error);
        bridge_.Clear();
        DiskImageJob job = ImageJob(0, 16, false);
        job.toDisk = true;
        job.targetDisk = 1;
        Run(job);
        EXPECT_EQ(Messages(), (std::vector<std::u16string>{DeviceErrorText(error, kTargetDisk), kImageAbortedMessage}));
        EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 0) << "refused before any write";
        if (readOnly) EXPECT_EQ(ReadFileBytes(readOnly->backing), bytes);
    }
}

}  // namespace
}  // namespace velm::test
