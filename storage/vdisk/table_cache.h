#pragma once
// A least-recently-used cache of second-level tables read from an image file
// (QCOW L2 tables, QED tables), with reference counts so that a table in use
// is never evicted. Nodes sit on two circular doubly linked lists with head
// sentinels: the lookup list and the recency list (most recently used first).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"

namespace velm {

class ImageFile;

struct ListLinks {
    ListLinks* next = nullptr;
    ListLinks* previous = nullptr;
};

void ListInit(ListLinks& head);
// Inserts node before at (before the head: appends at the end).
void ListInsertBefore(ListLinks& at, ListLinks& node);
// Inserts node after at (after the head: inserts at the front).
void ListInsertAfter(ListLinks& at, ListLinks& node);
// Removes node from its list and clears its links.
void ListUnlink(ListLinks& node);
inline bool ListEmpty(const ListLinks& head) { return head.next == &head; }

struct TableCacheNode {
    ListLinks lookup;
    ListLinks recency;
    int32_t refCount = 0;
    uint64_t offset = 0;
    IoBuffer data;

    uint64_t EntryLE64(uint64_t index) const;
    uint64_t EntryBE64(uint64_t index) const;
};

class TableCache {
public:
    static constexpr uint32_t kLimitBytes = 0x200000;  // 2 MiB of table buffers per image

    TableCache();
    ~TableCache();
    TableCache(const TableCache&) = delete;
    TableCache& operator=(const TableCache&) = delete;

    // At most this many tables whose read failed are remembered; past them a
    // failed table is tried again when it is asked for.
    static constexpr size_t kMaxUnreadableKept = 65536;

    // Empties the cache, forgets the tables that could not be read and fixes
    // the size of one table.
    void Init(uint32_t tableBytes);
    // The node holding the table at offset, read from file when not cached;
    // nullptr when it can neither be found nor loaded. The caller releases it.
    // A table that does not lie whole inside the file is never read (nor a
    // buffer taken for it), and one whose read failed is not read again: a
    // disk whose tables lie past its file's end costs no more than one whose
    // clusters are all unallocated.
    TableCacheNode* Get(ImageFile& file, uint64_t offset);
    void Release(TableCacheNode* node);

    uint32_t totalBytes() const { return totalBytes_; }
    uint32_t tableBytes() const { return tableBytes_; }
    size_t NodeCount() const { return nodes_.size(); }
    // How many times a table was read from the file since Init.
    uint64_t TableReads() const { return tableReads_; }

private:
    static TableCacheNode* FromLookup(ListLinks* l);
    static TableCacheNode* FromRecency(ListLinks* l);
    void Clear();

    uint32_t totalBytes_ = 0;
    uint32_t tableBytes_ = 0;
    uint64_t tableReads_ = 0;
    // The offsets of tables inside the file whose read failed.
    std::unordered_set<uint64_t> unreadable_;
    ListLinks lookupHead_;
    ListLinks recencyHead_;
    // Owns the nodes; the index finds one by offset without walking the list.
    std::vector<std::unique_ptr<TableCacheNode>> nodes_;
    std::unordered_map<uint64_t, TableCacheNode*> index_;
};

// What the user is told, once, when a read of a virtual disk fails because
// the L2 table that L1 entry l1Index names cannot be had: which table (its
// byte offset in the image file path, fileBytes long), which sectors of the
// virtual disk (of diskBytes, each L1 entry mapping 2^mapShift bytes of it)
// it maps, and whether it lies past the file's end or its read failed.
std::u16string UnreadableL2TableText(const std::string& path, uint64_t offset, uint64_t tableBytes, uint64_t fileBytes,
                                     uint64_t l1Index, uint32_t mapShift, uint64_t diskBytes);

// RAII release of a table node on every path.
class TableRef {
public:
    TableRef(TableCache& cache, TableCacheNode* node) : cache_(cache), node_(node) {}
    ~TableRef() {
        if (node_) cache_.Release(node_);
    }
    TableRef(const TableRef&) = delete;
    TableRef& operator=(const TableRef&) = delete;
    TableCacheNode* operator->() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }

private:
    TableCache& cache_;
    TableCacheNode* node_;
};

}  // namespace velm
