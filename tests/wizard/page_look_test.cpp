/*
 * Checks page_look's layout helpers against fixed numbers, the menu BuildMenu133 builds, and
 * RunPageModal, which runs one page while the page it came from is hidden. The helper and menu
 * tests use plain TEST with nothing shown; the page tests use test::WizardTest and
 * test::DialogScript, whose steps act on dialogs in the order they show. The last tests check that
 * resources come from the folder the environment names and that each bitmap named loads with
 * frames that differ.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <memory>

#include "controls/label.h"
#include "gui/page_look.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

// One desktop size, the class expected for it and the page rectangle expected for it.
struct DesktopCase {
    int width, height;
    DesktopClass cls;
    WinRect page;
};

TEST(PageLookTest, DesktopClassesSizeAndPlaceThePage) {
    // Large needs both sides beyond 2560 by 1600 (2561 by 1601 gives 100,50,2460,1550); Medium
    // gets a fixed 100,50,1180,718 page; Small cuts that page to the desktop, the right at its
    // width (1024, 800) and the bottom at its height less 50 (768 gives 718, 600 gives 550).
    const DesktopCase cases[] = {
        {2561, 1601, DesktopClass::Large, {100, 50, 2460, 1550}},
        {2560, 1600, DesktopClass::Medium, {100, 50, 1180, 718}},  // the test is strictly greater
        {3840, 1600, DesktopClass::Medium, {100, 50, 1180, 718}},  // both edges must be beyond
        {1280, 1024, DesktopClass::Medium, {100, 50, 1180, 718}},
        {1025, 768, DesktopClass::Medium, {100, 50, 1180, 718}},
        {1024, 768, DesktopClass::Small, {100, 50, 1024, 718}},  // the right edges meet
        {800, 600, DesktopClass::Small, {100, 50, 800, 550}},
    };
    for (const DesktopCase& c : cases) {
        const WinRect desktop{0, 0, c.width, c.height};
        EXPECT_EQ(ClassifyDesktop(desktop), c.cls) << c.width << "x" << c.height;
        EXPECT_EQ(PageRectFor(desktop), c.page) << c.width << "x" << c.height;
    }
}

TEST(PageLookTest, FontsScaleByDpiAndTruncate) {
    // At 144 dpi the factor is 0.6667, i.e. 96/144: 12 × 0.6667 gives 8 and 9 × 0.6667 gives 6.
    const ScaleFactors at144 = ScaleFactorsFor(144, 144, false);
    EXPECT_NEAR(at144.sx, 0.6667, 1e-4);
    EXPECT_EQ(ScaledPointSize(12, at144.sx), 8);
    EXPECT_EQ(ScaledPointSize(9, at144.sy), 6);
    // With the large-fonts flag set the factor stays 1, so sizes are left as they are.
    const ScaleFactors large = ScaleFactorsFor(144, 144, true);
    EXPECT_EQ(large.sx, 1.0f);
    EXPECT_EQ(ScaledPointSize(12, large.sx), 12);
    // The axes scale apart: at 96/120 = 0.8 a 9 becomes 7.2, truncated to 7, while the 96-dpi
    // vertical axis keeps 9.
    const ScaleFactors at120 = ScaleFactorsFor(120, 96, false);
    EXPECT_EQ(ScaledPointSize(9, at120.sx), 7);
    EXPECT_EQ(ScaledPointSize(9, at120.sy), 9);
}

TEST(PageLookTest, SizingKeepsTheMinimumAndHoldsTheFarEdge) {
    // A 300-wide page dragged by its left edge to 200 stays 280 with its right edge fixed.
    EXPECT_EQ(ClampSizing(SizingEdge::Left, {100, 0, 300, 400}), (WinRect{20, 0, 300, 400}));
    // A right-edge drag keeps the left edge and moves the right to 100 + 280 = 380.
    EXPECT_EQ(ClampSizing(SizingEdge::Right, {100, 0, 300, 400}), (WinRect{100, 0, 380, 400}));
    // A corner drag holds the opposite corner: width becomes 280 leftward and height 100 grows
    // upward to 250, so top = 200 − 250 = −50; the minimum is 280 by 250.
    EXPECT_EQ(ClampSizing(SizingEdge::TopLeft, {100, 100, 300, 200}), (WinRect{20, -50, 300, 200}));
    EXPECT_EQ(ClampSizing(SizingEdge::BottomRight, {100, 100, 300, 200}), (WinRect{100, 100, 380, 350}));
    // Width 500 is already enough and stays; only height 100 grows to 250, top = 100 − 250 = −150.
    EXPECT_EQ(ClampSizing(SizingEdge::TopRight, {0, 0, 500, 100}), (WinRect{0, -150, 500, 100}));
    // Already above both minimums, so the rectangle comes back unchanged.
    EXPECT_EQ(ClampSizing(SizingEdge::Bottom, {0, 0, 500, 600}), (WinRect{0, 0, 500, 600}));
}

TEST(PageLookTest, ToolbarRowFromTheFirstButtonsTemplatePlace) {
    const WinRect first{130, 120, 162, 152};  // 32 x 32
    // Expected: the first button at 10,10 at its 32 by 32 template size (not halved by the 0.5
    // factors), each next one 32 + 8 = 40 to the right, the picture at x 400, y 6, the first text
    // line at 10 + 32 + 10 = 52 and the second at 46.
    const ToolbarLayout row = LayoutToolbar(first, QRect(0, 0, 700, 480), ScaleFactors{0.5f, 0.5f}, 5, 20);
    ASSERT_EQ(row.buttons.size(), 5u);
    EXPECT_EQ(row.buttons[0], QRect(10, 10, 32, 32));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(row.buttons[i].left(), row.buttons[i - 1].left() + 32 + 8);
    EXPECT_EQ(row.picture, QPoint(700 - 100 - 200, 6));
    EXPECT_EQ(row.firstLineY, 10 + 32 + 10);
    EXPECT_EQ(row.secondLineY, 26 + 20);
}

TEST(PageLookTest, MenuHasTheSharedItemsInOrder) {
    QWidget owner;
    QMenuBar* bar = BuildMenu133(&owner);
    const std::vector<int> expected = {CmdFormattedDataRecovery,
                                       CmdRecoverSelected,
                                       CmdRecoveryFilter,
                                       CmdSaveLog,
                                       CmdLoadLog,
                                       CmdSearchData,
                                       CmdRenameData,
                                       CmdExit,
                                       CmdLargeIcons,
                                       CmdDetails,
                                       CmdSmallIcons,
                                       CmdViewHelp,
                                       CmdAbout};
    std::vector<int> found;
    // Walks each top menu's items in order, skips separators and reads each item's command id from
    // its data().
    for (QAction* menu : bar->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) found.push_back(item->data().toInt());
    EXPECT_EQ(found, expected);
    // The texts keep their & mnemonic markers.
    EXPECT_EQ(MenuAction(bar, CmdExit)->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(MenuAction(bar, CmdRecoveryFilter)->text(), QStringLiteral("Recovery F&ilter"));
    // Gray items are disabled, not removed.
    GrayMenuItems(bar, {CmdExit});
    EXPECT_FALSE(MenuAction(bar, CmdExit)->isEnabled());
}

using PageRunTest = test::WizardTest;

// A page that runs a further page while it hides keeps running (hiding a
// dialog ends QDialog::exec(), not RunPageModal).
TEST_F(PageRunTest, APageThatHidesForAFurtherPageKeepsRunning) {
    // Three pages run nested: outer starts inner, which starts innermost.
    VelmDialog outer, inner, innermost;
    bool innerSawOuterHidden = false, innermostSawBothHidden = false;
    int innermostResult = -1;
    // Owned by inner and fired from the event loop RunPageModal runs for inner, so inner can run
    // innermost from there and then end with 7.
    QTimer::singleShot(0, &inner, [&] {
        innerSawOuterHidden = !outer.isVisible() && inner.isVisible();
        innermostResult = RunPageModal(&innermost, &inner);
        inner.done(7);
    });
    test::DialogScript script;
    // One step per showing in the order they happen, including the two pages shown again as the
    // nested runs end; unexpected staying 0 means no other showing went unscripted.
    script
        .Then([](QDialog*) {})   // outer
        .Then([](QDialog*) {})   // inner
        .Then([&](QDialog* d) {  // innermost
            innermostSawBothHidden = !outer.isVisible() && !inner.isVisible();
            // innermost ends with 3, which RunPageModal hands back to inner's timer.
            d->done(3);
        })
        .Then([](QDialog*) {})   // inner again, shown when innermost ends
        .Then([](QDialog*) {});  // outer again
    outer.show();
    const int result = RunPageModal(&inner, &outer);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(innermostResult, 3);
    EXPECT_TRUE(innerSawOuterHidden);
    EXPECT_TRUE(innermostSawBothHidden);
    EXPECT_TRUE(outer.isVisible()) << "the starting page shows again";
    EXPECT_FALSE(inner.isVisible());
    EXPECT_EQ(script.unexpected, 0);
}

TEST_F(PageRunTest, APageThatEndsAsItShowsReturnsAtOnce) {
    VelmDialog page;
    test::DialogScript script;
    script.Then([](QDialog* d) { d->done(5); });
    // With no page to come from there is nothing to hide or show again, and a page ended while it
    // shows returns its result at once.
    EXPECT_EQ(RunPageModal(&page, nullptr), 5);
}

TEST_F(PageRunTest, APageThatGoesAwayEndsItsRun) {
    // Made on the heap because deleteLater destroys it; the run then ends with Rejected and the
    // starting page shows again.
    auto* page = new VelmDialog;
    QWidget starting;
    starting.show();
    test::DialogScript script;
    script.Then([](QDialog* d) { d->deleteLater(); });
    EXPECT_EQ(RunPageModal(page, &starting), QDialog::Rejected);
    EXPECT_TRUE(starting.isVisible());
}

TEST_F(PageRunTest, PagesAreWhiteWithTheCaptionAtEveryPaint) {
    VelmDialog page;
    auto* text = new QLabel(QStringLiteral("text"), page.client());
    text->move(10, 10);
    page.resize(200, 100);
    page.show();
    EXPECT_EQ(page.windowTitle(), g_WindowCaption);
    const QImage image = page.grab().toImage();
    // A point away from the label shows the page's white background.
    EXPECT_EQ(QColor(image.pixel(150, 80)), QColor(Qt::white));
    EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The caption is changed after the page shows; the next paint is expected to pick it up.
    g_WindowCaption = QStringLiteral("changed");
    page.grab();  // a paint
    EXPECT_EQ(page.windowTitle(), QStringLiteral("changed"));
}

TEST_F(PageRunTest, ResourceFolderComesFromTheEnvironment) {
    // The folder comes from VELM_TEST_RESOURCE_DIR, and ResourceFile appends a name that starts
    // with a slash.
    EXPECT_EQ(g_ResourceFolder, QStringLiteral(VELM_TEST_RESOURCE_DIR));
    EXPECT_EQ(ResourceFile(QStringLiteral("/ok.bmp")), QStringLiteral(VELM_TEST_RESOURCE_DIR "/ok.bmp"));
    QLabel picture;
    LoadPicture(&picture, QStringLiteral("/Information.bmp"));
    EXPECT_FALSE(picture.pixmap().isNull());
    // A missing file clears the picture the earlier load set instead of keeping it.
    LoadPicture(&picture, QStringLiteral("/missing.bmp"));
    EXPECT_TRUE(picture.pixmap().isNull());
}

// Every bitmap the pages name is generated, with the strip widths their
// frame counts need.
TEST_F(PageRunTest, EveryNamedBitmapIsGenerated) {
    struct Bitmap {
        const char* name;
        // Strips hold this many frames side by side; pictures skip the strip checks.
        int frames;  // 0: a picture
    };
    const Bitmap bitmaps[] = {
        {"/Help-tbar.bmp", 4},
        {"/Load-Recovery-tbar.bmp", 4},
        {"/Save-Recovery-tbar.bmp", 4},
        {"/Search-tbar.bmp", 4},
        {"/recover-tbar.bmp", 4},
        {"/Next-btn.bmp", 4},
        {"/Back-btn.bmp", 4},
        {"/Stop-btn.bmp", 4},
        {"/Save.bmp", 4},
        {"/Settings_btn.bmp", 4},
        {"/deleted-data-recovery.bmp", 3},
        {"/formatted-data-recovery.bmp", 3},
        {"/partition-data-recovery.bmp", 3},
        {"/create-disk-image.bmp", 3},
        {"/browse.bmp", 3},
        {"/ok.bmp", 3},
        {"/cancel.bmp", 3},
        {"/apply.bmp", 3},
        {"/SearchAdv.bmp", 3},
        {"/Yes.bmp", 3},
        {"/yes.bmp", 3},
        {"/no.bmp", 3},
        {"/rename.bmp", 3},
        {"/skip.bmp", 3},
        {"/skipall.bmp", 3},
        {"/retry.bmp", 3},
        {"/retryall.bmp", 3},
        {"/abort.bmp", 3},
        {"/Step-2.bmp", 0},
        {"/Step-3.bmp", 0},
        {"/Step-4.bmp", 0},
        {"/Information.bmp", 0},
        {"/Question.bmp", 0},
        {"/preview.bmp", 0},
        {"/NoPreview.bmp", 0},
    };
    for (const Bitmap& b : bitmaps) {
        QImage image;
        ASSERT_TRUE(image.load(ResourceFile(QString::fromLatin1(b.name)), "BMP")) << b.name;
        if (b.frames) {
            // The strip width must split evenly into frames before the first three frames are
            // compared pairwise.
            EXPECT_EQ(image.width() % b.frames, 0) << b.name;
            // The frames differ: pressed, hover and normal are not the same face.
            const int w = image.width() / b.frames;
            EXPECT_NE(image.copy(0, 0, w, image.height()), image.copy(w, 0, w, image.height())) << b.name;
            EXPECT_NE(image.copy(w, 0, w, image.height()), image.copy(2 * w, 0, w, image.height())) << b.name;
        }
    }
}

}  // namespace
}  // namespace velm
