#include "controls/transparent_static.h"

#include <QMetaObject>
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
    if (QThread::currentThread() == thread())
        ApplyText(text);
    else
        QMetaObject::invokeMethod(this, "ApplyText", Qt::QueuedConnection, Q_ARG(QString, text));
}

void CTransparentStatic::ApplyText(const QString& text) {
    setText(text);
    if (QWidget* parent = parentWidget()) {
        parent->update(geometry());
    }
}

}  // namespace velm
