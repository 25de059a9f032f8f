#pragma once
// What the pie chart's files share: the angle and ellipse helpers, the
// geometry of one paint and the sink its part painters emit into. Only the
// chart's own files include this.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "controls/pie_chart_wnd.h"

namespace velm {
namespace pie_chart {

inline constexpr double kPi = 3.14159265;

inline double Rad(double degrees) { return degrees * kPi / 180.0; }

inline QColor Argb(quint32 argb) { return QColor::fromRgba(argb); }

// A fill colour with the slice's alpha in place of its own.
inline QColor WithAlpha(quint32 argb, std::uint8_t alpha) {
    QColor c = QColor::fromRgba(argb);
    c.setAlpha(alpha);
    return c;
}

inline QRectF ToRectF(const CPieChartWnd::Area& a) { return QRectF(a.left, a.top, a.Width(), a.Height()); }

// The picture the chart paints into (and measures its texts on): 96 dots per
// inch, as the fonts' point sizes assume.
inline QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::transparent);
    return image;
}

// Angles of this chart are rays from the centre (clockwise, y down); QPainterPath
// arcs take the parameter of the ellipse, counted counter-clockwise. The two
// agree on circles and at the axes; in between they differ on a tilted pie.
inline double ParametricAngle(double rayDegrees, const QRectF& r) {
    const double a = r.width() / 2, b = r.height() / 2;
    if (a <= 0 || b <= 0) return rayDegrees;
    const double ray = Rad(rayDegrees);
    double t = std::atan2(a * std::sin(ray), b * std::cos(ray)) * 180.0 / kPi;
    // Same quadrant as the ray, so the two never differ by a whole turn.
    t += 360.0 * std::round((rayDegrees - t) / 360.0);
    return t;
}

// The point of the ellipse in r hit by the ray at the given angle.
inline QPointF RimPoint(const QRectF& r, double rayDegrees) {
    const double t = Rad(ParametricAngle(rayDegrees, r));
    return QPointF(r.center().x() + r.width() / 2 * std::cos(t), r.center().y() + r.height() / 2 * std::sin(t));
}

// Arc along the ellipse in r from a ray angle over a sweep, joined to the current point.
inline void ArcAlong(QPainterPath& path, const QRectF& r, double from, double sweep) {
    const double t0 = ParametricAngle(from, r);
    const double t1 = ParametricAngle(from + sweep, r);
    path.arcTo(r, -t0, -(t1 - t0));
}

inline QPainterPath PiePath(const QRectF& r, double from, double sweep) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(r.center());
    ArcAlong(path, r, from, sweep);
    path.closeSubpath();
    return path;
}

inline int StepOf(int rowHeight, int rowGap) { return rowHeight + rowGap; }

// The flat styles draw every slice from the start angle on, in key order.
inline std::vector<float> FlatStarts(const std::vector<std::unique_ptr<PieChartItem>>& items, float startAngle) {
    std::vector<float> starts;
    float a = startAngle;
    for (auto& item : items) {
        starts.push_back(a);
        a += item->sweep;
    }
    return starts;
}
}  // namespace pie_chart

// Geometry of one paint and the sink the part painters emit into.

struct CPieChartWnd::Geometry {
    Area r;  // pie area
    int H = 0, cx = 0, cy = 0, hw = 0, hh = 0;
    int c = 0;  // tilt
    Area middle, upper, lower;
    int wall = 0;  // wall height
};

// Each part is drawn (painter), tested against a click point (hit test), or
// only noted (the record of what a paint drew); the painters do not know which.
class CPieChartWnd::PartSink {
public:
    QPainter* painter = nullptr;
    std::optional<QPointF> point;
    bool hit = false;
    std::vector<Part>* record = nullptr;
    quint32 highlight = 0;

    // The slice and painter call whose parts follow.
    void Begin(const PieChartItem& slice, int sliceKey, int painterCode) {
        item = &slice;
        key = sliceKey;
        code = painterCode;
    }
    const PieChartItem* item = nullptr;
    int key = -1;
    int code = -1;

    void Emit(PartKind kind, const QPainterPath& path, const QBrush& fill, float from = 0, float to = 0) {
        if (record) record->push_back(Part{key, code, kind, from, to});
        if (point && path.contains(*point)) hit = true;
        if (!painter) return;
        painter->setPen(QPen(pie_chart::Argb(item->color), 0.8));
        painter->setBrush(fill);
        painter->drawPath(path);
        if (item->selected) {
            QColor over = pie_chart::Argb(highlight);
            over.setAlpha(0x64);
            painter->setPen(QPen(pie_chart::Argb(highlight), 1.0));
            painter->setBrush(over);
            painter->drawPath(path);
        }
    }
};

}  // namespace velm
