// The footprint of a device over a sysfs tree made here ($VELM_SYSFS_ROOT,
// $VELM_PROC_ROOT): partitions as ranges of their disk, members of mapped
// devices (a cycle among them ends); the kernel's text read as written; an
// overlay's folders from its options; and the one rule by which a target
// meets a source. The layers only a running kernel shows (loop devices,
// mounts by ID, btrfs, overlays, FUSE servers) are tested on real ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/footprint.h"
#include "platform/kernel_text.h"
#include "platform/layers/fuse.h"
#include "platform/layers/overlay.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A block device in the fake sysfs: its folder, "dev" and the link
// /sys/dev/block/M:m that leads to it.
fs::path Block(const fs::path& sys, const std::string& folder, unsigned ma, unsigned mi) {
    const fs::path dir = sys / folder;
    Write(dir / "dev", std::to_string(ma) + ":" + std::to_string(mi));
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(dir, sys / "dev/block" / (std::to_string(ma) + ":" + std::to_string(mi)));
    return dir;
}

bool HasDevice(const std::vector<StorageLink>& links, unsigned ma, unsigned mi) {
    for (const StorageLink& l : links)
        if (l.kind == StorageLink::Kind::Device && l.device == makedev(ma, mi)) return true;
    return false;
}

class FootprintTest : public ::testing::Test {
protected:
    FootprintTest()
        : sys_(root_.path() + "/sys"),
          proc_(root_.path() + "/proc"),
          sysEnv_("VELM_SYSFS_ROOT", sys_.c_str()),
          procEnv_("VELM_PROC_ROOT", proc_.c_str()) {
        Write(fs::path(proc_) / "self/mountinfo", "");
    }
    test::TempDir root_, files_;
    std::string sys_, proc_;
    test::ScopedEnv sysEnv_, procEnv_;
};

// A partition is the range of its disk that sysfs gives (start and size in
// 512-byte units): two partitions of one disk do not meet, the disk meets both.
TEST_F(FootprintTest, APartitionIsItsRangeOfItsDisk) {
    const fs::path disk = Block(sys_, "devices/sdx", 8, 16);
    Block(sys_, "devices/sdx/sdx1", 8, 17);
    Write(disk / "sdx1/partition", "1");
    Write(disk / "sdx1/start", "2048");
    Write(disk / "sdx1/size", "63488");
    Block(sys_, "devices/sdx/sdx2", 8, 18);
    Write(disk / "sdx2/partition", "2");
    Write(disk / "sdx2/start", "65536");
    Write(disk / "sdx2/size", "196608");
    const Footprint first = FootprintOfDevice(makedev(8, 17));
    EXPECT_TRUE(HasDevice(first.own, 8, 17));
    EXPECT_FALSE(HasDevice(first.own, 8, 18)) << "another partition of the disk";
    EXPECT_TRUE(first.beneath.empty());
    bool sawDisk = false;
    for (const StorageLink& l : first.own)
        if (l.device == makedev(8, 16)) {
            sawDisk = true;
            EXPECT_EQ(l.name, "/dev/sdx");
            EXPECT_EQ(l.offset, 2048u * 512);
            EXPECT_EQ(l.length, 63488u * 512);
        }
    EXPECT_TRUE(sawDisk);
    const Footprint second = FootprintOfDevice(makedev(8, 18));
    const Footprint whole = FootprintOfDevice(makedev(8, 16));
    EXPECT_FALSE(SharedLink(second, first).has_value());
    EXPECT_FALSE(SharedLink(first, second).has_value());
    for (const Footprint* part : {&first, &second}) {
        EXPECT_TRUE(SharedLink(whole, *part).has_value());
        EXPECT_TRUE(SharedLink(*part, whole).has_value());
    }
}

// sysfs text as the kernel writes it: a name keeps the spaces it ends in,
// and a file that cannot be read is no text (never a throw).
TEST_F(FootprintTest, KernelTextKeepsTrailingSpacesAndAnUnreadableFileIsNoText) {
    Write(fs::path(sys_) / "name", "/images/disk.img  ");
    std::string line = "stale";
    ASSERT_TRUE(ReadKernelLine(sys_ + "/name", line));
    EXPECT_EQ(line, "/images/disk.img  ");
    EXPECT_FALSE(ReadKernelLine(sys_ + "/missing", line));
    EXPECT_FALSE(ReadKernelLine(sys_, line)) << "a folder";
    uint64_t number = 0;
    EXPECT_FALSE(ReadKernelNumber(sys_ + "/name", number));
}

// The folders an overlay's options name, as the mount table escapes them:
// octal escapes, "\:" for a colon inside a name, "::" before data folders.
TEST(OverlayOptions, NameEveryUpperWorkAndLowerFolder) {
    struct Case {
        const char* options;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"rw,lowerdir=/l,upperdir=/u,workdir=/w,uuid=on", {"/l", "/u", "/w"}},
        {"rw,lowerdir=/a:/b,upperdir=/u,workdir=/w", {"/a", "/b", "/u", "/w"}},
        {"rw,lowerdir=/tmp/lo\\134:w1:/tmp/lo2,upperdir=/a\\040b,workdir=/c\\054d", {"/tmp/lo:w1", "/tmp/lo2", "/a b", "/c,d"}},
        {"ro,lowerdir=/x::/data", {"/x", "/data"}},
        {"rw,lowerdir+=/a:b,datadir+=/d,upperdir=/u,workdir=/w", {"/a:b", "/d", "/u", "/w"}},
        {"rw,xino=off", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(OverlayLayerFolders(c.options), c.folders);
    }
}

// The layers a name is looked up in, top first: the upper folder, then the
// lower ones (the data folders after "::" hold no names), and the marks'
// namespace and whether an upper file may hold only metadata.
TEST(OverlayOptions, NameTheLayersANameIsLookedUpInTopFirst) {
    struct Case {
        const char* options;
        std::string upper;
        std::vector<std::string> lower;
        bool userMarks, metacopy;
    };
    const Case cases[] = {
        {"rw,lowerdir=/a:/b,upperdir=/u,workdir=/w,metacopy=off", "/u", {"/a", "/b"}, false, false},
        {"ro,lowerdir=/x\134:y::/data,metacopy=on", "", {"/x:y"}, false, true},
        {"rw,lowerdir+=/a:b,lowerdir+=/c,datadir+=/d,upperdir=/u\040v,workdir=/w,userxattr,metacopy=off", "/u v",
         {"/a:b", "/c"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const OverlayLayers layers = ParseOverlayLayers(c.options);
        EXPECT_EQ(layers.upper, c.upper);
        EXPECT_EQ(layers.lower, c.lower);
        EXPECT_EQ(layers.userMarks, c.userMarks);
        EXPECT_EQ(layers.metacopy, c.metacopy);
    }
}

TEST_F(FootprintTest, MembersOfMappedDevicesAreFollowedAndACycleEnds) {
    const fs::path a = Block(sys_, "devices/dm-7", 253, 7);
    const fs::path b = Block(sys_, "devices/dm-8", 253, 8);
    fs::create_directories(a / "slaves");
    fs::create_directories(b / "slaves");
    fs::create_directory_symlink(b, a / "slaves/dm-8");
    fs::create_directory_symlink(a, b / "slaves/dm-7");
    const Footprint f = FootprintOfDevice(makedev(253, 7));
    EXPECT_TRUE(HasDevice(f.own, 253, 7));
    EXPECT_TRUE(HasDevice(f.own, 253, 8));
    EXPECT_EQ(f.own.size(), 2u);
}

// A FUSE mount whose source is no local path (a remote share) rests on
// nothing here; one whose local source no longer leads to a file its server
// holds cannot be followed, and says why.
TEST(FuseSourceRule, ARemoteShareEndsTheChainAStaleLocalNameIsNotFollowed) {
    MountEntry remote;
    remote.type = "fuse.sshfs";
    remote.source = "user@host:/srv";
    EXPECT_EQ(FollowFuseSource(remote).kind, FuseSource::Kind::Remote);
    test::TempDir dir;
    MountEntry stale = remote;
    stale.type = "fuse";
    stale.device = makedev(0, 4095);  // no connection of that number is served
    for (const std::string& source : {dir / "gone.img", dir.path()}) {
        SCOPED_TRACE(source);
        stale.source = source;
        const FuseSource followed = FollowFuseSource(stale);
        EXPECT_EQ(followed.kind, FuseSource::Kind::Unfollowed);
        EXPECT_FALSE(followed.why.empty());
    }
}

// The rule: a write reaches its own data and what lies beneath it; the
// source's own data is reached either way, what merely holds the source's
// files only by a write onto it.
TEST(SharedLinkRule, MeetsWhereAWriteReachesWhatTheSourceReads) {
    auto device = [](unsigned mi) {
        StorageLink l;
        l.kind = StorageLink::Kind::Device;
        l.device = makedev(7, mi);
        l.name = "/dev/loop" + std::to_string(mi);
        return l;
    };
    auto file = [](uint64_t inode, uint64_t offset = 0, uint64_t length = 0) {
        StorageLink l;
        l.file = {99, inode};
        l.offset = offset;
        l.length = length;
        l.name = "file" + std::to_string(inode);
        return l;
    };
    auto range = [&](unsigned mi, uint64_t offset, uint64_t length) {
        StorageLink l = device(mi);
        l.offset = offset;
        l.length = length;
        return l;
    };
    auto unfollowed = [](const char* name) {
        StorageLink l;
        l.kind = StorageLink::Kind::Unfollowed;
        l.name = name;
        l.why = "its server cannot be seen";
        return l;
    };
    using How = SharedStorage::How;
    struct Case {
        const char* name;
        Footprint target, source;
        const char* shared;  // nullptr: they do not meet
        How how = How::Is;
    };
    const Case cases[] = {
        {"TheSameDevice", {{device(1)}, {}}, {{device(1)}, {}}, "/dev/loop1", How::Is},
        {"AFileSystemOnTheSourceDevice", {{file(5)}, {device(1)}}, {{device(1)}, {}}, "/dev/loop1", How::LiesOn},
        {"ADiskHoldingTheSourcesFile", {{device(2)}, {}}, {{file(7)}, {device(2)}}, "/dev/loop2", How::Holds},
        {"AFileBesideTheSourcesFile", {{file(5)}, {device(2)}}, {{file(7)}, {device(2)}}, nullptr},
        {"ALoopOverTheSourcesFile",
         {{device(3), file(7, 1048576, 4096)}, {device(2)}},
         {{file(7)}, {device(2)}},
         "file7",
         How::WritesInto},
        {"DisjointPartsOfOneFile", {{file(7, 0, 4096)}, {}}, {{file(7, 4096, 4096)}, {}}, nullptr},
        {"OverlappingPartsOfOneFile", {{file(7, 0, 4097)}, {}}, {{file(7, 4096, 0)}, {}}, "file7", How::Is},
        {"DisjointPartitionsOfOneDisk",
         {{device(4), range(1, 1048576, 1048576)}, {}},
         {{device(5), range(1, 2097152, 1048576)}, {}},
         nullptr},
        {"APartitionOfTheSourceDisk",
         {{device(4), range(1, 1048576, 1048576)}, {}},
         {{device(1)}, {}},
         "/dev/loop1",
         How::WritesInto},
        {"NothingKnownOfTheSource", {{file(5)}, {device(2)}}, {}, nullptr},
        {"ATargetOnALayerThatCannotBeFollowed", {{file(5)}, {unfollowed("/mnt/fuse")}}, {{device(1)}, {}}, "/mnt/fuse",
         How::TargetUnfollowed},
        {"ASourceOnALayerThatCannotBeFollowed", {{file(5)}, {device(2)}}, {{file(7)}, {unfollowed("/mnt/fuse")}},
         "/mnt/fuse", How::SourceUnfollowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SharedStorage> shared = SharedLink(c.target, c.source);
        ASSERT_EQ(shared.has_value(), c.shared != nullptr);
        if (!c.shared) continue;
        EXPECT_EQ(shared->link.name, c.shared);
        EXPECT_EQ(shared->how, c.how);
    }
}

}  // namespace
}  // namespace velm
