#include "engine/ntfs/signature_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "engine/found/candidates.h"
#include "engine/scan/dump_selected_file_system.h"
#include "engine/volume/file_system_choice.h"
#include "engine/ntfs/runs.h"
#include "engine/ntfs/scan_record_places.h"
#include "engine/scan/scan_mode.h"
#include "engine/scan/sector_search.h"
#include "engine/volume/volume_geometry.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// ---- what single sectors and records yield ----

bool IsNtfsBootSector(const uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA && std::memcmp(sector + 3, "NTFS", 4) == 0;
}

bool LooksLikeFileRecord(const uint8_t* bytes) {
    if (std::memcmp(bytes, "FILE", 4) != 0) return false;
    const uint32_t size = LoadLE16(bytes + 0x1C);
    if (size < 512 || size > 16384 || size % 512) return false;
    return bytes[510] == bytes[1022] && bytes[511] == bytes[1023];
}

ScannedRecord ExamineFileRecord(uint8_t* record, size_t length) {
    ScannedRecord r;
    uint32_t parent = 0;
    const int named = GetScanRecordName(record, length, r.times, parent, r.name);
    // 0 is also the answer for the root folder ("." under itself), which is
    // kept: its index allocation ties its volume's folders to a boot sector.
    if (!named && !(r.name == u"." && parent == 5)) return r;
    r.parentId = parent;
    const RecordBytes bytes(record, RecordWorkingSize(record, length));
    const uint8_t flags = record[0x16];
    if (flags == 3 || flags == 2) {
        r.kind = ScannedRecord::Kind::Folder;
        r.deleted = flags == 2 ? 'y' : 'n';
        r.ownId = GetFolderOwnId(bytes);
        const uint64_t lcn = GetIndexAllocationLcn(bytes.size(), bytes);
        r.indexAllocationLcn = lcn <= UINT32_MAX ? uint32_t(lcn) : 0;
        return r;
    }
    // A size field of 2^63 or more is kept as the deleted scan keeps it: the
    // file is listed, and its save copies what its runs hold and says it
    // fell short.
    uint64_t size = 0;
    GetDataSize(bytes, size);
    r.kind = ScannedRecord::Kind::File;
    r.deleted = flags == 0 ? 'y' : 'n';
    r.size = size;
    r.mftNumber = SystemFileMftNumber(r.name.c_str());
    return r;
}

void ForEachIndexFolderEntry(std::span<const uint8_t> record,
                             const std::function<void(const IndexFolderEntry&)>& visit) {
    const size_t size = std::min<uint64_t>(record.size(), uint64_t(ReadU32(record, 0x20)) + 0x18);
    uint64_t entry = 0x18 + uint64_t(ReadU32(record, 0x18));
    while (entry + 0x50 < size) {
        const uint8_t* e = record.data() + entry;
        if (LoadLE32(e + 0x48) & 0x10000000) {
            const size_t units = e[0x50];
            if (units == 0 || entry + 0x52 + 2 * units > size) return;
            const std::u16string name = ReadNtfsName(record, size_t(entry) + 0x52, units);
            IndexFolderEntry folder;
            folder.mftReference = LoadLE32(e);
            folder.parentId = LoadLE32(e + 0x10);
            folder.created = LoadLE64(e + 0x18);
            folder.name = name;
            visit(folder);
        }
        const uint16_t step = LoadLE16(e + 8);
        if (step == 0) return;
        entry += step;
    }
}

}  // namespace velm

namespace velm {

uint32_t IndexRecordOwnerIn(std::span<const uint8_t> sector) {
    const RecordBytes bytes(sector);
    if (!IsIndexRecord(bytes)) return 0;
    uint32_t owner = 0, vcn = 0;
    return GetIndexRecordOwner(bytes, owner, vcn) ? owner : 0;
}

// ---- the rightmost entry that reaches a sector ----

void RightmostReaching::Assign(const std::vector<uint64_t>& reach) {
    leaves_ = 1;
    while (leaves_ < reach.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, 0);
    std::copy(reach.begin(), reach.end(), tree_.begin() + std::ptrdiff_t(leaves_));
    for (size_t i = leaves_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
    size_ = reach.size();
}

size_t RightmostReaching::Find(size_t end, uint64_t sector) const {
    end = std::min(end, size_);
    if (end == 0) return npos;
    return Descend(1, 0, leaves_, end, sector);
}

size_t RightmostReaching::Descend(size_t node, size_t first, size_t last, size_t end, uint64_t sector) const {
    if (first >= end || tree_[node] < sector) return npos;
    if (last - first == 1) return first;
    const size_t middle = first + (last - first) / 2;
    const size_t right = Descend(2 * node + 1, middle, last, end, sector);
    return right != npos ? right : Descend(2 * node, first, middle, end, sector);
}

// ---- file-system ranges ----

uint32_t FileSystemRanges::ShapeIndex(const Shape& shape) {
    if (!runs_.empty() && shapes_[runs_.back().shape] == shape) return runs_.back().shape;
    const auto [it, added] = shapeIndex_.emplace(shape, uint32_t(shapes_.size()));
    if (added) {
        shapes_.push_back(shape);
        longest_ = std::max(longest_, shape.totalSectors);
        if (std::find(clusterSizes_.begin(), clusterSizes_.end(), shape.sectorsPerCluster) == clusterSizes_.end())
            clusterSizes_.push_back(shape.sectorsPerCluster);
    }
    return it->second;
}

void FileSystemRanges::Append(uint64_t start, const Shape& shape) {
    const uint32_t s = ShapeIndex(shape);
    if (!runs_.empty()) {
        Run& r = runs_.back();
        if (r.shape == s && r.count == 1) r.step = start - r.firstStart;
        if (r.shape == s && r.firstStart + r.step * r.count == start) {
            ++r.count;
            ++count_;
            return;
        }
    }
    runs_.push_back({count_, start, 0, 1, s});
    ++count_;
    const size_t size =
        size_t(std::find(clusterSizes_.begin(), clusterSizes_.end(), shape.sectorsPerCluster) - clusterSizes_.begin());
    if (runsOfSize_.size() <= size) runsOfSize_.resize(size + 1);
    runsOfSize_[size].push_back(runs_.size() - 1);
}

size_t FileSystemRanges::LastAtOrBelow(uint64_t sector, uint32_t sectorsPerCluster) const {
    const size_t size =
        size_t(std::find(clusterSizes_.begin(), clusterSizes_.end(), sectorsPerCluster) - clusterSizes_.begin());
    if (size >= runsOfSize_.size()) return npos;
    const std::vector<size_t>& runs = runsOfSize_[size];
    // The last run of the size starting at or below sector.
    const auto it = std::upper_bound(runs.begin(), runs.end(), sector,
                                     [&](uint64_t s, size_t r) { return s < runs_[r].firstStart; });
    if (it == runs.begin()) return npos;
    const Run& r = runs_[*(it - 1)];
    const uint64_t within = r.count == 1 ? 0 : std::min<uint64_t>(r.count - 1, (sector - r.firstStart) / r.step);
    return r.firstIndex + size_t(within);
}

FileSystemRanges::Spaced FileSystemRanges::RunAround(size_t i) const {
    const Run& r = runs_[RunOf(i)];
    return {r.firstIndex, r.firstStart, r.count == 1 ? 0 : r.step, r.count};
}

size_t FileSystemRanges::RunOf(size_t i) const {
    if (runs_.back().firstIndex <= i) return runs_.size() - 1;
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), i,
                                     [](size_t index, const Run& r) { return index < r.firstIndex; });
    return size_t(it - runs_.begin()) - 1;
}

uint64_t FileSystemRanges::StartAt(size_t i) const {
    const Run& r = runs_[RunOf(i)];
    return r.firstStart + (i - r.firstIndex) * r.step;
}

FileSystemRange FileSystemRanges::RangeAt(size_t i) const {
    const uint64_t start = StartAt(i);
    const Shape& shape = ShapeAt(i);
    return {start, start + shape.totalSectors, shape.sectorsPerCluster};
}

size_t FileSystemRanges::LowerBound(uint64_t sector) const {
    // The runs lie one after the other: the first whose last start reaches sector.
    const auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) {
        return r.firstStart + (r.count - 1) * r.step < sector;
    });
    if (it == runs_.end()) return count_;
    if (sector <= it->firstStart) return it->firstIndex;
    return it->firstIndex + size_t((sector - it->firstStart + it->step - 1) / it->step);
}

size_t FileSystemRanges::Find(uint64_t sector) const {
    const size_t i = LowerBound(sector);
    return i < count_ && StartAt(i) == sector ? i : npos;
}

FileSystemRanges FileSystemRanges::EndingAtStarts(std::span<const size_t> skip, uint64_t lowest,
                                                  const std::function<bool()>& going) const {
    constexpr size_t kAskEvery = 4096;
    // One cursor per run at its next range; the runs' ranges are shifted by
    // their own length, so the cursors are merged by the starts they give.
    struct Cursor {
        uint64_t start;
        size_t index, run, skipAt;
    };
    auto later = [](const Cursor& a, const Cursor& b) {
        return a.start != b.start ? a.start > b.start : a.index > b.index;
    };
    // Moves c past the skipped ranges and gives its start; false past its run.
    auto settle = [&](Cursor& c) {
        const Run& run = runs_[c.run];
        const size_t end = run.firstIndex + run.count;
        while (c.index < end && c.skipAt < skip.size() && skip[c.skipAt] <= c.index) {
            if (skip[c.skipAt] == c.index) ++c.index;
            ++c.skipAt;
        }
        if (c.index >= end) return false;
        c.start = run.firstStart + (c.index - run.firstIndex) * run.step - shapes_[run.shape].totalSectors;
        return true;
    };
    std::vector<Cursor> heap;
    for (size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        const uint64_t total = shapes_[run.shape].totalSectors;
        if (total == 0 || total > UINT64_MAX - lowest) continue;
        // The first range of the run whose start lies a length above lowest.
        const uint64_t low = lowest + total;
        uint64_t skipped = 0;
        if (run.firstStart < low) {
            if (run.count == 1) continue;
            skipped = (low - run.firstStart + run.step - 1) / run.step;
            if (skipped >= run.count) continue;
        }
        Cursor c{0, run.firstIndex + size_t(skipped), r, 0};
        c.skipAt = size_t(std::lower_bound(skip.begin(), skip.end(), c.index) - skip.begin());
        if (settle(c)) heap.push_back(c);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    FileSystemRanges out;
    size_t looked = 0;
    uint64_t last = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Cursor& c = heap.back();
        if (out.count_ == 0 || c.start > last) out.Append(last = c.start, shapes_[runs_[c.run].shape]);
        ++c.index;
        if (settle(c))
            std::push_heap(heap.begin(), heap.end(), later);
        else
            heap.pop_back();
        if (++looked % kAskEvery == 0 && !going()) break;
    }
    return out;
}

// ---- backup copies of NTFS boot sectors ----

bool NtfsBootBackups::Holds(const std::vector<Run>& runs, uint32_t sector) {
    const auto it =
        std::upper_bound(runs.begin(), runs.end(), sector, [](uint32_t s, const Run& r) { return s < r.first; });
    if (it == runs.begin()) return false;
    const Run& r = *(it - 1);
    const uint32_t offset = sector - r.first;
    if (r.count == 1) return offset == 0;
    return offset % r.step == 0 && offset / r.step < r.count;
}

bool NtfsBootBackups::Add(const NtfsBootCandidate& boot) {
    const Key key{boot.totalSectors, boot.sectorsPerCluster, boot.mftLcn};
    std::vector<Run>& runs = last_ && key == lastKey_ ? *last_ : sectors_[key];
    last_ = &runs;
    lastKey_ = key;
    // The earlier candidate lies a volume's length before; a volume of no
    // sectors keeps no backup.
    const uint32_t total = boot.totalSectors;
    const bool backup = total != 0 && boot.sector >= total && Holds(runs, boot.sector - total);
    if (!runs.empty()) {
        Run& r = runs.back();
        if (r.count == 1) r.step = boot.sector - r.first;
        if (uint64_t{r.first} + uint64_t{r.step} * r.count == boot.sector) {
            ++r.count;
            return backup;
        }
    }
    runs.push_back({boot.sector, 0, 1});
    return backup;
}

// ---- what the search saw of index records ----

void IndexRecordOwners::Add(uint64_t sector, uint32_t owner) {
    owners_.emplace_back(sector, owner);
    indexed_ = false;
}

void IndexRecordOwners::SetExamined(uint64_t first, uint64_t end, uint64_t readEnd) {
    first_ = first;
    end_ = std::max(first, end);
    readEnd_ = readEnd;
}

uint32_t IndexRecordOwners::OwnerAt(uint64_t sector) {
    if (sector >= readEnd_) return 0;
    if (sector >= first_ && sector < end_) {
        const auto it = std::lower_bound(owners_.begin(), owners_.end(), sector,
                                         [](const std::pair<uint64_t, uint32_t>& o, uint64_t s) { return o.first < s; });
        return it != owners_.end() && it->first == sector ? it->second : 0;
    }
    const auto known = readOwners_.find(sector);
    if (known != readOwners_.end()) return known->second;
    buffer_.Reset(sectorBytes_);
    read_(sector, buffer_.data());
    ++reads_;
    const uint32_t owner = IndexRecordOwnerIn(buffer_);
    readOwners_.emplace(sector, owner);
    return owner;
}

void IndexRecordOwners::IndexByOwner() {
    if (indexed_) return;
    std::vector<size_t> order(owners_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sectors ascend already: a stable sort by owner keeps them so.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return owners_[a].second < owners_[b].second; });
    ownerOf_.resize(order.size());
    sectorOf_.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        ownerOf_[i] = owners_[order[i]].second;
        sectorOf_[i] = owners_[order[i]].first;
    }
    // Each owner's sectors as evenly spaced runs, each run as long as its
    // first two sectors' step carries on.
    runFirst_.clear();
    for (size_t p = 0; p < sectorOf_.size();) {
        runFirst_.push_back(p);
        size_t q = p + 1;
        if (q < sectorOf_.size() && ownerOf_[q] == ownerOf_[p] && sectorOf_[q] > sectorOf_[p]) {
            const uint64_t step = sectorOf_[q] - sectorOf_[p];
            while (q + 1 < sectorOf_.size() && ownerOf_[q + 1] == ownerOf_[p] && sectorOf_[q + 1] > sectorOf_[q] &&
                   sectorOf_[q + 1] - sectorOf_[q] == step)
                ++q;
            ++q;
        }
        p = q;
    }
    indexed_ = true;
}

std::span<const uint64_t> IndexRecordOwners::RunAround(const uint64_t* at) {
    IndexByOwner();
    const size_t p = size_t(at - sectorOf_.data());
    const auto next = std::upper_bound(runFirst_.begin(), runFirst_.end(), p);
    const size_t first = *(next - 1), end = next == runFirst_.end() ? sectorOf_.size() : *next;
    return {sectorOf_.data() + first, end - first};
}

std::span<const uint64_t> IndexRecordOwners::Owned(uint32_t owner, uint64_t first, uint64_t last) {
    IndexByOwner();
    // What OwnerAt answers from the table.
    first = std::max(first, first_);
    last = std::min({last, end_ - 1, readEnd_ - 1});
    if (end_ == first_ || readEnd_ == 0 || first > last) return {};
    const auto [low, high] = std::equal_range(ownerOf_.begin(), ownerOf_.end(), owner);
    const auto from = sectorOf_.begin() + (low - ownerOf_.begin()), to = sectorOf_.begin() + (high - ownerOf_.begin());
    const auto a = std::lower_bound(from, to, first), b = std::upper_bound(a, to, last);
    return {sectorOf_.data() + (a - sectorOf_.begin()), size_t(b - a)};
}

std::vector<std::pair<uint64_t, uint64_t>> IndexRecordOwners::Unexamined(uint64_t first, uint64_t last) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const uint64_t end = last + 1;
    auto add = [&](uint64_t from, uint64_t to) {
        from = std::max(from, first);
        to = std::min({to, end, readEnd_});
        if (from < to) out.emplace_back(from, to);
    };
    add(0, first_);
    add(end_, UINT64_MAX);
    return out;
}

// ---- the ranges that prove a group of folders ----

void FindProvingRanges(const FileSystemRanges& ranges, IndexRecordOwners& owners, uint32_t owner, uint32_t lcn,
                       std::span<const uint64_t> sectors, std::vector<ProvingRange>& out,
                       const std::function<bool()>& going) {
    constexpr size_t kAskEvery = 4096;
    if (sectors.empty() || sectors.back() == 0) return;
    // The starts of the ranges that may hold a folder of the group.
    const uint64_t longest = ranges.LongestTotal();
    const uint64_t first = sectors.front() > longest ? sectors.front() - longest : 0, last = sectors.back() - 1;
    const size_t from = ranges.LowerBound(first), to = ranges.LowerBound(last + 1);
    if (from >= to) return;
    // Whether the range from start holds one of the sectors.
    auto holds = [&](uint64_t start, const FileSystemRanges::Shape& shape) {
        const auto next = std::upper_bound(sectors.begin(), sectors.end(), start);
        return next != sectors.end() && *next - start <= shape.totalSectors;
    };
    const std::vector<uint32_t>& sizes = ranges.ClusterSizes();
    auto offsetOf = [&](uint32_t k) { return uint64_t{k} * lcn; };
    // What walking the owner's index records costs: each against every
    // cluster size, and the ranges whose cluster lies where the search did
    // not look (read, each sector once).
    uint32_t kMin = UINT32_MAX, kMax = 0;
    for (const uint32_t k : sizes) kMin = std::min(kMin, k), kMax = std::max(kMax, k);
    const std::span<const uint64_t> indexes = owners.Owned(owner, first + offsetOf(kMin), last + offsetOf(kMax));
    struct Unlooked {
        size_t from, to;
        uint32_t k;
    };
    std::vector<Unlooked> unlooked;
    uint64_t byIndexes = uint64_t(indexes.size()) * sizes.size();
    for (const uint32_t k : sizes)
        for (const auto& [a, b] : owners.Unexamined(first + offsetOf(k), last + offsetOf(k))) {
            const Unlooked u{ranges.LowerBound(a - offsetOf(k)), ranges.LowerBound(b - offsetOf(k)), k};
            unlooked.push_back(u);
            byIndexes += u.to - u.from;
        }
    auto take = [&](size_t i, uint64_t start, const FileSystemRanges::Shape& shape) {
        if (holds(start, shape) && owners.OwnerAt(start + offsetOf(shape.sectorsPerCluster)) == owner)
            out.push_back({start, start + shape.totalSectors, i});
    };
    size_t looked = 0;
    auto walk = [&](size_t a, size_t b, const uint32_t* onlySize) {
        bool goingOn = true;
        ranges.ForEach(a, b, [&](size_t i, uint64_t start, const FileSystemRanges::Shape& shape) {
            if (!onlySize || shape.sectorsPerCluster == *onlySize) take(i, start, shape);
            if (++looked % kAskEvery == 0 && !going()) goingOn = false;
            return goingOn;
        });
        return goingOn;
    };
    if (to - from <= byIndexes) {
        walk(from, to, nullptr);
        return;
    }
    for (const uint64_t x : indexes) {
        for (const uint32_t k : sizes) {
            if (x < offsetOf(k)) continue;
            const uint64_t start = x - offsetOf(k);
            if (start < first || start > last) continue;
            const size_t i = ranges.Find(start);
            if (i != FileSystemRanges::npos && ranges.ShapeAt(i).sectorsPerCluster == k)
                take(i, start, ranges.ShapeAt(i));
        }
        if (++looked % kAskEvery == 0 && !going()) return;
    }
    for (const Unlooked& u : unlooked)
        if (!walk(u.from, u.to, &u.k)) return;
    std::sort(out.begin(), out.end(), [](const ProvingRange& a, const ProvingRange& b) { return a.start < b.start; });
}

// ---- the innermost proving range of each sector of a group ----

namespace {

// The inverse of x modulo m (x and m coprime; 0 for m of 1).
uint64_t InverseModulo(uint64_t x, uint64_t m) {
    if (m == 1) return 0;
    __int128 r0 = m, r1 = x % m, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const __int128 q = r0 / r1;
        const __int128 r = r0 - q * r1, t = s0 - q * s1;
        r0 = r1, r1 = r;
        s0 = s1, s1 = t;
    }
    s0 %= __int128(m);
    return uint64_t(s0 < 0 ? s0 + __int128(m) : s0);
}

}  // namespace

std::optional<uint64_t> LastCommonValue(uint64_t a, uint64_t d, uint64_t n, uint64_t b, uint64_t e, uint64_t m) {
    using Wide = unsigned __int128;
    if (n == 0 || m == 0) return std::nullopt;
    if (n == 1) d = 0;
    if (m == 1) e = 0;
    const Wide aTop = a + Wide(d) * (n - 1), bTop = b + Wide(e) * (m - 1);
    const Wide lo = std::max<Wide>(a, b), hi = std::min(aTop, bTop);
    if (lo > hi) return std::nullopt;
    auto among = [](Wide v, uint64_t first, uint64_t step, Wide top) {
        return v >= first && v <= top && (step == 0 ? v == first : (v - first) % step == 0);
    };
    if (d == 0) return among(a, b, e, bTop) ? std::optional<uint64_t>(a) : std::nullopt;
    if (e == 0) return among(b, a, d, aTop) ? std::optional<uint64_t>(b) : std::nullopt;
    // a + d t = b (mod e): t = (b - a) / g times the inverse of d / g, modulo e / g.
    const uint64_t g = std::gcd(d, e);
    const uint64_t difference = uint64_t((Wide(b % e) + e - a % e) % e);
    if (difference % g != 0) return std::nullopt;
    const uint64_t modulus = e / g;
    const uint64_t t = uint64_t(Wide(difference / g) * InverseModulo((d / g) % modulus, modulus) % modulus);
    const Wide least = a + Wide(d) * t, every = Wide(d / g) * e;
    if (least > hi) return std::nullopt;
    const Wide last = least + (hi - least) / every * every;
    return last >= lo ? std::optional<uint64_t>(uint64_t(last)) : std::nullopt;
}

bool FindInnermostProofs(const FileSystemRanges& ranges, IndexRecordOwners& owners, uint32_t owner, uint32_t lcn,
                         std::span<const uint64_t> sectors, std::vector<size_t>& out,
                         const std::function<bool()>& going, bool& stopped) {
    constexpr size_t kAskEvery = 4096;
    out.assign(sectors.size(), FileSystemRanges::npos);
    if (sectors.empty() || sectors.back() == 0) return true;
    // The window and the costs FindProvingRanges weighs.
    const uint64_t longest = ranges.LongestTotal();
    const uint64_t first = sectors.front() > longest ? sectors.front() - longest : 0, last = sectors.back() - 1;
    const size_t from = ranges.LowerBound(first), to = ranges.LowerBound(last + 1);
    if (from >= to) return true;
    const std::vector<uint32_t>& sizes = ranges.ClusterSizes();
    auto offsetOf = [&](uint32_t k) { return uint64_t{k} * lcn; };
    uint32_t kMin = UINT32_MAX, kMax = 0;
    for (const uint32_t k : sizes) kMin = std::min(kMin, k), kMax = std::max(kMax, k);
    const std::span<const uint64_t> indexes = owners.Owned(owner, first + offsetOf(kMin), last + offsetOf(kMax));
    // A cluster where the search did not look is read when asked, as the
    // walks of FindProvingRanges ask it: leave those groups to it.
    for (const uint32_t k : sizes)
        for (const auto& [a, b] : owners.Unexamined(first + offsetOf(k), last + offsetOf(k)))
            if (ranges.LowerBound(a - offsetOf(k)) < ranges.LowerBound(b - offsetOf(k))) return false;
    const uint64_t budget =
        std::min<uint64_t>(to - from, uint64_t(indexes.size()) * sizes.size()) + 4 * sectors.size() * sizes.size();
    uint64_t steps = 0;
    size_t looked = 0;
    auto goingOn = [&] {
        if (++looked % kAskEvery == 0 && !going()) stopped = true;
        return !stopped;
    };
    for (size_t n = 0; n < sectors.size(); ++n) {
        const uint64_t s = sectors[n];
        if (s == 0) continue;
        if (!goingOn()) return false;
        // Of the ranges starting below the sector those that reach it,
        // the one starting last of every cluster size.
        const uint64_t lowest = s > longest ? s - longest : 0;
        for (const uint32_t k : sizes) {
            const uint64_t offset = offsetOf(k);
            const uint64_t floor = out[n] != FileSystemRanges::npos ? std::max(lowest, ranges.StartAt(out[n])) : lowest;
            size_t i = ranges.LastAtOrBelow(s - 1, k);
            while (i != FileSystemRanges::npos) {
                const FileSystemRanges::Spaced run = ranges.RunAround(i);
                const uint64_t start = run.start + (i - run.first) * run.step;
                if (start < floor) break;
                if (++steps > budget) return false;
                if (!goingOn()) return false;
                // The ranges of this run from i down that reach the sector:
                // from low up, their clusters from lowCluster to cluster.
                const uint64_t total = ranges.ShapeAt(i).totalSectors;
                const uint64_t least = std::max(floor, s > total ? s - total : 0);
                // The next range down at or below sector, past this run's
                // ranges that do not reach the sector.
                auto below = [&](uint64_t sector) {
                    if (sector >= run.start && sector < least) {
                        if (run.start == 0) return FileSystemRanges::npos;
                        sector = run.start - 1;
                    }
                    return ranges.LastAtOrBelow(sector, k);
                };
                if (start < least) {
                    i = below(start);
                    continue;
                }
                const size_t low =
                    run.first + (least <= run.start ? 0 : size_t((least - run.start + run.step - 1) / run.step));
                const uint64_t lowCluster = run.start + (low - run.first) * run.step + offset, cluster = start + offset;
                // The owner's last index record at or below this range's cluster.
                const auto at = std::upper_bound(indexes.begin(), indexes.end(), cluster);
                if (at == indexes.begin()) break;
                const uint64_t x = *(at - 1);
                if (x < lowCluster) {
                    // None meets these ranges: on from the range whose
                    // cluster may begin that record.
                    i = x < offset ? FileSystemRanges::npos : below(x - offset);
                    continue;
                }
                // The run of records up to that one, inside what Owned gave.
                const std::span<const uint64_t> records = owners.RunAround(&*(at - 1));
                const uint64_t* first = std::max(records.data(), indexes.data());
                const uint64_t count = uint64_t(&*(at - 1) - first) + 1;
                const uint64_t recordStep = count > 1 ? first[1] - first[0] : 0;
                const std::optional<uint64_t> meet =
                    LastCommonValue(lowCluster, run.step, i - low + 1, *first, recordStep, count);
                if (meet) {
                    out[n] = low + (run.step == 0 ? 0 : size_t((*meet - lowCluster) / run.step));
                    break;
                }
                // Neither meets the other above the higher of their lowest.
                const uint64_t bottom = std::max(lowCluster, *first) - offset;
                i = bottom == 0 ? FileSystemRanges::npos : below(bottom - 1);
            }
        }
    }
    return true;
}

// ---- the innermost file system that holds a sector ----

InnermostRanges::InnermostRanges(const std::vector<FileSystemRange>& systems) {
    std::vector<size_t> order(systems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Of equal starts the first comes last, where the search from the right
    // meets it first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return systems[a].start != systems[b].start ? systems[a].start < systems[b].start : a > b;
    });
    std::vector<uint64_t> reach;
    for (const size_t i : order) {
        starts_.push_back(systems[i].start);
        index_.push_back(i);
        reach.push_back(systems[i].end);
    }
    reaching_.Assign(reach);
}

int64_t InnermostRanges::Find(uint64_t sector) const {
    const size_t below = size_t(std::lower_bound(starts_.begin(), starts_.end(), sector) - starts_.begin());
    const size_t p = reaching_.Find(below, sector);
    return p == RightmostReaching::npos ? -1 : int64_t(index_[p]);
}

}  // namespace velm

// ---- the worker ----

namespace velm {

const char16_t kNtfsStep1Text[] = u"Step 1/5 :- Searching MFTs, Index Allocations signatures. Please Wait...";
const char16_t kNtfsStep2Text[] = u"Step 2/5 :- Assigning MFT Numbers to Folders. Please Wait...  ";
const char16_t kNtfsStep3Text[] = u"Step 3/5 :- Assigning MFT Numbers to Files. Please Wait...  ";
const char16_t kNtfsStep4Text[] = u"Step 4.1/5 :- Analysing File System. Please Wait...  ";

namespace {

// One request per MiB: the medium, not the request count, sets the pace.
constexpr uint32_t kBlockBytes = 2048 * 512;
constexpr uint32_t kIndexReadBytes = 8 * 512;
constexpr uint32_t kMaxIndexRecordBytes = 0x10000;

template <class Node>
std::vector<Node*> ToVector(Node* head) {
    std::vector<Node*> nodes;
    for (Node* n = head; n; n = n->next) nodes.push_back(n);
    return nodes;
}

class SignatureScan {
public:
    explicit SignatureScan(AnalysisHost& host)
        : host_(host),
          device_(SelectedDevicePath()),
          sectorBytes_(SourceSectorSize()),
          indexOwners_(sectorBytes_, [this](uint64_t sector, uint8_t* buffer) { ReadAt(sector, 1, buffer); }) {
        progress_.callCounter = &counter_;
        progress_.kind = 'e';
    }

    void Run() {
        ResetScanCandidates();
        g_CurrentVolumeIndex = 1;
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep1Text);
        Search();
        g_ScanRecordPlaces.Seal();
        ClearStop();
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep2Text);
        folders_ = ToVector(g_FolderCandidateHead);
        AssignFolderIds();
        ClearStop();
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep3Text);
        NumberAll();
        ClearStop();
        FileSystems();
        ClearStop();
        AssignLeftoverFolders(folders_, systems_);
    }

private:
    bool Stopped() const { return host_.flags.stopRequested.load() != 0; }
    void ClearStop() { host_.flags.stopRequested = 0; }
    void Bar(uint64_t done, uint64_t total) {
        const int percent = total ? int(std::min<uint64_t>(100, done * 100 / total)) : 100;
        if (percent != lastPercent_) host_.SetProgressBar(lastPercent_ = percent);
    }
    // One count text per percent of the bar, and the last one.
    void CountText(const char* format, long long done, long long total) {
        const int percent = total > 0 ? int(std::min<long long>(100, done * 100 / total)) : 100;
        if (percent == lastTextPercent_ && done != total) return;
        lastTextPercent_ = percent;
        host_.SetControlText(AnalysisControl::SectorText, CountedText(format, done, total));
    }
    void ReadAt(uint64_t sector, uint32_t count, uint8_t* buffer) {
        ReadSectors(device_.c_str(), sector, count, buffer);
    }

    // Step 1: every sector of the area.
    void Search() {
        const uint64_t first = SearchAreaStart();
        uint64_t examinedEnd = first;
        SearchSourceArea(host_, sectorBytes_, kBlockBytes, progress_,
                         [&](const uint8_t* p, size_t available, uint64_t sector) {
                             examinedEnd = sector + 1;
                             if (!Examine(p, available, sector)) return;
                             progress_.detailsHidden = host_.DetailsHidden();
                             progress_.position = sector;
                             progress_.folders = uint32_t(g_FolderCandidateCount);
                             progress_.files = uint32_t(g_FileCandidateCount);
                             progress_.indexRecords = uint32_t(g_IndexRecordCount);
                             host_.UpdateProgress(progress_);
                         });
        // What the later steps ask of sectors the search did not look at is
        // read then; ReadSectors gives zeros past the source's end sector.
        const int64_t end = g_SourceEndSector.load();
        indexOwners_.SetExamined(first, examinedEnd, end > 0 ? uint64_t(end) + 1 : UINT64_MAX);
    }

    // One sector; false when it is skipped without a progress report (a
    // "FILE" signature that fails the record test).
    bool Examine(const uint8_t* p, size_t available, uint64_t sector) {
        // Candidates keep 32-bit sectors; what lies beyond cannot be recorded.
        const bool recordable = sector <= UINT32_MAX;
        if (std::memcmp(p, "FILE", 4) == 0) return recordable ? TakeFileRecord(p, available, sector) : false;
        if (std::memcmp(p, "INDX", 4) == 0) {
            uint32_t owner = 0, vcn = 0;
            if (recordable && GetIndexRecordOwner(RecordBytes(p, std::min<size_t>(512, available)), owner, vcn)) {
                indexes_.push_back({uint32_t(sector), owner, vcn, 0xFFFFFFFF, nullptr});
                ++g_IndexRecordCount;
            }
            // What a folder's index allocation finds here in step 4, where
            // the whole sector is read.
            const uint32_t proving = IndexRecordOwnerIn(std::span<const uint8_t>(p, sectorBytes_));
            if (proving) indexOwners_.Add(sector, proving);
        } else if (recordable && IsNtfsBootSector(p)) {
            NtfsBootCandidate boot{};
            if (ReadNtfsBootCandidate(p, sectorBytes_, uint32_t(sector), boot)) {
                ++g_BootCandidateCount;
                hadBoots_ = true;
                // A boot sector without a cluster size proves nothing; the
                // ones after it still may.
                if (!backups_.Add(boot) && boot.sectorsPerCluster != 0)
                    ranges_.Append(boot.sector, {boot.totalSectors, boot.sectorsPerCluster, boot.mftRecordSectors,
                                                 boot.indexRecordSectors});
            }
        }
        return true;
    }

    bool TakeFileRecord(const uint8_t* p, size_t available, uint64_t sector) {
        const size_t size = LoadLE16(p + 0x1C);
        if (size < 512 || size > 16384 || size % 512) return false;
        // The record and the second stride's end that the test compares.
        const size_t need = std::max<size_t>(size, 1024);
        record_.assign(need, 0);
        if (need <= available) {
            std::memcpy(record_.data(), p, need);
        } else {
            const uint32_t count = uint32_t((need + sectorBytes_ - 1) / sectorBytes_);
            readBuffer_.Reset(size_t(count) * sectorBytes_);
            ReadAt(sector, count, readBuffer_.data());
            std::memcpy(record_.data(), readBuffer_.data(), need);
        }
        if (!LooksLikeFileRecord(record_.data())) return false;
        const ScannedRecord r = ExamineFileRecord(record_.data(), size);
        if (r.kind != ScannedRecord::Kind::None && TakeSpreadRecord(sector, size, r.kind)) return true;
        const uint32_t t[6] = {uint32_t(r.times.modified), uint32_t(r.times.modified >> 32),
                               uint32_t(r.times.created),  uint32_t(r.times.created >> 32),
                               uint32_t(r.times.accessed), uint32_t(r.times.accessed >> 32)};
        if (r.kind == ScannedRecord::Kind::Folder) {
            AppendFolderCandidate(&g_FolderCandidateHead, r.name.c_str(), uint8_t(r.deleted), r.parentId, r.ownId,
                                  uint32_t(sector), t[0], t[1], t[2], t[3], t[4], t[5], r.indexAllocationLcn, 0);
        } else if (r.kind == ScannedRecord::Kind::File) {
            AppendFileCandidate(&g_FileCandidateHead, r.name.c_str(), uint8_t(r.deleted), uint32_t(r.size),
                                uint32_t(r.size >> 32), r.parentId, r.mftNumber, uint32_t(sector), t[0], t[1], t[2],
                                t[3], t[4], t[5]);
        } else {
            return true;
        }
        progress_.lastName = r.name;
        return true;
    }

    // An extension record is no file of its own: where it lies is kept for
    // the file of its base record (true). A file with an attribute list is
    // marked, to be read across its records when it becomes a found file.
    bool TakeSpreadRecord(uint64_t sector, size_t size, ScannedRecord::Kind kind) {
        const RecordBytes bytes(record_.data(), size);
        const uint64_t base = BaseRecordReference(bytes);
        if (base != 0) {
            uint32_t own = 0;
            if (RecordOwnNumber(bytes, own)) g_ScanRecordPlaces.AddExtensionRecord(own, ReferenceRecordNumber(base), sector);
            return true;
        }
        Attribute list;
        if (kind == ScannedRecord::Kind::File && FindAttributeList(bytes, list)) g_ScanRecordPlaces.AddSpreadFile(sector);
        return false;
    }

    // Step 2: own ids from the folder entries of the index records.
    void AssignFolderIds() {
        IndexEntryMatcher<FolderCandidate> matcher(folders_);
        const uint32_t first = std::max<uint32_t>(1, kIndexReadBytes / sectorBytes_);
        IoBuffer buffer;
        lastPercent_ = lastTextPercent_ = -1;
        long long handled = 0;
        const long long total = static_cast<long long>(indexes_.size());
        for (const IndexRecordNode& node : indexes_) {
            CheckInWorker();
            buffer.Reset(size_t(first) * sectorBytes_);
            ReadAt(node.sector, first, buffer.data());
            const uint64_t size = uint64_t(LoadLE32(buffer.data() + 0x20)) + 0x18;
            if (size > 0x18 && size <= kMaxIndexRecordBytes) {
                const uint32_t sectors = uint32_t((size + sectorBytes_ - 1) / sectorBytes_);
                if (sectors > first) {
                    buffer.Reset(size_t(sectors) * sectorBytes_);
                    ReadAt(node.sector, sectors, buffer.data());
                }
                // A torn index record could pair entries with wrong bytes.
                if (ApplyMftFixups(buffer.data(), size_t(size)))
                    ForEachIndexFolderEntry(std::span<const uint8_t>(buffer.data(), size_t(size)),
                                            [&](const IndexFolderEntry& e) { matcher.Offer(e); });
            }
            ++handled;
            Bar(uint64_t(handled), uint64_t(total));
            CountText("Assigning Folders Mft Number's : %lld/%lld", handled, total);
            if (Stopped()) break;
        }
    }

    // Step 3: running numbers for the rest.
    void NumberAll() {
        const std::vector<FileCandidate*> files = ToVector(g_FileCandidateHead);
        const long long total = static_cast<long long>(folders_.size() + files.size() + indexes_.size());
        lastPercent_ = lastTextPercent_ = -1;
        NumberCandidates(files, folders_, [&](size_t done) {
            Bar(done, uint64_t(total));
            CountText("Assigning File Mft Number's : %lld/%lld", static_cast<long long>(done), total);
            return !Stopped();
        });
    }

    // Step 4: the file systems that the folders' index allocations prove.
    void FileSystems() {
        size_t firstVcn = 0;
        for (const IndexRecordNode& node : indexes_) firstVcn += node.vcn == 0;
        g_IndexRecordCount = int(firstVcn);
        host_.SetProgressBar(100);
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep4Text);
        if (!hadBoots_) {
            const VolumeGeometry& g = g_ScanVolumeGeometry;
            const uint64_t start = SearchAreaStart();
            const uint64_t end = uint64_t(std::max<int64_t>(0, g_SourceEndSector.load()));
            ranges_.Append(start, {end > start ? end - start : 0, g.sectorsPerCluster, g.mftRecordSectors,
                                   g.indexRecordSectors});
            noBootEnd_ = end;
        }
        lastPercent_ = lastTextPercent_ = -1;
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(
            folders_, ranges_, indexOwners_, SearchAreaStart(),
            [&](size_t done, size_t total) {
                CheckInWorker();
                Bar(done, total);
                CountText("Assigning File system : %lld/%lld", static_cast<long long>(done),
                          static_cast<long long>(total));
                return !Stopped();
            },
            [&] {
                CheckInWorker();
                return !Stopped();
            });
        // The file systems in the order of their starts.
        const int before = g_FileSystemCount;
        for (const ProvenFileSystem& system : proven.systems) {
            ++g_FileSystemCount;
            const FileSystemRanges::Shape& shape = system.shape;
            FileSystemRange range{system.start, system.start + shape.totalSectors, shape.sectorsPerCluster};
            if (!hadBoots_) range.end = noBootEnd_;
            AppendFileSystemCandidate(&g_FileSystemListHead, uint32_t(range.start), uint32_t(range.start >> 32),
                                      uint32_t(range.end), uint32_t(range.end >> 32), shape.sectorsPerCluster, u"NTFS",
                                      0, 0, 0, 0, 0, 0, 0, shape.mftRecordSectors, shape.indexRecordSectors);
            systems_.push_back(range);
            char count[16];
            std::snprintf(count, sizeof count, "%d", g_FileSystemCount);
            host_.SetControlText(AnalysisControl::StepText, std::u16string(kNtfsStep4Text) +
                                                                u"    File System Enumerated :- " +
                                                                std::u16string(count, count + std::strlen(count)));
        }
        for (size_t i = 0; i < folders_.size(); ++i)
            if (proven.of[i] >= 0) folders_[i]->fileSystemNumber = uint32_t(before) + 1 + uint32_t(proven.of[i]);
    }

    AnalysisHost& host_;
    const std::string device_;
    const uint32_t sectorBytes_;
    AnalysisProgress progress_;
    int counter_ = 0;
    int lastPercent_ = -1;
    int lastTextPercent_ = -1;
    std::vector<uint8_t> record_;
    IoBuffer readBuffer_;
    // The boot candidates' ranges, the backups and the ones without a
    // cluster size left out (a medium may hold a boot sector at every sector).
    NtfsBootBackups backups_;
    FileSystemRanges ranges_;
    bool hadBoots_ = false;
    uint64_t noBootEnd_ = 0;
    std::vector<IndexRecordNode> indexes_;
    IndexRecordOwners indexOwners_;
    std::vector<FolderCandidate*> folders_;
    std::vector<FileSystemRange> systems_;
};

// The savers read the chosen volume's files through its $MFT: where it lies
// by the volume's own boot sector or, when the volume's first sectors are
// lost, by the backup copy in its last sector (where its range ends). Nothing
// of another volume read before stays behind.
void TakeMftPlacesOf(int n) {
    VolumeGeometry& scan = g_ScanVolumeGeometry;
    scan.mftStart = scan.mftMirrStart = 0;
    const FileSystemCandidate* fs = FoundFileSystem(n);
    VolumeGeometry found{};
    if (fs && ReadNtfsGeometry(fs->startSector, fs->endSector, found) &&
        found.sectorsPerCluster == scan.sectorsPerCluster) {
        scan.mftStart = found.mftStart;
        scan.mftMirrStart = found.mftMirrStart;
    }
}

void EndPass(AnalysisHost& host) {
    if (g_RangeScan) {
        host.StopTimer(AnalysisTimer::Clock);
        EndAnalysis(host, AnalysisEnd::PartitionPassDone);
    } else {
        EndAnalysis(host, AnalysisEnd::AnalysisDone);
    }
}

}  // namespace

void NtfsSignatureScanThreadProc(AnalysisHost& host) {
    host.flags.stopRequested = 0;
    host.ShowControl(AnalysisControl::StepText, true);
    host.ShowControl(AnalysisControl::SectorText, true);
    // What an earlier scan met lies on another volume or source.
    g_ScanRecordPlaces.Clear();
    if (g_ReplayingScanLog) {
        ReplayScanLog(host);
        EndPass(host);
        return;
    }
    SignatureScan(host).Run();
    if (!g_RangeScan) {
        DumpSelectedFileSystem(host, 1);
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
    }
    EndPass(host);
}

void NtfsPartitionDumpThreadProc(AnalysisHost& host) {
    const int n = FileSystemNumberFromPartitionName(g_SourcePartitionName);
    g_CurrentVolumeIndex = n;
    // A replayed log's records are that file system's result already: a
    // second dump would list its "Lost" file twice.
    if (!g_ReplayingScanLog) {
        TakeMftPlacesOf(n);
        DumpSelectedFileSystem(host, int16_t(n));
    }
    host.StopTimer(AnalysisTimer::ActivityBar);
    host.StopTimer(AnalysisTimer::Clock);
    EndAnalysis(host, AnalysisEnd::AnalysisDone);
}

}  // namespace velm
