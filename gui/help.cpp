/*
 * Opens the help page and web or mail addresses with the desktop's opener, and reports a platform
 * test for the disk pane. OpenAddressOrSay is the one path for every opening: ShowHelp and the
 * registered AddressOpener each build their failure text and hand it there. A failed opener comes
 * back as a message through the bridge, from off the GUI thread.
 */
#include "gui/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>

#include <cstdlib>
#include <cstring>

#include "gui/app_state.h"
#include "gui/message_boxes.h"
#include "gui/settings.h"
#include "platform/bridge.h"
#include "platform/desktop_open.h"

namespace velm {
namespace {
constexpr qsizetype kPathBufferUnits = 2048;
}

bool AppendFolderToPath(const QString& folder) {
    const char* raw = std::getenv("PATH");
    if (!raw || !*raw || folder.isEmpty()) return false;
    QString path = QString::fromLocal8Bit(raw);
    // The length is counted in UTF-16 units of the decoded text, before the ':' and the folder are
    // added, so a PATH of 2047 units is still extended.
    if (path.size() >= kPathBufferUnits) return false;
    // A PATH that already ends in ':' gets no second one: "/bin:" plus "/opt/x" gives
    // "/bin:/opt/x".
    if (!path.endsWith(QLatin1Char(':'))) path += QLatin1Char(':');
    path += folder;
    return ::setenv("PATH", path.toLocal8Bit().constData(), 1) == 0;
}

void AddInstallFolderToPath() { AppendFolderToPath(ReadInstallFolder()); }

void OpenAddressOrSay(const QString& address, const QString& failureText) {
    Prompt noOpener;
    noOpener.kind = PromptKind::Message;
    noOpener.text = failureText.toStdU16String();
    // The callback holds its own copy of this prompt; IDOK is what Ask gives a worker that is
    // released without an answer.
    noOpener.defaultAnswer = IDOK;
    // The opener ends on its own time (a browser may keep it until it
    // closes): its end is awaited off the GUI thread, and only a failure
    // comes back, as a message through the bridge.
    OpenWithDesktopThen(address.toStdString(), [noOpener](int exitCode) {
        if (exitCode != 0) Bridge().Ask(noOpener);
    });
}

void ShowHelp() {
    AddInstallFolderToPath();
    const QString address = Settings().helpAddress;
    OpenAddressOrSay(address, NoHelpOpenerText(address));
}

QString NoHelpOpenerText(const QString& address) {
    return QStringLiteral("No program could open the help page. Please open %1 in a web browser.").arg(address);
}

QString NoAddressOpenerText(const QUrl& address) {
    if (address.scheme() == QStringLiteral("mailto"))
        return QStringLiteral("No program could write a mail to %1. Please write to it from your mail program.")
            .arg(address.path());
    return QStringLiteral("No program could open %1. Please open it in a web browser.")
        .arg(address.toString(QUrl::FullyEncoded));
}

namespace {

constexpr const char* kAddressSchemes[] = {"http", "https", "mailto"};

// What the desktop services hand the program's addresses to.
class AddressOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AddressOpener() override {
        for (const char* scheme : kAddressSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
public slots:
    void Open(const QUrl& address) {
        OpenAddressOrSay(address.toString(QUrl::FullyEncoded), NoAddressOpenerText(address));
    }
};

}  // namespace

void InstallAddressOpener() {
    // QPointer empties itself when the opener is destroyed with the application, so a later call
    // builds a new one instead of registering a dangling object.
    static QPointer<AddressOpener> opener;
    if (!opener) opener = new AddressOpener(QCoreApplication::instance());
    for (const char* scheme : kAddressSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "Open");
}

int IsOldWindowsNtFor(const std::optional<PlatformVersion>& version) {
    if (!version) return 0;
    switch (version->platformId) {
        case 1: return 0;
        // Platform 2 with major version 4 or lower gives 1, and with 5 or higher gives 0.
        case 2: return version->majorVersion <= 4 ? 1 : 0;
        default: return 1;
    }
}

// Traced: platform 2 takes the second case, and 10 is above 4, so the result is 0.
int IsOldWindowsNt() { return IsOldWindowsNtFor(PlatformVersion{2, 10}); }

}  // namespace velm

#include "help.moc"
