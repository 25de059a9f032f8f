#pragma once
// The FAT partition search's file-system steps, over vectors of
// folder-candidate pointers in list order (templates, so that the tests run
// them on plain structures too). Both find what the literal walks find (every
// boot candidate against every folder, every folder against every later one)
// through sorted indexes, so that a medium full of boot sectors or directory
// clusters costs little more than reading it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace velm {

namespace fat_steps {

constexpr uint32_t kNone = UINT32_MAX;

// The smallest of a row of values over a range of positions, with values
// taken out one by one (they become kNone).
class MinTree {
public:
    explicit MinTree(const std::vector<uint32_t>& values) : n_(values.size()), tree_(2 * n_, kNone) {
        std::copy(values.begin(), values.end(), tree_.begin() + std::ptrdiff_t(n_));
        for (size_t i = n_; i-- > 1;) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }
    void Remove(size_t position) {
        size_t i = position + n_;
        tree_[i] = kNone;
        for (i >>= 1; i >= 1; i >>= 1) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }
    // The smallest value at positions [first, last).
    uint32_t Min(size_t first, size_t last) const {
        uint32_t m = kNone;
        for (first += n_, last += n_; first < last; first >>= 1, last >>= 1) {
            if (first & 1) m = std::min(m, tree_[first++]);
            if (last & 1) m = std::min(m, tree_[--last]);
        }
        return m;
    }

private:
    size_t n_;
    std::vector<uint32_t> tree_;
};

// Sorts points {zero, id, index, Key()} by Key() (zero, own id, position),
// given them in ascending position: a stable radix sort by zero (two 16-bit
// digits) keeps each line in position order, which is own-id order too when
// the folders lie in sector order (as a search finds them); a line out of
// that order is sorted on its own. Linear for what a medium gives.
template <class Point>
void SortByLine(std::vector<Point>& points, std::vector<Point>& scratch, std::vector<uint32_t>& counts) {
    constexpr size_t kDigits = size_t(1) << 16;
    scratch.resize(points.size());
    counts.assign(kDigits + 1, 0);
    for (const unsigned shift : {0u, 16u}) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const Point& p : points) ++counts[((p.zero >> shift) & (kDigits - 1)) + 1];
        for (size_t d = 1; d <= kDigits; ++d) counts[d] += counts[d - 1];
        for (const Point& p : points) scratch[counts[(p.zero >> shift) & (kDigits - 1)]++] = p;
        points.swap(scratch);
    }
    auto byKey = [](const Point& a, const Point& b) { return a.Key() < b.Key(); };
    for (size_t first = 0; first < points.size();) {
        size_t last = first + 1;
        while (last < points.size() && points[last].zero == points[first].zero) ++last;
        const auto begin = points.begin() + std::ptrdiff_t(first), end = points.begin() + std::ptrdiff_t(last);
        if (!std::is_sorted(begin, end, byKey)) std::sort(begin, end, byKey);
        first = last;
    }
}

}  // namespace fat_steps

// Phase 1: a folder without a file-system number whose record lies from a
// boot candidate's cluster-zero sector to its end sector and sits exactly at
// its own cluster belongs to the first such boot candidate (in order); each
// boot candidate that gets a folder founds file system found(boot), in boot
// order, and its folders take that number (found returning 0 ends the step).
// step() is asked after every few thousand folders matched; false ends the
// step before any file system is founded.
//
// A boot candidate places cluster c at cluster-zero sector + c x sectors per
// cluster: the boot candidates with the same two values form one line, and a
// folder lies on the line of its sector - own id x cluster size, for each
// cluster size that occurs. On that line the first boot candidate whose end
// reaches the folder is the first whose running maximum of end sectors does.
template <class Folder, class Boot, class Found, class Step>
void AssignFoldersToFatBoots(const std::vector<Folder*>& folders, const std::vector<Boot>& boots, Found&& found,
                             Step&& step) {
    using fat_steps::kNone;
    if (folders.empty() || boots.empty()) return;
    struct OnLine {
        uint32_t clusterSize, clusterZero, boot, reach;
    };
    std::vector<OnLine> lines(boots.size());
    for (size_t b = 0; b < boots.size(); ++b)
        lines[b] = {uint32_t{boots[b].sectorsPerCluster}, uint32_t{boots[b].clusterZeroSector}, uint32_t(b),
                    uint32_t{boots[b].endSector}};
    auto line = [](const OnLine& l) { return std::make_pair(l.clusterSize, l.clusterZero); };
    std::sort(lines.begin(), lines.end(), [&](const OnLine& a, const OnLine& b) {
        return std::make_tuple(a.clusterSize, a.clusterZero, a.boot) <
               std::make_tuple(b.clusterSize, b.clusterZero, b.boot);
    });
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && line(lines[i]) == line(lines[i - 1]))
            lines[i].reach = std::max(lines[i].reach, lines[i - 1].reach);
        if (sizes.empty() || sizes.back() != lines[i].clusterSize) sizes.push_back(lines[i].clusterSize);
    }

    // (boot, folder) for every folder that a boot candidate takes.
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i % 4096 == 4095 && !step()) return;
        const Folder* f = folders[i];
        if (f->fileSystemNumber != 0) continue;
        const uint64_t sector = f->recordSector;
        uint32_t owner = kNone;
        for (const uint32_t size : sizes) {
            const uint64_t offset = uint64_t{f->ownId} * size;
            if (offset > sector) continue;
            const auto key = std::make_pair(size, uint32_t(sector - offset));
            auto first = std::lower_bound(lines.begin(), lines.end(), key,
                                          [&](const OnLine& l, const auto& k) { return line(l) < k; });
            auto last =
                std::upper_bound(first, lines.end(), key, [&](const auto& k, const OnLine& l) { return k < line(l); });
            auto reaching = std::lower_bound(first, last, sector,
                                             [](const OnLine& l, uint64_t s) { return uint64_t{l.reach} < s; });
            if (reaching != last) owner = std::min(owner, reaching->boot);
        }
        if (owner != kNone) taken.emplace_back(owner, uint32_t(i));
    }
    std::sort(taken.begin(), taken.end());
    for (size_t t = 0; t < taken.size();) {
        const uint32_t boot = taken[t].first;
        const uint32_t number = found(size_t(boot));
        if (!number) return;  // stopped
        for (; t < taken.size() && taken[t].first == boot; ++t) folders[taken[t].second]->fileSystemNumber = number;
    }
}

// Phase 2: file systems without a boot sector. For the first folder F0 without
// a file-system number, the first later such folder F whose own id and
// sector lie above F0's, with both own ids below both sectors, and whose
// distance in sectors over its distance in clusters is a whole cluster size k
// (1 to 128, a power of two) with F0's and F's cluster-zero sector (sector -
// own id x k) equal and positive, founds a file system: F0, F and every
// folder still without a number at its own cluster under that geometry take
// it. Without such an F, F0 gets 0xFFFFFFFF. Then the next folder without a
// number. found(k, clusterZero) returns the new number (0 ends the step);
// step(folders handled) is called after each F0 and false ends the step.
//
// Under each k the folders with the same cluster-zero sector form a line,
// sorted by own id. Every folder before F0 already has a number, so F is the
// folder of smallest position still without a number on one of F0's lines
// whose own id lies above F0's and below F0's sector (the other conditions
// follow from sharing the line): one range query per cluster size.
struct InferredFatSystem {
    uint32_t number = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterZeroSector = 0;
    uint32_t maxOwnId = 0;  // the largest own id of F and the folders that took the number after it
};
template <class Folder, class Found, class Step>
std::vector<InferredFatSystem> InferFatFileSystems(const std::vector<Folder*>& folders, Found&& found, Step&& step) {
    using fat_steps::kNone;
    constexpr uint32_t kSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
    constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
    auto zeroOf = [&](size_t i, uint32_t k) {
        return int64_t{folders[i]->recordSector} - int64_t{folders[i]->ownId} * k;
    };
    struct Point {
        uint32_t zero, id, index;
        auto Key() const { return std::make_tuple(zero, id, index); }
    };
    struct Lines {
        std::vector<Point> points;          // sorted by line, own id, position
        fat_steps::MinTree unnumbered{{}};  // positions of the folders still without a number
    };
    // The folders still without a number, read once.
    struct Open {
        uint32_t sector, id, index;
    };
    std::vector<Open> open;
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i]->fileSystemNumber == 0)
            open.push_back({uint32_t{folders[i]->recordSector}, uint32_t{folders[i]->ownId}, uint32_t(i)});
    std::vector<Lines> lines(kSizeCount);
    std::vector<Point> all, scratch;
    std::vector<uint32_t> counts;
    all.reserve(open.size());
    for (size_t s = 0; s < kSizeCount; ++s) {
        all.clear();
        for (const Open& f : open) {
            const int64_t zero = int64_t{f.sector} - int64_t{f.id} * kSizes[s];
            if (zero > 0) all.push_back({uint32_t(zero), f.id, f.index});
        }
        fat_steps::SortByLine(all, scratch, counts);
        // A folder alone on its line founds nothing.
        std::vector<Point>& kept = lines[s].points;
        for (size_t i = 0; i < all.size(); ++i)
            if ((i > 0 && all[i - 1].zero == all[i].zero) || (i + 1 < all.size() && all[i + 1].zero == all[i].zero))
                kept.push_back(all[i]);
        std::vector<uint32_t> positions(kept.size());
        for (size_t p = 0; p < kept.size(); ++p) positions[p] = kept[p].index;
        lines[s].unnumbered = fat_steps::MinTree(positions);
    }
    // The points of line zero under size s with own ids in [idFirst, idLast).
    auto range = [&](size_t s, uint32_t zero, uint64_t idFirst, uint64_t idLast) {
        const std::vector<Point>& p = lines[s].points;
        auto below = [](const Point& a, std::pair<uint32_t, uint64_t> k) {
            return std::make_pair(a.zero, uint64_t{a.id}) < k;
        };
        auto first = std::lower_bound(p.begin(), p.end(), std::make_pair(zero, idFirst), below);
        auto last = std::lower_bound(first, p.end(), std::make_pair(zero, idLast), below);
        return std::make_pair(size_t(first - p.begin()), size_t(last - p.begin()));
    };
    auto number = [&](size_t i, uint32_t value) {
        folders[i]->fileSystemNumber = value;
        for (size_t s = 0; s < kSizeCount; ++s) {
            const int64_t zero = zeroOf(i, kSizes[s]);
            if (zero <= 0) continue;
            const std::vector<Point>& p = lines[s].points;
            const Point key{uint32_t(zero), uint32_t{folders[i]->ownId}, uint32_t(i)};
            auto at = std::lower_bound(p.begin(), p.end(), key,
                                       [](const Point& a, const Point& b) { return a.Key() < b.Key(); });
            if (at != p.end() && at->Key() == key.Key()) lines[s].unnumbered.Remove(size_t(at - p.begin()));
        }
    };

    std::vector<InferredFatSystem> systems;
    size_t handled = 0;
    for (size_t i0 = 0; i0 < folders.size(); ++i0) {
        if (folders[i0]->fileSystemNumber != 0) continue;
        const uint32_t id0 = folders[i0]->ownId;
        const uint32_t sector0 = folders[i0]->recordSector;
        uint32_t best = kNone;
        size_t bestSize = 0;
        for (size_t s = 0; s < kSizeCount; ++s) {
            const int64_t zero = zeroOf(i0, kSizes[s]);
            if (zero <= 0) continue;
            const auto [first, last] = range(s, uint32_t(zero), uint64_t{id0} + 1, sector0);
            const uint32_t m = lines[s].unnumbered.Min(first, last);
            if (m < best) best = m, bestSize = s;
        }
        if (best == kNone) {
            number(i0, 0xFFFFFFFF);
        } else {
            InferredFatSystem sys;
            sys.sectorsPerCluster = kSizes[bestSize];
            sys.clusterZeroSector = uint32_t(zeroOf(i0, sys.sectorsPerCluster));
            sys.number = found(sys.sectorsPerCluster, sys.clusterZeroSector);
            if (!sys.number) break;
            number(i0, sys.number);
            number(best, sys.number);
            sys.maxOwnId = folders[best]->ownId;
            const auto [first, last] = range(bestSize, sys.clusterZeroSector, 0, uint64_t{UINT32_MAX} + 1);
            for (size_t p = first; p < last; ++p) {
                const Point point = lines[bestSize].points[p];
                if (folders[point.index]->fileSystemNumber != 0) continue;
                number(point.index, sys.number);
                sys.maxOwnId = std::max(sys.maxOwnId, point.id);
            }
            systems.push_back(sys);
        }
        if (!step(++handled)) break;
    }
    return systems;
}

}  // namespace velm
