// Slices, settings, colours, areas, legend metrics and scrolling of the pie chart.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <limits>

#include "tests/piechart/piechart_support.h"

namespace velm {
namespace {

using test::AddSweeps;
using test::MakeChart;
using Area = CPieChartWnd::Area;

TEST(PieChartItems, AddItemRefusesEmptyDuplicateAndNonPositive) {
    auto chart = MakeChart(600, 400);
    PieChartItem* used = chart->AddItem("Used Space", "Used Space", 31, 0xFF6E78FD, true);
    ASSERT_NE(used, nullptr);
    EXPECT_TRUE(chart->LabelText());

    struct Refusal {
        const char* name;
        double value;
    } refusals[] = {
        {"", 10},            // no name
        {"Used Space", 50},  // same name, other value
        {"Free Space", 0},   // an empty drive part
        {"Free Space", -3},
        {"Free Space", std::numeric_limits<double>::quiet_NaN()},
        {"Free Space", std::numeric_limits<double>::infinity()},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value));
        EXPECT_EQ(chart->AddItem(r.name, "x", r.value, 0xFFFF7B32, false), nullptr);
        // The label-text flag is taken over even from a refused call.
        EXPECT_FALSE(chart->LabelText());
        chart->AddItem("probe", "x", -1, 0, true);
        EXPECT_TRUE(chart->LabelText());
    }
    EXPECT_EQ(chart->ItemCount(), 1);
    EXPECT_DOUBLE_EQ(chart->Total(), 31);
    EXPECT_FLOAT_EQ(used->fraction, 1.0f);
    EXPECT_FLOAT_EQ(used->sweep, 360.0f);
    // "used" differs from "Used": names compare exactly.
    EXPECT_NE(chart->AddItem("used space", "x", 1, 0, false), nullptr);
}

TEST(PieChartItems, AddItemFillsTheSlice) {
    auto chart = MakeChart(600, 400);
    chart->AddItem("Used Space", "Used Space", 31, 0xFF6E78FD, false);
    PieChartItem* free = chart->AddItem("Free Space", "Free Space", 69, 0xFFFF7B32, false);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->insertionNumber, 1);
    EXPECT_EQ(chart->ItemAt(1), free);
    EXPECT_FLOAT_EQ(free->fraction, 0.69f);
    EXPECT_FLOAT_EQ(free->sweep, 0.69f * 360);
    EXPECT_FLOAT_EQ(free->projectedSweep, free->sweep);
    EXPECT_EQ(free->alpha, 255);
    EXPECT_EQ(free->lightColor, CPieChartWnd::Lighten(0xFFFF7B32, 120));
    EXPECT_EQ(free->darkColor, CPieChartWnd::Darken(0xFFFF7B32, 10));
    EXPECT_FLOAT_EQ(chart->ItemAt(0)->fraction, 0.31f);
    EXPECT_EQ(chart->FindItem("Free Space"), free);
    EXPECT_EQ(chart->FindItemKey("Free Space"), 1);
    EXPECT_EQ(chart->FindItemKey("free space"), -1);
}

TEST(PieChartItems, RemoveRenumbersKeysAndKeepsInsertionNumbers) {
    auto chart = MakeChart(600, 400);
    AddSweeps(*chart, {90, 90, 180});
    EXPECT_TRUE(chart->RemoveItem(QStringLiteral("Partition 0")));
    EXPECT_FALSE(chart->RemoveItem(QStringLiteral("Partition 0")));
    ASSERT_EQ(chart->ItemCount(), 2);
    EXPECT_EQ(chart->ItemAt(0)->name, "Partition 1");
    EXPECT_EQ(chart->ItemAt(0)->insertionNumber, 1);
    EXPECT_DOUBLE_EQ(chart->Total(), 270);
    EXPECT_NEAR(chart->ItemAt(1)->sweep, 240, 1e-3);
    EXPECT_FALSE(chart->RemoveItemByKey(2));
    EXPECT_TRUE(chart->RemoveItemByKey(1));
    EXPECT_TRUE(chart->RemoveItem(chart->ItemAt(0)));
    EXPECT_EQ(chart->ItemCount(), 0);
    EXPECT_EQ(chart->Total(), 0);
    EXPECT_FALSE(chart->RemoveItem(static_cast<PieChartItem*>(nullptr)));
    EXPECT_TRUE(chart->RemoveAllItems());
}

TEST(PieChartItems, SortsByValueWithTiesToTheLaterSliceAndBackByInsertion) {
    auto chart = MakeChart(600, 400);
    AddSweeps(*chart, {100, 50, 100, 110});
    chart->SortByValue(true);
    auto names = [&] {
        QStringList out;
        for (int k = 0; k < chart->ItemCount(); ++k) out << chart->ItemAt(k)->name.right(1);
        return out.join("");
    };
    EXPECT_EQ(names(), "3201");
    chart->SortByValue(false);
    EXPECT_EQ(names(), "1023");  // ties to the later slice of the current order
    chart->SortByInsertion();
    EXPECT_EQ(names(), "0123");
}

TEST(PieChartItems, SliceOperationsRefuseNoSlice) {
    auto chart = MakeChart(600, 400);
    EXPECT_FALSE(chart->SetItemColor(nullptr, 0));
    EXPECT_FALSE(chart->SetItemLightFactor(nullptr, 1));
    EXPECT_FALSE(chart->SetItemDarkFactor(nullptr, 1));
    EXPECT_EQ(chart->GetItemLightFactor(nullptr), -1);
    EXPECT_EQ(chart->GetItemDarkFactor(nullptr), -1);
    EXPECT_FALSE(chart->SetItemTransparency(nullptr, 10));
    EXPECT_FALSE(chart->SetItemValue(nullptr, 10));
    EXPECT_FALSE(chart->SetItemLegend(nullptr, "x"));
    EXPECT_FALSE(chart->SetItemExplode(nullptr, 10));
    EXPECT_EQ(chart->GetSelectedItem(), nullptr);

    PieChartItem* item = chart->AddItem("a", "a", 1, 0xFF102030, false);
    chart->AddItem("b", "b", 3, 0xFF102030, false);
    EXPECT_FALSE(chart->SetItemValue(item, 0));
    EXPECT_FALSE(chart->SetItemValue(item, -1));
    EXPECT_TRUE(chart->SetItemValue(item, 5));
    EXPECT_DOUBLE_EQ(chart->Total(), 8);
    EXPECT_FLOAT_EQ(item->fraction, 5.0f / 8);
    EXPECT_TRUE(chart->SetItemLightFactor(item, 50));
    EXPECT_EQ(item->lightColor, CPieChartWnd::Lighten(0xFF102030, 50));
    EXPECT_EQ(chart->GetItemLightFactor(item), 50);
}

TEST(PieChartSettings, ClampInclinationTransparencyAndStartAngle) {
    auto chart = MakeChart(600, 400);
    const struct { float in, stored; } inclinations[] = {{120, 89}, {-5, 0}, {45, 45}, {89, 89}, {std::nanf(""), 89}};
    for (auto c : inclinations) {
        chart->SetInclination(c.in);
        EXPECT_EQ(chart->Inclination(), c.stored) << c.in;
    }

    // Transparency before any slice leaves later slices opaque.
    EXPECT_TRUE(chart->SetTransparency(40));
    PieChartItem* a = chart->AddItem("a", "a", 1, 0xFF000000, false);
    EXPECT_EQ(a->alpha, 255);
    const struct {
        float percent;
        int alpha;
    } alphas[] = {{40, 153}, {0, 255}, {100, 0}, {-20, 255}, {250, 0}, {50, 127}};
    for (auto c : alphas) {
        chart->SetTransparency(c.percent);
        EXPECT_EQ(a->alpha, c.alpha) << c.percent;
    }

    const struct { float in, stored; } starts[] = {{725, 5}, {360, 0}, {-30, -30}, {1e30f, std::fmod(1e30f, 360.0f)}};
    for (auto c : starts) {
        chart->SetStartAngle(c.in);
        EXPECT_EQ(chart->StartAngle(), c.stored) << c.in;
    }
}

TEST(PieChartColors, LightenAndDarkenPerChannel) {
    const struct {
        quint32 in;
        float factor;
        quint32 lighter, darker;
    } cases[] = {
        {0xFF6E78FD, 120, 0xFFB2B7FD, 0},  // used space, its slice factors
        {0xFF6E78FD, 10, 0, 0xFF6973F3},
        {0xFFA3DDEF, 200, 0xFFEBF7FB, 0},  // panel colour of the pages
        {0xFFA3DDEF, 10, 0, 0xFF9CD4E5},
        {0x00FFFFFF, 500, 0xFFFFFFFF, 0xFF000000},  // saturates, alpha always opaque
        {0x80000000, 0, 0xFF000000, 0xFF000000},
    };
    for (auto c : cases) {
        if (c.lighter) {
            EXPECT_EQ(CPieChartWnd::Lighten(c.in, c.factor), c.lighter) << std::hex << c.in;
        }
        if (c.darker) {
            EXPECT_EQ(CPieChartWnd::Darken(c.in, c.factor), c.darker) << std::hex << c.in;
        }
    }
    auto chart = MakeChart(600, 400);
    chart->SetPanelColor(0xFFA3DDEF);
    EXPECT_EQ(chart->PanelLightColor(), 0xFFEBF7FBu);
    EXPECT_EQ(chart->PanelDarkColor(), 0xFF9CD4E5u);
    chart->SetPanelDarkFactor(0);
    EXPECT_EQ(chart->PanelDarkColor(), 0xFFA3DDEFu);
    chart->SetBackColor(0x00332211);  // COLORREF: red in the low byte
    EXPECT_EQ(chart->BackColor(), 0xFF112233u);
}

TEST(PieChartAreas, DefaultAreasAreSquaresBesideTheLegend) {
    const struct {
        int w, h, offset;
        Area pie, legend;
    } cases[] = {
        // wide window: squares as high as the base, anchored top left
        {600, 400, 0, {30, 100, 300, 370}, {30, 100, 300, 370}},
        // odd side: the pie grows by one pixel, the legend does not
        {600, 401, 0, {30, 100, 302, 372}, {30, 100, 301, 371}},
        // tall window: as wide as the base, centred vertically; at least 150 wide
        {300, 600, 0, {30, 255, 190, 415}, {30, 200, 300, 470}},
        {100, 600, 0, {30, 260, 180, 410}, {30, 260, 180, 410}},
        // a tiny window still gets 150-pixel squares
        {40, 40, 0, {30, 100, 180, 250}, {30, 100, 180, 250}},
        // the horizontal offset moves both
        {600, 400, 7, {37, 100, 307, 370}, {37, 100, 307, 370}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto chart = MakeChart(c.w, c.h);
        chart->SetChartOffset(c.offset);
        EXPECT_EQ(chart->ChartArea(), c.pie);
        EXPECT_EQ(chart->LegendArea(), c.legend);
    }
    auto chart = MakeChart(600, 400);
    EXPECT_FALSE(chart->SetChartOffset(0));
    EXPECT_TRUE(chart->SetChartOffset(3));
    chart->SetChartRect(QRect(10, 20, 200, 100));
    chart->SetLegendRect(QRect(300, 40, 250, 200));
    EXPECT_EQ(chart->ChartArea(), (Area{10, 20, 210, 120}));  // set areas ignore the offset
    EXPECT_EQ(chart->LegendArea(), (Area{300, 40, 550, 240}));
}

TEST(PieChartSettings, ThicknessIsAShareOfTheTiltOfThePieArea) {
    auto chart = MakeChart(600, 400);
    // Default pie area 270 high: (270 x 89) / 180 = 133 in integers.
    EXPECT_TRUE(chart->SetThickness(15));
    EXPECT_FLOAT_EQ(chart->ThicknessRatio(), 15.0f / 133);
    EXPECT_FALSE(chart->SetThickness(-1));
    EXPECT_FLOAT_EQ(chart->ThicknessRatio(), 15.0f / 133);
    chart->SetChartRect(QRect(0, 0, 200, 200));  // (200 x 89) / 180 = 98
    EXPECT_TRUE(chart->SetThickness(10));
    EXPECT_FLOAT_EQ(chart->ThicknessRatio(), 10.0f / 98);
    // Under 3 pixels high there is no tilt to share: refused, ratio kept.
    chart->SetChartRect(QRect(0, 0, 200, 2));
    EXPECT_FALSE(chart->SetThickness(10));
    EXPECT_FLOAT_EQ(chart->ThicknessRatio(), 10.0f / 98);
}

TEST(PieChartLegend, PercentTexts) {
    const struct {
        float fraction;
        const char* text;
    } cases[] = {{0.075f, "07.50%"}, {0.05f, "05.00%"},    {0.5f, "50.00%"}, {1.0f, "100.00%"},
                 {0.0f, "00.00%"},   {0.09999f, "10.00%"}, {0.31f, "31.00%"}};
    for (auto c : cases) EXPECT_EQ(CPieChartWnd::PercentText(c.fraction), c.text) << c.fraction;
}

TEST(PieChartLegend, MetricsFollowTheLegendArea) {
    const struct {
        QRect rect;
        int rowHeight, boxWidth, rowGap;
    } cases[] = {
        {QRect(350, 100, 250, 200), 13, 31, 10},
        {QRect(350, 100, 500, 600), 25, 46, 18},  // capped
        {QRect(350, 100, 80, 10), 0, 10, 0},      // under 15 pixels: rows of no height
    };
    for (auto c : cases) {
        auto chart = MakeChart(900, 800);
        chart->SetLegendRect(c.rect);
        EXPECT_EQ(chart->RowHeight(), c.rowHeight);
        EXPECT_EQ(chart->BoxWidth(), c.boxWidth);
        EXPECT_EQ(chart->RowGap(), c.rowGap);
        EXPECT_EQ(chart->LegendX(), 600);  // two thirds of the client width
        EXPECT_EQ(chart->ScrollBar()->geometry(), QRect(880, c.rect.y(), 20, c.rect.height()));
    }
    auto narrow = MakeChart(200, 300);
    narrow->SetLegendRect(QRect(0, 0, 100, 100));
    EXPECT_EQ(narrow->LegendX(), 180);
}

// The rightmost dark (text) pixel of the rendered legend rows, -1 for none.
int RightmostLegendInk(CPieChartWnd& chart) {
    const QImage image = chart.Render();
    const Area a = chart.LegendArea();
    int rightmost = -1;
    for (int y = std::max(0, a.top); y < std::min(image.height(), a.top + chart.LegendContentHeight() + 2); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110) rightmost = std::max(rightmost, x);
    return rightmost;
}

// The legend's rows grow right from its left edge with their widest text:
// a legend area too narrow for them (the disk-image page's chart, 320 x 237
// on a 1280 x 1024 screen, gives its legend 70 pixels) is widened to the
// left until the texts end inside it, and one wide enough stays.
TEST(PieChartLegend, FittedRowsEndInsideTheirArea) {
    const struct {
        std::vector<const char*> legends;
        int width, areaLeft;
        bool narrow;  // the area as given cuts the rows
    } cases[] = {
        {{"Partition 1", "Selected Partition 2"}, 320, 240, true},
        {{"Used Space", "Free Space"}, 320, 240, true},
        {{"Partition 1", "Partition 2", "Partition 3", "Selected Partition 26"}, 320, 240, true},
        {{"Partition 1", "Partition 2"}, 700, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legends.back());
        auto chart = MakeChart(c.width, 237);
        test::StyleLikeSourcePage(*chart);
        int k = 0;
        for (const char* legend : c.legends) {
            chart->AddItem(QString::fromLatin1(legend), QString::fromLatin1(legend), 10 + k, test::PaletteColor(k), false);
            ++k;
        }
        const int right = c.width - 10;
        chart->SetLegendRect(QRect(QPoint(c.areaLeft, 60), QPoint(right, 217)));
        EXPECT_EQ(c.areaLeft + chart->LegendRowsWidth() > chart->LegendArea().right, c.narrow);
        const int left = chart->FitLegendRows();
        EXPECT_EQ(left, chart->LegendArea().left);
        EXPECT_EQ(chart->LegendArea().right, right + 1);
        if (!c.narrow) {
            EXPECT_EQ(left, c.areaLeft);
        }
        EXPECT_GE(left, 0);
        EXPECT_LE(left + chart->LegendRowsWidth(), chart->LegendArea().right);
        // What the paint draws ends where the measure says.
        const int ink = RightmostLegendInk(*chart);
        EXPECT_GT(ink, left);
        EXPECT_LE(ink, left + chart->LegendRowsWidth());
    }
}

TEST(PieChartLegend, ContentAndFittingHeights) {
    auto chart = MakeChart(600, 400);
    chart->SetLegendRect(QRect(350, 100, 250, 200));  // rows 13 + gap 10
    EXPECT_EQ(chart->LegendContentHeight(), 0);
    EXPECT_EQ(chart->FittingHeight(), 1000);  // nothing measured yet
    EXPECT_TRUE(chart->ScrollBar()->isHidden());
    AddSweeps(*chart, std::vector<double>(6, 60));
    EXPECT_EQ(chart->LegendContentHeight(), 6 * 23 - 10);
    EXPECT_EQ(chart->FittingHeight(), 6 * 23 - 10);
    EXPECT_TRUE(chart->ScrollBar()->isHidden());
    AddSweeps(*chart, {});
    for (int k = 6; k < 12; ++k) chart->AddItem(QString("Extra %1").arg(k), "x", 30, 0xFF808080, false);
    EXPECT_EQ(chart->LegendContentHeight(), 12 * 23 - 10);
    EXPECT_EQ(chart->FittingHeight(), 9 * 23 - 10);  // the most rows not over 200
    EXPECT_FALSE(chart->ScrollBar()->isHidden());
    chart->RemoveAllItems();
    EXPECT_TRUE(chart->ScrollBar()->isHidden());
}

TEST(PieChartLegend, ScrollRangesLinesPagesAndSnapping) {
    using SC = CPieChartWnd::ScrollCode;
    auto chart = MakeChart(600, 400);
    chart->SetLegendRect(QRect(350, 100, 250, 200));  // step 23, page 200
    for (int k = 0; k < 12; ++k) chart->AddItem(QString("P%1").arg(k), "x", 30, 0xFF808080, false);
    QScrollBar* bar = chart->ScrollBar();
    // Range 0 ... 266 seen 200 at a time: positions 0 ... 67.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 67);
    EXPECT_EQ(bar->pageStep(), 200);

    // The last row is 12 - (200 - 13) / 23 - 1 = 3; reaching it moves to the limit.
    const struct {
        SC code;
        int position;
        int row, value;
    } steps[] = {
        {SC::LineDown, 0, 1, 23},     {SC::LineDown, 0, 2, 46},
        {SC::LineDown, 0, 3, 67},     {SC::LineDown, 0, 3, 67},
        {SC::LineUp, 0, 2, 44},       {SC::LineUp, 0, 1, 21},
        {SC::LineUp, 0, 0, 0},        {SC::LineUp, 0, 0, 0},
        {SC::PageDown, 0, 2, 67},     {SC::PageUp, 0, 0, 0},
        {SC::ThumbTrack, 30, 1, 30},  {SC::ThumbTrack, 60, 3, 67},  // within a row of the end: snaps to the limit
        {SC::ThumbPosition, 0, 0, 0}, {SC::Other, 0, 0, 0},
    };
    int i = 0;
    for (auto s : steps) {
        SCOPED_TRACE(i++);
        chart->OnVScroll(s.code, s.position);
        EXPECT_EQ(chart->FirstVisibleRow(), s.row);
        EXPECT_EQ(bar->value(), s.value);
    }

    // A drive chosen next, after the legend was scrolled to its end: its rows show from the first.
    chart->RemoveAllItems();
    EXPECT_EQ(chart->FirstVisibleRow(), 0);
    chart->AddItem("Used Space", "Used Space", 38, 0xFF6E78FD, false);
    chart->AddItem("Free Space", "Free Space", 62, 0xFFFF7B32, false);
    EXPECT_EQ(chart->FirstVisibleRow(), 0);
    EXPECT_TRUE(bar->isHidden());
    chart->RemoveAllItems();
    for (int k = 0; k < 12; ++k) chart->AddItem(QString("P%1").arg(k), "x", 30, 0xFF808080, false);

    // Removing slices until all fit hides the bar and starts the legend at row 0.
    chart->OnVScroll(SC::ThumbTrack, 67);
    while (chart->ItemCount() > 8) chart->RemoveItemByKey(0);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(chart->FirstVisibleRow(), 0);
}

TEST(PieChartLegend, ScrollBarActionsAndClicksReachTheChart) {
    auto chart = MakeChart(600, 400);
    chart->SetLegendRect(QRect(350, 100, 250, 200));
    for (int k = 0; k < 12; ++k) chart->AddItem(QString("P%1").arg(k), "x", 30, 0xFF808080, false);
    QScrollBar* bar = chart->ScrollBar();
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(chart->FirstVisibleRow(), 1);
    EXPECT_EQ(bar->value(), 23);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(bar->value(), 67);
    EXPECT_EQ(chart->FirstVisibleRow(), 2);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(chart->FirstVisibleRow(), 0);

    // A left click on the pie selects a slice; the default pie area is 30 ... 300.
    QTest::mouseClick(chart.get(), Qt::LeftButton, {}, QPoint(165, 260));
    EXPECT_NE(chart->GetSelectedItem(), nullptr);
    QTest::mouseClick(chart.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(chart->GetSelectedItem(), nullptr);
}

TEST(PieChartLegend, LegendUnderFifteenPixelsScrollsWithoutDividingByZero) {
    using SC = CPieChartWnd::ScrollCode;
    auto chart = MakeChart(600, 400);
    chart->SetLegendRect(QRect(350, 100, 250, 10));
    AddSweeps(*chart, {120, 120, 120});
    for (SC code : {SC::LineDown, SC::LineUp, SC::PageDown, SC::PageUp, SC::ThumbTrack}) chart->OnVScroll(code, 5);
    EXPECT_FALSE(chart->Render().isNull());
}

}  // namespace
}  // namespace velm
