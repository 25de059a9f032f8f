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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/analysis_host.h"
#include "engine/ntfs_records.h"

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
// nothing, and so does a file whose data size reads negative.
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

// Whether the cluster at a folder's index-allocation LCN, counted from a
// range's start, is an "INDX" record that the folder owns.
bool IndexAllocationProvesOwner(const FileSystemRange& range, uint32_t lcn, uint32_t ownId,
                                std::vector<uint8_t>& sector, const SectorSource& read);

// Step 4: which range (index, or -1) each folder candidate's index
// allocation proves it belongs to. Of the ranges that hold the folder's
// record and prove it, the one that starts last wins: a volume image nested
// inside a file of another volume keeps its own folders even where the outer
// volume's clusters happen to hold an index of the same owner. Folders with a
// file-system number already, or without an index allocation, prove nothing.
// step(counted, folders) as the walk of each range counts the folders (those
// before the range at once, then each it examines, those after it at its
// end), as the page shows it; false ends the step.
template <class Folder, class Step>
std::vector<int> ProveFileSystems(const std::vector<Folder*>& folders, const std::vector<FileSystemRange>& ranges,
                                  uint32_t sectorBytes, const SectorSource& read, Step&& step) {
    std::vector<int> owner(folders.size(), -1);
    std::vector<size_t> bySector(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) bySector[i] = i;
    std::stable_sort(bySector.begin(), bySector.end(),
                     [&](size_t a, size_t b) { return folders[a]->recordSector < folders[b]->recordSector; });
    std::vector<size_t> order(ranges.size());
    for (size_t r = 0; r < ranges.size(); ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranges[a].start > ranges[b].start; });
    std::vector<uint8_t> sector(sectorBytes);
    const size_t n = folders.size();
    for (size_t r : order) {
        const FileSystemRange& range = ranges[r];
        auto first = std::upper_bound(bySector.begin(), bySector.end(), range.start,
                                      [&](uint64_t s, size_t i) { return s < folders[i]->recordSector; });
        size_t counted = size_t(first - bySector.begin());
        for (auto it = first; it != bySector.end() && range.Holds(folders[*it]->recordSector); ++it) {
            const Folder* f = folders[*it];
            if (owner[*it] < 0 && f->fileSystemNumber == 0 && f->indexAllocationLcn != 0 &&
                IndexAllocationProvesOwner(range, f->indexAllocationLcn, f->ownId, sector, read))
                owner[*it] = int(r);
            if (!step(++counted, n)) return owner;
        }
        if ((counted < n || n == 0) && !step(n, n)) break;
    }
    return owner;
}

// The innermost of systems (the one starting last) that holds sector, or -1.
int InnermostRange(const std::vector<FileSystemRange>& systems, uint64_t sector);

// Step 5: a folder candidate still without a file system (0 or 0xFFFFFFFF)
// takes the innermost file system whose range holds its record, else the
// number of the nearest candidate before it that has one (1 before any).
// systems[k] is file system k + 1.
template <class Folder>
void AssignLeftoverFolders(const std::vector<Folder*>& folders, const std::vector<FileSystemRange>& systems) {
    uint32_t last = 1;
    for (Folder* f : folders) {
        if (f->fileSystemNumber == 0 || f->fileSystemNumber == 0xFFFFFFFF) {
            const int inner = InnermostRange(systems, f->recordSector);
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
