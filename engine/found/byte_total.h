#pragma once
// Byte totals summed from sizes that a medium or a scan log gave. A size
// field may say anything up to 2^64 - 1: a sum that would pass that stays
// at it instead of wrapping round to less than the sizes it was made of.
#include <atomic>
#include <cstdint>

namespace velm {

inline constexpr uint64_t kByteTotalCeiling = UINT64_MAX;

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kByteTotalCeiling - b ? kByteTotalCeiling : a + b; }

// Adds bytes to total the same way; returns the new total.
inline uint64_t AddSaturating(std::atomic<uint64_t>& total, uint64_t bytes) {
    uint64_t now = total.load();
    while (!total.compare_exchange_weak(now, SaturatingAdd(now, bytes))) {
    }
    return SaturatingAdd(now, bytes);
}

// done as a share of total, 0 to 100 (0 for a total of 0), without the
// product done x 100 wrapping for totals near the ceiling.
inline int PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100 / total;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

}  // namespace velm
