#pragma once
// The dotted frame that shows which of the program's own buttons has the
// keyboard focus: the faces are pictures, so the frame is drawn over them.
#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>

namespace velm {

inline void DrawFocusFrame(QPainter& painter, const QRect& area, const QColor& colour) {
    if (area.width() < 3 || area.height() < 3) return;
    painter.save();
    QPen pen(colour, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.restore();
}

}  // namespace velm
