#pragma once
// Opening a text the way the desktop shell opens it: a URL with its scheme
// ("https:", "mailto:", "file:"), a "www." address as a web address, or an
// existing file or folder. Anything else cannot be opened and gives false.
// Opening goes through QDesktopServices, so URL handlers installed with
// QDesktopServices::setUrlHandler see every open.
#include <QString>
#include <QUrl>

namespace velm {

// The URL the shell would open for text; invalid when it opens nothing.
QUrl ShellUrlFor(const QString& text);
bool ShellOpen(const QString& text);

}  // namespace velm
