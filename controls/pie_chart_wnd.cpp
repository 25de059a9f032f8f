/*
 * Holds the pie chart widget's state and settings: slices kept in key order with their values,
 * shares and colours, the chart and legend areas, and the legend's vertical scrolling. Setters
 * change this state and ask for a repaint, and each repaint renders the whole chart into an image
 * (Render) and copies that image to the widget. Adding or removing a slice recomputes every share,
 * then the legend's heights, then the scroll range and the first visible row, because the scroll
 * range reads the content height that MeasureLegend sets. Resizing, or setting a legend rectangle,
 * recomputes the row sizes and then repeats the same measuring and scrolling.
 */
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
// Construction, creation, sizing.

CPieChartWnd::CPieChartWnd(QWidget* parent) : QWidget(parent) {
    // The bar starts hidden, and UpdateScrollBar shows it only when the rows are taller than the
    // legend area.
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->hide();
    // Maps the slider's actions to scroll codes; any other action becomes Other, which only
    // repaints.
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
    // At construction the widget still has its default size; Create and LayoutLegend place the bar
    // again later.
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
    // Lays out the legend for the new size before the first show.
    LayoutLegend();
    show();
    return true;
}

void CPieChartWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Row sizes follow the legend area, which by default follows the widget's size, so each resize
    // lays the legend out again.
    LayoutLegend();
}

// ---------------------------------------------------------------------------
// Colours.

quint32 CPieChartWnd::Lighten(quint32 argb, float factor) {
    // Moves each channel toward 255 by factor times its distance from 255, over 255: 100 with a
    // factor of 120 gives 100 + 155/255 × 120 ≈ 172.9, truncated to 172, and results are capped at
    // 255.
    auto channel = [factor](int c) {
        const float k = (255 - c) / 255.0f;
        const float v = c + k * factor;
        return static_cast<int>(std::min(v, 255.0f));
    };
    // The input alpha is dropped, so the result is always opaque.
    return qRgba(channel(qRed(argb)), channel(qGreen(argb)), channel(qBlue(argb)), 0xFF);
}

quint32 CPieChartWnd::Darken(quint32 argb, float factor) {
    // Moves each channel toward 0 by factor times the channel over 255: 200 with a factor of 10
    // gives 200 - 7.84, truncated to 192, and results stop at 0.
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

// Returns the clockwise angle, with y pointing down, from the area's centre to p, in the range 0
// to 360. A point 10 left of and 10 above the centre gives atan(1) = 45, plus 180 because dx < 0,
// so 225.
float CPieChartWnd::AngleOfPoint(QPointF p, const Area& r) {
    const float dx = static_cast<float>(p.x()) - (r.left + r.right) / 2;
    const float dy = static_cast<float>(p.y()) - (r.top + r.bottom) / 2;
    // A point straight below the centre is at 90, one straight above at 270, and the centre itself
    // gives 0.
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
    // Reads the low byte as red, the next as green and the third as blue, and makes the colour
    // opaque.
    backColor_ = qRgba(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF, 0xFF);
    update();
}

void CPieChartWnd::SetInclination(float degrees) {
    // NaN and anything over 89 degrees become 89; negatives become 0.
    if (std::isnan(degrees) || degrees > 89)
        inclination_ = 89;
    else if (degrees < 0)
        inclination_ = 0;
    else
        inclination_ = degrees;
    update();
}

bool CPieChartWnd::SetThickness(float thickness) {
    // Also rejects NaN, which fails thickness >= 0.
    if (!(thickness >= 0)) return false;
    // A 200-pixel-high pie area gives 200 × 89 / 180 = 98 in integers, so a thickness of 49 gives
    // a ratio of 0.5.
    const int divisor = (ChartArea().Height() * 89) / 180;
    // A pie area under 3 pixels high has no tilt to share out: keep the ratio.
    if (divisor == 0) return false;
    thicknessRatio_ = thickness / divisor;
    update();
    return true;
}

void CPieChartWnd::SetPanelColor(quint32 argb) {
    // The light and dark panel colours are derived from the stored factors, so the factor setters
    // can later recompute them from panelColor_.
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
    // NaN counts as fully opaque; 25 percent gives 0.75 × 255 = 191.25, so an alpha of 191.
    if (std::isnan(percent)) percent = 0;
    percent = std::clamp(percent, 0.0f, 100.0f);
    return static_cast<std::uint8_t>((1 - percent / 100) * 255);
}
}  // namespace

bool CPieChartWnd::SetTransparency(float percent) {
    const std::uint8_t alpha = AlphaForTransparency(percent);
    // Only the slices present now change.
    for (auto& item : items_) item->alpha = alpha;
    update();
    return true;
}

bool CPieChartWnd::RemoveAllItems() {
    items_.clear();
    // The total is reset rather than subtracted slice by slice.
    total_ = 0;
    // Measures before scrolling, because the scroll range reads the new content height.
    MeasureLegend();
    RefreshScrolling();
    update();
    return true;
}

PieChartItem* CPieChartWnd::AddItem(const QString& name, const QString& legendText, double value, quint32 argb,
                                    bool labelText) {
    // labelText_ applies to the whole chart and is stored before the checks, so it changes even
    // when the slice is rejected.
    labelText_ = labelText;
    // Rejects an empty or already used name, and a value that is zero, negative, NaN or infinite.
    if (name.isEmpty() || FindItem(name) || !(value > 0) || !std::isfinite(value)) return nullptr;
    auto item = std::make_unique<PieChartItem>();
    item->name = name;
    item->legendText = legendText;
    item->value = value;
    // The insertion number is the slice count at the time of adding; SortByInsertion sorts by it.
    item->insertionNumber = ItemCount();
    item->color = argb;
    // New slices start with a light factor of 120 and a dark factor of 10, and their shaded
    // colours are derived from those factors.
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
    // A set legend rectangle changes the row sizes, so the legend is laid out again.
    legendRect_ = Area::From(rect);
    LayoutLegend();
    update();
}

// ---------------------------------------------------------------------------
// The rest of the class.

bool CPieChartWnd::SetItemColor(PieChartItem* item, quint32 argb) {
    if (!item) return false;
    // The shaded colours are rebuilt from the slice's own factors.
    item->color = argb;
    item->lightColor = Lighten(argb, item->lightFactor);
    item->darkColor = Darken(argb, item->darkFactor);
    update();
    return true;
}

bool CPieChartWnd::SetItemLightFactor(PieChartItem* item, float factor) {
    if (!item) return false;
    item->lightFactor = factor;
    // No repaint is requested here, so the new colour shows at the next paint.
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
    // The projected start angle begins equal to the start angle.
    projectedStartAngle_ = degrees;
    update();
}

bool CPieChartWnd::SetItemExplode(PieChartItem* item, int percent) {
    if (!item) return false;
    // Integer arithmetic: a 300-pixel-wide pie area at 10 percent gives an offset of 30, and the
    // slice moves that far along its middle.
    item->explodeOffset = percent * ChartArea().Width() / 100;
    return true;
}

void CPieChartWnd::SetExplode(int percent) {
    for (auto& item : items_) SetItemExplode(item.get(), percent);
}

bool CPieChartWnd::SetChartOffset(int offset) {
    // An unchanged offset returns false without a repaint.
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
    // The total is adjusted by the difference, so the other values need not be summed again.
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
    // Bit 1 is bold, 2 italic, 4 underline and 8 strike-out, the same bits MakeFont reads.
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
    // Gives the slice's insertion number, or -1 when no slice has that name.
    return item ? item->insertionNumber : -1;
}

PieChartItem* CPieChartWnd::GetSelectedItem() const {
    for (auto& item : items_)
        if (item->selected) return item.get();
    return nullptr;
}

QString CPieChartWnd::GetItemName(const PieChartItem* item) const { return item ? item->name : QString(); }

PieChartItem* CPieChartWnd::ItemAt(int key) const {
    // A key out of range gives null.
    return key >= 0 && key < ItemCount() ? items_[key].get() : nullptr;
}

bool CPieChartWnd::RemoveAt(int key) {
    if (key < 0 || key >= ItemCount()) return false;
    total_ -= items_[key]->value;
    items_.erase(items_.begin() + key);  // keys stay 0 ... n - 1 in their order
    if (items_.empty()) total_ = 0;
    // Passes true because rows went away, so the first visible row is taken again from the new
    // scroll range.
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

// Selection sort: each round moves the greatest remaining slice (or the least, when ascending) to
// the end of sorted. Descending, the values 3, 5, 5 come out as the second 5, then the first 5,
// then 3.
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
    // Sorts by insertion number, which value sorts leave untouched on each slice.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->insertionNumber < b->insertionNumber; });
    update();
}

void CPieChartWnd::SaveAsImage(const QString& fileName) {
    // The save happens in the next Render, on the image that paint produces.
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
    // With no positive total there is nothing to divide by, and the shares keep their old values.
    if (!(total_ > 0)) return;
    for (auto& item : items_) {
        // Values 1 and 3 give shares of 0.25 and 0.75 and sweeps of 90 and 270 degrees; the
        // projected sweep starts equal to the sweep.
        item->fraction = static_cast<float>(item->value / total_);
        item->sweep = item->fraction * 360;
        item->projectedSweep = item->sweep;
    }
}

// ---------------------------------------------------------------------------
// Areas.

CPieChartWnd::Area CPieChartWnd::DefaultArea(bool pie) const {
    // Starts from margins of 30 at the left and bottom and 100 at the top; the pie's area ends 10
    // pixels before legendX_, the legend's at the widget's right edge.
    Area a{30, 100, width(), height() - 30};
    a.right = pie ? legendX_ - 10 : width();
    // Makes the area square: a tall area keeps its width, at least 150, and is centred vertically;
    // a wide area keeps its height, at least 150, and is cut to that width.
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
    // An odd pie side grows by one pixel in both directions, keeping the area square and its width
    // even.
    if (pie && a.Width() % 2 != 0) {
        a.right += 1;
        a.bottom += 1;
    }
    // The offset moves the area sideways without resizing it.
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
    // The pie's right limit starts at two thirds of the width, at least 180, and in the default
    // layout DrawLegend replaces it with the legend's left edge.
    legendX_ = std::max(180, static_cast<int>(2.0 * width() / 3));
    const Area a = LegendArea();
    // A 300-pixel-high legend gets rows 20 high and gaps 15 high; boxes are an eighth of the
    // area's width, counting at most 375 pixels of it.
    rowHeight_ = std::min(25, a.Height() / 15);
    boxWidth_ = std::min(a.Width(), 375) / 8;
    rowGap_ = std::min(18, a.Height() / 20);
    // The bar runs down the widget's right edge, level with the legend area.
    scrollBar_->setGeometry(width() - scrollBarWidth_, a.top, scrollBarWidth_, a.Height());
    // Measuring needs the new row sizes and scrolling needs the new content height, so the calls
    // run in this order.
    MeasureLegend();
    RefreshScrolling();
}

void CPieChartWnd::MeasureLegend() {
    const int n = ItemCount();
    const int step = StepOf(rowHeight_, rowGap_);
    const int height = LegendArea().Height();
    // No gap follows the last row, so 10 rows with a step of 35 and a gap of 15 give 335.
    legendContentHeight_ = n > 0 ? n * step - rowGap_ : 0;
    // fittingHeight_ takes the height of the most rows that fit: the same rows in a 300-pixel area
    // give 9 × 35 - 15 = 300. When no row fits, it keeps its old value.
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
    // A content height of 335 over a 300-pixel page gives a range of 0 to 36 and a visible bar.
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
    // With nothing to scroll, a snapped position stays as given.
    if (snap && limit == 0) return position;
    const int step = RowStep();
    // With 10 rows, a 300-pixel area, rows 20 high and a step of 35, (300 - 20) / 35 = 8, so the
    // first row becomes 10 - 8 - 1 = 1.
    if (snap && limit - position < rowHeight_) {
        firstVisibleRow_ = ItemCount() - (LegendArea().Height() - rowHeight_) / step - 1;
        scrollBar_->setValue(limit);
        return limit;
    }
    // A negative position leaves the first row unchanged.
    if (position > 0)
        firstVisibleRow_ = position / step;
    else if (position == 0)
        firstVisibleRow_ = 0;
    return position;
}

// Works out the new position q and the first visible row for a scroll action, then sets q on the
// bar, whose range clamps it.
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
                // Arriving at the first row puts the position back to exactly 0.
                if (firstVisibleRow_ == 0) q = 0;
            }
            break;
        case ScrollCode::LineDown: {
            if (firstVisibleRow_ == count) break;
            // last is the first row from which the remaining rows fill the area, by the same
            // formula as the snap in FirstRowFromPosition.
            const int last = count - (a.Height() - rowHeight_) / step - 1;
            q += step;
            // At the last row the position still moves by a step, but the first row stays where it
            // is.
            if (firstVisibleRow_ == last) break;
            ++firstVisibleRow_;
            if (firstVisibleRow_ == last) q = limit;
            break;
        }
        case ScrollCode::PageUp:
            // A page is the legend area's height; the position is held within 0 and the limit, and
            // the first row follows from it.
            q = std::max(0, q - a.Height());
            FirstRowFromPosition(q, false);
            break;
        case ScrollCode::PageDown:
            q = q + a.Height() < limit ? q + a.Height() : limit;
            FirstRowFromPosition(q, false);
            break;
        case ScrollCode::ThumbPosition:
        // Dragging snaps to the end within one row of it, so the last rows show in full.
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
    // Uses the family only if the system knows it, ignoring case; otherwise it falls back to a
    // sans-serif default.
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

void CPieChartWnd::paintEvent(QPaintEvent*) {
    // Each paint renders the whole chart again, and an empty widget paints nothing.
    const QImage image = Render();
    if (image.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

void CPieChartWnd::mousePressEvent(QMouseEvent* event) {
    // Only left clicks are hit-tested, and every press still reaches QWidget.
    if (event->button() == Qt::LeftButton) HitTest(event->position());
    QWidget::mousePressEvent(event);
}

}  // namespace velm
