#include "controls/hover_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "controls/focus_frame.h"

namespace velm {

CHoverButton::CHoverButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a pressed button too: a button enabled under a resting
    // mouse lights up at the mouse's next move.
    setMouseTracking(true);
}

void CHoverButton::TakeStrip(const QPixmap& strip, int frames) {
    strip_ = strip;
    frameWidth_ = strip_.width() / frames;
    frameHeight_ = strip_.height();
    resize(frameWidth_, frameHeight_);
}

bool CHoverButton::LoadStrip(const QString& path, int frames) {
    QPixmap strip;
    if (!path.isEmpty() && strip.load(path))
        TakeStrip(strip, frames);
    else
        strip_ = QPixmap();
    update();
    return true;
}

bool CHoverButton::LoadFaceBitmaps(const QString& normalPath, const QString& pressedPath) {
    QPixmap normal, pressed;
    if (normal.load(normalPath) && pressed.load(pressedPath)) {
        // As a strip: pressed, then the normal face for hover, normal and disabled.
        const QSize face = normal.size();
        QPixmap strip(face.width() * 4, face.height());
        strip.fill(Qt::white);
        QPainter painter(&strip);
        painter.drawPixmap(QRect(QPoint(0, 0), face), pressed);
        for (int frame = 1; frame < 4; ++frame) painter.drawPixmap(frame * face.width(), 0, normal);
        painter.end();
        TakeStrip(strip, 4);
    }
    update();
    return true;
}

bool CHoverButton::LoadThreeFrameBitmap(const QString& path) { return LoadStrip(path, 3); }
bool CHoverButton::LoadFourFrameBitmap(const QString& path) { return LoadStrip(path, 4); }

bool CHoverButton::EnableButton(bool flag) {
    setEnabled(flag);
    enabled_ = flag;
    update();
    return flag;
}

void CHoverButton::SetToolTipText(const QString& text, bool activate) {
    if (text.isEmpty()) return;
    toolTipText_ = text;
    toolTipActive_ = activate;
    setToolTip(activate ? text : QString());
}

int CHoverButton::CurrentFrame() const {
    if (isDown()) return 0;
    if (hovered_) return 1;
    return enabled_ ? 2 : 3;
}

QSize CHoverButton::sizeHint() const {
    if (frameWidth_ > 0 && frameHeight_ > 0) return QSize(frameWidth_, frameHeight_);
    return size();
}

void CHoverButton::paintEvent(QPaintEvent*) {
    if (strip_.isNull() || frameWidth_ <= 0) return;
    QPainter painter(this);
    // A three-frame strip has no disabled frame; what lies beyond the strip
    // is not drawn, so the page shows through.
    const QRect source = QRect(CurrentFrame() * frameWidth_, 0, frameWidth_, frameHeight_).intersected(strip_.rect());
    if (source.isEmpty()) return;
    painter.drawPixmap(QPoint(0, 0), strip_, source);
    // Around the face, which may be smaller than the button.
    if (hasFocus())
        DrawFocusFrame(painter, QRect(0, 0, frameWidth_, frameHeight_).intersected(rect()).adjusted(3, 3, -3, -3),
                       QColor(0x10, 0x24, 0x48));
}

void CHoverButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat() && isEnabled()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// A grayed button does not react to the mouse: Qt still tells a disabled
// widget that the mouse came onto it, so the hover face waits for enabling.
void CHoverButton::SetHovered(bool hovered) {
    if (hovered && !isEnabled()) return;
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

void CHoverButton::enterEvent(QEnterEvent* event) {
    SetHovered(true);
    QAbstractButton::enterEvent(event);
}

void CHoverButton::mouseMoveEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) SetHovered(true);
    QAbstractButton::mouseMoveEvent(event);
}

void CHoverButton::changeEvent(QEvent* event) {
    // Disabled by any way (its own flag or its window's), it leaves the hover.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) SetHovered(false);
    QAbstractButton::changeEvent(event);
}

void CHoverButton::leaveEvent(QEvent* event) {
    SetHovered(false);
    QAbstractButton::leaveEvent(event);
}

}  // namespace velm
