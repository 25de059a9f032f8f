/*
 * Copies the selected volume's geometry into the scan geometry, then builds from it the NTFS
 * volume or FAT layout that a scan reads. TakeSelectedVolumeForScan must run first, because both
 * builders read only g_ScanVolumeGeometry and g_ScanFileSystem, plus the selected device path,
 * sector size and end sector.
 */
#include "engine/scan_volume.h"

#include <algorithm>

#include "engine/volume_geometry.h"
#include "storage/source_state.h"

namespace velm {

void TakeSelectedVolumeForScan() {
    const VolumeGeometry& selected = g_SelectedVolumeGeometry;
    VolumeGeometry& scan = g_ScanVolumeGeometry;
    // NTFS takes the whole geometry. Any other file system takes only these eight FAT fields, so
    // every other scan field keeps its earlier value.
    if (g_SourceFileSystem.IsNtfs()) {
        scan = selected;
    } else {
        scan.sectorsPerCluster = selected.sectorsPerCluster;
        scan.sectorsPerFat = selected.sectorsPerFat;
        scan.rootDirectory = selected.rootDirectory;
        scan.rootDirSectors = selected.rootDirSectors;
        scan.reservedSectors = selected.reservedSectors;
        scan.dataBaseSector = selected.dataBaseSector;
        scan.fat1Start = selected.fat1Start;
        scan.fat2Start = selected.fat2Start;
    }
    g_ScanFileSystem = g_SourceFileSystem;
}

bool ScanNtfsVolume(NtfsVolume& volume) {
    const VolumeGeometry geometry = g_ScanVolumeGeometry;
    if (ReadNtfsVolume(SelectedDevicePath(), geometry.dataBaseSector, SourceSectorSize(), volume)) {
        // The geometry found the $MFT (and may have had to use the backup boot sector for it).
        if (geometry.mftStart) volume.mftStart = geometry.mftStart;
        if (geometry.mftMirrStart) volume.mftMirrStart = geometry.mftMirrStart;
        return true;
    }
    // A damaged first sector: what the geometry took from the backup boot sector.
    if (!geometry.sectorsPerCluster || !geometry.mftRecordSectors || !(geometry.mftStart || geometry.mftMirrStart))
        return false;
    // Here the volume is rebuilt from the geometry alone. That needs a cluster size, a record size
    // and at least one MFT start. When only the mirror is known, its start stands in for the MFT
    // start.
    volume = NtfsVolume{};
    volume.devicePath = SelectedDevicePath();
    volume.volumeStart = geometry.dataBaseSector;
    volume.bytesPerSector = SourceSectorSize();
    volume.sectorsPerCluster = geometry.sectorsPerCluster;
    volume.recordBytes = geometry.mftRecordSectors * volume.bytesPerSector;
    volume.indexRecordBytes = std::max<uint32_t>(geometry.indexRecordSectors, 1) * volume.bytesPerSector;
    volume.mftStart = geometry.mftStart ? geometry.mftStart : geometry.mftMirrStart;
    volume.mftMirrStart = geometry.mftMirrStart;
    const int64_t end = g_SourceEndSector.load();
    // The count runs from the volume start through the source's last sector inclusive. For
    // example, start 2048 and end 4095 give 2048 sectors.
    volume.volumeSectors = end > static_cast<int64_t>(volume.volumeStart) ? end - volume.volumeStart + 1 : 0;
    // The count is capped so that sectors times bytesPerSector stays within 2^62. An unknown end,
    // which gives 0 above, takes the cap as its size.
    volume.volumeSectors = std::min<uint64_t>(volume.volumeSectors, (uint64_t(1) << 62) / volume.bytesPerSector);
    if (!volume.volumeSectors) volume.volumeSectors = (uint64_t(1) << 62) / volume.bytesPerSector;
    return true;
}

bool ScanFatLayout(FatLayout& layout) {
    const VolumeGeometry& g = g_ScanVolumeGeometry;
    layout = FatLayout{};
    layout.type = FatTypeOf(g_ScanFileSystem.Kind());
    layout.sectorSize = SourceSectorSize();
    layout.sectorsPerCluster = g.sectorsPerCluster;
    layout.sectorsPerFat = g.sectorsPerFat;
    layout.fat1Start = g.fat1Start;
    layout.dataBaseSector = g.dataBaseSector;
    layout.rootDirectory = g.rootDirectory;
    layout.rootDirSectors = layout.type == FatType::Fat32 ? 0 : g.rootDirSectors;
    const int64_t end = g_SourceEndSector.load();
    layout.endSector = end > 0 ? uint64_t(end) : 0;
    layout.devicePath = SelectedDevicePath();
    return ComputeFatClusterLimit(layout);
}

}  // namespace velm
