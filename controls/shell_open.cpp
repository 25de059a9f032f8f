#include "controls/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>

namespace velm {

QUrl ShellUrlFor(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    // A scheme of two or more letters followed by ':' (one letter would be a
    // drive, which this platform has not).
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(trimmed).hasMatch()) {
        QUrl url(trimmed, QUrl::StrictMode);
        if (url.isValid()) return url;
        return {};
    }
    if (trimmed.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
        QUrl url(QStringLiteral("http://") + trimmed, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) return url;
        return {};
    }
    if (QFileInfo::exists(trimmed)) return QUrl::fromLocalFile(QFileInfo(trimmed).absoluteFilePath());
    return {};
}

bool ShellOpen(const QString& text) {
    const QUrl url = ShellUrlFor(text);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace velm
