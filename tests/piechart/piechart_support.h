#pragma once
// Shared set-up of the pie chart tests: one application object for the whole
// executable, and charts built the way the pages build them.
#include <QApplication>
#include <QImage>

#include <memory>
#include <vector>

#include "controls/pie_chart_wnd.h"

namespace velm::test {

// Made on first use; destroyed after the last test (piechart_support.cpp).
void EnsureApplication();

// A chart window of the given client size, created as the pages create it
// (a top-level window here, on the offscreen platform).
inline std::unique_ptr<CPieChartWnd> MakeChart(int width, int height) {
    EnsureApplication();
    auto chart = std::make_unique<CPieChartWnd>();
    chart->Create(QStringLiteral("Drive Information"), QRect(0, 0, width, height), nullptr, 1);
    return chart;
}

// The source page's settings.
inline void StyleLikeSourcePage(CPieChartWnd& chart) {
    chart.SetBackColor(0xFFFFFF);
    chart.SetInclination(60);
    chart.SetThickness(15);
    chart.SetPanelColor(0xFFA3DDEF);
    chart.SetLegendBackColor(0xFFA3DDEF);
}

// Slice colours, ARGB; the first two are those of used and free space.
inline quint32 PaletteColor(int k) {
    static const quint32 palette[] = {0xFF6E78FD, 0xFFFF7B32, 0xFF3CB371, 0xFFDA70D6, 0xFFFFD700, 0xFF20B2AA,
                                      0xFFCD5C5C, 0xFF4682B4, 0xFF9ACD32, 0xFFFF69B4, 0xFF8B4513, 0xFF708090};
    return palette[k % 12];
}

// Slices whose values are their sweeps in degrees (the values add up to 360).
inline void AddSweeps(CPieChartWnd& chart, const std::vector<double>& sweeps) {
    int k = 0;
    for (double sweep : sweeps) {
        chart.AddItem(QStringLiteral("Partition %1").arg(k), QStringLiteral("Partition %1").arg(k), sweep,
                      PaletteColor(k), false);
        ++k;
    }
}

}  // namespace velm::test
