// A range of a disk as the source, the way a partition picked under its disk
// is one: the test driver reads a loop disk (attached with its partitions,
// in 512- and 4096-byte sectors) from --offset up to --end, partition 1's
// range, and partition 2 beside it (ext4, mounted) takes the save, the image
// and the disk copy, while a range reaching one sector into partition 2, the
// whole disk and a partition search over the disk are refused with nothing
// made and the source's bytes unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/imaging/storage_stack.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

std::string WhyNotHere() {
    std::string why = StackUnavailableReason();
    if (why.empty() && !HaveTool("mkfs.ext4")) why = "needs mkfs.ext4";
    return why;
}

// The loop disk with partition 2 made into ext4 (and mounted when asked).
struct RangeDisk {
    SideBySideDisk d;
    std::string disk, loop, mount;
    std::string P1Md5() const { return Md5(disk, d.p1 * d.sectorSize, d.p1Sectors * d.sectorSize); }
    std::string DiskMd5() const { return Md5(disk); }
};
RangeDisk MakeRangeDisk(Stack& stack, const TempDir& dir, uint32_t sectorSize, bool mounted) {
    RangeDisk r;
    r.d = SideBySide(sectorSize);
    r.disk = CopyOf(r.d.image, dir / "disk.img");
    r.loop = AttachPartitionedLoop(stack, r.disk, sectorSize);
    if (r.loop.empty()) throw std::runtime_error("no partition nodes for the loop device");
    RunToolOrThrow({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", r.loop + "p2"});
    if (mounted) r.mount = stack.Mount({"-o", "noatime", r.loop + "p2"});
    return r;
}

// One write of the driver: its arguments after the source's sector size (a
// "{1}" stands for partition 1's first sector, "{2}" for partition 2's,
// "{m}" for the mount, "{p2}" for partition 2's node), the source, and
// whether it is taken.
struct Write {
    const char* name;
    std::vector<std::string> args;
    enum Source { WholeLoop, Partition1 } source;
    bool taken;
    const char* refusal = nullptr;  // what a refusal says, when it matters
};

std::string Expand(const std::string& arg, const RangeDisk& r) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        const size_t close = arg.find('}', i);
        if (arg[i] != '{' || close == std::string::npos) {
            out += arg[i];
            continue;
        }
        const std::string key = arg.substr(i + 1, close - i - 1);
        out += key == "1"    ? std::to_string(r.d.p1)
               : key == "2"  ? std::to_string(r.d.p2)
               : key == "21" ? std::to_string(r.d.p2 + 1)
               : key == "m"  ? r.mount
               : key == "p2" ? r.loop + "p2"
                             : "{" + key + "}";
        i = close;
    }
    return out;
}

ToolResult Drive(const Write& w, const RangeDisk& r) {
    std::vector<std::string> args{"--sector-size", std::to_string(r.d.sectorSize), "--messages"};
    for (const std::string& a : w.args) args.push_back(Expand(a, r));
    args.push_back(w.source == Write::WholeLoop ? r.loop : r.loop + "p1");
    return Velmscan(args);
}

// Saves, images and Save Log into partition 2's file system.
const Write kIntoTheMount[] = {
    {"SaveOfPartition1sRange", {"--offset", "{1}", "--end", "{2}", "--save", "{m}/out"}, Write::WholeLoop, true},
    {"SaveOfPartition1sNode", {"--save", "{m}/out"}, Write::Partition1, true},
    {"ImageOfPartition1sRange", {"--image", "{m}/img", "--offset", "{1}", "--end", "{2}"}, Write::WholeLoop, true},
    {"SaveLogOfPartition1sRange", {"--offset", "{1}", "--end", "{2}", "--save-log", "{m}/scan"}, Write::WholeLoop,
     true},
    {"SaveOfARangeOneSectorIntoPartition2",
     {"--offset", "{1}", "--end", "{21}", "--save", "{m}/out"},
     Write::WholeLoop,
     false},
    {"ImageOfARangeOneSectorIntoPartition2",
     {"--image", "{m}/img", "--offset", "{1}", "--end", "{21}"},
     Write::WholeLoop,
     false},
    {"SaveOfTheWholeDiskFromPartition1", {"--offset", "{1}", "--save", "{m}/out"}, Write::WholeLoop, false},
    {"SaveLogOfTheWholeDiskFromPartition1", {"--offset", "{1}", "--save-log", "{m}/scan"}, Write::WholeLoop, false},
    // The file systems a partition search finds may reach past its range.
    {"SaveAfterAPartitionSearchOfPartition1sRange",
     {"--analysis", "ntfs-partitions", "--offset", "{1}", "--end", "{2}", "--choose", "1", "--save", "{m}/out"},
     Write::WholeLoop,
     false},
    // Partition 2 itself is mounted: a copy onto it would write under its
    // file system (it has no partitions of its own to blame).
    {"CopyOfPartition1sRangeOntoMountedPartition2",
     {"--image-disk", "{p2}", "--offset", "{1}", "--end", "{2}"},
     Write::WholeLoop,
     false,
     "is in use: a file system on its disk is mounted"},
};

// Copies onto partition 2's node.
const Write kOntoPartition2[] = {
    {"CopyOfPartition1sRange", {"--image-disk", "{p2}", "--offset", "{1}", "--end", "{2}"}, Write::WholeLoop, true},
    {"CopyOfARangeOneSectorIntoPartition2",
     {"--image-disk", "{p2}", "--offset", "{1}", "--end", "{21}"},
     Write::WholeLoop,
     false},
    {"CopyOfTheWholeDisk", {"--image-disk", "{p2}", "--offset", "{1}"}, Write::WholeLoop, false},
};

// What a taken write left in partition 2: the saved file, the image of
// partition 1's range, the log, the copy.
void ExpectWritten(const Write& w, const RangeDisk& r, const ToolResult& out) {
    const uint64_t ss = r.d.sectorSize;
    const std::string arg0 = w.args.empty() ? "" : w.args[0];
    if (std::find(w.args.begin(), w.args.end(), "--save") != w.args.end()) {
        EXPECT_NE(out.output.find("Saving completed successfully."), std::string::npos) << out.output;
        if (!IsRegularFile(r.mount + "/out/NOTE.TXT")) return ADD_FAILURE() << "NOTE.TXT not saved";
        const std::string md5 = RunToolOrThrow({"md5sum", r.mount + "/out/NOTE.TXT"}).substr(0, 32);
        EXPECT_EQ(md5, RunToolOrThrow({"md5sum"}, SideBySideNote()).substr(0, 32));
    } else if (arg0 == "--image") {
        EXPECT_EQ(out.exitCode, 0) << out.output;
        if (!IsRegularFile(r.mount + "/img/DiskImage0.dmg")) return ADD_FAILURE() << "no image written";
        EXPECT_EQ(Md5(r.mount + "/img/DiskImage0.dmg"), r.P1Md5());
        if (ss == 512)
            EXPECT_FALSE(PathEntryExists(r.mount + "/img/bps.dmg"));
        else
            EXPECT_EQ(ReadFileBytes(r.mount + "/img/bps.dmg"), std::string("\0\x10\0\0", 4));
    } else if (std::find(w.args.begin(), w.args.end(), "--save-log") != w.args.end()) {
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_TRUE(IsRegularFile(r.mount + "/scan.zvrt")) << out.output;
    } else {
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_EQ(Md5(r.disk, r.d.p2 * ss, r.d.p1Sectors * ss), r.P1Md5()) << "partition 2 holds partition 1's copy";
    }
}

void ExpectNothingWritten(const Write& w, const RangeDisk& r, const ToolResult& out) {
    EXPECT_EQ(out.output.find("completed successfully"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("created successfully"), std::string::npos) << out.output;
    // The refusal names partition 2 (or its file system) reaching the disk being read.
    EXPECT_NE(out.output.find(r.loop), std::string::npos) << out.output;
    if (w.refusal) EXPECT_NE(out.output.find(w.refusal), std::string::npos) << out.output;
    if (!r.mount.empty()) {
        EXPECT_FALSE(PathEntryExists(r.mount + "/out")) << "a folder was made on the source";
        EXPECT_FALSE(PathEntryExists(r.mount + "/img/DiskImage0.dmg"));
        EXPECT_FALSE(PathEntryExists(r.mount + "/scan.zvrt"));
    }
}

// Runs the writes in turn: the source's bytes are compared after each, a
// write taken has partition 1 unchanged, one refused the whole disk.
void DriveAll(const RangeDisk& r, const Write* writes, size_t count) {
    const std::string p1 = r.P1Md5();
    std::string whole = r.DiskMd5();
    for (size_t i = 0; i < count; ++i) {
        const Write& w = writes[i];
        SCOPED_TRACE(w.name);
        const ToolResult out = Drive(w, r);
        if (w.taken) {
            ExpectWritten(w, r, out);
            EXPECT_EQ(r.P1Md5(), p1) << "partition 1 was written";
            if (!r.mount.empty()) {
                RunToolOrThrow({"rm", "-rf", r.mount + "/out", r.mount + "/img", r.mount + "/scan.zvrt"});
                ASSERT_EQ(::mkdir((r.mount + "/img").c_str(), 0755), 0);
            }
            whole = r.DiskMd5();
        } else {
            ExpectNothingWritten(w, r, out);
            const std::string now = r.DiskMd5();
            EXPECT_EQ(now, whole) << "the source was written";
            whole = now;
        }
    }
}

class RangeOfADisk : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RangeOfADisk, PartitionTwoBesideItTakesTheWritesThatReachNoneOfIt) {
    const std::string why = WhyNotHere();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    {
        Stack stack(dir.path());
        const RangeDisk r = MakeRangeDisk(stack, dir, GetParam(), true);
        ASSERT_EQ(::mkdir((r.mount + "/img").c_str(), 0755), 0);
        DriveAll(r, kIntoTheMount, std::size(kIntoTheMount));
    }
    Stack stack(dir.path());
    DriveAll(MakeRangeDisk(stack, dir, GetParam(), false), kOntoPartition2, std::size(kOntoPartition2));
}
INSTANTIATE_TEST_SUITE_P(SectorSizes, RangeOfADisk, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Of" + std::to_string(info.param); });

}  // namespace
}  // namespace velm::test
