#include "engine/volume/volume_geometry.h"

#include <atomic>
#include <vector>

#include "engine/volume/boot_sector.h"
#include "platform/file.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

VolumeGeometry g_SelectedVolumeGeometry{};
VolumeGeometry g_ScanVolumeGeometry{};
FileSystemName g_SourceFileSystem;
FileSystemName g_ScanFileSystem;

namespace {

std::atomic<VolumeGeometryError> g_LastError{VolumeGeometryError::None};

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint32_t kFatBackupBootOffset = 6;

// One sector of the selected source.
struct Sector {
    IoBuffer bytes;
    explicit Sector(uint32_t size) : bytes(size) {}
    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    void Read(uint64_t sector) { ReadSectors(SelectedDevicePath(), sector, 1, bytes.data()); }
    bool Valid() const { return HasBootSignature(data(), size()); }
    uint8_t U8(size_t o) const { return ReadU8(bytes, o); }
    uint16_t U16(size_t o) const { return ReadU16(bytes, o); }
    uint32_t U32(size_t o) const { return ReadU32(bytes, o); }
};

int Fail(VolumeGeometryError error) {
    g_LastError = error;
    return 0;
}

// A FAT boot sector's values, checked.
struct BootFatLayout {
    uint32_t sectorsPerCluster = 0, reserved = 0, sectorsPerFat = 0, rootEntries = 0, rootCluster = 0;
    uint8_t media = 0;
    VolumeGeometryError problem = VolumeGeometryError::None;
};

BootFatLayout ReadFatLayout(const Sector& boot, bool fat32, uint32_t sectorSize) {
    BootFatLayout f;
    f.sectorsPerCluster = boot.U8(0x0D);
    f.reserved = boot.U16(0x0E);
    f.sectorsPerFat = fat32 ? boot.U32(0x24) : boot.U16(0x16);
    f.rootEntries = boot.U16(0x11);
    f.rootCluster = boot.U32(0x2C);
    f.media = boot.U8(0x15);
    // Every sector number of the volume counts in the source's sectors: a
    // volume whose own sector size differs would be read at the wrong places.
    if (boot.U16(0x0B) != sectorSize) f.problem = VolumeGeometryError::SectorSizeMismatch;
    // A cluster size of 0 would divide by zero further on.
    else if (!IsClusterSectorCount(f.sectorsPerCluster))
        f.problem = VolumeGeometryError::BadParameters;
    return f;
}

// The second FAT begins with the media byte (0xF8 on fixed disks; a volume
// made for other media, such as 0xF0, carries that value in both places).
bool SecondFatFound(Sector& scratch, uint64_t start, const BootFatLayout& f) {
    const uint64_t fat2 = start + f.reserved + f.sectorsPerFat;
    if (fat2 > kMax32) return false;
    scratch.Read(fat2);
    const uint8_t first = scratch.U8(0);
    return first == 0xF8 || (first == f.media && f.media >= 0xF0);
}

int StoreFat(const BootFatLayout& f, uint64_t start, bool fat32, uint32_t sectorSize) {
    const uint64_t fat1 = start + f.reserved;
    const uint64_t fat2 = fat1 + f.sectorsPerFat;
    const uint64_t root = fat2 + f.sectorsPerFat;
    const uint64_t rootSectors = fat32 ? 0 : (static_cast<uint64_t>(f.rootEntries) * 32 + sectorSize - 1) / sectorSize;
    const uint64_t firstCluster = root + rootSectors;  // the sector of cluster 2
    if (firstCluster > kMax32) return Fail(VolumeGeometryError::BeyondAddressRange);
    VolumeGeometry& g = g_SelectedVolumeGeometry;
    g.sectorsPerCluster = f.sectorsPerCluster;
    g.reservedSectors = f.reserved;
    g.sectorsPerFat = f.sectorsPerFat;
    g.rootDirectory = fat32 ? f.rootCluster : static_cast<uint32_t>(root);
    g.rootDirSectors = static_cast<uint32_t>(rootSectors);
    // Cluster n starts at dataBaseSector + n x sectorsPerCluster; the value
    // itself may lie below the volume (it is taken modulo 2^32).
    g.dataBaseSector = static_cast<uint32_t>(firstCluster - 2ull * f.sectorsPerCluster);
    g.fat1Start = static_cast<uint32_t>(fat1);
    g.fat2Start = static_cast<uint32_t>(fat2);
    g_LastError = VolumeGeometryError::None;
    return 1;
}

int ReadFat16(uint64_t start, uint32_t sectorSize) {
    Sector boot(sectorSize), scratch(sectorSize);
    boot.Read(start);
    if (!boot.Valid()) {
        g_SelectedVolumeGeometry = VolumeGeometry{};
        return Fail(VolumeGeometryError::NoBootSector);
    }
    const BootFatLayout f = ReadFatLayout(boot, false, sectorSize);
    if (f.problem != VolumeGeometryError::None) return Fail(f.problem);
    if (!SecondFatFound(scratch, start, f)) return Fail(VolumeGeometryError::FatNotFound);
    return StoreFat(f, start, false, sectorSize);
}

int ReadFat32(uint64_t start, uint32_t sectorSize) {
    Sector boot(sectorSize), scratch(sectorSize);
    const uint64_t backup = start + kFatBackupBootOffset;
    boot.Read(start);
    bool onBackup = false;
    if (!boot.Valid()) {
        boot.Read(backup);
        onBackup = true;
        if (!boot.Valid()) return Fail(VolumeGeometryError::NoBootSector);
    }
    BootFatLayout f = ReadFatLayout(boot, true, sectorSize);
    if (f.problem == VolumeGeometryError::None && SecondFatFound(scratch, start, f))
        return StoreFat(f, start, true, sectorSize);
    if (!onBackup) {
        boot.Read(backup);
        if (boot.Valid()) {
            f = ReadFatLayout(boot, true, sectorSize);
            if (f.problem == VolumeGeometryError::None && SecondFatFound(scratch, start, f))
                return StoreFat(f, start, true, sectorSize);
        }
    }
    return Fail(f.problem != VolumeGeometryError::None ? f.problem : VolumeGeometryError::FatNotFound);
}

// An NTFS boot sector copy and the values checked on it.
struct NtfsCopy {
    Sector sector;
    uint64_t at = 0;
    bool present = false;
    uint32_t sectorsPerCluster = 0, mftRecordSectors = 0, indexRecordSectors = 0;
    VolumeGeometryError problem = VolumeGeometryError::NoBootSector;

    explicit NtfsCopy(uint32_t size) : sector(size) {}

    void Load(uint64_t where, uint32_t sectorSize) {
        at = where;
        present = true;
        sector.Read(where);
        problem = VolumeGeometryError::None;
        if (!sector.Valid()) {
            problem = VolumeGeometryError::NoBootSector;
            return;
        }
        if (sector.U16(0x0B) != sectorSize) {
            problem = VolumeGeometryError::SectorSizeMismatch;
            return;
        }
        sectorsPerCluster = sector.U8(0x0D);
        if (!IsClusterSectorCount(sectorsPerCluster)) {
            problem = VolumeGeometryError::BadParameters;
            return;
        }
        mftRecordSectors = NtfsRecordSectors(sector.U32(0x40), sectorsPerCluster, sectorSize);
        indexRecordSectors = NtfsRecordSectors(sector.U32(0x44), sectorsPerCluster, sectorSize);
        if (mftRecordSectors == 0 || indexRecordSectors == 0) problem = VolumeGeometryError::BadParameters;
    }
    bool Good() const { return present && problem == VolumeGeometryError::None; }
};

// NTFS keeps its backup boot sector in the volume's last sector: the sector
// before the partition's end, or, for a volume whose end was taken from its
// own total (which leaves that sector out), the end itself.
uint64_t NtfsBackupSector(Sector& scratch, uint64_t start, uint64_t end) {
    if (end <= start) return 0;
    if (end - 1 > start) {
        scratch.Read(end - 1);
        if (scratch.Valid() && HasNtfsTag(scratch.data(), scratch.size())) return end - 1;
    }
    return end;
}

// The first sector of the record that the cluster at offset lcnOffset of copy
// names, when it begins with "FILE"; 0 otherwise.
uint32_t FindRecord(Sector& scratch, uint64_t start, const NtfsCopy& copy, size_t lcnOffset, bool& unaddressable) {
    const uint64_t sector = start + static_cast<uint64_t>(copy.sectorsPerCluster) * copy.sector.U32(lcnOffset);
    if (sector > kMax32) {
        unaddressable = true;
        return 0;
    }
    scratch.Read(sector);
    return TextAt(scratch.bytes, 0, "FILE") ? static_cast<uint32_t>(sector) : 0;
}

VolumeGeometryError ReadNtfsInto(uint64_t start, uint64_t end, uint32_t sectorSize, VolumeGeometry& g) {
    Sector scratch(sectorSize);
    const uint64_t backupAt = NtfsBackupSector(scratch, start, end);
    NtfsCopy primary(sectorSize), backup(sectorSize);
    primary.Load(start, sectorSize);
    if (backupAt > start) backup.Load(backupAt, sectorSize);
    // The copy in hand: the first one that is valid, then the first whose values hold.
    NtfsCopy* current = primary.sector.Valid() ? &primary : &backup;
    NtfsCopy* other = current == &primary ? &backup : &primary;
    if (!current->present || !current->sector.Valid()) return VolumeGeometryError::NoBootSector;
    if (!current->Good()) std::swap(current, other);
    if (!current->Good())
        return other->problem != VolumeGeometryError::NoBootSector ? other->problem : current->problem;
    const NtfsCopy& checked = *current;
    bool unaddressable = false;
    // Each record is looked for through the copy in hand and, failing that,
    // through the other copy, which then stays in hand.
    auto find = [&](size_t lcnOffset) {
        uint32_t found = FindRecord(scratch, start, *current, lcnOffset, unaddressable);
        if (found == 0 && other->Good()) {
            std::swap(current, other);
            found = FindRecord(scratch, start, *current, lcnOffset, unaddressable);
        }
        return found;
    };
    const uint32_t mftStart = find(0x30);
    const uint32_t mftMirrStart = find(0x38);
    if (mftStart == 0 && mftMirrStart == 0 && unaddressable) return VolumeGeometryError::BeyondAddressRange;
    // The boot sector's values stand without the records: the signature
    // scan needs nothing else.
    g.sectorsPerCluster = checked.sectorsPerCluster;
    g.dataBaseSector = static_cast<uint32_t>(start);
    g.mftStart = mftStart;
    g.mftMirrStart = mftMirrStart;
    g.mftRecordSectors = checked.mftRecordSectors;
    g.indexRecordSectors = checked.indexRecordSectors;
    return mftStart == 0 && mftMirrStart == 0 ? VolumeGeometryError::MftNotFound : VolumeGeometryError::None;
}

// A volume whose $MFT and $MFTMirr records are both lost still has its
// layout, with both places 0: the formatted scan reads it, and the deleted
// scan, which needs the $MFT, says that it cannot.
int ReadNtfs(uint64_t start, uint64_t end, uint32_t sectorSize) {
    VolumeGeometry g = g_SelectedVolumeGeometry;
    const VolumeGeometryError error = ReadNtfsInto(start, end, sectorSize, g);
    if (error != VolumeGeometryError::None && error != VolumeGeometryError::MftNotFound) return Fail(error);
    g_SelectedVolumeGeometry = g;
    g_LastError = VolumeGeometryError::None;
    return 1;
}

}  // namespace

VolumeGeometryError LastVolumeGeometryError() { return g_LastError.load(); }

bool ReadNtfsGeometry(uint64_t start, uint64_t end, VolumeGeometry& geometry) {
    if (start > kMax32) return false;
    // As in ReadVolumeGeometry: no backup is looked for beyond 32 bits.
    VolumeGeometry found = geometry;
    if (ReadNtfsInto(start, end <= kMax32 + 1 ? end : 0, SourceSectorSize(), found) != VolumeGeometryError::None)
        return false;
    geometry = found;
    return true;
}

int ReadVolumeGeometry() {
    const int64_t startValue = g_SourceStartSector.load();
    const int64_t endValue = g_SourceEndSector.load();
    const uint32_t sectorSize = SourceSectorSize();
    const FileSystemKind kind = g_SourceFileSystem.Kind();
    const bool known = kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat32 || kind == FileSystemKind::Ntfs;
    if (!known) return Fail(VolumeGeometryError::UnknownFileSystem);
    if (startValue < 0 || static_cast<uint64_t>(startValue) > kMax32)
        return Fail(VolumeGeometryError::BeyondAddressRange);
    const uint64_t start = static_cast<uint64_t>(startValue);
    // The end enters only as the place of NTFS's backup; beyond 32 bits it
    // cannot be recorded, so no backup is looked for there.
    const uint64_t end =
        (endValue > 0 && static_cast<uint64_t>(endValue) <= kMax32 + 1) ? static_cast<uint64_t>(endValue) : 0;
    if (kind == FileSystemKind::Fat16) return ReadFat16(start, sectorSize);
    if (kind == FileSystemKind::Fat32) return ReadFat32(start, sectorSize);
    return ReadNtfs(start, end, sectorSize);
}

}  // namespace velm
