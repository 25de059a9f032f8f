#include "controls/picture_ctrl.h"

#include <QPainter>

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

QRect CPictureCtrl::PictureRect(QSize clientSize, QSize imageSize) {
    const int W = clientSize.width(), H = clientSize.height();
    const int w = imageSize.width(), h = imageSize.height();
    const int x0 = W / 2 - w / 2, y0 = H / 2 - h / 2;
    if (h < H && w < W) return {x0, y0, w, h};
    if (w < W) return {x0, 3, w, H - 4};
    if (h < H) return {3, y0, W - 4, h};
    return {1, 1, W - 3, H - 3};
}

void CPictureCtrl::paintEvent(QPaintEvent*) {
    if (!loaded_) return;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(PictureRect(size(), image_.size()), image_);
}

}  // namespace velm
