#pragma once
// A button that looks like a hyperlink: underlined extra-bold text in link
// colours and a hand cursor. A click opens its text through the desktop; a few
// texts have fixed meanings (the about box, the help page, the maker's two
// mail addresses), and a text the desktop cannot open is offered as the
// recipient of a new mail.
#include <QAbstractButton>
#include <functional>
#include <vector>

#include "controls/colorref.h"

namespace velm {

// What the fixed link texts do; the program installs these at start-up.
struct LinkButtonActions {
    std::function<void()> showAbout;                           // "Contact Us"
    std::function<void()> showHelp;                            // "Contents"
    std::function<std::vector<QString>()> makerMailAddresses;  // support and sales
};
void SetLinkButtonActions(LinkButtonActions actions);

class CURLLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CURLLinkButton(QWidget* parent = nullptr);
    explicit CURLLinkButton(const QString& text, QWidget* parent = nullptr);

    ColorRef linkColor;
    ColorRef hoverColor;
    ColorRef visitedColor = 0x800080;
    ColorRef disabledColor;
    QString url;     // opened instead of the caption when set
    QString prefix;  // put in front of the text when opening

    bool Hovered() const { return hovered_; }
    bool Visited() const { return visited_; }
    // The colour the next paint uses for the text.
    ColorRef CurrentTextColor() const;
    QFont LinkFont() const;
    QSize sizeHint() const override;

public slots:
    void OnClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Init();

    bool hovered_ = false;
    bool visited_ = false;
    bool keyDown_ = false;
};

}  // namespace velm
