/*
 * A link-style button that paints its underlined text in a colour chosen by its state and acts on
 * a click by its target text. "Contact Us" and "Contents" call the about and help hooks, and a
 * maker mail address opens a mailto link. Anything else goes to the shell, with a mail fallback.
 * The hooks sit in one function-local static that SetLinkButtonActions replaces. With the keys,
 * Enter clicks only on release after a press this control saw, and Space never clicks.
 */
#include "controls/url_link_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "controls/focus_frame.h"

#include "controls/mail_sender.h"
#include "controls/shell_open.h"

namespace velm {
namespace {

// A function-local static, so the hooks exist before first use. SetLinkButtonActions moves a whole
// new set over it.
LinkButtonActions& Actions() {
    static LinkButtonActions actions;
    return actions;
}

bool IsEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void SetLinkButtonActions(LinkButtonActions actions) { Actions() = std::move(actions); }

CURLLinkButton::CURLLinkButton(QWidget* parent) : QAbstractButton(parent) { Init(); }

CURLLinkButton::CURLLinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    Init();
    setText(text);
}

void CURLLinkButton::Init() {
    linkColor = GetSysColor(SystemColor::Highlight);
    hoverColor = GetSysColor(SystemColor::HotLight);
    disabledColor = GetSysColor(SystemColor::GrayText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, &CURLLinkButton::OnClicked);
}

// Disabled outranks hover, and hover outranks visited, so a hovered visited link shows hoverColor.
ColorRef CURLLinkButton::CurrentTextColor() const {
    if (!isEnabled()) return disabledColor;
    if (hovered_) return hoverColor;
    return visited_ ? visitedColor : linkColor;
}

QFont CURLLinkButton::LinkFont() const {
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::ExtraBold);
    f.setUnderline(true);
    return f;
}

QSize CURLLinkButton::sizeHint() const {
    const QFontMetrics metrics(LinkFont());
    return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height() + 2);
}

void CURLLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(isEnabled() ? LinkFont() : font());
    painter.setPen(ToQColor(CurrentTextColor()));
    QRect drawn;
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic, text(), &drawn);
    // The focus frame follows the drawn text's bounds, widened by one pixel left, right and below,
    // clipped to the control and drawn in the text colour.
    if (hasFocus()) DrawFocusFrame(painter, drawn.adjusted(-1, 0, 1, 1).intersected(rect()), painter.pen().color());
}

void CURLLinkButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CURLLinkButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CURLLinkButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void CURLLinkButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || IsEnterKey(event->key())) {
        // keyDown_ records that the press reached this control, so an Enter release without its
        // own press here does not click.
        keyDown_ = true;
        event->accept();  // Space never clicks; Enter clicks on release
        return;
    }
    keyDown_ = false;
    QAbstractButton::keyPressEvent(event);
}

void CURLLinkButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    if (IsEnterKey(event->key()) && keyDown_) {
        keyDown_ = false;
        event->accept();
        OnClicked();
        return;
    }
    keyDown_ = false;
    QAbstractButton::keyReleaseEvent(event);
}

void CURLLinkButton::mousePressEvent(QMouseEvent* event) {
    // A mouse press cancels a pending key press, so a later Enter release does not click.
    keyDown_ = false;
    QAbstractButton::mousePressEvent(event);
}

void CURLLinkButton::OnClicked() {
    if (!isEnabled()) return;
    // With an empty url, the shown text itself is the target.
    const QString target = url.isEmpty() ? text() : url;
    const LinkButtonActions& actions = Actions();
    std::vector<QString> mailAddresses;
    if (actions.makerMailAddresses) mailAddresses = actions.makerMailAddresses();

    if (target == QStringLiteral("Contact Us")) {
        if (actions.showAbout) actions.showAbout();
    } else if (target == QStringLiteral("Contents")) {
        if (actions.showHelp) actions.showHelp();
    } else if (std::find(mailAddresses.begin(), mailAddresses.end(), target) != mailAddresses.end()) {
        WaitCursor wait;
        ShellOpen(QStringLiteral("mailto:") + target);
    } else {
        // The wait cursor stays for the shell and the mail program only: the
        // about box and the help are dialogs of their own.
        WaitCursor wait;
        // When the shell cannot open prefix + target and a parent exists, the target becomes an
        // SMTP recipient through MAPI. If loading or logon fails, the method returns before the
        // link is marked visited.
        if (!ShellOpen(prefix + target) && parentWidget()) {
            if (LoadMapiLibrary() != MapiLoaded || !MapiLogon()) return;
            SendMailWithAttachment(QString(), QString(), QString(), QString(), QStringLiteral("SMTP:") + target);
        }
    }
    // visited_ switches the colour to visitedColor. Clearing hovered_ lets that colour show until
    // the pointer enters again.
    visited_ = true;
    hovered_ = false;
    update();
}

}  // namespace velm
