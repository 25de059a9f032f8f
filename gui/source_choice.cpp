#include "gui/source_choice.h"

namespace velm {

DeletedFilesRecovery* g_SourcePage = nullptr;
RecoveryAnalysis* g_AnalysisDialog = nullptr;
std::atomic<int> g_SourcePartitionIndex{-1};
std::atomic<int> g_SourceDiskNumber{0};
std::u16string g_SourceDiskModel;
double g_VolumeTotalBytes = 0;
double g_VolumeUsedBytes = 0;
double g_VolumeFreeBytes = 0;

}  // namespace velm
