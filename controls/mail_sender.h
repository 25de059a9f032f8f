#pragma once
// The small mail sender behind the link buttons: it hands a new mail to the
// desktop's mail program (a "mailto:" address opened through the desktop).
// The calls keep the names and results of the Simple MAPI routines that
// programs of this kind use, so callers read them the same way.
#include <QString>
#include <QUrl>
#include <string>

namespace velm {

constexpr long kEFail = static_cast<long>(0x80004005u);

enum MapiLoadResult : int { MapiLoaded = 0, MapiLibraryMissing = 2, MapiEntryMissing = 4 };

// 0 when the desktop has a program that opens "mailto:" addresses, 2 when not.
int LoadMapiLibrary();
// Opens a new session; true when the mail program is there.
bool MapiLogon();
// Offers a new mail to the user in the mail program: recipient (with or
// without its "SMTP:" address type) as To and Cc, subject and note, and the
// attachment when a path is given. 0 on success, kEFail when the mail program
// could not be started.
long SendMailWithAttachment(const QString& attachmentPath, const QString& attachmentName, const QString& subject,
                            const QString& noteText, const QString& recipient);
// The address SendMailWithAttachment opens.
QUrl MailtoUrlFor(const QString& attachmentPath, const QString& subject, const QString& noteText,
                  const QString& recipient);

}  // namespace velm
