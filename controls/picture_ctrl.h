#pragma once
// The picture preview of the result page: it keeps the bytes of an image
// file, draws the decoded image on white, centred at its own size when it
// fits and squeezed to the control where it does not, and draws nothing
// (the page shows through) while it holds no image that decodes. A picture
// of a few pixels is drawn enlarged, so that it is seen. Reading and
// decoding (picture_decode.h) may run on any thread; the control takes the
// result on its own.
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "controls/picture_decode.h"

namespace velm {

class CPictureCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPictureCtrl(QWidget* parent = nullptr);

    // True when the file was read and decodes as an image; false otherwise,
    // with the reason in LastError() (0 when the file was read but does not
    // decode: its bytes are then kept and nothing is drawn).
    bool LoadFromFile(const QString& path);
    // Takes a picture read elsewhere (a worker); true when it decoded.
    bool SetPicture(LoadedPicture picture);
    void Release();
    bool IsLoaded() const { return loaded_; }
    int LastError() const { return lastError_; }
    const QByteArray& Bytes() const { return bytes_; }
    QSize ImageSize() const { return image_.size(); }

    // Where an image of imageSize is drawn in a control of clientSize: at
    // its own size in the middle when it fits both ways, squeezed in the
    // direction in which it does not, into the whole control (less a thin
    // margin) when it fits neither way. An image whose larger side is below
    // kSmallPictureSide (a 1 x 1 GIF) would be a dot: it is drawn in the
    // middle enlarged by the whole factor that brings its larger side to
    // kEnlargedPictureSide, or as far as the control allows.
    static QRect PictureRect(QSize clientSize, QSize imageSize);
    static constexpr int kSmallPictureSide = 16;
    static constexpr int kEnlargedPictureSide = 32;

    // Paints the control: nothing while no image is loaded, else white with
    // the image where PictureRect says (an enlarged one with its pixels as
    // squares and a grey outline, so that even a transparent one shows).
    virtual void DrawPicture(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray bytes_;
    // Decoded once when loaded, so that a repaint never decodes again.
    QImage image_;
    bool loaded_ = false;
    int lastError_ = 0;
};

}  // namespace velm
