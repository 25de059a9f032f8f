/*
 * Fills g_DiskPartitionTables for one disk. ScanPartitions checks the disk index and runs a
 * Discovery. Run reads the first sector, requires a boot signature and clears the table. It then
 * either records that sector as a lone volume or walks the four MBR entries: 0xEE leads to the
 * GPT, 0x05/0x0F to the extended chain, and any other type to a primary partition. Every partition
 * passes through Record, which refuses ones out of 32-bit or disk range, sets full_ at
 * kPartitionNameSlots and asks the hooks for a tree item. Problems are reported through
 * hooks->note.
 */
#include "engine/volume/partition_discovery.h"

#include <set>
#include <vector>

#include "engine/volume/boot_sector.h"
#include "engine/volume/file_system_kind.h"
#include "platform/file.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// Indexed by the disk number DevicePathOfIndex uses; ScanPartitions refuses indexes outside the
// array.
DiskPartitionTable g_DiskPartitionTables[kPartitionTableDisks];

std::u16string PartitionItemText(uint32_t number, const std::u16string& fileSystemName) {
    // Shown numbers are 1-based: entry 0 of an NTFS partition reads "Partition - 1 ( NTFS )".
    const std::string digits = std::to_string(uint64_t{number} + 1);
    return u"Partition - " + std::u16string(digits.begin(), digits.end()) + u" ( " + fileSystemName + u" )";
}

namespace {

constexpr uint64_t kMaxSector32 = 0xFFFFFFFFull;
constexpr size_t kMbrEntries = 0x1BE;
constexpr uint32_t kGptMinimumEntryBytes = 128;
constexpr uint32_t kMaxGptEntrySize = 4096;

using Kind = FileSystemKind;

struct MbrEntry {
    uint8_t type;
    uint32_t first;
    uint32_t count;
};

MbrEntry EntryAt(const IoBuffer& sector, int k) {
    // Entry k lies at 0x1BE + 16k, with its type byte at +4, its first sector at +8 and its sector
    // count at +12.
    const size_t at = kMbrEntries + 16 * static_cast<size_t>(k);
    return {ReadU8(sector, at + 4), ReadU32(sector, at + 8), ReadU32(sector, at + 12)};
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

class Discovery {
public:
    Discovery(int disk, int addItems, const PartitionScanHooks* hooks)
        : disk_(disk),
          addItems_(addItems != 0),
          hooks_(hooks),
          path_(DevicePathOfIndex(disk)),
          sectorSize_(SourceSectorSize()),
          diskSectors_(MediumSectorsOf(path_)),
          table_(g_DiskPartitionTables[disk]) {}

    int Run(uint32_t firstSector) {
        IoBuffer mbr = Read(firstSector);
        if (!HasBootSignature(mbr.data(), mbr.size())) return 0;
        // The table holds what this scan finds, not what an earlier one found.
        table_ = DiskPartitionTable{};
        // A tagged lone volume is the disk's only partition and its entries are not read; it gets
        // a tree item only when g_SourceDriveLetter is 0.
        if (LoneVolume(mbr)) return 1;
        uint64_t extendedStart = 0;
        bool haveExtended = false;
        // Only the last extended entry is kept, and its chain is followed after all four
        // primaries, so logical partitions follow the primaries in the table.
        for (int k = 0; k < 4 && !full_; ++k) {
            const MbrEntry e = EntryAt(mbr, k);
            if (e.type == 0) continue;
            if (e.type == 0xEE) {
                Gpt(e.first);
            } else if (IsExtended(e.type)) {
                extendedStart = e.first;
                haveExtended = true;
            } else {
                Primary(e.type, e.first, e.count);
            }
        }
        if (haveExtended && !full_) ExtendedChain(extendedStart);
        return 1;
    }

private:
    // What lies past the disk is not read: a table's word for a sector there
    // must not bring the bad-sector prompt up for a sector that does not exist.
    IoBuffer Read(uint64_t sector, uint32_t count = 1) {
        IoBuffer buffer(static_cast<size_t>(sectorSize_) * count);
        if (!OnDisk(sector)) return buffer;
        ReadSectors(path_, sector, count, buffer.data());
        return buffer;
    }
    // The sector lies on the disk, or the disk's size is not known.
    bool OnDisk(uint64_t sector) const { return diskSectors_ == 0 || sector < diskSectors_; }

    void Note(PartitionProblem problem, uint64_t sector) {
        if (hooks_ && hooks_->note) hooks_->note({problem, sector});
    }

    // The lone-volume tags, a later match winning.
    static Kind TagOf(const IoBuffer& b) {
        Kind kind = Kind::None;
        // The checks run FAT16, FAT32, NTFS, so a sector carrying both a FAT16 and an NTFS tag
        // counts as NTFS.
        if (HasFat16Tag(b.data(), b.size())) kind = Kind::Fat16;
        if (HasFat32Tag(b.data(), b.size())) kind = Kind::Fat32;
        if (HasNtfsTag(b.data(), b.size())) kind = Kind::Ntfs;
        return kind;
    }

    static uint64_t TotalSectors(const IoBuffer& b, Kind kind) {
        if (kind == Kind::Ntfs) return ReadU64(b, 0x28);
        return FatTotalSectors(b.data(), b.size());
    }

    bool LoneVolume(const IoBuffer& boot) {
        const Kind kind = TagOf(boot);
        if (kind == Kind::None) return false;
        Record(kind, 0, TotalSectors(boot, kind), g_SourceDriveLetter.load() == 0);
        return true;
    }

    // The partition type a primary or logical entry stands for after its
    // first sector has had its say.
    uint8_t DecidedType(uint8_t type, uint64_t first) {
        const IoBuffer b = Read(first);
        // The boot sector's text overrides the entry's type byte, later tests winning: an entry of
        // type 0x83 whose first sector says "FAT16" at 0x36 is read as 0x06.
        if (TextAt(b, 0x52, "FAT32")) type = 0x0B;
        if (TextAt(b, 0x36, "FAT16")) type = 0x06;
        if (HasNtfsTag(b.data(), b.size())) type = 0x07;
        return type;
    }

    static Kind KindOfType(uint8_t type, bool logical) {
        switch (type) {
            // Type 0x01 counts as FAT16 only inside the extended chain; as a primary entry it is
            // skipped.
            case 0x01: return logical ? Kind::Fat16 : Kind::None;
            case 0x04:
            case 0x06:
            case 0x0E: return Kind::Fat16;
            case 0x0B:
            case 0x0C: return Kind::Fat32;
            case 0x07: return Kind::Ntfs;
            default: return Kind::None;
        }
    }

    void Primary(uint8_t type, uint64_t first, uint64_t count) {
        const Kind kind = KindOfType(DecidedType(type, first), false);
        if (kind != Kind::None) Record(kind, first, first + count, true);
    }

    void Gpt(uint64_t headerSector) {
        const IoBuffer header = Read(headerSector);
        if (!TextAt(header, 0, "EFI PART")) return;
        uint32_t entryBytes = ReadU32(header, 0x54);
        // Entries are 128 x 2^n bytes; any other size (0, negative, odd) is
        // taken as 128.
        const bool validSize =
            entryBytes >= kGptMinimumEntryBytes && entryBytes <= kMaxGptEntrySize && IsPowerOfTwo(entryBytes);
        if (!validSize) entryBytes = kGptMinimumEntryBytes;
        uint64_t entryCount = ReadU32(header, 0x50);
        uint64_t arrayStart = ReadU64(header, 0x48);
        // A zero array start is taken as the sector right after the header.
        if (arrayStart == 0) arrayStart = headerSector + 1;
        // The count is a 32-bit value and the entry size at most 4096, so the product cannot
        // overflow; a cut array keeps whole entries, e.g. 8192 of 128 bytes or 256 of 4096.
        if (entryCount * entryBytes > kMaxGptEntryBytes) {
            Note(PartitionProblem::GptEntriesCut, headerSector);
            entryCount = kMaxGptEntryBytes / entryBytes;
        }
        const uint64_t bytes = entryCount * entryBytes;
        // Rounded up to whole sectors: 128 entries of 128 bytes on 512-byte sectors read 32
        // sectors; no entries reads nothing.
        const uint32_t sectors = static_cast<uint32_t>((bytes + sectorSize_ - 1) / sectorSize_);
        if (sectors == 0) return;
        const IoBuffer array = Read(arrayStart, sectors);
        for (uint64_t i = 0; i < entryCount && !full_; ++i) {
            // Only the first 128 bytes of each entry are looked at, whatever the entry size;
            // entries begin every entryBytes bytes.
            const ByteSpan entry(array.data() + i * entryBytes, kGptMinimumEntryBytes);
            const uint64_t typeLow = ReadU64(entry, 0);
            const uint64_t typeHigh = ReadU64(entry, 8);
            const uint64_t firstLba = ReadU64(entry, 0x20);
            // An unused entry is passed over: later entries still count.
            if (typeLow == 0 || typeHigh == 0 || firstLba == 0) continue;
            const IoBuffer boot = Read(firstLba);
            const Kind kind = TagOf(boot);
            if (kind == Kind::None) continue;
            // The end comes from the boot sector's total, not the entry's last LBA.
            Record(kind, firstLba, firstLba + TotalSectors(boot, kind), g_SourceDriveLetter.load() == 0);
        }
    }

    void ExtendedChain(uint64_t extendedStart) {
        std::set<uint64_t> visited;
        uint64_t offset = 0;
        // Links are relative to the first extended record, logical partitions to their own record:
        // an EBR at 2,048 + 100 with a data entry at 63 records a partition starting at 2,211.
        for (int records = 0;; ++records) {
            const uint64_t at = extendedStart + offset;
            // The set catches a link back to any earlier record, not just the previous one.
            if (!visited.insert(at).second) {
                Note(PartitionProblem::ExtendedChainLoop, at);
                return;
            }
            // Records 0 to 255 are read; the 257th distinct record is noted instead of read.
            if (records == kMaxExtendedRecords) {
                Note(PartitionProblem::ExtendedChainTooLong, at);
                return;
            }
            const IoBuffer ebr = Read(at);
            bool next = false;
            for (int k = 0; k < 4; ++k) {
                const MbrEntry e = EntryAt(ebr, k);
                if (e.type == 0) continue;
                if (IsExtended(e.type)) {
                    offset = e.first;
                    next = true;
                    continue;
                }
                // With the table full the entries are still walked, but nothing more is recorded
                // and the chain ends after this record.
                if (full_) continue;
                const uint64_t first = at + e.first;
                const Kind kind = KindOfType(DecidedType(e.type, first), true);
                if (kind != Kind::None) Record(kind, first, first + e.count, true);
            }
            if (!next || full_) return;
        }
    }

    void Record(Kind kind, uint64_t start, uint64_t end, bool itemAllowed) {
        if (start > kMaxSector32 || end > kMaxSector32) {
            Note(PartitionProblem::BeyondAddressRange, start);
            return;
        }
        // end is the sector after the partition's last one.
        if (!OnDisk(start) || (diskSectors_ && end > diskSectors_)) {
            Note(PartitionProblem::BeyondDiskEnd, start);
            return;
        }
        // The first partition past the slots is noted once; full_ then stops the MBR, GPT and
        // extended loops.
        if (count_ >= kPartitionNameSlots) {
            Note(PartitionProblem::TableFull, start);
            full_ = true;
            return;
        }
        const uint32_t n = count_++;
        table_.fileSystemNames[n] = FileSystemKindName(kind);
        PartitionEntry& entry = table_.entries[n];
        entry.index = n;
        table_.partitionCount = count_;
        // Without an item, treeItem keeps the value the cleared table gave it.
        if (addItems_ && itemAllowed && hooks_ && hooks_->addItem)
            entry.treeItem = hooks_->addItem(disk_, n, PartitionItemText(n, table_.fileSystemNames[n]));
        entry.startSector = static_cast<uint32_t>(start);
        entry.endSector = static_cast<uint32_t>(end);
    }

    int disk_;
    bool addItems_;
    const PartitionScanHooks* hooks_;
    const char* path_;
    uint32_t sectorSize_;
    uint64_t diskSectors_;  // 0: not known
    DiskPartitionTable& table_;
    uint32_t count_ = 0;
    bool full_ = false;
};

}  // namespace

int ScanPartitions(int disk, uint32_t firstSector, int addItems, const PartitionScanHooks* hooks) {
    // Checked before g_DiskPartitionTables is indexed.
    if (disk < 0 || disk >= kPartitionTableDisks) return 0;
    // The slots above the device table's belong to disk-image sets and the
    // virtual disk, which ReadSectors reads from their pieces or through the
    // disk's reader whatever the path.
    if (disk >= kDevicePathCount && !g_SourceIsDiskImage.load() && !g_SourceIsVirtualDisk.load()) return 0;
    return Discovery(disk, addItems, hooks).Run(firstSector);
}

}  // namespace velm
