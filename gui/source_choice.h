#pragma once
// What the source page's tree and panes choose besides the storage layer's
// source values: the partition chosen, the disk's model and the drive pane's
// byte totals. GUI thread, read by the pages that follow.
#include <atomic>
#include <string>

#include "engine/scan_mode.h"

namespace velm {

class DeletedFilesRecovery;
class RecoveryAnalysis;

extern DeletedFilesRecovery* g_SourcePage;
extern RecoveryAnalysis* g_AnalysisDialog;

// The partition item chosen on the source page ("Partition - 1 ( NTFS )"),
// empty for a disk or a drive.
// g_SourcePartitionName belongs to the engine (scan_mode.h): the scans read it.
extern std::atomic<int> g_SourcePartitionIndex;  // entry of the disk's partition table, -1 none
extern std::atomic<int> g_SourceDiskNumber;
extern std::u16string g_SourceDiskModel;
// The byte totals of the drive last shown in the drive pane.
extern double g_VolumeTotalBytes;
extern double g_VolumeUsedBytes;
extern double g_VolumeFreeBytes;

}  // namespace velm
