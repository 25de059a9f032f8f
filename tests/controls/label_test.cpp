/*
 * Tests CLabel on a red page. The cases cover its background modes (button face without a brush, a
 * solid brush, transparent), text colour and gradient band colours. Others cover the flashing
 * timer state, text-format flags chosen by alignment and centre-image style, font-description
 * setters, rotated text and link clicks recorded by UrlCapture. InkBounds finds the box of dark
 * pixels for position checks. Count grabs the label and counts pixels within a tolerance of a
 * colour.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>
#include <cmath>
#include <memory>

#include "controls/label.h"
#include "paint_helpers.h"
#include "url_capture.h"

namespace velm {
namespace {

using test::MakePage;
using test::Pixel;
using test::Shot;

// Where dark text was drawn on a light background.
QRect InkBounds(const QImage& image) {
    // A default QRect is null, and uniting it with the first dark pixel's 1 x 1 rectangle gives
    // that pixel; an image without ink stays null.
    QRect ink;
    // Only the red channel is tested, which is enough for black text on the white backgrounds
    // these tests use.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).red() < 100) ink |= QRect(x, y, 1, 1);
    return ink;
}

class LabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A red page makes transparency visible, since no label colour used here is pure red.
        page.reset(MakePage(QColor(255, 0, 0)));
        label = new CLabel(page.get());
        label->setGeometry(10, 10, 300, 60);
        page->show();
    }
    int Count(QColor colour, int tolerance = 0) {
        return test::CountPixels(Shot(label), [&](QColor c) { return test::Near(c, colour, tolerance); });
    }
    std::unique_ptr<QWidget> page;
    CLabel* label = nullptr;
};

TEST_F(LabelTest, OpaqueLabelPaintsItsBackgroundAndTransparentOneThePage) {
    const QColor face = ToQColor(GetSysColor(SystemColor::BtnFace));
    EXPECT_EQ(Pixel(Shot(label), 2, 2), face) << "no background brush: the button face";
    label->SetBackgroundColor(Rgb(0, 128, 0));
    EXPECT_TRUE(label->HasBackgroundBrush());
    EXPECT_EQ(Pixel(Shot(label), 2, 2), QColor(0, 128, 0));

    label->SetTransparent(true);
    // Transparent, the label paints nothing behind its text, and the green brush is gone entirely.
    EXPECT_EQ(Pixel(Shot(label), 2, 2), QColor(255, 0, 0)) << "the page shows through";
    EXPECT_EQ(Count(QColor(0, 128, 0)), 0);

    // Turning transparency off keeps the style but paints the background again.
    label->SetTransparent(false);
    // The transparent style flag stays set while the background is painted again.
    EXPECT_TRUE(label->HasTransparentStyle());
    EXPECT_EQ(Pixel(Shot(label), 2, 2), QColor(0, 128, 0));
}

TEST_F(LabelTest, TextIsDrawnInTheTextColour) {
    label->SetBackgroundColor(Rgb(255, 255, 255));
    // Each font setter returns the label, so calls chain.
    label->SetFontName(QStringLiteral("DejaVu Sans")).SetFontSize(20).SetFontBold(true);
    label->SetLabelText(QStringLiteral("MMMM"));
    label->SetTextColor(Rgb(0, 0, 255));
    EXPECT_GT(Count(QColor(0, 0, 255)), 20);
    label->SetTextColor(Rgb(0, 160, 0));
    // Changing the colour repaints the whole text: no pixel of the old blue is left.
    EXPECT_EQ(Count(QColor(0, 0, 255)), 0);
    EXPECT_GT(Count(QColor(0, 160, 0)), 20);
    // Transparent: the text stands on the page.
    label->SetTransparent(true);
    EXPECT_GT(Count(QColor(0, 160, 0)), 20);
    // Transparent, the white brush colour is no longer painted at all.
    EXPECT_EQ(Count(QColor(255, 255, 255)), 0);
}

TEST_F(LabelTest, GradientUsesOneBandPerColumnOnNarrowLabels) {
    label->resize(50, 20);
    label->SetBackgroundColor(Rgb(0, 0, 0), Rgb(255, 0, 0), true);
    // The third argument selects gradient mode, which clears the solid brush.
    EXPECT_FALSE(label->HasBackgroundBrush()) << "gradient mode keeps no brush";
    const QImage image = Shot(label);
    for (int x = 0; x < 50; ++x)
        EXPECT_EQ(Pixel(image, x, 10), ToQColor(CLabel::GradientBandColor(Rgb(0, 0, 0), Rgb(255, 0, 0), x, 50))) << x;
    EXPECT_EQ(Pixel(image, 0, 10), QColor(0, 0, 0));
    // In integer steps: 255 * 256 / 50 = 1305, times 49 is 63945, shifted right by 8 is 249, so
    // the last column is red 249 rather than 255.
    EXPECT_EQ(Pixel(image, 49, 10), QColor((255 * 256 / 50 * 49) >> 8, 0, 0));
}

TEST_F(LabelTest, GradientOnWideLabelsHasHundredBandsAndTheLastReachesTheEdge) {
    // 305 / 100 gives bands 3 wide; the last band takes the 5 left-over pixels as well, running
    // from column 297 to 304.
    label->resize(305, 20);  // 100 bands of 3 pixels, the last one 8 wide
    label->SetBackgroundColor(Rgb(0, 0, 0), Rgb(0, 0, 200), true);
    const QImage image = Shot(label);
    EXPECT_EQ(Pixel(image, 0, 5), Pixel(image, 2, 5));
    // Columns 0 to 2 form band 0, and band 1 begins at column 3.
    EXPECT_NE(Pixel(image, 2, 5), Pixel(image, 3, 5));
    const QColor last = ToQColor(CLabel::GradientBandColor(Rgb(0, 0, 0), Rgb(0, 0, 200), 99, 100));
    EXPECT_EQ(Pixel(image, 297, 5), last);
    // The last band's colour reaches the label's final column.
    EXPECT_EQ(Pixel(image, 304, 5), last);
}

TEST_F(LabelTest, TextFlashingAlternatesWithBlackWithoutABrush) {
    label->SetTransparent(true);
    label->SetFontName(QStringLiteral("DejaVu Sans")).SetFontSize(20).SetFontBold(true);
    label->SetLabelText(QStringLiteral("MMMM"));
    label->SetTextColor(Rgb(0, 0, 255));
    label->SetTextFlashing(true);
    // Flashing starts a timer whose id is nonzero while it runs.
    ASSERT_NE(label->FlashTimerId(), 0);
    EXPECT_EQ(label->FlashKind(), 1);
    // Flashing starts in the off phase, in which the text is drawn black instead of its colour.
    EXPECT_EQ(Count(QColor(0, 0, 255)), 0) << "off phase: black";
    EXPECT_GT(Count(QColor(0, 0, 0)), 20);
    // A timer event carrying the flash timer's id drives one tick at once, without waiting for the
    // timer.
    QTimerEvent tick(label->FlashTimerId());
    QCoreApplication::sendEvent(label, &tick);
    EXPECT_TRUE(label->FlashPhase());
    EXPECT_GT(Count(QColor(0, 0, 255)), 20);

    label->SetTextFlashing(false);
    EXPECT_EQ(label->FlashKind(), 0);
    EXPECT_EQ(label->FlashTimerId(), 0);
    // Background flashing keeps its kind when turned off; only the timer stops.
    label->SetBackgroundFlashing(true);
    EXPECT_EQ(label->FlashKind(), 2);
    label->SetBackgroundFlashing(false);
    // Turning background flashing off kills the timer but keeps kind 2, unlike text flashing,
    // which returns to kind 0.
    EXPECT_EQ(label->FlashKind(), 2);
    EXPECT_EQ(label->FlashTimerId(), 0);
}

TEST_F(LabelTest, StylesChooseTheTextFormat) {
    label->SetLabelText(QStringLiteral("one line"));
    // A plain label word-wraps and aligns left by default.
    EXPECT_TRUE(label->TextFlags() & Qt::TextWordWrap);
    EXPECT_TRUE(label->TextFlags() & Qt::AlignLeft);
    label->SetAlign(LabelAlign::Right);
    EXPECT_TRUE(label->TextFlags() & Qt::AlignRight);
    label->SetAlign(LabelAlign::LeftNoWordWrap);
    EXPECT_FALSE(label->TextFlags() & Qt::TextWordWrap);
    label->SetLabelText(QStringLiteral("a\tb"));
    // A tab in the text adds tab expansion to the flags.
    EXPECT_TRUE(label->TextFlags() & Qt::TextExpandTabs);

    label->SetCenterImage(true);
    label->SetLabelText(QStringLiteral("one line"));
    // With the centre-image style, text without a line break is centred on both axes as a single
    // line.
    EXPECT_EQ(label->TextFlags() & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask | Qt::TextSingleLine),
              Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine);
    label->SetLabelText(QStringLiteral("two\r\nlines"));
    // A line break turns that into horizontal centring from the top, with neither single-line nor
    // word wrap set.
    EXPECT_EQ(label->TextFlags() &
                  (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask | Qt::TextSingleLine | Qt::TextWordWrap),
              Qt::AlignHCenter | Qt::AlignTop);
}

TEST_F(LabelTest, CenteredSingleLineSitsInTheMiddle) {
    label->SetBackgroundColor(Rgb(255, 255, 255));
    label->SetFontName(QStringLiteral("DejaVu Sans")).SetFontSize(12).SetTextColor(Rgb(0, 0, 0));
    label->SetCenterImage(true);
    label->SetLabelText(QStringLiteral("IIII"));
    const QImage image = Shot(label);
    const QRect ink = InkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    const int top = ink.top(), bottom = ink.bottom(), left = ink.left(), right = ink.right();
    // The ink's middle must lie within 4 pixels of the label's middle on both axes.
    EXPECT_NEAR((top + bottom) / 2.0, image.height() / 2.0, 4);
    EXPECT_NEAR((left + right) / 2.0, image.width() / 2.0, 4);
}

TEST_F(LabelTest, FontSettersEditTheDescription) {
    CLabel& same = label->SetFontName(QStringLiteral("Arial")).SetFontSize(12).SetFontBold(true).SetTransparent(true);
    EXPECT_EQ(&same, label) << "setters chain";
    EXPECT_EQ(label->Font().faceName, QStringLiteral("Arial"));
    // The height is stored as a negative pixel size: 12 points at 96 dpi give -round(12 * 96 / 72)
    // = -16.
    EXPECT_EQ(label->Font().height, -static_cast<int>(std::lround(12.0 * label->logicalDpiY() / 72.0)));
    // Bold is weight 700; clearing bold gives 400, as checked below.
    EXPECT_EQ(label->Font().weight, 700);
    EXPECT_TRUE(label->PaintFont().bold());
    label->SetFontBold(false).SetFontItalic(true).SetFontUnderline(true);
    EXPECT_EQ(label->Font().weight, 400);
    EXPECT_TRUE(label->PaintFont().italic());
    EXPECT_TRUE(label->PaintFont().underline());
    label->SetFontName(QString(40, QLatin1Char('x')));
    // A 40-character name is cut to 31 characters.
    EXPECT_EQ(label->Font().faceName.size(), 31);
    label->SetTextAngle(90, true);
    // The angle is stored times ten: 90 becomes 900.
    EXPECT_EQ(label->Font().escapement, 900);
    label->SetSunkenEdge(true);
    EXPECT_TRUE(label->HasSunkenEdge());
    // The sunken edge is carried by the frame style, which is set while it is on and cleared
    // after.
    EXPECT_NE(label->frameStyle(), QFrame::NoFrame);
    label->SetSunkenEdge(false);
    EXPECT_EQ(label->frameStyle(), QFrame::NoFrame);
}

TEST_F(LabelTest, RotatedTextTurnsAroundTheMiddle) {
    label->resize(80, 180);
    label->SetBackgroundColor(Rgb(255, 255, 255));
    label->SetFontName(QStringLiteral("DejaVu Sans")).SetFontSize(14).SetTextColor(Rgb(0, 0, 0));
    label->SetLabelText(QStringLiteral("MMMM"));
    label->SetTextAngle(90, true);
    const QImage image = Shot(label);
    const QRect ink = InkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    const int top = ink.top(), bottom = ink.bottom(), left = ink.left(), right = ink.right();
    // Turned a quarter counter-clockwise: the text runs upwards from the middle.
    EXPECT_GT(bottom - top, right - left);
    // It ends near the middle row, so it runs upwards from there rather than across the whole
    // height.
    EXPECT_LE(bottom, image.height() / 2 + 2);
}

TEST_F(LabelTest, LinkClicksOpenTheTargetTheTextOrTheMailAddress) {
    test::UrlCapture urls;
    label->SetLabelText(QStringLiteral("https://www.velm.example/page"));
    QTest::mouseClick(label, Qt::LeftButton);
    // A click opens nothing until a link mode is set.
    EXPECT_TRUE(urls.opened.empty()) << "a plain label opens nothing";

    label->SetHyperlink(true, false);
    // Notifies reports true after SetHyperlink(true, false), and false after SetHyperlink(false,
    // false) at the end.
    EXPECT_TRUE(label->Notifies());
    // In hyperlink mode the label's own text is opened as the URL.
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://www.velm.example/page")));

    // A link target replaces the text as the URL to open.
    label->SetLinkTarget(QStringLiteral("https://other.example/"));
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[1], QUrl(QStringLiteral("https://other.example/")));

    label->SetLabelText(QStringLiteral("someone@velm.example"));
    label->SetMailtoLink(true, false);
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 3u);
    // In mail mode the text gets a mailto scheme and the link target set earlier plays no part.
    EXPECT_EQ(urls.opened[2], QUrl(QStringLiteral("mailto:someone@velm.example"))) << "the target is ignored";

    QSignalSpy notified(label, &CLabel::Notified);
    // The second argument makes the label emit Notified instead of opening anything.
    label->SetHyperlink(true, true);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(urls.opened.size(), 3u) << "a notifying label leaves the click to its parent";
    ASSERT_EQ(notified.count(), 1);
    // The signal's first argument is the code 0x8200.
    EXPECT_EQ(notified[0][0].toInt(), 0x8200);
    label->SetHyperlink(false, false);
    EXPECT_FALSE(label->Notifies());
    // Clearing the hyperlink also resets the link mode to 0.
    EXPECT_EQ(label->LinkMode(), 0);
}

}  // namespace
}  // namespace velm
