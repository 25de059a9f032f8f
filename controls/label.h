#pragma once
// The static text of every dialog: paints its own text with a chosen colour,
// font, background (solid or a horizontal gradient) and optional effects.
// Every setter returns the label so that calls chain. Text is drawn the way
// a static control draws it: "&" underlines the next letter, "&&" shows "&".
#include <QFrame>
#include <QString>

#include "controls/colorref.h"

namespace velm {

// The label's font description (the fields a LOGFONT carries that matter here).
struct LabelLogFont {
    int height = 0;  // < 0: character height in pixels; 0: the default size
    int width = 0;
    int escapement = 0;  // tenths of a degree
    int orientation = 0;
    int weight = 400;  // 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    uint8_t charSet = 0;
    QString faceName;  // at most 31 characters
};

// The static styles that decide how the text is laid out.
enum class LabelAlign { Left, Center, Right, LeftNoWordWrap };

class CLabel : public QFrame {
    Q_OBJECT
public:
    explicit CLabel(QWidget* parent = nullptr);
    explicit CLabel(const QString& text, QWidget* parent = nullptr);
    ~CLabel() override;

    CLabel& SetBackgroundColor(ColorRef colour, ColorRef gradientEnd = 0, bool gradient = false);
    CLabel& SetTextColor(ColorRef colour);
    CLabel& SetLabelText(const QString& text);
    CLabel& SetFontBold(bool bold);
    CLabel& SetFontName(const QString& faceName, uint8_t charSet = 0);
    CLabel& SetFontUnderline(bool underline);
    CLabel& SetFontItalic(bool italic);
    CLabel& SetFontSize(int points);
    CLabel& SetSunkenEdge(bool sunken);
    CLabel& SetThinBorder(bool border);
    CLabel& SetTransparent(bool transparent);
    CLabel& SetTextFlashing(bool flashing);
    CLabel& SetBackgroundFlashing(bool flashing);
    CLabel& SetHyperlink(bool on, bool notifyParent);
    CLabel& SetLabelCursor(const QCursor& cursor);
    CLabel& SetEmbossed(bool on, bool sunken);
    CLabel& SetTextAngle(int degrees, bool rotated);
    CLabel& SetEmbossColor(ColorRef colour);
    CLabel& SetLabelFont(const LabelLogFont& font);
    CLabel& SetMailtoLink(bool on, bool notifyParent);
    CLabel& SetLinkTarget(const QString& target);

    // The static control's own text and layout style.
    QString text() const { return text_; }
    void setText(const QString& text);
    void SetAlign(LabelAlign align) {
        align_ = align;
        update();
    }
    void SetCenterImage(bool on) {
        centerImage_ = on;
        update();
    }

    ColorRef TextColor() const { return textColor_; }
    ColorRef BackgroundColor() const { return backgroundColor_; }
    bool HasBackgroundBrush() const { return hasBackgroundBrush_; }
    bool IsTransparent() const { return transparent_; }
    bool HasTransparentStyle() const { return transparentStyle_; }
    bool HasSunkenEdge() const { return sunkenEdge_; }
    bool HasThinBorder() const { return thinBorder_; }
    bool Notifies() const { return notifyStyle_; }
    int LinkMode() const { return linkMode_; }
    int FlashKind() const { return flashKind_; }
    bool FlashPhase() const { return flashPhase_; }
    int FlashTimerId() const { return flashTimerId_; }
    const LabelLogFont& Font() const { return font_; }
    QFont PaintFont() const;
    // The text format a paint uses (Qt alignment and wrapping flags).
    int TextFlags() const;
    // The colour of gradient band index among bandCount bands (8.8 fixed point).
    static ColorRef GradientBandColor(ColorRef left, ColorRef right, int index, int bandCount);

signals:
    // A click on a label that notifies its parent instead of following a link
    // (notification code 0x8200).
    void Notified(int code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Repaint();
    void DrawGradient(class QPainter& painter, const QRect& area) const;
    void ApplyFrame();
    // Stops the flash timer and, when flashing, starts it for kind; true then.
    bool RestartFlashTimer(bool flashing, int kind);

    ColorRef textColor_;
    ColorRef embossColor_ = 0xFFFFFF;
    ColorRef faceColor_;
    bool hasBackgroundBrush_ = false;
    LabelLogFont font_;
    bool flashPhase_ = false;
    bool flashTimerRunning_ = false;
    int flashTimerId_ = 0;
    int linkMode_ = 0;
    bool transparent_ = false;
    bool embossed_ = false;
    bool notifyParent_ = false;
    bool rotated_ = false;
    int flashKind_ = 0;
    bool hasCursor_ = false;
    bool embossSunken_ = false;
    bool gradient_ = false;
    ColorRef gradientEndColor_ = 0;
    ColorRef backgroundColor_ = 0;
    QString linkTarget_;

    QString text_;
    LabelAlign align_ = LabelAlign::Left;
    bool centerImage_ = false;
    bool transparentStyle_ = false;
    bool sunkenEdge_ = false;
    bool thinBorder_ = false;
    bool notifyStyle_ = false;
};

}  // namespace velm
