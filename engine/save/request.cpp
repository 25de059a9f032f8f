/*
 * Fills a SaveRequest from the program-wide state: both file-system kinds, the volume index, and
 * saver sources read with the scan's geometry.
 */
#include "engine/save/request.h"

#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "storage/source_state.h"

namespace velm {

NtfsSaveSource CurrentNtfsSaveSource() {
    NtfsSaveSource source;
    // When ScanNtfsVolume fails, the volume gets only the selected device's path.
    if (!ScanNtfsVolume(source.volume)) source.volume.devicePath = SelectedDevicePath();
    source.mft = &g_MftRunList;
    return source;
}

FatSaveSource CurrentFatSaveSource() {
    FatSaveSource source;
    ScanFatLayout(source.layout);
    source.fat2Start = g_ScanVolumeGeometry.fat2Start;
    return source;
}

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
    if (request.sourceFileSystem == FileSystemKind::Ntfs) request.ntfs = CurrentNtfsSaveSource();
    request.fat = CurrentFatSaveSource();
    return request;
}

}  // namespace velm
