#include <gtest/gtest.h>
#include <QAction>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <memory>
#include <optional>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/gui_bridge.h"
#include "gui/message_boxes.h"
#include "gui/settings.h"
#include "opener_capture.h"
#include "platform/scripted_bridge.h"
#include "storage/registry_strings.h"
#include "tests/controls/hover_faces.h"
#include "wizard/main_dialog.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

// What the wizard state held while the next page ran.
struct SeenByPage {
    // The fields start at values no page run writes (None, -1, zero runs), so a page that never
    // ran is easy to spot.
    RecoveryKind kind = RecoveryKind::None;
    int formatted = -1, wholeDisk = -1, diskImage = -1;
    bool mainHidden = false;
    int runs = 0;
};

// Stands for the source page: records what it sees, changes the caption as
// the source page does, and goes back at once.
class RecordingPage : public QDialog {
public:
    RecordingPage(SeenByPage& seen, QWidget* main) : seen_(seen), main_(main) {}

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        seen_.kind = g_RecoveryKind;
        seen_.formatted = g_FormattedScan;
        seen_.wholeDisk = g_WholeDiskMode;
        seen_.diskImage = g_DiskImageMode;
        // This is read while the page is being shown, so it tells whether the main dialog was
        // already hidden when the page came up.
        seen_.mainHidden = !main_->isVisible();
        ++seen_.runs;
        // Leaves the mode caption in g_WindowCaption for the main dialog to undo when the page
        // returns.
        g_WindowCaption = g_BaseCaption + ModeCaptionSuffix(g_RecoveryKind);
        // done(0) is deferred through a zero-delay timer, so it runs from the page's own event
        // loop and ends it from there.
        QTimer::singleShot(0, this, [this] { done(0); });
    }

private:
    SeenByPage& seen_;
    QWidget* main_;
};

class MainDialogTest : public test::WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        dialog = std::make_unique<CRecoveryMode>();
        // Each click gets a fresh RecordingPage that writes into seen and watches the fixture's
        // dialog for visibility.
        SetSourcePageFactory([this] { return std::make_unique<RecordingPage>(seen, dialog.get()); });
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        WizardTest::TearDown();
    }
    CHoverButton* Button(int id) { return FindControl<CHoverButton>(dialog.get(), id); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton, {}, QPoint(5, 5)); }

    std::unique_ptr<CRecoveryMode> dialog;
    SeenByPage seen;
};

// Deleted data clears the formatted flag and formatted data sets it. Partition and disk image keep
// whatever the formatted flag held before. Whole disk is set for partition and disk image, and
// disk image only for the disk-image button.
TEST_F(MainDialogTest, EachModeButtonSetsItsRowAndRunsTheNextPage) {
    struct Row {
        int button;
        int formattedBefore;
        RecoveryKind kind;
        int formatted, wholeDisk, diskImage;
    };
    const Row rows[] = {
        {IdDeletedDataButton, 1, RecoveryKind::DeletedData, 0, 0, 0},
        {IdFormattedDataButton, 0, RecoveryKind::FormattedData, 1, 0, 0},
        {IdPartitionDataButton, 1, RecoveryKind::PartitionData, 1, 1, 0},  // kept after a formatted run
        {IdPartitionDataButton, 0, RecoveryKind::PartitionData, 0, 1, 0},
        {IdCreateDiskImageButton, 1, RecoveryKind::DiskImage, 1, 1, 1},
        {IdCreateDiskImageButton, 0, RecoveryKind::DiskImage, 0, 1, 1},
    };
    int runs = 0;
    for (const Row& row : rows) {
        g_FormattedScan = row.formattedBefore;
        // 1 - value sets each flag opposite to what the row expects, so only the click can make it
        // right.
        g_WholeDiskMode = 1 - row.wholeDisk;
        g_DiskImageMode = 1 - row.diskImage;
        Click(row.button);
        EXPECT_EQ(seen.runs, ++runs) << row.button;
        EXPECT_EQ(seen.kind, row.kind) << row.button;
        EXPECT_EQ(seen.formatted, row.formatted) << row.button;
        EXPECT_EQ(seen.wholeDisk, row.wholeDisk) << row.button;
        EXPECT_EQ(seen.diskImage, row.diskImage) << row.button;
        EXPECT_TRUE(seen.mainHidden) << "the main dialog hides while the page runs";
        EXPECT_TRUE(dialog->isVisible()) << "and shows again when it returns";
        // The caption change RecordingPage made is undone when the page returns.
        EXPECT_EQ(dialog->windowTitle(), g_BaseCaption) << "the plain caption is back";
        EXPECT_EQ(g_WindowCaption, g_BaseCaption);
    }
}

TEST_F(MainDialogTest, StandInPageShowsTheModeAndGoesBack) {
    SetSourcePageFactory(nullptr);
    test::DialogScript script;
    QString caption;
    script.Click(1100, [&](QDialog* d) {
        caption = d->windowTitle();
        EXPECT_FALSE(dialog->isVisible());
    });
    script.Then([](QDialog*) {});  // the main dialog shows again
    Click(IdFormattedDataButton);
    EXPECT_EQ(caption, g_BaseCaption + QStringLiteral(" - Formatted Data Recovery"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), g_BaseCaption);
    EXPECT_EQ(script.unexpected, 0);
}

TEST_F(MainDialogTest, StandInPageOpensHelpOnF1) {
    SetSourcePageFactory(nullptr);
    test::OpenerCapture opener;
    test::DialogScript script;
    script.Click(1100, [&](QDialog* d) { QTest::keyClick(d, Qt::Key_F1); });
    Click(IdDeletedDataButton);
    EXPECT_EQ(opener.Opened(), std::vector<std::string>{Settings().helpAddress.toStdString()});
}

TEST_F(MainDialogTest, LooksAsThePageRulesSay) {
    // The offscreen desktop is small (1024 or less across).
    const QRect desktop = dialog->screen()->geometry();
    ASSERT_LE(desktop.width(), 1024);
    // The dialog sits at (100, 50) and is 100 pixels smaller than the screen in each direction.
    const int w = desktop.width() - 100, h = desktop.height() - 100;
    EXPECT_EQ(dialog->pos(), QPoint(100, 50));
    EXPECT_EQ(dialog->size(), QSize(w, h));
    EXPECT_EQ(dialog->minimumSize(), QSize(280, 250));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tamsel Olvendrimastaquerlin"));

    auto* title = FindControl<CLabel>(dialog.get(), IdModeTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Please Select Recovery Option"));
    EXPECT_EQ(title->Font().faceName, QStringLiteral("verdana"));
    EXPECT_EQ(title->TextColor(), Rgb(158, 78, 39));
    EXPECT_EQ(title->Font().weight, 700);
    EXPECT_TRUE(title->IsTransparent());
    // For a 1024×768 screen: w = 924, h = 668, unit = ceil(924/33.0) = 28, q = 167, e = 83, and m
    // = 334 - 83 - 10 = 241. The title then sits at x 348 and y 561, with width 824 and height 20.
    const int unit = static_cast<int>(std::ceil(w / 33.0));
    const int q = h / 4, e = q / 2, m = h / 2 - e - 10;
    EXPECT_EQ(title->geometry(), QRect(unit + 320, e + q + m + 70, 100 + w - 200, 20));

    // The mode buttons stand in a column 85 pixels apart.
    const QPoint first = Button(IdDeletedDataButton)->pos();
    EXPECT_EQ(Button(IdFormattedDataButton)->pos(), first + QPoint(0, 85));
    EXPECT_EQ(Button(IdPartitionDataButton)->pos(), first + QPoint(0, 170));
    EXPECT_EQ(Button(IdCreateDiskImageButton)->pos(), first + QPoint(0, 255));
    // A nonzero frame width shows the faces were loaded, in contrast to the missing-bitmap test
    // below.
    EXPECT_GT(Button(IdDeletedDataButton)->FrameWidth(), 0) << "faces loaded";

    // The toolbar runs save log, load log, search, settings, help, 8 pixels apart.
    const int order[] = {IdSaveLogToolbar, IdLoadLogToolbar, IdSearchToolbar, IdSettingsToolbar, IdHelpToolbar};
    // Each toolbar button starts 8 pixels past the previous button's right edge and shares its
    // top.
    for (size_t i = 1; i < std::size(order); ++i) {
        const QRect left = Button(order[i - 1])->geometry(), right = Button(order[i])->geometry();
        EXPECT_EQ(right.left(), left.left() + left.width() + 8) << order[i];
        EXPECT_EQ(right.top(), left.top());
    }
    EXPECT_TRUE(Button(IdHelpToolbar)->isEnabled());
    EXPECT_TRUE(Button(IdHelpToolbar)->ToolTipActive());
    EXPECT_EQ(Button(IdHelpToolbar)->toolTip(), QStringLiteral("Help"));
    const std::pair<int, const char*> tips[] = {{IdSaveLogToolbar, "Save Log"},
                                                {IdLoadLogToolbar, "Load log"},
                                                {IdSearchToolbar, "Search"},
                                                {IdSettingsToolbar, "Settings"}};
    // The four grayed buttons show frame 3 and keep their tooltip text with the tooltip switched
    // off. Only Help has an active tooltip.
    for (auto [id, tip] : tips) {
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
        EXPECT_EQ(Button(id)->CurrentFrame(), 3) << id;
        EXPECT_EQ(Button(id)->ToolTipText(), QString::fromLatin1(tip));
        EXPECT_FALSE(Button(id)->ToolTipActive()) << id;
    }

    // At start only Exit, View Help and About are enabled, and every listed data command is
    // grayed.
    QMenuBar* menu = dialog->MenuBar();
    for (int command : {CmdRecoverSelected, CmdSearchData, CmdRenameData, CmdFormattedDataRecovery, CmdSaveLog,
                        CmdLoadLog, CmdRecoveryFilter, CmdLargeIcons, CmdDetails, CmdSmallIcons})
        EXPECT_FALSE(MenuAction(menu, command)->isEnabled()) << command;
    for (int command : {CmdExit, CmdViewHelp, CmdAbout}) EXPECT_TRUE(MenuAction(menu, command)->isEnabled()) << command;
}

TEST_F(MainDialogTest, GrayedButtonsKeepTheirFaceUnderTheMouse) {
    // The entries marked true are the four grayed toolbar buttons.
    test::ExpectHoverFaces({{Button(IdSaveLogToolbar), true},
                            {Button(IdLoadLogToolbar), true},
                            {Button(IdSearchToolbar), true},
                            {Button(IdSettingsToolbar), true},
                            {Button(IdHelpToolbar), false},
                            {Button(IdDeletedDataButton), false}});
}

// The Help button, the View Help menu item and F1 each open the help address once. After a new
// address is written and InitAppSettings rereads it, F1 opens the new address without rebuilding
// the dialog.
TEST_F(MainDialogTest, HelpButtonMenuAndF1OpenTheHelpAddress) {
    test::OpenerCapture opener;
    Click(IdHelpToolbar);
    MenuAction(dialog->MenuBar(), CmdViewHelp)->trigger();
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    const std::string address = Settings().helpAddress.toStdString();
    EXPECT_EQ(opener.Opened(), (std::vector<std::string>{address, address, address}));
    // The address is a setting.
    ASSERT_TRUE(RegistryCreateKey(RootKey::CurrentUser, kSettingsKey));
    WriteRegistryString(RootKey::CurrentUser, kSettingsKey, kHelpAddressValue, u"https://help.other.example/");
    InitAppSettings();
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    const std::vector<std::string> opened = opener.Opened();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3], "https://help.other.example/");
}

// Exit code 0 gives no message. A nonzero code, or an opener path that does not exist, gives
// exactly one box naming the help address. VELM_OPENER is redirected only in the last case, and
// the optional drops that override at the end of each pass.
TEST_F(MainDialogTest, HelpThatNoProgramOpensSaysSoWithTheAddress) {
    GuiBridge bridge;
    ScopedBridge installed(&bridge);
    const QString noProgram = QStringLiteral("No program could open the help page. Please open ") +
                              Settings().helpAddress + QStringLiteral(" in a web browser.");
    struct Case {
        const char* what;
        int exitCode;  // of the stand-in opener
        bool missing;  // no opener at all
        bool message;
    };
    const Case cases[] = {
        {"opener opens it", 0, false, false},
        {"opener finds no program (xdg-open's 3)", 3, false, true},
        {"opener fails", 4, false, true},
        {"no opener", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::OpenerCapture opener(c.exitCode);
        std::optional<test::ScopedEnv> missing;
        if (c.missing) missing.emplace("VELM_OPENER", "/nonexistent/xdg-open");
        test::DialogScript script;
        QString text;
        script.Then([&](QDialog* d) {
            if (auto* box = qobject_cast<ViewMsgBox*>(d)) text = box->text;
            d->done(IDOK);
        });
        Click(IdHelpToolbar);
        // The message appears only after the opener ends, so the test waits for every opener
        // before counting the dialogs shown.
        ASSERT_TRUE(test::OpenerCapture::WaitForOpeners());
        EXPECT_EQ(script.shown.size(), c.message ? 1u : 0u);
        EXPECT_EQ(text, c.message ? noProgram : QString());
        EXPECT_EQ(script.unexpected, 0);
        EXPECT_TRUE(dialog->isVisible()) << "the main dialog stays";
    }
}

TEST_F(MainDialogTest, AboutMenuShowsTheAboutBox) {
    test::DialogScript script;
    QString caption;
    // Button 1 closes the about box after its title is recorded.
    script.Click(1, [&](QDialog* d) { caption = d->windowTitle(); });
    MenuAction(dialog->MenuBar(), CmdAbout)->trigger();
    EXPECT_EQ(caption, QStringLiteral("About Quendrallo"));
    EXPECT_TRUE(script.Done());
}

// Escape, the close box and the Exit menu all ask the same question. IDCANCEL leaves the dialog
// visible and runs no page.
TEST_F(MainDialogTest, EscCloseBoxAndExitAskAndNoKeepsTheDialog) {
    const std::function<void()> ways[] = {
        [this] { QTest::keyClick(dialog.get(), Qt::Key_Escape); },
        [this] { dialog->close(); },
        [this] { MenuAction(dialog->MenuBar(), CmdExit)->trigger(); },
    };
    for (const auto& way : ways) {
        test::DialogScript script;
        QString asked;
        script.Click(IDCANCEL, [&](QDialog* d) { asked = FindControl<CLabel>(d, IdMessageText)->text(); });
        way();
        EXPECT_EQ(asked, QStringLiteral("Do you want to exit."));
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(dialog->isVisible()) << "No leaves the dialog as it was";
    }
    EXPECT_EQ(seen.runs, 0);
}

// Yes to the question raised by Escape must end the process with code 0 during key handling.
// Reaching std::exit(3) fails the test.
TEST_F(MainDialogTest, EscAnsweredYesEndsTheProcess) {
    EXPECT_EXIT(
        {
            test::DialogScript script;
            script.Click(IDOK);
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Same as above, with the question raised by closing the window.
TEST_F(MainDialogTest, CloseBoxAnsweredYesEndsTheProcess) {
    EXPECT_EXIT(
        {
            test::DialogScript script;
            script.Click(IDOK);
            dialog->close();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The resource folder points at a missing path and settings are reloaded before a second dialog is
// built. Its buttons get zero frame width, yet a click still runs the page once with the
// deleted-data kind. The factory is replaced so the page watches this dialog rather than the
// fixture's.
TEST_F(MainDialogTest, MissingBitmapsLeaveTheDialogWorking) {
    test::ScopedEnv noBitmaps("VELM_RESOURCE_DIR", "/nonexistent/velm");
    InitAppSettings();
    CRecoveryMode bare;
    SetSourcePageFactory([&] { return std::make_unique<RecordingPage>(seen, &bare); });
    bare.show();
    auto* button = FindControl<CHoverButton>(&bare, IdDeletedDataButton);
    EXPECT_EQ(button->FrameWidth(), 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.kind, RecoveryKind::DeletedData);
}

}  // namespace
}  // namespace velm
