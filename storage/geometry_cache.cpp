/*
 * Keeps a registry cache of each physical disk's geometry, kind and model under the classes root.
 * A base key holds each entry's kind, and seven subkeys hold its other fields, all under the value
 * name "Disk"+n. WriteDiskGeometryToRegistry deletes and recreates the tree, then fills the
 * numbers 0 to 9 from the platform's disk list through GetDriveGeometryEx and
 * GetPhysicalDriveProductId. Numbers from kFirstPickedSourceEntry up belong to sources the user
 * picked. RefreshDiskGeometryKeepingPickedSources carries them across a rebuild, and
 * FreePickedSourceEntry finds an unused one.
 */
#include "storage/geometry_cache.h"

#include <vector>

#include "platform/devices.h"
#include "platform/process.h"
#include "platform/text.h"
#include "storage/registry_strings.h"

namespace velm {

const char16_t DiskGeometryCache[] = u"OmbrixGeometry";
const char16_t* const DiskGeometryCacheSubkeys[7] = {u"Cylinder",        u"Head", u"MediaType",     u"Model",
                                                  u"SectorsPerTrack", u"Size", u"BytesPerSector"};

namespace {

std::u16string Number(long long v) { return Utf8ToUtf16(std::to_string(v)); }
std::u16string Unsigned(unsigned long long v) { return Utf8ToUtf16(std::to_string(v)); }

// Converts the path to its ANSI form and copies the first listed disk whose devicePath equals it;
// false when none matches.
bool FindDisk(const std::u16string& devicePath, PhysicalDisk& out) {
    std::string path = Utf16ToAnsi(devicePath);
    for (const auto& d : ListPhysicalDisks())
        if (d.devicePath == path) {
            out = d;
            return true;
        }
    return false;
}

}  // namespace

std::u16string GeometryCacheSubkey(const char16_t* name) { return std::u16string(DiskGeometryCache) + u"\\" + name; }

std::u16string GeometryCacheValueName(int n) { return u"Disk" + Number(n); }

int GetDriveGeometryEx(const std::u16string& devicePath, DISK_GEOMETRY_EX& geometry) {
    PhysicalDisk disk;
    if (!FindDisk(devicePath, disk)) return 0;
    // Linux has no cylinders: the usual 255 x 63 translation stands in.
    DISK_GEOMETRY& g = geometry.Geometry;
    // A disk that reports 0 bytes per sector is taken as 512, so the cylinder division below never
    // divides by zero.
    g.BytesPerSector = disk.bytesPerSector ? disk.bytesPerSector : 512;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    // Whole cylinders only: a 1,000,000,000-byte disk of 512-byte sectors gives 1,000,000,000 /
    // 8,225,280 = 121, dropping the last 4,741,120 bytes.
    g.Cylinders = static_cast<int64_t>(disk.sizeBytes / (255ull * 63ull * g.BytesPerSector));
    g.MediaType = disk.removable ? kRemovableMedia : kFixedMedia;
    geometry.DiskSize = disk.sizeBytes;
    return 1;
}

int GetPhysicalDriveProductId(unsigned diskNumber, std::u16string& productId) {
    productId.clear();
    for (const auto& d : ListPhysicalDisks())
        if (d.number == static_cast<int>(diskNumber)) {
            productId = AnsiToUtf16(d.model);
            return 0;
        }
    return 2;  // the system's "file not found"
}

int WriteDiskGeometryToRegistry() {
    // Deleting the whole tree first leaves no stale entry for a disk that is gone; the subkeys are
    // deleted before the base key that holds them.
    for (const char16_t* sub : DiskGeometryCacheSubkeys) RegistryDeleteKey(RootKey::ClassesRoot, GeometryCacheSubkey(sub));
    RegistryDeleteKey(RootKey::ClassesRoot, DiskGeometryCache);

    if (!RegistryCreateKey(RootKey::ClassesRoot, DiskGeometryCache)) return 0;
    for (const char16_t* sub : DiskGeometryCacheSubkeys)
        if (!RegistryCreateKey(RootKey::ClassesRoot, GeometryCacheSubkey(sub))) ExitProcessNow(1);

    // Numbers 0 to 9 only, the range below kFirstPickedSourceEntry; a number with no matching disk
    // gets no entry at all.
    for (int n = 0; n <= 9; ++n) {
        DISK_GEOMETRY_EX ex;
        std::u16string path = u"\\\\.\\PhysicalDrive" + Number(n);
        if (!GetDriveGeometryEx(path, ex)) continue;
        const DISK_GEOMETRY& g = ex.Geometry;
        const std::u16string name = GeometryCacheValueName(n);
        const RootKey root = RootKey::ClassesRoot;
        const bool fixed = g.MediaType == kFixedMedia;
        WriteRegistryString(root, DiskGeometryCache, name, fixed ? u"HDD" : u"ZIP");
        WriteRegistryString(root, GeometryCacheSubkey(u"MediaType"), name,
                            fixed ? u"Fixed hard disk media" : u"Removable media other than floppy");
        WriteRegistryString(root, GeometryCacheSubkey(u"Cylinder"), name, Number(static_cast<int32_t>(g.Cylinders)));
        WriteRegistryString(root, GeometryCacheSubkey(u"Head"), name,
                            Number(static_cast<int32_t>(g.TracksPerCylinder)));
        WriteRegistryString(root, GeometryCacheSubkey(u"SectorsPerTrack"), name,
                            Number(static_cast<int32_t>(g.SectorsPerTrack)));
        // The exact size, so that a whole-disk range reaches the last sector
        // and not only the last whole cylinder.
        WriteRegistryString(root, GeometryCacheSubkey(u"Size"), name, Unsigned(ex.DiskSize));
        std::u16string model;
        // The result code is ignored: on a failure model is cleared, so the check below skips
        // writing it.
        GetPhysicalDriveProductId(static_cast<unsigned>(n), model);
        if (!model.empty()) WriteRegistryString(root, GeometryCacheSubkey(u"Model"), name, model);
    }
    return 1;
}

int RefreshDiskGeometryKeepingPickedSources() {
    std::vector<std::pair<int, GeometryCacheEntry>> picked;
    // Saved before the rebuild, which deletes the whole tree and with it every picked source's
    // values.
    for (int n = kFirstPickedSourceEntry; n < kGeometryCacheEntries; ++n) {
        GeometryCacheEntry e;
        if (ReadGeometryCacheEntry(n, e)) picked.emplace_back(n, std::move(e));
    }
    const int rebuilt = WriteDiskGeometryToRegistry();
    // The saved entries go back only when the tree was rebuilt; on a failure the 0 is passed on
    // and they are lost.
    if (rebuilt)
        for (const auto& [n, e] : picked) WriteGeometryCacheEntry(n, e);
    return rebuilt;
}

bool ReadGeometryCacheEntry(int n, GeometryCacheEntry& e) {
    const std::u16string name = GeometryCacheValueName(n);
    const RootKey root = RootKey::ClassesRoot;
    ReadRegistryString(root, DiskGeometryCache, name, e.kind);
    // An empty kind marks a free number; the other fields of e are then left as they were.
    if (e.kind.empty()) return false;
    ReadRegistryString(root, GeometryCacheSubkey(u"MediaType"), name, e.mediaType);
    ReadRegistryString(root, GeometryCacheSubkey(u"Cylinder"), name, e.cylinder);
    ReadRegistryString(root, GeometryCacheSubkey(u"Head"), name, e.head);
    ReadRegistryString(root, GeometryCacheSubkey(u"SectorsPerTrack"), name, e.sectorsPerTrack);
    ReadRegistryString(root, GeometryCacheSubkey(u"Size"), name, e.size);
    ReadRegistryString(root, GeometryCacheSubkey(u"Model"), name, e.model);
    ReadRegistryString(root, GeometryCacheSubkey(u"BytesPerSector"), name, e.bytesPerSector);
    return true;
}

void WriteGeometryCacheEntry(int n, const GeometryCacheEntry& e) {
    const std::u16string name = GeometryCacheValueName(n);
    const RootKey root = RootKey::ClassesRoot;
    // Empty fields are skipped, so an entry read with missing values writes none of them back as
    // empty strings.
    auto write = [&](const std::u16string& key, const std::u16string& value) {
        if (!value.empty()) WriteRegistryString(root, key, name, value);
    };
    write(DiskGeometryCache, e.kind);
    write(GeometryCacheSubkey(u"Cylinder"), e.cylinder);
    write(GeometryCacheSubkey(u"Head"), e.head);
    write(GeometryCacheSubkey(u"SectorsPerTrack"), e.sectorsPerTrack);
    write(GeometryCacheSubkey(u"BytesPerSector"), e.bytesPerSector);
    write(GeometryCacheSubkey(u"MediaType"), e.mediaType);
    write(GeometryCacheSubkey(u"Model"), e.model);
    write(GeometryCacheSubkey(u"Size"), e.size);
}

int FreePickedSourceEntry() {
    for (int n = kFirstPickedSourceEntry; n < kGeometryCacheEntries; ++n) {
        GeometryCacheEntry e;
        // The first number from kFirstPickedSourceEntry up whose base value is empty: with Disk10
        // and Disk11 taken it returns 12.
        if (!ReadGeometryCacheEntry(n, e)) return n;
    }
    return -1;
}

}  // namespace velm
