#pragma once
// The push button of every dialog: its face is one frame of a horizontal strip
// bitmap (pressed, hover, normal, disabled from the left), loaded from a file
// of the resource folder, or two single faces (normal and pressed) of a
// bitmap button. No text is drawn: the button's text still serves as its
// mnemonic and accessible name. With the keyboard focus a dotted frame is
// drawn over the face, and Enter presses the button as Space does.
#include <QAbstractButton>
#include <QPixmap>
#include <QString>

namespace velm {

class CHoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CHoverButton(QWidget* parent = nullptr);

    // Load the strip; one frame is a third (a quarter) of its width. The button
    // takes the size of one frame. A file that cannot be loaded leaves the strip
    // empty and the button's size as it was; the result is true either way.
    bool LoadThreeFrameBitmap(const QString& path);
    bool LoadFourFrameBitmap(const QString& path);
    // A bitmap button's faces: normal (also shown under the mouse, focused and
    // disabled) and pressed; the button takes the normal face's size. A face
    // that cannot be loaded leaves the button as it was; true either way.
    bool LoadFaceBitmaps(const QString& normalPath, const QString& pressedPath);
    // Enables or disables the button and shows the matching frame; returns flag.
    bool EnableButton(bool flag);
    // Sets the tooltip's text (an empty text does nothing) and whether it shows.
    void SetToolTipText(const QString& text, bool activate);

    // The frame that the next paint shows (0 pressed, 1 hover, 2 normal, 3 disabled).
    int CurrentFrame() const;
    bool Hovered() const { return hovered_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    QString ToolTipText() const { return toolTipText_; }
    bool ToolTipActive() const { return toolTipActive_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetHovered(bool hovered);
    bool LoadStrip(const QString& path, int frames);
    void TakeStrip(const QPixmap& strip, int frames);

    bool hovered_ = false;
    bool enabled_ = true;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    QPixmap strip_;
    QString toolTipText_;
    bool toolTipActive_ = false;
};

}  // namespace velm
