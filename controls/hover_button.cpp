#include "controls/hover_button.h"

#include <QPainter>

namespace velm {

CHoverButton::CHoverButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::StrongFocus); }

bool CHoverButton::LoadStrip(const QString& path, int frames) {
    QPixmap strip;
    if (!path.isEmpty() && strip.load(path)) {
        strip_ = strip;
        frameWidth_ = strip_.width() / frames;
        frameHeight_ = strip_.height();
        resize(frameWidth_, frameHeight_);
    } else {
        strip_ = QPixmap();
    }
    update();
    return true;
}

bool CHoverButton::LoadThreeFrameBitmap(const QString& path) { return LoadStrip(path, 3); }
bool CHoverButton::LoadFourFrameBitmap(const QString& path) { return LoadStrip(path, 4); }

bool CHoverButton::EnableButton(bool flag) {
    setEnabled(flag);
    enabled_ = flag;
    if (!flag) hovered_ = false;  // a disabled button gets no leave event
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
}

void CHoverButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CHoverButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace velm
