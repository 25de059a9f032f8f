// Pie chart window: a drive's used and free space, or a disk's partitions, as a
// tilted three-dimensional pie with a rounded title panel and a scrollable legend.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QPainterPath;
class QScrollBar;

namespace velm {

// One slice. Created by CPieChartWnd::AddItem and owned by the chart.
struct PieChartItem {
    double value = 0;    // > 0
    float fraction = 0;  // value / total of all values
    float sweep = 0;     // fraction x 360, degrees
    float lightFactor = 120;
    float darkFactor = 10;
    quint32 lightColor = 0;  // ARGB, lighten(color, lightFactor)
    quint32 darkColor = 0;   // ARGB, darken(color, darkFactor)
    quint32 color = 0;       // ARGB as given to AddItem
    QString legendText;
    QString name;              // unique key for lookups
    float projectedSweep = 0;  // sweep on the tilted pie, set at every paint
    std::uint8_t alpha = 255;  // replaces the alpha of the fill colours
    QPointF startPoint;        // on the top face, set at every paint
    QPointF endPoint;
    int insertionNumber = 0;  // item count when added; never renumbered
    int selected = 0;
    int explodeOffset = 0;  // pixels along the slice's middle angle
};

class CPieChartWnd : public QWidget {
    Q_OBJECT
public:
    // Edges as the chart computes with them: right and bottom are exclusive.
    struct Area {
        int left = 0, top = 0, right = 0, bottom = 0;
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
        bool IsEmpty() const { return right <= left || bottom <= top; }
        QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
        static Area From(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
        bool operator==(const Area&) const = default;
    };

    // Parts the painters emit, in the order they are drawn.
    enum class PartKind { BottomFace, TopFace, CutFaceStart, CutFaceEnd, Wall };
    struct Part {
        int key = -1;   // slice position key
        int code = -1;  // painter code: 0 right, 1 left, 2 back, 3 front, 4..7 spanning
        PartKind kind = PartKind::Wall;
        float from = 0;  // wall pieces: from angle over to angle (degrees)
        float to = 0;
        bool operator==(const Part&) const = default;
    };

    enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Other };

    explicit CPieChartWnd(QWidget* parent = nullptr);
    ~CPieChartWnd() override;

    // Called by the pages.
    virtual bool Create(const QString& title, const QRect& rect, QWidget* parent, int id);
    void SetBackColor(quint32 colorRef);  // COLORREF 0x00BBGGRR
    void SetInclination(float degrees);
    bool SetThickness(float thickness);
    void SetPanelColor(quint32 argb);
    void SetLegendBackColor(quint32 argb);
    bool SetTransparency(float percent);
    bool RemoveAllItems();
    PieChartItem* AddItem(const QString& name, const QString& legendText, double value, quint32 argb, bool labelText);
    void SetChartRect(const QRect& rect);
    void SetLegendRect(const QRect& rect);

    // The rest of the class.
    bool SetItemColor(PieChartItem* item, quint32 argb);
    bool SetItemLightFactor(PieChartItem* item, float factor);
    bool SetItemDarkFactor(PieChartItem* item, float factor);
    float GetItemLightFactor(const PieChartItem* item) const;
    float GetItemDarkFactor(const PieChartItem* item) const;
    void SetLightFactor(float factor);
    void SetDarkFactor(float factor);
    void SetPanelLightFactor(float factor);
    void SetPanelDarkFactor(float factor);
    float GetPanelLightFactor() const { return panelLightFactor_; }
    float GetPanelDarkFactor() const { return panelDarkFactor_; }
    void SetStartAngle(float degrees);
    void SetChartTextColor(quint32 argb) { textColor_ = argb; }
    void SetStyle(int style) { style_ = style; }
    void SetShowLabels(bool show) { showLabels_ = show; }
    void SetHighlightColor(quint32 argb) { highlightColor_ = argb; }
    bool SetItemExplode(PieChartItem* item, int percent);
    void SetExplode(int percent);
    bool SetChartOffset(int offset);
    void SetLegendFontSize(int points) { legendFontSize_ = points; }
    bool SetItemTransparency(PieChartItem* item, float percent);
    bool SetItemValue(PieChartItem* item, double value);
    bool SetItemLegend(PieChartItem* item, const QString& text);
    void SetTitle(const QString& title);
    void SetLegendFont(const QFont& font);
    void SetTitleFont(const QFont& font);
    PieChartItem* FindItem(const QString& name) const;
    int FindItemKey(const QString& name) const;
    PieChartItem* GetSelectedItem() const;
    QString GetItemName(const PieChartItem* item) const;
    bool RemoveItem(const QString& name);
    bool RemoveItemByKey(int key);
    bool RemoveItem(PieChartItem* item);
    void SortByValue(bool descending);
    void SortByInsertion();
    void SaveAsImage(const QString& fileName);

    // Colour rules shared by slices, panel and legend (ARGB in, opaque ARGB out).
    static quint32 Lighten(quint32 argb, float factor);
    static quint32 Darken(quint32 argb, float factor);
    // Percentage text of a fraction as the legend and the labels show it ("07.50%").
    static QString PercentText(float fraction);
    // Angle in [0, 360) of a point seen from the centre of a rectangle.
    static float AngleOfPoint(QPointF p, const Area& r);

    // Read-outs of the state, for the pages and for tests.
    int ItemCount() const { return static_cast<int>(items_.size()); }
    PieChartItem* ItemAt(int key) const;
    double Total() const { return total_; }
    float Inclination() const { return inclination_; }
    float ThicknessRatio() const { return thicknessRatio_; }
    float StartAngle() const { return startAngle_; }
    float ProjectedStartAngle() const { return projectedStartAngle_; }
    bool LabelText() const { return labelText_; }
    quint32 BackColor() const { return backColor_; }
    quint32 PanelColor() const { return panelColor_; }
    quint32 PanelLightColor() const { return panelLightColor_; }
    quint32 PanelDarkColor() const { return panelDarkColor_; }
    quint32 LegendBackColor() const { return legendBackColor_; }
    int FrontKey() const { return frontKey_; }
    int BackKey() const { return backKey_; }
    int BoxWidth() const { return boxWidth_; }
    int RowHeight() const { return rowHeight_; }
    int RowGap() const { return rowGap_; }
    int LegendX() const { return legendX_; }
    int LegendContentHeight() const { return legendContentHeight_; }
    int FittingHeight() const { return fittingHeight_; }
    int FirstVisibleRow() const { return firstVisibleRow_; }
    QString Title() const { return title_; }
    Area ChartArea() const;   // the pie area
    Area LegendArea() const;  // the legend area
    // How far the legend's rows reach right of the legend area's left edge
    // (of the client's left edge without one), as the paint lays them out:
    // they grow with their widest text, not with the area.
    int LegendRowsWidth() const;
    // Moves the legend area's left edge left (not past the client's left
    // edge) until the rows end inside the area; returns that left edge.
    int FitLegendRows();
    QScrollBar* ScrollBar() const { return scrollBar_; }

    // Paints the whole client area into a picture (what every paint shows).
    QImage Render();
    // Selects the slice under a client point; returns its key or -1.
    int HitTest(QPointF point);
    // Parts drawn by the last Render, in order.
    const std::vector<Part>& LastParts() const { return lastParts_; }
    // One scroll-bar action, as the scroll bar reports it.
    void OnVScroll(ScrollCode code, int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class PartSink;
    class SliceParts;
    struct Geometry;
    struct Step {  // one call of a part painter
        int key;
        float angle;
        int code;
    };

    void SlicesChanged(bool rowsRemoved);
    void RecomputeFractions();
    void MeasureLegend();
    void UpdateScrollBar();
    int FirstRowFromPosition(int position, bool snap);
    void RefreshScrolling();
    void LayoutLegend();
    int RowStep() const;
    int ScrollLimit() const;
    bool RemoveAt(int key);
    Area DefaultArea(bool pie) const;
    Geometry MakeGeometry() const;

    struct LegendColumns;
    LegendColumns MeasureLegendColumns(const QFontMetricsF& metrics) const;
    QFont LegendFont() const;
    void DrawPanel(QPainter& g);
    void DrawLegend(QPainter& g);
    void Project(const Geometry& geo);
    bool FindFrontAndBack();
    std::vector<Step> Schedule(bool hitOrder);
    void RunStep(PartSink& sink, const Geometry& geo, const Step& step);
    void DrawLabels(QPainter& g, const Geometry& geo);
    void PaintSlice(PartSink& sink, const Geometry& geo, int key, float a, int code);
    void PaintSpanning(PartSink& sink, const Geometry& geo, int key, float a, int code);
    void PaintFlat(PartSink& sink, const Geometry& geo, int key, float a);
    QFont MakeFont(const QString& family, int style, double points) const;

    QScrollBar* scrollBar_ = nullptr;
    float startAngle_ = 0;
    float projectedStartAngle_ = 0;
    float inclination_ = 0;
    float thicknessRatio_ = 0.5f;
    double total_ = 0;
    quint32 backColor_ = 0xFFFFFFFF;  // ARGB; the pages set it right after Create
    int boxWidth_ = 50;
    int rowHeight_ = 20;
    int legendX_ = 200;
    int scrollBarWidth_ = 20;
    int rowGap_ = 10;
    QString fontFamily_;
    int fontStyle_ = 0;  // bold 1, italic 2, underline 4, strikeout 8
    int legendFontSize_ = -1;
    int legendContentHeight_ = 0;
    int firstVisibleRow_ = 0;
    int fittingHeight_ = 1000;
    quint32 textColor_ = 0xFF000000;
    quint32 legendBackColor_ = 0xFFFFFFFF;
    quint32 panelColor_ = 0xFFFFFFFF;
    quint32 panelLightColor_ = 0xFFFFFFFF;
    quint32 panelDarkColor_ = 0xFFFFFFFF;
    float panelLightFactor_ = 200;
    float panelDarkFactor_ = 10;
    QString title_;
    QString titleFontFamily_;
    int titleFontStyle_ = 0;
    int horizontalOffset_ = 0;
    int frontKey_ = -1;
    int backKey_ = -1;
    float backStart_ = 0;  // start q of the back slice at the last paint
    quint32 highlightColor_ = 0xFF6BE6FF;
    QString saveFileName_;
    bool saveRequested_ = false;
    bool showLabels_ = true;
    std::vector<std::unique_ptr<PieChartItem>> items_;  // index = position key
    int style_ = 2;                                     // 0 flat ring, 1 flat pie, 2 tilted three-dimensional pie
    Area chartRect_;
    Area legendRect_;
    bool labelText_ = true;
    std::vector<Part> lastParts_;
};

}  // namespace velm
