// The chart's geometry: the projection of the tilted pie, the slices in
// front and behind, the order of the parts, and the hit test.
#include "controls/pie_chart_wnd.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/text.h"
#include "controls/pie_chart_parts.h"

namespace velm {

using namespace pie_chart;

// ---------------------------------------------------------------------------
// The three-dimensional pie.

void CPieChartWnd::Project(const Geometry& geo) {
    const int n = ItemCount();
    if (n == 0) return;
    std::vector<float> flatEnds(n);
    float flat = startAngle_;
    for (int k = 0; k < n; ++k) {
        flatEnds[k] = flat + items_[k]->sweep;
        const double e = Rad(flatEnds[k]);
        items_[k]->endPoint = QPointF(std::cos(e) * geo.hw + geo.cx, std::sin(e) * geo.hh + geo.cy);
        flat = flatEnds[k];
    }
    const double s = Rad(startAngle_);
    const QPointF start(std::cos(s) * geo.hw + geo.cx, std::sin(s) * geo.hh + geo.cy - std::sin(s) * geo.c);
    projectedStartAngle_ = AngleOfPoint(start, geo.middle);
    float B = projectedStartAngle_;
    const double lift = geo.c * thicknessRatio_ / 2;
    for (int k = 0; k < n; ++k) {
        PieChartItem& item = *items_[k];
        item.endPoint.ry() -= std::sin(Rad(flatEnds[k])) * geo.c;
        const float A = AngleOfPoint(item.endPoint, geo.middle);
        if (item.sweep == 360)
            item.projectedSweep = 360;
        else
            item.projectedSweep = A >= B ? A - B : A + 360 - B;
        B += item.projectedSweep;
        item.endPoint.ry() -= lift;
    }
    for (int k = 0; k < n; ++k) items_[k]->startPoint = items_[(k + n - 1) % n]->endPoint;
}

bool CPieChartWnd::FindFrontAndBack() {
    int front = -1, back = -1;
    float backStart = 0;
    float l = projectedStartAngle_;
    auto covers = [](float l, float m, float angle) {
        return (l <= angle && angle < l + m) || (l >= angle && l + m - 360 > angle);
    };
    for (int k = 0; k < ItemCount(); ++k) {
        if (l >= 360) l -= 360;
        const float m = items_[k]->projectedSweep;
        if (covers(l, m, 90)) front = k;
        if (covers(l, m, 270)) {
            back = k;
            backStart = l;
        }
        l += m;
    }
    if (front < 0 || back < 0) return false;
    frontKey_ = front;
    backKey_ = back;
    backStart_ = backStart;
    return true;
}
CPieChartWnd::Geometry CPieChartWnd::MakeGeometry() const {
    Geometry geo;
    geo.r = ChartArea();
    geo.H = geo.r.bottom - geo.r.top;
    geo.cx = (geo.r.left + geo.r.right) / 2;
    geo.cy = (geo.r.top + geo.r.bottom) / 2;
    geo.hw = (geo.r.right - geo.r.left) / 2;
    geo.hh = geo.H / 2;
    geo.c = static_cast<int>(geo.H * inclination_ / 180);
    geo.middle = geo.r;
    geo.middle.top += geo.c;
    geo.middle.bottom -= geo.c;
    const int lift = static_cast<int>(geo.c * thicknessRatio_ / 2);
    geo.upper = geo.middle;
    geo.upper.top -= lift;
    geo.upper.bottom -= lift;
    geo.lower = geo.middle;
    geo.lower.top += lift;
    geo.lower.bottom += lift;
    geo.wall = geo.lower.top - geo.upper.top;
    return geo;
}

// The painter calls of one paint in drawing order, or in the order in which a
// click tests them (front to back). Every walk round the pie is bounded by the
// slice count.
std::vector<CPieChartWnd::Step> CPieChartWnd::Schedule(bool hitOrder) {
    const int n = ItemCount();
    std::vector<Step> steps;
    if (n == 0) return steps;
    if (!FindFrontAndBack()) {
        // No slice was found at the front or at the back (rounding next to 90 or
        // 270 degrees): draw the slices in key order and test them the other way.
        float l = projectedStartAngle_;
        for (int k = 0; k < n; ++k) {
            steps.push_back({k, l, 0});
            l += items_[k]->projectedSweep;
        }
        if (hitOrder) std::reverse(steps.begin(), steps.end());
        return steps;
    }
    const int front = frontKey_, back = backKey_;
    const float q = backStart_;
    const float p = q + items_[back]->projectedSweep;
    // One slice at front and back: the others lie on its right or on its left.
    // A start of exactly 270 degrees counts as left, so that they are drawn too.
    const bool spanning = front == back;
    const bool right = !spanning || q <= 90 || q > 270;
    const bool left = !spanning || !right;

    std::vector<Step> backSteps, leftSteps, rightSteps;
    backSteps.push_back({back, q, spanning ? (right ? 6 : 7) : 2});
    if (left) {
        float ql = q;
        for (int k = (back + n - 1) % n, i = 0; k != front && i < n; k = (k + n - 1) % n, ++i) {
            ql -= items_[k]->projectedSweep;
            leftSteps.push_back({k, ql, 1});
        }
    }
    float w = p;
    if (right) {
        float pr = p;
        for (int k = (back + 1) % n, i = 0; k != front && i < n; k = (k + 1) % n, ++i) {
            if (pr >= 360) pr -= 360;
            rightSteps.push_back({k, pr, 0});
            pr += items_[k]->projectedSweep;
        }
        if (pr >= 360) pr -= 360;
        w = pr;
    }
    Step frontStep{front, w, 3};
    if (spanning) {
        // A slice alone on the right ends a whole turn after it started: its front
        // part starts where the slice starts, not one turn later.
        if (right)
            frontStep = {front, w >= 360 ? w - 360 : w, 4};
        else
            frontStep = {front, w - items_[front]->projectedSweep, 5};
    }

    if (hitOrder) {
        steps.push_back(frontStep);
        steps.insert(steps.end(), leftSteps.rbegin(), leftSteps.rend());
        steps.insert(steps.end(), rightSteps.rbegin(), rightSteps.rend());
        steps.insert(steps.end(), backSteps.begin(), backSteps.end());
    } else {
        steps = backSteps;
        steps.insert(steps.end(), leftSteps.begin(), leftSteps.end());
        steps.insert(steps.end(), rightSteps.begin(), rightSteps.end());
        steps.push_back(frontStep);
    }
    return steps;
}

int CPieChartWnd::HitTest(QPointF point) {
    for (auto& item : items_) item->selected = 0;
    int found = -1;
    if (ItemCount() > 0) {
        const Geometry geo = MakeGeometry();
        PartSink sink;
        sink.point = point;
        std::vector<Step> steps;
        if (style_ == 2) {
            Project(geo);
            steps = Schedule(true);
        } else {
            const std::vector<float> starts = FlatStarts(items_, startAngle_);
            for (int k = ItemCount() - 1; k >= 0; --k) steps.push_back({k, starts[k], -1});
        }
        for (const Step& step : steps) {
            sink.hit = false;
            RunStep(sink, geo, step);
            if (sink.hit) {
                found = step.key;
                items_[found]->selected = 1;
                break;
            }
        }
    }
    update();
    return found;
}

}  // namespace velm
