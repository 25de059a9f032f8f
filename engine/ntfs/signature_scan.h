#pragma once
// The NTFS signature scan: finds NTFS folders and files without trusting the
// file system's own structures. It reads every sector of an area, collects
// "FILE" records, "INDX" records and NTFS boot sectors, gives the records MFT
// numbers and works out which file system each folder belongs to. It serves
// "Formatted Data Recovery" on an NTFS volume, the hand-over from an NTFS
// deleted-data scan that found nothing, and the first pass of "Partition Data
// Recovery" on an NTFS range; NtfsPartitionDumpThreadProc is that mode's
// second pass.
//
// The parsing half (what one sector, one record or one index record yields)
// is kept apart from the steps that walk the candidate lists, so that each
// can be tested on its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/scan/analysis_host.h"
#include "engine/found/candidates.h"
#include "engine/ntfs/records.h"
#include "platform/file.h"

namespace velm {

// ---- what single sectors and records yield ----

// Bytes 510/511 0x55 0xAA and "NTFS" at 0x03.
bool IsNtfsBootSector(const uint8_t* sector);

// The first test a sector passes to count as a "FILE" record: the signature,
// a working size (0x1C) from 512 to 16384 in steps of 512, and the same
// sequence number at the end of its first two 512-byte strides. bytes must
// reach 1024 bytes into the record (the caller reads them when the block
// ends sooner).
bool LooksLikeFileRecord(const uint8_t* bytes);
// The working size of a record that passed LooksLikeFileRecord.
inline size_t ScanRecordSize(const uint8_t* bytes) { return LoadLE16(bytes + 0x1C); }

// What a "FILE" record yields: a folder or a file candidate, or nothing.
struct ScannedRecord {
    enum class Kind { None, Folder, File } kind = Kind::None;
    std::u16string name;
    char deleted = 'n';
    NtfsTimes times;
    uint32_t parentId = 0;
    // Folders.
    uint32_t ownId = 0;
    uint32_t indexAllocationLcn = 0;
    // Files.
    uint64_t size = 0;
    uint32_t mftNumber = 0;
};
// Examines a copy of a "FILE" record (it is fixed up in place). A record
// whose update sequence does not hold (torn, or not a record at all) yields
// nothing; a file keeps its data size whatever it reads.
ScannedRecord ExamineFileRecord(uint8_t* record, size_t length);

// One folder entry of an index record: the entry's MFT reference, the folder
// it lies in, its $FILE_NAME creation time and name.
struct IndexFolderEntry {
    uint32_t mftReference = 0;
    uint32_t parentId = 0;
    uint64_t created = 0;
    std::u16string_view name;
};
// Calls visit for every folder entry of a fixed-up index record of length
// bytes, the stale ones behind the end entry included, in record order. The
// walk ends at an entry of length 0, at a folder entry whose name is empty or
// does not lie inside the record, or at the end of the record.
void ForEachIndexFolderEntry(std::span<const uint8_t> record,
                             const std::function<void(const IndexFolderEntry&)>& visit);

// ---- the steps over the candidates ----
// Written over vectors of candidate pointers in list order, so that they run
// in one pass (or one sort) instead of a walk of the list per record.

// Step 2: every folder candidate whose ownId is 0 takes the MFT reference of
// the first index entry offered whose name (unit for unit), parent and
// creation time it has; of several such candidates the first in list order
// takes each entry.
template <class Folder>
class IndexEntryMatcher {
public:
    explicit IndexEntryMatcher(const std::vector<Folder*>& folders) {
        for (Folder* f : folders)
            if (f->ownId == 0) waiting_[KeyOf(CreatedOf(f), f->parentId, NameOf(f))].push_back(f);
    }
    void Offer(const IndexFolderEntry& entry) {
        if (waiting_.empty()) return;
        auto it = waiting_.find(KeyOf(entry.created, entry.parentId, entry.name));
        if (it == waiting_.end() || it->second.empty()) return;
        it->second.front()->ownId = entry.mftReference;
        // A reference of 0 leaves the candidate without an id, first in line.
        if (entry.mftReference != 0) it->second.pop_front();
    }

private:
    static uint64_t CreatedOf(const Folder* f) { return f->created[0] | (uint64_t(f->created[1]) << 32); }
    static std::u16string_view NameOf(const Folder* f) {
        return f->name ? std::u16string_view(f->name) : std::u16string_view();
    }
    static std::u16string KeyOf(uint64_t created, uint32_t parent, std::u16string_view name) {
        std::u16string key(6, u'\0');
        for (int i = 0; i < 4; ++i) key[i] = char16_t(created >> (16 * i));
        key[4] = char16_t(parent);
        key[5] = char16_t(parent >> 16);
        key.append(name);
        return key;
    }
    std::unordered_map<std::u16string, std::deque<Folder*>> waiting_;
};

// Step 3: walks the file and the folder candidates together in order of
// record sector with a running number starting at 1: a file without an MFT
// number, or a folder without an own id (0 or 0xFFFFFFFF), gets the running
// number + 1, and the running number becomes the candidate's number. When one
// list runs out the rest of the other is numbered on the same rule, so that
// no candidate is left without a number. step(done) is called after each
// candidate and ends the walk when it returns false.
template <class File, class Folder, class Step>
void NumberCandidates(const std::vector<File*>& files, const std::vector<Folder*>& folders, Step&& step) {
    uint32_t running = 1;
    size_t i = 0, j = 0;
    while (i < files.size() || j < folders.size()) {
        const bool takeFile =
            j == folders.size() || (i < files.size() && files[i]->recordSector < folders[j]->recordSector);
        if (takeFile) {
            File* f = files[i++];
            if (f->mftNumber == 0) f->mftNumber = running + 1;
            running = f->mftNumber;
        } else {
            Folder* d = folders[j++];
            if (d->ownId == 0 || d->ownId == 0xFFFFFFFF) d->ownId = running + 1;
            running = d->ownId;
        }
        if (!step(i + j)) return;
    }
}

// A boot candidate's range: the records from start (exclusive) to end
// (inclusive) may belong to it.
struct FileSystemRange {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t sectorsPerCluster = 0;
    bool Holds(uint64_t sector) const { return sector > start && sector <= end; }
};
// Reads one sector (the source's sector size) into buffer.
using SectorSource = std::function<void(uint64_t sector, uint8_t* buffer)>;

// The owner that a sector beginning an index record names (the parent
// reference of its first entry, as GetIndexRecordOwner reads it), or 0 when
// it begins none.
uint32_t IndexRecordOwnerIn(std::span<const uint8_t> sector);

// Of a row of entries in ascending order of their starts, the rightmost one
// below a position whose reach (the last sector it holds) is at or above a
// sector: the innermost of nested ranges that holds it. A tree of maxima.
class RightmostReaching {
public:
    static constexpr size_t npos = SIZE_MAX;
    void Assign(const std::vector<uint64_t>& reach);
    // The largest i < end with reach[i] >= sector, or npos.
    size_t Find(size_t end, uint64_t sector) const;

private:
    size_t Descend(size_t node, size_t first, size_t last, size_t end, uint64_t sector) const;
    size_t size_ = 0, leaves_ = 0;
    std::vector<uint64_t> tree_;
};

// The ranges of the boot candidates a search found, in ascending order of
// their starts, kept as runs of evenly spaced ranges of one shape: a medium
// may hold a copy of one boot sector at every sector.
class FileSystemRanges {
public:
    static constexpr size_t npos = SIZE_MAX;
    struct Shape {
        uint64_t totalSectors = 0;  // the range ends this many sectors after its start
        uint32_t sectorsPerCluster = 0;
        uint32_t mftRecordSectors = 0;
        uint32_t indexRecordSectors = 0;
        bool operator==(const Shape&) const = default;
    };
    // Appends a range whose start lies above the last one's.
    void Append(uint64_t start, const Shape& shape);
    size_t Size() const { return count_; }
    uint64_t StartAt(size_t i) const;
    const Shape& ShapeAt(size_t i) const { return shapes_[runs_[RunOf(i)].shape]; }
    FileSystemRange RangeAt(size_t i) const;
    // The index of the first range starting at or above sector.
    size_t LowerBound(uint64_t sector) const;
    // The index of the last range of that cluster size starting at or below
    // sector, or npos.
    size_t LastAtOrBelow(uint64_t sector, uint32_t sectorsPerCluster) const;
    // The range that starts at sector, or npos.
    size_t Find(uint64_t sector) const;
    // The evenly spaced ranges of one shape that range i lies among: the
    // indices first .. first + count - 1, starting at start + step * (j -
    // first) (step 0 for a run of one). No range of another run starts
    // between their first start and their last.
    struct Spaced {
        size_t first;
        uint64_t start, step;
        size_t count;
    };
    Spaced RunAround(size_t i) const;
    uint64_t LongestTotal() const { return longest_; }
    // The cluster sizes of the ranges, each once.
    const std::vector<uint32_t>& ClusterSizes() const { return clusterSizes_; }
    // The ranges that end where these start, each as long as the one whose
    // start it ends at and of its shape: where a volume lies whose first boot
    // sector is lost when one of these was founded by the backup copy in its
    // last sector. Left out are the ranges whose indices skip holds
    // (ascending), those of no sectors and those that would begin below
    // lowest; of equal starts the one ending first is kept. Each range is
    // looked at once, in order of the starts given. going() is asked now and
    // then; false ends the walk, the answer is then incomplete.
    FileSystemRanges EndingAtStarts(std::span<const size_t> skip, uint64_t lowest,
                                    const std::function<bool()>& going) const;
    // Calls visit(i, start, shape) for the ranges first .. last - 1 in order;
    // visit returning false ends the walk.
    template <class Visit>
    void ForEach(size_t first, size_t last, Visit&& visit) const {
        if (first >= last) return;
        for (size_t r = RunOf(first); r < runs_.size() && first < last; ++r) {
            const Run& run = runs_[r];
            const Shape& shape = shapes_[run.shape];
            const size_t end = std::min(last, run.firstIndex + run.count);
            for (; first < end; ++first)
                if (!visit(first, run.firstStart + (first - run.firstIndex) * run.step, shape)) return;
        }
    }

private:
    struct Run {
        size_t firstIndex;
        uint64_t firstStart, step;
        size_t count;
        uint32_t shape;
    };
    struct ShapeHash {
        size_t operator()(const Shape& s) const {
            uint64_t h = s.totalSectors * 0x9E3779B97F4A7C15ull;
            for (uint32_t v : {s.sectorsPerCluster, s.mftRecordSectors, s.indexRecordSectors})
                h = (h ^ v) * 1099511628211ull;
            return size_t(h);
        }
    };
    size_t RunOf(size_t i) const;
    uint32_t ShapeIndex(const Shape& shape);
    std::vector<Run> runs_;
    size_t count_ = 0;
    std::vector<Shape> shapes_;
    std::unordered_map<Shape, uint32_t, ShapeHash> shapeIndex_;
    std::vector<uint32_t> clusterSizes_;
    std::vector<std::vector<size_t>> runsOfSize_;  // by cluster size as in clusterSizes_, ascending
    uint64_t longest_ = 0;
};

// Tells the backup copies among NTFS boot candidates that come in ascending
// order of sectors: a candidate that lies where an earlier one keeps its
// backup (that one's sector + its total sectors) with the same total, cluster
// size and $MFT cluster describes that volume again. Each candidate is looked
// up once; the sectors of each such description are kept as runs.
class NtfsBootBackups {
public:
    // Whether boot is the backup copy of an earlier candidate; boot is
    // remembered either way.
    bool Add(const NtfsBootCandidate& boot);

private:
    struct Key {
        uint32_t totalSectors, sectorsPerCluster, mftLcn;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return size_t((uint64_t(k.totalSectors) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k.mftLcn) << 8) ^
                          k.sectorsPerCluster);
        }
    };
    struct Run {
        uint32_t first, step, count;
    };
    static bool Holds(const std::vector<Run>& runs, uint32_t sector);
    std::unordered_map<Key, std::vector<Run>, KeyHash> sectors_;
    std::vector<Run>* last_ = nullptr;
    Key lastKey_{};
};

// What the search saw of index records: the sectors [first, end) it examined,
// and the owner of each of them that begins an index record. A sector it did
// not examine is read the first time it is asked about (each once); sectors
// from readEnd on read as zeros and are not read.
class IndexRecordOwners {
public:
    IndexRecordOwners(uint32_t sectorBytes, SectorSource read) : sectorBytes_(sectorBytes), read_(std::move(read)) {}
    // In ascending order of sectors, inside what SetExamined will say.
    void Add(uint64_t sector, uint32_t owner);
    void SetExamined(uint64_t first, uint64_t end, uint64_t readEnd);
    // The owner named by the index record that begins at sector, or 0.
    uint32_t OwnerAt(uint64_t sector);
    // The examined sectors in [first, last] that begin an index record of
    // owner, ascending.
    std::span<const uint64_t> Owned(uint32_t owner, uint64_t first, uint64_t last);
    // The records of one owner that Owned lists, as evenly spaced runs:
    // the run that holds the record at (a position inside a span Owned gave
    // for that owner), as a span of the same list. The runs are found once.
    std::span<const uint64_t> RunAround(const uint64_t* at);
    // Of the sectors [first, last], those neither examined nor reading as
    // zeros: at most two intervals, each as [from, to).
    std::vector<std::pair<uint64_t, uint64_t>> Unexamined(uint64_t first, uint64_t last) const;
    // Sectors read so far.
    size_t Reads() const { return reads_; }

private:
    void IndexByOwner();
    const uint32_t sectorBytes_;
    const SectorSource read_;
    uint64_t first_ = 0, end_ = 0, readEnd_ = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint32_t>> owners_;  // sector, owner
    bool indexed_ = false;
    std::vector<uint32_t> ownerOf_;  // by owner, then sector: the owner of sectorOf_[i]
    std::vector<uint64_t> sectorOf_;
    std::vector<size_t> runFirst_;  // the positions in sectorOf_ where a run begins, ascending
    std::unordered_map<uint64_t, uint32_t> readOwners_;
    IoBuffer buffer_;
    size_t reads_ = 0;
};

// A range that proves the folders of one key: its start, its last sector and
// its index among the ranges.
struct ProvingRange {
    uint64_t start = 0, reach = 0;
    size_t range = 0;
};
// Of the ranges that hold one of the sectors of a group of folders
// (ascending), those whose cluster lcn (counted from their start) begins an
// index record of owner, ascending. going() is asked now and
// then (every few thousand ranges or records looked at); false ends the
// search, out is then incomplete.
void FindProvingRanges(const FileSystemRanges& ranges, IndexRecordOwners& owners, uint32_t owner, uint32_t lcn,
                       std::span<const uint64_t> sectors, std::vector<ProvingRange>& out,
                       const std::function<bool()>& going);

// Of the ranges that hold a sector of a group of folders (ascending) and
// whose cluster lcn begins an index record of owner, the one starting last
// for each sector (its index, or npos), found from each sector down: the
// ranges of each cluster size below it and the owner's index records that
// their clusters may meet, in turn, each leaping to the next candidate of
// the other. Both are taken a run of evenly spaced ones at a time: where a
// run of ranges and a run of records overlap, their last meeting is
// reckoned, so ranges and records that never meet cost a step a pair of
// runs rather than one each. False, with out unfinished, when that would
// cost more than FindProvingRanges or reach a sector the search did not
// examine; stopped tells a false from going().
bool FindInnermostProofs(const FileSystemRanges& ranges, IndexRecordOwners& owners, uint32_t owner, uint32_t lcn,
                         std::span<const uint64_t> sectors, std::vector<size_t>& out,
                         const std::function<bool()>& going, bool& stopped);

// The largest value that both a + d t (t < n) and b + e u (u < m) take,
// or none (a step is not looked at where its count is 1).
std::optional<uint64_t> LastCommonValue(uint64_t a, uint64_t d, uint64_t n, uint64_t b, uint64_t e, uint64_t m);

// Step 4: which range (index, or -1) each folder candidate's index
// allocation proves it belongs to: of the ranges that hold the folder's
// record and whose cluster at the folder's index-allocation LCN begins an
// index record that the folder owns, the one that starts last: a volume image
// nested inside a file of another volume keeps its own folders even where the
// outer volume's clusters happen to hold an index of the same owner. Folders
// with a file-system number already, or without an index allocation, prove
// nothing.
//
// The folders with the same own id and LCN ask the same sectors of every
// range: they are taken together, and the ranges that prove them are found
// once: from each folder's sector down to the innermost range that proves it
// (FindInnermostProofs), or, where that costs more, by walking the ranges
// that may hold them or the index records of their owner, whichever is
// fewer. No sector the search examined is read again. step(done, total)
// after each such group; false ends the step.
template <class Folder, class Step>
std::vector<int64_t> ProveFileSystems(const std::vector<Folder*>& folders, const FileSystemRanges& ranges,
                                      IndexRecordOwners& owners, Step&& step) {
    std::vector<int64_t> owner(folders.size(), -1);
    std::vector<size_t> order;
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder* f = folders[i];
        // An index record names an owner of 5 or more; only those can match.
        if (f->fileSystemNumber == 0 && f->indexAllocationLcn != 0 && f->ownId >= 5 && f->ownId != 0xFFFFFFFF)
            order.push_back(i);
    }
    auto key = [&](size_t i) {
        return std::make_tuple(uint32_t{folders[i]->ownId}, uint32_t{folders[i]->indexAllocationLcn},
                               uint32_t{folders[i]->recordSector}, i);
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    size_t done = folders.size() - order.size();
    bool stopped = false;
    const std::function<bool()> going = [&] {
        if (!step(done, folders.size())) stopped = true;
        return !stopped;
    };
    std::vector<ProvingRange> proving;
    std::vector<uint64_t> sectors, reach;
    std::vector<size_t> innermostOf;
    RightmostReaching innermost;
    for (size_t a = 0; a < order.size() && !stopped;) {
        const uint32_t own = folders[order[a]]->ownId, lcn = folders[order[a]]->indexAllocationLcn;
        size_t b = a;
        while (b < order.size() && folders[order[b]]->ownId == own && folders[order[b]]->indexAllocationLcn == lcn)
            ++b;
        sectors.clear();
        for (size_t k = a; k < b; ++k) sectors.push_back(folders[order[k]]->recordSector);
        if (ranges.Size() != 0 && FindInnermostProofs(ranges, owners, own, lcn, sectors, innermostOf, going, stopped)) {
            for (size_t k = a; k < b; ++k)
                if (innermostOf[k - a] != FileSystemRanges::npos) owner[order[k]] = int64_t(innermostOf[k - a]);
        } else if (stopped) {
            break;
        } else if (ranges.Size() != 0) {
            proving.clear();
            FindProvingRanges(ranges, owners, own, lcn, sectors, proving, going);
            if (stopped) break;
            reach.clear();
            for (const ProvingRange& p : proving) reach.push_back(p.reach);
            innermost.Assign(reach);
            for (size_t k = a; k < b; ++k) {
                const uint64_t sector = folders[order[k]]->recordSector;
                const size_t below = size_t(std::lower_bound(proving.begin(), proving.end(), sector,
                                                             [](const ProvingRange& p, uint64_t s) {
                                                                 return p.start < s;
                                                             }) -
                                            proving.begin());
                const size_t p = innermost.Find(below, sector);
                if (p != RightmostReaching::npos) owner[order[k]] = int64_t(proving[p].range);
            }
        }
        done += b - a;
        a = b;
        if (!step(done, folders.size())) break;
    }
    return owner;
}

// What step 4 lists: the file systems proven, in ascending order of their
// starts, and for each folder candidate the index of the one it belongs to
// (-1 for none).
struct ProvenFileSystem {
    uint64_t start = 0;
    FileSystemRanges::Shape shape;
};
struct ProvenFileSystems {
    std::vector<ProvenFileSystem> systems;
    std::vector<int64_t> of;
};

// Step 4 with a second look for volumes whose first boot sector is lost (the
// volume's first sectors overwritten): the only boot sector left of such a
// volume is the backup copy in its last sector, whose own range lies past
// the volume and proves none of its folders. First every folder is proven
// against the ranges (ProveFileSystems); then the folders still without a
// file system against the ranges that end where the unproven ranges start
// (EndingAtStarts, none below lowest): the volume such a range proves starts
// there, with the geometry of the backup. A range that proves folders of its
// own is never moved. step(done, total) reports the first pass and ends the
// step when it returns false; going() is asked now and then in the second
// and ends it likewise.
template <class Folder, class Step, class Going>
ProvenFileSystems ProveFileSystemsOrLostStarts(const std::vector<Folder*>& folders, const FileSystemRanges& ranges,
                                               IndexRecordOwners& owners, uint64_t lowest, Step&& step, Going&& going) {
    bool stopped = false;
    const std::vector<int64_t> own = ProveFileSystems(folders, ranges, owners, [&](size_t done, size_t total) {
        if (!step(done, total)) stopped = true;
        return !stopped;
    });
    auto provenOf = [](const std::vector<int64_t>& owner) {
        std::vector<size_t> proven;
        for (const int64_t r : owner)
            if (r >= 0) proven.push_back(size_t(r));
        std::sort(proven.begin(), proven.end());
        proven.erase(std::unique(proven.begin(), proven.end()), proven.end());
        return proven;
    };
    const std::vector<size_t> proven = provenOf(own);
    FileSystemRanges lost;
    std::vector<size_t> rest;  // the folders the first pass left, by index
    std::vector<int64_t> lostOwn;
    if (!stopped) {
        const std::function<bool()> on = [&] {
            if (!stopped && !going()) stopped = true;
            return !stopped;
        };
        lost = ranges.EndingAtStarts(proven, lowest, on);
        if (!stopped && lost.Size() != 0) {
            std::vector<Folder*> unproven;
            for (size_t i = 0; i < folders.size(); ++i)
                if (own[i] < 0) {
                    rest.push_back(i);
                    unproven.push_back(folders[i]);
                }
            lostOwn = ProveFileSystems(unproven, lost, owners, [&](size_t, size_t) { return on(); });
        }
    }
    const std::vector<size_t> lostProven = provenOf(lostOwn);
    // Both in the order of their starts; of equal starts a range's own first.
    ProvenFileSystems out;
    std::vector<size_t> ofOwn(proven.size()), ofLost(lostProven.size());
    for (size_t a = 0, b = 0; a < proven.size() || b < lostProven.size();) {
        const bool takeOwn =
            b == lostProven.size() || (a < proven.size() && ranges.StartAt(proven[a]) <= lost.StartAt(lostProven[b]));
        if (takeOwn) {
            ofOwn[a] = out.systems.size();
            out.systems.push_back({ranges.StartAt(proven[a]), ranges.ShapeAt(proven[a])});
            ++a;
        } else {
            ofLost[b] = out.systems.size();
            out.systems.push_back({lost.StartAt(lostProven[b]), lost.ShapeAt(lostProven[b])});
            ++b;
        }
    }
    auto indexIn = [](const std::vector<size_t>& sorted, int64_t r) {
        return size_t(std::lower_bound(sorted.begin(), sorted.end(), size_t(r)) - sorted.begin());
    };
    out.of.assign(folders.size(), -1);
    for (size_t i = 0; i < folders.size(); ++i)
        if (own[i] >= 0) out.of[i] = int64_t(ofOwn[indexIn(proven, own[i])]);
    for (size_t k = 0; k < lostOwn.size(); ++k)
        if (lostOwn[k] >= 0) out.of[rest[k]] = int64_t(ofLost[indexIn(lostProven, lostOwn[k])]);
    return out;
}

// The innermost of file systems (the one starting last; of equal starts the
// first) whose range holds a sector.
class InnermostRanges {
public:
    explicit InnermostRanges(const std::vector<FileSystemRange>& systems);
    // Its index in systems, or -1.
    int64_t Find(uint64_t sector) const;

private:
    std::vector<uint64_t> starts_;  // ascending
    std::vector<size_t> index_;     // in systems, of each start
    RightmostReaching reaching_;
};

// Step 5: a folder candidate still without a file system (0 or 0xFFFFFFFF)
// takes the innermost file system whose range holds its record, else the
// number of the nearest candidate before it that has one (1 before any).
// systems[k] is file system k + 1.
template <class Folder>
void AssignLeftoverFolders(const std::vector<Folder*>& folders, const std::vector<FileSystemRange>& systems) {
    const InnermostRanges innermost(systems);
    uint32_t last = 1;
    for (Folder* f : folders) {
        if (f->fileSystemNumber == 0 || f->fileSystemNumber == 0xFFFFFFFF) {
            const int64_t inner = innermost.Find(f->recordSector);
            f->fileSystemNumber = inner >= 0 ? uint32_t(inner + 1) : last;
        }
        last = f->fileSystemNumber;
    }
}

// ---- the workers ----

// NtfsSignatureScanThreadProc: the scan over g_SourceStartSector ..
// g_SourceEndSector. A formatted scan ends by turning file system 1 into the
// result; a partition search leaves the candidates and the file-system list
// for the partition list.
void NtfsSignatureScanThreadProc(AnalysisHost& host);
// NtfsPartitionDumpThreadProc: the partition search's second pass; turns the
// file system chosen in g_SourcePartitionName into the result.
void NtfsPartitionDumpThreadProc(AnalysisHost& host);

// Step texts.
extern const char16_t kNtfsStep1Text[];
extern const char16_t kNtfsStep2Text[];
extern const char16_t kNtfsStep3Text[];
extern const char16_t kNtfsStep4Text[];

}  // namespace velm
