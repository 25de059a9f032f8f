#pragma once
// The registry cache of the physical disks' geometry and model, rebuilt each
// time a page lists the disks, and read entry by entry ("Disk0" .. "Disk25").
#include <cstdint>
#include <string>

namespace velm {

struct DISK_GEOMETRY {
    int64_t Cylinders = 0;
    uint32_t MediaType = 0;  // 11 removable media, 12 fixed media
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// The geometry and the disk's exact size in bytes: whole cylinders would
// cut off the sectors after the last one.
struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    uint64_t DiskSize = 0;
};

constexpr uint32_t kRemovableMedia = 11;
constexpr uint32_t kFixedMedia = 12;
constexpr int kGeometryCacheEntries = 26;

// DiskGeometryCache: the registry tree of the cache, named by its base key
// (under HKEY_CLASSES_ROOT), and its seven subkeys, in the order of deletion
// and creation.
extern const char16_t DiskGeometryCache[];
extern const char16_t* const DiskGeometryCacheSubkeys[7];

// 1 when the tree was rebuilt, 0 when the base key cannot be created; ends the
// process with exit code 1 when a subkey cannot be created.
int WriteDiskGeometryToRegistry();
// WriteDiskGeometryToRegistry for a page that lists the disks while the
// source page lives on (the disk-image settings page): the entries of the
// sources picked on the source page (the numbers above the disks') are
// written back after the rebuild, so that they still describe what its tree
// shows and a later click on one of them reads that source.
int RefreshDiskGeometryKeepingPickedSources();
// Nonzero on success; 0 when there is no such device.
int GetDriveGeometryEx(const std::u16string& devicePath, DISK_GEOMETRY_EX& geometry);
// 0 on success (productId may still be empty), else an error code.
int GetPhysicalDriveProductId(unsigned diskNumber, std::u16string& productId);

// One entry of the cache as a page reads it back.
struct GeometryCacheEntry {
    std::u16string kind;  // "HDD", "ZIP", "Image"
    std::u16string mediaType, cylinder, head, sectorsPerTrack, size, model, bytesPerSector;
};
// False when "Disk" + n has no entry (missing or empty base value).
bool ReadGeometryCacheEntry(int n, GeometryCacheEntry& entry);
// Writes entry as "Disk" + n (a source the user picked: a disk-image set, a
// virtual disk); empty values are not written.
void WriteGeometryCacheEntry(int n, const GeometryCacheEntry& entry);
// The number for a source the user picked: physical disks take 0 to 9, a
// picked source the first free number above them, so that it never shares an
// entry with a disk. -1 when every number is taken.
int FreePickedSourceEntry();
// The first number a picked source may take: the one after the disks'.
constexpr int kFirstPickedSourceEntry = 10;
// The subkey path of a named subkey ("Cylinder" ...).
std::u16string GeometryCacheSubkey(const char16_t* name);
std::u16string GeometryCacheValueName(int n);

}  // namespace velm
