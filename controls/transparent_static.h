#pragma once
// A static text that shows its parent's background through itself, so texts
// stand on the white pages and on pictures. A new text repaints the parent
// under the whole control, so a shorter text leaves nothing of a longer one.
// Its text is drawn the way a static control draws it: "&" underlines the
// next letter, "&&" shows "&" (a name from a medium goes in as
// LiteralStaticText(name)).
#include <QLabel>

namespace velm {

class CTransparentStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTransparentStatic(QWidget* parent = nullptr);
    explicit CTransparentStatic(const QString& text, QWidget* parent = nullptr);

    // Sets the text; may be called from any thread (the change is made on the
    // control's own thread).
    void SetWindowText(const QString& text);
    QString WindowText() const { return text(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void ApplyText(const QString& text);
};

// The text a static control shows as text says it: every "&" doubled.
QString LiteralStaticText(const QString& text);

}  // namespace velm
