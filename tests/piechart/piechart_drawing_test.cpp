// Drawing of the pie chart into pictures: projection, front and back slices,
// the order of the parts, hit tests, selection and saving.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cmath>

#include "tests/piechart/piechart_support.h"

namespace velm {
namespace {

using test::AddSweeps;
using test::MakeChart;
using Kind = CPieChartWnd::PartKind;
using Part = CPieChartWnd::Part;

// A flat, square pie (no tilt) projects every angle onto itself, so that the
// slices land where their sweeps put them.
std::unique_ptr<CPieChartWnd> FlatChart(float startAngle, const std::vector<double>& sweeps) {
    auto chart = MakeChart(600, 400);
    chart->SetChartRect(QRect(40, 100, 200, 200));
    chart->SetLegendRect(QRect(300, 100, 250, 200));
    chart->SetStartAngle(startAngle);
    AddSweeps(*chart, sweeps);
    return chart;
}

struct Expected {
    int key, code;
    Kind kind;
    float from = 0, to = 0;  // wall pieces only
};

// Builds a one-line trace of a recorded part; the names are indexed by the kind's integer value,
// so they must follow the enumerators' order from BottomFace to Wall.
std::string Describe(const Part& p) {
    const char* names[] = {"bottom", "top", "cutS", "cutE", "wall"};
    std::string s =
        "key " + std::to_string(p.key) + " code " + std::to_string(p.code) + " " + names[static_cast<int>(p.kind)];
    // Only wall pieces carry an angle range, rounded to whole degrees for reading, so 179.996
    // prints as 180.
    if (p.kind == Kind::Wall) s += " " + std::to_string(std::lround(p.from)) + "->" + std::to_string(std::lround(p.to));
    return s;
}

// Joins one line per part, giving the whole recorded painting order as trace text.
std::string Describe(const std::vector<Part>& parts) {
    std::string s;
    for (const Part& p : parts) s += Describe(p) + "\n";
    return s;
}

// The trace of the whole recorded list is attached first, so any mismatch below prints the actual
// order next to the failing index.
void ExpectParts(const std::vector<Part>& got, const std::vector<Expected>& want) {
    SCOPED_TRACE(Describe(got));
    // ASSERT stops the test on a count mismatch, before the loop could index past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].key, want[i].key);
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].kind, want[i].kind);
        // Wall pieces are matched on their angle range within 0.01 degrees; the other kinds have
        // no range to compare.
        if (want[i].kind == Kind::Wall) {
            EXPECT_NEAR(got[i].from, want[i].from, 0.01);
            EXPECT_NEAR(got[i].to, want[i].to, 0.01);
        }
    }
}

// One-letter aliases keep the expected-part tables below readable.
constexpr Kind B = Kind::BottomFace, T = Kind::TopFace, S = Kind::CutFaceStart, E = Kind::CutFaceEnd, W = Kind::Wall;

TEST(PieChartDrawing, HalfAndHalfFromZeroHasTheFirstSliceInFront) {
    auto chart = MakeChart(600, 400);
    test::StyleLikeSourcePage(*chart);
    // Equal values give two halves, slice 0 from 0 to 180 and slice 1 from 180 to 360.
    chart->AddItem("Used Space", "Used Space", 50, 0xFF6E78FD, false);
    chart->AddItem("Free Space", "Free Space", 50, 0xFFFF7B32, false);
    chart->Render();
    // The front key is the slice that covers 90 degrees and the back key the one that covers 270,
    // as every case below bears out.
    EXPECT_EQ(chart->FrontKey(), 0);
    EXPECT_EQ(chart->BackKey(), 1);
    // Halves split at 0 and 180 still project to 180 degrees each, even with the tilt set by the
    // page style.
    EXPECT_NEAR(chart->ItemAt(0)->projectedSweep, 180, 0.01);
    EXPECT_NEAR(chart->ItemAt(1)->projectedSweep, 180, 0.01);
    // Back slice first (its far wall under everything), the front slice last.
    ExpectParts(chart->LastParts(), {{1, 2, B},
                                     {1, 2, W, 180, 360},
                                     {1, 2, E},
                                     {1, 2, S},
                                     {1, 2, T},
                                     {0, 3, B},
                                     {0, 3, E},
                                     {0, 3, S},
                                     {0, 3, W, 0, 180},
                                     {0, 3, T}});
}

TEST(PieChartDrawing, TiltChangesProjectedSweepsButKeepsTheTurn) {
    auto chart = MakeChart(600, 400);
    test::StyleLikeSourcePage(*chart);
    chart->SetChartRect(QRect(40, 100, 200, 200));
    chart->SetStartAngle(20);
    // Slices run 20 to 70, 70 to 200 and 200 to 380, so slice 1 covers 90 and slice 2 covers 270.
    AddSweeps(*chart, {50, 130, 180});
    chart->Render();
    // The projection moves the slice edges, but the projected sweeps must still sum to a full
    // turn.
    float total = 0;
    for (int k = 0; k < 3; ++k) total += chart->ItemAt(k)->projectedSweep;
    EXPECT_NEAR(total, 360, 0.01);
    // Seen at 60 degrees a 50-degree slice near the right end looks narrower.
    EXPECT_LT(chart->ItemAt(0)->projectedSweep, 45);
    EXPECT_EQ(chart->FrontKey(), 1);
    EXPECT_EQ(chart->BackKey(), 2);
}

// One chart per row of the slice painter's and the spanning painter's cases;
// the slices are placed so that each row is reached by the painting order.
struct OrderCase {
    // Case name, shown in traces and turned into the test name.
    const char* rows;
    float start;
    std::vector<double> sweeps;
    // Expected front and back keys, followed by the parts in the order they are recorded.
    int front, back;
    std::vector<Expected> parts;
};

// Parameterised fixture with no state; every case builds its own flat chart.
class PieChartPartOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PieChartPartOrder, RecordsThePartsOfEachCase) {
    const OrderCase& c = GetParam();
    // A flat chart keeps wall angles equal to the sweep angles, so the expected ranges can be read
    // straight off start and sweeps.
    auto chart = FlatChart(c.start, c.sweeps);
    chart->Render();
    EXPECT_EQ(chart->FrontKey(), c.front);
    EXPECT_EQ(chart->BackKey(), c.back);
    ExpectParts(chart->LastParts(), c.parts);
}

// Walls are split at 0 and 180 degrees. Codes 2 and 3 mark the back and front slices, and codes 1
// and 0 mark slices on the left and right. A slice covering both front and back is recorded twice,
// as code 6 or 7 first and code 4 or 5 last, with the other slices between. Order: back, then the
// left side from back to front, then the right side likewise, then front.
INSTANTIATE_TEST_SUITE_P(Cases, PieChartPartOrder,
                         ::testing::Values(
                             // back 250->400 crosses 0 (code 2); a left slice crosses 180; a plain front slice
                             OrderCase{"back across 0, left across 180, plain front",
                                       250,
                                       {150, 100, 110},
                                       1,
                                       0,
                                       {{0, 2, B},
                                        {0, 2, W, 250, 360},
                                        {0, 2, E},
                                        {0, 2, W, 0, 40},
                                        {0, 2, S},
                                        {0, 2, T},
                                        {2, 1, B},
                                        {2, 1, E},
                                        {2, 1, W, 180, 250},
                                        {2, 1, S},
                                        {2, 1, W, 140, 180},
                                        {2, 1, T},
                                        {1, 3, B},
                                        {1, 3, E},
                                        {1, 3, S},
                                        {1, 3, W, 40, 140},
                                        {1, 3, T}}},
                             // back 160->300 crosses 180 (code 2); a right slice crosses 0
                             OrderCase{"back across 180, right across 0",
                                       60,
                                       {100, 140, 120},
                                       0,
                                       1,
                                       {{1, 2, B},
                                        {1, 2, W, 180, 300},
                                        {1, 2, S},
                                        {1, 2, W, 160, 180},
                                        {1, 2, E},
                                        {1, 2, T},
                                        {2, 0, B},
                                        {2, 0, S},
                                        {2, 0, W, 300, 360},
                                        {2, 0, E},
                                        {2, 0, W, 0, 60},
                                        {2, 0, T},
                                        {0, 3, B},
                                        {0, 3, E},
                                        {0, 3, S},
                                        {0, 3, W, 60, 160},
                                        {0, 3, T}}},
                             // back from 100 past 360
                             OrderCase{"from the front half past 360",
                                       100,
                                       {270, 90},
                                       1,
                                       0,
                                       {{0, 2, B},
                                        {0, 2, W, 180, 360},
                                        {0, 2, W, 100, 180},
                                        {0, 2, W, 0, 10},
                                        {0, 2, S},
                                        {0, 2, E},
                                        {0, 2, T},
                                        {1, 3, B},
                                        {1, 3, E},
                                        {1, 3, S},
                                        {1, 3, W, 10, 100},
                                        {1, 3, T}}},
                             // front from 350 past 540
                             OrderCase{"from the back half past 540",
                                       350,
                                       {200, 160},
                                       0,
                                       1,
                                       {{1, 2, B},
                                        {1, 2, W, 190, 350},
                                        {1, 2, E},
                                        {1, 2, S},
                                        {1, 2, T},
                                        {0, 3, B},
                                        {0, 3, S},
                                        {0, 3, E},
                                        {0, 3, W, 350, 360},
                                        {0, 3, W, 180, 190},
                                        {0, 3, W, 0, 180},
                                        {0, 3, T}}},
                             // plain slices on every side: codes 0, 1, 2 and 3 of the last row
                             OrderCase{"plain slices on both sides",
                                       5,
                                       {50, 80, 40, 20, 110, 60},
                                       1,
                                       4,
                                       {{4, 2, B},        {4, 2, W, 195, 305}, {4, 2, E},           {4, 2, S},
                                        {4, 2, T},        {3, 1, B},           {3, 1, E},           {3, 1, W, 180, 195},
                                        {3, 1, S},        {3, 1, W, 175, 180}, {3, 1, T},           {2, 1, B},
                                        {2, 1, E},        {2, 1, W, 135, 175}, {2, 1, S},           {2, 1, T},
                                        {5, 0, B},        {5, 0, S},           {5, 0, W, 305, 360}, {5, 0, E},
                                        {5, 0, W, 0, 5},  {5, 0, T},           {0, 0, B},           {0, 0, S},
                                        {0, 0, W, 5, 55}, {0, 0, E},           {0, 0, T},           {1, 3, B},
                                        {1, 3, E},        {1, 3, S},           {1, 3, W, 55, 135},  {1, 3, T}}},
                             // one slice at front and back, the rest on its right: codes 6 and 4
                             OrderCase{
                                 "whole circle from 0",
                                 0,
                                 {360},
                                 0,
                                 0,
                                 {{0, 6, B}, {0, 6, W, 180, 360}, {0, 6, E}, {0, 4, S}, {0, 4, W, 0, 180}, {0, 4, T}}},
                             OrderCase{"spanning from 80 past 360",
                                       80,
                                       {300, 60},
                                       0,
                                       0,
                                       {{0, 6, B},
                                        {0, 6, W, 180, 360},
                                        {0, 6, W, 0, 20},
                                        {0, 6, E},
                                        {1, 0, B},
                                        {1, 0, S},
                                        {1, 0, W, 20, 80},
                                        {1, 0, E},
                                        {1, 0, T},
                                        {0, 4, S},
                                        {0, 4, W, 80, 180},
                                        {0, 4, T}}},
                             OrderCase{"spanning from 300 past 630",
                                       300,
                                       {340, 20},
                                       0,
                                       0,
                                       {{0, 6, B},
                                        {0, 6, W, 180, 280},
                                        {0, 6, E},
                                        {1, 0, B},
                                        {1, 0, S},
                                        {1, 0, W, 280, 300},
                                        {1, 0, E},
                                        {1, 0, T},
                                        {0, 4, S},
                                        {0, 4, W, 300, 360},
                                        {0, 4, W, 0, 180},
                                        {0, 4, T}}},
                             // one slice at front and back, the rest on its left: codes 7 and 5
                             OrderCase{"spanning from 100",
                                       100,
                                       {355, 5},
                                       0,
                                       0,
                                       {{0, 7, B},
                                        {0, 7, W, 180, 360},
                                        {0, 7, W, 100, 180},
                                        {0, 7, S},
                                        {1, 1, B},
                                        {1, 1, E},
                                        {1, 1, W, 95, 100},
                                        {1, 1, S},
                                        {1, 1, T},
                                        {0, 5, E},
                                        {0, 5, W, 0, 95},
                                        {0, 5, T}}},
                             OrderCase{"spanning from 200",
                                       200,
                                       {345, 15},
                                       0,
                                       0,
                                       {{0, 7, B},
                                        {0, 7, W, 200, 360},
                                        {0, 7, S},
                                        {1, 1, B},
                                        {1, 1, E},
                                        {1, 1, W, 185, 200},
                                        {1, 1, S},
                                        {1, 1, T},
                                        {0, 5, E},
                                        {0, 5, W, 180, 185},
                                        {0, 5, W, 0, 180},
                                        {0, 5, T}}},
                             // starting exactly at the back: the other slice is drawn as well
                             OrderCase{"spanning from 270",
                                       270,
                                       {300, 60},
                                       0,
                                       0,
                                       {{0, 7, B},
                                        {0, 7, W, 270, 360},
                                        {0, 7, S},
                                        {1, 1, B},
                                        {1, 1, E},
                                        {1, 1, W, 210, 270},
                                        {1, 1, S},
                                        {1, 1, T},
                                        {0, 5, E},
                                        {0, 5, W, 180, 210},
                                        {0, 5, W, 0, 180},
                                        {0, 5, T}}}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "back
                             // across 0, left across 180" becomes
                             // "back_across_0__left_across_180"; the row names must stay distinct.
                             std::string name = info.param.rows;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Points of the tilted pie of the source page: chart area 200 x 200 at (40, 100).
struct Tilted {
    // The chart is created in the member initializer, so the constructor body can already style
    // it.
    std::unique_ptr<CPieChartWnd> chart = MakeChart(600, 400);
    Tilted() {
        test::StyleLikeSourcePage(*chart);
        chart->SetChartRect(QRect(40, 100, 200, 200));
        // A thickness of 15 and the page style's tilt give the top and bottom faces worked out
        // below.
        chart->SetThickness(15);
        chart->SetTransparency(40);
    }
    // c = 200 x 60 / 180 = 66: middle ellipse 200 x 68 around (140, 200);
    // ratio 15 / 98, lift trunc(66 x 0.153 / 2) = 5: top face 161 ... 229, bottom face 171 ... 239.
    QPointF TopFront() const { return {140, 215}; }
    // Above the top face's centre line at y 195, so it falls on the back half, 180 to 360.
    QPointF TopBack() const { return {140, 180}; }
    QPointF FrontWall() const { return {140, 234}; }  // between the top and the bottom face's front edges
    // Outside the chart rectangle, which spans x 40 to 240 and y 100 to 300, so only the panel is
    // there.
    QPointF Panel() const { return {20, 20}; }
};

TEST(PieChartHitTest, TopFaceAndWallSelectTheirSliceAndThePanelNone) {
    Tilted t;
    t.chart->AddItem("Used Space", "Used Space", 50, 0xFF6E78FD, false);
    t.chart->AddItem("Free Space", "Free Space", 50, 0xFFFF7B32, false);
    t.chart->Render();
    // (140, 200) lies 5 pixels below the top face's centre line at 195, so it falls on front slice
    // 0. (60, 190) lies left of and above that line, so it falls on slice 1. (590, 390) is the
    // window's far corner.
    const struct {
        QPointF at;
        int key;
    } clicks[] = {{t.TopFront(), 0}, {t.TopBack(), 1}, {t.FrontWall(), 0}, {t.Panel(), -1},
                  {{140, 200}, 0},   {{60, 190}, 1},   {{590, 390}, -1}};
    for (auto c : clicks) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        // HitTest also sets the selection: a hit selects that slice, and a miss clears it to null.
        EXPECT_EQ(t.chart->HitTest(c.at), c.key);
        PieChartItem* selected = t.chart->GetSelectedItem();
        EXPECT_EQ(selected, c.key < 0 ? nullptr : t.chart->ItemAt(c.key));
    }
}

TEST(PieChartHitTest, SelectionRecoloursOnlyTheSelectedSlice) {
    Tilted t;
    t.chart->AddItem("Used Space", "Used Space", 50, 0xFF6E78FD, false);
    t.chart->AddItem("Free Space", "Free Space", 50, 0xFFFF7B32, false);
    // Rendered with nothing selected, as the reference image.
    const QImage before = t.chart->Render();
    // Selects slice 0 through its wall rather than its top face.
    ASSERT_EQ(t.chart->HitTest(t.FrontWall()), 0);
    const QImage after = t.chart->Render();
    // The selected slice is drawn differently, both on its top face and on its wall.
    for (QPointF p : {t.TopFront(), t.FrontWall()})
        EXPECT_NE(before.pixel(p.toPoint()), after.pixel(p.toPoint())) << p.x() << "," << p.y();
    // The other slice and the panel keep their exact pixels.
    EXPECT_EQ(before.pixel(t.TopBack().toPoint()), after.pixel(t.TopBack().toPoint()));
    EXPECT_EQ(before.pixel(t.Panel().toPoint()), after.pixel(t.Panel().toPoint()));
    // A click on the panel clears the selection again.
    EXPECT_EQ(t.chart->HitTest(t.Panel()), -1);
    // With the selection cleared, the image matches the unselected one pixel for pixel.
    EXPECT_EQ(t.chart->Render(), before);
}

TEST(PieChartDrawing, AFullDriveIsDrawnWhole) {
    Tilted t;
    // A value over 100 and a zero-valued second item: the zero value is refused, so one slice
    // fills the circle.
    t.chart->AddItem("Used Space", "Used Space", 101, 0xFF6E78FD, false);
    EXPECT_EQ(t.chart->AddItem("Free Space", "Free Space", 0, 0xFFFF7B32, false), nullptr);
    const QImage image = t.chart->Render();
    // The panel colour serves as the reference for "nothing drawn here".
    const QRgb panel = image.pixel(t.Panel().toPoint());
    // Every side of the top face and the front wall carry the slice.
    for (QPointF p : {t.TopFront(), t.TopBack(), QPointF(60, 195), QPointF(220, 195), t.FrontWall()}) {
        const QRgb c = image.pixel(p.toPoint());
        EXPECT_NE(c, panel) << p.x() << "," << p.y();
        EXPECT_GT(qBlue(c), qRed(c)) << p.x() << "," << p.y();  // the slice's blue
    }
    // Both top face and wall of the single slice hit key 0.
    EXPECT_EQ(t.chart->HitTest(t.TopFront()), 0);
    EXPECT_EQ(t.chart->HitTest(t.FrontWall()), 0);
}

TEST(PieChartDrawing, NoTiltMakesTheFacesCoincide) {
    // Slices run 0 to 120 and 120 to 360 around the centre (140, 200).
    auto chart = FlatChart(0, {120, 240});
    const QImage image = chart->Render();
    // (140, 250) sits straight below the centre at 90 degrees, inside slice 0.
    EXPECT_EQ(chart->HitTest({140, 150}), 1);  // above the centre: 180 ... 360
    EXPECT_EQ(chart->HitTest({140, 250}), 0);
    EXPECT_EQ(chart->HitTest({140, 305}), -1);  // no wall below the face
    // Below the pie's bottom edge at y 300 nothing is painted, so the pixel equals the panel's.
    EXPECT_EQ(image.pixel(140, 305), image.pixel(20, 20));
}

TEST(PieChartDrawing, DegenerateChartsDrawWithoutFault) {
    // A centre click, a window of a few pixels, no slices, a pie area of 1 pixel.
    auto tiny = MakeChart(4, 3);
    test::StyleLikeSourcePage(*tiny);
    AddSweeps(*tiny, {180, 180});
    EXPECT_FALSE(tiny->Render().isNull());
    // The result is not checked; the click must only complete.
    tiny->HitTest({2, 1});

    // With no items, the render still returns an image, no point hits, and the scroll bar stays
    // hidden.
    auto empty = MakeChart(600, 400);
    test::StyleLikeSourcePage(*empty);
    EXPECT_FALSE(empty->Render().isNull());
    EXPECT_EQ(empty->HitTest({140, 200}), -1);
    EXPECT_TRUE(empty->ScrollBar()->isHidden());

    auto dot = MakeChart(600, 400);
    // Tilt set explicitly on a 1 by 1 pie area, so the projected ellipse is below a pixel in
    // height.
    dot->SetInclination(60);
    dot->SetChartRect(QRect(100, 100, 1, 1));
    AddSweeps(*dot, {90, 90, 180});
    dot->Render();
    // Clicks on the pixel corner and the half pixel only need to complete.
    dot->HitTest({100, 100});
    dot->HitTest({100.5, 100.5});
    // Reaching this line is the pass condition.
    SUCCEED();
}

TEST(PieChartDrawing, LegendShowsRowsAndPercentages) {
    auto chart = MakeChart(600, 400);
    test::StyleLikeSourcePage(*chart);
    chart->SetLegendRect(QRect(320, 110, 260, 200));
    // The values sum to 100, giving fractions from 7.5 and 92.5.
    chart->AddItem("A", "A", 7.5, 0xFF00FF00, false);
    chart->AddItem("B", "B", 92.5, 0xFFFF0000, false);
    const QImage image = chart->Render();
    // Colour boxes at the left of each row in the slice colours.
    int green = 0, red = 0;
    // Counts exact slice-colour pixels over the legend rectangle, 260 by 200; more than 100 of
    // each means a filled colour box, not a stray pixel.
    for (int y = 110; y < 310; ++y)
        for (int x = 320; x < 580; ++x) {
            const QRgb c = image.pixel(x, y);
            if (c == 0xFF00FF00) ++green;
            if (c == 0xFFFF0000) ++red;
        }
    EXPECT_GT(green, 100);
    EXPECT_GT(red, 100);
    // The first item's fraction, from 7.5 of 100, is printed with a zero-padded two-digit whole
    // part and two decimals.
    EXPECT_EQ(CPieChartWnd::PercentText(chart->ItemAt(0)->fraction), "07.50%");
}

TEST(PieChartSave, SavesByTheExtensionAsImageType) {
    // The temporary directory and its files are removed when dir leaves scope.
    QTemporaryDir dir;
    auto chart = MakeChart(320, 200);
    AddSweeps(*chart, {100, 260});
    const struct {
        const char* name;
        bool saved;
    } cases[] = {{"chart.png", true}, {"chart.bmp", true}, {"chart", false}, {"chart.nonsense", false}};
    for (auto c : cases) {
        const QString path = dir.filePath(c.name);
        // The save is only requested here; the Render that follows is where the test expects the
        // file to exist.
        chart->SaveAsImage(path);
        chart->Render();
        EXPECT_EQ(QFile::exists(path), c.saved) << c.name;
        if (c.saved) {
            // The saved image has the window's size, 320 by 200.
            EXPECT_EQ(QImageReader(path).size(), QSize(320, 200));
        }
    }
    // The request is done with one paint.
    QFile::remove(dir.filePath("chart.png"));
    chart->Render();
    EXPECT_FALSE(QFile::exists(dir.filePath("chart.png")));
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

TEST(PieChartDrawing, ExplodedSlicesMoveAlongTheirMiddle) {
    auto chart = test::MakeChart(600, 400);
    chart->SetChartRect(QRect(40, 100, 200, 200));
    test::AddSweeps(*chart, {180, 180});
    // Ten pixels below the pie's bottom edge at y 300, so it starts as a miss.
    const QPointF belowThePie(140, 310);
    EXPECT_EQ(chart->HitTest(belowThePie), -1);
    chart->SetExplode(10);  // 10 % of 200 pixels, straight down for the front half
    // 10 percent of the 200-pixel chart width gives an offset of 20 pixels.
    EXPECT_EQ(chart->ItemAt(0)->explodeOffset, 20);
    // Slice 0, from 0 to 180, moves 20 pixels down, so its lower edge near y 320 now covers y 310.
    EXPECT_EQ(chart->HitTest(belowThePie), 0);
}

TEST(PieChartDrawing, LabelsAppearOnlyWithTheLabelTextFlag) {
    auto chart = test::MakeChart(600, 400);
    test::StyleLikeSourcePage(*chart);
    chart->SetChartRect(QRect(40, 100, 200, 200));
    chart->AddItem("a", "a", 30, 0xFF6E78FD, false);
    chart->AddItem("b", "b", 70, 0xFFFF7B32, false);
    // The reference image, drawn without the label flag.
    const QImage plain = chart->Render();
    chart->AddItem("refused", "x", 0, 0, true);  // only sets the flag
    // Setting the flag alone changes the image, so labels are now drawn.
    EXPECT_NE(chart->Render(), plain);
    // Clearing the flag again restores the reference image exactly.
    chart->SetShowLabels(false);
    EXPECT_EQ(chart->Render(), plain);
}

TEST(PieChartDrawing, FlatStylesDrawAndHitTheirSlices) {
    // The same slices and clicks are checked in both flat styles.
    for (int style : {0, 1}) {
        auto chart = test::MakeChart(600, 400);
        chart->SetChartRect(QRect(40, 100, 200, 200));
        chart->SetStyle(style);
        // Slice 0 runs from 0 to 90 and slice 1 from 90 to 360 around the centre (140, 200).
        test::AddSweeps(*chart, {90, 270});
        EXPECT_FALSE(chart->Render().isNull());
        // (200, 160) lies 60 right of and 40 above the centre, at about 326 degrees; (180, 240)
        // lies 40 right and 40 down, at 45 degrees.
        EXPECT_EQ(chart->HitTest({200, 160}), 1) << style;                    // upper right: 270 ... 360
        EXPECT_EQ(chart->HitTest({180, 240}), 0) << style;                    // lower right: 0 ... 90
        // Style 0 leaves a hole at the centre, while style 1 fills it, and its exact centre
        // reports slice 0.
        EXPECT_EQ(chart->HitTest({140, 200}), style == 1 ? 0 : -1) << style;  // the ring's hole
    }
}

}  // namespace
}  // namespace velm
