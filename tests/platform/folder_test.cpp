// Folders held by their descriptors: what a save makes in them never goes
// through a link, and a chain of folders of any depth holds only a few
// descriptors at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(Folder, MakesAndOpensOnlyRealFoldersAndFiles) {
    test::TempDir dir;
    const std::string base = dir / "base", elsewhere = dir / "elsewhere";
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/file").c_str(), (base + "/dangling").c_str()), 0);
    test::WriteFileBytes(base + "/plain", "x");

    Folder folder = OpenFolder(base);
    ASSERT_TRUE(folder.IsOpen());
    EXPECT_TRUE(folder.Child("new").IsOpen());
    EXPECT_TRUE(fs::is_directory(base + "/new"));
    EXPECT_TRUE(folder.Child("new").IsOpen());  // an existing folder is opened again
    EXPECT_FALSE(folder.Child("missing", /*create=*/false).IsOpen());
    EXPECT_FALSE(fs::exists(base + "/missing"));
    for (const char* refused : {"link", "plain", "dangling", "..", ".", "", "a/b"})
        EXPECT_FALSE(folder.Child(refused).IsOpen()) << refused;

    EXPECT_TRUE(folder.Has("dangling"));
    EXPECT_FALSE(folder.Has("nothing"));
    EXPECT_EQ(folder.CreateFile("dangling"), -1);
    EXPECT_EQ(folder.CreateFile("../escape"), -1);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    const int fd = folder.CreateFile("made.txt");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_TRUE(folder.SetSavedFileTime("made.txt", {1234567890, 0}));
    struct stat st {};
    ASSERT_EQ(::stat((base + "/made.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    // Through a link, only the link itself could change, never its target.
    test::WriteFileBytes(elsewhere + "/file", "kept");
    ASSERT_EQ(::stat((elsewhere + "/file").c_str(), &st), 0);
    const time_t kept = st.st_mtim.tv_sec;
    folder.SetSavedFileTime("dangling", {1, 0});
    ASSERT_EQ(::stat((elsewhere + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kept);
    EXPECT_EQ(folder.CreateFile("dangling"), -1);
    EXPECT_EQ(test::ReadFileBytes(elsewhere + "/file"), "kept");
    EXPECT_FALSE(Folder().Has("made.txt"));
    EXPECT_EQ(Folder().CreateFile("made.txt"), -1);
}

TEST(Folder, OpenFolderFollowsTheChosenPathAndMakesItsMissingLevels) {
    test::TempDir dir;
    const std::string real = dir / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (dir / "chosen").c_str()), 0);
    Folder made = OpenFolder(dir / "chosen/a//b/", /*create=*/true);
    ASSERT_TRUE(made.IsOpen());
    EXPECT_TRUE(fs::is_directory(real + "/a/b"));
    EXPECT_FALSE(OpenFolder(dir / "none").IsOpen());
    test::WriteFileBytes(dir / "file", "x");
    EXPECT_FALSE(OpenFolder(dir / "file/sub", /*create=*/true).IsOpen());
    EXPECT_EQ(EntryNameOf("/x/y.txt"), "y.txt");
    EXPECT_TRUE(OpenFolderOf(real + "/a/b/c.txt").IsOpen());
}

// Deeper than the descriptors the chain keeps, then back up to a level whose
// descriptor was closed on the way down.
TEST(FolderChain, ADeepChainKeepsFewDescriptorsAndFindsItsWayBack) {
    test::TempDir dir;
    constexpr size_t kDepth = FolderChain::kOpenLimit * 3;
    const size_t before = OpenDescriptors();
    {
        FolderChain chain(OpenFolder(dir.path()), dir.path());
        for (size_t depth = 1; depth <= kDepth; ++depth) {
            chain.Name(depth, "L" + std::to_string(depth));
            ASSERT_TRUE(chain.Open().IsOpen()) << depth;
        }
        EXPECT_LE(OpenDescriptors(), before + FolderChain::kOpenLimit);
        chain.Name(2, "side");
        const Folder& side = chain.Open();
        ASSERT_TRUE(side.IsOpen());
        const int fd = side.CreateFile("x");
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(chain.Path(), dir / "L1/side");
    }
    EXPECT_TRUE(fs::exists(dir / "L1/side/x"));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(FolderChain, ALinkOrAFolderMovedAwayStopsTheLevelsBelowIt) {
    test::TempDir dir;
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "base").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (dir / "base/link").c_str()), 0);
    FolderChain chain(OpenFolder(dir / "base"), dir / "base");
    chain.Name(1, "link");
    chain.Name(2, "inner");
    EXPECT_FALSE(chain.Open().IsOpen());
    chain.Name(1, "ok");  // a sibling of the link is made as usual
    EXPECT_TRUE(chain.Open().IsOpen());

    // Level 2 moves out of level 1 while the chain is deep below it: level 1
    // can no longer be found again through "..".
    for (size_t depth = 2; depth <= FolderChain::kOpenLimit * 2; ++depth) {
        chain.Name(depth, "L" + std::to_string(depth));
        ASSERT_TRUE(chain.Open().IsOpen());
    }
    ASSERT_EQ(::rename((dir / "base/ok/L2").c_str(), (dir / "base/L2").c_str()), 0);
    chain.Name(2, "side");
    EXPECT_FALSE(chain.Open().IsOpen());
    EXPECT_FALSE(fs::exists(dir / "base/side"));
    chain.Name(1, "fresh");
    EXPECT_TRUE(chain.Open().IsOpen());
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace velm
