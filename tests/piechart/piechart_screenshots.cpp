// Pictures of the chart as the pages fill it, for a person to look at:
// run with VELM_SCREENSHOT_DIR set to the folder that gets the PNG files.
#include <gtest/gtest.h>

#include <QDir>
#include <QScrollBar>

#include "tests/piechart/piechart_support.h"

namespace velm {
namespace {

QString ScreenshotDir() { return qEnvironmentVariable("VELM_SCREENSHOT_DIR"); }

// The source page's chart: window, pie and legend areas from its layout.
std::unique_ptr<CPieChartWnd> SourcePageChart() {
    auto chart = test::MakeChart(520, 300);
    test::StyleLikeSourcePage(*chart);
    return chart;
}

void Place(CPieChartWnd& chart) {
    chart.SetTransparency(40);
    chart.SetChartRect(QRect(30, 60, 200, 200));
    chart.SetLegendRect(QRect(260, 70, 230, 190));
}

void Save(CPieChartWnd& chart, const char* name) {
    const QString path = QDir(ScreenshotDir()).filePath(name);
    // The widget with its scroll bar, as it shows on the page.
    const QImage image = chart.grab().toImage();
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    printf("wrote %s\n", qPrintable(path));
}

TEST(PieChartScreenshots, UsedAndFreeSpace) {
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "VELM_SCREENSHOT_DIR not set";
    auto chart = SourcePageChart();
    chart->RemoveAllItems();
    // A drive with 37.4 % in use: used bytes x 100 / total, truncated, plus 1.
    chart->AddItem("Used Space", "Used Space", 37 + 1, 0xFF6E78FD, false);
    chart->AddItem("Free Space", "Free Space", 62, 0xFFFF7B32, false);
    Place(*chart);
    Save(*chart, "piechart-used-free.png");
}

// A full drive: the free part is refused, the used slice alone is the whole pie.
TEST(PieChartScreenshots, FullDriveSelected) {
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "VELM_SCREENSHOT_DIR not set";
    auto chart = SourcePageChart();
    chart->RemoveAllItems();
    chart->AddItem("Used Space", "Used Space", 100 + 1, 0xFF6E78FD, false);
    chart->AddItem("Free Space", "Free Space", 0, 0xFFFF7B32, false);
    Place(*chart);
    chart->HitTest(QPointF(130, 170));
    ASSERT_NE(chart->GetSelectedItem(), nullptr);
    Save(*chart, "piechart-full-drive-selected.png");
}

void AddPartitions(CPieChartWnd& chart, const std::vector<double>& shares) {
    int k = 0;
    for (double share : shares) {
        const QString name =
            (k == 2 ? QStringLiteral("Selected Partition %1") : QStringLiteral("Partition %1")).arg(k + 1);
        chart.AddItem(name, name, share, test::PaletteColor(k), false);
        ++k;
    }
}

TEST(PieChartScreenshots, SixPartitions) {
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "VELM_SCREENSHOT_DIR not set";
    auto chart = SourcePageChart();
    chart->RemoveAllItems();
    AddPartitions(*chart, {30, 8, 22, 15, 5, 20});
    Place(*chart);
    Save(*chart, "piechart-six-partitions.png");
}

// Rows take their height from the legend area, so that six of them always fit
// (at most 0.65 of its height); the legend scrolls from ten rows on.
TEST(PieChartScreenshots, TwelvePartitionsInAScrolledLegend) {
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "VELM_SCREENSHOT_DIR not set";
    auto chart = SourcePageChart();
    chart->RemoveAllItems();
    AddPartitions(*chart, {14, 6, 12, 9, 5, 10, 8, 7, 11, 6, 4, 8});
    Place(*chart);
    ASSERT_FALSE(chart->ScrollBar()->isHidden());
    chart->OnVScroll(CPieChartWnd::ScrollCode::ThumbTrack, chart->ScrollBar()->maximum());
    EXPECT_EQ(chart->ScrollBar()->value(), chart->ScrollBar()->maximum());
    EXPECT_EQ(chart->FirstVisibleRow(), 3);
    Save(*chart, "piechart-twelve-scrolled.png");
}

}  // namespace
}  // namespace velm
