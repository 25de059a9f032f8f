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

namespace velm {

namespace {

constexpr double kPi = 3.14159265;

double Rad(double degrees) { return degrees * kPi / 180.0; }

QColor Argb(quint32 argb) { return QColor::fromRgba(argb); }

// A fill colour with the slice's alpha in place of its own.
QColor WithAlpha(quint32 argb, std::uint8_t alpha) {
    QColor c = QColor::fromRgba(argb);
    c.setAlpha(alpha);
    return c;
}

QRectF ToRectF(const CPieChartWnd::Area& a) { return QRectF(a.left, a.top, a.Width(), a.Height()); }

// The picture the chart paints into (and measures its texts on): 96 dots per
// inch, as the fonts' point sizes assume.
QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::transparent);
    return image;
}

// Angles of this chart are rays from the centre (clockwise, y down); QPainterPath
// arcs take the parameter of the ellipse, counted counter-clockwise. The two
// agree on circles and at the axes; in between they differ on a tilted pie.
double ParametricAngle(double rayDegrees, const QRectF& r) {
    const double a = r.width() / 2, b = r.height() / 2;
    if (a <= 0 || b <= 0) return rayDegrees;
    const double ray = Rad(rayDegrees);
    double t = std::atan2(a * std::sin(ray), b * std::cos(ray)) * 180.0 / kPi;
    // Same quadrant as the ray, so the two never differ by a whole turn.
    t += 360.0 * std::round((rayDegrees - t) / 360.0);
    return t;
}

// The point of the ellipse in r hit by the ray at the given angle.
QPointF RimPoint(const QRectF& r, double rayDegrees) {
    const double t = Rad(ParametricAngle(rayDegrees, r));
    return QPointF(r.center().x() + r.width() / 2 * std::cos(t), r.center().y() + r.height() / 2 * std::sin(t));
}

// Arc along the ellipse in r from a ray angle over a sweep, joined to the current point.
void ArcAlong(QPainterPath& path, const QRectF& r, double from, double sweep) {
    const double t0 = ParametricAngle(from, r);
    const double t1 = ParametricAngle(from + sweep, r);
    path.arcTo(r, -t0, -(t1 - t0));
}

QPainterPath PiePath(const QRectF& r, double from, double sweep) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(r.center());
    ArcAlong(path, r, from, sweep);
    path.closeSubpath();
    return path;
}

int StepOf(int rowHeight, int rowGap) { return rowHeight + rowGap; }

}  // namespace

// ---------------------------------------------------------------------------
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
        painter->setPen(QPen(Argb(item->color), 0.8));
        painter->setBrush(fill);
        painter->drawPath(path);
        if (item->selected) {
            QColor over = Argb(highlight);
            over.setAlpha(0x64);
            painter->setPen(QPen(Argb(highlight), 1.0));
            painter->setBrush(over);
            painter->drawPath(path);
        }
    }
};

// ---------------------------------------------------------------------------
// Construction, creation, sizing.

CPieChartWnd::CPieChartWnd(QWidget* parent) : QWidget(parent) {
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->hide();
    connect(scrollBar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        ScrollCode code = ScrollCode::Other;
        switch (action) {
            case QAbstractSlider::SliderSingleStepSub: code = ScrollCode::LineUp; break;
            case QAbstractSlider::SliderSingleStepAdd: code = ScrollCode::LineDown; break;
            case QAbstractSlider::SliderPageStepSub: code = ScrollCode::PageUp; break;
            case QAbstractSlider::SliderPageStepAdd: code = ScrollCode::PageDown; break;
            case QAbstractSlider::SliderMove: code = ScrollCode::ThumbTrack; break;
            default: break;
        }
        // The slider has moved already but its value has not: the chart decides
        // from the old value where it ends up (setValue, which triggers no action).
        OnVScroll(code, scrollBar_->sliderPosition());
    });
    const int w = width(), h = height();
    scrollBar_->setGeometry(w - 40, 10, 20, h - 20);
}

CPieChartWnd::~CPieChartWnd() = default;

bool CPieChartWnd::Create(const QString& title, const QRect& rect, QWidget* parent, int id) {
    title_ = title;
    setParent(parent);
    setObjectName(QStringLiteral("CPieChartWnd%1").arg(id));
    setGeometry(rect);
    scrollBar_->setGeometry(rect.width() - 40, 10, 20, rect.height() - 20);
    LayoutLegend();
    show();
    return true;
}

void CPieChartWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutLegend();
}

// ---------------------------------------------------------------------------
// Colours.

quint32 CPieChartWnd::Lighten(quint32 argb, float factor) {
    auto channel = [factor](int c) {
        const float k = (255 - c) / 255.0f;
        const float v = c + k * factor;
        return static_cast<int>(std::min(v, 255.0f));
    };
    return qRgba(channel(qRed(argb)), channel(qGreen(argb)), channel(qBlue(argb)), 0xFF);
}

quint32 CPieChartWnd::Darken(quint32 argb, float factor) {
    auto channel = [factor](int c) {
        const float v = c - (c / 255.0f) * factor;
        return static_cast<int>(std::max(v, 0.0f));
    };
    return qRgba(channel(qRed(argb)), channel(qGreen(argb)), channel(qBlue(argb)), 0xFF);
}

QString CPieChartWnd::PercentText(float fraction) {
    QString text = QString::fromStdString(FixedPointText(static_cast<double>(fraction) * 100, 2));
    // The leading zero keeps the column even ("05.00%"); it goes by the rounded
    // text, so that 9.999 % reads 10.00% and not 010.00%.
    if (text.toDouble() < 10) text.prepend(QLatin1Char('0'));
    return text + QLatin1Char('%');
}

float CPieChartWnd::AngleOfPoint(QPointF p, const Area& r) {
    const float dx = static_cast<float>(p.x()) - (r.left + r.right) / 2;
    const float dy = static_cast<float>(p.y()) - (r.top + r.bottom) / 2;
    if (dx == 0) return dy > 0 ? 90.0f : dy < 0 ? 270.0f : 0.0f;
    float angle = static_cast<float>(std::atan(dy / dx) * 180.0 / kPi);
    if (dx < 0)
        angle += 180;
    else if (dy < 0)
        angle += 360;
    if (angle >= 360) angle -= 360;
    if (angle < 0) angle = 0;
    return angle;
}

// ---------------------------------------------------------------------------
// Settings called by the pages.

void CPieChartWnd::SetBackColor(quint32 colorRef) {
    backColor_ = qRgba(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF, 0xFF);
    update();
}

void CPieChartWnd::SetInclination(float degrees) {
    if (std::isnan(degrees) || degrees > 89)
        inclination_ = 89;
    else if (degrees < 0)
        inclination_ = 0;
    else
        inclination_ = degrees;
    update();
}

bool CPieChartWnd::SetThickness(float thickness) {
    if (!(thickness >= 0)) return false;
    const int divisor = (ChartArea().Height() * 89) / 180;
    // A pie area under 3 pixels high has no tilt to share out: keep the ratio.
    if (divisor == 0) return false;
    thicknessRatio_ = thickness / divisor;
    update();
    return true;
}

void CPieChartWnd::SetPanelColor(quint32 argb) {
    panelColor_ = argb;
    panelLightColor_ = Lighten(argb, panelLightFactor_);
    panelDarkColor_ = Darken(argb, panelDarkFactor_);
    update();
}

void CPieChartWnd::SetLegendBackColor(quint32 argb) {
    legendBackColor_ = argb;
    update();
}

namespace {
std::uint8_t AlphaForTransparency(float percent) {
    if (std::isnan(percent)) percent = 0;
    percent = std::clamp(percent, 0.0f, 100.0f);
    return static_cast<std::uint8_t>((1 - percent / 100) * 255);
}
}  // namespace

bool CPieChartWnd::SetTransparency(float percent) {
    const std::uint8_t alpha = AlphaForTransparency(percent);
    for (auto& item : items_) item->alpha = alpha;
    update();
    return true;
}

bool CPieChartWnd::RemoveAllItems() {
    items_.clear();
    total_ = 0;
    MeasureLegend();
    RefreshScrolling();
    update();
    return true;
}

PieChartItem* CPieChartWnd::AddItem(const QString& name, const QString& legendText, double value, quint32 argb,
                                    bool labelText) {
    labelText_ = labelText;
    if (name.isEmpty() || FindItem(name) || !(value > 0) || !std::isfinite(value)) return nullptr;
    auto item = std::make_unique<PieChartItem>();
    item->name = name;
    item->legendText = legendText;
    item->value = value;
    item->insertionNumber = ItemCount();
    item->color = argb;
    item->lightFactor = 120;
    item->darkFactor = 10;
    item->lightColor = Lighten(argb, 120);
    item->darkColor = Darken(argb, 10);
    PieChartItem* added = item.get();
    items_.push_back(std::move(item));
    total_ += value;
    SlicesChanged(false);
    return added;
}

void CPieChartWnd::SetChartRect(const QRect& rect) {
    chartRect_ = Area::From(rect);
    update();
}

void CPieChartWnd::SetLegendRect(const QRect& rect) {
    legendRect_ = Area::From(rect);
    LayoutLegend();
    update();
}

// ---------------------------------------------------------------------------
// The rest of the class.

bool CPieChartWnd::SetItemColor(PieChartItem* item, quint32 argb) {
    if (!item) return false;
    item->color = argb;
    item->lightColor = Lighten(argb, item->lightFactor);
    item->darkColor = Darken(argb, item->darkFactor);
    update();
    return true;
}

bool CPieChartWnd::SetItemLightFactor(PieChartItem* item, float factor) {
    if (!item) return false;
    item->lightFactor = factor;
    item->lightColor = Lighten(item->color, factor);
    return true;
}

bool CPieChartWnd::SetItemDarkFactor(PieChartItem* item, float factor) {
    if (!item) return false;
    item->darkFactor = factor;
    item->darkColor = Darken(item->color, factor);
    return true;
}

float CPieChartWnd::GetItemLightFactor(const PieChartItem* item) const { return item ? item->lightFactor : -1; }
float CPieChartWnd::GetItemDarkFactor(const PieChartItem* item) const { return item ? item->darkFactor : -1; }

void CPieChartWnd::SetLightFactor(float factor) {
    for (auto& item : items_) item->lightColor = Lighten(item->color, factor);
}

void CPieChartWnd::SetDarkFactor(float factor) {
    for (auto& item : items_) {
        item->darkFactor = factor;
        item->darkColor = Darken(item->color, factor);
    }
}

void CPieChartWnd::SetPanelLightFactor(float factor) {
    panelLightFactor_ = factor;
    panelLightColor_ = Lighten(panelColor_, factor);
}

void CPieChartWnd::SetPanelDarkFactor(float factor) {
    panelDarkFactor_ = factor;
    panelDarkColor_ = Darken(panelColor_, factor);
}

void CPieChartWnd::SetStartAngle(float degrees) {
    if (!std::isfinite(degrees)) return;
    // Subtracting turns one by one never ends for huge angles; the remainder is the same.
    if (degrees >= 360) degrees = std::fmod(degrees, 360.0f);
    startAngle_ = degrees;
    projectedStartAngle_ = degrees;
    update();
}

bool CPieChartWnd::SetItemExplode(PieChartItem* item, int percent) {
    if (!item) return false;
    item->explodeOffset = percent * ChartArea().Width() / 100;
    return true;
}

void CPieChartWnd::SetExplode(int percent) {
    for (auto& item : items_) SetItemExplode(item.get(), percent);
}

bool CPieChartWnd::SetChartOffset(int offset) {
    if (offset == horizontalOffset_) return false;
    horizontalOffset_ = offset;
    update();
    return true;
}

bool CPieChartWnd::SetItemTransparency(PieChartItem* item, float percent) {
    if (!item) return false;
    item->alpha = AlphaForTransparency(percent);
    update();
    return true;
}

bool CPieChartWnd::SetItemValue(PieChartItem* item, double value) {
    // Same rule as AddItem: a slice's value is a positive amount.
    if (!item || !(value > 0) || !std::isfinite(value)) return false;
    total_ -= item->value;
    item->value = value;
    total_ += value;
    RecomputeFractions();
    update();
    return true;
}

bool CPieChartWnd::SetItemLegend(PieChartItem* item, const QString& text) {
    if (!item) return false;
    item->legendText = text;
    update();
    return true;
}

void CPieChartWnd::SetTitle(const QString& title) {
    title_ = title;
    update();
}

namespace {
int StyleBits(const QFont& font) {
    return (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
}
}  // namespace

void CPieChartWnd::SetLegendFont(const QFont& font) {
    fontFamily_ = font.family();
    fontStyle_ = StyleBits(font);
    update();
}

void CPieChartWnd::SetTitleFont(const QFont& font) {
    titleFontFamily_ = font.family();
    titleFontStyle_ |= StyleBits(font);
    update();
}

PieChartItem* CPieChartWnd::FindItem(const QString& name) const {
    for (auto& item : items_)
        if (item->name == name) return item.get();
    return nullptr;
}

int CPieChartWnd::FindItemKey(const QString& name) const {
    const PieChartItem* item = FindItem(name);
    return item ? item->insertionNumber : -1;
}

PieChartItem* CPieChartWnd::GetSelectedItem() const {
    for (auto& item : items_)
        if (item->selected) return item.get();
    return nullptr;
}

QString CPieChartWnd::GetItemName(const PieChartItem* item) const { return item ? item->name : QString(); }

PieChartItem* CPieChartWnd::ItemAt(int key) const {
    return key >= 0 && key < ItemCount() ? items_[key].get() : nullptr;
}

bool CPieChartWnd::RemoveAt(int key) {
    if (key < 0 || key >= ItemCount()) return false;
    total_ -= items_[key]->value;
    items_.erase(items_.begin() + key);  // keys stay 0 ... n - 1 in their order
    if (items_.empty()) total_ = 0;
    SlicesChanged(true);
    return true;
}

bool CPieChartWnd::RemoveItem(const QString& name) {
    for (int key = 0; key < ItemCount(); ++key)
        if (items_[key]->name == name) return RemoveAt(key);
    return false;
}

bool CPieChartWnd::RemoveItemByKey(int key) { return RemoveAt(key); }

bool CPieChartWnd::RemoveItem(PieChartItem* item) {
    for (int key = 0; key < ItemCount(); ++key)
        if (items_[key].get() == item) return RemoveAt(key);
    return false;
}

void CPieChartWnd::SortByValue(bool descending) {
    std::vector<std::unique_ptr<PieChartItem>> sorted;
    while (!items_.empty()) {
        size_t pick = 0;
        for (size_t i = 1; i < items_.size(); ++i) {
            const bool better =
                descending ? items_[i]->value >= items_[pick]->value : items_[i]->value <= items_[pick]->value;
            if (better) pick = i;  // ties go to the later slice
        }
        sorted.push_back(std::move(items_[pick]));
        items_.erase(items_.begin() + static_cast<long>(pick));
    }
    items_ = std::move(sorted);
    update();
}

void CPieChartWnd::SortByInsertion() {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->insertionNumber < b->insertionNumber; });
    update();
}

void CPieChartWnd::SaveAsImage(const QString& fileName) {
    saveFileName_ = fileName;
    saveRequested_ = true;
    update();
}

// After a slice came or went: shares, legend rows, scroll range and (when
// rows went) the first row shown.
void CPieChartWnd::SlicesChanged(bool rowsRemoved) {
    RecomputeFractions();
    MeasureLegend();
    if (rowsRemoved)
        RefreshScrolling();
    else
        UpdateScrollBar();
    update();
}

void CPieChartWnd::RecomputeFractions() {
    if (!(total_ > 0)) return;
    for (auto& item : items_) {
        item->fraction = static_cast<float>(item->value / total_);
        item->sweep = item->fraction * 360;
        item->projectedSweep = item->sweep;
    }
}

// ---------------------------------------------------------------------------
// Areas.

CPieChartWnd::Area CPieChartWnd::DefaultArea(bool pie) const {
    Area a{30, 100, width(), height() - 30};
    a.right = pie ? legendX_ - 10 : width();
    if (a.Height() > a.Width()) {
        a.right = std::max(a.right, a.left + 150);
        const int side = a.Width();
        a.top = (a.top + a.bottom) / 2 - side / 2;
        a.bottom = a.top + side;
    } else {
        a.bottom = std::max(a.bottom, a.top + 150);
        const int side = a.Height();
        a.right = a.left + side;
    }
    if (pie && a.Width() % 2 != 0) {
        a.right += 1;
        a.bottom += 1;
    }
    a.left += horizontalOffset_;
    a.right += horizontalOffset_;
    return a;
}

CPieChartWnd::Area CPieChartWnd::ChartArea() const { return chartRect_.IsEmpty() ? DefaultArea(true) : chartRect_; }
CPieChartWnd::Area CPieChartWnd::LegendArea() const { return legendRect_.IsEmpty() ? DefaultArea(false) : legendRect_; }

// ---------------------------------------------------------------------------
// Legend metrics and scrolling.

// The divisor of every row computation; a legend area under 15 pixels has
// rows of no height, and a row still counts as one pixel there.
int CPieChartWnd::RowStep() const { return std::max(1, StepOf(rowHeight_, rowGap_)); }

int CPieChartWnd::ScrollLimit() const { return scrollBar_->maximum(); }

void CPieChartWnd::LayoutLegend() {
    legendX_ = std::max(180, static_cast<int>(2.0 * width() / 3));
    const Area a = LegendArea();
    rowHeight_ = std::min(25, a.Height() / 15);
    boxWidth_ = std::min(a.Width(), 375) / 8;
    rowGap_ = std::min(18, a.Height() / 20);
    scrollBar_->setGeometry(width() - scrollBarWidth_, a.top, scrollBarWidth_, a.Height());
    MeasureLegend();
    RefreshScrolling();
}

void CPieChartWnd::MeasureLegend() {
    const int n = ItemCount();
    const int step = StepOf(rowHeight_, rowGap_);
    const int height = LegendArea().Height();
    legendContentHeight_ = n > 0 ? n * step - rowGap_ : 0;
    for (int k = n; k >= 1; --k) {
        if (k * step - rowGap_ <= height) {
            fittingHeight_ = k * step - rowGap_;
            break;
        }
    }
}

void CPieChartWnd::UpdateScrollBar() {
    const int page = LegendArea().Height();
    // A range 0 ... content height shown a page at a time ends at content - page + 1.
    const int limit = std::max(0, legendContentHeight_ - page + 1);
    scrollBar_->setPageStep(std::max(0, page));
    scrollBar_->setSingleStep(RowStep());
    scrollBar_->setRange(0, limit);
    scrollBar_->setVisible(legendContentHeight_ > page);
}

// The scroll range follows the rows, and the first row the position that the
// range leaves. (Taking the row from the old position first would leave a legend
// that was scrolled down and then refilled with fewer rows starting past them.)
void CPieChartWnd::RefreshScrolling() {
    UpdateScrollBar();
    FirstRowFromPosition(scrollBar_->value(), false);
}

// Returns the position the scroll bar ends at: a position within a row of the
// end snaps to the end, where the last rows show in full.
int CPieChartWnd::FirstRowFromPosition(int position, bool snap) {
    const int limit = ScrollLimit();
    if (snap && limit == 0) return position;
    const int step = RowStep();
    if (snap && limit - position < rowHeight_) {
        firstVisibleRow_ = ItemCount() - (LegendArea().Height() - rowHeight_) / step - 1;
        scrollBar_->setValue(limit);
        return limit;
    }
    if (position > 0)
        firstVisibleRow_ = position / step;
    else if (position == 0)
        firstVisibleRow_ = 0;
    return position;
}

void CPieChartWnd::OnVScroll(ScrollCode code, int position) {
    const Area a = LegendArea();
    const int step = RowStep();
    const int count = ItemCount();
    const int limit = ScrollLimit();
    int q = scrollBar_->value();
    switch (code) {
        case ScrollCode::LineUp:
            q -= step;
            if (firstVisibleRow_ != 0) {
                --firstVisibleRow_;
                if (firstVisibleRow_ == 0) q = 0;
            }
            break;
        case ScrollCode::LineDown: {
            if (firstVisibleRow_ == count) break;
            const int last = count - (a.Height() - rowHeight_) / step - 1;
            q += step;
            if (firstVisibleRow_ == last) break;
            ++firstVisibleRow_;
            if (firstVisibleRow_ == last) q = limit;
            break;
        }
        case ScrollCode::PageUp:
            q = std::max(0, q - a.Height());
            FirstRowFromPosition(q, false);
            break;
        case ScrollCode::PageDown:
            q = q + a.Height() < limit ? q + a.Height() : limit;
            FirstRowFromPosition(q, false);
            break;
        case ScrollCode::ThumbPosition:
        case ScrollCode::ThumbTrack: q = FirstRowFromPosition(position, true); break;
        case ScrollCode::Other: break;
    }
    update();
    scrollBar_->setValue(q);
}

// ---------------------------------------------------------------------------
// Fonts.

QFont CPieChartWnd::MakeFont(const QString& family, int style, double points) const {
    QFont font;
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive)) {
        font.setFamily(family);
    } else {
        font.setStyleHint(QFont::SansSerif);
        font.setFamily(QStringLiteral("DejaVu Sans"));
    }
    font.setPointSizeF(points);
    font.setBold(style & 1);
    font.setItalic(style & 2);
    font.setUnderline(style & 4);
    font.setStrikeOut(style & 8);
    return font;
}

// ---------------------------------------------------------------------------
// Panel and legend.

void CPieChartWnd::DrawPanel(QPainter& g) {
    const int left = 0, top = 0, right = width(), bottom = height();
    g.fillRect(QRect(left, top, right, bottom), WithAlpha(backColor_, 0xFF));
    QLinearGradient gradient(QPointF(left, top), QPointF(right, bottom));
    gradient.setColorAt(0, Argb(panelLightColor_));
    gradient.setColorAt(1, Argb(panelDarkColor_));
    gradient.setSpread(QGradient::RepeatSpread);
    const int panelRight = std::max(right, 300);
    const int panelBottom = std::max(bottom, 150);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(left, top, panelRight - left, panelBottom - top), 30, 30);
    g.fillPath(panel, gradient);

    const QFont font = MakeFont(titleFontFamily_, titleFontStyle_, std::min(14, (panelBottom - top) / 10));
    const QSizeF size = QFontMetricsF(font, g.device()).size(0, title_);
    const double x = (left + panelRight) / 2.0 - size.width() / 2;
    g.setFont(font);
    g.setPen(Argb(textColor_));
    g.drawText(QRectF(x, top + 10, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop, title_);
}

// The legend's columns in a font's metrics: the widest text, the percentage,
// and the width of a row from the frame's left edge.
struct CPieChartWnd::LegendColumns {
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
    c.frameWidth = legendRect_.IsEmpty() ? width() : a.right - a.left;
    c.rowsWidth = c.pctWidth + c.textWidth + boxWidth_ + c.frameWidth / 10;
    return c;
}

// Under one point there is no font to write with: the rows keep their boxes
// only (the font of one point stands in for measuring).
QFont CPieChartWnd::LegendFont() const {
    const int points = legendFontSize_ > 0 ? legendFontSize_ : std::min(11, LegendArea().Height() / 25);
    return MakeFont(fontFamily_, fontStyle_, points > 0 ? points : 1);
}

int CPieChartWnd::LegendRowsWidth() const {
    const QImage canvas = Canvas(1, 1);
    return static_cast<int>(MeasureLegendColumns(QFontMetricsF(LegendFont(), &canvas)).rowsWidth);
}

int CPieChartWnd::FitLegendRows() {
    // A row's box and gaps grow with the area, so each step leaves less over.
    for (int round = 0; round < 16 && !legendRect_.IsEmpty() && legendRect_.left > 0; ++round) {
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
    const int points = legendFontSize_ > 0 ? legendFontSize_ : std::min(11, a.Height() / 25);
    const bool haveFont = points > 0;
    const QFont font = LegendFont();
    const QFontMetricsF metrics(font, g.device());
    g.setFont(font);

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
    if (J + 150 > I) right = static_cast<int>(J) + 150;
    if (haveRect) right = left + static_cast<int>(J);

    g.fillRect(QRectF(right - pctWidth - I / 30, y0, pctWidth, std::min(legendContentHeight_, fittingHeight_)),
               Argb(legendBackColor_));

    const QPen separator(Argb(Lighten(legendBackColor_, 200)), 1.0);
    double y = y0 + 1;
    double xb = 0;
    bool drewRow = false;
    for (int key = std::max(0, firstVisibleRow_); key < count && y + rowHeight_ <= a.bottom; ++key) {
        const PieChartItem& item = *items_[key];
        const double xp = right - pctWidth - I / 35;
        g.setPen(Argb(textColor_));
        if (haveFont)
            g.drawText(QRectF(xp, y, pctWidth, pctHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                       PercentText(item.fraction));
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
        xb = xt - boxWidth_ - I / 30;
        const QRectF box(xb, y, boxWidth_, rowHeight_);
        g.fillRect(box, Argb(item.color));
        g.setPen(QPen(Argb(Lighten(item.color, 200)), 2.0));
        g.setBrush(Qt::NoBrush);
        g.drawRect(box);
        y += rowHeight_ + rowGap_;
        drewRow = true;
    }
    if (!haveRect) legendX_ = static_cast<int>(xb - I / 20);
}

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

// The parts of one slice: faces are sectors of the face rectangles, cut faces
// run from a rim point down the wall and back to the centre, wall pieces follow
// the rim of both faces.
class CPieChartWnd::SliceParts {
public:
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
        down_ = QPointF(0, geo.wall);
    }

    void Bottom() { Face(PartKind::BottomFace, lower_); }
    void Top() { Face(PartKind::TopFace, upper_); }
    void CutS() { Cut(PartKind::CutFaceStart, S_); }
    void CutE() { Cut(PartKind::CutFaceEnd, E_); }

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
    void Face(PartKind kind, const QRectF& r) {
        QLinearGradient gradient(QPointF(0, r.top()), QPointF(0, r.bottom()));
        gradient.setColorAt(0, WithAlpha(item_.darkColor, item_.alpha));
        gradient.setColorAt(1, WithAlpha(item_.lightColor, item_.alpha));
        sink_.Emit(kind, PiePath(r, a_, sweep_), gradient, a_, a_ + sweep_);
    }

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
    const double mid = Rad(a + item.projectedSweep / 2);
    return QPointF(std::cos(mid) * item.explodeOffset, std::sin(mid) * item.explodeOffset);
}
}  // namespace

void CPieChartWnd::PaintSlice(PartSink& sink, const Geometry& geo, int key, float a, int code) {
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, code);
    const float e = a + item.projectedSweep;
    const QPointF exact = ExplodeShift(item, a);
    SliceParts p(sink, geo, item, a, QPointF(std::trunc(exact.x()), std::trunc(exact.y())), exact);

    p.Bottom();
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

void CPieChartWnd::PaintSpanning(PartSink& sink, const Geometry& geo, int key, float a, int code) {
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, code);
    const float e = a + item.projectedSweep;
    const QPointF exact = ExplodeShift(item, a);
    SliceParts p(sink, geo, item, a, exact, exact);

    switch (code) {
        case 6:  // back part, the other slices on the right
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
    const PieChartItem& item = *items_[key];
    sink.Begin(item, key, -1);
    const QRectF r = ToRectF(geo.r).translated(ExplodeShift(item, a));
    QPainterPath path = PiePath(r, a, item.sweep);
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

void CPieChartWnd::RunStep(PartSink& sink, const Geometry& geo, const Step& step) {
    if (style_ != 2)
        PaintFlat(sink, geo, step.key, step.angle);
    else if (step.code >= 4)
        PaintSpanning(sink, geo, step.key, step.angle, step.code);
    else
        PaintSlice(sink, geo, step.key, step.angle, step.code);
}

namespace {
// The flat styles draw every slice from the start angle on, in key order.
std::vector<float> FlatStarts(const std::vector<std::unique_ptr<PieChartItem>>& items, float startAngle) {
    std::vector<float> starts;
    float a = startAngle;
    for (auto& item : items) {
        starts.push_back(a);
        a += item->sweep;
    }
    return starts;
}
}  // namespace

void CPieChartWnd::DrawLabels(QPainter& g, const Geometry& geo) {
    const double points = std::clamp(geo.r.Height() / 25, 7, 11);
    const QFont font = MakeFont(fontFamily_, fontStyle_, points);
    const QFontMetricsF metrics(font, g.device());
    g.setFont(font);
    g.setPen(Argb(textColor_));
    float angle = style_ == 2 ? projectedStartAngle_ : startAngle_;
    for (auto& item : items_) {
        const float sweep = style_ == 2 ? item->projectedSweep : item->sweep;
        const QPointF shift = ExplodeShift(*item, angle);
        Area face = style_ == 2 ? geo.upper : geo.r;
        const int dx = face.Width() / 10, dy = face.Height() / 10;
        QRectF r = ToRectF(face).translated(std::trunc(shift.x()), std::trunc(shift.y()));
        r.adjust(dx, dy, -dx, -dy);
        const QPointF at = RimPoint(r, angle + sweep / 2);
        if (labelText_) {
            const QString text = PercentText(item->fraction);
            const QSizeF size = metrics.size(0, text);
            g.drawText(QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(), size.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        }
        angle += sweep;
    }
}

QImage CPieChartWnd::Render() {
    if (width() <= 0 || height() <= 0) return QImage();
    QImage image = Canvas(width(), height());
    {
        QPainter g(&image);
        g.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        DrawPanel(g);
        DrawLegend(g);
        lastParts_.clear();
        const Geometry geo = MakeGeometry();
        PartSink sink;
        sink.painter = &g;
        sink.record = &lastParts_;
        sink.highlight = highlightColor_;
        if (style_ == 2) {
            Project(geo);
            for (const Step& step : Schedule(false)) RunStep(sink, geo, step);
        } else {
            const std::vector<float> starts = FlatStarts(items_, startAngle_);
            for (int k = 0; k < ItemCount(); ++k) RunStep(sink, geo, {k, starts[k], -1});
        }
        if (showLabels_) DrawLabels(g, geo);
    }
    if (saveRequested_) {
        saveRequested_ = false;
        // The encoder goes by the name's extension taken as a MIME subtype
        // ("chart.png" -> image/png); a name without one, or an unknown type, saves nothing.
        const QString name = QFileInfo(saveFileName_).fileName();
        const int dot = name.indexOf(QLatin1Char('.'));
        const QByteArray mime = "image/" + (dot >= 0 ? name.mid(dot + 1) : name).toLatin1().toLower();
        const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(mime);
        if (!formats.isEmpty()) image.save(saveFileName_, formats.first().constData());
    }
    return image;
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

void CPieChartWnd::paintEvent(QPaintEvent*) {
    const QImage image = Render();
    if (image.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

void CPieChartWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) HitTest(event->position());
    QWidget::mousePressEvent(event);
}

}  // namespace velm
