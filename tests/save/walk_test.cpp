// The save walk, the size evaluation and the save worker over found lists
// whose files lie on a real mkfs.fat volume.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "engine/found/found_lists.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/save/recovery_filter.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/source_state.h"
#include "tests/save/save_test_support.h"

namespace velm {
namespace {

struct HostFile {
    const char* name;
    uint32_t size;
};
const HostFile kFiles[] = {{"R.TXT", 700},  {"D.TXT", 1500}, {"W.TXT", 2500},      {"L.TXT", 3500},
                           {"F.TXT", 4500}, {"O.TXT", 5500}, {"BIG.BIN", 3u << 20}};
std::string ContentOf(const std::string& name) {
    for (size_t i = 0; i < std::size(kFiles); ++i)
        if (name == kFiles[i].name) return test::PatternBytes(kFiles[i].size, 100 + static_cast<uint32_t>(i));
    return {};
}
const uint16_t kDate = static_cast<uint16_t>(((2012 - 1980) << 9) | (5 << 5) | 17);
const uint16_t kTime = static_cast<uint16_t>((9 << 11) | (45 << 5));

std::string Volume() {
    return test::CachedFixture("save_walk_fat16.img", [](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, 16u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "4", "-S", "512"});
        for (const auto& f : kFiles) {
            test::WriteFileBytes(dir / f.name, ContentOf(f.name));
            test::Mcopy(path, dir / f.name, std::string("/") + f.name);
        }
    });
}

// The records of a small found tree (ids are the walk's, the data refs the
// volume's real clusters):
//   root: R.TXT, "../../evil" (a crafted name)
//   Docs (100): D.TXT      Docs/Work (101): W.TXT, BIG.BIN
//   Lost (0x0FFFFFFF): L.TXT      Lost/Found1 (102): F.TXT
//   Other (103): O.TXT     ".." (104): O.TXT again
class WalkTest : public ::testing::Test {
protected:
    WalkTest() : image_(Volume()), source_(image_, 512), tz_("UTC") {
        test::ResetSaveState();
        previous_ = SetUserBridge(&bridge_);
        FreeFolderList();
        FreeFileList();
        static std::map<std::string, uint32_t> clusters;
        uint32_t fat2 = 0;
        request_.fat.layout = test::FatLayoutOfImage(image_, fat2);
        request_.fat.fat2Start = fat2;
        if (clusters.empty())
            for (const auto& f : kFiles)
                clusters[f.name] =
                    static_cast<uint32_t>((test::IstatFirstSector(image_, test::FlsInode(image_, f.name)) -
                                           request_.fat.layout.dataBaseSector) /
                                          request_.fat.layout.sectorsPerCluster);
        clusters_ = clusters;
        Folder(u"Docs", 0, 100);
        Folder(u"Work", 100, 101);
        Folder(u"Lost", 0, kLostFolderId);
        Folder(u"Found1", kLostFolderId, 102);
        Folder(u"Other", 0, 103);
        Folder(u"..", 0, 104);
        File(u"R.TXT", 0, "R.TXT");
        File(u"../../evil", 0, "O.TXT");
        File(u"D.TXT", 100, "D.TXT");
        File(u"W.TXT", 101, "W.TXT");
        File(u"BIG.BIN", 101, "BIG.BIN");
        File(u"L.TXT", kLostFolderId, "L.TXT");
        File(u"F.TXT", 102, "F.TXT");
        File(u"O.TXT", 103, "O.TXT");
        File(u"O.TXT", 104, "O.TXT");
        request_.tree = &tree_;
        request_.progress = &progress_;
        request_.targetFolder = out_ / "Out";
        request_.sourceFileSystem = request_.scanFileSystem = FileSystemKind::Fat16;
        FillFolderTree(tree_, FileSystemKind::Fat16, 0);
    }
    ~WalkTest() override {
        SetUserBridge(previous_);
        FreeFolderList();
        FreeFileList();
        test::ResetSaveState();
    }

    void Folder(const std::u16string& name, uint32_t parent, uint32_t own) {
        InsertFolderRecord(&g_FolderListHead, "", name.c_str(), 'n', parent, own, 0, kDate, kTime, kDate, kTime, kDate,
                           0, 0);
    }
    void File(const std::u16string& name, uint32_t parent, const std::string& host, uint8_t deleted = 'n') {
        uint32_t size = static_cast<uint32_t>(ContentOf(host).size());
        InsertFileRecord(&g_FileListHead, "", name.c_str(), deleted, size, 0, parent, clusters_[host], 0, kDate, kTime,
                         kDate, kTime, kDate, 0);
    }
    TreeItem Item(uint32_t folderId) { return tree_.ItemOfFolder(folderId); }
    void Tick(uint32_t folderId) { TickTreeItem(tree_, Item(folderId), true, 0); }
    std::string Out(const std::string& relative) { return request_.targetFolder + "/" + relative; }
    std::u16string EndMessage() {
        auto asked = bridge_.Asked(PromptKind::Message);
        return asked.empty() ? u"" : asked.back().text;
    }
    // Evaluates and saves as the target-folder dialog and the progress dialog do.
    void EvaluateAndSave() {
        ResetSaveRequest();
        CalculateSelectionSize(request_);
        SaveFilesThreadProc(request_);
    }
    bool Saved(const std::string& relative, const std::string& host) {
        return PathEntryExists(Out(relative)) && test::ReadFileBytes(Out(relative)) == ContentOf(host);
    }

    std::string image_;
    test::ScopedImageSource source_;
    test::ScopedTimeZone tz_;
    ScriptedBridge bridge_;
    UserBridge* previous_ = nullptr;
    HeadlessCopyProgress progress_;
    ResultTree tree_;
    SaveRequest request_;
    std::map<std::string, uint32_t> clusters_;
    test::TempDir out_;
};

TEST_F(WalkTest, TreeMirrorsTheFoundFolders) {
    TreeItem root = tree_.Root();
    EXPECT_EQ(tree_.Text(root), u"This PC");
    EXPECT_EQ(tree_.Children(root).size(), 4u);  // "..", Docs, Lost, Other
    EXPECT_EQ(tree_.ItemPath(Item(101)), u"Docs\\Work");
    EXPECT_EQ(tree_.ItemPath(Item(102)), u"Lost\\Found1");
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) EXPECT_EQ(uint32_t{f->treeItem}, Item(uint32_t{f->ownId}));
}

TEST_F(WalkTest, ATickedFolderIsSavedUnderItsParentsPath) {
    Tick(101);
    EvaluateAndSave();
    EXPECT_TRUE(Saved("Docs/Work/W.TXT", "W.TXT"));
    EXPECT_TRUE(Saved("Docs/Work/BIG.BIN", "BIG.BIN"));
    struct stat st {};
    EXPECT_EQ(::stat(Out("Docs").c_str(), &st), 0);  // the parent is created, its file not saved
    EXPECT_FALSE(PathEntryExists(Out("Docs/D.TXT")));
    EXPECT_FALSE(PathEntryExists(Out("R.TXT")));
    EXPECT_FALSE(PathEntryExists(Out("Other")));
    EXPECT_EQ(tree_.selectedFileCount.load(), 2);
    EXPECT_EQ(g_BytesCopied.load(), tree_.selectedByteTotal.load());
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
    EXPECT_EQ(progress_.done.load(), 1);
    EXPECT_EQ(test::Mtime(Out("Docs/Work/W.TXT")), 1337247900);  // 2012-05-17 09:45 UTC
}

TEST_F(WalkTest, FilesDirectlyInLostAreSavedAndCountedLikeAnyOther) {
    Tick(kLostFolderId);
    EvaluateAndSave();
    EXPECT_TRUE(Saved("Lost/L.TXT", "L.TXT"));
    EXPECT_TRUE(Saved("Lost/Found1/F.TXT", "F.TXT"));
    EXPECT_EQ(tree_.selectedFileCount.load(), 2);
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
}

TEST_F(WalkTest, UntickedRootSavesNothingAndCreatesNothing) {
    Tick(101);
    tree_.SetState(tree_.Root(), TickUnticked);
    EvaluateAndSave();
    EXPECT_EQ(tree_.selectedFileCount.load(), 0);
    EXPECT_EQ(tree_.selectedByteTotal.load(), 0u);
    EXPECT_FALSE(PathEntryExists(request_.targetFolder));
}

TEST_F(WalkTest, ATickedFolderUnderAnUntickedParentIsLeftOut) {
    Tick(101);
    tree_.SetState(Item(100), TickUnticked);
    EvaluateAndSave();
    EXPECT_FALSE(PathEntryExists(Out("Docs/Work")));
}

TEST_F(WalkTest, AFolderWithoutATickBoxIsPassedButItsChildrenAreSaved) {
    Tick(101);
    tree_.SetState(Item(100), TickNone);
    EvaluateAndSave();
    EXPECT_TRUE(Saved("Docs/Work/W.TXT", "W.TXT"));
    EXPECT_TRUE(PathEntryExists(Out("Docs")));
}

TEST_F(WalkTest, EverythingTickedStaysInsideTheTarget) {
    TickTreeItem(tree_, tree_.Root(), true, 0);
    EvaluateAndSave();
    EXPECT_TRUE(Saved("R.TXT", "R.TXT"));
    EXPECT_TRUE(Saved(".._.._evil", "O.TXT"));
    EXPECT_TRUE(Saved("__/O.TXT", "O.TXT"));  // the folder named ".."
    EXPECT_TRUE(Saved("Other/O.TXT", "O.TXT"));
    EXPECT_FALSE(PathEntryExists(out_ / "evil"));
    EXPECT_FALSE(PathEntryExists(out_ / "O.TXT"));
    EXPECT_EQ(tree_.selectedFileCount.load(), 9);
    EXPECT_EQ(g_SavedFileCount.load(), 9);
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
    EXPECT_TRUE(bridge_.Asked(PromptKind::Replace).empty());
}

TEST_F(WalkTest, FilterAppliesToTheEvaluationAndTheSaveAlike) {
    TickTreeItem(tree_, tree_.Root(), true, 0);
    SetFilterExtensions({u"bin"});
    EvaluateAndSave();
    EXPECT_EQ(tree_.selectedFileCount.load(), 1);
    EXPECT_TRUE(Saved("Docs/Work/BIG.BIN", "BIG.BIN"));
    EXPECT_FALSE(PathEntryExists(Out("R.TXT")));
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
    ResetRecoveryFilter();
    g_ModifiedDateRange = {1, 1, 2013, 31, 12, 2013};  // every file is from 2012
    EvaluateAndSave();
    EXPECT_EQ(tree_.selectedFileCount.load(), 0);
}

TEST_F(WalkTest, SkippingAtTheReplacePromptStillCompletes) {
    Tick(101);
    EvaluateAndSave();
    bridge_.Clear();
    bridge_.Script(PromptKind::Replace, {SkipThis, ReplaceThis});
    EvaluateAndSave();
    EXPECT_EQ(bridge_.Count(PromptKind::Replace), 2);
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
}

// A record whose size field says 2^64 - 1 (a scan log may say so): the
// evaluation's total stays at that ceiling instead of wrapping round below
// the sizes it sums, and a save that counts such a file is not reported
// complete, not even when the file is skipped at the replace prompt.
TEST_F(WalkTest, ASizeOfTwoToTheSixtyFourMinusOneWrapsNoTotal) {
    InsertFileRecord(&g_FileListHead, "", u"HUGE.BIN", 'n', UINT32_MAX, UINT32_MAX, 101, clusters_["W.TXT"], 0, kDate,
                     kTime, kDate, kTime, kDate, 0);
    Tick(101);
    ResetSaveRequest();
    CalculateSelectionSize(request_);
    EXPECT_EQ(tree_.selectedFileCount.load(), 3);
    EXPECT_EQ(tree_.selectedByteTotal.load(), UINT64_MAX);
    // The target already holds a HUGE.BIN, which the user keeps.
    CreateFolderPath(Out("Docs/Work"));
    test::WriteFileBytes(Out("Docs/Work/HUGE.BIN"), "mine");
    bridge_.Script(PromptKind::Replace, {SkipThis});
    SaveFilesThreadProc(request_);
    EXPECT_EQ(bridge_.Count(PromptKind::Replace), 1);
    EXPECT_EQ(test::ReadFileBytes(Out("Docs/Work/HUGE.BIN")), "mine");
    EXPECT_TRUE(Saved("Docs/Work/W.TXT", "W.TXT"));
    EXPECT_TRUE(Saved("Docs/Work/BIG.BIN", "BIG.BIN"));
    EXPECT_EQ(EndMessage(), kSaveNotCompletedText);
}

TEST_F(WalkTest, AbortAtTheCopyErrorPromptEndsTheWalk) {
    TickTreeItem(tree_, tree_.Root(), true, 0);
    // A file stands where the folder Docs should be: its files cannot be created.
    CreateFolderPath(request_.targetFolder);
    test::WriteFileBytes(Out("Docs"), "in the way");
    bridge_.Script(PromptKind::CopyError, {CopyErrorAbort});
    EvaluateAndSave();
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 1);
    EXPECT_EQ(g_CopyAbort.load(), 1);
    EXPECT_FALSE(PathEntryExists(Out("Other")));  // after Docs in tree order
    EXPECT_EQ(EndMessage(), kSaveNotCompletedText);
}

// A file the target cannot take whole is removed once the user skipped it:
// a part of it would pass for the recovered file.
TEST_F(WalkTest, AFileTooLargeForTheTargetIsRemovedAndTheSaveNotCompleted) {
    Tick(101);
    bridge_.SetFallback(PromptKind::CopyError, CopyErrorSkip);
    {
        test::ScopedFileSizeLimit full(1u << 20);
        EvaluateAndSave();
    }
    EXPECT_EQ(EndMessage(), kSaveNotCompletedText);
    EXPECT_TRUE(Saved("Docs/Work/W.TXT", "W.TXT"));
    EXPECT_FALSE(PathEntryExists(Out("Docs/Work/BIG.BIN")));
    EXPECT_EQ(g_BytesCopied.load(), ContentOf("W.TXT").size()) << "the removed file's bytes still count";
    EXPECT_GT(g_SaveFailures.load(), 0);
}

TEST_F(WalkTest, AnotherFileSystemSavesNoFileButMakesTheTickedFolders) {
    Tick(101);
    request_.sourceFileSystem = request_.scanFileSystem = ParseFileSystemKind(u"exFAT");
    EvaluateAndSave();
    EXPECT_TRUE(PathEntryExists(Out("Docs/Work")));
    EXPECT_FALSE(PathEntryExists(Out("Docs/Work/W.TXT")));
    EXPECT_EQ(tree_.selectedFileCount.load(), 0);
    EXPECT_EQ(EndMessage(), kSaveCompletedText);
}

// A hard link of the image the source reads stands in the target under the
// name of a found file. Whatever the replace prompt says, the image is neither
// cut nor made writable: that one file fails (a replace brings the copy-error
// prompt; a skip leaves it out unsaved), the save is not complete, and the
// others are saved.
TEST_F(WalkTest, AHardLinkOfTheSourceInTheTargetIsNeverCut) {
    const struct {
        const char* label;
        int standing;  // the decision already in force, or -1
        std::vector<int> answers;
        const char* link;  // where the link stands in the target
        mode_t mode;       // of the image
        int copyErrors;    // copy-error prompts
    } cases[] = {
        {"Replace at the prompt", -1, {ReplaceThis}, "Docs/Work/W.TXT", 0644, 1},
        {"Replace All at the prompt, in the target's own folder", -1, {ReplaceAll}, "R.TXT", 0644, 1},
        {"Replace All in force, a read-only image", ReplaceAll, {}, "Docs/Work/W.TXT", 0444, 1},
        {"Skip at the prompt", -1, {SkipThis}, "Docs/Work/W.TXT", 0644, 0},
        {"Skip All at the prompt, in the target's own folder", -1, {SkipAll}, "R.TXT", 0644, 0},
        {"Skip All in force", SkipAll, {}, "Docs/Work/W.TXT", 0644, 0},
    };
    const std::string volume = test::ReadFileBytes(image_);
    TickTreeItem(tree_, tree_.Root(), true, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        // The source is a copy of the cached volume, so that a fault cuts nothing shared.
        const std::string image = dir / "disk.img";
        test::WriteFileBytes(image, volume);
        ASSERT_EQ(::chmod(image.c_str(), c.mode), 0);
        test::ScopedImageSource source(image, 512);
        request_.targetFolder = dir / "Out";
        const std::string link = Out(c.link);
        CreateFolderPath(link.substr(0, link.rfind('/')));
        ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
        bridge_.Clear();
        bridge_.Script(PromptKind::Replace, c.answers);
        bridge_.SetFallback(PromptKind::CopyError, CopyErrorSkip);
        ResetSaveRequest();
        if (c.standing >= 0) g_ReplaceDecision = c.standing;
        CalculateSelectionSize(request_);
        SaveFilesThreadProc(request_);

        EXPECT_TRUE(test::ReadFileBytes(image) == volume) << "the image was written";
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_nlink, 2u) << "the link was replaced";
        EXPECT_EQ(bridge_.Count(PromptKind::Replace), static_cast<int>(c.answers.size()));
        EXPECT_EQ(bridge_.Count(PromptKind::CopyError), c.copyErrors);
        EXPECT_EQ(g_SaveFailures.load(), 1);
        EXPECT_EQ(EndMessage(), kSaveNotCompletedText);
        for (const char* other : {"Docs/Work/BIG.BIN", "Docs/D.TXT", "Other/O.TXT"})
            EXPECT_TRUE(Saved(other, EntryNameOf(other))) << other;
    }
}

// A small ext4 file system on a loop device, mounted for the object's life
// (needs root and loop devices; Reason() says why not when it cannot).
class LoopMount {
public:
    explicit LoopMount(uint64_t bytes) {
        image_ = dir_ / "fs.img";
        test::MakeSparseFile(image_, bytes);
        auto loop = test::RunTool({"losetup", "-f", "--show", image_});
        if (loop.exitCode != 0) {
            reason_ = "no loop device: " + loop.output;
            return;
        }
        device_ = loop.output.substr(0, loop.output.find('\n'));
        mountPoint_ = dir_ / "mnt";
        ::mkdir(mountPoint_.c_str(), 0755);
        auto mkfs = test::RunTool({"mkfs.ext4", "-q", "-F", device_});
        auto mount = mkfs.exitCode == 0 ? test::RunTool({"mount", device_, mountPoint_}) : mkfs;
        if (mount.exitCode != 0)
            reason_ = "cannot mount: " + mount.output;
        else
            mounted_ = true;
    }
    ~LoopMount() {
        if (mounted_) test::RunTool({"umount", mountPoint_});
        if (!device_.empty()) test::RunTool({"losetup", "-d", device_});
    }
    const std::string& Reason() const { return reason_; }
    const std::string& Path() const { return mountPoint_; }
    const std::string& Device() const { return device_; }

private:
    test::TempDir dir_;
    std::string image_, device_, mountPoint_, reason_;
    bool mounted_ = false;
};

// A save onto a file system that fills up: whatever the answer at the
// copy-error prompt, no file that could not be written whole is left with
// its found name (not even an empty one on a target that was full from the
// start), and the end says the save was not completed.
TEST_F(WalkTest, ARealFullTargetEndsNotCompleted) {
    LoopMount target(4u << 20);
    if (!target.Reason().empty()) GTEST_SKIP() << target.Reason();
    Tick(101);
    request_.targetFolder = target.Path() + "/Out";
    bridge_.SetFallback(PromptKind::CopyError, CopyErrorSkip);
    EvaluateAndSave();
    EXPECT_EQ(EndMessage(), kSaveNotCompletedText);
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 1);
    EXPECT_TRUE(Saved("Docs/Work/W.TXT", "W.TXT"));
    EXPECT_FALSE(PathEntryExists(Out("Docs/Work/BIG.BIN"))) << "the part that fitted was left";
}

// A tmpfs of a given size, mounted for the object's life (needs root;
// Reason() says why not when it cannot be mounted).
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& size) {
        mountPoint_ = dir_ / "mnt";
        ::mkdir(mountPoint_.c_str(), 0755);
        auto mount = test::RunTool({"mount", "-t", "tmpfs", "-o", "size=" + size, "velm-full-target", mountPoint_});
        if (mount.exitCode != 0)
            reason_ = "cannot mount a tmpfs: " + mount.output;
        else
            mounted_ = true;
    }
    ~SmallTmpfs() {
        if (mounted_) test::RunTool({"umount", mountPoint_});
    }
    const std::string& Reason() const { return reason_; }
    const std::string& Path() const { return mountPoint_; }

private:
    test::TempDir dir_;
    std::string mountPoint_, reason_;
    bool mounted_ = false;
};

TEST_F(WalkTest, ARealFullTargetKeepsNoPartOfAFileAndEndsNotCompleted) {
    SmallTmpfs target("2m");
    if (!target.Reason().empty()) GTEST_SKIP() << target.Reason();
    struct Case {
        const char* what;
        bool fullFromTheStart;
        int answer;
        int prompts;
        bool smallFileSaved;
    };
    const Case cases[] = {
        {"the large file does not fit, Skip", false, CopyErrorSkip, 1, true},
        {"the large file does not fit, Skip All", false, CopyErrorSkipAll, 1, true},
        {"the large file does not fit, Abort", false, CopyErrorAbort, 1, true},
        {"full from the start, Skip: asked for each file", true, CopyErrorSkip, 2, false},
        {"full from the start, Skip All: asked once", true, CopyErrorSkipAll, 1, false},
        {"full from the start, Abort: the walk ends", true, CopyErrorAbort, 1, false},
    };
    const std::string filler = target.Path() + "/filler";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(target.Path() + "/Out", ec);
        std::filesystem::remove(filler, ec);
        if (c.fullFromTheStart) {
            // The folders stand already; only the files' data finds no room.
            std::filesystem::create_directories(target.Path() + "/Out/Docs/Work");
            test::RunTool({"dd", "if=/dev/zero", "of=" + filler, "bs=64k"});
        }
        test::ResetSaveState();
        ScriptedBridge bridge;
        UserBridge* before = SetUserBridge(&bridge);
        bridge.SetFallback(PromptKind::CopyError, c.answer);
        tree_.selectedByteTotal = 0;
        Tick(101);
        request_.targetFolder = target.Path() + "/Out";
        ResetSaveRequest();
        CalculateSelectionSize(request_);
        SaveFilesThreadProc(request_);
        SetUserBridge(before);
        const auto messages = bridge.Asked(PromptKind::Message);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().text, kSaveNotCompletedText);
        EXPECT_EQ(bridge.Count(PromptKind::CopyError), c.prompts);
        EXPECT_EQ(Saved("Docs/Work/W.TXT", "W.TXT"), c.smallFileSaved);
        if (!c.smallFileSaved) {
            EXPECT_FALSE(PathEntryExists(Out("Docs/Work/W.TXT")));
        }
        EXPECT_FALSE(PathEntryExists(Out("Docs/Work/BIG.BIN")));
        EXPECT_EQ(g_BytesCopied.load(), c.smallFileSaved ? ContentOf("W.TXT").size() : 0u);
    }
    std::error_code ec;
    std::filesystem::remove(filler, ec);
}

TEST(SaveTarget, AFolderOnTheDeviceBeingRecoveredIsRefused) {
    LoopMount disk(8u << 20);
    if (!disk.Reason().empty()) GTEST_SKIP() << disk.Reason();
    test::TempDir devices;
    test::ScopedEnv env("VELM_DEVICE_DIR", devices.path().c_str());
    ASSERT_EQ(::symlink(disk.Device().c_str(), (devices / "PhysicalDrive0").c_str()), 0);
    ResetDevicePathTable();
    g_SelectedDevice = 0;
    EXPECT_EQ(TargetFolderProblem(disk.Path() + "/not/yet/there"),
              SharedWithSourceText(SourceWrite::SaveFolder, disk.Path() + "/not/yet/there", disk.Device()));
    EXPECT_EQ(TargetFolderProblem(devices.path()), u"");

    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC", TickTicked);
    tree.Insert(root, u"Docs", 100u, TickTicked);
    HeadlessCopyProgress progress;
    SaveRequest request;
    request.tree = &tree;
    request.progress = &progress;
    request.targetFolder = disk.Path() + "/Out";
    request.sourceFileSystem = request.scanFileSystem = FileSystemKind::Fat16;
    SaveFilesThreadProc(request);
    ASSERT_EQ(bridge.Count(PromptKind::Message), 1);
    EXPECT_EQ(bridge.Asked(PromptKind::Message)[0].text,
              SharedWithSourceText(SourceWrite::SaveFolder, request.targetFolder, disk.Device()));
    EXPECT_FALSE(PathEntryExists(request.targetFolder));
    EXPECT_EQ(progress.done.load(), 1);
}

// A progress host that runs a step once, when it is told of the first file.
class HookedProgress : public HeadlessCopyProgress {
public:
    std::function<void()> once;
    void SetDetailText(CopyDetail detail, const std::u16string& text) override {
        if (once) std::exchange(once, nullptr)();
        HeadlessCopyProgress::SetDetailText(detail, text);
    }
};

// Commands that undo what a test made (a mount, a loop device), run in
// reverse order however it ends.
struct Undo {
    std::vector<std::vector<std::string>> steps;
    ~Undo() {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) test::RunTool(*it);
    }
};

// A folder of the target that becomes, after the check and while the save
// runs, a mount of a file system that lies in the very image being read (one
// made past the FAT volume's end, mounted from a loop device at that offset of
// the image, bind-mounted there) is caught as it is opened: the save stops
// there with the refusal, no success, and nothing reaches the image.
TEST_F(WalkTest, AFolderThatBecomesTheSourcesVolumeMidwayStopsTheSave) {
    if (::geteuid() != 0 || !test::HaveTool("losetup") || !test::HaveTool("mount") || !test::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs root, losetup, mount and mkfs.ext4";
    // The source reads a copy of the volume with room after it: a write that
    // got through changes only the copy.
    test::TempDir set, scratch;
    const std::string piece = set / "DiskImage0.dmg";
    test::RunToolOrThrow({"cp", "--sparse=always", image_, piece});
    const uint64_t volumeEnd = test::FileSize(piece);
    std::filesystem::resize_file(piece, volumeEnd + (8u << 20));
    g_DiskImageFolder = set.path();
    Undo undo;
    const test::ToolResult loop = test::RunTool({"losetup", "-f", "--show", "-o", std::to_string(volumeEnd), piece});
    if (loop.exitCode != 0) GTEST_SKIP() << "no loop device: " << loop.output;
    const std::string device = loop.output.substr(0, loop.output.find('\n'));
    undo.steps.push_back({"losetup", "-d", device});
    const std::string volume = scratch / "volume";
    ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
    test::RunToolOrThrow({"mkfs.ext4", "-q", device});
    const test::ToolResult mount = test::RunTool({"mount", device, volume});
    if (mount.exitCode != 0) GTEST_SKIP() << "cannot mount the volume: " << mount.output;
    undo.steps.push_back({"umount", volume});

    const std::string work = out_ / "Out/Docs/Work";
    HookedProgress progress;
    progress.once = [&] {
        std::filesystem::create_directories(work);
        test::RunToolOrThrow({"mount", "--bind", volume, work});
        undo.steps.push_back({"umount", work});
    };
    request_.progress = &progress;
    TickTreeItem(tree_, tree_.Root(), true, 0);
    EvaluateAndSave();
    const std::u16string end = EndMessage();
    EXPECT_NE(end.find(u"The recovery folder " + Utf8ToUtf16(work) + u" lies on "), std::u16string::npos)
        << Utf16ToUtf8(end);
    EXPECT_NE(end.find(Utf8ToUtf16(piece)), std::u16string::npos) << Utf16ToUtf8(end);
    EXPECT_TRUE(Saved("Docs/D.TXT", "D.TXT")) << "the folders before it were saved";
    EXPECT_FALSE(PathEntryExists(volume + "/W.TXT")) << "a file was written onto the volume being read";
    EXPECT_FALSE(PathEntryExists(volume + "/BIG.BIN")) << "a file was written onto the volume being read";
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 0);
}

// The save runs on a worker; Skip comes from another thread, and Stop
// unwinds the worker cleanly without an end message.
TEST_F(WalkTest, SaveOnAWorkerTakesSkipAndStop) {
    TickTreeItem(tree_, tree_.Root(), true, 0);
    ResetSaveRequest();
    CalculateSelectionSize(request_);
    WorkerThread worker;
    std::atomic<int> updates{0};
    progress_.onUpdate = [&](uint64_t, uint64_t) {
        if (++updates == 2) worker.Control().Cancel();
    };
    std::thread skipper([] {
        for (int i = 0; i < 100; ++i) g_CopySkipCurrent = 1;
    });
    ASSERT_TRUE(worker.Start([&] { SaveFilesThreadProc(request_); }));
    skipper.join();
    worker.Join();
    EXPECT_TRUE(worker.WasCancelled());
    EXPECT_TRUE(bridge_.Asked(PromptKind::Message).empty());
    EXPECT_EQ(progress_.done.load(), 0);
    EXPECT_LT(g_BytesCopied.load(), tree_.selectedByteTotal.load());
}

// The source is an image set whose piece ends 64 KiB into BIG.BIN (the last
// file mcopy wrote): its later sectors cannot be read, and ReadSectors asks
// what to do. Answered Skip (at every prompt) or Skip All (once), the file is
// written whole, with zeros where its sectors were not read, the other file
// as it is, and the save says that it is not complete.
TEST(SaveOverUnreadableSectors, SkippedSectorsAreZerosAndTheSaveIsNotComplete) {
    const std::string image = Volume();
    uint32_t fat2 = 0;
    const FatLayout layout = test::FatLayoutOfImage(image, fat2);
    auto firstSector = [&](const char* name) { return test::IstatFirstSector(image, test::FlsInode(image, name)); };
    auto clusterOf = [&](const char* name) {
        return static_cast<uint32_t>((firstSector(name) - layout.dataBaseSector) / layout.sectorsPerCluster);
    };
    const uint64_t readable = 64 * 1024;
    const uint64_t cut = uint64_t(firstSector("BIG.BIN")) * 512 + readable;
    test::TempDir dir;
    const std::string piece = dir / "cut.img";
    test::WriteFileBytes(piece, test::ReadFileBytes(image, 0, cut));
    const std::string big = ContentOf("BIG.BIN");
    const struct {
        const char* name;
        std::vector<int> answers;
        int prompts;
    } cases[] = {{"Skip All", {BadSectorSkipAll}, 1}, {"Skip", {BadSectorSkip, BadSectorSkip}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetSaveState();
        FreeFolderList();
        FreeFileList();
        g_BadSectorDecision = BadSectorRetry;
        test::ScopedImageSource source(piece, 512);
        test::ScopedTimeZone tz("UTC");
        ScriptedBridge bridge;
        ScopedBridge installed(&bridge);
        bridge.Script(PromptKind::BadSector, c.answers);
        for (const char* name : {"R.TXT", "BIG.BIN"})
            InsertFileRecord(&g_FileListHead, "", Utf8ToUtf16(name).c_str(), 'n',
                             static_cast<uint32_t>(ContentOf(name).size()), 0, 0, clusterOf(name), 0, kDate, kTime,
                             kDate, kTime, kDate, 0);
        ResultTree tree;
        FillFolderTree(tree, FileSystemKind::Fat16, 0);
        TickTreeItem(tree, tree.Root(), true, 0);
        HeadlessCopyProgress progress;
        SaveRequest request;
        request.tree = &tree;
        request.progress = &progress;
        request.targetFolder = dir / c.name;
        request.sourceFileSystem = request.scanFileSystem = FileSystemKind::Fat16;
        request.fat.layout = layout;
        request.fat.fat2Start = fat2;
        ResetSaveRequest();
        CalculateSelectionSize(request);
        SaveFilesThreadProc(request);

        EXPECT_EQ(bridge.Count(PromptKind::BadSector), c.prompts);
        EXPECT_EQ(test::ReadFileBytes(request.targetFolder + "/R.TXT"), ContentOf("R.TXT"));
        const std::string saved = test::ReadFileBytes(request.targetFolder + "/BIG.BIN");
        ASSERT_EQ(saved.size(), big.size());
        EXPECT_TRUE(saved.substr(0, readable) == big.substr(0, readable));
        EXPECT_EQ(saved.find_first_not_of('\0', readable), std::string::npos) << "zeros where nothing was read";
        EXPECT_EQ(g_BytesCopied.load(), tree.selectedByteTotal.load()) << "every byte was written";
        ASSERT_FALSE(bridge.Asked(PromptKind::Message).empty());
        EXPECT_EQ(bridge.Asked(PromptKind::Message).back().text, kSaveNotCompletedText);
        FreeFileList();
    }
    g_BadSectorDecision = BadSectorRetry;
    test::ResetSaveState();
}

TEST(CreateFolderPath, MakesEveryMissingLevel) {
    test::TempDir dir;
    CreateFolderPath(dir / "a/b/c/");
    EXPECT_TRUE(PathEntryExists(dir / "a/b/c"));
    test::WriteFileBytes(dir / "file", "x");
    CreateFolderPath(dir / "file/sub");  // fails quietly
    EXPECT_EQ(test::ReadFileBytes(dir / "file"), "x");
}

}  // namespace
}  // namespace velm
