#pragma once
// FAT on-disk structures shared by the FAT scans and the FAT saver: one short
// directory entry, the long name stored in the entries before it, the names
// the program accepts, and cluster chains through the first FAT.
//
// Sector size: the routines work in sectors of the source's own size
// (SourceSectorSize()), so that what they index is always what they read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/volume/file_system_kind.h"
#include "platform/file.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"

namespace velm {

constexpr uint32_t kFatEntryBytes = 32;
constexpr uint8_t kFatDeletedMark = 0xE5;
// A short name whose first byte is 0xE5 stores it as 0x05.
constexpr uint8_t kFatLeadE5Mark = 0x05;
constexpr uint8_t kFatAttrLongName = 0x0F;
// Byte 0x0C of a short entry: the 8.3 name's base (0x08) or extension (0x10)
// is shown in lower case.
constexpr size_t kFatCaseFlagsOffset = 0x0C;
constexpr uint8_t kFatLowerCaseBase = 0x08;
constexpr uint8_t kFatLowerCaseExtension = 0x10;
constexpr uint8_t kFatAttrDirectory = 0x10;
// Byte 0x0D of a long-name entry: the checksum of its short entry's 11 name bytes.
constexpr size_t kFatLongNameChecksumOffset = 0x0D;
// Room of a long-name output: 255 units, the last entry's 13 and a terminator.
constexpr size_t kFatLongNameUnits = 270;
// With this limit a chain ends after 26 clusters (a deleted folder's directory).
constexpr uint32_t kFatDeletedFolderChainLimit = 0x0FFFFFFF;
constexpr uint32_t kFatDeletedFolderMaxClusters = 26;

enum class FatType { None, Fat12, Fat16, Fat32 };

// The FAT type of a file-system kind; None for NTFS and anything else.
FatType FatTypeOf(FileSystemKind kind);

// Where a FAT volume's structures lie, in sectors of sectorSize bytes.
struct FatLayout {
    FatType type = FatType::None;
    uint32_t sectorSize = 512;
    uint32_t sectorsPerCluster = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t fat1Start = 0;
    uint32_t dataBaseSector = 0;  // the sector cluster 0 would have
    uint32_t rootDirectory = 0;   // FAT12/16: first root sector; FAT32: root cluster
    uint32_t rootDirSectors = 0;  // FAT12/16 only
    uint64_t endSector = 0;       // sector after the volume (0: unknown)
    std::string devicePath;       // what ReadSectors reads from
    // One past the highest cluster number the volume can hold: bounded by the
    // FAT's own size, the end-of-chain range and, when known, the volume's end.
    uint32_t clusterLimit = 0;

    uint64_t ClusterSector(uint32_t cluster) const {
        return uint64_t(dataBaseSector) + uint64_t(cluster) * sectorsPerCluster;
    }
    bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster < clusterLimit; }
    uint32_t EntriesPerSector() const { return sectorSize / kFatEntryBytes; }
};

// Fills clusterLimit from the other fields; false (and clusterLimit 0) when
// the layout cannot hold a cluster at all (no type, no FAT, no cluster size).
bool ComputeFatClusterLimit(FatLayout& layout);

// One short directory entry as the scans use it.
struct FatShortEntry {
    std::string ansiName;     // 8.3 name as 8-bit (Latin-1) text; empty when it holds other characters
    std::u16string wideName;  // the 8.3 name's OEM bytes decoded (code page 437), in the case its flags give
    char deleted = 'n';       // 'y' when the first byte was 0xE5
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint32_t times[6] = {};  // last-write date, time; creation date, time; last-access date, 0
    bool IsDirectory() const { return (attributes & kFatAttrDirectory) != 0; }
};

enum class FatEntryResult {
    End,       // first byte 0x00: no entries follow
    Skipped,   // ".", "..", a long-name entry, an unusable name, no first cluster
    Accepted,  // entry filled
};

// Reads the 32-byte entry at e. lowWordOnly: the first cluster is taken from
// the low word alone (the FAT16 and FAT12 root directory).
FatEntryResult ReadFatShortEntry(const uint8_t* e, bool lowWordOnly, FatShortEntry& entry);

// The sector that comes before sector in the same directory; false when
// sector is the directory's first (or not one of its sectors).
using FatPreviousSector = std::function<bool(uint64_t sector, uint64_t& previous)>;

// The checksum that the long-name entries of a short entry carry: over its
// 11 name bytes as they stand on the disk.
uint8_t FatShortNameChecksum(const uint8_t* name11);

// Assembles the long name of the short entry at byte offset in sector (a copy
// of sectorNumber's layout.sectorSize bytes). Entries before the start of that
// sector are read from previousSector's answer (the directory's own previous
// sector, which for a cluster's first sector lies in the chain's previous
// cluster); without one the name ends there. Only entries that carry the
// short entry's checksum are part of its name (of a deleted short entry,
// whose first byte is lost, entries that carry the checksum of the one
// nearest to it). Returns 0 and the name in out when a long name was found,
// 1 when there is none (out is then empty).
int ReadFatLongName(const uint8_t* sector, const FatLayout& layout, std::u16string& out, uint32_t offset,
                    uint64_t sectorNumber, const FatPreviousSector& previousSector);

// A whole directory entry as the scans list it: the short entry, then its long
// name when it has one and it holds a name character (HasNameCharacter; the
// long name then replaces the UTF-16 name and the 8-bit name is emptied).
// Characters the name test refuses do not drop a long name: the save makes
// every name one safe path component.
FatEntryResult ReadFatEntry(const uint8_t* sector, const FatLayout& layout, uint32_t offset, uint64_t sectorNumber,
                            bool lowWordOnly, const FatPreviousSector& previousSector, FatShortEntry& entry);

// True when name holds a character that passes the name test and is neither
// a full stop nor a space: a long name of nothing else leaves the 8.3 name.
bool HasNameCharacter(std::u16string_view name);

// 1 when name may be used (no control characters 1-31 or 128-159, none of
// " \ / ? * < > |), else 0. Accents and every other script are usable, and so
// is an empty name.
int IsValidFileName(std::u16string_view name);

// The clusters of a chain, first cluster first, through the first FAT. The
// chain ends at an end-of-chain, free, reserved or bad-cluster value, at a
// cluster outside the volume, at a cluster already in the chain (a loop), at
// an unreadable FAT sector, or after maxClusters clusters (0: no cap). An
// invalid first cluster gives that cluster alone.
std::vector<uint32_t> ReadFatChain(const FatLayout& layout, uint32_t firstCluster, uint32_t maxClusters = 0);

// True when the first FAT holds cluster as free (0): nothing on the volume
// owns it now. False when the entry says otherwise or cannot be read.
bool FatClusterIsFree(const FatLayout& layout, uint32_t cluster);

// What the bytes of one whole cluster (sectorsPerCluster x sectorSize) are,
// read as a directory's:
// - FolderStart: the first cluster of a folder, its "." and ".." entries;
// - Entries: a run of directory entries: its first entry is in use or
//   deleted, every one up to the first free entry (first byte 0x00) could
//   stand in a directory (a long-name entry without a cluster, or a short
//   entry with the bytes of a short name, no reserved attribute bit and a
//   first cluster of the volume), and only free entries follow a free one;
// - Other: anything else (a file's data, nothing written).
enum class FatClusterKind { Other, FolderStart, Entries };
FatClusterKind LookAtDirectoryCluster(const FatLayout& layout, const uint8_t* cluster);
// True when the directory cluster holds a free entry: its directory ends there.
bool HasFreeDirectoryEntry(const FatLayout& layout, const uint8_t* cluster);

// The clusters of the folders one scan reads. Where the FAT gives a folder's
// first cluster a chain (or marks it the chain's end), that chain, as
// ReadFatChain gives it with maxChainClusters. Where the FAT holds the first
// cluster as free (a volume formatted again, a deleted folder whose chain the
// delete freed), the folder's clusters are found on the disk itself: its
// first, and as long as the last one taken has no free entry, the next
// cluster after that one that holds directory entries (Entries), that the FAT
// holds as free and that no other folder of this scan took. Clusters between
// that hold anything else (the data of files written in between) are passed
// over; a cluster that begins a folder ends the directory, and so does the
// volume's end. Each cluster is looked at once per scan at most.
class FatFolderClusters {
public:
    explicit FatFolderClusters(const FatLayout& layout);
    ~FatFolderClusters();
    FatFolderClusters(const FatFolderClusters&) = delete;
    FatFolderClusters& operator=(const FatFolderClusters&) = delete;

    // What a pass over the clusters (the formatted scan's search reads them
    // all) saw: the bytes of the whole cluster. After it, SawAllBelow says
    // that every cluster below lookedBelow was seen, so none of them is read
    // again.
    void Saw(uint32_t cluster, const uint8_t* bytes);
    void SawAllBelow(uint32_t lookedBelow);

    std::vector<uint32_t> Of(uint32_t firstCluster, uint32_t maxChainClusters);
    // Works out the folders of these first clusters in their order on the
    // disk, so that each is worked out with every folder before it known
    // (as a scan that reads parents before their sub-folders mostly asks).
    void WorkOut(std::vector<uint32_t> firstClusters);

    // Clusters read to find where directories go on (not counting the
    // clusters taken), for the tests of the bound.
    uint64_t ClustersLookedAt() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct ClusterListNode;
template <typename Node>
struct NodeList;
// Appends the chain of firstCluster (see ReadFatChain) on the scanned volume
// to list; limit kFatDeletedFolderChainLimit stops it after 26 clusters, 0
// lets it run to its end.
void FollowFatChain(NodeList<ClusterListNode>* list, uint32_t firstCluster, uint32_t limit);

class FatDirectorySectors;
// Walks the entries of one directory by the rules of the FAT scans: reads a
// cluster's sectors 8 at a time (a fixed root one at a time) and gives visit
// each accepted entry (ReadFatEntry). A zero first byte ends that sector only
// in a root directory (root), the whole directory elsewhere.
template <class Visit>
void WalkFatDirectory(const FatLayout& layout, const FatDirectorySectors& dir, bool root, bool lowWordOnly,
                      Visit&& visit);

// The sectors of one directory in order: a fixed FAT12/16 root area or the
// clusters of a chain.
class FatDirectorySectors {
public:
    static FatDirectorySectors FixedRoot(const FatLayout& layout);
    static FatDirectorySectors Chain(const FatLayout& layout, std::vector<uint32_t> clusters);

    size_t Count() const;
    uint64_t SectorAt(size_t index) const;
    // The sector before sector in this directory (see FatPreviousSector).
    bool Previous(uint64_t sector, uint64_t& previous) const;
    FatPreviousSector PreviousFn() const {
        return [this](uint64_t s, uint64_t& p) { return Previous(s, p); };
    }
    const std::vector<uint32_t>& Clusters() const { return clusters_; }

private:
    FatLayout layout_;
    bool fixed_ = false;
    std::vector<uint32_t> clusters_;
    // Where the last Previous found its cluster: a scan asks in order.
    mutable size_t hint_ = 0;
};

template <class Visit>
void WalkFatDirectory(const FatLayout& layout, const FatDirectorySectors& dir, bool root, bool lowWordOnly,
                      Visit&& visit) {
    constexpr uint32_t kSectorsPerRead = 8;
    const uint32_t ss = layout.sectorSize;
    const uint32_t step =
        dir.Clusters().empty() ? 1 : std::max<uint32_t>(1, std::min(kSectorsPerRead, layout.sectorsPerCluster));
    IoBuffer buffer(size_t(step) * ss);
    const FatPreviousSector previous = dir.PreviousFn();
    for (size_t i = 0; i < dir.Count(); i += step) {
        CheckInWorker();
        const uint32_t n = uint32_t(std::min<size_t>(step, dir.Count() - i));
        ReadSectors(layout.devicePath.c_str(), dir.SectorAt(i), n, buffer.data());
        for (uint32_t s = 0; s < n; ++s) {
            const uint8_t* sector = buffer.data() + size_t(s) * ss;
            for (uint32_t offset = 0; offset < ss; offset += kFatEntryBytes) {
                FatShortEntry entry;
                const FatEntryResult r =
                    ReadFatEntry(sector, layout, offset, dir.SectorAt(i + s), lowWordOnly, previous, entry);
                if (r == FatEntryResult::End) {
                    if (root) break;
                    return;
                }
                if (r == FatEntryResult::Accepted) visit(entry);
            }
        }
    }
}

}  // namespace velm
