#include "gui/help.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>
#include <cstring>

#include "gui/app_state.h"
#include "gui/settings.h"

namespace velm {
namespace {
constexpr qsizetype kPathBufferUnits = 2048;
}

bool AppendFolderToPath(const QString& folder) {
    const char* raw = std::getenv("PATH");
    if (!raw || !*raw || folder.isEmpty()) return false;
    QString path = QString::fromLocal8Bit(raw);
    if (path.size() >= kPathBufferUnits) return false;
    if (!path.endsWith(QLatin1Char(':'))) path += QLatin1Char(':');
    path += folder;
    return ::setenv("PATH", path.toLocal8Bit().constData(), 1) == 0;
}

void AddInstallFolderToPath() { AppendFolderToPath(ReadInstallFolder()); }

void ShowHelp() {
    AddInstallFolderToPath();
    QDesktopServices::openUrl(QUrl(Settings().helpAddress));
}

int IsOldWindowsNtFor(const std::optional<PlatformVersion>& version) {
    if (!version) return 0;
    switch (version->platformId) {
        case 1: return 0;
        case 2: return version->majorVersion <= 4 ? 1 : 0;
        default: return 1;
    }
}

int IsOldWindowsNt() { return IsOldWindowsNtFor(PlatformVersion{2, 10}); }

}  // namespace velm
