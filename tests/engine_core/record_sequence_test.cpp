// The blocks under the found lists against a plain vector of keys: random
// inserts, removals and key changes, mostly in order so that the sequence
// keeps passing between ordered and not, with every search checked against a
// scan of the vector after every step.
#include "engine/found/record_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <unordered_map>
#include <vector>

namespace velm::detail {
namespace {

struct Item {
    uint32_t key;
};
using Sequence = RecordSequence<RecordNode<Item>>;

class Model {
public:
    Sequence sequence;
    std::vector<Item*> order;

    Item* New(uint32_t key) {
        nodes_.push_back({});
        nodes_.back().record.key = key;
        return &nodes_.back().record;
    }

    // The sequence's position of the item at index (End() past the last).
    Sequence::Position PositionOf(size_t index) {
        return index == order.size() ? sequence.End() : sequence.Locate(order[index]);
    }
    size_t IndexOf(Sequence::Position p) const { return sequence.IsEnd(p) ? order.size() : index_.at(sequence.At(p)); }
    void Reindex() {
        index_.clear();
        for (size_t i = 0; i < order.size(); ++i) index_[order[i]] = i;
    }

    bool OrderedAfterFirst() const {
        for (size_t i = 2; i < order.size(); ++i)
            if (order[i]->key < order[i - 1]->key) return false;
        return true;
    }
    // The first index from `from` on whose key is above bound (inclusive: at or above).
    size_t FirstAbove(size_t from, uint32_t bound, bool inclusive) const {
        for (size_t i = from; i < order.size(); ++i)
            if (inclusive ? order[i]->key >= bound : order[i]->key > bound) return i;
        return order.size();
    }

private:
    std::deque<RecordNode<Item>> nodes_;
    std::unordered_map<const Item*, size_t> index_;
};

::testing::AssertionResult SameAsModel(Model& m, std::mt19937& rng, uint32_t keyRange) {
    std::vector<Item*> listed;
    m.sequence.ForEach([&](Item* item) { listed.push_back(item); });
    if (listed != m.order) return ::testing::AssertionFailure() << "order differs";
    size_t i = 0;
    for (Sequence::Position p{}; !m.sequence.IsEnd(p); p = m.sequence.Next(p), ++i)
        if (m.sequence.At(p) != m.order[i] || m.sequence.KeyAt(p) != m.order[i]->key)
            return ::testing::AssertionFailure() << "position " << i << " differs";
    m.Reindex();
    if (m.sequence.OrderedAfterFirst() != m.OrderedAfterFirst())
        return ::testing::AssertionFailure()
               << "ordered: " << m.sequence.OrderedAfterFirst() << " vs " << m.OrderedAfterFirst();
    for (int i = 0; i < 20 && !m.order.empty(); ++i) {
        const uint32_t bound = rng() % (keyRange + 2);
        const bool inclusive = rng() % 2;
        const size_t from = rng() % m.order.size();
        if (m.IndexOf(m.sequence.FindFirstAbove(m.PositionOf(from), bound, inclusive)) !=
            m.FirstAbove(from, bound, inclusive))
            return ::testing::AssertionFailure() << "search from " << from << " for " << bound << " differs";
        if (m.OrderedAfterFirst() &&
            m.IndexOf(m.sequence.FindFirstAboveAfterFirst(bound, inclusive)) != m.FirstAbove(1, bound, inclusive))
            return ::testing::AssertionFailure() << "halving search for " << bound << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST(RecordSequenceTest, EqualsAVectorThroughOrderAndDisorder) {
    struct Case {
        const char* what;
        uint32_t keyRange;  // few keys: long runs of equal keys
        int steps;
        int outOfOrderEvery;  // one step in this many puts a key out of order
    };
    const Case cases[] = {
        {"many keys, seldom out of order", 100000, 6000, 200},
        {"few keys, often out of order", 40, 6000, 15},
        {"one key", 1, 2000, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(2024);
        Model m;
        // The first item is a list's head: its key is anything.
        m.order.push_back(m.New(rng() % c.keyRange));
        m.sequence.InsertBefore(m.sequence.End(), m.order[0], m.order[0]->key);
        for (int step = 0; step < c.steps; ++step) {
            const bool disorder = rng() % c.outOfOrderEvery == 0;
            const uint32_t key = rng() % c.keyRange;
            // The first half grows the sequence, the second shrinks it, emptying blocks.
            const bool growing = step < c.steps / 2;
            const int what = rng() % 10;
            if (what < (growing ? 6 : 3) || m.order.size() < 3) {
                // Insert: at the place that keeps the order, or anywhere, before the head too.
                size_t at = m.FirstAbove(1, key, false);
                if (disorder) at = rng() % 10 == 0 ? 0 : 1 + rng() % m.order.size();
                Item* item = m.New(key);
                m.sequence.InsertBefore(m.PositionOf(at), item, key);
                m.order.insert(m.order.begin() + at, item);
            } else if (what < 9) {
                // Remove, the head too now and then.
                const size_t at = rng() % 20 == 0 ? 0 : rng() % m.order.size();
                m.sequence.Erase(m.PositionOf(at));
                m.order.erase(m.order.begin() + at);
            } else {
                // A key written in place: to one that keeps the order, or to any.
                const size_t at = rng() % m.order.size();
                uint32_t next = key;
                if (!disorder && at > 0) {
                    const uint32_t low = at > 1 ? m.order[at - 1]->key : 0;
                    const uint32_t high = at + 1 < m.order.size() ? m.order[at + 1]->key : c.keyRange;
                    next = low <= high ? low + rng() % (high - low + 1) : low;
                }
                m.sequence.SetKey(m.PositionOf(at), next);
                m.order[at]->key = next;
            }
            if (step % 500 == 499) {
                // A rebuild from the items as they stand.
                m.sequence.Assign(m.order, [](Item* item) { return item->key; });
            }
            ASSERT_TRUE(SameAsModel(m, rng, c.keyRange)) << "after step " << step;
        }
    }
}

}  // namespace
}  // namespace velm::detail
