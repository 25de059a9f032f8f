#pragma once
// The volume an analysis reads and the savers read its files from, built in
// one place from the program-wide state: the scan copy of the volume geometry
// and its file-system name, the source's sector size and end, and the
// selected device.
#include "engine/fat/entries.h"
#include "engine/ntfs/runs.h"

namespace velm {

// What the analysis page does before a scan starts (unless a scan log is
// replayed): the selected volume becomes the scan's. An NTFS volume brings
// all of its geometry; any other brings the FAT fields (sectorsPerCluster to
// fat2Start) and the scan copy keeps its NTFS fields. The file-system name
// goes with it.
void TakeSelectedVolumeForScan();

// The NTFS volume of the scan: its boot sector at the scan geometry's volume
// start (dataBaseSector), with the $MFT and $MFTMirr that the geometry found
// (it may have had to use the backup boot sector for them); when that boot
// sector is damaged, what the geometry took from the backup, up to the
// source's end. False when neither can be read.
bool ScanNtfsVolume(NtfsVolume& volume);

// The FAT layout of the scan: the scan geometry (no root-directory sectors on
// FAT32, whose root is a cluster chain) and the file system's kind. False
// when it has no clusters to read (no FAT type, no FAT, no cluster size).
bool ScanFatLayout(FatLayout& layout);

}  // namespace velm
