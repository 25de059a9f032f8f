#pragma once
// The end of every signature scan: the folder and file candidates that it
// collected become found folders and files of the chosen file system, and
// the lost-folder pass hangs the folders whose parent is not among them
// under the "Lost" folder.
#include <cstdint>

#include "engine/scan/analysis_host.h"

namespace velm {

// RecoveryAnalysis::DumpSelectedFileSystem: turns the candidates into the
// result lists for file system n (FAT when g_ScanFileSystem is a FAT, otherwise
// NTFS) and frees them.
void DumpSelectedFileSystem(AnalysisHost& host, int16_t n);

}  // namespace velm
