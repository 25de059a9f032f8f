#pragma once
// The selected source: program-wide state set by the source page (or by Load
// Log) before a run and read by every reader of the medium. Values that a
// worker and the GUI thread may touch at the same time are atomic.
#include <atomic>
#include <cstdint>
#include <string>

namespace velm {

enum BadSectorDecision : int { BadSectorRetry = 0, BadSectorSkip = 1, BadSectorRetryAll = 2, BadSectorSkipAll = 3 };

enum VirtualDiskType : char {
    VirtualDiskNone = 0,
    VirtualDiskQcow = 'C',
    VirtualDiskQed = 'Q',
    VirtualDiskParallels = 'E',
    VirtualDiskVdi = 'D',
    VirtualDiskVhd = 'H',
    VirtualDiskVhdx = 'X',
    VirtualDiskVmdk = 'N',
};

constexpr int kDevicePathCount = 10;
constexpr int kDevicePathBytes = 20;

// "\\.\PhysicalDrive0" .. "\\.\PhysicalDrive9"; entry 0 doubles as the
// logical drive's slot ("\\.\C:").
extern char g_DevicePathTable[kDevicePathCount][kDevicePathBytes];
extern std::atomic<int> g_SelectedDevice;

extern std::atomic<int> g_BytesPerSector;  // starts at 512
extern std::atomic<int64_t> g_SourceStartSector;
extern std::atomic<int64_t> g_SourceEndSector;  // 0 or less: no end limit
extern std::atomic<int> g_SourceIsVirtualDisk;
extern std::atomic<char> g_VirtualDiskType;
extern std::atomic<int> g_SourceIsDiskImage;
extern std::atomic<int> g_DiskImageSplit;
extern std::string g_DiskImageFolder;          // folder of the image set (a Linux path)
extern std::u16string g_SourceName;            // display text of the selected source item
extern std::atomic<int> g_BadSectorDecision;   // a BadSectorDecision
extern std::atomic<char> g_SourceDriveLetter;  // the letter of a logical-drive source, 0 for a disk

// Imaging target (set by the disk-image settings page).
extern std::atomic<int> g_ImageToDisk;  // 1: image onto the disk g_DevicePathTable[g_ImageTargetDisk]
extern std::atomic<int> g_ImageTargetDisk;

// The device path of a device index: entry index of the table for 0 to 9,
// and "" (no device, which every open refuses) for any other index, such as
// the numbers of the sources a user picks (image sets, virtual disks), which
// are read through their own readers and never through a device path.
const char* DevicePathOfIndex(int index);
// The device path the selected source reads from: that of g_SelectedDevice.
const char* SelectedDevicePath();
// Restores the device path table to "\\.\PhysicalDrive0" .. "\\.\PhysicalDrive9".
void ResetDevicePathTable();
// Sets entry index of the table, cut to what the entry holds.
void SetDevicePath(int index, const std::string& path);
// The sector size the program's own readers use: g_BytesPerSector when it is a
// sane sector size (a multiple of 512 up to 64 KiB), else 512.
uint32_t SourceSectorSize();

}  // namespace velm
