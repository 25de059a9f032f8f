/*
 * Builds the request the save walk and the size evaluation take: the caller's tree, progress host,
 * target folder and volume index, plus the current source and scan file system kinds, the NTFS
 * volume, the MFT run list and the FAT layout as the scan saw them.
 */
#include "engine/save_request.h"

#include "engine/scan_volume.h"
#include "engine/volume_geometry.h"
#include "storage/source_state.h"

namespace velm {

SaveRequest CurrentSaveRequest(ResultTree& tree, CopyProgressHost* progress, const std::string& targetFolder,
                               int16_t volumeIndex, bool recordSectorsFromScan) {
    SaveRequest request;
    request.tree = &tree;
    request.progress = progress;
    request.targetFolder = targetFolder;
    request.sourceFileSystem = g_SourceFileSystem.Kind();
    request.scanFileSystem = g_ScanFileSystem.Kind();
    request.volumeIndex = volumeIndex;
    request.recordSectorsFromScan = recordSectorsFromScan;

    // The savers read the volume as the scan read it.
    if (request.sourceFileSystem == FileSystemKind::Ntfs && !ScanNtfsVolume(request.ntfs.volume))
        request.ntfs.volume.devicePath = SelectedDevicePath();
    // The request keeps the address of the program-wide run list, so it sees later changes to it.
    request.ntfs.mft = &g_MftRunList;
    ScanFatLayout(request.fat.layout);
    request.fat.fat2Start = g_ScanVolumeGeometry.fat2Start;
    return request;
}

}  // namespace velm
