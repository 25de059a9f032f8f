/*
 * Paints a progress bar as colour bands from startColor to endColor, clears the part past the
 * position with the background colour, and can write the percentage over it. SetPos stores the
 * position atomically from any thread, and paintEvent reads it back through GetPos.
 */
#include "controls/gradient_progress.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <cmath>
#include <cstdlib>

namespace velm {

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent)
    : QWidget(parent), backgroundColor(GetSysColor(SystemColor::BtnFace)) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the bar paints every pixel itself
}

int CGradientProgressCtrl::SetPos(int position) {
    const int previous = position_.exchange(position, std::memory_order_relaxed);
    // On another thread the update is queued to the widget's own thread, because Qt widgets are
    // repainted only from the thread they live on.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
    return previous;
}

void CGradientProgressCtrl::SetVertical(bool vertical) {
    vertical_ = vertical;
    update();
}

QString CGradientProgressCtrl::PercentText(int position, int lower, int upper) {
    // An empty range gives 0 %; position 37 in 0..100 gives " 37 %".
    const double percent = upper == lower ? 0.0 : double(position - lower) * 100.0 / double(upper - lower);
    return QString::asprintf("%3.0f %%", percent);
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    const int position = GetPos();
    // At or below lower, or past upper, the whole bar is button face with no text.
    if (position <= lower || position > upper) {
        painter.fillRect(client, ToQColor(GetSysColor(SystemColor::BtnFace)));
        return;
    }
    const int extent = vertical_ ? client.height() : client.width();
    // Covered pixels, for example position 50 of 100 on a 200-pixel bar gives 100.
    const int length = static_cast<int>(float(position) / float(upper) * float(extent));

    const int dR = RedOf(endColor) - RedOf(startColor);
    const int dG = GreenOf(endColor) - GreenOf(startColor);
    const int dB = BlueOf(endColor) - BlueOf(startColor);
    // There is one band per step of the channel that changes most, with at least one band: red
    // 0x0000FF to blue 0xFF0000 changes red and blue by 255 each, giving 255 bands.
    const int bands = std::max({std::abs(dR), std::abs(dG), std::abs(dB), 1});
    const float bandSize = float(extent) / float(bands);
    const float stepR = float(dR) / float(bands), stepG = float(dG) / float(bands), stepB = float(dB) / float(bands);
    for (int i = 0; i < bands; ++i) {
        auto channel = [i](int start, float step) { return static_cast<int>(float(start) + float(i) * step) & 0xFF; };
        const QColor colour(channel(RedOf(startColor), stepR), channel(GreenOf(startColor), stepG),
                            channel(BlueOf(startColor), stepB));
        const int nearEdge = static_cast<int>(std::floor(float(i) * bandSize));
        const int farEdge = static_cast<int>(std::floor(float(i + 1) * bandSize));
        // Band rectangles reach one pixel past the far side, as their fills do.
        if (vertical_)
            painter.fillRect(QRect(QPoint(0, nearEdge), QPoint(client.width(), farEdge - 1)), colour);
        else
            painter.fillRect(QRect(QPoint(nearEdge, 0), QPoint(farEdge - 1, client.height())), colour);
        // The first band that ends past the covered length is still drawn in full. Everything
        // after it is cleared and painting stops.
        if (farEdge > length) {
            const QRect rest = vertical_ ? QRect(0, farEdge, client.width(), client.height() - farEdge)
                                         : QRect(farEdge, 0, client.width() - farEdge, client.height());
            if (!rest.isEmpty()) painter.fillRect(rest, ToQColor(backgroundColor));
            break;
        }
    }
    if (showPercent) {
        painter.setPen(ToQColor(textColor));
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, PercentText(position, lower, upper));
    }
}

}  // namespace velm
