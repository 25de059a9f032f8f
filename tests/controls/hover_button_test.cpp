/*
 * Tests CHoverButton on a white page. In a four-frame strip the button selects frame 2 when
 * normal, 1 on hover, 0 when pressed and 3 when disabled; a three-frame strip has no frame 3.
 * Other tests cover missing files, the two-face bitmap mode, the focus frame, keyboard activation
 * and tooltip text. WriteStrip and WriteFace save single-colour BMPs into the fixture's temporary
 * directory. Face samples pixel (5, 4) of a grab, which lies inside a 10 x 8 frame.
 */
#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "controls/hover_button.h"
#include "paint_helpers.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::Enter;
using test::Leave;
using test::MakePage;
using test::Pixel;
using test::ScopedEnv;
using test::Shot;
using test::TempDir;
using test::WriteFileBytes;

// Entry i is the colour of frame i, so a sampled colour names the frame shown.
const QColor kFrameColours[4] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(200, 200, 0)};

// A strip of frames, each 10 x 8 and of one colour.
std::string WriteStrip(const TempDir& dir, const char* name, int frames) {
    // Each frame is 10 pixels wide; frames may not exceed 4, the size of kFrameColours.
    QImage strip(10 * frames, 8, QImage::Format_RGB32);
    for (int i = 0; i < frames; ++i)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) strip.setPixelColor(i * 10 + x, y, kFrameColours[i]);
    const std::string path = dir / name;
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(strip.save(QString::fromStdString(path), "BMP"));
    return path;
}

class HoverButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The page owns the button through the parent link, so resetting the page deletes the
        // button too.
        page.reset(MakePage(Qt::white));
        button = new CHoverButton(page.get());
        button->move(20, 20);
        button->resize(50, 40);
        page->show();
    }
    QColor Face() { return Pixel(Shot(button), 5, 4); }

    TempDir dir;
    std::unique_ptr<QWidget> page;
    CHoverButton* button = nullptr;
};

TEST_F(HoverButtonTest, FourFrameStripFollowsPressHoverLeaveAndDisable) {
    ASSERT_TRUE(button->LoadFourFrameBitmap(QString::fromStdString(WriteStrip(dir, "four.bmp", 4))));
    EXPECT_EQ(button->FrameWidth(), 10);
    EXPECT_EQ(button->FrameHeight(), 8);
    // A successful load resizes the button from 50 x 40 to a single frame.
    EXPECT_EQ(button->size(), QSize(10, 8));

    EXPECT_EQ(Face(), kFrameColours[2]) << "normal";
    Enter(button);
    EXPECT_EQ(Face(), kFrameColours[1]) << "hover";
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 4));
    EXPECT_EQ(Face(), kFrameColours[0]) << "pressed";
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 4));
    EXPECT_EQ(clicked.count(), 1);
    // The release clicks once and, with the mouse still over the button, returns to the hover
    // frame rather than the normal one.
    EXPECT_EQ(Face(), kFrameColours[1]) << "released with the mouse still over it";
    Leave(button);
    EXPECT_EQ(Face(), kFrameColours[2]) << "left";

    // EnableButton returns false here and true when the button is enabled again below.
    EXPECT_FALSE(button->EnableButton(false));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(Face(), kFrameColours[3]) << "disabled";
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 4));
    EXPECT_EQ(clicked.count(), 1) << "a disabled button does not click";
    EXPECT_TRUE(button->EnableButton(true));
    EXPECT_EQ(Face(), kFrameColours[2]);
}

TEST_F(HoverButtonTest, AGrayedButtonKeepsItsDisabledFaceUnderTheMouse) {
    button->LoadFourFrameBitmap(QString::fromStdString(WriteStrip(dir, "four.bmp", 4)));
    // A second button gives the mouse somewhere to come from, so the moves below enter the grayed
    // button from outside it.
    CHoverButton* other = new CHoverButton(page.get());
    other->move(100, 20);
    other->LoadFourFrameBitmap(QString::fromStdString(WriteStrip(dir, "four.bmp", 4)));
    other->show();
    button->EnableButton(false);

    // The mouse comes from elsewhere onto the grayed button and moves on it.
    QTest::mouseMove(other, QPoint(5, 4));
    QTest::mouseMove(button, QPoint(2, 2));
    QTest::mouseMove(button, QPoint(6, 5));
    // A disabled button does not become hovered even after two moves across it.
    EXPECT_FALSE(button->Hovered());
    EXPECT_EQ(Face(), kFrameColours[3]) << "grayed under the mouse";

    // Enabled under the resting mouse, it lights up at the mouse's next move;
    // grayed while the mouse is on it, it shows the grayed face at once.
    button->EnableButton(true);
    // Enabling does not light the button by itself; the hover frame waits for the next mouse move.
    EXPECT_EQ(Face(), kFrameColours[2]);
    QTest::mouseMove(button, QPoint(5, 4));
    EXPECT_EQ(Face(), kFrameColours[1]) << "hover";
    button->EnableButton(false);
    EXPECT_EQ(Face(), kFrameColours[3]);
    QTest::mouseMove(button, QPoint(6, 5));
    EXPECT_EQ(Face(), kFrameColours[3]);
    // Its window grayed: no hover either.
    button->EnableButton(true);
    QTest::mouseMove(other, QPoint(5, 4));
    // Disabling the page also disables its child button, which must then ignore the mouse.
    page->setEnabled(false);
    QTest::mouseMove(button, QPoint(5, 4));
    EXPECT_FALSE(button->Hovered());
    // Restores the page so the fixture ends in its normal state.
    page->setEnabled(true);
}

TEST_F(HoverButtonTest, ThreeFrameStripHasNoDisabledFrameAndShowsThePage) {
    button->LoadThreeFrameBitmap(QString::fromStdString(WriteStrip(dir, "three.bmp", 3)));
    EXPECT_EQ(button->FrameWidth(), 10);
    EXPECT_EQ(Face(), kFrameColours[2]);
    button->EnableButton(false);
    // Disabled still selects frame 3, even though the strip holds only frames 0 to 2.
    EXPECT_EQ(button->CurrentFrame(), 3);
    // Beyond the strip there is nothing to copy: the white page shows through.
    EXPECT_EQ(Face(), QColor(Qt::white));
}

TEST_F(HoverButtonTest, MissingFileLeavesNoFaceAndTheSize) {
    // A missing file still returns true; the button keeps its 50 x 40 size and draws no face.
    EXPECT_TRUE(button->LoadThreeFrameBitmap(QString::fromStdString(dir / "none.bmp")));
    EXPECT_EQ(button->size(), QSize(50, 40));
    EXPECT_EQ(Face(), QColor(Qt::white));
    // A strip that loaded before is dropped by a failed load.
    button->LoadFourFrameBitmap(QString::fromStdString(WriteStrip(dir, "four.bmp", 4)));
    EXPECT_EQ(Face(), kFrameColours[2]);
    // This failed load drops the four-frame strip loaded just before, so the page shows again.
    button->LoadFourFrameBitmap(QString::fromStdString(dir / "gone.bmp"));
    EXPECT_EQ(Face(), QColor(Qt::white));
}

// A face of one colour, w x h, for the bitmap button's faces.
std::string WriteFace(const TempDir& dir, const char* name, QColor colour, int w = 40, int h = 24) {
    QImage face(w, h, QImage::Format_RGB32);
    face.fill(colour);
    const std::string path = dir / name;
    EXPECT_TRUE(face.save(QString::fromStdString(path), "BMP"));
    return path;
}

TEST_F(HoverButtonTest, BitmapButtonFacesShowNormalExceptWhilePressed) {
    const QColor normal(10, 120, 200), pressed(200, 60, 10);
    // The first file is the normal face, the second the pressed face.
    ASSERT_TRUE(button->LoadFaceBitmaps(QString::fromStdString(WriteFace(dir, "n.bmp", normal)),
                                        QString::fromStdString(WriteFace(dir, "p.bmp", pressed))));
    // The button takes the size of its faces.
    EXPECT_EQ(button->size(), QSize(40, 24));
    EXPECT_EQ(Face(), normal);
    Enter(button);
    EXPECT_EQ(Face(), normal) << "no hover face of its own";
    button->setDown(true);
    EXPECT_EQ(Face(), pressed);
    button->setDown(false);
    Leave(button);
    button->EnableButton(false);
    EXPECT_EQ(Face(), normal) << "the disabled face repeats the normal one";
    // A face that is missing leaves the button as it was.
    button->EnableButton(true);
    // The normal face is missing here, so neither face is replaced, although the pressed file
    // exists.
    button->LoadFaceBitmaps(QString::fromStdString(dir / "none.bmp"), QString::fromStdString(dir / "p.bmp"));
    EXPECT_EQ(Face(), normal);
}

// The keyboard user sees which face button has the focus, and Enter presses
// it as Space does; a grayed one ignores both.
TEST_F(HoverButtonTest, TheFocusedButtonShowsAFrameAndEnterPressesIt) {
    const QColor normal(230, 235, 245);
    button->LoadFaceBitmaps(QString::fromStdString(WriteFace(dir, "n.bmp", normal)),
                            QString::fromStdString(WriteFace(dir, "p.bmp", Qt::darkBlue)));
    auto* other = new CHoverButton(page.get());
    other->setGeometry(100, 20, 40, 24);
    other->show();
    // Focus is only shown in the active window, so the test waits for activation before moving the
    // focus.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    other->setFocus();
    // Taken while the other button has the focus: every pixel must be the plain face colour.
    const QImage unfocused = Shot(button);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = Shot(button);
    EXPECT_EQ(test::CountPixels(unfocused, [&](QColor c) { return c != normal; }), 0);
    const int framePixels = test::CountPixels(focused, [&](QColor c) { return c != normal; });
    // At least 32 pixels, a quarter of the face's 128-pixel perimeter, must differ from the face.
    EXPECT_GT(framePixels, 2 * (40 + 24) / 4) << "a frame around the face";
    // Inside the face's edges: the face's outline stays as drawn.
    for (QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 23), QPoint(39, 23), QPoint(20, 0), QPoint(0, 12)})
        EXPECT_EQ(Pixel(focused, corner.x(), corner.y()), normal) << corner.x() << "," << corner.y();
    // A button wider than its face: the frame stays on the face.
    button->resize(60, 24);
    // Beyond the face's 40 columns only the white page shows, so the frame follows the face rather
    // than the widget.
    const QImage wide = Shot(button);
    for (int x = 40; x < 60; ++x)
        for (int y = 0; y < 24; ++y) ASSERT_EQ(Pixel(wide, x, y), QColor(Qt::white)) << x << "," << y;
    button->resize(40, 24);

    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    QTest::keyClick(button, Qt::Key_Space);
    // Return, Enter and Space each give exactly one click.
    EXPECT_EQ(clicks.count(), 3);
    button->EnableButton(false);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 3);
}

TEST_F(HoverButtonTest, ToolTipTextIsReplacedAndActivated) {
    // The second argument activates the tooltip; while it is false, the stored text is not set on
    // the widget.
    button->SetToolTipText(QStringLiteral("Load log"), false);
    EXPECT_EQ(button->ToolTipText(), QStringLiteral("Load log"));
    EXPECT_FALSE(button->ToolTipActive());
    EXPECT_TRUE(button->toolTip().isEmpty()) << "an inactive tooltip does not show";
    button->SetToolTipText(QStringLiteral("Help"), true);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Help"));
    // An empty text with false leaves both the stored text and the shown tooltip as they were.
    button->SetToolTipText(QString(), false);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Help")) << "an empty text changes nothing";
}

}  // namespace
}  // namespace velm
