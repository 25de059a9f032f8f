/*
 * Keeps records in one singly linked list ordered by parent id, and each new record goes after any
 * records that share its parent. Folders are also checked for a duplicate by own id and volume. A
 * skip array of up to 1000 record pointers, rebuilt by Upkeep as count grows, gives SkipStart a
 * place to begin walking other than the head. Inserters take records from the arena, link them,
 * bump count and then call Upkeep, while Unlink and RemoveAt keep skip entries pointing into the
 * list.
 */
#include "tests/engine_core/literal_lists.h"

namespace velm::test {

// Returns the skip entry just before the first one whose parent id is at or above parentId, so the
// walk starts before that parent's records can begin. With skip parents 1, 5, 9 and parentId 5 it
// returns the entry for 1. It returns the last entry when every entry is below parentId or the
// list holds one record.
LiteralRecord* LiteralList::SkipStart(uint32_t parentId) const {
    const int n = skipCount_;
    if (!head_) return nullptr;
    if (!head_->next) return skip_[n - 1];
    for (int k = 0; k < n; ++k)
        if (skip_[k]->parentId >= parentId) return k > 0 ? skip_[k - 1] : skip_[0];
    return skip_[n - 1];
}

// Stops at the first record whose successor has a larger parent id, or at the tail, so a new
// record lands after all equal parents. For parents 1, 3, 3, 5 and parentId 3 it returns the
// second 3. The start record's own parent is not checked.
LiteralRecord* LiteralList::InsertionPoint(LiteralRecord* n, uint32_t parentId) const {
    for (;; n = n->next) {
        if (n->next && n->next->parentId > parentId) return n;
        if (!n->next) return n;
    }
}

void LiteralList::Link(LiteralRecord* after, LiteralRecord* record) {
    record->next = after->next;
    after->next = record;
}

// Once count reaches skipThreshold, raises the threshold by 10000 and rebuilds the array from the
// head with records 0, 10000, 20000 and so on. Once 1000 entries exist it no longer rebuilds.
void LiteralList::Upkeep() {
    if (count >= skipThreshold && skipCount_ < 1000) {
        skipThreshold += 10000;
        int n = 0, k = 0;
        for (LiteralRecord* r = head_; r && n < 1000; r = r->next, ++k)
            if (k % 10000 == 0) skip_[n++] = r;
        skipCount_ = n;
    }
}

void LiteralList::InsertFolder(uint8_t deleted, uint32_t parentId, uint32_t ownId, uint32_t recordSector,
                               uint32_t modifiedLow, int16_t volume) {
    auto fill = [&](LiteralRecord* r) {
        r->deleted = deleted;
        r->parentId = parentId;
        r->ownId = ownId;
        r->volume = volume;
        r->recordSector = recordSector;
        r->modifiedLow = modifiedLow;
    };
    if (!head_) {
        head_ = New();
        fill(head_);
        ++count;
        skip_[0] = head_;
        skipCount_ = 1;
        skipThreshold = 10000;
        return;
    }
    LiteralRecord* after = nullptr;
    // A folder with own id 0 is not checked for duplicates and is linked at the tail.
    if (ownId == 0) {
        for (after = head_; after->next; after = after->next) {
        }
    } else {
        LiteralRecord* start = SkipStart(parentId);
        LiteralRecord* duplicate = nullptr;
        // One walk from the skip start both notes the insertion point and looks for a record with
        // the same own id and volume.
        for (LiteralRecord* n = start; n; n = n->next) {
            if (!after && n->next && n->next->parentId > parentId) after = n;
            if (n->ownId == ownId && n->volume == volume) {
                duplicate = n;
                break;
            }
        }
        if (!duplicate && rules_.duplicateAnywhere) {
            for (LiteralRecord* n = head_; n && !duplicate; n = n->next)
                if (n->ownId == ownId && n->volume == volume) duplicate = n;
        }
        // A duplicate adds no record. It is overwritten only when it is marked 'y' and the new one
        // is not, and the head is never moved.
        if (duplicate) {
            if (duplicate->deleted == 'y' && deleted != 'y') {
                const uint32_t oldParent = duplicate->parentId;
                fill(duplicate);
                if (rules_.moveOverwritten && oldParent != parentId && duplicate != head_) {
                    Unlink(duplicate);
                    Link(InsertionPoint(SkipStart(parentId), parentId), duplicate);
                }
            }
            // Count has not changed here, so this rebuilds only if count already stood at the
            // threshold.
            Upkeep();
            return;
        }
        // No successor with a larger parent was met, so the record goes at the tail.
        if (!after) {
            for (after = start; after->next; after = after->next) {
            }
        }
    }
    auto* r = New();
    fill(r);
    Link(after, r);
    ++count;
    Upkeep();
}

void LiteralList::InsertFile(uint8_t deleted, uint32_t parentId, uint32_t recordSector, uint32_t modifiedLow) {
    auto* r = New();
    r->deleted = deleted;
    r->parentId = parentId;
    r->recordSector = recordSector;
    r->modifiedLow = modifiedLow;
    // fileId is the count before this insert, so ids follow insert order, not list position.
    r->fileId = static_cast<uint32_t>(count);
    if (!head_) {
        head_ = r;
        ++count;
        skip_[0] = r;
        skipCount_ = 1;
        skipThreshold = 10000;
        return;
    }
    Link(InsertionPoint(SkipStart(parentId), parentId), r);
    ++count;
    Upkeep();
}

// The record must be in the list, since the walk stops only on it. Count is left to the caller.
void LiteralList::Unlink(LiteralRecord* record) {
    LiteralRecord* before = nullptr;
    for (LiteralRecord* r = head_; r != record; r = r->next) before = r;
    if (before)
        before->next = record->next;
    else
        head_ = record->next;
    for (int i = 0; i < skipCount_; ++i)
        if (skip_[i] == record) skip_[i] = before ? before : head_;
    if (!head_) skipCount_ = 0;
    record->next = nullptr;
}

void LiteralList::RemoveAt(size_t index) {
    LiteralRecord* r = head_;
    for (size_t i = 0; i < index; ++i) r = r->next;
    Unlink(r);
    // An emptied list starts its skip thresholds over.
    if (!head_) skipThreshold = 10000;
    --count;
}

void LiteralList::SetParentAt(size_t index, uint32_t parentId) {
    LiteralRecord* r = head_;
    for (size_t i = 0; i < index; ++i) r = r->next;
    // The record is not relinked, so the list may no longer be ordered by parent.
    r->parentId = parentId;
}

std::vector<const LiteralRecord*> LiteralList::Records() const {
    std::vector<const LiteralRecord*> out;
    for (LiteralRecord* r = head_; r; r = r->next) out.push_back(r);
    return out;
}

std::vector<size_t> LiteralList::SkipPositions() const {
    std::vector<size_t> out;
    for (int i = 0; i < skipCount_; ++i) {
        size_t k = 0;
        // Counts steps from the head to each skip entry, one walk per entry.
        for (LiteralRecord* r = head_; r != skip_[i]; r = r->next) ++k;
        out.push_back(k);
    }
    return out;
}

}  // namespace velm::test
