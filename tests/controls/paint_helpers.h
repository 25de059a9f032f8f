#pragma once
// Painting controls into images for pixel checks.
#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>
#include <functional>

namespace velm::test {

// A plain page of one colour that the controls under test sit on.
inline QWidget* MakePage(QColor colour, QSize size = QSize(400, 200)) {
    auto* page = new QWidget;
    QPalette p = page->palette();
    p.setColor(QPalette::Window, colour);
    page->setPalette(p);
    page->setAutoFillBackground(true);
    page->resize(size);
    return page;
}

// The widget as it shows on its parent (the parent's background included).
inline QImage Shot(QWidget* widget) {
    QWidget* top = widget->window();
    QImage all = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return all.copy(QRect(at, widget->size()));
}

// The mouse coming onto and leaving a widget.
inline void Enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &event);
}
inline void Leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

inline QColor Pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

inline int CountPixels(const QImage& image, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(QColor(image.pixel(x, y)))) ++n;
    return n;
}

inline bool Near(QColor a, QColor b, int tolerance = 0) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace velm::test
