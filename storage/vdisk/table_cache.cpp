/*
 * Caches fixed-size second-level tables read from an image file, using at most kLimitBytes of
 * buffers. Get finds a table at the front of the recency list or through index_; otherwise it
 * reads the table into a new buffer or into the least recently used one nobody holds. Each node it
 * returns carries a reference that Release gives back, usually through TableRef. Init sets the
 * table size first, and a size of zero makes every miss fail.
 */
#include "storage/vdisk/table_cache.h"

#include <algorithm>
#include <cstddef>

#include "platform/text.h"
#include "storage/byte_order.h"
#include "storage/vdisk/image_file.h"

namespace velm {

void ListInit(ListLinks& head) {
    head.next = &head;
    head.previous = &head;
}

void ListInsertBefore(ListLinks& at, ListLinks& node) {
    node.next = &at;
    node.previous = at.previous;
    at.previous->next = &node;
    at.previous = &node;
}

void ListInsertAfter(ListLinks& at, ListLinks& node) {
    node.previous = &at;
    node.next = at.next;
    at.next->previous = &node;
    at.next = &node;
}

// Links are null only for a node on no list, so these checks let a node be unlinked twice without
// following a null.
void ListUnlink(ListLinks& node) {
    if (node.next) node.next->previous = node.previous;
    if (node.previous) node.previous->next = node.next;
    node.next = nullptr;
    node.previous = nullptr;
}

uint64_t TableCacheNode::EntryLE64(uint64_t index) const { return LoadLE64(data.data() + index * 8); }
uint64_t TableCacheNode::EntryBE64(uint64_t index) const { return LoadBE64(data.data() + index * 8); }

TableCache::TableCache() {
    ListInit(lookupHead_);
    ListInit(recencyHead_);
}

TableCache::~TableCache() { Clear(); }

// Steps back from the embedded links to the node that holds them; valid only for links inside a
// TableCacheNode, never for a head.
TableCacheNode* TableCache::FromLookup(ListLinks* l) {
    return reinterpret_cast<TableCacheNode*>(reinterpret_cast<char*>(l) - offsetof(TableCacheNode, lookup));
}
TableCacheNode* TableCache::FromRecency(ListLinks* l) {
    return reinterpret_cast<TableCacheNode*>(reinterpret_cast<char*>(l) - offsetof(TableCacheNode, recency));
}

// Destroying nodes_ frees every buffer, so both heads are reset to drop their links into freed
// nodes.
void TableCache::Clear() {
    index_.clear();
    nodes_.clear();
    ListInit(lookupHead_);
    ListInit(recencyHead_);
    totalBytes_ = 0;
    tableReads_ = 0;
    unreadable_.clear();
}

void TableCache::Init(uint32_t tableBytes) {
    Clear();
    tableBytes_ = tableBytes;
}

TableCacheNode* TableCache::Get(ImageFile& file, uint64_t offset) {
    // Sector after sector asks for the same table: the most recently used one
    // is already at the front.
    if (!ListEmpty(recencyHead_)) {
        TableCacheNode* front = FromRecency(recencyHead_.next);
        if (front->offset == offset) {
            ++front->refCount;
            return front;
        }
    }
    auto found = index_.find(offset);
    if (found != index_.end()) {
        TableCacheNode* node = found->second;
        // A hit moves to the front of the recency list, which keeps the back the least recently
        // used.
        ListUnlink(node->recency);
        ListInsertAfter(recencyHead_, node->recency);
        ++node->refCount;
        return node;
    }
    // Init(0), as after a reader's Close, leaves no table size, so every miss fails without
    // touching the file.
    if (tableBytes_ == 0) return nullptr;
    if (!RangeInside(offset, tableBytes_, file.Size()) || unreadable_.count(offset) != 0) return nullptr;
    TableCacheNode* node = nullptr;
    // Example: with 256 KiB tables, eight buffers total exactly 2 MiB and are all allocated; the
    // ninth miss evicts one.
    if (static_cast<uint64_t>(totalBytes_) + tableBytes_ > kLimitBytes) {
        // Reuse the least recently used table that nobody holds.
        for (ListLinks* l = recencyHead_.previous; l != &recencyHead_; l = l->previous) {
            TableCacheNode* candidate = FromRecency(l);
            if (candidate->refCount == 0) {
                node = candidate;
                break;
            }
        }
        if (!node) return nullptr;
        auto entry = index_.find(node->offset);
        if (entry != index_.end() && entry->second == node) index_.erase(entry);
        ListUnlink(node->lookup);
        ListUnlink(node->recency);
        node->offset = 0;
        // The reused buffer stays counted in totalBytes_, and refCount starts at 1 for the caller,
        // as it does for a new node.
        node->refCount = 1;
    } else {
        auto fresh = std::make_unique<TableCacheNode>();
        fresh->data.Reset(tableBytes_);
        fresh->refCount = 1;
        node = fresh.get();
        nodes_.push_back(std::move(fresh));
        totalBytes_ += tableBytes_;
    }
    node->offset = offset;
    ++tableReads_;
    if (!file.ReadExact(offset, node->data.data(), tableBytes_)) {
        // Nothing is cached for a table that cannot be read: its buffer goes,
        // and its offset is kept so that it is not read again.
        if (unreadable_.size() < kMaxUnreadableKept) unreadable_.insert(offset);
        // Whether new or reused, the node is on no list and in no index here, so freeing it leaves
        // nothing pointing at it.
        totalBytes_ -= tableBytes_;
        nodes_.erase(std::find_if(nodes_.begin(), nodes_.end(), [node](const auto& n) { return n.get() == node; }));
        return nullptr;
    }
    ListInsertAfter(recencyHead_, node->recency);
    ListInsertAfter(lookupHead_, node->lookup);
    index_[offset] = node;
    return node;
}

void TableCache::Release(TableCacheNode* node) {
    if (node && node->refCount > 0) --node->refCount;
}

std::u16string UnreadableL2TableText(const std::string& path, uint64_t offset, uint64_t tableBytes, uint64_t fileBytes,
                                     uint64_t l1Index, uint32_t mapShift, uint64_t diskBytes) {
    // An L1 entry maps at most 2^44 bytes (QED: 2^18 entries of 2^26-byte
    // clusters) and there are at most 2^22 of them: nothing here wraps.
    // Only offsets inside the disk are translated, so first < diskBytes.
    const uint64_t first = l1Index << mapShift;
    // Example: QED 64 KiB clusters with 256 KiB tables give mapShift 16 + 15 = 31. For l1Index 1
    // of a 3 GiB disk, first is 2147483648 and end is 3221225472, so the text names sectors
    // 4194304 to 6291455.
    const uint64_t end = std::min<uint64_t>(first + (1ull << mapShift), diskBytes);
    const std::string where = "The L2 table at byte " + std::to_string(offset) + " of \"" + LastComponent(path) +
                              "\", which maps sectors " + std::to_string(first / 512) + " to " +
                              std::to_string((end - 1) / 512) + " of the virtual disk, ";
    const std::string why = RangeInside(offset, tableBytes, fileBytes)
                                ? "cannot be read from the file"
                                : "lies past the end of the file (" + std::to_string(fileBytes) + " bytes)";
    return Utf8ToUtf16(where + why + ". Those sectors cannot be read; the rest of the disk is read as usual.");
}

}  // namespace velm
