/*
 * Draws plain text over its parent's background: the constructor turns off every background fill
 * so the parent shows through. SetWindowText sends each change to ApplyText on the widget's own
 * thread. ApplyText sets the text and repaints the parent, and paintEvent draws only the text
 * through the style.
 */
#include "controls/transparent_static.h"

#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QThread>

namespace velm {

CTransparentStatic::CTransparentStatic(QWidget* parent) : CTransparentStatic(QString(), parent) {}

CTransparentStatic::CTransparentStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CTransparentStatic::SetWindowText(const QString& text) {
    // Off the widget's thread, the change is queued as a call of the ApplyText slot and runs later
    // on the owning thread. On that thread it happens at once.
    if (QThread::currentThread() == thread())
        ApplyText(text);
    else
        QMetaObject::invokeMethod(this, "ApplyText", Qt::QueuedConnection, Q_ARG(QString, text));
}

void CTransparentStatic::ApplyText(const QString& text) {
    setText(text);
    if (QWidget* parent = parentWidget()) {
        // The parent is repainted under the whole geometry because this widget paints no
        // background, so leftovers of a longer earlier text are cleared.
        parent->update(geometry());
    }
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    int flags = QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextShowMnemonic;
    if (wordWrap()) flags |= Qt::TextWordWrap;
    style()->drawItemText(&painter, contentsRect(), flags, option.palette, isEnabled(), text(), foregroundRole());
}

QString LiteralStaticText(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return literal;
}

}  // namespace velm
