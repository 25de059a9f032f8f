#include "engine/save_request.h"

#include "engine/volume_geometry.h"
#include "platform/text.h"
#include "storage/source_state.h"

namespace velm {

SaveRequest CurrentSaveRequest(ResultTree& tree, CopyProgressHost* progress, const std::string& targetFolder,
                               int16_t volumeIndex, bool recordSectorsFromScan) {
    SaveRequest request;
    request.tree = &tree;
    request.progress = progress;
    request.targetFolder = targetFolder;
    request.sourceFileSystem = Utf16ToUtf8(g_SourceFileSystem);
    request.scanFileSystem = Utf16ToUtf8(g_ScanFileSystem);
    request.volumeIndex = volumeIndex;
    request.recordSectorsFromScan = recordSectorsFromScan;

    const VolumeGeometry& scan = g_ScanVolumeGeometry;
    const uint32_t sectorSize = SourceSectorSize();
    const int64_t end = g_SourceEndSector.load();

    NtfsVolume& ntfs = request.ntfs.volume;
    ntfs.devicePath = SelectedDevicePath();
    ntfs.volumeStart = g_SelectedVolumeGeometry.dataBaseSector;
    ntfs.bytesPerSector = sectorSize;
    ntfs.sectorsPerCluster = scan.sectorsPerCluster;
    ntfs.recordBytes = scan.mftRecordSectors * sectorSize;
    ntfs.mftStart = scan.mftStart;
    ntfs.mftMirrStart = scan.mftMirrStart;
    ntfs.volumeSectors = end > 0 && uint64_t(end) > ntfs.volumeStart ? uint64_t(end) - ntfs.volumeStart : 0;
    request.ntfs.mft = &g_MftRunList;

    FatLayout& fat = request.fat.layout;
    fat.type = FatTypeFromName(g_ScanFileSystem);
    fat.sectorSize = sectorSize;
    fat.sectorsPerCluster = scan.sectorsPerCluster;
    fat.sectorsPerFat = scan.sectorsPerFat;
    fat.fat1Start = scan.fat1Start;
    fat.dataBaseSector = scan.dataBaseSector;
    fat.rootDirectory = scan.rootDirectory;
    fat.rootDirSectors = scan.rootDirSectors;
    fat.endSector = end > 0 ? uint64_t(end) : 0;
    fat.devicePath = SelectedDevicePath();
    ComputeFatClusterLimit(fat);
    request.fat.fat2Start = scan.fat2Start;
    return request;
}

}  // namespace velm
