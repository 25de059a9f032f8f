// The chart's painting: the panel, the legend, the parts of each slice and
// the picture of one paint.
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
// Panel and legend.

void CPieChartWnd::DrawPanel(QPainter& g) {
    // Fills the whole widget with the back colour made opaque, then lays a rounded panel over it
    // whose gradient runs diagonally from the light to the dark panel colour, corner to corner of
    // the widget.
    const int left = 0, top = 0, right = width(), bottom = height();
    g.fillRect(QRect(left, top, right, bottom), WithAlpha(backColor_, 0xFF));
    QLinearGradient gradient(QPointF(left, top), QPointF(right, bottom));
    gradient.setColorAt(0, Argb(panelLightColor_));
    gradient.setColorAt(1, Argb(panelDarkColor_));
    gradient.setSpread(QGradient::RepeatSpread);
    // The panel is never smaller than 300 by 150 pixels, so on a smaller widget it reaches past
    // the edges and only its top-left part shows.
    const int panelRight = std::max(right, 300);
    const int panelBottom = std::max(bottom, 150);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(left, top, panelRight - left, panelBottom - top), 30, 30);
    g.fillPath(panel, gradient);

    // The panel is at least 150 pixels high, so the size term is at least 15 and the title is
    // always set at 14 points.
    const QFont font = MakeFont(titleFontFamily_, titleFontStyle_, std::min(14, (panelBottom - top) / 10));
    const QSizeF size = QFontMetricsF(font, g.device()).size(0, title_);
    // Centres the title over the panel, which may be wider than the widget, 10 pixels under its
    // top edge.
    const double x = (left + panelRight) / 2.0 - size.width() / 2;
    g.setFont(font);
    g.setPen(Argb(textColor_));
    g.drawText(QRectF(x, top + 10, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop, title_);
}

// The legend's columns in a font's metrics: the widest text, the percentage,
// and the width of a row from the frame's left edge.
struct CPieChartWnd::LegendColumns {
    // textWidth is the widest legend text plus one pixel; the percentage column is measured on the
    // text of a full share.
    double textWidth, pctWidth, pctHeight;
    int frameWidth;  // I: the frame the rows are laid out in
    double rowsWidth;  // J
};

CPieChartWnd::LegendColumns CPieChartWnd::MeasureLegendColumns(const QFontMetricsF& metrics) const {
    LegendColumns c{};
    for (auto& item : items_) c.textWidth = std::max(c.textWidth, metrics.size(0, item->legendText).width());
    c.textWidth += 1;
    const QSizeF pct = metrics.size(0, QStringLiteral("100.00%"));
    c.pctWidth = pct.width() + 1;
    c.pctHeight = pct.height();
    const Area a = LegendArea();
    // Without a legend rectangle the frame is the whole widget width.
    c.frameWidth = legendRect_.IsEmpty() ? width() : a.right - a.left;
    // A row holds the percentage, the text, the colour box and a tenth of the frame for the gaps;
    // a 300-pixel frame with an 80-pixel percentage, 100-pixel text and 40-pixel box gives 80 +
    // 100 + 40 + 30 = 250.
    c.rowsWidth = c.pctWidth + c.textWidth + boxWidth_ + c.frameWidth / 10;
    return c;
}

// Under one point there is no font to write with: the rows keep their boxes
// only (the font of one point stands in for measuring).
QFont CPieChartWnd::LegendFont() const {
    // An explicit legend font size wins; otherwise the size follows the legend area's height,
    // capped at 11 points, so 200 pixels high gives 200 / 25 = 8 points.
    const int points = legendFontSize_ > 0 ? legendFontSize_ : std::min(11, LegendArea().Height() / 25);
    return MakeFont(fontFamily_, fontStyle_, points > 0 ? points : 1);
}

int CPieChartWnd::LegendRowsWidth() const {
    // Measures on a 1 by 1 canvas, so texts get the same dots per inch as when painting.
    const QImage canvas = Canvas(1, 1);
    return static_cast<int>(MeasureLegendColumns(QFontMetricsF(LegendFont(), &canvas)).rowsWidth);
}

// Moves a set legend rectangle's left edge leftwards until its rows fit inside it, then returns
// the new left edge; without a rectangle, or with the left edge at 0, nothing moves.
int CPieChartWnd::FitLegendRows() {
    // A row's box and gaps grow with the area, so each step leaves less over.
    for (int round = 0; round < 16 && !legendRect_.IsEmpty() && legendRect_.left > 0; ++round) {
        // over is how far the rows would pass the right edge: left 400, rows 250 and right 600
        // give 50, so left becomes 350 and the layout is redone, which changes the box width and
        // with it the next round's rows width.
        const int over = legendRect_.left + LegendRowsWidth() - legendRect_.right;
        if (over <= 0) break;
        legendRect_.left = std::max(0, legendRect_.left - over);
        LayoutLegend();
    }
    update();
    return LegendArea().left;
}

void CPieChartWnd::DrawLegend(QPainter& g) {
    const Area a = LegendArea();
    const int count = ItemCount();
    // The same size rule as LegendFont, kept unclamped here so that a size of zero means rows
    // without text.
    const int points = legendFontSize_ > 0 ? legendFontSize_ : std::min(11, a.Height() / 25);
    const bool haveFont = points > 0;
    const QFont font = LegendFont();
    const QFontMetricsF metrics(font, g.device());
    g.setFont(font);

    // Centres the block of rows vertically in the area; a block taller than the area starts at its
    // top instead.
    const int t = (a.top + a.bottom) / 2 - ((rowGap_ + rowHeight_) * count) / 2;
    double y0 = t > a.top ? t : a.top;
    const LegendColumns columns = MeasureLegendColumns(metrics);
    const double textWidth = columns.textWidth, pctWidth = columns.pctWidth, pctHeight = columns.pctHeight;

    int left = 0, right = width();
    const bool haveRect = !legendRect_.IsEmpty();
    if (haveRect) {
        y0 = a.top;
        left = a.left;
        right = a.right;
    }
    const int I = columns.frameWidth;
    const double J = columns.rowsWidth;
    // In the default layout, rows that leave less than 150 pixels of the frame move the right edge
    // to the rows width plus 150; a legend rectangle instead puts the right edge one rows width
    // from its left.
    if (J + 150 > I) right = static_cast<int>(J) + 150;
    if (haveRect) right = left + static_cast<int>(J);

    // A strip in the legend back colour lies behind the percentage column, as tall as all the rows
    // or as the rows that fit, whichever is less.
    g.fillRect(QRectF(right - pctWidth - I / 30, y0, pctWidth, std::min(legendContentHeight_, fittingHeight_)),
               Argb(legendBackColor_));

    const QPen separator(Argb(Lighten(legendBackColor_, 200)), 1.0);
    double y = y0 + 1;
    double xb = 0;
    bool drewRow = false;
    // Starts at the first row the scroll position chose and stops when the next row would pass the
    // area's bottom, so no row is cut.
    for (int key = std::max(0, firstVisibleRow_); key < count && y + rowHeight_ <= a.bottom; ++key) {
        const PieChartItem& item = *items_[key];
        // Each row is laid out right to left: the percentage near the right edge, then the text,
        // then the colour box, with gaps of frame/30 between them in integer division.
        const double xp = right - pctWidth - I / 35;
        g.setPen(Argb(textColor_));
        if (haveFont)
            g.drawText(QRectF(xp, y, pctWidth, pctHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                       PercentText(item.fraction));
        // Every row after the first gets a separator line centred in the gap above it, across the
        // percentage column.
        if (drewRow) {
            const double ys = y - (rowHeight_ + rowGap_ - pctHeight) / 2;
            const double xs = right - pctWidth - I / 30;
            g.setPen(separator);
            g.drawLine(QPointF(xs, ys), QPointF(xs + pctWidth, ys));
        }
        const double xt = xp - I / 30 - textWidth;
        g.setPen(Argb(textColor_));
        if (haveFont)
            g.drawText(QRectF(xt, y, textWidth, rowHeight_), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                       item.legendText);
        // xb, the left edge of the last box drawn, stays 0 when no row is drawn.
        xb = xt - boxWidth_ - I / 30;
        const QRectF box(xb, y, boxWidth_, rowHeight_);
        g.fillRect(box, Argb(item.color));
        g.setPen(QPen(Argb(Lighten(item.color, 200)), 2.0));
        g.setBrush(Qt::NoBrush);
        g.drawRect(box);
        y += rowHeight_ + rowGap_;
        drewRow = true;
    }
    // In the default layout the legend's left edge less frame/20 becomes legendX_, which
    // DefaultArea uses as the pie's right limit; Render draws the legend before it makes the
    // geometry, so the pie sizes against this paint's legend.
    if (!haveRect) legendX_ = static_cast<int>(xb - I / 20);
}


// The parts of one slice: faces are sectors of the face rectangles, cut faces
// run from a rim point down the wall and back to the centre, wall pieces follow
// the rim of both faces.
class CPieChartWnd::SliceParts {
public:
    // Faces take faceShift and walls take wallShift, so a caller can place them with different
    // explode shifts; the start, end and centre points move with the faces.
    SliceParts(PartSink& sink, const Geometry& geo, const PieChartItem& item, float a, QPointF faceShift,
               QPointF wallShift)
        : sink_(sink), item_(item), a_(a), sweep_(item.projectedSweep) {
        upper_ = ToRectF(geo.upper).translated(faceShift);
        lower_ = ToRectF(geo.lower).translated(faceShift);
        upperWall_ = ToRectF(geo.upper).translated(wallShift);
        lowerWall_ = ToRectF(geo.lower).translated(wallShift);
        S_ = item.startPoint + faceShift;
        E_ = item.endPoint + faceShift;
        C_ = QPointF((geo.upper.left + geo.upper.right) / 2, (geo.upper.top + geo.upper.bottom) / 2) + faceShift;
        // down_ is the wall height as a downward step, taking a point of the upper rim to the
        // matching point of the lower one.
        down_ = QPointF(0, geo.wall);
    }

    void Bottom() { Face(PartKind::BottomFace, lower_); }
    void Top() { Face(PartKind::TopFace, upper_); }
    void CutS() { Cut(PartKind::CutFaceStart, S_); }
    void CutE() { Cut(PartKind::CutFaceEnd, E_); }

    // Builds the wall band between two ray angles: down the wall at from, along the lower rim, up
    // at to and back along the upper rim; its gradient runs light at the top to dark at the
    // bottom, the reverse of the faces.
    void Wall(float from, float to) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        const QPointF top = RimPoint(upperWall_, from);
        path.moveTo(top);
        path.lineTo(top + down_);
        ArcAlong(path, lowerWall_, from, to - from);
        path.lineTo(RimPoint(upperWall_, to));
        ArcAlong(path, upperWall_, to, from - to);
        path.closeSubpath();
        QLinearGradient gradient(QPointF(0, upperWall_.top()), QPointF(0, lowerWall_.bottom()));
        gradient.setColorAt(0, WithAlpha(item_.lightColor, item_.alpha));
        gradient.setColorAt(1, WithAlpha(item_.darkColor, item_.alpha));
        sink_.Emit(PartKind::Wall, path, gradient, from, to);
    }

private:
    // A face is the slice's sector of r from the start angle over the projected sweep, shaded dark
    // at the top and light at the bottom.
    void Face(PartKind kind, const QRectF& r) {
        QLinearGradient gradient(QPointF(0, r.top()), QPointF(0, r.bottom()));
        gradient.setColorAt(0, WithAlpha(item_.darkColor, item_.alpha));
        gradient.setColorAt(1, WithAlpha(item_.lightColor, item_.alpha));
        sink_.Emit(kind, PiePath(r, a_, sweep_), gradient, a_, a_ + sweep_);
    }

    // A cut face is the flat quadrilateral from rim point P down the wall, across to the centre's
    // lower point and up to the centre, filled with a lightened slice colour.
    void Cut(PartKind kind, QPointF P) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.moveTo(P);
        path.lineTo(P + down_);
        path.lineTo(C_ + down_);
        path.lineTo(C_);
        path.closeSubpath();
        sink_.Emit(kind, path, WithAlpha(Lighten(item_.color, 120), item_.alpha));
    }

    PartSink& sink_;
    const PieChartItem& item_;
    float a_, sweep_;
    QRectF upper_, lower_, upperWall_, lowerWall_;
    QPointF S_, E_, C_, down_;
};

namespace {
// Where an exploded slice moves: along the middle of its span.
QPointF ExplodeShift(const PieChartItem& item, float a) {
    // A slice from 0 over 90 degrees with an offset of 20 moves along 45 degrees, by about (14.1,
    // 14.1).
    const double mid = Rad(a + item.projectedSweep / 2);
    return QPointF(std::cos(mid) * item.explodeOffset, std::sin(mid) * item.explodeOffset);
}
}  // namespace

// Paints one tilted slice part by part, bottom face first and top face last, so later parts cover
// earlier ones; the order of walls and cut faces in between depends on where the slice starts and
// ends and on the step's code.
void CPieChartWnd::PaintSlice(PartSink& sink, const Geometry& geo, int key, float a, int code) {
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, code);
    const float e = a + item.projectedSweep;
    const QPointF exact = ExplodeShift(item, a);
    // The faces take the explode shift cut to whole pixels, while the walls take it exact.
    SliceParts p(sink, geo, item, a, QPointF(std::trunc(exact.x()), std::trunc(exact.y())), exact);

    p.Bottom();
    // A slice crossing 360 degrees has its wall split there, so each arc stays within 0 to 360: a
    // = 300 with a sweep of 100 ends at e = 400 and gets the walls 300 to 360 and 0 to 40.
    if (180 < a && a < 360 && 360 < e && e < 540) {
        if (code == 2) {
            p.Wall(a, 360), p.CutE(), p.Wall(0, e - 360), p.CutS();
        } else {
            p.CutS(), p.Wall(a, 360), p.CutE(), p.Wall(0, e - 360);
        }
    } else if (0 <= a && a < 180 && 180 < e && e < 360) {
        if (code == 2) {
            p.Wall(180, e), p.CutS(), p.Wall(a, 180), p.CutE();
        } else {
            p.CutE(), p.Wall(180, e), p.CutS(), p.Wall(a, 180);
        }
    } else if (0 < a && a < 180 && e >= 360) {
        p.Wall(180, 360), p.Wall(a, 180), p.Wall(0, e - 360), p.CutS(), p.CutE();
    } else if (180 <= a && a < 360 && e - 360 > 180) {
        p.CutS(), p.CutE(), p.Wall(a, 360), p.Wall(180, e - 360), p.Wall(0, 180);
    } else if (code == 0) {
        p.CutS(), p.Wall(a, e), p.CutE();
    } else if (code == 1) {
        p.CutE(), p.Wall(a, e), p.CutS();
    } else if (code == 2) {
        p.Wall(a, e), p.CutE(), p.CutS();
    } else {
        p.CutE(), p.CutS(), p.Wall(a, e);
    }
    p.Top();
}

// Paints only the part of a slice that the step's code names, with faces and walls both taking the
// exact explode shift: codes 6 and 7 draw the bottom face, back walls and one cut face, codes 4
// and 5 draw a cut face, front walls and the top face, and any other code draws nothing.
void CPieChartWnd::PaintSpanning(PartSink& sink, const Geometry& geo, int key, float a, int code) {
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, code);
    const float e = a + item.projectedSweep;
    const QPointF exact = ExplodeShift(item, a);
    SliceParts p(sink, geo, item, a, exact, exact);

    switch (code) {
        case 6:  // back part, the other slices on the right
            // e = 450 lies between 360 and 630, so this part gets the walls 180 to 360 and 0 to
            // 90.
            if (e <= 360) {
                p.Bottom(), p.Wall(180, e), p.CutE();
            } else if (e <= 630) {
                p.Bottom(), p.Wall(180, 360), p.Wall(0, e - 360), p.CutE();
            } else {
                p.Bottom(), p.Wall(180, e - 360), p.CutE();
            }
            break;
        case 7:  // back part, the other slices on the left
            if (90 < a && a < 180) {
                p.Bottom(), p.Wall(180, 360), p.Wall(a, 180), p.CutS();
            } else if (a > 180) {
                p.Bottom(), p.Wall(a, 360), p.CutS();
            }
            break;
        case 4:  // front part, the other slices on the right
            if (180 < a && a < 360) {
                p.CutS(), p.Wall(a, 360), p.Wall(0, 180), p.Top();
            } else if (0 <= a && a <= 90) {
                p.CutS(), p.Wall(a, 180), p.Top();
            }
            break;
        case 5:  // front part, the other slices on the left
            if (90 < e - 360 && e - 360 < 180) {
                p.CutE(), p.Wall(0, e - 360), p.Top();
            } else if (e - 360 >= 180) {
                p.CutE(), p.Wall(180, e - 360), p.Wall(0, 180), p.Top();
            }
            break;
        default: break;
    }
}

// The flat styles: a pie of the whole area, or a ring with a hole of half its size.
void CPieChartWnd::PaintFlat(PartSink& sink, const Geometry& geo, int key, float a) {
    // The flat styles pass code -1 to the sink and use the unprojected sweep.
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, -1);
    const QRectF r = ToRectF(geo.r).translated(ExplodeShift(item, a));
    QPainterPath path = PiePath(r, a, item.sweep);
    // The hole's radii are a quarter of the slice rectangle's width and height, and the hole is
    // centred on the rectangle.
    if (style_ == 0) {
        QPainterPath hole;
        hole.addEllipse(r.center(), r.width() / 4, r.height() / 4);
        path = path.subtracted(hole);
        path.setFillRule(Qt::OddEvenFill);
    }
    QLinearGradient gradient(QPointF(0, r.top()), QPointF(0, r.bottom()));
    gradient.setColorAt(0, WithAlpha(item.darkColor, item.alpha));
    gradient.setColorAt(1, WithAlpha(item.lightColor, item.alpha));
    sink.Emit(PartKind::TopFace, path, gradient, a, a + item.sweep);
}

void CPieChartWnd::RunStep(PartSink& sink, const Geometry& geo, const Step& step) {
    // Style 2 is the only style painted with walls and cut faces; its steps with codes 4 and up
    // are parts of one slice.
    if (style_ != 2)
        PaintFlat(sink, geo, step.key, step.angle);
    else if (step.code >= 4)
        PaintSpanning(sink, geo, step.key, step.angle, step.code);
    else
        PaintSlice(sink, geo, step.key, step.angle, step.code);
}

void CPieChartWnd::DrawLabels(QPainter& g, const Geometry& geo) {
    // The label size follows the pie area's height, clamped to 7 to 11 points, so 200 pixels gives
    // 8.
    const double points = std::clamp(geo.r.Height() / 25, 7, 11);
    const QFont font = MakeFont(fontFamily_, fontStyle_, points);
    const QFontMetricsF metrics(font, g.device());
    g.setFont(font);
    g.setPen(Argb(textColor_));
    // Walks the slices in key order from the start angle, adding each sweep, so each label sits at
    // the middle of its own slice.
    float angle = style_ == 2 ? projectedStartAngle_ : startAngle_;
    for (auto& item : items_) {
        const float sweep = style_ == 2 ? item->projectedSweep : item->sweep;
        const QPointF shift = ExplodeShift(*item, angle);
        Area face = style_ == 2 ? geo.upper : geo.r;
        // Labels sit on an ellipse a tenth of the face's size inside each side, so a 200 by 100
        // face gives a 160 by 80 ellipse, moved by the slice's explode shift cut to whole pixels.
        const int dx = face.Width() / 10, dy = face.Height() / 10;
        QRectF r = ToRectF(face).translated(std::trunc(shift.x()), std::trunc(shift.y()));
        r.adjust(dx, dy, -dx, -dy);
        const QPointF at = RimPoint(r, angle + sweep / 2);
        // With labelText_ off no label is drawn, but the angle still advances.
        if (labelText_) {
            const QString text = PercentText(item->fraction);
            const QSizeF size = metrics.size(0, text);
            g.drawText(QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(), size.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        }
        angle += sweep;
    }
}

// Renders one whole paint into a fresh image: panel, legend, slices and labels. A widget with no
// width or no height gives a null image.
QImage CPieChartWnd::Render() {
    if (width() <= 0 || height() <= 0) return QImage();
    QImage image = Canvas(width(), height());
    {
        // The painter lives in its own block, so it has finished with the image before the image
        // is saved or returned.
        QPainter g(&image);
        g.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        DrawPanel(g);
        DrawLegend(g);
        // The record of parts is cleared here and refilled through the sink, so it describes the
        // latest paint only.
        lastParts_.clear();
        const Geometry geo = MakeGeometry();
        PartSink sink;
        sink.painter = &g;
        sink.record = &lastParts_;
        sink.highlight = highlightColor_;
        if (style_ == 2) {
            Project(geo);
            // The tilted style projects the geometry first, then paints the steps in the
            // schedule's order.
            for (const Step& step : Schedule(false)) RunStep(sink, geo, step);
        } else {
            // The flat styles paint the slices in key order, each starting where the one before
            // ended.
            const std::vector<float> starts = FlatStarts(items_, startAngle_);
            for (int k = 0; k < ItemCount(); ++k) RunStep(sink, geo, {k, starts[k], -1});
        }
        // Labels come last, so no slice covers them.
        if (showLabels_) DrawLabels(g, geo);
    }
    if (saveRequested_) {
        // The flag is cleared first, so one SaveAsImage call saves once.
        saveRequested_ = false;
        // The encoder goes by the name's extension taken as a MIME subtype
        // ("chart.png" -> image/png); a name without one, or an unknown type, saves nothing.
        const QString name = QFileInfo(saveFileName_).fileName();
        // Takes the text after the first dot, so "chart.tar.png" asks for "image/tar.png".
        const int dot = name.indexOf(QLatin1Char('.'));
        const QByteArray mime = "image/" + (dot >= 0 ? name.mid(dot + 1) : name).toLatin1().toLower();
        const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(mime);
        if (!formats.isEmpty()) image.save(saveFileName_, formats.first().constData());
    }
    return image;
}


}  // namespace velm
