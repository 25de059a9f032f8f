#pragma once
// The help page, the install folder on PATH, and the platform test of the
// source page's disk pane.
#include <QString>
#include <QUrl>
#include <optional>

namespace velm {

// Opens the help page (a setting) with the desktop's opener, after putting
// the install folder on PATH. When no program opens it (the opener is
// missing or fails), a message says so and gives the address.
void ShowHelp();
QString NoHelpOpenerText(const QString& address);
// Opens address with the desktop's opener; when no program opens it, the
// message failureText is shown (through the bridge: the opener is awaited
// off the GUI thread).
void OpenAddressOrSay(const QString& address, const QString& failureText);
// Makes every web and mail address the program asks the desktop to open
// (the link buttons, the labels' links, a new mail) go through
// OpenAddressOrSay, so that one no program opens is told to the user.
// GUI thread, once the application object exists.
void InstallAddressOpener();
// The message for a web address (or anything else) and for a mail address.
QString NoAddressOpenerText(const QUrl& address);
// Appends the install folder to this process's PATH, which the programs it
// starts inherit.
void AddInstallFolderToPath();
// The same for a given folder: PATH gets ":" and the folder. Nothing is done
// when PATH is missing or empty, when it holds 2048 characters or more, or
// when the folder is empty: PATH never gains an empty element, which would
// stand for the current folder. True when PATH was changed.
bool AppendFolderToPath(const QString& folder);

// What a version query reports: platform 1 the old consumer line, 2 the NT
// line, anything else an unknown platform.
struct PlatformVersion {
    int platformId = 0;
    int majorVersion = 0;
};
// 1 for NT 4 and older and for unknown platforms, 0 for the consumer line,
// for NT 5 and later and when no version could be read.
int IsOldWindowsNtFor(const std::optional<PlatformVersion>& version);
// This platform is a current one: 0, so every line of the disk pane is filled.
int IsOldWindowsNt();

}  // namespace velm
