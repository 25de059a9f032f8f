#pragma once
// The layout of the volume being recovered: where its FATs, root directory,
// clusters, $MFT and $MFTMirr lie, as absolute 32-bit sectors of the source.
// The source page's Next reads it from the boot sector into the selected
// block; the analysis page copies that into the scan's block, which every
// scanner and saver then reads.
#include <cstdint>
#include <string>

#include "engine/volume/file_system_kind.h"

namespace velm {

struct VolumeGeometry {
    uint32_t mftRecordSectors;    // NTFS
    uint32_t indexRecordSectors;  // NTFS
    uint32_t mftStart;            // NTFS: first sector of the $MFT, 0 when its record was not found
    uint32_t mftMirrStart;        // NTFS: first sector of the $MFTMirr, 0 when not found
    uint32_t sectorsPerCluster;
    uint32_t sectorsPerFat;    // FAT
    uint32_t rootDirectory;    // FAT16: sector of the root directory; FAT32: root cluster
    uint32_t rootDirSectors;   // FAT16: sectors of the root directory; FAT32: 0
    uint32_t reservedSectors;  // FAT
    uint32_t dataBaseSector;   // FAT: the sector cluster 0 would have; NTFS: the volume start
    uint32_t fat1Start;        // FAT
    uint32_t fat2Start;        // FAT
};

extern VolumeGeometry g_SelectedVolumeGeometry;
extern VolumeGeometry g_ScanVolumeGeometry;
// "FAT16", "FAT32" or "NTFS" (the source page may also write "FAT12" or other
// names, which no reader here accepts), with its kind.
extern FileSystemName g_SourceFileSystem;  // beside g_SelectedVolumeGeometry
extern FileSystemName g_ScanFileSystem;    // beside g_ScanVolumeGeometry

// Why the last ReadVolumeGeometry returned 0.
enum class VolumeGeometryError {
    None,
    UnknownFileSystem,   // g_SourceFileSystem is none of the three
    NoBootSector,        // no copy of the boot sector is valid
    BadParameters,       // cluster size, record size or sector size out of range in every copy
    FatNotFound,         // the second FAT does not begin with the media byte
    MftNotFound,         // neither the $MFT nor the $MFTMirr record was found (ReadNtfsGeometry only)
    SectorSizeMismatch,  // the boot sector's sector size is not the source's
    BeyondAddressRange,  // the volume's structures lie beyond 2^32 sectors
};
VolumeGeometryError LastVolumeGeometryError();

// Reads the boot sector of the volume that g_SourceFileSystem,
// g_SourceStartSector and g_SourceEndSector describe (and its backup when
// needed) from the selected device and fills g_SelectedVolumeGeometry.
// Returns 1 when it was filled, 0 otherwise (see LastVolumeGeometryError).
// An NTFS volume whose $MFT and $MFTMirr records are both lost is filled from
// its boot sector with mftStart and mftMirrStart 0.
int ReadVolumeGeometry();

// The NTFS fields of geometry (sectorsPerCluster, dataBaseSector = start,
// mftStart, mftMirrStart, mftRecordSectors, indexRecordSectors) for the
// volume from start whose backup boot sector lies in sector end - 1 or end,
// read as ReadVolumeGeometry reads them: from the boot sector at start or,
// when that one is damaged, from the backup. False, leaving geometry as it
// was, when neither leads to the $MFT or the $MFTMirr record.
bool ReadNtfsGeometry(uint64_t start, uint64_t end, VolumeGeometry& geometry);

}  // namespace velm
