/*
 * Keeps a LabelLogFont description, colours and effect flags that each setter changes before
 * calling Repaint, and builds everything it draws from that state in paintEvent. The paint fills
 * the background, picks the text colour (which flashing may swap), and draws the text straight,
 * rotated or embossed, then the frame. A timer toggles flashPhase_ for flashing, a left click
 * notifies the parent or opens a link, and palette or style changes refresh the face colour.
 */
#include "controls/label.h"

#include <QEvent>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <cmath>

#include "controls/shell_open.h"

namespace velm {
namespace {

// One flash phase lasts this long, so a full on-off cycle takes twice as long.
constexpr int kFlashIntervalMs = 500;
// The code sent with Notified when a click notifies the parent.
constexpr int kNotifyCode = 0x8200;

// What a static control shows: CR LF breaks a line like LF.
QString DisplayText(const QString& text) {
    QString shown = text;
    // A lone CR is left as it is; only the CR LF pair becomes a single LF.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

}  // namespace

CLabel::CLabel(QWidget* parent) : CLabel(QString(), parent) {}

CLabel::CLabel(const QString& text, QWidget* parent)
    : QFrame(parent),
      textColor_(GetSysColor(SystemColor::WindowText)),
      faceColor_(GetSysColor(SystemColor::BtnFace)),
      text_(text) {
    // The font description starts as the font the control carries.
    const QFont current = font();
    // Cut to 31 characters, the limit the face field keeps everywhere else.
    font_.faceName = current.family().left(31);
    // Stored negative, which marks it as a character height in pixels.
    font_.height = -QFontInfo(current).pixelSize();
    font_.weight = current.bold() ? 700 : 400;
    font_.italic = current.italic();
    font_.underline = current.underline();
}

CLabel::~CLabel() {
    // The timer belongs to this object, so it is stopped before the object goes away.
    if (flashTimerId_) killTimer(flashTimerId_);
}

void CLabel::setText(const QString& text) {
    text_ = text;
    update();
}

QFont CLabel::PaintFont() const {
    QFont f(font_.faceName);
    // A height of 0 keeps the face's default size; any other height is used as a pixel size of at
    // least 1.
    if (font_.height != 0) f.setPixelSize(std::max(1, std::abs(font_.height)));
    // Weights from 600 to 699 become DemiBold, so the 400/700 values of the setters map to Normal
    // and Bold.
    f.setWeight(font_.weight >= 700 ? QFont::Bold : (font_.weight >= 600 ? QFont::DemiBold : QFont::Normal));
    f.setItalic(font_.italic);
    f.setUnderline(font_.underline);
    return f;
}

void CLabel::Repaint() {
    update();
    // Repaints the parent under the label too, so that a transparent label's old text is painted
    // over.
    if (QWidget* parent = parentWidget()) parent->update(geometry());
}

CLabel& CLabel::SetBackgroundColor(ColorRef colour, ColorRef gradientEnd, bool gradient) {
    backgroundColor_ = colour;
    gradientEndColor_ = gradientEnd;
    gradient_ = gradient;
    // A gradient replaces the solid brush; paintEvent fills with the face colour only when neither
    // is set.
    hasBackgroundBrush_ = !gradient;
    Repaint();
    return *this;
}

CLabel& CLabel::SetTextColor(ColorRef colour) {
    textColor_ = colour;
    Repaint();
    return *this;
}

CLabel& CLabel::SetLabelText(const QString& text) {
    text_ = text;
    Repaint();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
    font_.weight = bold ? 700 : 400;
    Repaint();
    return *this;
}

CLabel& CLabel::SetFontName(const QString& faceName, uint8_t charSet) {
    font_.charSet = charSet;
    font_.faceName = faceName.left(31);  // the face field holds 31 characters
    Repaint();
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline) {
    font_.underline = underline;
    Repaint();
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic) {
    font_.italic = italic;
    Repaint();
    return *this;
}

CLabel& CLabel::SetFontSize(int points) {
    // A point size becomes a character height in pixels at the screen's DPI.
    font_.height = -static_cast<int>(std::lround(double(points) * double(logicalDpiY()) / 72.0));
    font_.width = 0;
    Repaint();
    return *this;
}

// A sunken edge wins when both it and the thin border are set.
void CLabel::ApplyFrame() {
    if (sunkenEdge_) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    } else if (thinBorder_) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

CLabel& CLabel::SetSunkenEdge(bool sunken) {
    sunkenEdge_ = sunken;
    ApplyFrame();
    return *this;
}

CLabel& CLabel::SetThinBorder(bool border) {
    thinBorder_ = border;
    ApplyFrame();
    return *this;
}

CLabel& CLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    transparentStyle_ = true;  // the style stays once set, as the control's does
    Repaint();
    return *this;
}

bool CLabel::RestartFlashTimer(bool flashing, int kind) {
    // A timer is only stopped when one was started, so a repeated call never kills an id of 0.
    if (flashTimerRunning_ && flashTimerId_) {
        killTimer(flashTimerId_);
        flashTimerId_ = 0;
    }
    // The phase is reset to false when starting, so the first tick turns it to true.
    if (!flashing) return false;
    flashPhase_ = false;
    flashTimerRunning_ = true;
    flashTimerId_ = startTimer(kFlashIntervalMs);
    flashKind_ = kind;
    return true;
}

CLabel& CLabel::SetTextFlashing(bool flashing) {
    // Only text flashing clears the kind when turned off, so the text stops being hidden.
    if (!RestartFlashTimer(flashing, 1)) flashKind_ = 0;
    return *this;
}

CLabel& CLabel::SetBackgroundFlashing(bool flashing) {
    // Turned off, the kind stays as it was; only the timer stops.
    RestartFlashTimer(flashing, 2);
    return *this;
}

CLabel& CLabel::SetHyperlink(bool on, bool notifyParent) {
    // 1 opens the link target (or the text), 2 opens the text as a mail address; see
    // mousePressEvent.
    linkMode_ = on ? 1 : 0;
    notifyParent_ = notifyParent;
    notifyStyle_ = on;
    return *this;
}

CLabel& CLabel::SetLabelCursor(const QCursor& cursor) {
    hasCursor_ = true;
    setCursor(cursor);
    return *this;
}

CLabel& CLabel::SetEmbossed(bool on, bool sunken) {
    embossed_ = on;
    embossSunken_ = sunken;
    Repaint();
    return *this;
}

CLabel& CLabel::SetTextAngle(int degrees, bool rotated) {
    font_.escapement = degrees * 10;
    font_.orientation = degrees * 10;
    rotated_ = rotated;
    Repaint();
    return *this;
}

CLabel& CLabel::SetEmbossColor(ColorRef colour) {
    embossColor_ = colour;
    Repaint();
    return *this;
}

CLabel& CLabel::SetLabelFont(const LabelLogFont& font) {
    font_ = font;
    font_.faceName = font_.faceName.left(31);
    Repaint();
    return *this;
}

CLabel& CLabel::SetMailtoLink(bool on, bool notifyParent) {
    linkMode_ = on ? 2 : 0;
    notifyParent_ = notifyParent;
    notifyStyle_ = on;
    return *this;
}

CLabel& CLabel::SetLinkTarget(const QString& target) {
    linkTarget_ = target;
    return *this;
}

int CLabel::TextFlags() const {
    int flags = Qt::TextShowMnemonic | Qt::AlignTop;
    if (centerImage_) {
        // With the centre-image style, text holding CR LF is centred horizontally from the top,
        // and any other text is centred both ways on one line.
        if (text_.contains(QStringLiteral("\r\n"))) return Qt::TextShowMnemonic | Qt::AlignHCenter | Qt::AlignTop;
        return Qt::TextShowMnemonic | Qt::AlignCenter | Qt::TextSingleLine;
    }
    switch (align_) {
        case LabelAlign::Center: flags |= Qt::AlignHCenter | Qt::TextWordWrap; break;
        case LabelAlign::Right: flags |= Qt::AlignRight | Qt::TextWordWrap; break;
        case LabelAlign::LeftNoWordWrap: flags |= Qt::AlignLeft; break;
        case LabelAlign::Left: flags |= Qt::AlignLeft | Qt::TextWordWrap; break;
    }
    // Tabs in the text are expanded instead of being drawn as single characters.
    if (text_.contains(QLatin1Char('\t'))) flags |= Qt::TextExpandTabs;
    return flags;
}

ColorRef CLabel::GradientBandColor(ColorRef left, ColorRef right, int index, int bandCount) {
    const int divisor = bandCount <= 1 ? 1 : bandCount;
    auto channel = [&](int l, int r) {
        // 8.8 fixed point: for red going from 0 to 255 over 100 bands, step = 65280 / 100 = 652,
        // and band 50 gets (50 * 652) >> 8 = 127.
        const int step = ((r - l) * 256) / divisor;
        return ((l << 8) + index * step) >> 8;
    };
    return Rgb(channel(RedOf(left), RedOf(right)), channel(GreenOf(left), GreenOf(right)),
               channel(BlueOf(left), BlueOf(right)));
}

void CLabel::DrawGradient(QPainter& painter, const QRect& area) const {
    const int width = area.width();
    // At most 100 bands; a narrower area gets one band per pixel, and an empty one draws nothing.
    const int bands = std::min(100, width);
    if (bands <= 0) return;
    const int bandWidth = width / bands;
    for (int i = 0; i < bands; ++i) {
        const int left = area.left() + i * bandWidth;
        // The last band also takes what the division left: at width 250, bands are 2 pixels wide
        // and the last runs from 198 to 250.
        const int right = (i == bands - 1) ? area.left() + width : left + bandWidth;
        painter.fillRect(QRect(left, area.top(), right - left, area.height()),
                         ToQColor(GradientBandColor(backgroundColor_, gradientEndColor_, i, bands)));
    }
}

void CLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = contentsRect();
    // A transparent label paints no background, so the parent's drawing shows through.
    if (!transparent_) {
        if (gradient_)
            DrawGradient(painter, client);
        else
            painter.fillRect(client, ToQColor(hasBackgroundBrush_ ? backgroundColor_ : faceColor_));
    }
    ColorRef colour = textColor_;
    // In the off phase the text takes the solid background colour (or 0 without a brush), so it
    // seems to disappear.
    if (flashKind_ == 1 && !flashPhase_) colour = hasBackgroundBrush_ ? backgroundColor_ : 0;
    painter.setFont(PaintFont());
    painter.setPen(ToQColor(colour));
    const QString shown = DisplayText(text_);
    if (rotated_) {
        painter.save();
        painter.translate(client.left() + client.width() / 2, client.top() + client.height() / 2);
        painter.rotate(-font_.escapement / 10.0);  // escapement turns counter-clockwise
        painter.drawText(QPoint(0, 0), shown);
        painter.restore();
    } else {
        const int flags = TextFlags();
        painter.drawText(client, flags, shown);
        if (embossed_) {
            painter.setPen(ToQColor(embossColor_));
            painter.drawText(client.translated(embossSunken_ ? QPoint(1, 1) : QPoint(-1, -1)), flags, shown);
        }
    }
    // Only one painter may paint on a widget at a time, so the text painter is ended before the
    // frame painter starts.
    painter.end();
    if (frameStyle() != QFrame::NoFrame) {
        QPainter framePainter(this);
        drawFrame(&framePainter);
    }
}

void CLabel::timerEvent(QTimerEvent* event) {
    // Each tick switches the flash phase and repaints, and paintEvent chooses the colour from it.
    flashPhase_ = !flashPhase_;
    Repaint();
    QFrame::timerEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Notifying the parent wins over following a link, so no link opens in that case.
        if (notifyParent_) {
            emit Notified(kNotifyCode);
        } else if (linkMode_ == 1) {
            ShellOpen(linkTarget_.isEmpty() ? text_ : linkTarget_);
        } else if (linkMode_ == 2) {
            ShellOpen(QStringLiteral("mailto:") + text_);
        }
    }
    QFrame::mousePressEvent(event);
}

void CLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The face colour follows the system's button face when the palette or style changes.
        faceColor_ = GetSysColor(SystemColor::BtnFace);
        Repaint();
    }
    QFrame::changeEvent(event);
}

}  // namespace velm
