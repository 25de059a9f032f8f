#pragma once
// The progress bar of the analysis, result and copy pages: colour bands from
// startColor at the left (top when vertical) to endColor, uncovered up to the
// position, with the percentage written over it on request. The position may
// be set from any thread; the bar repaints on the GUI thread.
#include <QWidget>
#include <atomic>

#include "controls/colorref.h"

namespace velm {

class CGradientProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    // Stores the position and repaints; returns the previous position.
    int SetPos(int position);
    int GetPos() const { return position_.load(std::memory_order_relaxed); }
    void SetVertical(bool vertical);  // the bar's vertical style
    bool IsVertical() const { return vertical_; }

    // The text written over the bar for a position ("%3.0f %%").
    static QString PercentText(int position, int lower, int upper);

    const int lower = 0;
    const int upper = 100;
    const int step = 10;
    const ColorRef startColor = 0x0000FF;  // red
    const ColorRef endColor = 0xFF0000;    // blue
    const ColorRef backgroundColor;        // the system's button face
    // Set directly by the owning dialogs.
    ColorRef textColor = 0xFFFFFF;
    bool showPercent = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::atomic<int> position_{0};
    bool vertical_ = false;
};

}  // namespace velm
