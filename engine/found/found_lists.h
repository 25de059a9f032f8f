#pragma once
// The found-folder and found-file lists: two program-wide singly linked lists
// that every scan fills and every later page reads. Both are ordered by parent
// id (records with equal parent ids in insertion order) so that the children
// of one folder lie together; a skip index per list (every 10,000th record)
// tells readers where to start looking for the children of a parent id.
//
// The lists change only through the functions below. Code that writes a
// record's parentId, ownId or volumeIndex in place tells the list with
// FolderRecordChanged / FileRecordChanged; code that relinks records by hand
// calls ReindexFolderList / ReindexFileList afterwards. Readers may walk the
// `next` pointers freely and write `treeItem` and `checked`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/found/item_fields.h"

namespace velm {

using TreeItemHandle = uint32_t;

struct FolderRecord {
    char* ansiName;           // 8-bit name or null (owned by the list: see RenameFolderRecord)
    char16_t* wideName;       // UTF-16 name or null; exactly one of the two is set
    uint8_t deleted;          // 'y' / 'n'
    uint8_t kind;             // 'D'
    uint32_t modified[2];     // NTFS FILETIME low, high; FAT date, time
    uint32_t created[2];      // NTFS FILETIME low, high; FAT date, time
    uint32_t accessed[2];     // NTFS FILETIME low, high; FAT date, 0
    TreeItemHandle treeItem;  // written by the result tree
    uint32_t parentId;        // the sort key
    uint32_t ownId;           // NTFS MFT record number (root 5), FAT first cluster (root 0); "Lost" 0x0FFFFFFF
    uint32_t recordSector;    // where a signature scan found the record; 0 otherwise
    int16_t volumeIndex;      // file-system number the folder belongs to
    uint8_t checked;          // 'y' / 'n'
    FolderRecord* next;
};

struct FileRecord {
    char* ansiName;
    char16_t* wideName;
    uint8_t deleted;  // 'y' / 'n'
    uint8_t kind;     // 'F'
    uint32_t modified[2];
    uint32_t created[2];
    uint32_t accessed[2];
    uint32_t fileId;  // g_FileCount when inserted: 0, 1, 2, ... in insertion order
    uint64_t size;
    uint32_t parentId;      // the sort key
    uint32_t dataRef;       // FAT first cluster; NTFS MFT record number
    uint32_t recordSector;  // sector of the file's MFT record found by a signature scan; 0 otherwise
    uint8_t checked;        // 'y' / 'n'
    FileRecord* next;
};

constexpr int kSkipIndexEntries = 1000;
constexpr int kSkipIndexSpacing = 10000;

template <typename Record>
using RecordSkipIndex = std::array<Record*, kSkipIndexEntries>;

extern FolderRecord* g_FolderListHead;
extern FileRecord* g_FileListHead;
extern int g_FolderCount;
extern int g_FileCount;  // also the next fileId
extern RecordSkipIndex<FolderRecord> g_FolderSkipIndex;
extern RecordSkipIndex<FileRecord> g_FileSkipIndex;
extern int g_FolderSkipCount;
extern int g_FileSkipCount;
extern int g_FolderSkipThreshold;  // starts at 10000
extern int g_FileSkipThreshold;

// head is &g_FolderListHead. An empty ansiName ("") selects wideName; neither
// may be null. A folder with the own id and volume of a listed folder is not
// added again: a deleted listed folder takes the contents of a new one that is
// not deleted (and moves to its new parent's place), any other stays as it is.
// Folders with own id 0 are appended at the end without that test.
void InsertFolderRecord(FolderRecord** head, const char* ansiName, const char16_t* wideName, uint8_t deleted,
                        uint32_t parentId, uint32_t ownId, uint32_t recordSector, uint32_t modifiedLow,
                        uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh, uint32_t accessedLow,
                        uint32_t accessedHigh, int16_t volumeIndex);

// head is &g_FileListHead.
void InsertFileRecord(FileRecord** head, const char* ansiName, const char16_t* wideName, uint8_t deleted,
                      uint32_t sizeLow, uint32_t sizeHigh, uint32_t parentId, uint32_t dataRef, uint32_t recordSector,
                      uint32_t modifiedLow, uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh,
                      uint32_t accessedLow, uint32_t accessedHigh);

// The skip-start rule: the record from which a walk for the children of
// parentId starts (null for an empty list).
FolderRecord* FolderSkipStart(uint32_t parentId);
FileRecord* FileSkipStart(uint32_t parentId);

// Where a walk for the children of parentId may begin without walking the
// records before it: every record between the skip start and the one returned
// has a smaller parent id, so a walk from here meets exactly the records that
// a walk from the skip start meets (and stops where it stops: at the first
// record, of the walker's volume for folders, whose parent id is greater).
// The one exception is the head, which is never moved and need not be in
// order (the first record a damaged scan log gives, say): a head whose parent
// id is greater than parentId is passed over, where a walk from the skip
// start would stop at it and meet nothing. Null when no record from there on
// has a parent id >= parentId.
FolderRecord* FolderWalkStart(uint32_t parentId);
FileRecord* FileWalkStart(uint32_t parentId);

// Asks for the records that a walk along `next` from a list's head comes to,
// a few records before it comes to them, by the order the list keeps beside
// its links: a walk over millions of records, each elsewhere in memory, then
// seldom waits for one. Only a hint: the walk still follows `next`, so a list
// relinked by hand and not reindexed walks as it does without it, only
// slower. Made before the walk, stepped once for every record it comes to;
// the list must not change meanwhile.
class ListPrefetch {
public:
    static ListPrefetch Folders();
    static ListPrefetch Files();
    void Step() {
        if (next_ - base_ >= count_ && !Refill()) return;
        Ask(chunk_[next_++ - base_]);
    }

private:
    static constexpr size_t kDistance = 16;
    static constexpr size_t kChunk = 256;
    // Copies the list's next records, in its order, to out (at most most
    // of them); how many it copied.
    using Source = std::function<size_t(const void** out, size_t most)>;
    explicit ListPrefetch(Source source);
    bool Refill() {
        base_ += count_;
        count_ = source_(chunk_.data(), kChunk);
        return next_ - base_ < count_;
    }
    // The record and the name right after it.
    static void Ask(const void* record) {
        __builtin_prefetch(record);
        __builtin_prefetch(static_cast<const char*>(record) + 64);
    }
    Source source_;
    std::array<const void*, kChunk> chunk_{};
    size_t base_ = 0, count_ = 0;  // chunk_ holds the records base_ .. base_ + count_ - 1
    size_t next_ = 0;              // the record asked for at the next step
};

// Unlinks record from its list, frees it and its names and decrements the
// list's count; skip entries that named it move to the record before it.
// (A record's memory belongs to its list, which gives it back when the whole
// list is freed; a record unlinked by hand stays the list's too.)
void RemoveFolderRecord(FolderRecord* record);
void RemoveFileRecord(FileRecord* record);

// Removes record and inserts a copy of it (the same names, deleted byte, ids,
// sector, times and volume) through InsertFolderRecord, which puts it at its
// parent id's place.
void ReinsertFolderRecord(FolderRecord* record);

// Replaces a record's names as the inserters set them: a non-empty 8-bit
// name wins, else the UTF-16 one. The names a record is made with share its
// memory: replace them only through these, never with free().
void RenameFolderRecord(FolderRecord* record, const char* ansiName, const char16_t* wideName);
void RenameFileRecord(FileRecord* record, const char* ansiName, const char16_t* wideName);

// Tell the list that record's parentId (or, for folders, ownId or
// volumeIndex) was written in place. The record keeps its place.
void FolderRecordChanged(FolderRecord* record);
void FileRecordChanged(FileRecord* record);

// Rebuild the lists' lookup structures from the linked records (after the
// records were relinked by hand); the skip index is rebuilt from the head
// (records 0, 10000, 20000, ...), its threshold stays. A list that leads back
// into itself is cut where it does.
void ReindexFolderList();
void ReindexFileList();

// Free every record and its names; the head becomes null, the count 0, the
// skip index empty and its threshold 10000.
void FreeFolderList();
void FreeFileList();

}  // namespace velm
