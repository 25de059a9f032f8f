// Copying found files out for the preview and for opening: the preview kind
// of a name, the private temporary folder (made with mode 0700, never
// following a link, removed with the process), and extractions from real
// FAT32 and NTFS volumes byte-equal to what the tools wrote, each into a
// folder of its own under a safe name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <optional>
#include <thread>

#include "engine/found_file_extraction.h"
#include "engine/found_lists.h"
#include "engine/save_names.h"
#include "engine/save_state.h"
#include "platform/desktop_open.h"
#include "platform/process.h"
#include "platform/scripted_bridge.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/preview/preview_volumes.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

struct KindCase {
    const char16_t* name;
    PreviewKind kind;
};

class PreviewKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(PreviewKindTest, ByTheLastFourCharacters) {
    EXPECT_EQ(PreviewKindOf(GetParam().name), GetParam().kind)
        << std::string(GetParam().name, GetParam().name + std::char_traits<char16_t>::length(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PreviewKindTest,
    ::testing::Values(KindCase{u"photo.jpeg", PreviewKind::Picture}, KindCase{u"PHOTO.JPEG", PreviewKind::Picture},
                      KindCase{u"a.JPG", PreviewKind::Picture}, KindCase{u"b.bmp", PreviewKind::Picture},
                      KindCase{u"c.Png", PreviewKind::Picture}, KindCase{u"d.gif", PreviewKind::Picture},
                      KindCase{u"e.tif", PreviewKind::Picture}, KindCase{u"raw.DNG", PreviewKind::Picture},
                      KindCase{u"f.ICO", PreviewKind::Picture}, KindCase{u"image.tiff", PreviewKind::None},
                      KindCase{u"letter.RTF", PreviewKind::RichText}, KindCase{u"x.zip", PreviewKind::ZipList},
                      KindCase{u"x.zipx", PreviewKind::None}, KindCase{u"notes.txt", PreviewKind::None},
                      KindCase{u"JPEG", PreviewKind::Picture}, KindCase{u"jpg", PreviewKind::None},
                      KindCase{u"", PreviewKind::None}));

TEST(PrivateTempFolder, IsTheUsersOwnAndLinksInItLeadNowhere) {
    const std::string& folder = PrivateTempFolderPath();
    ASSERT_FALSE(folder.empty());
    const char* tmp = std::getenv("TMPDIR");
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp").lexically_normal());
    EXPECT_EQ(fs::path(folder).filename().string().rfind("velm-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    std::string pathA, pathB;
    const Folder a = MakePrivateSubfolder(pathA);
    const Folder b = MakePrivateSubfolder(pathB);
    ASSERT_TRUE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(fs::path(pathA).parent_path(), fs::path(folder));
    ASSERT_EQ(::lstat(pathA.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file is made once; a second make of the name, a link at its place
    // and names that are no single component are refused.
    int fd = a.CreateFile("one.txt", true);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_LT(a.CreateFile("one.txt", true), 0);
    test::TempDir outside;
    test::WriteFileBytes(outside / "victim", "keep");
    fs::create_symlink(outside / "victim", pathA + "/link.txt");
    EXPECT_LT(a.CreateFile("link.txt"), 0);
    EXPECT_EQ(test::ReadFileBytes(outside / "victim"), "keep");
    for (const char* bad : {"", ".", "..", "x/y", "../escape"}) EXPECT_LT(a.CreateFile(bad), 0) << bad;
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape"));
}

TEST(PrivateTempFolder, GoesWithTheProcessAndLeavesWhatLinksPointAt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again: it finds the folders the parent made
    // through the environment instead of making folders of its own.
    std::optional<test::TempDir> own;
    std::optional<test::ScopedEnv> shared;
    const char* inherited = std::getenv("VELM_EXIT_TEST_DIR");
    std::string base = inherited ? inherited : "";
    if (base.empty()) {
        own.emplace();
        base = own->path();
        shared.emplace("VELM_EXIT_TEST_DIR", base.c_str());
        fs::create_directories(base + "/tmp");
        fs::create_directories(base + "/outside");
        test::WriteFileBytes(base + "/outside/victim", "keep");
    }
    test::ScopedEnv env("TMPDIR", (base + "/tmp").c_str());
    EXPECT_EXIT(
        {
            std::string sub;
            const Folder folder = MakePrivateSubfolder(sub);
            if (!folder.IsOpen()) std::_Exit(3);
            ::close(folder.CreateFile("copy.bin"));
            fs::create_symlink(base + "/outside", sub + "/folder-link");
            fs::create_symlink(base + "/outside/victim", sub + "/file-link");
            fs::create_directories(sub + "/deeper/still");
            ExitProcessNow(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(base + "/tmp")) << "the private folder stayed behind";
    EXPECT_EQ(test::ReadFileBytes(base + "/outside/victim"), "keep");
}

class ExtractionTest : public ::testing::TestWithParam<test::PreviewVolume> {
protected:
    void SetUp() override {
        const std::string why = test::PreviewVolumeUnavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(test::ScanPreviewVolume(GetParam().image(), GetParam().fileSystem, devices_.path()));
        source_ = CurrentExtractionSource();
    }
    void TearDown() override {
        FreeFolderList();
        FreeFileList();
    }
    Extraction Extract(FileRecord* record, ExtractionProgress& progress) {
        EXPECT_NE(record, nullptr);
        if (!record) return {};
        return ExtractFoundFile(FoundFileOf(*record), source_, progress);
    }

    test::TempDir devices_;
    test::ScopedEnv deviceEnv_{"VELM_DEVICE_DIR", devices_.path().c_str()};
    ScriptedBridge bridge_;
    ScopedBridge installed_{&bridge_};
    ExtractionSource source_;
};

TEST_P(ExtractionTest, CopiesEqualWhatTheToolsWrote) {
    for (const char* path : {"Pictures/photo.jpg", "Docs/archive.zip", "big.bin", "gone.jpg", "Docs/letter.rtf"}) {
        const test::PreviewFile& file = test::PreviewFileAt(path);
        ExtractionProgress progress;
        const Extraction out = Extract(test::FoundFileNamed(fs::path(path).filename().string()), progress);
        EXPECT_EQ(out.result, ExtractionResult::Complete) << path;
        EXPECT_TRUE(test::ReadFileBytes(out.path) == file.bytes) << path << " differs";
        EXPECT_EQ(fs::path(out.path).parent_path().parent_path(), fs::path(PrivateTempFolderPath())) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(out.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the user reaches an extracted file: its folder is the user's alone.
        ASSERT_EQ(::lstat(fs::path(out.path).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
    EXPECT_EQ(bridge_.Asked().size(), 0u) << "an extraction asks nothing";
}

TEST_P(ExtractionTest, SameNamesNeverOverwriteEachOther) {
    std::vector<FileRecord*> same = test::FoundFilesNamed("same.txt");
    ASSERT_EQ(same.size(), 2u);
    ExtractionProgress progress;
    const Extraction first = Extract(same[0], progress);
    const Extraction second = Extract(same[1], progress);
    const Extraction again = Extract(same[0], progress);
    EXPECT_NE(first.path, second.path);
    EXPECT_NE(first.path, again.path);
    for (const Extraction* e : {&first, &second, &again})
        EXPECT_EQ(QString::fromStdString(fs::path(e->path).filename().string()).toLower(), QStringLiteral("same.txt"));
    // Each keeps its own bytes while the others are made.
    const std::string a = test::PreviewFileAt("A/same.txt").bytes, b = test::PreviewFileAt("B/same.txt").bytes;
    const std::string firstBytes = test::ReadFileBytes(first.path), secondBytes = test::ReadFileBytes(second.path);
    EXPECT_TRUE((firstBytes == a && secondBytes == b) || (firstBytes == b && secondBytes == a));
    EXPECT_TRUE(test::ReadFileBytes(again.path) == firstBytes);
}

TEST_P(ExtractionTest, AHostileNameStaysOneNameInItsFolder) {
    FileRecord* record = test::FoundFileNamed("notes.txt");
    ASSERT_NE(record, nullptr);
    FoundFile file = FoundFileOf(*record);
    for (const char16_t* name : {u"../../escape.txt", u"..", u"a/b"}) {
        file.name = name;
        ExtractionProgress progress;
        const Extraction out = ExtractFoundFile(file, source_, progress);
        EXPECT_EQ(out.result, ExtractionResult::Complete);
        EXPECT_EQ(fs::path(out.path).parent_path().parent_path(), fs::path(PrivateTempFolderPath()));
        EXPECT_TRUE(test::ReadFileBytes(out.path) == test::PreviewFileAt("Docs/notes.txt").bytes);
    }
    EXPECT_FALSE(fs::exists(fs::path(PrivateTempFolderPath()).parent_path() / "escape.txt"));
}

TEST_P(ExtractionTest, StopLeavesThePartialCopy) {
    ExtractionProgress progress;
    int calls = 0;
    // Stop answered Yes once the copy is under way.
    progress.onPercent = [&](int) {
        if (++calls == 1) progress.cancel = true;
    };
    const Extraction out = Extract(test::FoundFileNamed("big.bin"), progress);
    EXPECT_EQ(out.result, ExtractionResult::Cancelled);
    ASSERT_TRUE(fs::exists(out.path));
    const uint64_t size = fs::file_size(out.path);
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, test::PreviewFileAt("big.bin").bytes.size());
    EXPECT_TRUE(test::ReadFileBytes(out.path) == test::PreviewFileAt("big.bin").bytes.substr(0, size));
}

TEST_P(ExtractionTest, NothingIsCopiedWithoutASaverForTheFileSystem) {
    ExtractionSource none = source_;
    none.fileSystem = FileSystemKind::None;
    ExtractionProgress progress;
    const Extraction out = ExtractFoundFile(FoundFileOf(*test::FoundFileNamed("notes.txt")), none, progress);
    EXPECT_EQ(out.result, ExtractionResult::NotExtracted);
    EXPECT_TRUE(out.path.empty());
}

struct OpenCase {
    const char* what;
    const char* opener;  // a program, or a script ending with this code
    int exitCode;
    int answer;  // to the question; 0: none scripted (a program without a user)
    bool question, chooser;
};

TEST(OpenWithProgram, AFileNoProgramOpensIsToldAndAChooserOfferedWhenTheUserWantsIt) {
    test::TempDir dir;
    const std::string path = dir / "letter one.rtf";
    test::WriteFileBytes(path, "{\\rtf1 x}");
    // No desktop chooser here: the program's own is asked for.
    test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velm-bus");
    const OpenCase cases[] = {
        {"opened", nullptr, 0, 0, false, false},
        {"no program for it (xdg-open's 3), No", nullptr, 3, kQuestionNo, true, false},
        {"the program failed (4), Yes", nullptr, 4, kQuestionYes, true, true},
        {"no opener at all, Yes", "/nonexistent/xdg-open", 0, kQuestionYes, true, true},
        {"nobody to answer", nullptr, 3, 0, true, false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = dir / "opener";
        test::WriteFileBytes(script, "#!/bin/sh\nexit " + std::to_string(c.exitCode) + "\n");
        ::chmod(script.c_str(), 0700);
        test::ScopedEnv opener("VELM_OPENER", c.opener ? c.opener : script.c_str());
        ScriptedBridge bridge;
        ScopedBridge installed(&bridge);
        if (c.answer) bridge.Script(PromptKind::Question, {c.answer});
        OpenWithProgram(path);
        ASSERT_TRUE(test::WaitForDesktopOpeners());
        const std::vector<Prompt> questions = bridge.Asked(PromptKind::Question);
        ASSERT_EQ(questions.size(), c.question ? 1u : 0u);
        if (c.question) {
            EXPECT_EQ(questions[0].text, NoProgramOpenedText(u"letter one.rtf"));
            EXPECT_EQ(questions[0].defaultAnswer, kQuestionNo) << "without a user nothing is chosen";
        }
        const std::vector<Prompt> choosers = bridge.Asked(PromptKind::ChooseProgram);
        ASSERT_EQ(choosers.size(), c.chooser ? 1u : 0u);
        if (c.chooser) {
            EXPECT_EQ(choosers[0].detail, Utf8ToUtf16(path));
        }
        EXPECT_EQ(bridge.Asked().size(), questions.size() + choosers.size());
    }
    EXPECT_EQ(NoProgramOpenedText(u"photo.jpg"),
              u"No program could open photo.jpg. Do you want to choose a program to open it?");
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExtractionTest, ::testing::ValuesIn(test::PreviewVolumes()),
                         [](const auto& info) { return test::PreviewVolumeName(info.param); });

}  // namespace
}  // namespace velm
