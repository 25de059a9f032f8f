/*
 * Defines the wizard's shared mode flags and the start-up texts. InitAppSettings fills them in a
 * set order: settings first, because the registry key and link addresses come from them. Then come
 * the resource folder, title, install folder and captions, and last the link buttons' actions and
 * the address opener. FindResourceFolder tries an environment override, then two folders relative
 * to the executable, then a folder fixed at build time.
 */
#include "gui/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>

#include "controls/url_link_button.h"
#include "gui/about_box.h"
#include "gui/help.h"
#include "gui/settings.h"
#include "platform/allocation_failure.h"
#include "storage/registry_strings.h"

namespace velm {

std::atomic<RecoveryKind> g_RecoveryKind{RecoveryKind::None};
std::atomic<WizardPageKind> g_WizardPage{WizardPageKind::None};
std::atomic<int> g_WholeDiskMode{0};
std::atomic<int> g_DiskImageMode{0};

QString g_ResourceFolder;
QString g_ProductRegistryKey;
QString g_AppTitle;
QString g_InstallFolder;
QString g_WindowCaption;
QString g_BaseCaption;
QString g_VersionText;

QString FindResourceFolder() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("VELM_RESOURCE_DIR"); dir && *dir)
        return QDir::cleanPath(QString::fromLocal8Bit(dir));
    // applicationDirPath needs an application object. Without one, both relative candidates are
    // skipped.
    if (QCoreApplication::instance()) {
        // The program in build/app/ finds build/resources/bitmaps; an
        // installed one finds share/velm/bitmaps beside its bin/.
        const QString here = QCoreApplication::applicationDirPath();
        for (const QString& candidate :
             {here + QStringLiteral("/../resources/bitmaps"), here + QStringLiteral("/../share/velm/bitmaps")}) {
            // The first existing directory wins, so a build layout is preferred over an installed
            // one.
            if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
        }
    }
    // This fallback is returned without checking that it exists.
    return QDir::cleanPath(QStringLiteral(VELM_BUILD_RESOURCE_DIR));
}

// Plain concatenation: folder "/x/bitmaps" and name "/ok.bmp" give "/x/bitmaps/ok.bmp". cleanPath
// leaves no trailing separator, so the name must bring the slash.
QString ResourceFile(const QString& name) { return g_ResourceFolder + name; }

QString ReadInstallFolder() {
    std::u16string folder;
    // The call's result is not checked; folder starts empty.
    ReadRegistryString(RootKey::ClassesRoot, g_ProductRegistryKey.toStdU16String(), u"FilePath", folder);
    return QString::fromStdU16String(folder);
}

void InitAppSettings() {
    LoadProgramSettings();
    g_ResourceFolder = FindResourceFolder();
    // Must follow LoadProgramSettings, and must precede ReadInstallFolder, which reads this key.
    g_ProductRegistryKey = Settings().productRegistryKey;
    g_AppTitle = QString::fromUtf16(kAppTitle);
    // Set early so that messages about allocation failures carry the title.
    SetAllocationFailureCaption(g_AppTitle.toStdU16String());
    g_InstallFolder = ReadInstallFolder();
    g_WindowCaption = g_AppTitle;
    g_VersionText = QString::fromUtf16(kVersionText);
    g_BaseCaption = g_WindowCaption;

    // The link buttons' fixed texts lead to the about box, the help and the
    // maker's mail addresses.
    SetLinkButtonActions({&ShowAboutBox, &ShowHelp, [] {
                              // Settings are read each time the lambda runs, so the support
                              // address comes first and later setting changes are seen.
                              return std::vector<QString>{Settings().supportMail, Settings().salesMail};
                          }});
    // An address no program opens is told to the user.
    if (QCoreApplication::instance()) InstallAddressOpener();
}

}  // namespace velm
