#pragma once
// A save request from the program-wide state that the source page and the
// analysis page leave behind: the file systems, the scan's volume geometry,
// the selected device and the $MFT run list.
#include <string>

#include "engine/save/walk.h"

namespace velm {

// recordSectorsFromScan: the analysis was a formatted or range scan, whose
// NTFS records are read where the scan found them.
// The volume the savers read NTFS or FAT files from, as the scan read it.
NtfsSaveSource CurrentNtfsSaveSource();
FatSaveSource CurrentFatSaveSource();

SaveRequest CurrentSaveRequest(ResultTree& tree, CopyProgressHost* progress, const std::string& targetFolder,
                               int16_t volumeIndex, bool recordSectorsFromScan);

}  // namespace velm
