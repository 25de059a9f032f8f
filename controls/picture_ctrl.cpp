#include "controls/picture_ctrl.h"

#include <algorithm>

namespace velm {

CPictureCtrl::CPictureCtrl(QWidget* parent) : QWidget(parent) {}

bool CPictureCtrl::LoadFromFile(const QString& path) { return SetPicture(LoadPicture(path.toStdString())); }

bool CPictureCtrl::SetPicture(LoadedPicture picture) {
    Release();
    lastError_ = picture.error;
    if (!picture.Read()) return false;
    bytes_ = std::move(picture.bytes);
    image_ = std::move(picture.image);
    loaded_ = !image_.isNull();
    update();
    return loaded_;
}

void CPictureCtrl::Release() {
    loaded_ = false;
    bytes_.clear();
    image_ = QImage();
    update();
}

namespace {

// How many times a small picture is enlarged: the least whole factor that
// brings its larger side to the enlarged side, kept inside the control; 1
// for a picture that is not small.
int EnlargementOf(QSize clientSize, QSize imageSize) {
    const int w = imageSize.width(), h = imageSize.height();
    const int larger = std::max(w, h);
    if (w <= 0 || h <= 0 || larger >= CPictureCtrl::kSmallPictureSide) return 1;
    int factor = (CPictureCtrl::kEnlargedPictureSide + larger - 1) / larger;
    // Inside the control with a pixel to spare, as a picture at its own size is.
    factor = std::min({factor, (clientSize.width() - 1) / w, (clientSize.height() - 1) / h});
    return std::max(factor, 1);
}

}  // namespace

QRect CPictureCtrl::PictureRect(QSize clientSize, QSize imageSize) {
    const int W = clientSize.width(), H = clientSize.height();
    const int factor = EnlargementOf(clientSize, imageSize);
    const int w = imageSize.width() * factor, h = imageSize.height() * factor;
    const int x0 = W / 2 - w / 2, y0 = H / 2 - h / 2;
    if (h < H && w < W) return {x0, y0, w, h};
    if (w < W) return {x0, 3, w, H - 4};
    if (h < H) return {3, y0, W - 4, h};
    return {1, 1, W - 3, H - 3};
}

void CPictureCtrl::DrawPicture(QPainter& painter) {
    if (!loaded_) return;
    painter.fillRect(rect(), Qt::white);
    const QRect at = PictureRect(size(), image_.size());
    const bool enlarged = EnlargementOf(size(), image_.size()) > 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !enlarged);
    painter.drawImage(at, image_);
    if (enlarged) {
        painter.setPen(QColor(0xA0, 0xA0, 0xA0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(at.adjusted(-1, -1, 0, 0));
    }
}

void CPictureCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter);
}

}  // namespace velm
