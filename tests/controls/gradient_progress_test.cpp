/*
 * Paints a CGradientProgressCtrl into an image and checks its pixels. The checks cover an
 * out-of-range position, which leaves only the button face, and a full bar, which steps from red
 * to blue across 255 bands. They also cover a half bar, which ends at the first band edge past the
 * covered length, the percent text and a vertical bar that fills from the top. The last test calls
 * SetPos from a worker thread and reads the result on the GUI thread. FirstEdgeBeyond repeats the
 * bar's float band arithmetic, so expected edges round exactly as the painted ones do.
 */
#include <gtest/gtest.h>
#include <QTest>
#include <cmath>
#include <memory>
#include <thread>

#include "controls/gradient_progress.h"
#include "paint_helpers.h"

namespace velm {
namespace {

using test::Pixel;

// Converting to RGB32 gives every grab the same pixel format, so pixels compare as plain colours.
QImage Paint(CGradientProgressCtrl& bar) { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The first band edge past the covered length, as the bar computes it.
int FirstEdgeBeyond(int length, int extent) {
    // Computed in float, as the bar does, so the floor below lands on the same columns; in double
    // a boundary could round differently.
    const float bandSize = float(extent) / 255.0f;
    for (int i = 0; i < 255; ++i) {
        // For length 150 and extent 300, bandSize is about 1.1765: i = 127 gives floor(150.59) =
        // 150, which is not past 150, and i = 128 gives floor(151.76) = 151, which is returned.
        const int far = int(std::floor(float(i + 1) * bandSize));
        if (far > length) return far;
    }
    // Reached only when no band edge passes the length, as when the length covers the whole
    // extent.
    return extent;
}

TEST(GradientProgressTest, PositionsOutsideTheRangePaintTheButtonFace) {
    CGradientProgressCtrl bar;
    bar.resize(300, 20);
    bar.showPercent = true;
    const QColor face = ToQColor(GetSysColor(SystemColor::BtnFace));
    // showPercent is on, so even the percent text must not appear at these positions: every pixel
    // has to be the face colour.
    for (int position : {0, -5, 101}) {
        bar.SetPos(position);
        const QImage image = Paint(bar);
        EXPECT_EQ(test::CountPixels(image, [&](QColor c) { return c != face; }), 0) << position;
    }
}

TEST(GradientProgressTest, FullBarRunsFromRedToBlueInBands) {
    CGradientProgressCtrl bar;
    bar.resize(300, 20);
    bar.SetPos(100);
    const QImage image = Paint(bar);
    const float bandSize = 300.0f / 255.0f;
    for (int band : {0, 1, 100, 200, 254}) {
        // Band b starts at column floor(b * 300 / 255); band 200 starts at floor(235.29) = 235 and
        // is expected as (55, 0, 200).
        const int x = int(std::floor(band * bandSize));
        // 255 - band of red, band of blue: the channel steps are exactly 1.
        EXPECT_EQ(Pixel(image, x, 10), QColor(255 - band, 0, band)) << band;
    }
    const QColor background = ToQColor(bar.backgroundColor);
    // A full bar leaves no column unpainted.
    for (int x = 0; x < 300; ++x) EXPECT_NE(Pixel(image, x, 10), background) << x;
}

TEST(GradientProgressTest, HalfBarStopsAtTheBandThatCrossesTheLength) {
    CGradientProgressCtrl bar;
    bar.resize(300, 20);
    bar.SetPos(50);
    const QImage image = Paint(bar);
    // By the trace in FirstEdgeBeyond this is 151, so columns 0 to 150 are covered and the band
    // that straddles 150 runs to 150.
    const int edge = FirstEdgeBeyond(150, 300);
    ASSERT_GT(edge, 150);
    const QColor background = ToQColor(bar.backgroundColor);
    // The band that crosses the covered length is drawn whole, up to its own edge.
    EXPECT_NE(Pixel(image, edge - 1, 10), background);
    for (int x = edge; x < 300; x += 7) EXPECT_EQ(Pixel(image, x, 10), background) << x;
    EXPECT_EQ(Pixel(image, 299, 19), background);
    // Band 0 is pure red and reaches the top row, so the bands fill the full height.
    EXPECT_EQ(Pixel(image, 0, 0), QColor(255, 0, 0));
}

TEST(GradientProgressTest, PercentTextIsCentredInTheTextColour) {
    // The number is right-aligned in a field of three characters padded with spaces.
    EXPECT_EQ(CGradientProgressCtrl::PercentText(50, 0, 100), QStringLiteral(" 50 %"));
    EXPECT_EQ(CGradientProgressCtrl::PercentText(100, 0, 100), QStringLiteral("100 %"));
    EXPECT_EQ(CGradientProgressCtrl::PercentText(7, 0, 100), QStringLiteral("  7 %"));

    CGradientProgressCtrl bar;
    bar.resize(300, 24);
    bar.SetPos(100);
    // Nothing in the gradient counts as black: its red and blue channels always add up to 255.
    auto black = [](QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; };
    EXPECT_EQ(test::CountPixels(Paint(bar), black), 0);
    bar.showPercent = true;
    // With a text colour of 0 the text is drawn black, which is what the counts below look for.
    bar.textColor = 0;
    const QImage image = Paint(bar);
    EXPECT_GT(test::CountPixels(image, black), 10);
    // The text sits in the middle: nothing black near the two ends.
    EXPECT_EQ(test::CountPixels(image.copy(0, 0, 100, 24), black), 0);
    EXPECT_EQ(test::CountPixels(image.copy(200, 0, 100, 24), black), 0);
}

TEST(GradientProgressTest, VerticalBarFillsFromTheTop) {
    CGradientProgressCtrl bar;
    bar.SetVertical(true);
    bar.resize(20, 300);
    bar.SetPos(50);
    const QImage image = Paint(bar);
    EXPECT_EQ(Pixel(image, 10, 0), QColor(255, 0, 0));
    EXPECT_EQ(Pixel(image, 10, 299), ToQColor(bar.backgroundColor));
    // The vertical bar uses the same band edges along its height: row 151 is already background.
    EXPECT_EQ(Pixel(image, 10, FirstEdgeBeyond(150, 300)), ToQColor(bar.backgroundColor));
}

TEST(GradientProgressTest, PositionSetFromAWorkerShowsOnTheGuiThread) {
    CGradientProgressCtrl bar;
    bar.resize(300, 20);
    // The worker thread only sets the position; the paint below runs on the test's own thread.
    std::thread worker([&] { bar.SetPos(100); });
    worker.join();
    // Events the worker's SetPos posted are processed here, before the position and the pixels are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.GetPos(), 100);
    // Column 0 is band 0, which is red once the full position is shown.
    EXPECT_EQ(Pixel(Paint(bar), 0, 5), QColor(255, 0, 0));
}

}  // namespace
}  // namespace velm
