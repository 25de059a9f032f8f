// Existing targets, prompts, skips, write failures and previews, through the
// FAT saver on a real mkfs.fat volume.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "engine/save/recovery_filter.h"
#include "engine/save/fat_saver.h"
#include "engine/save/names.h"
#include "engine/save/state.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "tests/save/save_test_support.h"

namespace velm {
namespace {

// The 5 bytes past 3 MiB leave the last 2048-byte cluster only partly used.
constexpr uint32_t kSmallSize = 3000;
constexpr uint32_t kLargeSize = 3 * 1024 * 1024 + 5;
const time_t kTime = 1262347200;  // 2010-01-01 12:00 UTC

// Distinct seeds, so the two files' bytes differ.
std::string SmallContent() { return test::PatternBytes(kSmallSize, 11); }
std::string LargeContent() { return test::PatternBytes(kLargeSize, 12); }

std::string Volume() {
    return test::CachedFixture("save_settle_fat16_v2.img", [](const std::string& path) {
        // Built in UTC, so the host times set to kTime read as 2010-01-01 12:00.
        test::ScopedTimeZone tz("UTC");
        test::TempDir dir;
        test::MakeSparseFile(path, 16u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "4", "-S", "512"});
        test::WriteFileBytes(dir / "SMALL.TXT", SmallContent());
        test::WriteFileBytes(dir / "LARGE.BIN", LargeContent());
        test::SetMtime(dir / "SMALL.TXT", kTime);
        test::SetMtime(dir / "LARGE.BIN", kTime);
        test::Mcopy(path, dir / "SMALL.TXT", "/SMALL.TXT");
        test::Mcopy(path, dir / "LARGE.BIN", "/LARGE.BIN");
    });
}

class SettleTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so image_ is built before source_ opens it
    // with 512-byte sectors.
    SettleTest() : image_(Volume()), source_(image_, 512), tz_("UTC") {
        test::ResetSaveState();
        // The scripted bridge answers this fixture's prompts; the destructor puts the previous
        // bridge back.
        previous_ = SetUserBridge(&bridge_);
        uint32_t fat2 = 0;
        fat_.layout = test::FatLayoutOfImage(image_, fat2);
        fat_.fat2Start = fat2;
        static std::map<std::string, uint32_t> clusters;  // asked of The Sleuth Kit once
        if (clusters.empty()) {
            for (const char* name : {"SMALL.TXT", "LARGE.BIN"}) {
                long inode = test::FlsInode(image_, name);
                // The cluster is found from the file's first sector; with 4 sectors per cluster, a
                // first sector 40 past dataBaseSector gives cluster 10.
                clusters[name] =
                    static_cast<uint32_t>((test::IstatFirstSector(image_, inode) - fat_.layout.dataBaseSector) /
                                          fat_.layout.sectorsPerCluster);
            }
        }
        // A copy, so clusters_[file] in Save never adds keys to the shared static map.
        clusters_ = clusters;
    }
    ~SettleTest() override {
        SetUserBridge(previous_);
        test::ResetSaveState();
    }

    // Saves SMALL.TXT (or LARGE.BIN) as name into the output folder.
    bool Save(std::string& path, std::u16string& name, bool large = false, bool filter = true, bool deleted = false) {
        const char* file = large ? "LARGE.BIN" : "SMALL.TXT";
        // FAT encodings of 2010-01-01 and 12:00:00, the same moment as kTime under the UTC zone
        // set by tz_.
        uint16_t date = static_cast<uint16_t>((30 << 9) | (1 << 5) | 1), time = static_cast<uint16_t>(12 << 11);
        // path and name are passed by reference; after a rename answer, path holds the new
        // location, which ReplacePromptAnswers compares.
        return SaveFatFile(&progress_, fat_, path, name, large ? kLargeSize : kSmallSize, clusters_[file], filter,
                           deleted, time, date);
    }
    bool SaveAs(const std::string& fileName, bool large = false, bool filter = true) {
        std::string path = out_ / fileName;
        // Widens each byte to one UTF-16 unit, which is correct only for ASCII names.
        std::u16string name(fileName.begin(), fileName.end());
        return Save(path, name, large, filter);
    }

    std::string image_;
    test::ScopedImageSource source_;
    test::ScopedTimeZone tz_;
    ScriptedBridge bridge_;
    UserBridge* previous_ = nullptr;
    HeadlessCopyProgress progress_;
    FatSaveSource fat_;
    std::map<std::string, uint32_t> clusters_;
    test::TempDir out_;
};

TEST_F(SettleTest, ReplacePromptAnswers) {
    struct Case {
        int answer;
        bool saved;
        const char* savedAs;  // where the new copy lands
        uint64_t counted;
    } cases[] = {
        {ReplaceThis, true, "a.txt", kSmallSize}, {SkipThis, false, nullptr, kSmallSize},
        {ReplaceAll, true, "a.txt", kSmallSize},  {SkipAll, false, nullptr, kSmallSize},
        {RenameThis, true, "a0.txt", kSmallSize}, {RenameAll, true, "a0.txt", kSmallSize},
        {-1, false, nullptr, kSmallSize},  // closed without an answer: Skip, never overwrite
    };
    // Each case starts with its own folder, cleared save state and a fresh script, so an All
    // answer in one case cannot decide the next.
    for (const auto& c : cases) {
        test::TempDir out;
        test::ResetSaveState();
        bridge_.Clear();
        bridge_.Script(PromptKind::Replace, {c.answer});
        test::WriteFileBytes(out / "a.txt", "old");
        std::string path = out / "a.txt";
        std::u16string name = u"a.txt";
        // Every case expects kSmallSize to be counted, including a skipped or unanswered prompt.
        EXPECT_EQ(Save(path, name), c.saved) << c.answer;
        EXPECT_EQ(bridge_.Count(PromptKind::Replace), 1) << c.answer;
        EXPECT_EQ(g_BytesCopied.load(), c.counted) << c.answer;
        if (c.savedAs) {
            EXPECT_EQ(path, out / c.savedAs);
            EXPECT_EQ(test::ReadFileBytes(out / c.savedAs), SmallContent());
            EXPECT_EQ(test::Mtime(out / c.savedAs), kTime);
        }
        // Unless the case replaced a.txt, the old file must be left as it was.
        if (!c.savedAs || std::string(c.savedAs) != "a.txt") {
            EXPECT_EQ(test::ReadFileBytes(out / "a.txt"), "old") << c.answer;
        }
    }
}

// RenameAll at the first prompt renames later collisions without asking: the second a.txt becomes
// a1.txt because a0.txt is already taken.
TEST_F(SettleTest, AllAnswersLastForTheRestOfTheSave) {
    test::WriteFileBytes(out_ / "a.txt", "old");
    test::WriteFileBytes(out_ / "b.txt", "old");
    bridge_.Script(PromptKind::Replace, {RenameAll});
    EXPECT_TRUE(SaveAs("a.txt"));
    EXPECT_TRUE(SaveAs("b.txt"));
    EXPECT_TRUE(SaveAs("a.txt"));
    EXPECT_EQ(bridge_.Count(PromptKind::Replace), 1);
    EXPECT_TRUE(PathEntryExists(out_ / "a0.txt"));
    EXPECT_TRUE(PathEntryExists(out_ / "b0.txt"));
    EXPECT_TRUE(PathEntryExists(out_ / "a1.txt"));

    // A new save request asks again; Skip All then leaves later collisions out
    // without counting them.
    ResetSaveRequest();
    bridge_.Script(PromptKind::Replace, {SkipAll});
    EXPECT_FALSE(SaveAs("a.txt"));
    EXPECT_FALSE(SaveAs("b.txt"));
    // The bridge's counts add up across the whole test, so 2 means this request prompted once.
    EXPECT_EQ(bridge_.Count(PromptKind::Replace), 2);
    // The a.txt skipped at the prompt is counted; b.txt, left out by Skip All, is not.
    EXPECT_EQ(g_BytesCopied.load(), kSmallSize);  // only the one answered at the prompt
    EXPECT_EQ(test::ReadFileBytes(out_ / "a.txt"), "old");

    ResetSaveRequest();
    bridge_.Script(PromptKind::Replace, {ReplaceAll});
    EXPECT_TRUE(SaveAs("a.txt"));
    EXPECT_TRUE(SaveAs("b.txt"));
    EXPECT_EQ(bridge_.Count(PromptKind::Replace), 3);
    EXPECT_EQ(test::ReadFileBytes(out_ / "b.txt"), SmallContent());
}

TEST_F(SettleTest, RenameWithEveryNumberTakenNeverOverwritesTheKeptFile) {
    test::WriteFileBytes(out_ / "a.txt", "keep");
    // Every numbered name from a0.txt to a(kUniqueNameTries - 1).txt exists, so RenameThis finds
    // no free name.
    for (int n = 0; n < kUniqueNameTries; ++n) test::WriteFileBytes(out_ / ("a" + std::to_string(n) + ".txt"), "");
    bridge_.Script(PromptKind::Replace, {RenameThis});
    EXPECT_FALSE(SaveAs("a.txt"));
    EXPECT_EQ(test::ReadFileBytes(out_ / "a.txt"), "keep");
    EXPECT_EQ(g_BytesCopied.load(), 0u);  // not written, so not counted
    EXPECT_EQ(g_SaveFailures.load(), 1);  // and the save does not read as complete
}

TEST_F(SettleTest, ALinkAtTheTargetIsNeverFollowed) {
    test::WriteFileBytes(out_ / "victim", "precious");
    // a.txt is a symlink to victim; the replace answer must not write through it, so the save
    // raises a CopyError prompt instead.
    ASSERT_EQ(::symlink((out_ / "victim").c_str(), (out_ / "a.txt").c_str()), 0);
    bridge_.Script(PromptKind::Replace, {ReplaceThis});
    bridge_.Script(PromptKind::CopyError, {CopyErrorSkip});
    EXPECT_FALSE(SaveAs("a.txt"));
    EXPECT_EQ(test::ReadFileBytes(out_ / "victim"), "precious");
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 1);
    EXPECT_EQ(g_BytesCopied.load(), 0u);
}

TEST_F(SettleTest, FailedCreateAsksAndSkipAllOrAbortAreKept) {
    // The parent folders do not exist, so creating the file fails and raises the CopyError prompt.
    std::string missing = out_ / "no/such/folder/a.txt";
    std::u16string name = u"a.txt";
    bridge_.Script(PromptKind::CopyError, {CopyErrorSkipAll});
    EXPECT_FALSE(Save(missing, name));
    EXPECT_EQ(g_CopySkipAll.load(), 1);
    missing = out_ / "no/b.txt";
    // Skip All is in force, so this second failure is skipped without a prompt.
    EXPECT_FALSE(Save(missing, name));
    EXPECT_EQ(bridge_.Count(PromptKind::CopyError), 1);  // Skip All: not asked again

    // Clearing the flags makes the next failure prompt again; Abort is then recorded while Skip
    // All stays off.
    ResetCopyErrorFlags();
    bridge_.Script(PromptKind::CopyError, {CopyErrorAbort});
    EXPECT_FALSE(Save(missing, name));
    EXPECT_EQ(g_CopyAbort.load(), 1);
    EXPECT_EQ(g_CopySkipAll.load(), 0);
    EXPECT_EQ(g_BytesCopied.load(), 0u);
}

TEST_F(SettleTest, FilterFlagTestsDeletedAndExtension) {
    g_DeletedFilter = ExcludeDeleted;
    std::string path = out_ / "d.txt";
    std::u16string name = u"d.txt";
    // With ExcludeDeleted, a deleted record is refused before any file is created.
    EXPECT_FALSE(Save(path, name, false, true, /*deleted=*/true));
    EXPECT_FALSE(PathEntryExists(path));
    SetFilterExtensions({u"bin"});
    EXPECT_FALSE(SaveAs("e.txt"));
    // The extension match ignores case: the filter "bin" accepts e.BIN and rejects e.txt.
    EXPECT_TRUE(SaveAs("e.BIN"));
    // A preview applies no filter and asks nothing: an existing file is overwritten.
    test::WriteFileBytes(out_ / "p.txt", "old");
    EXPECT_TRUE(SaveAs("p.txt", false, /*filter=*/false));
    EXPECT_EQ(test::ReadFileBytes(out_ / "p.txt"), SmallContent());
    EXPECT_EQ(bridge_.Asked().size(), 0u);
    EXPECT_EQ(g_SavedFileCount.load(), 1);  // only the filtered save counts
}

TEST_F(SettleTest, SkipDuringACopyKeepsThePartialFileWithItsTime) {
    int updates = 0;
    // The first progress update sets the skip flag, which ends the copy part way through.
    progress_.onUpdate = [&](uint64_t done, uint64_t) {
        if (++updates == 1) g_CopySkipCurrent = 1;
    };
    EXPECT_FALSE(SaveAs("big.bin", /*large=*/true));
    uint64_t size = test::FileSize(out_ / "big.bin");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, kLargeSize);
    EXPECT_EQ(test::ReadFileBytes(out_ / "big.bin"), LargeContent().substr(0, size));
    // The partial file keeps the record's time, and the skip flag is cleared once the skip has
    // been taken.
    EXPECT_EQ(test::Mtime(out_ / "big.bin"), kTime);
    EXPECT_EQ(g_CopySkipCurrent.load(), 0);
    EXPECT_EQ(g_BytesCopied.load(), size);
}

TEST_F(SettleTest, CancelledPreviewLeavesThePartialFileWithoutItsTime) {
    progress_.preview = true;
    std::string path = out_ / "prev.bin";
    std::u16string name = u"prev.bin";
    // With previewCancel set, the preview stops early and the partial file gets no record time;
    // the second run then finishes at 100 percent.
    progress_.previewCancel = true;
    EXPECT_FALSE(Save(path, name, true, /*filter=*/false));
    EXPECT_TRUE(PathEntryExists(path));
    EXPECT_NE(test::Mtime(path), kTime);
    progress_.previewCancel = false;
    EXPECT_TRUE(Save(path, name, true, false));
    EXPECT_EQ(progress_.previewPercent.load(), 100);
    EXPECT_EQ(test::ReadFileBytes(path), LargeContent());
}

// A write that fails half way (the target is full) is a failed save: the
// prompt is raised and, whatever the answer, the partial file is removed and
// its bytes do not count. A preview keeps what it wrote, without the
// record's time, to show it.
TEST_F(SettleTest, WriteFailureIsAFailedSave) {
    struct Case {
        const char* what;
        bool preview;
        int answer;
    };
    // Only the last case is a preview, and it runs with the filter off.
    const Case cases[] = {{"Skip", false, CopyErrorSkip},
                          {"Skip All", false, CopyErrorSkipAll},
                          {"Abort", false, CopyErrorAbort},
                          {"a preview, Skip", true, CopyErrorSkip}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ResetSaveState();
        ScriptedBridge bridge;
        // Each case installs a bridge of its own for that iteration only.
        ScopedBridge installed(&bridge);
        bridge.Script(PromptKind::CopyError, {c.answer});
        progress_.preview = c.preview;
        std::string path = out_ / "full.bin";
        std::u16string name = u"full.bin";
        bool ok = false;
        {
            // The limit is lifted at the end of this block, before the checks read and remove
            // files.
            test::ScopedFileSizeLimit full(100 * 1024);
            ok = Save(path, name, /*large=*/true, /*filter=*/!c.preview);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(bridge.Count(PromptKind::CopyError), 1);
        EXPECT_GT(g_SaveFailures.load(), 0);
        if (c.preview) {
            // The preview keeps exactly the 102400 bytes the limit allowed and counts them.
            EXPECT_EQ(test::FileSize(path), 100u * 1024);
            EXPECT_EQ(g_BytesCopied.load(), 100u * 1024);
            EXPECT_NE(test::Mtime(path), kTime);
        } else {
            EXPECT_FALSE(PathEntryExists(path)) << "a part of the file was left with its name";
            EXPECT_EQ(g_BytesCopied.load(), 0u);
            EXPECT_EQ(g_SavedFileCount.load(), 0);
        }
        EXPECT_EQ(g_CopySkipCurrent.load(), 0);
        std::error_code ec;
        // Removed so that the next case finds no existing full.bin and meets no replace prompt.
        std::filesystem::remove(path, ec);
    }
    // Restores the fixture's default for later use.
    progress_.preview = false;
}

}  // namespace
}  // namespace velm
