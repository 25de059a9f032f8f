#pragma once
// Devices and drives. The program names its sources as the Windows program
// does ("\\.\PhysicalDrive0" .. "\\.\PhysicalDrive9", "\\.\C:"); this layer
// resolves those names to Linux block devices:
// - physical disks are the real whole disks of /sys/block (no ram, zram, dm,
//   md, sr, nbd) in the order of their kernel names, then the loop devices
//   that have a backing file and are not themselves a mounted file system or
//   swap (a raw image opened with losetup, whose partitions may be mounted;
//   its model is the file's name), numbered 0 to 9;
// - logical drives are the mounted local block-device file systems, one entry
//   per device, lettered from C: in the order of the mount table.
// Tests point $VELM_DEVICE_DIR at a folder of image files that stand in for
// them: "PhysicalDrive<N>" for disk N and "Drive<L>" for drive L:, each with
// optional side files ".model", ".bps" (bytes per sector), ".removable",
// ".label", ".mount" and ".fs". $VELM_SYSFS_ROOT, $VELM_DEV_ROOT and
// $VELM_PROC_ROOT relocate /sys, /dev and /proc (the mount table and the swap
// list) for the parsers' tests.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/footprint.h"

namespace velm {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // Bytes read at offset (fewer at the end of the device, 0 past it), or -1
    // on a read error.
    virtual int64_t ReadAt(void* buffer, size_t length, uint64_t offset) = 0;
    // ReadAt around every cache between the program and the medium (the page
    // cache and its readahead), so that a read fails only where the sectors
    // it covers fail: the re-reads after a failed read go this way, and keep
    // every sector that can be read. As ReadAt where no such read can be had.
    virtual int64_t RereadAt(void* buffer, size_t length, uint64_t offset) { return ReadAt(buffer, length, offset); }
    // Bytes written, or -1 on a write error. Read-only devices always fail.
    virtual int64_t WriteAt(const void* buffer, size_t length, uint64_t offset) { return -1; }
    // Flushes written data to the medium; false when that fails.
    virtual bool Sync() { return true; }
    virtual uint64_t Size() const = 0;
    virtual uint32_t LogicalSectorSize() const = 0;
    // The file or device node this reads, when it was opened by path; "" otherwise.
    virtual std::string Path() const { return {}; }
    // The descriptor it is open on, when it is a file or device of this
    // machine; -1 otherwise.
    virtual int Descriptor() const { return -1; }
};

enum class DeviceError {
    None,
    NotFound,          // no such disk or drive
    PermissionDenied,  // the block device exists but may not be read (root or group "disk")
    Busy,              // the target disk is mounted or in use
    IsSource,          // the target is the source's own disk
    IsSystemDisk,      // the target holds the running system
    Changed,           // the drive's letter now names another device than the one chosen
    ReadOnly,          // the target disk cannot be written (a read-only device or file system)
    Other,
};

// Opens a source read-only. Null on failure, with the reason in *error.
std::shared_ptr<BlockDevice> OpenSourceDevice(std::string_view devicePath, DeviceError* error = nullptr);
// The logical sector size of the source a device name stands for now, as
// OpenSourceDevice opens it (a stand-in file's ".bps", a block device's own);
// 512 when it cannot be opened, as nothing of it can be read then.
uint32_t DeviceSectorSize(std::string_view devicePath);
// Opens an image file or a block device read-only by its Linux path, for a
// developer tool that reads one directly (register it as a test device).
std::shared_ptr<BlockDevice> OpenSourceFile(const std::string& linuxPath, DeviceError* error = nullptr);
// Whether a disk may take an image: never the source's own disk (nor the disk
// of a source drive or partition), a disk with a mounted partition, a disk
// in use as swap or by a holder (device mapper, RAID), the disk that holds
// "/", or a disk that cannot be written (read-only). None when it may; asks
// the system only, opens nothing for writing. sourceReads, when given, is
// what the source reads (a range of its disk): a target that shares none of
// it is not the source's, though it lies on the same disk; without it the
// source's device counts whole.
DeviceError CheckImagingTarget(std::string_view devicePath, std::string_view sourceDevicePath,
                               const Footprint* sourceReads = nullptr);
// Opens an imaging target for writing after CheckImagingTarget, exclusively
// (O_EXCL: the kernel refuses a disk that is mounted or claimed meanwhile).
std::shared_ptr<BlockDevice> OpenTargetDevice(std::string_view devicePath, std::string_view sourceDevicePath,
                                              DeviceError* error = nullptr, const Footprint* sourceReads = nullptr);
// The Linux path a device name stands for, or "" when there is none. A
// drive letter bound by BindLogicalDrive stands for the device it was bound to.
std::string ResolveDevicePath(std::string_view devicePath);
// The Linux path the source reads for a device name: that of the disk bound
// by BindPhysicalDisk for its number, else ResolveDevicePath's.
std::string SourceDevicePath(std::string_view devicePath);
// Fixes the device a disk number names as the source from now on: the one
// the disk list gives it at this moment (the user's click), kept by its
// identity (its device number, or a stand-in file's; for a loop device also
// the file behind it). The source's reads and checks go to it whatever the
// list says later (a loop disk drops out of it once a partition of it is
// mounted), and fail (Changed) once its node stands for another device. One
// disk is bound at a time; false (and nothing bound) when there is no such
// disk now.
bool BindPhysicalDisk(int number);
// Makes a device name stand for a Linux path (an empty path removes it), for
// a developer tool that names a disk directly: it then goes every road a
// listed disk goes, the checks of a target disk among them.
void RegisterDeviceAlias(const std::string& devicePath, const std::string& linuxPath);
// Fixes the device a drive letter names from now on: the one the mount table
// gives it at this moment (the user's click). Drive letters are handed out
// in the order of the mount table, so without this a mount removed later
// would give the letter to another device. One letter is bound at a time;
// false (and nothing bound) when there is no such drive now.
bool BindLogicalDrive(char letter);
// Whether the source a device name stands for can be read now: for a bound
// drive letter, that the very device it was bound to (the same major:minor,
// or the same file for a stand-in) is still at its path (Changed if not),
// and for every source that it opens read-only. None when it can.
DeviceError CheckSourceDevice(std::string_view devicePath);
// A plain sentence for the user about a failed open.
std::u16string DeviceErrorText(DeviceError error, std::string_view devicePath);

// Test seam: the device served for devicePath instead of the real one (null
// removes it).
void RegisterTestDevice(const std::string& devicePath, std::shared_ptr<BlockDevice> device);

struct PhysicalDisk {
    int number = 0;
    std::string devicePath;  // "\\.\PhysicalDrive<N>"
    std::string linuxPath;   // "/dev/sda", or the stand-in image file
    std::string kernelName;  // "sda"
    std::string model;
    uint64_t sizeBytes = 0;
    uint32_t bytesPerSector = 512;
    bool removable = false;
};
std::vector<PhysicalDisk> ListPhysicalDisks();

struct LogicalDrive {
    char letter = 'C';
    std::string devicePath;  // "\\.\C:"
    std::string linuxPath;   // "/dev/sda1"
    std::string kernelName;  // "sda1"
    std::string mountPoint;
    std::string label;
    std::string fsType;
    uint64_t sizeBytes = 0;
    bool removable = false;
};
std::vector<LogicalDrive> ListLogicalDrives();

// Free and total bytes of the file system holding path; false when unknown.
bool GetFileSystemSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes);
// Free bytes of the file system that would hold path: that of the nearest
// folder of path that exists. 0 when it cannot be asked.
uint64_t GetFreeDiskSpace(const std::string& path);

}  // namespace velm
