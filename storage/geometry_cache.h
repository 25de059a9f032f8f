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

// The base key and its seven subkeys, in the order of deletion and creation.
extern const char16_t kGeometryCacheKey[];
extern const char16_t* const kGeometryCacheSubkeys[7];

// 1 when the tree was rebuilt, 0 when the base key cannot be created; ends the
// process with exit code 1 when a subkey cannot be created.
int WriteDiskGeometryToRegistry();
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
// The subkey path of a named subkey ("Cylinder" ...).
std::u16string GeometryCacheSubkey(const char16_t* name);
std::u16string GeometryCacheValueName(int n);

}  // namespace velm
