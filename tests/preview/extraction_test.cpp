// Copying found files out for the preview and for opening: the preview kind
// of a name, the private temporary folder (the user's own, mode 0700, never
// through a link, left in place when the program ends), and extractions from
// real FAT32 and NTFS volumes byte-equal to what the tools wrote, one file
// per safe name, a later one of the same name replacing it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <optional>
#include <thread>

#include "engine/save/found_file_extraction.h"
#include "engine/found/found_lists.h"
#include "engine/save/names.h"
#include "engine/save/state.h"
#include "platform/desktop_open.h"
#include "platform/process.h"
#include "platform/scripted_bridge.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "engine/scan/analysis_host.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/preview/preview_volumes.h"
#include "tests/save/save_test_support.h"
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

// The private folder in a temporary folder of the test's own.
class PrivateTempFolderTest : public ::testing::Test {
protected:
    std::string Named() const { return tmp_ / ("velm-" + std::to_string(::geteuid())); }

    test::TempDir tmp_;
    test::ScopedEnv env_{"TMPDIR", tmp_.path().c_str()};
    test::TempDir outside_;
};

TEST_F(PrivateTempFolderTest, IsTheUsersOwnAndLinksInItLeadNowhere) {
    EXPECT_EQ(PrivateTempFolderPath(), Named());
    const Folder folder = OpenPrivateTempFolder();
    ASSERT_TRUE(folder.IsOpen());
    struct stat st {};
    ASSERT_EQ(::lstat(Named().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Taken again, not made anew: what is in it stays.
    test::WriteFileBytes(Named() + "/kept.txt", "kept");
    EXPECT_TRUE(OpenPrivateTempFolder().IsOpen());
    EXPECT_EQ(test::ReadFileBytes(Named() + "/kept.txt"), "kept");

    // Links in it lead nowhere, and names that are no single component are refused.
    test::WriteFileBytes(outside_ / "victim", "keep");
    fs::create_symlink(outside_ / "victim", Named() + "/link.txt");
    EXPECT_LT(folder.CreateFile("link.txt"), 0);
    EXPECT_EQ(test::ReadFileBytes(outside_ / "victim"), "keep");
    for (const char* bad : {"", ".", "..", "x/y", "../escape"}) {
        EXPECT_LT(folder.CreateFile(bad), 0) << bad;
        EXPECT_FALSE(ClearPrivateTempName(folder, bad)) << bad;
    }
    EXPECT_FALSE(fs::exists(tmp_ / "escape"));
    // Clearing a name removes the link itself, never what it leads to, and
    // leaves a folder standing there alone.
    EXPECT_TRUE(ClearPrivateTempName(folder, "link.txt"));
    EXPECT_FALSE(fs::is_symlink(Named() + "/link.txt"));
    EXPECT_EQ(test::ReadFileBytes(outside_ / "victim"), "keep");
    EXPECT_TRUE(ClearPrivateTempName(folder, "never-made.txt"));
    fs::create_directory(Named() + "/sub");
    EXPECT_FALSE(ClearPrivateTempName(folder, "sub"));
    EXPECT_TRUE(fs::is_directory(Named() + "/sub"));
}

// What stands at the folder's name when the program comes: the user's own
// folder that others could reach is closed to them; a link (planted by
// another user of the temporary folder), a file or another user's folder is
// refused, and nothing is made through it.
TEST_F(PrivateTempFolderTest, WhatStandsAtItsNameIsTakenOnlyWhenItIsTheUsersFolder) {
    ASSERT_EQ(::mkdir(Named().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Named().c_str(), 0777), 0);
    EXPECT_TRUE(OpenPrivateTempFolder().IsOpen());
    struct stat st {};
    ASSERT_EQ(::lstat(Named().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "others could still reach the extracted files";
    fs::remove(Named());

    fs::create_directory_symlink(outside_.path(), Named());
    EXPECT_FALSE(OpenPrivateTempFolder().IsOpen()) << "a link at the folder's name was followed";
    fs::remove(Named());
    test::WriteFileBytes(Named(), "a file");
    EXPECT_FALSE(OpenPrivateTempFolder().IsOpen());
    EXPECT_EQ(test::ReadFileBytes(Named()), "a file");
    fs::remove(Named());

    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to be made";
    ASSERT_EQ(::mkdir(Named().c_str(), 0700), 0);
    ASSERT_EQ(::chown(Named().c_str(), 12345, 12345), 0);
    EXPECT_FALSE(OpenPrivateTempFolder().IsOpen()) << "another user's folder was taken";
}

// Extracted files outlive the program: a program that was handed one to
// open may still be reading it when Velm ends.
TEST_F(PrivateTempFolderTest, ExtractedFilesStayWhenTheProgramEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again and makes its file in the folder the
    // parent chose, which it finds through the environment.
    const char* inherited = std::getenv("VELM_EXIT_TEST_DIR");
    const std::string base = inherited ? inherited : tmp_.path();
    std::optional<test::ScopedEnv> shared;
    if (!inherited) shared.emplace("VELM_EXIT_TEST_DIR", base.c_str());
    test::ScopedEnv env("TMPDIR", base.c_str());
    EXPECT_EXIT(
        {
            const Folder folder = OpenPrivateTempFolder();
            if (!folder.IsOpen()) std::_Exit(3);
            const int fd = folder.CreateFile("opened.txt");
            if (fd < 0 || ::write(fd, "still here", 10) != 10) std::_Exit(4);
            ::close(fd);
            ExitProcessNow(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::ReadFileBytes(base + "/velm-" + std::to_string(::geteuid()) + "/opened.txt"), "still here");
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
    test::TempDir tmp_;
    test::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path().c_str()};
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
        EXPECT_EQ(fs::path(out.path).parent_path(), fs::path(PrivateTempFolderPath())) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(out.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the user reaches an extracted file: its folder is the user's alone.
        ASSERT_EQ(::lstat(fs::path(out.path).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
    EXPECT_EQ(bridge_.Asked().size(), 0u) << "an extraction asks nothing";
}

// One file per name: a later extraction of the same name replaces the file
// of the earlier one, and a program still reading that file keeps its
// bytes; a link planted at the name is replaced, never written through.
TEST_P(ExtractionTest, ALaterExtractionOfTheSameNameReplacesTheFile) {
    std::vector<FileRecord*> same = test::FoundFilesNamed("same.txt");
    ASSERT_EQ(same.size(), 2u);
    const std::string a = test::PreviewFileAt("A/same.txt").bytes, b = test::PreviewFileAt("B/same.txt").bytes;
    ASSERT_NE(a, b);
    ExtractionProgress progress;
    const Extraction first = Extract(same[0], progress);
    ASSERT_EQ(first.result, ExtractionResult::Complete);
    const std::string firstBytes = test::ReadFileBytes(first.path);
    ASSERT_TRUE(firstBytes == a || firstBytes == b);
    const int reader = ::open(first.path.c_str(), O_RDONLY | O_CLOEXEC);  // a program that opened it
    ASSERT_GE(reader, 0);

    const Extraction second = Extract(same[1], progress);
    EXPECT_EQ(second.result, ExtractionResult::Complete);
    EXPECT_EQ(second.path, first.path);
    EXPECT_TRUE(test::ReadFileBytes(second.path) == (firstBytes == a ? b : a));
    std::string held(firstBytes.size() + 1, '\0');
    const ssize_t n = ::pread(reader, held.data(), held.size(), 0);
    ::close(reader);
    held.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_TRUE(held == firstBytes) << "the file a program was reading changed under it";
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(PrivateTempFolderPath())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "one file per name";

    test::TempDir outside;
    test::WriteFileBytes(outside / "victim", "keep");
    fs::remove(first.path);
    fs::create_symlink(outside / "victim", first.path);
    const Extraction again = Extract(same[0], progress);
    EXPECT_EQ(again.result, ExtractionResult::Complete);
    EXPECT_EQ(again.path, first.path);
    EXPECT_FALSE(fs::is_symlink(again.path));
    EXPECT_TRUE(test::ReadFileBytes(again.path) == firstBytes);
    EXPECT_EQ(test::ReadFileBytes(outside / "victim"), "keep");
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
        EXPECT_EQ(fs::path(out.path).parent_path(), fs::path(PrivateTempFolderPath()));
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

// A file no program is associated with goes to the chooser at once; for any
// other failure the user is told and asked whether to choose a program.
// A temporary folder on a read-write mount of the image being read: the
// extraction makes nothing there, neither the private folder nor the file.
TEST(ExtractionOnTheSource, ATemporaryFolderOnAMountOfTheSourceImageTakesNothing) {
    std::string why = test::PreviewVolumeUnavailable({"NTFS", test::PreviewNtfsImage});
    if (why.empty()) why = test::NtfsMountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    test::TempDir work, devices;
    const std::string image = work / "volume.img";
    test::RunToolOrThrow({"cp", "--sparse=always", test::PreviewNtfsImage(), image});
    test::ScopedEnv deviceEnv("VELM_DEVICE_DIR", devices.path().c_str());
    ASSERT_TRUE(test::ScanPreviewVolume(image, "NTFS", devices.path()));
    const ExtractionSource source = CurrentExtractionSource();
    test::NtfsMount mount(image);
    test::ScopedEnv tmp("TMPDIR", mount.path().c_str());
    ExtractionProgress progress;
    FileRecord* record = test::FoundFileNamed("big.bin");
    ASSERT_NE(record, nullptr);
    const Extraction out = ExtractFoundFile(FoundFileOf(*record), source, progress);
    EXPECT_EQ(out.result, ExtractionResult::NotExtracted);
    EXPECT_FALSE(fs::exists(PrivateTempFolderPath())) << "a folder was made on the source";
    mount.Unmount();
    FreeFolderList();
    FreeFileList();
}

// The files of a formatted scan whose data lies in extension records or in
// compression units are extracted as icat reads them.
TEST(ExtractionOfSpreadData, FilesOfAFormattedScanEqualWhatIcatReads) {
    if (const std::string why = test::NtfsMountUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string image = test::SpreadDataNtfsImage();
    test::TempDir devices, tmp;
    test::ScopedEnv deviceEnv("VELM_DEVICE_DIR", devices.path().c_str());
    test::ScopedEnv tmpEnv("TMPDIR", tmp.path().c_str());
    ScriptedBridge bridge;
    ScopedBridge installed(&bridge);
    const bool scanned = test::ScanPreviewVolume(image, "NTFS", devices.path(), /*formatted=*/true);
    const ExtractionSource source = CurrentExtractionSource();
    g_FormattedScan = 0;
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(source.recordSectorsFromScan);
    for (const std::string& path : test::kSpreadDataFiles) {
        SCOPED_TRACE(path);
        FileRecord* record = test::FoundFileNamed(fs::path(path).filename().string());
        ASSERT_NE(record, nullptr);
        ExtractionProgress progress;
        const Extraction out = ExtractFoundFile(FoundFileOf(*record), source, progress);
        EXPECT_EQ(out.result, ExtractionResult::Complete);
        EXPECT_TRUE(test::ReadFileBytes(out.path) == test::Icat(image, test::FlsInode(image, path)));
    }
    FreeFolderList();
    FreeFileList();
}

TEST(OpenWithProgram, AFileWithoutAProgramGoesToTheChooserAtOnceOtherFailuresAreTold) {
    test::TempDir dir;
    const std::string path = dir / "letter one.rtf";
    test::WriteFileBytes(path, "{\\rtf1 x}");
    // No desktop chooser here: the program's own is asked for.
    test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velm-bus");
    const OpenCase cases[] = {
        {"opened", nullptr, 0, 0, false, false},
        {"no program for it (xdg-open's 3): the chooser at once", nullptr, 3, 0, false, true},
        {"the program failed (4), Yes", nullptr, 4, kQuestionYes, true, true},
        {"the program failed (4), No", nullptr, 4, kQuestionNo, true, false},
        {"no opener at all, Yes", "/nonexistent/xdg-open", 0, kQuestionYes, true, true},
        {"nobody to answer a failure", nullptr, 1, 0, true, false},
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
