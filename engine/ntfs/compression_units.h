#pragma once
// The compression units of a compressed NTFS attribute: its run list cut
// into units of 2^n clusters (n from the attribute header, 4 on every
// volume Windows makes). A unit whose clusters all lie on the medium is
// stored as it is; one that lies partly on the medium and partly in a
// sparse run holds an LZNT1 stream in its clusters on the medium; one that
// lies wholly in sparse runs reads as zeros (whole units of one sparse run
// come as one such unit of all of them). The last unit may be shorter than
// the others (the run list ends inside it).
#include <cstdint>

#include "engine/ntfs/runs.h"

namespace velm {

struct CompressionUnit {
    enum class Kind { Zeros, Stored, Compressed };
    Kind kind = Kind::Zeros;
    RunList pieces;        // its sectors on the medium, in order
    uint64_t sectors = 0;  // sectors of the file the unit (or the units of zeros) stands for
};

// Walks a run list unit by unit; holds the list by reference.
class CompressionUnits {
public:
    CompressionUnits(const RunList& runs, uint64_t unitSectors) : runs_(runs), unitSectors_(unitSectors) {}
    // The next unit; false after the last one.
    bool Next(CompressionUnit& unit);

private:
    const RunList& runs_;
    const uint64_t unitSectors_;
    size_t run_ = 0;
    uint64_t within_ = 0;  // sectors of runs_[run_] already taken
};

// Largest compression unit read: 2^16 clusters, and 4 MiB (16 clusters of
// 4 KiB, the largest cluster NTFS compresses, make 64 KiB).
constexpr uint32_t kMaxCompressionUnitShift = 16;
constexpr uint64_t kMaxCompressionUnitBytes = 4u << 20;

}  // namespace velm
