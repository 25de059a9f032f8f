#include "engine/fat/entries.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/fat/formatted_scan.h"
#include "engine/found/candidates.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/file.h"
#include "platform/text.h"
#include "storage/byte_order.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

namespace {

// Byte offsets of the 13 UTF-16 units of a long-name entry, in name order.
constexpr uint8_t kLongNameUnitOffsets[13] = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10,
                                              0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};

// Clusters a chain may hold before its loop guard moves from a hash set to a
// bitmap over the whole volume.
constexpr size_t kSmallChain = 1 << 16;

class ChainVisited {
public:
    explicit ChainVisited(uint32_t clusterLimit) : limit_(clusterLimit) {}
    // True when cluster was not in the chain yet (and records it).
    bool Insert(uint32_t cluster) {
        if (!bits_.empty()) {
            uint64_t& word = bits_[cluster >> 6];
            const uint64_t bit = uint64_t(1) << (cluster & 63);
            if (word & bit) return false;
            word |= bit;
            return true;
        }
        if (!set_.insert(cluster).second) return false;
        if (set_.size() > kSmallChain) {
            bits_.assign((size_t(limit_) + 63) / 64, 0);
            for (uint32_t c : set_) bits_[c >> 6] |= uint64_t(1) << (c & 63);
            set_.clear();
        }
        return true;
    }

private:
    uint32_t limit_;
    std::unordered_set<uint32_t> set_;
    std::vector<uint64_t> bits_;
};

}  // namespace

namespace fat_sectors {

// Reads FAT sectors for the chain follower, keeping the last ones read. From
// an image set a window of FAT sectors is read at once, since a chain mostly
// goes on in the next sectors; what that cannot read whole, and every other
// source, is read two sectors at a time through ReadSectors, whose prompts
// then concern only sectors the chain needs.
class FatSectorCache {
public:
    static constexpr uint32_t kWindowBytes = 16 * 1024;

    explicit FatSectorCache(const FatLayout& layout)
        : layout_(layout),
          windowSectors_(std::max<uint32_t>(2, kWindowBytes / std::max<uint32_t>(1, layout.sectorSize))),
          buffer_(size_t(windowSectors_) * layout.sectorSize) {}
    // The two sectors from first on; null when they could not be read.
    const uint8_t* Get(uint64_t first) {
        if (count_ >= 2 && first >= first_ && first - first_ <= count_ - 2)
            return buffer_.data() + (first - first_) * layout_.sectorSize;
        first_ = first;
        const uint64_t fatEnd = uint64_t(layout_.fat1Start) + layout_.sectorsPerFat;
        const uint32_t window =
            static_cast<uint32_t>(std::min<uint64_t>(windowSectors_, fatEnd - std::min(first, fatEnd)));
        if (window > 2 && image_.Read(first, window, layout_.sectorSize, buffer_.data())) {
            count_ = window;
        } else {
            count_ = ReadSectors(layout_.devicePath.c_str(), first, 2, buffer_.data()) == 1 ? 2 : 0;
            if (count_ == 0) return nullptr;
        }
        return buffer_.data();
    }

private:
    const FatLayout& layout_;
    const uint32_t windowSectors_;
    IoBuffer buffer_;
    SectorCopier image_;
    uint64_t first_ = 0;
    uint32_t count_ = 0;  // sectors held from first_ on
};

}  // namespace fat_sectors

namespace {

using fat_sectors::FatSectorCache;

// The FAT entry of cluster n, or false when its sector is outside the first
// FAT or cannot be read.
bool ReadFatEntryValue(const FatLayout& layout, FatSectorCache& cache, uint32_t n, uint32_t& value) {
    const uint64_t ss = layout.sectorSize;
    uint64_t byte = 0;
    switch (layout.type) {
        case FatType::Fat12: byte = uint64_t(n) + n / 2; break;
        case FatType::Fat16: byte = uint64_t(n) * 2; break;
        case FatType::Fat32: byte = uint64_t(n) * 4; break;
        case FatType::None: return false;
    }
    const uint64_t sectorIndex = byte / ss;
    if (sectorIndex >= layout.sectorsPerFat) return false;
    // Two sectors, so that a FAT12 entry that straddles a sector boundary is whole.
    const uint8_t* p = cache.Get(uint64_t(layout.fat1Start) + sectorIndex);
    if (!p) return false;
    p += byte % ss;
    switch (layout.type) {
        case FatType::Fat12: value = (n & 1) ? (LoadLE16(p) >> 4) : (LoadLE16(p) & 0x0FFF); break;
        case FatType::Fat16: value = LoadLE16(p); break;
        default: value = LoadLE32(p) & 0x0FFFFFFF; break;  // the top four bits are reserved
    }
    return true;
}

// Values that name a next cluster; free, reserved, bad-cluster and every
// end-of-chain value end the chain.
bool IsNextClusterValue(FatType type, uint32_t value) {
    switch (type) {
        case FatType::Fat12: return value >= 2 && value <= 0xFF6;
        case FatType::Fat16: return value >= 2 && value <= 0xFFF6;
        case FatType::Fat32: return value >= 2 && value <= 0x0FFFFFF6;
        case FatType::None: break;
    }
    return false;
}

}  // namespace

FatType FatTypeOf(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::Fat12: return FatType::Fat12;
        case FileSystemKind::Fat16: return FatType::Fat16;
        case FileSystemKind::Fat32: return FatType::Fat32;
        default: return FatType::None;
    }
}

bool ComputeFatClusterLimit(FatLayout& layout) {
    layout.clusterLimit = 0;
    if (layout.type == FatType::None || layout.sectorsPerCluster == 0 || layout.sectorsPerFat == 0 ||
        layout.fat1Start == 0 || layout.sectorSize < kFatEntryBytes)
        return false;
    const uint64_t fatBytes = uint64_t(layout.sectorsPerFat) * layout.sectorSize;
    uint64_t limit = 0;
    switch (layout.type) {
        case FatType::Fat12: limit = std::min<uint64_t>(fatBytes * 2 / 3, 0xFF7); break;
        case FatType::Fat16: limit = std::min<uint64_t>(fatBytes / 2, 0xFFF7); break;
        default: limit = std::min<uint64_t>(fatBytes / 4, 0x0FFFFFF7); break;
    }
    if (layout.endSector > 0) {
        // Only clusters that lie wholly inside the volume.
        const uint64_t base = layout.dataBaseSector;
        const uint64_t fit = layout.endSector > base ? (layout.endSector - base) / layout.sectorsPerCluster : 0;
        limit = std::min(limit, fit);
    }
    layout.clusterLimit = uint32_t(limit);
    return layout.clusterLimit > 2;
}

FatEntryResult ReadFatShortEntry(const uint8_t* e, bool lowWordOnly, FatShortEntry& entry) {
    if (e[0] == 0x00) return FatEntryResult::End;
    if ((e[0] == '.' && e[3] == ' ') || e[11] == kFatAttrLongName) return FatEntryResult::Skipped;

    entry = FatShortEntry{};
    entry.attributes = e[11];
    entry.firstCluster = LoadLE16(e + 0x1A);
    if (!lowWordOnly) entry.firstCluster |= uint32_t(LoadLE16(e + 0x14)) << 16;

    // The name's bytes are in the OEM code page. A name whose base or
    // extension is all in lower case is stored in capitals, without a long
    // name, with a flag that gives it back (as Windows NT and mtools write
    // it, and as fls reads it): only the Latin letters change.
    const bool lowerBase = (e[kFatCaseFlagsOffset] & kFatLowerCaseBase) != 0;
    const bool lowerExtension = (e[kFatCaseFlagsOffset] & kFatLowerCaseExtension) != 0;
    auto cased = [](uint8_t c, bool lower) { return char(lower && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
    std::string name;
    for (int i = 0; i < 8; ++i)
        if (e[i] != ' ') name.push_back(cased(e[i], lowerBase));
    if (e[8] != ' ') {
        name.push_back('.');
        name.push_back(cased(e[8], lowerExtension));
        for (int i = 9; i < 11; ++i)
            if (e[i] != ' ') name.push_back(cased(e[i], lowerExtension));
    }
    if (e[0] == kFatDeletedMark) {
        entry.deleted = 'y';
        name[0] = '_';
    } else if (e[0] == kFatLeadE5Mark) {
        name[0] = char(kFatDeletedMark);
    }
    entry.wideName = DosCodePageToUtf16(name);
    // The 8-bit name is the program's 8-bit text (Latin-1); a name with a
    // character beyond it is carried as UTF-16 alone.
    const bool latin1 = std::all_of(entry.wideName.begin(), entry.wideName.end(), [](char16_t c) { return c < 0x100; });
    if (latin1) entry.ansiName = Utf16ToAnsi(entry.wideName);
    if (!IsValidFileName(entry.wideName) || entry.firstCluster == 0) return FatEntryResult::Skipped;

    entry.size = LoadLE32(e + 0x1C);
    entry.times[0] = LoadLE16(e + 0x18);  // last-write date
    entry.times[1] = LoadLE16(e + 0x16);  // last-write time
    entry.times[2] = LoadLE16(e + 0x10);  // creation date
    entry.times[3] = LoadLE16(e + 0x0E);  // creation time
    entry.times[4] = LoadLE16(e + 0x12);  // last-access date
    entry.times[5] = 0;
    return FatEntryResult::Accepted;
}

uint8_t FatShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

int ReadFatLongName(const uint8_t* sector, const FatLayout& layout, std::u16string& out, uint32_t offset,
                    uint64_t sectorNumber, const FatPreviousSector& previousSector) {
    out.clear();
    const uint32_t ss = layout.sectorSize;
    if (ss < kFatEntryBytes || offset >= ss) return 1;
    IoBuffer copy(ss);
    std::memcpy(copy.data(), sector, ss);
    uint64_t current = sectorNumber;
    int64_t p = int64_t(offset) - int64_t(offset % kFatEntryBytes);
    // Every long-name entry carries the checksum of the short name it belongs
    // to; an entry with another checksum is a stray one and ends the name. A
    // deleted short name has lost its first byte, and each checksum is that
    // of exactly one first byte: its entries need only agree with each other.
    const uint8_t* shortEntry = copy.data() + p;
    std::optional<uint8_t> checksum;
    if (shortEntry[0] != kFatDeletedMark) checksum = FatShortNameChecksum(shortEntry);
    uint32_t k = 0;
    for (;;) {
        p -= kFatEntryBytes;
        if (p < 0) {
            uint64_t previous = 0;
            if (!previousSector || !previousSector(current, previous)) break;
            current = previous;
            ReadSectors(layout.devicePath.c_str(), current, 1, copy.data());
            p = int64_t(ss) - kFatEntryBytes;
        }
        const uint8_t* e = copy.data() + p;
        if (e[11] != kFatAttrLongName) break;
        if (!checksum) checksum = e[kFatLongNameChecksumOffset];
        if (e[kFatLongNameChecksumOffset] != *checksum) break;
        ++k;
        for (uint8_t at : kLongNameUnitOffsets) {
            const char16_t unit = LoadLE16(e + at);
            if (unit == 0) {
                // An empty long name is no name.
                if (out.empty()) return 1;
                return 0;
            }
            out.push_back(unit);
        }
        if (e[0] == 0x40 + k || out.size() > 255) return 0;
    }
    // Only complete entries make a name.
    if (!out.empty() && out.size() % 13 == 0) return 0;
    out.clear();
    return 1;
}

FatEntryResult ReadFatEntry(const uint8_t* sector, const FatLayout& layout, uint32_t offset, uint64_t sectorNumber,
                            bool lowWordOnly, const FatPreviousSector& previousSector, FatShortEntry& entry) {
    const FatEntryResult r = ReadFatShortEntry(sector + offset, lowWordOnly, entry);
    if (r != FatEntryResult::Accepted) return r;
    // The 8.3 name has passed the name test. A long name may hold what a
    // folder entry of the program's own cannot ("/", "?", control
    // characters): the file is listed by it all the same, and a save makes
    // it one safe path component as it does every recovered name. A long
    // name with nothing a name is made of leaves the 8.3 name standing.
    std::u16string longName;
    if (ReadFatLongName(sector, layout, longName, offset, sectorNumber, previousSector) == 0 &&
        HasNameCharacter(longName)) {
        entry.wideName = std::move(longName);
        entry.ansiName.clear();
    }
    return FatEntryResult::Accepted;
}

bool HasNameCharacter(std::u16string_view name) {
    for (char16_t c : name)
        if (c != u'.' && c != u' ' && IsValidFileName(std::u16string_view(&c, 1))) return true;
    return false;
}

int IsValidFileName(std::u16string_view name) {
    for (char16_t c : name) {
        // The C0 and C1 control characters.
        if ((c >= 1 && c <= 31) || (c >= 0x80 && c <= 0x9F)) return 0;
        switch (c) {
            case u'"':
            case u'\\':
            case u'/':
            case u'?':
            case u'*':
            case u'<':
            case u'>':
            case u'|': return 0;
            default: break;
        }
    }
    return 1;
}

std::vector<uint32_t> ReadFatChain(const FatLayout& layout, uint32_t firstCluster, uint32_t maxClusters) {
    std::vector<uint32_t> chain{firstCluster};
    if (!layout.IsDataCluster(firstCluster) || layout.fat1Start == 0) return chain;
    ChainVisited visited(layout.clusterLimit);
    visited.Insert(firstCluster);
    FatSectorCache cache(layout);
    uint32_t n = firstCluster;
    while (maxClusters == 0 || chain.size() < maxClusters) {
        uint32_t value = 0;
        if (!ReadFatEntryValue(layout, cache, n, value)) break;
        if (!IsNextClusterValue(layout.type, value) || !layout.IsDataCluster(value)) break;
        if (!visited.Insert(value)) break;  // the chain leads back into itself
        chain.push_back(value);
        n = value;
    }
    return chain;
}

void FollowFatChain(ClusterList* list, uint32_t firstCluster, uint32_t limit) {
    FatLayout layout;
    ScanFatLayout(layout);
    const uint32_t cap = limit == kFatDeletedFolderChainLimit ? kFatDeletedFolderMaxClusters : 0;
    for (uint32_t cluster : ReadFatChain(layout, firstCluster, cap)) AppendClusterNode(list, cluster);
}

namespace {

// Bytes that never stand in a short name (the "." and ".." entries aside).
bool IsShortNameByte(uint8_t b) {
    if (b < 0x20) return false;
    switch (b) {
        case '"':
        case '*':
        case '+':
        case ',':
        case '.':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case '\\':
        case ']':
        case '|': return false;
        default: return true;
    }
}

// The 32 bytes at e could be an entry of a directory on this volume.
bool CouldBeDirectoryEntry(const FatLayout& layout, const uint8_t* e) {
    if (e[11] == kFatAttrLongName) {
        // Its order byte: a part number of 1 to 20 with the last-part flag
        // at most, or the deleted mark; no type, no cluster.
        const uint8_t order = e[0];
        const bool orderFits =
            order == kFatDeletedMark || ((order & 0xA0) == 0 && (order & 0x1F) >= 1 && (order & 0x1F) <= 20);
        return orderFits && e[0x0C] == 0 && LoadLE16(e + 0x1A) == 0;
    }
    if ((e[11] & 0xC0) != 0 || e[0] == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        if (i == 0 && (e[0] == kFatDeletedMark || e[0] == kFatLeadE5Mark)) continue;
        if (!IsShortNameByte(e[i])) return false;
    }
    // Every short entry carries the date it was last written (a day of a
    // month); the tail of a file's last cluster that holds a few bytes of a
    // name's shape and then zeros does not.
    const uint16_t date = LoadLE16(e + 0x18);
    const uint32_t month = (date >> 5) & 0x0F, day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) return false;
    uint32_t cluster = LoadLE16(e + 0x1A);
    if (layout.type == FatType::Fat32) cluster |= uint32_t(LoadLE16(e + 0x14)) << 16;
    return cluster == 0 || layout.IsDataCluster(cluster);
}

size_t ClusterBytes(const FatLayout& layout) { return size_t(layout.sectorsPerCluster) * layout.sectorSize; }

}  // namespace

bool FatClusterIsFree(const FatLayout& layout, uint32_t cluster) {
    FatSectorCache cache(layout);
    uint32_t value = 0;
    return ReadFatEntryValue(layout, cache, cluster, value) && value == 0;
}

FatClusterKind LookAtDirectoryCluster(const FatLayout& layout, const uint8_t* cluster) {
    if (IsDirectoryClusterStart(cluster)) return FatClusterKind::FolderStart;
    if (cluster[0] == 0) return FatClusterKind::Other;
    const size_t bytes = ClusterBytes(layout);
    bool ended = false;
    for (size_t at = 0; at + kFatEntryBytes <= bytes; at += kFatEntryBytes) {
        const uint8_t* e = cluster + at;
        if (ended || e[0] == 0) {
            if (e[0] != 0) return FatClusterKind::Other;
            ended = true;
            continue;
        }
        if (!CouldBeDirectoryEntry(layout, e)) return FatClusterKind::Other;
    }
    return FatClusterKind::Entries;
}

bool HasFreeDirectoryEntry(const FatLayout& layout, const uint8_t* cluster) {
    const size_t bytes = ClusterBytes(layout);
    for (size_t at = 0; at + kFatEntryBytes <= bytes; at += kFatEntryBytes)
        if (cluster[at] == 0) return true;
    return false;
}

namespace {

// What one entry at the edge of a directory cluster says of a long name that
// may be cut there.
struct NameSeam {
    bool longName = false;   // a long-name entry
    bool nameStart = false;  // the last part of its name (the first stored)
    uint8_t part = 0;        // its part number, 0 when deleted (unknown)
    bool knownChecksum = false;
    uint8_t checksum = 0;  // of the short name it belongs to, or a short entry's own
};

NameSeam NameSeamOf(const uint8_t* e) {
    NameSeam seam;
    if (e[11] == kFatAttrLongName) {
        seam.longName = true;
        if (e[0] != kFatDeletedMark) {
            seam.part = e[0] & 0x1F;
            seam.nameStart = (e[0] & 0x40) != 0;
        }
        seam.knownChecksum = true;
        seam.checksum = e[kFatLongNameChecksumOffset];
    } else if (e[0] != kFatDeletedMark && e[0] != 0) {
        // A deleted short entry has lost the first byte its checksum covers.
        seam.knownChecksum = true;
        seam.checksum = FatShortNameChecksum(e);
    }
    return seam;
}

// Whether a directory cluster that begins with next can follow one that
// ends with last. A long-name entry at the end of a cluster is a name cut
// there: the next cluster goes on with its earlier parts or its short entry,
// of its checksum. An entry that ends a name leaves the next cluster to begin
// a name of its own.
bool SeamHolds(const NameSeam& last, const NameSeam& next) {
    if (last.longName) {
        if (next.knownChecksum && next.checksum != last.checksum) return false;
        if (next.longName) return !last.part || !next.part || (!next.nameStart && next.part + 1 == last.part);
        return !last.part || last.part == 1;
    }
    return !next.longName || !next.part || next.nameStart;
}

}  // namespace

// Where directories go on, found as a pass over the clusters in their order
// finds it. A folder whose first cluster the FAT holds as free is open while
// its last cluster is full. A cluster of entries that the FAT holds as free
// goes on the directory of an open folder, and closes it when it has a free
// entry: of the folder opened last whose last cluster it can follow, else of
// the folder opened last. A cluster can follow one whose files and folders
// all begin before it: a directory grows when an entry no longer fits, and
// what it held then was written before (files are given the free clusters
// that come next). So a sub-folder made early but filled late does not take
// the cluster its parent grew by in between. Where a long name was cut at
// the end of a cluster, only a cluster that goes on with it can follow
// there, and a cluster that goes on with a cut name follows only the cluster
// that holds its beginning: so two folders that grew side by side, their
// clusters between each other's, keep their own.
// With every cluster of the volume seen (the formatted scan's search), one
// pass over them all works out every folder at once. Otherwise a folder is
// worked out from its own first cluster on, reading what it needs: the
// folders opened before it are below it; every folder that the pass opens is
// worked out on the way and kept, and every cluster it takes is taken for
// good, so that none is handed out twice and each is passed over once.
struct FatFolderClusters::State {
    explicit State(const FatLayout& l) : layout(l), fat(layout) {}

    // What is known of a cluster that holds directory entries.
    static constexpr uint8_t kStart = 1, kEntries = 2, kHasFree = 4, kFatFree = 8;
    struct Info {
        uint8_t flags = 0;
        // One past the highest first cluster of its entries in use (0: none).
        uint32_t reach = 0;
        // A long name that its cluster cannot hold whole goes on in the next
        // cluster of its directory: the entries at either side of the seam
        // carry one checksum, and their part numbers count down across it.
        NameSeam head;  // the cluster's first entry
        NameSeam tail;  // its last entry
    };

    FatLayout layout;
    fat_sectors::FatSectorCache fat;
    // Clusters below this one were seen by the caller's pass.
    uint32_t lookedBelow = 0;
    bool sweptAll = false;
    // Stretches looked at here: start -> end (exclusive), not touching.
    std::map<uint32_t, uint32_t> looked;
    // The clusters that hold directory entries, of those seen.
    std::unordered_map<uint32_t, Info> infos;
    // Clusters a pass still has to reckon with: clusters of entries the FAT
    // holds as free that no folder took, and first clusters of folders the
    // FAT holds as free whose first cluster is full and that are not worked
    // out yet.
    std::set<uint32_t> pending;
    // The clusters after its first of every folder worked out.
    std::unordered_map<uint32_t, std::vector<uint32_t>> resolved;
    IoBuffer buffer;
    uint64_t lookedAt = 0;

    bool FatFree(uint32_t cluster) {
        uint32_t value = 0;
        return ReadFatEntryValue(layout, fat, cluster, value) && value == 0;
    }

    void Note(uint32_t cluster, const uint8_t* bytes) {
        const FatClusterKind kind = LookAtDirectoryCluster(layout, bytes);
        if (kind == FatClusterKind::Other) return;
        Info info;
        info.head = NameSeamOf(bytes);
        info.tail = NameSeamOf(bytes + ClusterBytes(layout) - kFatEntryBytes);
        info.flags = kind == FatClusterKind::FolderStart ? kStart : kEntries;
        if (HasFreeDirectoryEntry(layout, bytes)) info.flags |= kHasFree;
        if (FatFree(cluster)) info.flags |= kFatFree;
        const size_t clusterBytes = ClusterBytes(layout);
        for (size_t at = 0; at + kFatEntryBytes <= clusterBytes; at += kFatEntryBytes) {
            const uint8_t* e = bytes + at;
            if (e[0] == 0) break;
            if (e[0] == kFatDeletedMark || e[0] == '.' || e[11] == kFatAttrLongName) continue;
            uint32_t first = LoadLE16(e + 0x1A);
            if (layout.type == FatType::Fat32) first |= uint32_t(LoadLE16(e + 0x14)) << 16;
            if (first != 0) info.reach = std::max(info.reach, first + 1);
        }
        infos[cluster] = info;
        if (!(info.flags & kFatFree)) return;
        if ((info.flags & kEntries) || !(info.flags & kHasFree)) pending.insert(cluster);
    }

    // The first cluster from c on that has not been looked at (limit: none).
    uint32_t FirstUnlooked(uint32_t c) const {
        c = std::max(c, lookedBelow);
        auto it = looked.upper_bound(c);
        if (it != looked.begin()) {
            --it;
            if (it->second > c) c = it->second;
        }
        return std::min(c, layout.clusterLimit);
    }

    // Reads and looks at the clusters from c (not looked at yet) on, as many
    // as one read takes, up to the next stretch looked at.
    void Look(uint32_t c) {
        CheckInWorker();
        constexpr size_t kLookBytes = 1u << 20;
        const size_t clusterBytes = ClusterBytes(layout);
        uint32_t end = layout.clusterLimit;
        auto next = looked.upper_bound(c);
        if (next != looked.end()) end = std::min(end, next->first);
        const uint32_t most = uint32_t(std::max<size_t>(1, kLookBytes / clusterBytes));
        const uint32_t count = std::min(most, end - c);
        buffer.resize(size_t(count) * clusterBytes);
        ReadSectors(layout.devicePath.c_str(), layout.ClusterSector(c), count * layout.sectorsPerCluster,
                    buffer.data());
        for (uint32_t i = 0; i < count; ++i) Note(c + i, buffer.data() + size_t(i) * clusterBytes);
        lookedAt += count;
        // Join the stretch to its neighbours.
        uint32_t first = c, last = c + count;
        if (next != looked.end() && next->first == last) {
            last = next->second;
            looked.erase(next);
        }
        auto after = looked.lower_bound(first);
        if (after != looked.begin() && std::prev(after)->second == first) {
            --after;
            first = after->first;
        }
        looked[first] = last;
    }

    Info InfoOf(uint32_t cluster) {
        if (cluster < layout.clusterLimit && FirstUnlooked(cluster) == cluster) Look(cluster);
        auto it = infos.find(cluster);
        return it == infos.end() ? Info{} : it->second;
    }

    struct Open {
        uint32_t start, last;
        std::vector<uint32_t> clusters;
    };

    // Which open folder the cluster of entries x goes on: of those whose last
    // cluster it can continue (a name cut at the seam goes on in it), the
    // folder opened last whose files and folders all begin before x, else the
    // one opened last; where it continues none, the same among all of them.
    size_t FolderToFollow(const std::vector<Open>& open, uint32_t x, const Info& info) {
        auto pick = [&](bool mustContinue) -> std::optional<size_t> {
            std::optional<size_t> lastOpened;
            for (size_t k = open.size(); k-- > 0;) {
                const Info& last = infos[open[k].last];
                if (mustContinue && !SeamHolds(last.tail, info.head)) continue;
                if (!lastOpened) lastOpened = k;
                if (last.reach <= x) return k;
            }
            return lastOpened;
        };
        if (const std::optional<size_t> i = pick(true)) return *i;
        return *pick(false);
    }

    // Passes over the clusters from c on, with the folders of open open,
    // until none is open (firstOnly: until the first of them is worked out)
    // or the clusters end at limit; reads what was not seen yet.
    void Sweep(std::vector<Open>& open, uint32_t c, uint32_t limit) {
        auto close = [&](size_t i) {
            resolved[open[i].start] = std::move(open[i].clusters);
            open.erase(open.begin() + ptrdiff_t(i));
        };
        while (c < limit) {
            CheckInWorker();
            const uint32_t unlooked = FirstUnlooked(c);
            auto it = pending.lower_bound(c);
            const uint32_t x = it == pending.end() ? limit : std::min(*it, limit);
            if (unlooked < x) {
                Look(unlooked);
                continue;
            }
            if (x >= limit) break;
            c = x + 1;
            const Info info = infos[x];
            if (info.flags & kStart) {
                pending.erase(it);
                open.push_back({x, x, {}});
                continue;
            }
            if (open.empty()) continue;  // an orphan: a later pass from below may take it
            pending.erase(it);
            const size_t i = FolderToFollow(open, x, info);
            open[i].clusters.push_back(x);
            open[i].last = x;
            if (info.flags & kHasFree) {
                close(i);
                if (open.empty() && !sweepingAll) return;
            }
        }
        // The clusters end: what is still open ends there.
        while (!open.empty()) close(open.size() - 1);
    }
    bool sweepingAll = false;

    // One pass over every cluster seen by the caller's pass.
    void SweepAll() {
        sweptAll = true;
        sweepingAll = true;
        std::vector<Open> open;
        Sweep(open, 2, lookedBelow);
        sweepingAll = false;
    }

    // Works out the folder whose full first cluster is start.
    void Resolve(uint32_t start) {
        pending.erase(start);
        std::vector<Open> open{{start, start, {}}};
        Sweep(open, start + 1, layout.clusterLimit);
    }

    // The directory of the folder at first, which the FAT holds as free.
    std::vector<uint32_t> FreeFolder(uint32_t first) {
        if (!sweptAll && lookedBelow > 2) SweepAll();
        std::vector<uint32_t> clusters{first};
        auto done = resolved.find(first);
        if (done == resolved.end()) {
            const Info info = InfoOf(first);
            // A folder that ends in its first cluster, or no folder there.
            if (!(info.flags & kStart) || (info.flags & kHasFree)) return clusters;
            Resolve(first);
            done = resolved.find(first);
        }
        clusters.insert(clusters.end(), done->second.begin(), done->second.end());
        return clusters;
    }
};

FatFolderClusters::FatFolderClusters(const FatLayout& layout) : state_(std::make_unique<State>(layout)) {}
FatFolderClusters::~FatFolderClusters() = default;

void FatFolderClusters::Saw(uint32_t cluster, const uint8_t* bytes) {
    if (state_->layout.IsDataCluster(cluster)) state_->Note(cluster, bytes);
}

void FatFolderClusters::SawAllBelow(uint32_t lookedBelow) {
    state_->lookedBelow = std::min(lookedBelow, state_->layout.clusterLimit);
}

uint64_t FatFolderClusters::ClustersLookedAt() const { return state_->lookedAt; }

void FatFolderClusters::WorkOut(std::vector<uint32_t> firstClusters) {
    std::sort(firstClusters.begin(), firstClusters.end());
    State& s = *state_;
    for (uint32_t first : firstClusters)
        if (s.layout.IsDataCluster(first) && s.FatFree(first)) s.FreeFolder(first);
}

std::vector<uint32_t> FatFolderClusters::Of(uint32_t firstCluster, uint32_t maxChainClusters) {
    State& s = *state_;
    if (!s.layout.IsDataCluster(firstCluster) || !s.FatFree(firstCluster))
        return ReadFatChain(s.layout, firstCluster, maxChainClusters);
    return s.FreeFolder(firstCluster);
}

FatDirectorySectors FatDirectorySectors::FixedRoot(const FatLayout& layout) {
    FatDirectorySectors d;
    d.layout_ = layout;
    d.fixed_ = true;
    return d;
}

FatDirectorySectors FatDirectorySectors::Chain(const FatLayout& layout, std::vector<uint32_t> clusters) {
    FatDirectorySectors d;
    d.layout_ = layout;
    d.clusters_ = std::move(clusters);
    return d;
}

size_t FatDirectorySectors::Count() const {
    if (fixed_) return layout_.rootDirectory == 0 ? 0 : layout_.rootDirSectors;
    return clusters_.size() * size_t(layout_.sectorsPerCluster);
}

uint64_t FatDirectorySectors::SectorAt(size_t index) const {
    if (fixed_) return uint64_t(layout_.rootDirectory) + index;
    const size_t spc = layout_.sectorsPerCluster;
    return layout_.ClusterSector(clusters_[index / spc]) + index % spc;
}

bool FatDirectorySectors::Previous(uint64_t sector, uint64_t& previous) const {
    if (fixed_) {
        const uint64_t first = layout_.rootDirectory;
        if (first == 0 || sector <= first || sector >= first + layout_.rootDirSectors) return false;
        previous = sector - 1;
        return true;
    }
    const uint32_t spc = layout_.sectorsPerCluster;
    if (spc == 0) return false;
    const size_t n = clusters_.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (hint_ + k) % n;
        const uint64_t start = layout_.ClusterSector(clusters_[i]);
        if (sector < start || sector >= start + spc) continue;
        hint_ = i;
        if (sector > start) {
            previous = sector - 1;
            return true;
        }
        if (i == 0) return false;
        previous = layout_.ClusterSector(clusters_[i - 1]) + spc - 1;
        return true;
    }
    return false;
}

}  // namespace velm
