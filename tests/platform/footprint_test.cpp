// The footprint of a path over a sysfs tree and a mount table made here
// ($VELM_SYSFS_ROOT, $VELM_PROC_ROOT): partitions and their disk, a loop
// device's backing file with the part it maps, members of mapped devices
// (a cycle among them ends), a FUSE mount's file; and the one rule by which
// a target meets a source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/footprint.h"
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

const StorageLink* FileLink(const std::vector<StorageLink>& links, const FileIdentity& file) {
    for (const StorageLink& l : links)
        if (l.kind == StorageLink::Kind::File && l.file == file) return &l;
    return nullptr;
}

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity id;
    EXPECT_TRUE(IdentityOfPath(path, id)) << path;
    return id;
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

TEST_F(FootprintTest, APartitionRestsOnItsDiskAndTheDiskOnEveryPartition) {
    const fs::path disk = Block(sys_, "devices/sdx", 8, 16);
    Block(sys_, "devices/sdx/sdx1", 8, 17);
    Write(disk / "sdx1/partition", "1");
    Block(sys_, "devices/sdx/sdx2", 8, 18);
    Write(disk / "sdx2/partition", "2");
    const Footprint part = FootprintOfDevice(makedev(8, 17));
    EXPECT_TRUE(HasDevice(part.own, 8, 17));
    EXPECT_TRUE(HasDevice(part.own, 8, 16));
    EXPECT_TRUE(HasDevice(part.own, 8, 18)) << "the disk's other partitions";
    EXPECT_TRUE(part.beneath.empty());
    for (const StorageLink& l : part.own)
        if (l.device == makedev(8, 16)) EXPECT_EQ(l.name, "/dev/sdx");
}

TEST_F(FootprintTest, ALoopReachesThePartOfItsFileItMapsAndWhatHoldsThatFile) {
    const std::string backing = files_ / "disk.img";
    test::WriteFileBytes(backing, "x");
    const fs::path loop = Block(sys_, "devices/loop9", 7, 9);
    Write(loop / "loop/backing_file", backing);
    Write(loop / "loop/offset", "1048576");
    Write(loop / "loop/sizelimit", "66060288");
    // The file system that holds the backing file, mounted from a disk.
    struct stat st {};
    ASSERT_EQ(::stat(backing.c_str(), &st), 0);
    Write(fs::path(proc_) / "self/mountinfo", "30 1 " + std::to_string(major(st.st_dev)) + ":" +
                                                  std::to_string(minor(st.st_dev)) +
                                                  " / /data rw - ext4 /nonexistent/source rw\n");
    const Footprint f = FootprintOfDevice(makedev(7, 9));
    const StorageLink* file = FileLink(f.own, IdentityOf(backing));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->offset, 1048576u);
    EXPECT_EQ(file->length, 66060288u);
    EXPECT_EQ(file->name, backing);
    if (major(st.st_dev) != 0) EXPECT_TRUE(HasDevice(f.beneath, major(st.st_dev), minor(st.st_dev)));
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

// A FUSE file system that reads a file (as ntfs-3g of an image file): a file
// in it rests on that file. The mount table writes a space in a source as \040.
TEST_F(FootprintTest, AFileOnAFuseMountRestsOnTheFileTheMountReads) {
    const std::string image = files_ / "my image.img", inFuse = root_ / "in-fuse";
    test::WriteFileBytes(image, "x");
    test::WriteFileBytes(inFuse, "y");
    struct stat st {};
    ASSERT_EQ(::stat(inFuse.c_str(), &st), 0);
    std::string escaped = image;
    escaped.replace(escaped.find(' '), 1, "\\040");
    Write(fs::path(proc_) / "self/mountinfo", "40 1 " + std::to_string(major(st.st_dev)) + ":" +
                                                  std::to_string(minor(st.st_dev)) + " / /mnt/x rw shared:1 - fuse " +
                                                  escaped + " rw,user_id=0\n");
    const Footprint f = FootprintOf(inFuse);
    ASSERT_NE(FileLink(f.own, IdentityOf(inFuse)), nullptr);
    const StorageLink* held = FileLink(f.beneath, IdentityOf(image));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->name, image);
    // Whose source is no local file (a network file system): the chain ends there.
    Write(fs::path(proc_) / "self/mountinfo", "40 1 " + std::to_string(major(st.st_dev)) + ":" +
                                                  std::to_string(minor(st.st_dev)) +
                                                  " / /mnt/x rw - fuse.sshfs user@host:/srv rw\n");
    EXPECT_EQ(FileLink(FootprintOf(inFuse).beneath, IdentityOf(image)), nullptr);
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
    struct Case {
        const char* name;
        Footprint target, source;
        const char* shared;  // nullptr: they do not meet
    };
    const Case cases[] = {
        {"TheSameDevice", {{device(1)}, {}}, {{device(1)}, {}}, "/dev/loop1"},
        {"AFileSystemOnTheSourceDevice", {{file(5)}, {device(1)}}, {{device(1)}, {}}, "/dev/loop1"},
        {"ADiskHoldingTheSourcesFile", {{device(2)}, {}}, {{file(7)}, {device(2)}}, "/dev/loop2"},
        {"AFileBesideTheSourcesFile", {{file(5)}, {device(2)}}, {{file(7)}, {device(2)}}, nullptr},
        {"ALoopOverTheSourcesFile",
         {{device(3), file(7, 1048576, 4096)}, {device(2)}},
         {{file(7)}, {device(2)}},
         "file7"},
        {"DisjointPartsOfOneFile", {{file(7, 0, 4096)}, {}}, {{file(7, 4096, 4096)}, {}}, nullptr},
        {"OverlappingPartsOfOneFile", {{file(7, 0, 4097)}, {}}, {{file(7, 4096, 0)}, {}}, "file7"},
        {"NothingKnownOfTheSource", {{file(5)}, {device(2)}}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StorageLink> shared = SharedLink(c.target, c.source);
        ASSERT_EQ(shared.has_value(), c.shared != nullptr);
        if (c.shared) EXPECT_EQ(shared->name, c.shared);
    }
}

}  // namespace
}  // namespace velm
