// A file seen through an overlay and the same file in the layer folder that
// holds it, under the test driver's imaging roads: real overlays (mount -t
// overlay) whose upper, work and lower folders lie on a tmpfs, on an ext4
// (mkfs.ext4 on a loop device), or the lower one on a tmpfs and the others
// on an ext4. Whichever name is the source, a write through the other name
// (the file as a target disk, a loop device over it, a hard link of it named
// as the image's first piece) is refused with the source's bytes unchanged,
// while a file the overlay hides and a new folder on the overlay take the
// image. Where the layer file cannot be told (its data kept in a lower
// folder, a folder moved on the overlay, a loop over a name removed since),
// every write is refused. And a folder holding an image set is the same
// folder under the overlay's name and its layer's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/save/walk.h"
#include "platform/file.h"
#include "platform/footprint.h"
#include "platform/text.h"
#include "tests/imaging/storage_stack.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

// The source's 4096 sectors, each unlike the others: a copy of sectors
// 16..79 onto the first 64 changes them.
const std::string kSectors = SectorPattern(0, 4096);
const std::vector<std::string> kRange = {"--offset", "16", "--end", "80", "--messages"};

std::string WhyNotHere() {
    std::string why = StackUnavailableReason();
    if (why.empty() && !HaveTool("mkfs.ext4")) why = "needs mkfs.ext4";
    return why;
}

enum class Base { Tmpfs, Ext4, LowerOnTmpfsUpperOnExt4 };

// An overlay's folders and its mount point.
struct Layers {
    std::string lower, lower2, upper, work, merged;
};

std::string MountExt4(Stack& s, const TempDir& d, const std::string& name) {
    const std::string image = d / (name + ".ext4");
    MakeSparseFile(image, 64u << 20);
    RunToolOrThrow({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image});
    return s.Mount({"-o", "noatime", AttachLoop(s, {}, image)});
}

// The folders on their base, filled by fill before the overlay is mounted
// with the options given (its lower folders top first).
Layers MountLayers(Stack& s, const TempDir& d, Base base, const std::function<void(const Layers&)>& fill,
                   const std::string& options = {}, bool twoLowers = false) {
    const std::string lowerBase = base == Base::Ext4 ? MountExt4(s, d, "base") : s.Mount({"-t", "tmpfs", "tmpfs"});
    const std::string upperBase = base == Base::Tmpfs ? lowerBase
                                  : base == Base::Ext4 ? lowerBase
                                                       : MountExt4(s, d, "upper");
    Layers l{lowerBase + "/lower", twoLowers ? lowerBase + "/lower2" : "", upperBase + "/upper", upperBase + "/work",
             ""};
    for (const std::string& f : {l.lower, l.lower2, l.upper, l.work})
        if (!f.empty()) std::filesystem::create_directories(f);
    if (fill) fill(l);
    const std::string lowers = l.lower + (twoLowers ? ":" + l.lower2 : "");
    l.merged = s.Mount({"-t", "overlay", "overlay", "-o",
                        "lowerdir=" + lowers + ",upperdir=" + l.upper + ",workdir=" + l.work +
                            (options.empty() ? "" : "," + options)});
    return l;
}

// Where the file lies: its name on the overlay, its layer's file, and a file
// the overlay hides there ("" for none).
struct Placed {
    std::string seen, layer, hidden;
};

struct Where {
    const char* name;
    std::function<Placed(Stack&, const TempDir&, Base)> place;
};

const Where kWheres[] = {
    {"MadeOnTheOverlay",
     [](Stack& s, const TempDir& d, Base base) {
         const Layers l = MountLayers(s, d, base, nullptr);
         WriteFileBytes(l.merged + "/S.img", kSectors);
         return Placed{l.merged + "/S.img", l.upper + "/S.img", ""};
     }},
    {"CopiedUpFromTheLowerFolder",
     [](Stack& s, const TempDir& d, Base base) {
         const Layers l = MountLayers(s, d, base, [](const Layers& l) { WriteFileBytes(l.lower + "/S.img", kSectors); });
         // A change of its mode copies it up whole.
         if (::chmod((l.merged + "/S.img").c_str(), 0600) != 0) throw std::runtime_error("no copy-up");
         return Placed{l.merged + "/S.img", l.upper + "/S.img", l.lower + "/S.img"};
     }},
    {"OnlyInTheLowerFolder",
     [](Stack& s, const TempDir& d, Base base) {
         const Layers l = MountLayers(s, d, base, [](const Layers& l) { WriteFileBytes(l.lower + "/S.img", kSectors); });
         return Placed{l.merged + "/S.img", l.lower + "/S.img", ""};
     }},
    {"InTheTopOfTwoLowerFolders",
     [](Stack& s, const TempDir& d, Base base) {
         const Layers l = MountLayers(
             s, d, base,
             [](const Layers& l) {
                 WriteFileBytes(l.lower + "/S.img", kSectors);
                 WriteFileBytes(l.lower2 + "/S.img", kSectors);
             },
             {}, true);
         return Placed{l.merged + "/S.img", l.lower + "/S.img", l.lower2 + "/S.img"};
     }},
    {"InAnOpaqueFolderOverTheLowerOne",
     [](Stack& s, const TempDir& d, Base base) {
         const Layers l = MountLayers(s, d, base, [](const Layers& l) {
             std::filesystem::create_directories(l.lower + "/d");
             WriteFileBytes(l.lower + "/d/S.img", kSectors);
         });
         // The folder made again on the overlay hides the lower one's files.
         std::filesystem::remove_all(l.merged + "/d");
         std::filesystem::create_directories(l.merged + "/d");
         WriteFileBytes(l.merged + "/d/S.img", kSectors);
         return Placed{l.merged + "/d/S.img", l.upper + "/d/S.img", l.lower + "/d/S.img"};
     }},
};

struct Param {
    Where where;
    Base base;
};
const Param kParams[] = {
    {kWheres[0], Base::Tmpfs}, {kWheres[1], Base::Tmpfs}, {kWheres[2], Base::Tmpfs}, {kWheres[3], Base::Tmpfs},
    {kWheres[4], Base::Tmpfs}, {kWheres[0], Base::Ext4},  {kWheres[1], Base::Ext4},  {kWheres[2], Base::Ext4},
    {kWheres[4], Base::Ext4},  {kWheres[1], Base::LowerOnTmpfsUpperOnExt4},
    {kWheres[2], Base::LowerOnTmpfsUpperOnExt4},
};
std::string ParamName(const Param& p) {
    const char* base = p.base == Base::Tmpfs ? "OnTmpfs" : p.base == Base::Ext4 ? "OnExt4" : "AcrossTmpfsAndExt4";
    return std::string(p.where.name) + base;
}
void PrintTo(const Param& p, std::ostream* out) { *out << ParamName(p); }

ToolResult Image(const std::vector<std::string>& road, const std::string& source) {
    std::vector<std::string> argv = road;
    argv.insert(argv.end(), kRange.begin(), kRange.end());
    argv.push_back(source);
    return Velmscan(argv);
}

void ExpectRefused(const ToolResult& r, const std::string& message) {
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output.find("created successfully"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("#message\t" + message), std::string::npos) << r.output;
}

void ExpectTaken(const ToolResult& r, const std::string& written, const std::string& source) {
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("created successfully"), std::string::npos) << r.output;
    EXPECT_EQ(Md5(written, 0, 64 * 512), Md5(source, 16 * 512, 64 * 512));
}

class OverlayFile : public ::testing::TestWithParam<Param> {};

TEST_P(OverlayFile, IsItsLayersFileOnEveryRoadAndBesideWhatTheOverlayHides) {
    const std::string why = WhyNotHere();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const Placed p = GetParam().where.place(stack, dir, GetParam().base);
    const std::string md5 = Md5(p.layer);
    // The other name as the target disk.
    ExpectRefused(Image({"--image-disk", p.layer}, p.seen), "The target disk " + p.layer + " is a file of the source");
    EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
    ExpectRefused(Image({"--image-disk", p.seen}, p.layer), "The target disk " + p.seen + " writes into " + p.layer);
    EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
    {
        SCOPED_TRACE("a hard link of the layer's file as the first piece");
        const std::string folder = std::filesystem::path(p.layer).parent_path().string() + "/img";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::link(p.layer.c_str(), (folder + "/DiskImage0.dmg").c_str()), 0);
        ExpectRefused(Image({"--image", folder}, p.seen), "The image file " + folder + "/DiskImage0.dmg is ");
        EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
        ::unlink((folder + "/DiskImage0.dmg").c_str());
    }
    if (!p.hidden.empty()) {
        SCOPED_TRACE("the file the overlay hides");
        ExpectTaken(Image({"--image-disk", p.hidden}, p.seen), p.hidden, p.seen);
    }
    {
        SCOPED_TRACE("a new folder on the overlay");
        const std::string folder = std::filesystem::path(p.seen).parent_path().string() + "/new";
        std::filesystem::create_directories(folder);
        ExpectTaken(Image({"--image", folder}, p.seen), folder + "/DiskImage0.dmg", p.seen);
    }
    {
        SCOPED_TRACE("a loop device over the layer's name");
        const std::string loop = AttachLoop(stack, {}, p.layer);
        ExpectRefused(Image({"--image-disk", loop}, p.seen), "The target disk " + loop + " writes into " + p.layer);
        EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
    }
    {
        SCOPED_TRACE("a loop device over the overlay's name");
        const bool lower = p.layer.find("/upper/") == std::string::npos;
        const std::string loop = AttachLoop(stack, {}, p.seen);
        if (lower) {
            // Opened for writing, a lower file is copied up: the loop writes
            // the upper copy, beside the lower file read.
            ExpectTaken(Image({"--image-disk", loop}, p.layer), loop, p.layer);
        } else {
            ExpectRefused(Image({"--image-disk", loop}, p.layer), "The target disk " + loop + " writes into " + p.layer);
        }
    }
    EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
}
// The check the save and the imaging workers make on each descriptor they
// write through, before the first byte (a file opened for reading is not
// copied up): the other name is the source, the file the overlay hides is not.
TEST_P(OverlayFile, IsItsLayersFileToTheWritersDescriptorCheck) {
    const std::string why = WhyNotHere();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const Placed p = GetParam().where.place(stack, dir, GetParam().base);
    struct Write {
        std::string source, target;
        bool allowed;
    };
    std::vector<Write> writes = {{p.seen, p.layer, false}, {p.layer, p.seen, false}};
    if (!p.hidden.empty()) writes.push_back({p.seen, p.hidden, true});
    for (const Write& w : writes) {
        SCOPED_TRACE(w.source + " read, " + w.target + " written");
        WriteGuard guard(FootprintOf(w.source), {});
        const int fd = ::open(w.target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(guard.Allows(fd, w.target), w.allowed);
        EXPECT_EQ(guard.refusal(), w.allowed ? WriteGuard::Refusal::None : WriteGuard::Refusal::Shared);
        ::close(fd);
    }
    // A folder of the source's under its other name.
    const std::string seenFolder = std::filesystem::path(p.seen).parent_path().string();
    const std::string layerFolder = std::filesystem::path(p.layer).parent_path().string();
    for (const auto& [refused, written] : {std::pair{seenFolder, layerFolder}, std::pair{layerFolder, seenFolder}}) {
        SCOPED_TRACE(refused + " refused, " + written + " written");
        WriteGuard guard(Footprint{}, FolderIdentities(refused));
        const int fd = ::open(written.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(guard.Allows(fd, written));
        EXPECT_EQ(guard.refusal(), WriteGuard::Refusal::Folder);
        ::close(fd);
    }
}
INSTANTIATE_TEST_SUITE_P(Overlays, OverlayFile, ::testing::ValuesIn(kParams),
                         [](const auto& info) { return ParamName(info.param); });

// A file of the overlay whose layer file cannot be told: what the overlay
// shows (the source) and the lower file it stands on (the source, with the
// overlay's name as the target disk).
struct Untold {
    const char* name;
    std::function<Placed(Stack&, const TempDir&)> place;
    const char* why;  // how the message says it
};
const Untold kUntold[] = {
    {"AFileWhoseDataTheLowerFolderKeeps",
     [](Stack& s, const TempDir& d) {
         const Layers l = MountLayers(
             s, d, Base::Tmpfs, [](const Layers& l) { WriteFileBytes(l.lower + "/S.img", kSectors); }, "metacopy=on");
         // Only its metadata is copied up.
         if (::chmod((l.merged + "/S.img").c_str(), 0600) != 0) throw std::runtime_error("no copy-up");
         return Placed{l.merged + "/S.img", l.lower + "/S.img", ""};
     },
     "is kept in a lower folder"},
    {"AFileInAFolderMovedOnTheOverlay",
     [](Stack& s, const TempDir& d) {
         const Layers l = MountLayers(
             s, d, Base::Tmpfs,
             [](const Layers& l) {
                 std::filesystem::create_directories(l.lower + "/d");
                 WriteFileBytes(l.lower + "/d/S.img", kSectors);
             },
             "redirect_dir=on");
         std::filesystem::rename(l.merged + "/d", l.merged + "/e");
         return Placed{l.merged + "/e/S.img", l.lower + "/d/S.img", ""};
     },
     "was moved on the overlay"},
    {"ALoopOverAFileOfItWhoseNameWasRemoved",
     [](Stack& s, const TempDir& d) {
         const Layers l = MountLayers(s, d, Base::Tmpfs, [](const Layers& l) { WriteFileBytes(l.lower + "/S.img", kSectors); });
         const std::string loop = AttachLoop(s, {"-r"}, l.merged + "/S.img");
         // A whiteout now hides the lower file the loop still reads.
         ::unlink((l.merged + "/S.img").c_str());
         return Placed{loop, l.lower + "/S.img", ""};
     },
     "and no name leads to it"},
};
void PrintTo(const Untold& u, std::ostream* out) { *out << u.name; }

class UntoldLayerFile : public ::testing::TestWithParam<Untold> {};

TEST_P(UntoldLayerFile, RefusesEveryWriteWithTheSourceUnchanged) {
    const std::string why = WhyNotHere();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    Stack stack(dir.path());
    const Placed p = GetParam().place(stack, dir);
    const std::string md5 = Md5(p.layer);
    const std::string elsewhere = stack.Mount({"-t", "tmpfs", "tmpfs"});
    {
        SCOPED_TRACE("the overlay's file as the source, an image on another file system");
        const ToolResult r = Image({"--image", elsewhere}, p.seen);
        ExpectRefused(r, "The source being recovered lies on ");
        EXPECT_NE(r.output.find("which cannot be followed to the disk it is stored on (it is a file of the overlay on "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(GetParam().why), std::string::npos) << r.output;
        EXPECT_FALSE(PathEntryExists(elsewhere + "/DiskImage0.dmg"));
        EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
    }
    {
        SCOPED_TRACE("the lower file as the source, the overlay's file as the target disk");
        const ToolResult r = Image({"--image-disk", p.seen}, p.layer);
        ExpectRefused(r, "The target disk " + p.seen + " lies on ");
        EXPECT_NE(r.output.find("which cannot be followed to the disk it writes to (it is a file of the overlay on "),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(Md5(p.layer), md5) << "the source was written";
    }
}
INSTANTIATE_TEST_SUITE_P(Overlays, UntoldLayerFile, ::testing::ValuesIn(kUntold),
                         [](const auto& info) { return std::string(info.param.name); });

// Without CAP_SYS_ADMIN the overlay's trusted.* marks cannot be read, so
// whether a folder of the upper one hides the lower one's files cannot be
// told: a lower file below such a folder is the file only where the kernel's
// rule for one file system shows it (its inode is the one the overlay gives),
// and across file systems every write is refused.
TEST(OverlayFileWithoutTheRightToReadItsMarks, IsTheLowerFileByItsInodeOnOneFileSystemElseNoWriteIsTaken) {
    std::string why = WhyNotHere();
    if (why.empty() && !HaveTool("setpriv")) why = "needs setpriv";
    if (!why.empty()) GTEST_SKIP() << why;
    struct Row {
        Base base;
        const char* message;
    };
    for (const Row& row : {Row{Base::Tmpfs, "is a file of the source being read"},
                           Row{Base::LowerOnTmpfsUpperOnExt4, "the marks of its folders cannot be read without the right to"}}) {
        SCOPED_TRACE(row.message);
        TempDir dir;
        Stack stack(dir.path());
        const Layers l = MountLayers(stack, dir, row.base, [](const Layers& l) {
            std::filesystem::create_directories(l.lower + "/d");
            WriteFileBytes(l.lower + "/d/S.img", kSectors);
        });
        // Another file made there copies the folder up.
        WriteFileBytes(l.merged + "/d/other", "x");
        const std::string seen = l.merged + "/d/S.img", layer = l.lower + "/d/S.img";
        const std::string md5 = Md5(layer);
        std::vector<std::string> argv{"setpriv", "--bounding-set=-sys_admin", VELMSCAN_PATH, "--image-disk", layer};
        argv.insert(argv.end(), kRange.begin(), kRange.end());
        argv.push_back(seen);
        const ToolResult r = RunTool(argv);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.find("created successfully"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_EQ(Md5(layer), md5) << "the source was written";
    }
}

// An image set in a folder of the overlay is the set in its layer's folder:
// a save into the folder under either name is refused as one into the set's
// own folder, with nothing saved there.
TEST(OverlayImageSetFolder, IsTheSetsFolderUnderTheOverlaysNameAndItsLayers) {
    const std::string why = WhyNotHere();
    if (!why.empty()) GTEST_SKIP() << why;
    struct Set {
        const char* name;
        bool inLower;  // made in the lower folder before the mount, else through the overlay
    };
    for (const Set& set : {Set{"made on the overlay", false}, Set{"in the lower folder", true}}) {
        SCOPED_TRACE(set.name);
        TempDir dir;
        Stack stack(dir.path());
        auto makeSet = [](const std::string& folder) {
            std::filesystem::create_directories(folder);
            const ToolResult r = Velmscan({"--image", folder, NtfsNoteImage()});
            if (r.exitCode != 0) throw std::runtime_error(r.output);
        };
        const Layers l = MountLayers(stack, dir, Base::Tmpfs, [&](const Layers& l) {
            if (set.inLower) makeSet(l.lower + "/set");
        });
        if (!set.inLower) makeSet(l.merged + "/set");
        const std::string seen = l.merged + "/set", layer = (set.inLower ? l.lower : l.upper) + "/set";
        for (const auto& [source, target] : {std::pair{seen, layer}, std::pair{layer, seen}}) {
            SCOPED_TRACE(source);
            const ToolResult r = Velmscan({"--analysis", "ntfs-deleted", "--save", target, source});
            EXPECT_NE(r.output.find(Utf16ToUtf8(kTargetHoldsImageSetText)), std::string::npos) << r.output;
            EXPECT_FALSE(PathEntryExists(target + "/NOTE.TXT"));
        }
        // Beside it, the save is taken.
        const ToolResult beside = Velmscan({"--analysis", "ntfs-deleted", "--save", l.merged + "/rec", seen});
        EXPECT_NE(beside.output.find("Saving completed successfully."), std::string::npos) << beside.output;
        WriteFileBytes(dir / "note", NtfsNote());
        EXPECT_EQ(Md5(l.merged + "/rec/NOTE.TXT"), Md5(dir / "note"));
    }
}

}  // namespace
}  // namespace velm::test
