#pragma once
// A plain walk-the-list version of the found-item lists, written step by step
// as the inserters are defined, for comparison with the real lists on
// generated data. The mended rules can be switched on one by one.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace velm::test {

// Compact, and kept in one arena, so that the literal walks stay quick enough
// for tests; the name is told by the stamp in modifiedLow.
struct LiteralRecord {
    uint8_t deleted = 'n';
    uint32_t parentId = 0;
    uint32_t ownId = 0;  // folders
    int16_t volume = 0;  // folders
    uint32_t recordSector = 0;
    uint32_t fileId = 0;       // files
    uint32_t modifiedLow = 0;  // enough of the times to see an overwrite
    LiteralRecord* next = nullptr;
};

struct LiteralRules {
    bool duplicateAnywhere = false;  // the duplicate test looks at the whole list, not only from the skip start
    bool moveOverwritten = false;    // a record overwritten with a new parent moves to that parent's place
};

class LiteralList {
public:
    explicit LiteralList(LiteralRules rules = {}) : rules_(rules) {}
    LiteralList(const LiteralList&) = delete;
    LiteralList& operator=(const LiteralList&) = delete;

    void InsertFolder(uint8_t deleted, uint32_t parentId, uint32_t ownId, uint32_t recordSector, uint32_t modifiedLow,
                      int16_t volume);
    void InsertFile(uint8_t deleted, uint32_t parentId, uint32_t recordSector, uint32_t modifiedLow);
    // Unlinks and frees the record at position index; skip entries naming it
    // move to the record before it (or to the new head).
    void RemoveAt(size_t index);
    // Writes the parent id of the record at position index in place.
    void SetParentAt(size_t index, uint32_t parentId);

    LiteralRecord* SkipStart(uint32_t parentId) const;
    std::vector<const LiteralRecord*> Records() const;
    // Positions of the skip entries in the list.
    std::vector<size_t> SkipPositions() const;
    int count = 0;
    int skipThreshold = 10000;

private:
    LiteralRecord* InsertionPoint(LiteralRecord* start, uint32_t parentId) const;
    void Link(LiteralRecord* after, LiteralRecord* record);
    void Unlink(LiteralRecord* record);
    void Upkeep();

    LiteralRecord* New() { return &arena_.emplace_back(); }

    LiteralRules rules_;
    std::deque<LiteralRecord> arena_;
    LiteralRecord* head_ = nullptr;
    LiteralRecord* skip_[1000] = {};
    int skipCount_ = 0;
};

}  // namespace velm::test
