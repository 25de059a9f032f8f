#include "engine/volume/scan_volume.h"

#include <algorithm>

#include "engine/volume/boot_sector.h"
#include "engine/volume/volume_geometry.h"
#include "platform/file.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {
namespace {

// The lower of two sector limits, 0 standing for none.
uint64_t LowerLimit(uint64_t a, uint64_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The fewest clusters a FAT16 volume has; a volume of fewer is FAT12.
constexpr uint64_t kFat16MinClusters = 4085;

// The sector after a FAT volume by its own boot sector (or, on FAT32, the
// backup six sectors on), when that boot sector is the one the geometry
// describes; 0 when none is.
uint64_t FatVolumeEnd(const VolumeGeometry& g, bool fat32) {
    if (g.fat1Start < g.reservedSectors) return 0;
    const uint64_t start = g.fat1Start - g.reservedSectors;
    IoBuffer boot(SourceSectorSize());
    for (uint64_t at : {start, fat32 ? start + 6 : start}) {
        ReadSectors(SelectedDevicePath(), at, 1, boot.data());
        const bool same = HasBootSignature(boot.data(), boot.size()) && boot[0x0D] == g.sectorsPerCluster &&
                          ReadU16(boot, 0x0E) == g.reservedSectors;
        const uint32_t total = same ? FatTotalSectors(boot.data(), boot.size()) : 0;
        if (total) return start + total;
    }
    return 0;
}

}  // namespace

void TakeSelectedVolumeForScan() {
    const VolumeGeometry& selected = g_SelectedVolumeGeometry;
    VolumeGeometry& scan = g_ScanVolumeGeometry;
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
    // No run of a file reaches past what the source can deliver, whatever
    // the boot sector says.
    const uint64_t sourceEnd = SourceSectorLimit();
    if (ReadNtfsVolume(SelectedDevicePath(), geometry.dataBaseSector, SourceSectorSize(), volume)) {
        // The geometry found the $MFT (and may have had to use the backup boot sector for it).
        if (geometry.mftStart) volume.mftStart = geometry.mftStart;
        if (geometry.mftMirrStart) volume.mftMirrStart = geometry.mftMirrStart;
        if (sourceEnd > volume.volumeStart)
            volume.volumeSectors = std::min(volume.volumeSectors, sourceEnd - volume.volumeStart);
        return true;
    }
    // A damaged first sector: what the geometry took from the backup boot
    // sector (without the $MFT's place when its records are lost too: the
    // records a signature scan found are read where it found them).
    if (!geometry.sectorsPerCluster || !geometry.mftRecordSectors) return false;
    volume = NtfsVolume{};
    volume.devicePath = SelectedDevicePath();
    volume.volumeStart = geometry.dataBaseSector;
    volume.bytesPerSector = SourceSectorSize();
    volume.sectorsPerCluster = geometry.sectorsPerCluster;
    volume.recordBytes = geometry.mftRecordSectors * volume.bytesPerSector;
    volume.indexRecordBytes = std::max<uint32_t>(geometry.indexRecordSectors, 1) * volume.bytesPerSector;
    volume.mftStart = geometry.mftStart ? geometry.mftStart : geometry.mftMirrStart;
    volume.mftMirrStart = geometry.mftMirrStart;
    volume.volumeSectors = sourceEnd > volume.volumeStart ? sourceEnd - volume.volumeStart : 0;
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
    // Clusters end where the volume ends by its boot sector, and where the
    // source ends: a cluster past either holds nothing of a file.
    const uint64_t volumeEnd = FatVolumeEnd(g, layout.type == FatType::Fat32);
    layout.endSector = LowerLimit(volumeEnd, SourceSectorLimit());
    // A volume of fewer clusters than a FAT16 holds is FAT12, whatever its
    // family is called (a partition of type 0x01 is listed as FAT16): the
    // count of its clusters sets the width of its FAT's entries.
    const uint64_t firstData = uint64_t(g.dataBaseSector) + 2ull * g.sectorsPerCluster;
    if (layout.type == FatType::Fat16 && g.sectorsPerCluster && volumeEnd > firstData &&
        (volumeEnd - firstData) / g.sectorsPerCluster < kFat16MinClusters)
        layout.type = FatType::Fat12;
    layout.devicePath = SelectedDevicePath();
    return ComputeFatClusterLimit(layout);
}

}  // namespace velm
