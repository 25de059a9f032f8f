#include "engine/found/found_lists.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/found/record_arena.h"
#include "engine/found/record_sequence.h"
#include "platform/allocation_failure.h"

namespace velm {

FolderRecord* g_FolderListHead = nullptr;
FileRecord* g_FileListHead = nullptr;
int g_FolderCount = 0;
int g_FileCount = 0;
RecordSkipIndex<FolderRecord> g_FolderSkipIndex{};
RecordSkipIndex<FileRecord> g_FileSkipIndex{};
int g_FolderSkipCount = 0;
int g_FileSkipCount = 0;
int g_FolderSkipThreshold = kSkipIndexSpacing;
int g_FileSkipThreshold = kSkipIndexSpacing;

namespace {

using detail::RecordNode;
using detail::RecordSequence;

// The own id and volume under which a folder is looked up, kept beside it so
// that it can be forgotten after the record's own fields were written.
struct FolderLookupKey {
    uint32_t ownId;
    int16_t volume;
};

template <typename Record>
struct NodeFor {
    using type = RecordNode<Record>;
};
template <>
struct NodeFor<FolderRecord> {
    using type = RecordNode<FolderRecord, FolderLookupKey>;
};
template <typename Record>
using Node = typename NodeFor<Record>::type;

template <typename Record>
Node<Record>* NodeOf(Record* record) {
    return detail::NodeOf<Node<Record>>(record);
}

[[noreturn]] void OutOfMemory() { EndOnAllocationFailure(kOutOfMemoryText, true); }

// The name a record is made with lies right after its node; a name set
// later (a rename, a duplicate's contents) is malloc'd.
template <typename Record>
void* InlineName(Record* record) {
    return reinterpret_cast<char*>(NodeOf(record)) + sizeof(Node<Record>);
}

// The name rule of both inserters: a non-empty 8-bit name wins.
bool AnsiNameWins(const char* ansiName) { return ansiName && ansiName[0] != 0; }

// A zeroed record in its node from arena, its name (by the name rule) after it.
template <typename Record>
Record* NewRecord(detail::RecordArena& arena, const char* ansiName, const char16_t* wideName) {
    static_assert(alignof(Node<Record>) <= detail::RecordArena::kAlign);
    const bool ansi = AnsiNameWins(ansiName);
    const size_t length = ansi ? ItemNameLength(ansiName) : ItemNameLength(wideName);
    const size_t nameBytes = (length + 1) * (ansi ? sizeof(char) : sizeof(char16_t));
    void* memory = arena.Allocate(sizeof(Node<Record>) + nameBytes);
    if (!memory) OutOfMemory();
    Record* record = &(new (memory) Node<Record>{})->record;
    if (ansi)
        record->ansiName = PlaceItemName(static_cast<char*>(InlineName(record)), ansiName, length);
    else
        record->wideName = PlaceItemName(static_cast<char16_t*>(InlineName(record)), wideName, length);
    return record;
}

// Sets a record's names by the name rule, in memory of their own.
template <typename Record>
void SetNames(Record* record, const char* ansiName, const char16_t* wideName) {
    if (AnsiNameWins(ansiName)) {
        record->ansiName = CopyItemName(ansiName);
        record->wideName = nullptr;
    } else {
        record->ansiName = nullptr;
        record->wideName = CopyItemName(wideName);
    }
}

template <typename Name, typename Record>
void FreeName(Name*& name, Record* record) {
    if (name != InlineName(record)) std::free(name);
    name = nullptr;
}

template <typename Record>
void FreeNames(Record* record) {
    FreeName(record->ansiName, record);
    FreeName(record->wideName, record);
}

// The record's memory stays its list's until the list is freed.
template <typename Record>
void FreeRecord(Record* record) {
    FreeNames(record);
    detail::RecordArena::Forget(NodeOf(record), sizeof(Node<Record>));
}

uint64_t LookupKey(uint32_t ownId, int16_t volume) {
    return (static_cast<uint64_t>(ownId) << 16) | static_cast<uint16_t>(volume);
}

// A block not yet searched for (see ListState::PrefetchPlace).
constexpr uint32_t kNoBlock = UINT32_MAX;

// One list's program-wide state and the structures that make it fast.
template <typename Record>
struct ListState {
    Record*& head;
    int& count;
    RecordSkipIndex<Record>& skip;
    int& skipCount;
    int& threshold;
    RecordSequence<Node<Record>> sequence;
    detail::RecordArena arena;  // every record of the list, linked or not
    using Position = typename RecordSequence<Node<Record>>::Position;

    ListState(Record*& h, int& c, RecordSkipIndex<Record>& s, int& sc, int& t)
        : head(h), count(c), skip(s), skipCount(sc), threshold(t) {}

    Record* indexedHead = nullptr;  // the head the structures were built for
    // Folders: the first record in list order with each (own id, volume).
    std::unordered_map<uint64_t, Record*> byOwnId;
    bool sharedLookupKeys = false;  // some (own id, volume) is held by more than one record

    // Brings the structures in line with the linked list when someone
    // replaced or emptied it behind our back.
    void Sync() {
        if (head == nullptr) {
            if (!sequence.Empty() || indexedHead) Forget();
            return;
        }
        if (head != indexedHead || sequence.Empty()) Reindex();
    }

    void Forget() {
        sequence.Clear();
        byOwnId.clear();
        sharedLookupKeys = false;
        indexedHead = nullptr;
    }

    void ClearSkipIndex() {
        skip.fill(nullptr);
        skipCount = 0;
        threshold = kSkipIndexSpacing;
    }

    void Reindex();
    void RebuildSkipIndex() {
        // Records 0, 10000, 20000, ... counted from the head.
        int n = 0;
        sequence.ForEachNth(kSkipIndexSpacing, kSkipIndexEntries, [&](Record* r) { skip[n++] = r; });
        for (int i = n; i < kSkipIndexEntries; ++i) skip[i] = nullptr;
        skipCount = n;
    }

    void SkipUpkeep() {
        if (count >= threshold && skipCount < kSkipIndexEntries) {
            threshold += kSkipIndexSpacing;
            RebuildSkipIndex();
        }
    }

    // The skip-start rule.
    Record* SkipStart(uint32_t parentId) const {
        const int n = skipCount;
        if (head == nullptr) return nullptr;
        if (n <= 0 || n > kSkipIndexEntries || skip[0] == nullptr) return head;
        if (head->next == nullptr) return skip[n - 1];
        for (int k = 0; k < n; ++k)
            if (skip[k]->parentId >= parentId) return k > 0 ? skip[k - 1] : skip[0];
        return skip[n - 1];
    }

    // While the records after the head are in order and skip entry 0 is the
    // head, the skip start S is the head or a record whose parent id is below
    // the one looked for, so every record from the head's successor up to S
    // is below it too: a search from the head's successor meets what a search
    // from S meets.
    bool SearchFromHead() const { return sequence.OrderedAfterFirst() && skip[0] == head; }

    // Where a new record with parentId goes: after the first record from the
    // skip start on whose successor has a greater parent id, or after the
    // last record. The position is the one it takes.
    // block: what PrefetchPlace(parentId) gave, if nothing changed since.
    Position InsertionPoint(uint32_t parentId, uint32_t block = kNoBlock) {
        if (SearchFromHead()) {
            if (block == kNoBlock) block = sequence.BlockAfterFirst(parentId);
            return sequence.FindAfterFirstInBlock(block, parentId);
        }
        Record* start = SkipStart(parentId);
        auto from = sequence.Next(sequence.Locate(start));
        return sequence.FindFirstAbove(from, parentId, false);
    }

    // The head keeps its place whatever parent id the records after it
    // have, so a head above parentId is passed over: a walk that began at
    // it would stop there and miss every child of parentId after it.
    Record* WalkStart(uint32_t parentId) {
        Sync();
        if (head == nullptr) return nullptr;
        if (head->parentId == parentId) return head;
        Position p;
        if (!SearchFromHead()) {
            p = sequence.FindFirstAbove(sequence.Locate(SkipStart(parentId)), parentId, true);
            if (!sequence.IsEnd(p) && sequence.IsFirst(p))
                p = sequence.FindFirstAbove(sequence.Next(p), parentId, true);
        } else {
            p = sequence.FindFirstAboveAfterFirst(parentId, true);
        }
        return sequence.IsEnd(p) ? nullptr : sequence.At(p);
    }

    // Asks for the block in which a record with parentId will find its
    // place; gives it for InsertionPoint (kNoBlock when it has to search).
    uint32_t PrefetchPlace(uint32_t parentId) const {
        if (!SearchFromHead()) return kNoBlock;
        const uint32_t block = sequence.BlockAfterFirst(parentId);
        sequence.Prefetch(block);
        return block;
    }

    // Makes a record and links it in at place() of a non-empty list. The
    // memory each step waits for is asked for a step ahead: the block of the
    // place (PrefetchPlace, called before) while the record is allocated, the
    // link to write while it is filled.
    template <typename Place, typename Fill>
    Record* AddRecord(const char* ansiName, const char16_t* wideName, Place place, Fill fill) {
        Record* record = NewRecord<Record>(arena, ansiName, wideName);
        const Position at = place();
        __builtin_prefetch(&sequence.Before(at)->next, 1);
        fill(record);
        LinkAt(at, record);
        ++count;
        return record;
    }

    // Links record (its parentId set) in at position p of a non-empty list.
    void LinkAt(Position p, Record* record) {
        // The successor is the record at p: no need to wait for the one before
        // it to come from memory only to read its link.
        record->next = sequence.IsEnd(p) ? nullptr : sequence.At(p);
        sequence.Before(p)->next = record;
        sequence.InsertBefore(p, record, record->parentId);
    }

    void LinkFirst(Record* record) {
        record->next = nullptr;
        head = record;
        indexedHead = record;
        sequence.InsertBefore(sequence.End(), record, record->parentId);
    }

    // Unlinks record; skip entries that named it move to the record before it
    // (or to the new head).
    void Unlink(Record* record) {
        auto p = sequence.Locate(record);
        Record* before = sequence.Before(p);
        if (before)
            before->next = record->next;
        else
            head = record->next;
        sequence.Erase(p);
        indexedHead = head;
        Record* replacement = before ? before : head;
        for (int i = 0; i < skipCount; ++i)
            if (skip[i] == record) skip[i] = replacement;
        if (head == nullptr)
            ClearSkipIndex();
        else
            skip[0] = head;
        record->next = nullptr;
    }

    void ForgetLookup(Record* record);
    void Remember(Record* record);

    void FreeAll() {
        sequence.ForEach([](Record* r) { FreeNames(r); });
        Forget();
        arena.Release();
        head = nullptr;
        count = 0;
        ClearSkipIndex();
    }
};

template <typename Record>
void ListState<Record>::Reindex() {
    std::vector<Record*> order;
    std::unordered_set<Record*> seen;
    Record* previous = nullptr;
    for (Record* r = head; r; previous = r, r = r->next) {
        if (!seen.insert(r).second) {
            previous->next = nullptr;  // a cycle: the list ends where it came back
            break;
        }
        order.push_back(r);
    }
    Forget();
    try {
        sequence.Assign(order, [](Record* r) { return r->parentId; });
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
    indexedHead = head;
    for (Record* r : order) Remember(r);
    if (head) {
        RebuildSkipIndex();
    } else {
        ClearSkipIndex();
    }
}

template <>
void ListState<FolderRecord>::Remember(FolderRecord* record) {
    FolderLookupKey& key = NodeOf(record)->extra;
    key = {record->ownId, record->volumeIndex};
    if (record->ownId == 0) return;
    auto [it, added] = byOwnId.try_emplace(LookupKey(record->ownId, record->volumeIndex), record);
    if (!added) sharedLookupKeys = true;
}

template <>
void ListState<FileRecord>::Remember(FileRecord*) {}

template <>
void ListState<FolderRecord>::ForgetLookup(FolderRecord* record) {
    const FolderLookupKey& own = NodeOf(record)->extra;
    if (own.ownId == 0) return;
    const uint64_t key = LookupKey(own.ownId, own.volume);
    auto it = byOwnId.find(key);
    if (it == byOwnId.end() || it->second != record) return;
    byOwnId.erase(it);
    if (!sharedLookupKeys) return;
    // Another record may hold the same key: the first one in list order takes over.
    sequence.ForEach([&](FolderRecord* r) {
        const FolderLookupKey& other = NodeOf(r)->extra;
        if (r != record && other.ownId == own.ownId && other.volume == own.volume) byOwnId.try_emplace(key, r);
    });
}

template <>
void ListState<FileRecord>::ForgetLookup(FileRecord*) {}

ListState<FolderRecord>& Folders() {
    static ListState<FolderRecord> state{g_FolderListHead, g_FolderCount, g_FolderSkipIndex, g_FolderSkipCount,
                                         g_FolderSkipThreshold};
    return state;
}

ListState<FileRecord>& Files() {
    static ListState<FileRecord> state{g_FileListHead, g_FileCount, g_FileSkipIndex, g_FileSkipCount,
                                       g_FileSkipThreshold};
    return state;
}

// The first record of an empty list: head, skip entry 0, one entry, threshold 10000.
template <typename Record>
void StartList(ListState<Record>& list, Record* record) {
    list.Forget();
    list.LinkFirst(record);
    list.Remember(record);
    ++list.count;
    list.ClearSkipIndex();
    list.skip[0] = record;
    list.skipCount = 1;
}

}  // namespace

void InsertFolderRecord(FolderRecord** head, const char* ansiName, const char16_t* wideName, uint8_t deleted,
                        uint32_t parentId, uint32_t ownId, uint32_t recordSector, uint32_t modifiedLow,
                        uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh, uint32_t accessedLow,
                        uint32_t accessedHigh, int16_t volumeIndex) {
    (void)head;
    auto& list = Folders();
    try {
        list.Sync();
        // Everything but the names.
        auto fill = [&](FolderRecord* r) {
            r->deleted = deleted;
            r->kind = 'D';
            SetItemTimes(r, modifiedLow, modifiedHigh, createdLow, createdHigh, accessedLow, accessedHigh);
            r->parentId = parentId;
            r->ownId = ownId;
            r->recordSector = recordSector;
            r->volumeIndex = volumeIndex;
            r->checked = 'n';
        };
        if (list.head == nullptr) {
            FolderRecord* r = NewRecord<FolderRecord>(list.arena, ansiName, wideName);
            fill(r);
            StartList(list, r);
            return;
        }
        uint32_t block = kNoBlock;
        if (ownId != 0) {
            block = list.PrefetchPlace(parentId);
            auto it = list.byOwnId.find(LookupKey(ownId, volumeIndex));
            if (it != list.byOwnId.end()) {
                FolderRecord* existing = it->second;
                if (existing->deleted == 'y' && deleted != 'y') {
                    const uint32_t oldParent = existing->parentId;
                    FreeNames(existing);
                    SetNames(existing, ansiName, wideName);
                    const TreeItemHandle item = existing->treeItem;
                    fill(existing);
                    existing->treeItem = item;
                    // Left at its old parent's place, the record would break the
                    // order that every walk relies on to stop: move it (the head
                    // stays the head, which is never in order).
                    if (existing->parentId != oldParent && existing != list.head) {
                        list.Unlink(existing);
                        list.LinkAt(list.InsertionPoint(existing->parentId), existing);
                    } else {
                        list.sequence.SetKey(list.sequence.Locate(existing), existing->parentId);
                    }
                }
                list.SkipUpkeep();
                return;
            }
        }
        FolderRecord* r = list.AddRecord(
            ansiName, wideName, [&] { return ownId == 0 ? list.sequence.End() : list.InsertionPoint(parentId, block); },
            fill);
        list.Remember(r);
        list.SkipUpkeep();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

void InsertFileRecord(FileRecord** head, const char* ansiName, const char16_t* wideName, uint8_t deleted,
                      uint32_t sizeLow, uint32_t sizeHigh, uint32_t parentId, uint32_t dataRef, uint32_t recordSector,
                      uint32_t modifiedLow, uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh,
                      uint32_t accessedLow, uint32_t accessedHigh) {
    (void)head;
    auto& list = Files();
    try {
        list.Sync();
        // Everything but the names.
        auto fill = [&](FileRecord* r) {
            r->deleted = deleted;
            r->kind = 'F';
            SetItemTimes(r, modifiedLow, modifiedHigh, createdLow, createdHigh, accessedLow, accessedHigh);
            r->fileId = static_cast<uint32_t>(list.count);
            r->size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
            r->parentId = parentId;
            r->dataRef = dataRef;
            r->recordSector = recordSector;
            r->checked = 'n';
        };
        if (list.head == nullptr) {
            FileRecord* r = NewRecord<FileRecord>(list.arena, ansiName, wideName);
            fill(r);
            StartList(list, r);
            return;
        }
        const uint32_t block = list.PrefetchPlace(parentId);
        list.AddRecord(
            ansiName, wideName, [&] { return list.InsertionPoint(parentId, block); }, fill);
        list.SkipUpkeep();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

FolderRecord* FolderSkipStart(uint32_t parentId) {
    Folders().Sync();
    return Folders().SkipStart(parentId);
}
FileRecord* FileSkipStart(uint32_t parentId) {
    Files().Sync();
    return Files().SkipStart(parentId);
}
namespace {
template <typename Record>
std::function<size_t(const void**, size_t)> ListOrder(ListState<Record>& list) {
    list.Sync();
    return [&sequence = list.sequence, at = typename ListState<Record>::Position{}](const void** out,
                                                                                   size_t most) mutable {
        size_t n = 0;
        for (; n < most && !sequence.IsEnd(at); at = sequence.Next(at)) out[n++] = sequence.At(at);
        return n;
    };
}
}  // namespace

ListPrefetch::ListPrefetch(Source source) : source_(std::move(source)) {
    count_ = source_(chunk_.data(), kChunk);
    for (; next_ < kDistance && next_ < count_; ++next_) Ask(chunk_[next_]);
}

ListPrefetch ListPrefetch::Folders() { return ListPrefetch(ListOrder(velm::Folders())); }
ListPrefetch ListPrefetch::Files() { return ListPrefetch(ListOrder(velm::Files())); }

FolderRecord* FolderWalkStart(uint32_t parentId) { return Folders().WalkStart(parentId); }
FileRecord* FileWalkStart(uint32_t parentId) { return Files().WalkStart(parentId); }

namespace {
template <typename Record>
void Remove(ListState<Record>& list, Record* record) {
    if (!record) return;
    list.Sync();
    list.ForgetLookup(record);
    list.Unlink(record);
    --list.count;
    FreeRecord(record);
}

template <typename Record>
void Changed(ListState<Record>& list, Record* record) {
    if (!record) return;
    list.Sync();
    list.sequence.SetKey(list.sequence.Locate(record), record->parentId);
    list.ForgetLookup(record);
    list.Remember(record);
}
}  // namespace

void RemoveFolderRecord(FolderRecord* record) { Remove(Folders(), record); }
void RemoveFileRecord(FileRecord* record) { Remove(Files(), record); }

void ReinsertFolderRecord(FolderRecord* record) {
    if (!record) return;
    // The names move into the new record; the old one is freed with its own.
    const std::string ansi = record->ansiName ? record->ansiName : "";
    const std::u16string wide = record->wideName ? record->wideName : u"";
    const FolderRecord copy = *record;
    RemoveFolderRecord(record);
    InsertFolderRecord(&g_FolderListHead, ansi.c_str(), wide.c_str(), copy.deleted, copy.parentId, copy.ownId,
                       copy.recordSector, copy.modified[0], copy.modified[1], copy.created[0], copy.created[1],
                       copy.accessed[0], copy.accessed[1], copy.volumeIndex);
}

namespace {
template <typename Record>
void Rename(Record* record, const char* ansiName, const char16_t* wideName) {
    // Copied before the old names go: the new ones may be those names.
    Record renamed{};
    SetNames(&renamed, ansiName, wideName);
    FreeNames(record);
    record->ansiName = renamed.ansiName;
    record->wideName = renamed.wideName;
}
}  // namespace

void RenameFolderRecord(FolderRecord* record, const char* ansiName, const char16_t* wideName) {
    Rename(record, ansiName, wideName);
}
void RenameFileRecord(FileRecord* record, const char* ansiName, const char16_t* wideName) {
    Rename(record, ansiName, wideName);
}
void FolderRecordChanged(FolderRecord* record) { Changed(Folders(), record); }
void FileRecordChanged(FileRecord* record) { Changed(Files(), record); }
void ReindexFolderList() { Folders().Reindex(); }
void ReindexFileList() { Files().Reindex(); }

void FreeFolderList() {
    auto& list = Folders();
    list.Sync();
    list.FreeAll();
}

void FreeFileList() {
    auto& list = Files();
    list.Sync();
    list.FreeAll();
}

}  // namespace velm
