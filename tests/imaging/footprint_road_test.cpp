// Targets that rest on the source however many layers lie between them: a
// FUSE (ntfs-3g) mount of the source image or of a piece of the source set,
// a file system on a second read-write loop device over the source's file
// (also at a partition's offset), a loop stacked on the source's own loop
// device, and as disk targets a loop over the source's loop or a second loop
// over its file. Each is made by losetup and ntfs-3g and driven through the
// test driver's imaging, save and disk-to-disk roads: every one is refused,
// nothing is made on the target and the source keeps its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "engine/imaging/disk_image.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/save/walk.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/imaging/storage_stack.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

constexpr uint64_t kPartStart = 2048, kPartSectors = 129024, kDiskSectors = 131072;

// What the NTFS volumes hold: one file, found by the deleted-data scan.
void FillVolume(const std::string& volume) {
    NtfsMount mount(volume);
    WriteFileBytes(mount.path() + "/NOTE.TXT", SectorPattern(3, 20));
    mount.Unmount();
}

std::string NtfsVolume() {
    return CachedFixture("footprint-ntfs-48m-v1.img", [](const std::string& image) {
        MakeSparseFile(image, 48u << 20);
        MakeNtfs(image, {"-Q"});
        FillVolume(image);
    });
}

// A 64 MiB disk with one NTFS partition at sector 2048.
std::string NtfsDisk() {
    return CachedFixture("footprint-ntfs-disk-64m-v1.img", [](const std::string& disk) {
        TempDir scratch;
        const std::string volume = scratch / "part.img";
        MakeSparseFile(volume, kPartSectors * 512);
        MakeNtfs(volume, {"-Q", "-p", std::to_string(kPartStart)});
        FillVolume(volume);
        MakeSparseFile(disk, kDiskSectors * 512);
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kPartStart) + ", size=" + std::to_string(kPartSectors) +
                         ", type=7\n");
        CopyInto(disk, kPartStart * 512, volume);
    });
}

struct Case {
    const char* name;
    int roads;
    std::function<Layout(Stack&, const TempDir&)> make;
};

const Case kCases[] = {
    {"FuseMountOfTheSourceImage", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         return Layout{{image}, image, s.MountNtfs(image), "", 0};
     }},
    {"FuseMountOfAPieceOfTheSourceSet", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         std::filesystem::create_directories(d / "set");
         const std::string piece = CopyOf(NtfsVolume(), d / "set/DiskImage0.dmg");
         return Layout{{d / "set"}, piece, s.MountNtfs(piece), "", 0};
     }},
    {"SecondReadWriteLoopOverTheSourceImage", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         return Layout{{image}, image, s.MountNtfs(AttachLoop(s, {}, image)), "", 0};
     }},
    {"SecondLoopAtThePartitionsOffset", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string disk = CopyOf(NtfsDisk(), d / "disk.img");
         const std::string loop = AttachLoop(
             s, {"-o", std::to_string(kPartStart * 512), "--sizelimit", std::to_string(kPartSectors * 512)}, disk);
         return Layout{{disk}, disk, s.MountNtfs(loop), "", kPartStart};
     }},
    {"ReadOnlySourceLoopAndAReadWriteLoopBesideIt", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         const std::string source = AttachLoop(s, {"-r"}, image);
         return Layout{{source}, image, s.MountNtfs(AttachLoop(s, {}, image)), "", 0};
     }},
    {"LoopStackedOnTheSourceLoop", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         const std::string source = AttachLoop(s, {}, image);
         return Layout{{source}, image, s.MountNtfs(AttachLoop(s, {}, source)), "", 0};
     }},
    {"DiskThatIsALoopOverTheSourceLoop", ToDisk,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         const std::string source = AttachLoop(s, {}, image);
         return Layout{{source}, image, "", AttachLoop(s, {}, source), 0};
     }},
    {"DiskThatIsASecondLoopOverTheSourceLoopsFile", ToDisk,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         const std::string source = AttachLoop(s, {"-r"}, image);
         return Layout{{source}, image, "", AttachLoop(s, {}, image), 0};
     }},
    {"DiskThatIsALoopOverTheSourceImage", ToDisk,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         return Layout{{image}, image, "", AttachLoop(s, {}, image), 0};
     }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string WhyNot() { return StackUnavailableReason(); }

class TargetOnTheSource : public ::testing::TestWithParam<Case> {};

TEST_P(TargetOnTheSource, IsRefusedOnEveryRoadWithNothingMadeAndTheSourceUnchanged) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    ExpectRefusedOnEveryRoad(GetParam().make(stack, dir), GetParam().roads);
}
INSTANTIATE_TEST_SUITE_P(Stacks, TargetOnTheSource, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A scan log saved onto the source: into the FUSE mount of the source
// image, over the image itself (a name ending in ".zvrt"), over a hard link
// of it, and over the backing file of a read-only loop source. Each is
// refused before anything is made: no log and no file of the writer's stands
// there, the source keeps its bytes and its names, and the loop still reads
// its file.
struct LogLayout {
    std::string source;   // as the driver names it
    std::string watched;  // the file whose bytes the source reads
    std::string log;      // as --save-log is given it
    std::string written;  // where the log would land
    std::string loop;     // the loop device the source is, or none
};

struct LogCase {
    const char* name;
    bool stack;  // needs loop devices or mounts
    std::function<LogLayout(Stack&, const TempDir&)> make;
};

const LogCase kLogCases[] = {
    {"IntoAFuseMountOfTheSourceImage", true,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         const std::string mount = s.MountNtfs(image);
         return LogLayout{image, image, mount + "/scan", mount + "/scan.zvrt", ""};
     }},
    {"OverTheSourceImageItself", false,
     [](Stack&, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "case.zvrt");
         return LogLayout{image, image, image, image, ""};
     }},
    {"OverAHardLinkOfTheSourceImage", false,
     [](Stack&, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.img");
         EXPECT_EQ(::link(image.c_str(), (d / "copy.zvrt").c_str()), 0);
         return LogLayout{image, image, d / "copy", d / "copy.zvrt", ""};
     }},
    {"OverTheBackingFileOfAReadOnlyLoopSource", true,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsVolume(), d / "volume.zvrt");
         const std::string loop = AttachLoop(s, {"-r"}, image);
         return LogLayout{loop, image, image, image, loop};
     }},
};
void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

// Why the cached volume cannot be had (it is filled through an ntfs-3g mount).
std::string WhyNoVolume() {
    for (const char* tool : {"md5sum", "mkntfs"})
        if (!HaveTool(tool)) return std::string("needs ") + tool;
    return NtfsMountUnavailableReason();
}

std::set<std::string> EntriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& name : FolderEntryNames(folder)) names.insert(name);
    return names;
}

class LogOnTheSource : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOnTheSource, IsRefusedWithNothingMadeAndTheSourceUnchanged) {
    const std::string why = GetParam().stack ? WhyNot() : WhyNoVolume();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const LogLayout layout = GetParam().make(stack, dir);
    const std::string folder = layout.written.substr(0, layout.written.rfind('/'));
    const std::set<std::string> before = EntriesOf(folder);
    struct stat st {};
    ASSERT_EQ(::stat(layout.watched.c_str(), &st), 0);
    const nlink_t links = st.st_nlink;
    const std::string md5 = Md5(layout.watched);

    const ToolResult r = Velmscan({"--analysis", "ntfs-deleted", "--save-log", layout.log, layout.source});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("\tNOTE.TXT\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(": The log file " + layout.written + " "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Please choose a place on another disk."), std::string::npos) << r.output;
    EXPECT_EQ(EntriesOf(folder), before) << "the writer left something there";
    EXPECT_EQ(Md5(layout.watched), md5) << "the source was written";
    ASSERT_EQ(::stat(layout.watched.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, links) << "a name of the source was taken";
    if (!layout.loop.empty()) {
        const std::string backing =
            ReadFileBytes("/sys/block/" + layout.loop.substr(layout.loop.rfind('/') + 1) + "/loop/backing_file");
        EXPECT_EQ(backing, layout.watched + "\n") << "the loop no longer reads its file";
    }
}
INSTANTIATE_TEST_SUITE_P(Targets, LogOnTheSource, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log beside the source image, in the folder that holds it, is saved and
// loads back to the same result; the image keeps its bytes.
TEST(LogBesideTheSource, IsSavedAndLoadsBack) {
    const std::string why = WhyNoVolume();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string image = CopyOf(NtfsVolume(), dir / "volume.img");
    const std::string md5 = Md5(image);
    const ToolResult saved = Velmscan({"--analysis", "ntfs-deleted", "--save-log", dir / "scan", image});
    EXPECT_EQ(saved.exitCode, 0) << saved.output;
    ASSERT_TRUE(IsRegularFile(dir / "scan.zvrt")) << saved.output;
    const ToolResult loaded = Velmscan({"--analysis", "ntfs-deleted", "--load-log", dir / "scan.zvrt", image});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    EXPECT_NE(loaded.output.find("\tNOTE.TXT\n"), std::string::npos) << loaded.output;
    EXPECT_EQ(Md5(image), md5);
}

// A save folder that holds hard links of the source image at found files'
// names: the links keep the image's bytes, those files are not saved, and
// the end says so.
TEST(SaveOverLinksOfTheSource, LeavesTheLinksAndEndsNotCompleted) {
    const std::string why = WhyNoVolume();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string image = CopyOf(NtfsVolume(), dir / "volume.img");
    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::link(image.c_str(), (out + "/NOTE.TXT").c_str()), 0);
    const std::string md5 = Md5(image);
    const ToolResult r = Velmscan({"--analysis", "ntfs-deleted", "--save", out, image});
    const size_t saved = r.output.find("#saved\t");
    ASSERT_NE(saved, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\tSaving not completed successfully.", saved), std::string::npos) << r.output;
    EXPECT_EQ(Md5(image), md5) << "the source was written";
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the link was replaced";
    EXPECT_TRUE(IsRegularFile(out + "/$MFT")) << "the other files are saved";
}

// A target beside the source, on a loop device of its own: a disk that
// merely holds the source's image file on another file system is fine, and
// so is a file system of another image.
TEST(TargetBesideTheSource, AnotherLoopsFileSystemTakesTheSaveAndTheImage) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const std::string image = CopyOf(NtfsVolume(), dir / "volume.img");
    const std::string other = CopyOf(NtfsVolume(), dir / "other.img");
    const std::string source = AttachLoop(stack, {"-r"}, image);
    const std::string mount = stack.MountNtfs(AttachLoop(stack, {}, other));
    ASSERT_EQ(::mkdir((mount + "/img").c_str(), 0755), 0);
    const std::string md5 = Md5(image);
    const ToolResult imaged = Velmscan({"--image", mount + "/img", "--end", "4096", source});
    EXPECT_EQ(imaged.exitCode, 0) << imaged.output;
    EXPECT_EQ(FileSize(mount + "/img/DiskImage0.dmg"), 4096u * 512);
    const ToolResult saved = Velmscan({"--analysis", "ntfs-deleted", "--save", mount + "/out", source});
    EXPECT_NE(saved.output.find("Saving completed successfully."), std::string::npos) << saved.output;
    EXPECT_EQ(ReadFileBytes(mount + "/out/NOTE.TXT"), SectorPattern(3, 20));
    EXPECT_EQ(Md5(image), md5);
}

// The source page's case: a loop disk (attached with its partitions) picked
// from the disk list and then a partition of it mounted read-write, by
// ntfs-3g or through a second loop at the partition's offset of the same
// file. A loop disk with a mounted partition leaves the disk list, yet the
// source stays the disk that was picked: it is still read, and a save into
// the mount is refused with nothing made there.
struct PickedCase {
    const char* name;
    std::function<std::string(Stack&, const std::string& disk, const std::string& loop)> mount;
};
const PickedCase kPickedCases[] = {
    {"PartitionMountedByNtfs3g",
     [](Stack& s, const std::string&, const std::string& loop) { return s.MountNtfs(loop + "p1"); }},
    {"SecondLoopAtThePartitionsOffsetMounted",
     [](Stack& s, const std::string& disk, const std::string&) {
         return s.MountNtfs(AttachLoop(
             s, {"-o", std::to_string(kPartStart * 512), "--sizelimit", std::to_string(kPartSectors * 512)}, disk));
     }},
};
void PrintTo(const PickedCase& c, std::ostream* out) { *out << c.name; }

class PickedLoopDisk : public ::testing::TestWithParam<PickedCase> {};

TEST_P(PickedLoopDisk, StaysTheSourceWhenAPartitionOfItIsMountedAndTheMountIsRefused) {
    std::string why = WhyNot();
    if (why.empty() && !HaveTool("partx")) why = "needs partx";
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const std::string disk = CopyOf(NtfsDisk(), dir / "disk.img");
    const std::string loop = AttachLoop(stack, {"-P"}, disk);
    if (!FileExists(loop + "p1")) RunTool({"partx", "-a", loop});
    ASSERT_TRUE(FileExists(loop + "p1")) << "no partition node for " << loop;
    // The click on the disk item.
    if (PickLoopDisk(loop) < 0) GTEST_SKIP() << "the disk list has no room for " << loop << " (it lists 10 disks at most)";

    const std::string mount = GetParam().mount(stack, disk, loop);
    const std::string md5 = Md5(disk);
    EXPECT_EQ(CheckSourceDevice(SelectedDevicePath()), DeviceError::None);
    const std::string target = mount + "/out";
    const std::u16string problem = TargetFolderProblem(target);
    EXPECT_EQ(Utf16ToUtf8(problem).rfind("The recovery folder " + target + " lies on ", 0), 0u) << Utf16ToUtf8(problem);

    ScriptedBridge bridge;
    ScopedBridge useBridge(&bridge);
    ResultTree tree;
    const TreeItem root = tree.InsertRoot(u"This PC", TickTicked);
    tree.Insert(root, u"Docs", 100u, TickTicked);
    HeadlessCopyProgress progress;
    SaveRequest request;
    request.tree = &tree;
    request.progress = &progress;
    request.targetFolder = target;
    request.sourceFileSystem = request.scanFileSystem = FileSystemKind::Ntfs;
    SaveFilesThreadProc(request);
    ASSERT_EQ(bridge.Count(PromptKind::Message), 1);
    EXPECT_EQ(bridge.Asked(PromptKind::Message)[0].text, problem);
    EXPECT_FALSE(PathEntryExists(target)) << "a folder was made on the source";
    EXPECT_EQ(Md5(disk), md5);
    UnpickDisk();
}
INSTANTIATE_TEST_SUITE_P(Mounts, PickedLoopDisk, ::testing::ValuesIn(kPickedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that runs a step once, at the first progress report of a run.
class HookedHost : public HeadlessAnalysisHost {
public:
    std::function<void()> once;
    void UpdateProgress(const AnalysisProgress& progress) override {
        if (once) std::exchange(once, nullptr)();
        HeadlessAnalysisHost::UpdateProgress(progress);
    }
};

// A piece name that, after the check and while the image is written, comes
// to stand for a file of the source's own volume (a file inside the FUSE
// mount of the image being read, bind-mounted there) is caught as the piece
// is opened, before its first byte: the run ends with the refusal, no
// success, and the source keeps its bytes.
TEST(ImagingRun, APieceThatBecomesAFileOfTheSourcesVolumeMidwayEndsTheRun) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const std::string image = CopyOf(NtfsVolume(), dir / "volume.img");
    const std::string volume = stack.MountNtfs(image);
    const std::string inside = volume + "/inside.bin", kept(300 * 512, 'x');
    WriteFileBytes(inside, kept);
    const std::string target = dir / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ScopedImageSource source(image, 512);
    ScriptedBridge bridge;
    ScopedBridge useBridge(&bridge);
    DiskImageJob job;
    // A block is 400 sectors: piece 1 is opened after the first report.
    job.end = 1200;
    job.split = true;
    job.pieceSectors = 400;
    job.targetPath = target + "/DiskImage.dmg";
    g_SourceEndSector = static_cast<int64_t>(job.end);
    const std::string second = ImageTargetPiecePath(job.targetPath, 1);
    HookedHost host;
    host.once = [&] {
        WriteFileBytes(second, "");
        RunToolOrThrow({"mount", "--bind", inside, second});
        stack.Then([second] { RunTool({"umount", second}); });
    };
    host.Run([&job](AnalysisHost& h) { RunDiskImage(h, job); });
    const auto messages = bridge.Asked(PromptKind::Message);
    ASSERT_FALSE(messages.empty());
    const std::string said = Utf16ToUtf8(messages.front().text);
    EXPECT_EQ(said.rfind("The image file " + second + " lies on ", 0), 0u) << said;
    EXPECT_EQ(Utf16ToUtf8(messages.back().text), Utf16ToUtf8(kImageAbortedMessage));
    // (The image's own bytes are not compared: ntfs-3g keeps the volume's
    // times and log up to date while it is mounted.)
    EXPECT_EQ(ReadFileBytes(inside), kept) << "a file of the source's volume was written";
    EXPECT_TRUE(IsRegularFile(ImageTargetPiecePath(job.targetPath, 0))) << "the piece before it was written";
}

}  // namespace
}  // namespace velm::test
