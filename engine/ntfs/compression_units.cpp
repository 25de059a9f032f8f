/*
 * Hands out a run list's compression units one per call. The run index and the sectors of that run
 * already taken carry the place from one Next to the next, so units come strictly in order.
 */
#include "engine/ntfs/compression_units.h"

#include <algorithm>

namespace velm {

bool CompressionUnits::Next(CompressionUnit& unit) {
    unit.pieces.clear();
    unit.sectors = 0;
    // A unit size of zero could never fill a unit, so the walk ends at once.
    if (unitSectors_ == 0) return false;
    if (run_ < runs_.size() && runs_[run_].sparse && runs_[run_].length - within_ >= unitSectors_) {
        // Whole units of a hole are one: a hole far larger than the volume
        // costs one step, not one per unit.
        const DataRun& hole = runs_[run_];
        unit.kind = CompressionUnit::Kind::Zeros;
        // With 16-sector units and 40 sectors of hole left, 32 sectors come as one unit of zeros
        // and the other 8 start the next unit.
        unit.sectors = (hole.length - within_) / unitSectors_ * unitSectors_;
        within_ += unit.sectors;
        if (within_ >= hole.length) {
            ++run_;
            within_ = 0;
        }
        return true;
    }
    uint64_t sparse = 0;
    while (unit.sectors < unitSectors_ && run_ < runs_.size()) {
        const DataRun& run = runs_[run_];
        const uint64_t take = std::min(unitSectors_ - unit.sectors, run.length - within_);
        if (run.sparse) {
            sparse += take;
        } else if (!unit.pieces.empty() && unit.pieces.back().start + unit.pieces.back().length == run.start + within_) {
            unit.pieces.back().length += take;
        } else {
            unit.pieces.push_back({run.start + within_, take, false});
        }
        unit.sectors += take;
        within_ += take;
        if (within_ >= run.length) {
            ++run_;
            within_ = 0;
        }
    }
    if (unit.sectors == 0) return false;
    // No pieces means every sector was sparse. No sparse sectors means all of them lay on the
    // medium.
    unit.kind = unit.pieces.empty() ? CompressionUnit::Kind::Zeros
                : sparse == 0       ? CompressionUnit::Kind::Stored
                                    : CompressionUnit::Kind::Compressed;
    return true;
}

}  // namespace velm
