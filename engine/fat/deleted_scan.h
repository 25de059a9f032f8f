#pragma once
// The worker of "Deleted Data Recovery" on a FAT12, FAT16 or FAT32 volume: it
// lists the root directory and then every folder found, existing and deleted
// entries alike, with first clusters as ids (the root is 0).
#include "engine/scan/analysis_host.h"
#include "engine/scan/scan_mode.h"

namespace velm {

// Reads g_ScanVolumeGeometry, g_ScanFileSystem and the selected device; fills
// the found-folder and found-file lists. Ends with the stop flag (a finished
// deleted-data analysis), refuses a volume without clusters with the
// nothing-recoverable flag, or hands over to the FAT formatted scan when it
// found nothing.
void FatDeletedScanThreadProc(AnalysisHost& host);

// The worker a FAT deleted-data scan that found nothing hands over to: the
// FAT formatted scan, unless a test sets another (null: the scan then ends
// like one that found something, with the stop flag).
void SetFatFormattedScanWorker(ScanWorker worker);

extern const char16_t kRecoveryNotPossibleText[];

}  // namespace velm
