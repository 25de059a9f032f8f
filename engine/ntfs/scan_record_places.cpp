/*
 * Remembers where a scan met extension records and which base records carry an attribute list,
 * then answers lookups on them. Adds come first, Seal sorts both lists, and only after it do
 * SectorsOf and SpreadFile answer; Clear drops everything and unseals, so lookups answer empty or
 * false until the next Seal.
 */
#include "engine/ntfs/scan_record_places.h"

#include <algorithm>
#include <tuple>

namespace velm {

ScanRecordPlaces g_ScanRecordPlaces;

void ScanRecordPlaces::Clear() {
    extensions_ = {};
    spreadFiles_ = {};
    sealed_ = false;
}

void ScanRecordPlaces::AddExtensionRecord(uint32_t number, uint32_t baseNumber, uint64_t sector) {
    // Past the bound, further records are dropped without notice.
    if (extensions_.size() < kMaxExtensionRecords) extensions_.push_back({number, baseNumber, sector});
}

void ScanRecordPlaces::AddSpreadFile(uint64_t baseSector) { spreadFiles_.push_back(baseSector); }

void ScanRecordPlaces::Seal() {
    // Sorting by number, then base, then sector groups each pair's places together in ascending
    // sectors, which equal_range and lower_bound below rely on.
    std::sort(extensions_.begin(), extensions_.end(), [](const Extension& a, const Extension& b) {
        return std::tie(a.number, a.base, a.sector) < std::tie(b.number, b.base, b.sector);
    });
    std::sort(spreadFiles_.begin(), spreadFiles_.end());
    sealed_ = true;
}

std::vector<uint64_t> ScanRecordPlaces::SectorsOf(uint32_t number, uint32_t baseNumber, uint64_t near,
                                                  size_t max) const {
    std::vector<uint64_t> sectors;
    if (!sealed_) return sectors;
    const auto key = [](const Extension& e) { return std::make_pair(e.number, e.base); };
    const auto [first, last] =
        std::equal_range(extensions_.begin(), extensions_.end(), Extension{number, baseNumber, 0},
                         [&](const Extension& a, const Extension& b) { return key(a) < key(b); });
    // Ascending sectors: the nearest ones lie on either side of near.
    auto right = std::lower_bound(first, last, near, [](const Extension& e, uint64_t s) { return e.sector < s; });
    auto left = right;
    // Walks outward from near on both sides, taking the closer side each time.
    while (sectors.size() < max && (left != first || right != last)) {
        // Ties go right. With sectors 100, 200, 300 and near 210: 200 (10 away), then 300 (90)
        // before 100 (110).
        const bool takeRight =
            left == first || (right != last && right->sector - near <= near - std::prev(left)->sector);
        if (takeRight) {
            sectors.push_back(right->sector);
            ++right;
        } else {
            --left;
            sectors.push_back(left->sector);
        }
    }
    return sectors;
}

bool ScanRecordPlaces::SpreadFile(uint64_t baseSector) const {
    return sealed_ && std::binary_search(spreadFiles_.begin(), spreadFiles_.end(), baseSector);
}

}  // namespace velm
