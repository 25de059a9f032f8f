#pragma once
// The program-wide wizard state and the texts and folders that start-up fills
// in. The mode flags are read by workers too and are atomic; the texts and
// folders belong to the GUI thread.
#include <QString>
#include <atomic>

#include "engine/scan/analysis_host.h"  // g_FormattedScan
#include "engine/scan/scan_mode.h"      // g_RangeScan, g_PartitionPass, g_ReplayingScanLog
#include "platform/app_title.h"

namespace velm {

enum class RecoveryKind : int {
    None = 0,
    DeletedData = 1,
    FormattedData = 2,
    PartitionData = 3,
    RawData = 4,
    DiskImage = 5
};
enum class WizardPageKind : int {
    None = 0,
    SourceSelection = 1,
    ResultsView = 2,
    Analysis = 3,
    DiskImageSettings = 4,
    PartitionList = 5,
};

// Wizard state.
extern std::atomic<RecoveryKind> g_RecoveryKind;
extern std::atomic<WizardPageKind> g_WizardPage;
extern std::atomic<int> g_WholeDiskMode;
extern std::atomic<int> g_DiskImageMode;

// Filled by InitAppSettings (GUI thread).
extern QString g_ResourceFolder;      // where the bitmaps lie (no trailing separator)
extern QString g_ProductRegistryKey;  // the program's key under HKEY_CLASSES_ROOT
extern QString g_AppTitle;
extern QString g_InstallFolder;  // "FilePath" of the program's key; empty when missing
extern QString g_WindowCaption;  // every page's caption
extern QString g_BaseCaption;    // the caption without a mode
extern QString g_VersionText;

inline constexpr char16_t kVersionText[] = u"Version 4.0";

// Fills the texts, folders and settings above; called once at start-up.
void InitAppSettings();
// The resource folder: $VELM_RESOURCE_DIR when set, else the build's (or an
// installation's) bitmap folder next to the program.
QString FindResourceFolder();
// The path of a bitmap: name begins with "/" and is appended to the folder.
QString ResourceFile(const QString& name);
// "FilePath" of HKEY_CLASSES_ROOT\<g_ProductRegistryKey>, read afresh; empty
// when missing.
QString ReadInstallFolder();

}  // namespace velm
