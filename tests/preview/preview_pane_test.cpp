// The preview pane over real scans: a FAT32 volume made by mkfs.fat and
// mtools and an NTFS volume made by mkntfs and ntfs-3g, analysed by the real
// deleted-data scans. Selecting a file row shows pictures of six formats (and
// a deleted one), the member list of a ZIP archive as zipinfo lists it and
// the text of an RTF document; a text file and a picture with a broken body
// end in the no-preview look; a double click hands the copy to the desktop's
// opener (a test opener records its argument); Stop during a long copy ends
// it without opening anything and leaves the partial copy.
#include <gtest/gtest.h>
#include <QAction>
#include <QTextEdit>
#include <QTreeWidget>

#include <filesystem>
#include <set>
#include <sstream>

#include "controls/hover_button.h"
#include "controls/picture_ctrl.h"
#include "engine/found/found_lists.h"
#include "engine/save/names.h"
#include "engine/save/walk.h"
#include "gui/open_with.h"
#include "gui/page_look.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "results/file_list.h"
#include "results/preview_pane.h"
#include "results/result_page.h"
#include "tests/preview/described_document.h"
#include "tests/preview/preview_volumes.h"
#include "tests/result_page/page_driver.h"
#include "tests/saving_dialogs/saving_fixture.h"
#include "tests/support/held_device.h"
#include "tests/wizard/opener_capture.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

constexpr char kDisk0[] = "\\\\.\\PhysicalDrive0";

struct ZipRow {
    std::string name, actual, compressed, time;
};

// What zipinfo lists of the archive: name, sizes and the time of day.
std::vector<ZipRow> ZipinfoRows(const std::string& bytes) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.zip", bytes);
    std::istringstream lines(test::RunToolOrThrow({"zipinfo", "-l", dir / "a.zip"}));
    std::vector<ZipRow> rows;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || (line[0] != '-' && line[0] != 'd')) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 10) continue;
        std::string name = f[9];
        for (size_t i = 10; i < f.size(); ++i) name += " " + f[i];
        rows.push_back({name, f[3], f[5], f[8]});
    }
    return rows;
}

class PreviewPaneTest : public test::SavingTest, public ::testing::WithParamInterface<test::PreviewVolume> {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        const std::string why = test::PreviewVolumeUnavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(test::ScanPreviewVolume(GetParam().image(), GetParam().fileSystem, sourceDir_.path()));
    }
    void TearDown() override {
        test::HeldDevice::Uninstall(kDisk0);
        SavingTest::TearDown();
    }

    // Runs the result page, answers its hint box, runs body on the idle page
    // and leaves with Back answered Yes; body may add steps to script_ for the
    // dialogs it opens.
    void OnResultPage(std::function<void(ViewDataInControls&)> body) {
        script_.Then([](QDialog*) {}).Then([this, body](QDialog* hint) {
            FindControl<QAbstractButton>(hint, IDOK)->click();
            QTimer::singleShot(0, g_ResultView, [this, body] {
                ViewDataInControls& page = *g_ResultView;
                test::WaitUntilIdle(page);
                body(page);
                script_.Click(IDOK);  // "Do you want to go back to Previous Step." Yes
                page.accept();
            });
        });
        RunResultPage(nullptr);
        EXPECT_TRUE(script_.Done());
        EXPECT_EQ(script_.unexpected, 0);
    }

    // Shows the folder of path on the page and gives the row of its file.
    static int RowOf(ViewDataInControls& page, const std::string& path) {
        const fs::path p(path);
        TreeItem folder = page.Tree().Root();
        for (const auto& part : p.parent_path()) {
            const QString want = QString::fromStdString(part.string()).toUpper();
            TreeItem next = 0;
            for (TreeItem child : page.Tree().Children(folder))
                if (QString::fromStdU16String(page.Tree().Text(child)).toUpper() == want) next = child;
            if (!next) return -1;
            folder = next;
        }
        if (folder != page.CurrentItem()) {
            page.OpenFolderItem(folder);
            test::WaitUntilIdle(page);
        }
        FileRecord* record = nullptr;
        for (FileRecord* f : test::FoundFilesNamed(p.filename().string())) {
            uint32_t id = 0;
            if (folder == page.Tree().Root() ? RootFolderId(g_SourceFileSystem.Kind(), id) && f->parentId == id
                                             : page.Tree().FolderId(folder) == f->parentId)
                record = f;
        }
        for (int r = 0; r < page.ListModel().rowCount(); ++r)
            if (record && page.ListModel().RowAt(r)->file == record) return r;
        return -1;
    }

    // Selects the row of path, as a click does, and waits for its preview.
    static PreviewLook Preview(ViewDataInControls& page, const std::string& path) {
        const int row = RowOf(page, path);
        EXPECT_GE(row, 0) << path;
        if (row < 0) return PreviewLook::Resting;
        page.List().setCurrentIndex(page.ListModel().index(row, ColName));
        EXPECT_TRUE(test::SpinUntil([&] { return !page.Preview().Running(); })) << path;
        return page.Preview().Look();
    }

    std::vector<std::string> Opened() const { return opener_.Opened(); }

    test::DialogScript script_;
    test::RecordingOpener opener_;
};

// The letter of the volumes in the preview's document.
const std::string kLetterShown =
    "<center> \"Invitation\"{b 18pt Arial}\n"
    "\"Dear reader,\"{Times New Roman}\n"
    "\"The caf\u00e9 opens at nine\tsharp; the \"{Times New Roman} \"terrace\"{i Times New Roman} "
    "\" is \"{Times New Roman} \"red\"{#c00000 Times New Roman} \".\"{Times New Roman}\n"
    "[0,0 widths 200,200] \"Coffee\"{Times New Roman}\n[0,1] \"\u20ac 2\"{Times New Roman}\n"
    "[1,0] \"Cake\"{Times New Roman}\n[1,1] \"\u20ac 4\"{Times New Roman}\n"
    "\"\u20ac 5 each.\"{Times New Roman}\n";

struct PictureCase {
    const char* path;
    QSize size;
};

TEST_P(PreviewPaneTest, PicturesOfEveryFormatAndADeletedOne) {
    const PictureCase pictures[] = {{"Pictures/photo.jpg", {120, 80}}, {"Pictures/image.png", {64, 48}},
                                    {"Pictures/pic.bmp", {50, 30}},    {"Pictures/anim.gif", {40, 30}},
                                    {"Pictures/scan.tif", {70, 50}},   {"Pictures/icon.ico", {32, 32}},
                                    {"Pictures/dot.gif", {1, 1}},      {"gone.jpg", {90, 60}}};
    OnResultPage([&](ViewDataInControls& page) {
        auto* picture = FindControl<CPictureCtrl>(page.client(), IdPicturePreview);
        ASSERT_NE(picture, nullptr);
        for (const PictureCase& c : pictures) {
            EXPECT_EQ(Preview(page, c.path), PreviewLook::Picture) << c.path;
            EXPECT_TRUE(picture->IsLoaded()) << c.path;
            EXPECT_TRUE(picture->isVisible()) << c.path;
            EXPECT_FALSE(FindControl(page.client(), IdNoPreviewPicture)->isVisible()) << c.path;
            EXPECT_EQ(picture->ImageSize(), c.size) << c.path;
            EXPECT_TRUE(picture->Bytes().toStdString() == test::PreviewFileAt(c.path).bytes) << c.path;
            EXPECT_EQ(page.Preview().LastResult(), ExtractionResult::Complete) << c.path;
        }
        // A folder row brings the resting look back.
        page.OpenFolderItem(page.Tree().Root());
        test::WaitUntilIdle(page);
        for (int r = 0; r < page.ListModel().rowCount(); ++r)
            if (page.ListModel().RowAt(r)->IsFolder()) {
                page.List().setCurrentIndex(page.ListModel().index(r, ColName));
                break;
            }
        EXPECT_EQ(page.Preview().Look(), PreviewLook::Resting);
        EXPECT_TRUE(FindControl(page.client(), IdPreviewPlaceholder)->isVisible());
        EXPECT_FALSE(picture->isVisible());
    });
}

TEST_P(PreviewPaneTest, TheZipListIsWhatZipinfoLists) {
    OnResultPage([&](ViewDataInControls& page) {
        ASSERT_EQ(Preview(page, "Docs/archive.zip"), PreviewLook::ZipList);
        auto* list = FindControl<QTreeWidget>(page.client(), IdZipMemberList);
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());
        const std::vector<ZipRow> expected = ZipinfoRows(test::PreviewFileAt("Docs/archive.zip").bytes);
        ASSERT_EQ(expected.size(), 3u);
        ASSERT_EQ(list->topLevelItemCount(), int(expected.size()));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            EXPECT_EQ(item->text(0).toStdString(), expected[size_t(i)].name);
            EXPECT_EQ(item->text(2).toStdString(), expected[size_t(i)].actual);
            EXPECT_EQ(item->text(3).toStdString(), expected[size_t(i)].compressed);
            EXPECT_TRUE(item->text(1).contains(QString::fromStdString(expected[size_t(i)].time)))
                << item->text(1).toStdString();
        }
        EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Actual Size"));
    });
}

TEST_P(PreviewPaneTest, RichTextNoPreviewAndABrokenPicture) {
    OnResultPage([&](ViewDataInControls& page) {
        ASSERT_EQ(Preview(page, "Docs/letter.rtf"), PreviewLook::RichText);
        auto* text = FindControl<QTextEdit>(page.client(), IdRichTextPreview);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->toPlainText().toStdU16String(), test::PreviewRtfText());
        // As a rich edit shows it: the heading, the words' looks, the table's cells.
        EXPECT_EQ(test::DescribedDocument(*text->document()), kLetterShown);

        // No preview kind: nothing is copied.
        EXPECT_EQ(Preview(page, "Docs/notes.txt"), PreviewLook::NoPreview);
        EXPECT_EQ(page.Preview().LastResult(), ExtractionResult::NotExtracted);
        EXPECT_TRUE(FindControl(page.client(), IdNoPreviewPicture)->isVisible());
        EXPECT_FALSE(text->isVisible());

        EXPECT_EQ(Preview(page, "Docs/broken.png"), PreviewLook::NoPreview);
        EXPECT_EQ(page.Preview().LastResult(), ExtractionResult::Complete);
        EXPECT_FALSE(FindControl<CPictureCtrl>(page.client(), IdPicturePreview)->isVisible());
    });
}

TEST_P(PreviewPaneTest, ADoubleClickOpensTheCopyWithTheDesktopsProgram) {
    OnResultPage([&](ViewDataInControls& page) {
        // A file without a preview kind: copied and opened.
        int row = RowOf(page, "Docs/notes.txt");
        ASSERT_GE(row, 0);
        page.OpenListRow(row);
        ASSERT_TRUE(test::SpinUntil([&] { return !page.Preview().Running() && Opened().size() == 1; }));
        EXPECT_EQ(Opened()[0], page.Preview().LastPath());
        EXPECT_TRUE(test::ReadFileBytes(Opened()[0]) == test::PreviewFileAt("Docs/notes.txt").bytes);
        EXPECT_EQ(page.Preview().Look(), PreviewLook::NoPreview);

        // The first click of a double click starts the picture's preview; the
        // double click that follows opens that very copy once.
        row = RowOf(page, "Pictures/photo.jpg");
        ASSERT_GE(row, 0);
        page.List().setCurrentIndex(page.ListModel().index(row, ColName));
        page.OpenListRow(row);
        ASSERT_TRUE(test::SpinUntil([&] { return !page.Preview().Running() && Opened().size() == 2; }));
        EXPECT_EQ(Opened()[1], page.Preview().LastPath());
        EXPECT_TRUE(test::ReadFileBytes(Opened()[1]) == test::PreviewFileAt("Pictures/photo.jpg").bytes);
        EXPECT_EQ(fs::path(Opened()[1]).parent_path(), fs::path(PrivateTempFolderPath()));
        // Handed over, the file is the program's to show: the pane ends in
        // the no-preview look.
        auto* picture = FindControl<CPictureCtrl>(page.client(), IdPicturePreview);
        auto* noPreview = FindControl(page.client(), IdNoPreviewPicture);
        EXPECT_EQ(page.Preview().Look(), PreviewLook::NoPreview);
        EXPECT_FALSE(picture->isVisible());
        EXPECT_TRUE(noPreview->isVisible());

        // So also after a later double click opens a picture on show.
        row = RowOf(page, "Pictures/image.png");
        ASSERT_EQ(Preview(page, "Pictures/image.png"), PreviewLook::Picture);
        EXPECT_TRUE(picture->isVisible());
        page.OpenListRow(row);
        ASSERT_TRUE(test::SpinUntil([&] { return !page.Preview().Running() && Opened().size() == 3; }));
        EXPECT_EQ(page.Preview().Look(), PreviewLook::NoPreview);
        EXPECT_FALSE(picture->isVisible());
        EXPECT_TRUE(noPreview->isVisible());
    });
    EXPECT_EQ(Opened().size(), 3u) << "each open reached the opener once";
}

// A program the user picks: it notes how many arguments it got and each of
// them, and ends with the exit code asked for.
std::string ChosenProgram(const test::TempDir& dir, int exitCode) {
    const std::string path = dir / "chosen";
    test::WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + (dir / "arguments") + "'\nexit " +
                                   std::to_string(exitCode) + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A file no program is associated with (xdg-open ends with 3) goes to the
// chooser at once, without a question; when the desktop's program failed
// otherwise, the user is told and asked whether to choose one. The program
// the user picks gets the file.
TEST_P(PreviewPaneTest, AnOpenNoProgramMadeGoesToTheChooserAndTheProgramTheUserPicksGetsTheFile) {
    // No desktop chooser in this session: the program's own picker is asked.
    test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velm-bus");
    test::TempDir dir;
    std::vector<QString> pickedFor;
    std::string program;
    SetProgramPicker([&](const QString& fileName) {
        pickedFor.push_back(fileName);
        return QString::fromStdString(program);
    });
    struct Case {
        const char* what;
        int openerExit;
        int answer;       // to the question; 0: none is asked
        int programExit;  // of the program picked
        bool programRuns;
    };
    const Case cases[] = {{"no program for it: the chooser at once, and the program opens it", 3, 0, 0, true},
                          {"no program for it: the chooser at once, and the program fails", 3, 0, 1, true},
                          {"the program failed: Yes, and the picked program opens it", 4, IDOK, 0, true},
                          {"the program failed: No", 4, IDCANCEL, 0, false}};
    size_t opened = 0;
    OnResultPage([&](ViewDataInControls& page) {
        const int row = RowOf(page, "Pictures/photo.jpg");
        ASSERT_GE(row, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            test::OpenerCapture failing(c.openerExit);
            fs::remove(dir / "arguments");
            program = ChosenProgram(dir, c.programExit);
            pickedFor.clear();
            QString question, message;
            if (c.answer) script_.Click(c.answer, [&](QDialog* d) { question = LabelText(d, IdMessageText); });
            if (c.programExit != 0) script_.Click(IDOK, [&](QDialog* d) { message = LabelText(d, IdMessageText); });
            page.OpenListRow(row);
            ASSERT_TRUE(test::SpinUntil(
                [&] { return !page.Preview().Running() && (c.answer ? !question.isEmpty() : !pickedFor.empty()); }));
            ASSERT_TRUE(test::OpenerCapture::WaitForOpeners());
            if (c.programExit != 0) {
                ASSERT_TRUE(test::SpinUntil([&] { return !message.isEmpty(); }));
            }
            const std::string path = page.Preview().LastPath();
            const QString name = QString::fromStdString(fs::path(path).filename().string());
            EXPECT_EQ(question.toStdU16String(), c.answer ? NoProgramOpenedText(name.toStdU16String()) : u"");
            EXPECT_EQ(pickedFor, c.programRuns ? std::vector<QString>{name} : std::vector<QString>{});
            if (c.programRuns) {
                // The path is its one argument, as it stands.
                EXPECT_EQ(test::ReadFileBytes(dir / "arguments"), "1\n" + path + "\n");
            } else {
                EXPECT_FALSE(fs::exists(dir / "arguments"));
            }
            EXPECT_EQ(message, c.programExit != 0 ? ProgramFailedText(QStringLiteral("chosen"), name) : QString());
            EXPECT_EQ(page.Preview().Look(), PreviewLook::NoPreview) << "an open ends in the no-preview look";
            opened += failing.Opened().size();
        }
    });
    SetProgramPicker(nullptr);
    EXPECT_EQ(opened, std::size(cases));
}

// The copy of the large file held at a read after its first bytes are in.
TEST_P(PreviewPaneTest, StopDuringACopyOpensNothingAndKeepsThePartialCopy) {
    std::shared_ptr<test::HeldDevice> device = test::HeldDevice::Install(kDisk0);
    ASSERT_TRUE(device);
    const std::string big = test::PreviewFileAt("big.bin").bytes;
    // The copy of big.bin, made by this test (one left by an earlier
    // extraction is replaced, so it is removed first), with bytes in it.
    auto copies = [] {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(PrivateTempFolderPath(), ec))
            if (QString::fromStdString(f.path().filename().string()).toLower() == QStringLiteral("big.bin"))
                found.insert(f.path().string());
        return found;
    };
    for (const std::string& c : copies()) fs::remove(c);
    auto partial = [&] {
        std::error_code ec;
        for (const std::string& c : copies())
            if (fs::file_size(c, ec) > 0 && !ec) return true;
        return false;
    };
    QString question;
    OnResultPage([&](ViewDataInControls& page) {
        const int row = RowOf(page, "big.bin");
        ASSERT_GE(row, 0);
        device->HoldWhen(partial);
        page.OpenListRow(row);
        ASSERT_TRUE(test::SpinUntil([&] { return device->Holding(); }));
        EXPECT_EQ(page.Preview().Look(), PreviewLook::Extracting);
        EXPECT_TRUE(FindControl(page.client(), IdPreviewStop)->isVisible());
        EXPECT_FALSE(FindControl<CHoverButton>(page.client(), IdBackButton)->isEnabled());
        // Another row meanwhile starts nothing.
        const FileRecord* copying = page.Preview().Previewed();
        page.List().setCurrentIndex(page.ListModel().index(row == 0 ? 1 : 0, ColName));
        EXPECT_EQ(page.Preview().Previewed(), copying);
        EXPECT_TRUE(page.Preview().Running());
        script_.Click(IDOK, [&](QDialog* d) { question = LabelText(d, IdMessageText); });  // Yes
        FindControl<QAbstractButton>(page.client(), IdPreviewStop)->click();
        device->Release();
        ASSERT_TRUE(test::SpinUntil([&] { return !page.Preview().Running(); }));
        EXPECT_EQ(page.Preview().Look(), PreviewLook::NoPreview);
        EXPECT_EQ(page.Preview().LastResult(), ExtractionResult::Cancelled);
        const std::string path = page.Preview().LastPath();
        ASSERT_TRUE(fs::exists(path));
        const uint64_t size = fs::file_size(path);
        EXPECT_GT(size, 0u);
        EXPECT_LT(size, big.size());
        EXPECT_TRUE(test::ReadFileBytes(path) == big.substr(0, size));
        EXPECT_TRUE(FindControl<CHoverButton>(page.client(), IdBackButton)->isEnabled());
    });
    EXPECT_EQ(question, QString::fromUtf16(kPreviewStopQuestion));
    EXPECT_TRUE(Opened().empty()) << "a stopped open opens nothing";
    EXPECT_FALSE(device->TimedOut());
}

// A save shares the copy's byte count, Skip and Stop: while a preview's copy
// runs (held at a read of the source), Save, the toolbar's Save and
// "&Recover Selected" open nothing; once it has ended, Save opens the
// target-folder dialog again.
TEST_P(PreviewPaneTest, NoSaveStartsWhileAPreviewCopies) {
    std::shared_ptr<test::HeldDevice> device = test::HeldDevice::Install(kDisk0);
    ASSERT_TRUE(device);
    QStringList titles;
    OnResultPage([&](ViewDataInControls& page) {
        const int row = RowOf(page, "big.bin");
        ASSERT_GE(row, 0);
        device->HoldWhen();
        page.OpenListRow(row);
        ASSERT_TRUE(test::SpinUntil([&] { return device->Holding(); }));
        ASSERT_TRUE(page.Preview().Running());
        const size_t shown = script_.shown.size();
        page.RunSave();  // the Save button's command (the button itself is disabled meanwhile)
        FindControl<QAbstractButton>(page.client(), IdSaveToolbarButton)->click();
        MenuAction(page.MenuBar(), CmdRecoverSelected)->trigger();
        EXPECT_EQ(script_.shown.size(), shown) << "a dialog opened beside the copy";
        device->Release();
        ASSERT_TRUE(test::SpinUntil([&] { return !page.Preview().Running(); }));
        EXPECT_EQ(page.Preview().LastResult(), ExtractionResult::Complete);
        EXPECT_TRUE(test::ReadFileBytes(page.Preview().LastPath()) == test::PreviewFileAt("big.bin").bytes);
        // The copy has ended: the toolbar's Save opens the target-folder dialog.
        script_.Then([&](QDialog* d) {
            titles << d->windowTitle();
            d->reject();
        });
        FindControl<QAbstractButton>(page.client(), IdSaveToolbarButton)->click();
    });
    EXPECT_EQ(titles.size(), 1);
    EXPECT_FALSE(device->TimedOut());
}

INSTANTIATE_TEST_SUITE_P(Volumes, PreviewPaneTest, ::testing::ValuesIn(test::PreviewVolumes()),
                         [](const auto& info) { return test::PreviewVolumeName(info.param); });

}  // namespace
}  // namespace velm
