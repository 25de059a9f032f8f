/*
 * Hands a new mail to the desktop's mail program by opening a "mailto:" URL. LoadMapiLibrary and
 * MapiLogon only check that xdg-email or xdg-open is on the path. SendMailWithAttachment builds
 * the URL with MailtoUrlFor and maps any failure to kEFail.
 */
#include "controls/mail_sender.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrlQuery>
#include <atomic>

namespace velm {
namespace {

constexpr int kMapiFailure = 2;  // MAPI_E_FAILURE

struct MapiError {
    int code;
};

std::atomic<int> g_mapiSession{0};

QString AddressOf(const QString& recipient) {
    QString address = recipient.trimmed();
    if (address.startsWith(QStringLiteral("SMTP:"), Qt::CaseInsensitive)) address.remove(0, 5);
    return address;
}

}  // namespace

int LoadMapiLibrary() {
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty() ||
        !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return MapiLoaded;
    return MapiLibraryMissing;
}

bool MapiLogon() {
    if (LoadMapiLibrary() != MapiLoaded) return false;
    g_mapiSession.fetch_add(1);
    return true;
}

QUrl MailtoUrlFor(const QString& attachmentPath, const QString& subject, const QString& noteText,
                  const QString& recipient) {
    const QString address = AddressOf(recipient);
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    // The address is used both as the URL's path (the To field) and as cc.
    query.addQueryItem(QStringLiteral("cc"), address);
    // Empty subject, body or attachment are left out of the query, not sent empty.
    if (!subject.isEmpty()) query.addQueryItem(QStringLiteral("subject"), subject);
    if (!noteText.isEmpty()) query.addQueryItem(QStringLiteral("body"), noteText);
    if (!attachmentPath.isEmpty()) query.addQueryItem(QStringLiteral("attach"), attachmentPath);
    url.setQuery(query);
    return url;
}

long SendMailWithAttachment(const QString& attachmentPath, const QString& attachmentName, const QString& subject,
                            const QString& noteText, const QString& recipient) {
    (void)attachmentName;  // the mail program names the attachment after its file
    try {
        const QString address = AddressOf(recipient);
        // An empty address fails before any program is started.
        if (address.isEmpty()) throw MapiError{kMapiFailure};
        if (!QDesktopServices::openUrl(MailtoUrlFor(attachmentPath, subject, noteText, recipient)))
            throw MapiError{kMapiFailure};
        return 0;
    } catch (const MapiError&) {
        return kEFail;
    }
}

}  // namespace velm
