#pragma once
// The order of a found-item list kept in blocks, so that an insert or a walk
// start finds its place in a few block scans instead of walking the linked
// records one by one. Each block holds up to kLeafCapacity records with a copy
// of their sort keys; a directory of blocks holds each block's record count,
// and an array beside it each block's largest key (4 bytes a block, so that a
// search halves it in the processor's nearest cache). The linked `next`
// pointers of the records are the caller's.
//
// Every record is allocated inside a node whose first member it is, so that a
// record finds its block in O(1).
//
// The sequence also counts the places, from the second record on, where a key
// is smaller than the one before it. While there are none (the usual case: the
// first record is a list's head, which need not be in order), a search halves
// the directory and the block instead of scanning them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace velm::detail {

struct NoExtra {};

// Extra: what else a list keeps beside each record (nothing for files).
template <typename Record, typename Extra = NoExtra>
struct RecordNode {
    Record record;
    void* leaf;  // the block that holds the record
    [[no_unique_address]] Extra extra;
};

template <typename Node>
Node* NodeOf(decltype(Node::record)* record) {
    return reinterpret_cast<Node*>(record);
}

template <typename Node>
class RecordSequence {
public:
    using Record = decltype(Node::record);

    static constexpr uint32_t kLeafCapacity = 256;
    // Blocks per group of the directory's second level (the largest key of
    // each group), so that a search skips 64 blocks at a time.
    static constexpr uint32_t kGroup = 64;

    struct Position {
        uint32_t leaf = 0;   // ordinal in the directory
        uint32_t index = 0;  // within the block
    };

    RecordSequence() = default;
    RecordSequence(const RecordSequence&) = delete;
    RecordSequence& operator=(const RecordSequence&) = delete;
    ~RecordSequence() { Clear(); }

    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    // No key from the second record on is smaller than the one before it.
    bool OrderedAfterFirst() const { return descents_ == 0; }

    void Clear() {
        for (auto& ref : directory_) delete ref.leaf;
        directory_.clear();
        maxKeys_.clear();
        groupMax_.clear();
        staleGroups_ = UINT32_MAX;
        size_ = 0;
        descents_ = 0;
        staleOrdinals_ = UINT32_MAX;
    }

    Position End() const { return {static_cast<uint32_t>(directory_.size()), 0}; }
    bool IsEnd(Position p) const { return p.leaf >= directory_.size(); }
    static bool IsFirst(Position p) { return p.leaf == 0 && p.index == 0; }

    Record* At(Position p) const { return directory_[p.leaf].leaf->records[p.index]; }
    uint32_t KeyAt(Position p) const { return directory_[p.leaf].leaf->keys[p.index]; }

    Position Locate(Record* record) {
        RenumberStale();
        Leaf* leaf = static_cast<Leaf*>(NodeOf<Node>(record)->leaf);
        Record* const* begin = leaf->records;
        const uint32_t index = static_cast<uint32_t>(std::find(begin, begin + leaf->count, record) - begin);
        return {leaf->ordinal, index};
    }

    Position Next(Position p) const {
        if (++p.index < directory_[p.leaf].count) return p;
        return {p.leaf + 1, 0};
    }

    // The position before p (p may be End(), not the first).
    Position Previous(Position p) const {
        if (p.index > 0) return {p.leaf, p.index - 1};
        return {p.leaf - 1, directory_[p.leaf - 1].count - 1};
    }

    // The record before p (p may be End()); null before the first.
    Record* Before(Position p) const { return IsFirst(p) ? nullptr : At(Previous(p)); }

    Record* Last() const { return Empty() ? nullptr : Before(End()); }

    // The first position from `from` on whose key is above `bound`
    // (inclusive: at or above), or End().
    Position FindFirstAbove(Position from, uint32_t bound, bool inclusive) {
        if (IsEnd(from)) return End();
        FreshGroups();
        if (inclusive) {
            if (bound == 0) return from;
            --bound;  // at or above b is above b - 1
        }
        {
            const Leaf* leaf = directory_[from.leaf].leaf;
            const uint32_t i = FirstKeyAbove(leaf->keys, from.index, leaf->count, bound);
            if (i < leaf->count) return {from.leaf, i};
        }
        const uint32_t leaves = static_cast<uint32_t>(directory_.size());
        for (uint32_t l = from.leaf + 1; l < leaves;) {
            if (l % kGroup == 0 && groupMax_[l / kGroup] <= bound) {
                l += kGroup;
                continue;
            }
            if (maxKeys_[l] > bound) {
                const Leaf* leaf = directory_[l].leaf;
                return {l, FirstKeyAbove(leaf->keys, 0, leaf->count, bound)};
            }
            ++l;
        }
        return End();
    }

    // FindFirstAbove from the second position, by halving; only while
    // OrderedAfterFirst().
    Position FindFirstAboveAfterFirst(uint32_t bound, bool inclusive) const {
        if (directory_.empty()) return End();
        if (inclusive) {
            if (bound == 0) return Next({0, 0});
            --bound;
        }
        return FindAfterFirstInBlock(BlockAfterFirst(bound), bound);
    }

    // The block in which FindFirstAboveAfterFirst(bound, false) ends (the
    // block count when it ends at End()); only while OrderedAfterFirst().
    uint32_t BlockAfterFirst(uint32_t bound) const {
        if (directory_.empty()) return 0;
        // The first block's largest key may be the first record's, which is
        // out of order; its last key is the largest of the rest.
        const Leaf* first = directory_[0].leaf;
        if (first->count > 1 && first->keys[first->count - 1] > bound) return 0;
        // From the second block on the largest keys are in order.
        return 1 + UpperBound(maxKeys_.data() + 1, 0, static_cast<uint32_t>(maxKeys_.size() - 1), bound);
    }

    // FindFirstAboveAfterFirst(bound, false) once BlockAfterFirst(bound) gave block.
    Position FindAfterFirstInBlock(uint32_t block, uint32_t bound) const {
        if (block >= directory_.size()) return End();
        const Leaf* leaf = directory_[block].leaf;
        return {block, UpperBound(leaf->keys, block == 0 ? 1 : 0, leaf->count, bound)};
    }

    // Asks for a block's keys, so that other work can go on while they come
    // from memory. Its records are left to the shift that makes room, which
    // reads them in order: asking for them too only queues the keys behind them.
    void Prefetch(uint32_t block) const {
        if (block >= directory_.size()) block = static_cast<uint32_t>(directory_.size() - 1);
        const Leaf* leaf = directory_[block].leaf;
        const uint32_t count = directory_[block].count;
        constexpr uint32_t kLine = 64;
        for (uint32_t i = 0; i < count; i += kLine / sizeof(uint32_t)) __builtin_prefetch(leaf->keys + i);
    }

    // Inserts record with key before position p (End() appends).
    void InsertBefore(Position p, Record* record, uint32_t key) {
        if (directory_.empty()) {
            Leaf* leaf = new Leaf;
            leaf->ordinal = 0;
            directory_.push_back({leaf, 0});
            maxKeys_.push_back(0);
            BlocksMoved(0);
            p = {0, 0};
        } else {
            CountNeighbours(p, key);
            if (IsEnd(p)) p = {static_cast<uint32_t>(directory_.size() - 1), directory_.back().count};
        }
        if (directory_[p.leaf].count == kLeafCapacity) {
            Split(p.leaf);
            const uint32_t half = directory_[p.leaf].count;
            if (p.index > half) p = {p.leaf + 1, p.index - half};
        }
        Ref& ref = directory_[p.leaf];
        Leaf* leaf = ref.leaf;
        const uint32_t tail = leaf->count - p.index;
        std::memmove(leaf->records + p.index + 1, leaf->records + p.index, tail * sizeof(Record*));
        std::memmove(leaf->keys + p.index + 1, leaf->keys + p.index, tail * sizeof(uint32_t));
        leaf->records[p.index] = record;
        leaf->keys[p.index] = key;
        ++leaf->count;
        ref.count = leaf->count;
        uint32_t& maxKey = maxKeys_[p.leaf];
        maxKey = (leaf->count == 1) ? key : std::max(maxKey, key);
        const uint32_t g = p.leaf / kGroup;
        if (g < staleGroups_) groupMax_[g] = std::max(groupMax_[g], maxKey);
        NodeOf<Node>(record)->leaf = leaf;
        ++size_;
    }

    void Erase(Position p) {
        CountErase(p);
        Ref& ref = directory_[p.leaf];
        Leaf* leaf = ref.leaf;
        const uint32_t removedKey = leaf->keys[p.index];
        const uint32_t tail = leaf->count - p.index - 1;
        std::memmove(leaf->records + p.index, leaf->records + p.index + 1, tail * sizeof(Record*));
        std::memmove(leaf->keys + p.index, leaf->keys + p.index + 1, tail * sizeof(uint32_t));
        --leaf->count;
        ref.count = leaf->count;
        --size_;
        if (leaf->count == 0) {
            delete leaf;
            directory_.erase(directory_.begin() + p.leaf);
            maxKeys_.erase(maxKeys_.begin() + p.leaf);
            BlocksMoved(p.leaf);
        } else if (removedKey == maxKeys_[p.leaf]) {
            maxKeys_[p.leaf] = MaxKey(leaf);
            UpdateGroup(p.leaf / kGroup);
        }
    }

    void SetKey(Position p, uint32_t key) {
        CountSetKey(p, key);
        Ref& ref = directory_[p.leaf];
        ref.leaf->keys[p.index] = key;
        maxKeys_[p.leaf] = MaxKey(ref.leaf);
        UpdateGroup(p.leaf / kGroup);
    }

    // Rebuilds from records in order (keys from keyOf), blocks three-quarters full.
    template <typename KeyOf>
    void Assign(const std::vector<Record*>& records, KeyOf keyOf) {
        Clear();
        const uint32_t fill = kLeafCapacity * 3 / 4;
        for (size_t i = 0; i < records.size(); i += fill) {
            Leaf* leaf = new Leaf;
            leaf->count = static_cast<uint32_t>(std::min<size_t>(fill, records.size() - i));
            for (uint32_t j = 0; j < leaf->count; ++j) {
                leaf->records[j] = records[i + j];
                leaf->keys[j] = keyOf(records[i + j]);
                NodeOf<Node>(records[i + j])->leaf = leaf;
                if (i + j >= 2) descents_ += leaf->keys[j] < keyOf(records[i + j - 1]);
            }
            directory_.push_back({leaf, leaf->count});
            maxKeys_.push_back(MaxKey(leaf));
        }
        size_ = records.size();
        BlocksMoved(0);
    }

    // fn for the records at positions 0, step, 2 step, ..., at most `most` of them.
    template <typename Fn>
    void ForEachNth(size_t step, size_t most, Fn fn) const {
        size_t next = 0, first = 0;  // the next position wanted; the position of the block's first record
        for (const Ref& ref : directory_) {
            for (; most > 0 && next < first + ref.count; next += step, --most) fn(ref.leaf->records[next - first]);
            first += ref.count;
        }
    }

    template <typename Fn>
    void ForEach(Fn fn) const {
        for (const Ref& ref : directory_)
            for (uint32_t i = 0; i < ref.count; ++i) fn(ref.leaf->records[i]);
    }

private:
    struct Leaf {
        uint32_t ordinal = 0;
        uint32_t count = 0;
        Record* records[kLeafCapacity];
        uint32_t keys[kLeafCapacity];
    };
    struct Ref {
        Leaf* leaf;
        uint32_t count;
    };

    // The first index from `from` below `count` whose key is above bound, or count.
    static uint32_t FirstKeyAbove(const uint32_t* keys, uint32_t from, uint32_t count, uint32_t bound) {
        uint32_t i = from;
        // Eight at a time without a branch per key.
        for (; i + 8 <= count; i += 8) {
            uint32_t any = 0;
            for (uint32_t k = 0; k < 8; ++k) any |= static_cast<uint32_t>(keys[i + k] > bound);
            if (any) break;
        }
        for (; i < count; ++i)
            if (keys[i] > bound) return i;
        return count;
    }

    // The first index from `from` below `count` whose key is above bound, or
    // count, where the keys from `from` on are in order: halving without a
    // branch per step.
    static uint32_t UpperBound(const uint32_t* keys, uint32_t from, uint32_t count, uint32_t bound) {
        if (from >= count) return count;
        const uint32_t* base = keys + from;
        uint32_t n = count - from;
        while (n > 1) {
            const uint32_t half = n / 2;
            base = base[half] <= bound ? base + half : base;
            n -= half;
        }
        return static_cast<uint32_t>(base - keys) + (*base <= bound);
    }

    static uint32_t MaxKey(const Leaf* leaf) {
        uint32_t m = 0;
        for (uint32_t i = 0; i < leaf->count; ++i) m = std::max(m, leaf->keys[i]);
        return m;
    }

    // A descent is a pair of neighbours, the first not at the first position,
    // whose second key is smaller.
    size_t Descends(Position a, uint32_t keyA, uint32_t keyB) const { return !IsFirst(a) && keyB < keyA; }

    // Before record with key goes in at p of a non-empty sequence.
    void CountNeighbours(Position p, uint32_t key) {
        if (IsFirst(p)) {
            // The old first becomes the second: its pair with its successor counts from now on.
            const Position second = Next(p);
            if (!IsEnd(second)) descents_ += KeyAt(second) < KeyAt(p);
            return;
        }
        const Position before = Previous(p);
        const uint32_t keyBefore = KeyAt(before);
        descents_ += Descends(before, keyBefore, key);
        if (IsEnd(p)) return;
        descents_ += key > KeyAt(p);
        descents_ -= Descends(before, keyBefore, KeyAt(p));
    }

    // Before the record at p leaves.
    void CountErase(Position p) {
        const uint32_t key = KeyAt(p);
        const Position after = Next(p);
        if (IsFirst(p)) {
            // The second becomes the first: its pair with its successor no longer counts.
            if (IsEnd(after)) return;
            const Position third = Next(after);
            if (!IsEnd(third)) descents_ -= KeyAt(third) < KeyAt(after);
            return;
        }
        const Position before = Previous(p);
        const uint32_t keyBefore = KeyAt(before);
        descents_ -= Descends(before, keyBefore, key);
        if (IsEnd(after)) return;
        descents_ -= KeyAt(after) < key;
        descents_ += Descends(before, keyBefore, KeyAt(after));
    }

    // Before the record at p takes key.
    void CountSetKey(Position p, uint32_t key) {
        if (IsFirst(p)) return;  // the first record's key pairs with nothing that counts
        const uint32_t old = KeyAt(p);
        const Position before = Previous(p);
        const uint32_t keyBefore = KeyAt(before);
        descents_ += Descends(before, keyBefore, key);
        descents_ -= Descends(before, keyBefore, old);
        const Position after = Next(p);
        if (IsEnd(after)) return;
        descents_ += KeyAt(after) < key;
        descents_ -= KeyAt(after) < old;
    }

    // After blocks were added or removed at ordinal `from`: the groups and
    // the blocks' ordinals from there on are brought up to date when next
    // needed (a split would otherwise touch every later block).
    void BlocksMoved(uint32_t from) {
        staleOrdinals_ = std::min(staleOrdinals_, from);
        staleGroups_ = std::min(staleGroups_, from / kGroup);
    }

    void RenumberStale() {
        for (uint32_t l = staleOrdinals_; l < directory_.size(); ++l) directory_[l].leaf->ordinal = l;
        staleOrdinals_ = UINT32_MAX;
    }

    void FreshGroups() {
        if (staleGroups_ == UINT32_MAX) return;
        groupMax_.resize((directory_.size() + kGroup - 1) / kGroup);
        for (uint32_t g = staleGroups_; g < groupMax_.size(); ++g) ComputeGroup(g);
        staleGroups_ = UINT32_MAX;
    }

    void UpdateGroup(uint32_t g) {
        if (g < staleGroups_) ComputeGroup(g);
    }

    void ComputeGroup(uint32_t g) {
        uint32_t m = 0;
        const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(maxKeys_.size()), (g + 1) * kGroup);
        for (uint32_t l = g * kGroup; l < end; ++l) m = std::max(m, maxKeys_[l]);
        groupMax_[g] = m;
    }

    void Split(uint32_t ordinal) {
        Leaf* leaf = directory_[ordinal].leaf;
        Leaf* upper = new Leaf;
        const uint32_t half = leaf->count / 2;
        upper->count = leaf->count - half;
        std::memcpy(upper->records, leaf->records + half, upper->count * sizeof(Record*));
        std::memcpy(upper->keys, leaf->keys + half, upper->count * sizeof(uint32_t));
        leaf->count = half;
        for (uint32_t i = 0; i < upper->count; ++i) NodeOf<Node>(upper->records[i])->leaf = upper;
        directory_[ordinal] = {leaf, leaf->count};
        directory_.insert(directory_.begin() + ordinal + 1, Ref{upper, upper->count});
        maxKeys_[ordinal] = MaxKey(leaf);
        maxKeys_.insert(maxKeys_.begin() + ordinal + 1, MaxKey(upper));
        BlocksMoved(ordinal);
    }

    std::vector<Ref> directory_;
    std::vector<uint32_t> maxKeys_;      // each block's largest key
    std::vector<uint32_t> groupMax_;     // the largest key of each kGroup blocks
    uint32_t staleGroups_ = UINT32_MAX;  // groups from this one on are out of date
    size_t size_ = 0;
    size_t descents_ = 0;
    uint32_t staleOrdinals_ = UINT32_MAX;  // blocks from this ordinal on may carry a stale one
};

}  // namespace velm::detail
