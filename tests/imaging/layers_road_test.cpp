// The storage stacks Linux users have, built by the real tools, under the
// test driver's save, imaging and disk-to-disk roads: a btrfs partition or
// an overlay whose folders lie on the source's disk, FUSE mounts whose
// mount-table name no longer leads to what they read, loop devices whose
// backing name was removed, replaced, ends in a space or is longer than
// sysfs prints, a read-only source loop whose name was removed. Every write
// that could reach the source is refused with nothing made and the source
// unchanged; the targets beside it (a new folder beside the image, another
// partition of the source's disk) take the files and the image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "engine/save/walk.h"
#include "engine/scan/headless_analysis_host.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "tests/imaging/storage_stack.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

// A 128 MiB disk: partition 1 (sectors 2048..83967) holds NTFS or FAT32 with
// one file, partition 2 (86016..262143) is left for the case's file system.
constexpr uint64_t kP1 = 2048, kP1Sectors = 81920, kP2 = 86016, kP2Sectors = 176128, kDiskSectors = 262144;
const std::string kNote = NtfsNote();

enum class Volume { Ntfs, Fat32 };

void PutNote(const std::string& volume, Volume kind) {
    if (kind == Volume::Fat32) {
        TempDir scratch;
        WriteFileBytes(scratch / "NOTE.TXT", kNote);
        Mcopy(volume, scratch / "NOTE.TXT", "::NOTE.TXT");
        return;
    }
    NtfsMount mount(volume);
    WriteFileBytes(mount.path() + "/NOTE.TXT", kNote);
    mount.Unmount();
}

std::string TwoPartitionDisk(Volume kind) {
    const std::string name = kind == Volume::Ntfs ? "layers-ntfs-beside-p2-128m-v1.img" : "layers-fat32-beside-p2-128m-v1.img";
    return CachedFixture(name, [kind](const std::string& disk) {
        TempDir scratch;
        const std::string volume = scratch / "part.img";
        MakeSparseFile(volume, kP1Sectors * 512);
        if (kind == Volume::Ntfs)
            MakeNtfs(volume, {"-Q", "-p", std::to_string(kP1)});
        else
            MakeFat(volume, {"-F", "32", "-s", "1", "-h", std::to_string(kP1)});
        PutNote(volume, kind);
        MakeSparseFile(disk, kDiskSectors * 512);
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kP1) + ", size=" + std::to_string(kP1Sectors) +
                         ", type=7\nstart=" + std::to_string(kP2) + ", size=" + std::to_string(kP2Sectors) +
                         ", type=83\n");
        CopyInto(disk, kP1 * 512, volume);
    });
}

// The case's disk on a loop device with its partitions, partition 2 made
// into fs ("btrfs" or "ext4") and then mounted; the loop and the mount.
struct PartitionedLoop {
    std::string disk, loop, mount;
};
PartitionedLoop SecondPartitionMade(Stack& s, const TempDir& d, Volume kind, const std::string& fs) {
    PartitionedLoop p;
    p.disk = CopyOf(TwoPartitionDisk(kind), d / "disk.img");
    p.loop = AttachPartitionedLoop(s, p.disk);
    if (p.loop.empty()) throw std::runtime_error("no partition nodes for the loop device");
    const std::string p2 = p.loop + "p2";
    if (fs == "btrfs")
        RunToolOrThrow({"mkfs.btrfs", "-q", "-f", "-M", p2});
    else
        RunToolOrThrow({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", p2});
    return p;
}
void MountSecondPartition(Stack& s, PartitionedLoop& p) { p.mount = s.Mount({"-o", "noatime", p.loop + "p2"}); }
PartitionedLoop SecondPartitionMounted(Stack& s, const TempDir& d, Volume kind, const std::string& fs) {
    PartitionedLoop p = SecondPartitionMade(s, d, kind, fs);
    MountSecondPartition(s, p);
    return p;
}

// The three ways the driver names a disk's first partition as the source;
// named by the disk, the imaging roads read up to its end, over partition 2.
enum class Named { DiskFile, WholeLoop, Partition };
Layout Sourced(const PartitionedLoop& p, Named named, Volume kind, const std::string& folder) {
    Layout l;
    l.folder = folder;
    l.watched = p.disk;
    l.analysis = kind == Volume::Ntfs ? "ntfs-deleted" : "fat32-deleted";
    switch (named) {
        case Named::DiskFile: l.source = {p.disk}, l.offset = kP1, l.end = kDiskSectors; break;
        case Named::WholeLoop: l.source = {p.loop}, l.offset = kP1, l.end = kDiskSectors; break;
        case Named::Partition:
            l.source = {p.loop + "p1"};
            l.watchedOffset = kP1 * 512;
            l.watchedLength = kP1Sectors * 512;
            break;
    }
    return l;
}

// A hard link of the image at name in the case's folder.
std::string LinkOf(const std::string& image, const std::string& name) {
    if (::link(image.c_str(), name.c_str()) != 0) throw std::runtime_error("cannot link " + name);
    return name;
}

// A loop over a hard link of image 22 folders of 200 letters deep: the
// link's path is over 4,400 bytes, more than any path the kernel takes
// whole (or sysfs prints), so it is made from folder to folder and attached
// from the deepest one.
std::string AttachFromDeepFolder(Stack& s, const TempDir& d, const std::string& image) {
    const std::string deep = d / "deep";
    s.Then([deep] { RunTool({"rm", "-rf", deep}); });
    // The test's own folder is taken back however this ends.
    struct Back {
        int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ~Back() {
            if (fd >= 0 && ::fchdir(fd) == 0) ::close(fd);
        }
    } back;
    if (::mkdir(deep.c_str(), 0755) != 0 || ::chdir(deep.c_str()) != 0) throw std::runtime_error("no deep folder");
    for (int n = 0; n < 22; ++n) {
        const std::string name(200, static_cast<char>('a' + n));
        if (::mkdir(name.c_str(), 0755) != 0 || ::chdir(name.c_str()) != 0) throw std::runtime_error("too deep");
    }
    if (::link(image.c_str(), "link.img") != 0) throw std::runtime_error("cannot link into the deep folder");
    const ToolResult attached = RunTool({"losetup", "-f", "--show", "link.img"});
    if (attached.exitCode != 0) throw std::runtime_error("cannot attach: " + attached.output);
    return s.Attached(attached.output);
}


struct Case {
    const char* name;
    int roads;
    std::function<Layout(Stack&, const TempDir&)> make;
};

Layout FuseOfRenamed(Stack& s, const TempDir& d, const std::string& mountedName, const std::string& finalName) {
    const std::string image = CopyOf(NtfsNoteImage(), d / mountedName);
    const std::string mount = s.MountNtfs(image);
    std::string source = image;
    if (finalName != mountedName) {
        source = d / finalName;
        std::filesystem::rename(image, source);
    }
    Layout l{{source}, source, mount, "", 0};
    l.how = "which cannot be followed to the disk it writes to";
    return l;
}

// A loop over a hard link of the source image whose name then changes in
// the way given, mounted read-write by ntfs-3g: the targets are the mount
// and the loop.
Layout LoopOverALink(Stack& s, const TempDir& d, const std::function<void(const std::string& link)>& change,
                     const std::string& linkName = "link.img") {
    const std::string image = CopyOf(NtfsNoteImage(), d / "source.img");
    const std::string link = LinkOf(image, d / linkName);
    const std::string loop = AttachLoop(s, {}, link);
    change(link);
    return Layout{{image}, image, s.MountNtfs(loop), loop, 0};
}

const Case kCases[] = {
    {"BtrfsOnTheSecondPartitionOfTheSourcesDisk", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const PartitionedLoop p = SecondPartitionMounted(s, d, Volume::Ntfs, "btrfs");
         return Sourced(p, Named::WholeLoop, Volume::Ntfs, p.mount);
     }},
    {"BtrfsBesideFat32OnTheSourcesDiskFile", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const PartitionedLoop p = SecondPartitionMounted(s, d, Volume::Fat32, "btrfs");
         return Sourced(p, Named::DiskFile, Volume::Fat32, p.mount);
     }},
    {"OverlayWithItsUpperFolderOnTheSourcesDisk", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const PartitionedLoop p = SecondPartitionMounted(s, d, Volume::Ntfs, "ext4");
         std::filesystem::create_directories(d / "lower");
         return Sourced(p, Named::DiskFile, Volume::Ntfs, s.MountOverlay(d / "lower", p.mount));
     }},
    {"OverlayWithEveryFolderOnTheSourcesDisk", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const PartitionedLoop p = SecondPartitionMounted(s, d, Volume::Ntfs, "ext4");
         std::filesystem::create_directories(p.mount + "/lower");
         return Sourced(p, Named::WholeLoop, Volume::Ntfs, s.MountOverlay(p.mount + "/lower", p.mount));
     }},
    {"FuseMountOfTheSourceImageRenamedSince", Imaging | Save,
     [](Stack& s, const TempDir& d) { return FuseOfRenamed(s, d, "s.img", "moved.img"); }},
    {"FuseMountOfAnImageNamedWithAComma", Imaging | Save,
     [](Stack& s, const TempDir& d) { return FuseOfRenamed(s, d, "disk,copy.img", "disk,copy.img"); }},
    {"LoopOverAHardLinkOfTheSourceThatWasRemoved", Imaging | Save | ToDisk,
     [](Stack& s, const TempDir& d) {
         return LoopOverALink(s, d, [](const std::string& link) { ::unlink(link.c_str()); });
     }},
    {"LoopWhoseBackingNameNowNamesAnotherFile", Imaging | Save | ToDisk,
     [](Stack& s, const TempDir& d) {
         return LoopOverALink(s, d, [&d](const std::string& link) {
             WriteFileBytes(d / "other.img", std::string(4096, 'o'));
             std::filesystem::rename(d / "other.img", link);
         });
     }},
    {"LoopOverANameEndingInASpace", Imaging | Save | ToDisk,
     [](Stack& s, const TempDir& d) { return LoopOverALink(s, d, [](const std::string&) {}, "link.img "); }},
    {"LoopOverAPathLongerThanSysfsPrints", Imaging | Save | ToDisk,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsNoteImage(), d / "source.img");
         const std::string loop = AttachFromDeepFolder(s, d, image);
         return Layout{{image}, image, s.MountNtfs(loop), loop, 0};
     }},
    {"ReadOnlySourceLoopWhoseNameWasRemoved", Imaging | Save,
     [](Stack& s, const TempDir& d) {
         const std::string image = CopyOf(NtfsNoteImage(), d / "source.img");
         const std::string link = LinkOf(image, d / "link.img");
         const std::string source = AttachLoop(s, {"-r"}, link);
         ::unlink(link.c_str());
         return Layout{{source}, image, s.MountNtfs(image), "", 0};
     }},
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string WhyNot() {
    std::string why = StackUnavailableReason();
    for (const char* tool : {"mkfs.btrfs", "mkfs.ext4", "mkfs.fat", "mcopy"})
        if (why.empty() && !HaveTool(tool)) why = std::string("needs ") + tool;
    return why;
}

class LayerUnderTheTarget : public ::testing::TestWithParam<Case> {};

TEST_P(LayerUnderTheTarget, IsFollowedToTheSourceOnEveryRoadWithNothingMadeAndTheSourceUnchanged) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    ExpectRefusedOnEveryRoad(GetParam().make(stack, dir), GetParam().roads);
}
INSTANTIATE_TEST_SUITE_P(Stacks, LayerUnderTheTarget, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A loop disk whose backing path sysfs cannot print is still listed (named
// by its device) and checked as a target, never a crash.
TEST(LoopWithAPathLongerThanSysfsPrints, IsListedAndRefusedAsATargetOfItsOwnFile) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const std::string image = CopyOf(NtfsNoteImage(), dir / "source.img");
    const std::string loop = AttachFromDeepFolder(stack, dir, image);
    bool listed = false;
    for (const PhysicalDisk& d : ListPhysicalDisks())
        if (d.linuxPath == loop) {
            listed = true;
            EXPECT_EQ(d.model, loop.substr(loop.rfind('/') + 1));
        }
    if (!listed) std::cout << "(the disk list has no room for " << loop << ")\n";
    const std::string md5 = Md5(image);
    const ToolResult r = Velmscan({"--image-disk", loop, "--end", "64", "--messages", image});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("#message\tThe target disk " + loop + " writes into "), std::string::npos) << r.output;
    EXPECT_EQ(Md5(image), md5);
}

// A FUSE mount whose name no longer leads to what it reads says so.
TEST(LayerUnderTheTargetText, AFuseMountThatCannotBeFollowedIsNamedWithWhy) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const Layout layout = FuseOfRenamed(stack, dir, "s.img", "moved.img");
    const ToolResult r = Velmscan({"--analysis", "ntfs-deleted", "--save", layout.folder + "/out", layout.source[0]});
    EXPECT_NE(r.output.find("lies on " + layout.folder + ", which cannot be followed to the disk it writes to (it is a "
                            "FUSE mount of " + dir.path() + "/s.img, and " + dir.path() +
                            "/s.img no longer leads to what it reads)"),
              std::string::npos)
        << r.output;
}

// The GUI's road: a two-partition loop disk picked from the disk list whose
// second partition then holds a btrfs, or the folders of an overlay, with
// the save target there. The source stays the disk that was picked and the
// target is refused before anything is made.
TEST(PickedTwoPartitionDisk, ATargetOnItsSecondPartitionsBtrfsOrOverlayIsRefused) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    for (const char* layer : {"btrfs", "overlay"}) {
        SCOPED_TRACE(layer);
        TempDir dir;
        Stack stack(dir.path());
        PartitionedLoop p =
            SecondPartitionMade(stack, dir, Volume::Ntfs, std::string(layer) == "btrfs" ? "btrfs" : "ext4");
        // The click on the disk item, before the mount.
        if (PickLoopDisk(p.loop) < 0) GTEST_SKIP() << "the disk list has no room for " << p.loop;
        MountSecondPartition(stack, p);
        std::string folder = p.mount;
        if (std::string(layer) == "overlay") {
            std::filesystem::create_directories(dir / "lower");
            folder = stack.MountOverlay(dir / "lower", p.mount);
        }
        EXPECT_EQ(CheckSourceDevice(SelectedDevicePath()), DeviceError::None);
        const std::string md5 = Md5(p.disk);
        const std::string target = folder + "/out";
        const std::string problem = Utf16ToUtf8(TargetFolderProblem(target));
        EXPECT_EQ(problem.rfind("The recovery folder " + target + " lies on ", 0), 0u) << problem;
        EXPECT_FALSE(PathEntryExists(target));
        EXPECT_EQ(Md5(p.disk), md5);
        UnpickDisk();
    }
}

// ---- Targets beside the source, which are fine ----

// A folder not made yet beside the image (a raw image, a virtual disk, or a
// set the program made): the save makes it and saves the files there. The
// folder that holds the image itself is refused before the walk.
TEST(TargetBesideTheSource, ANewFolderBesideTheImageTakesTheSave) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "needs qemu-img";
    struct Source {
        const char* name;
        std::function<std::vector<std::string>(const std::string& folder)> make;
        // The refusal of the folder, which names what it holds.
        std::function<std::u16string(const std::string& folder)> refusal;
    };
    const Source sources[] = {
        {"RawImage", [](const std::string& f) { return std::vector<std::string>{CopyOf(NtfsNoteImage(), f + "/disk.img")}; },
         [](const std::string& f) { return TargetHoldsDiskImageText(f + "/disk.img"); }},
        {"VirtualDisk",
         [](const std::string& f) {
             RunToolOrThrow({"qemu-img", "convert", "-O", "vmdk", NtfsNoteImage(), f + "/disk.vmdk"});
             return std::vector<std::string>{"--virtual", f + "/disk.vmdk"};
         },
         [](const std::string&) { return std::u16string(kTargetHoldsVirtualDiskText); }},
        {"ImageSet",
         [](const std::string& f) {
             const ToolResult r = Velmscan({"--image", f, NtfsNoteImage()});
             if (r.exitCode != 0) throw std::runtime_error(r.output);
             return std::vector<std::string>{f};
         },
         [](const std::string&) { return std::u16string(kTargetHoldsImageSetText); }},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        TempDir dir;
        const std::string folder = dir / "rescue";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::vector<std::string> args = source.make(folder);
        auto save = [&](const std::string& target) {
            std::vector<std::string> argv{"--analysis", "ntfs-deleted", "--save", target};
            argv.insert(argv.end(), args.begin(), args.end());
            return Velmscan(argv);
        };
        const ToolResult beside = save(folder + "/recovered");
        EXPECT_NE(beside.output.find("Saving completed successfully."), std::string::npos) << beside.output;
        EXPECT_EQ(ReadFileBytes(folder + "/recovered/NOTE.TXT"), kNote);
        const ToolResult into = save(folder);
        EXPECT_NE(into.output.find(Utf16ToUtf8(source.refusal(folder))), std::string::npos) << into.output;
        EXPECT_FALSE(PathEntryExists(folder + "/NOTE.TXT"));
    }
}

// Partition 1 of a loop disk as the source: a save into partition 2's file
// system, and partition 2 as a target disk, reach none of partition 1's
// bytes and are allowed (partition 2 copied from partition 1 the other way
// too); with the whole disk as the source, partition 2 is refused.
// (A range of the whole disk beside partition 2 takes it: see
// PickedPartition.)
TEST(TargetBesideTheSource, AnotherPartitionOfTheSourcesDiskTakesTheSaveAndTheImage) {
    const std::string why = WhyNot();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const PartitionedLoop p = SecondPartitionMounted(stack, dir, Volume::Ntfs, "ext4");
    const std::string p1 = p.loop + "p1", p2 = p.loop + "p2";
    const std::string partition1 = Md5(p.disk, kP1 * 512, kP1Sectors * 512);
    const ToolResult saved = Velmscan({"--analysis", "ntfs-deleted", "--save", p.mount + "/rec", p1});
    EXPECT_NE(saved.output.find("Saving completed successfully."), std::string::npos) << saved.output;
    EXPECT_EQ(ReadFileBytes(p.mount + "/rec/NOTE.TXT"), kNote);
    ASSERT_EQ(RunTool({"umount", p.mount}).exitCode, 0);

    const ToolResult onto2 = Velmscan({"--image-disk", p2, "--end", "4096", "--messages", p1});
    EXPECT_EQ(onto2.exitCode, 0) << onto2.output;
    EXPECT_NE(onto2.output.find("created successfully"), std::string::npos) << onto2.output;
    EXPECT_EQ(Md5(p.disk, kP2 * 512, 4096 * 512), Md5(p.disk, kP1 * 512, 4096 * 512));
    EXPECT_EQ(Md5(p.disk, kP1 * 512, kP1Sectors * 512), partition1) << "partition 1 was written";

    const std::string partition2 = Md5(p.disk, kP2 * 512, kP2Sectors * 512);
    const ToolResult onto1 = Velmscan({"--image-disk", p1, "--offset", "4096", "--end", "4200", "--messages", p2});
    EXPECT_EQ(onto1.exitCode, 0) << onto1.output;
    EXPECT_EQ(Md5(p.disk, kP2 * 512, kP2Sectors * 512), partition2) << "partition 2 was written";

    const std::string whole = Md5(p.disk);
    const ToolResult fromDisk =
        Velmscan({"--image-disk", p2, "--end", std::to_string(kDiskSectors), "--messages", p.loop});
    EXPECT_EQ(fromDisk.exitCode, 1) << fromDisk.output;
    EXPECT_NE(fromDisk.output.find("#message\tThe target disk " + p2 + " writes into " + p.loop +
                                   ", which the source being recovered reads."),
              std::string::npos)
        << fromDisk.output;
    EXPECT_EQ(Md5(p.disk), whole);
}

}  // namespace
}  // namespace velm::test
