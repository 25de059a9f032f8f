// The NTFS signature scan's steps that list the file systems, each against a
// plain literal version and on hostile candidate lists: volumes whose first
// boot sector is lost found from their backups, the backup boot sectors and
// the ranges of the others, the assigning step's count, and the file system
// of the folders that nothing proves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/ntfs/signature_scan.h"
#include "tests/formatted/signature_steps_support.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::formatted::FakeMedium;
using test::formatted::Folder;
using test::formatted::LiteralInnermostProofs;
using test::formatted::MakeProofCases;
using test::formatted::NoStop;
using test::formatted::Pointers;
using test::formatted::ProofCase;
using test::formatted::RangesOf;

// Step 4 with its second look, as a plain walk: the innermost proofs over the
// ranges; then, of the folders left, those over the ranges that end where an
// unproven range starts (as long as it; none of no sectors, none below
// lowest; of equal starts the first range's); the file systems in the order
// of their starts, of equal starts a range's own first.
struct LiteralSystems {
    std::vector<FileSystemRange> systems;
    std::vector<int64_t> of;
    size_t fromBackups = 0;  // the systems the second look found
};
LiteralSystems LiteralLostStarts(const std::vector<Folder>& folders, const std::vector<FileSystemRange>& ranges,
                                 uint64_t lowest, FakeMedium& medium) {
    const std::vector<int64_t> own = LiteralInnermostProofs(folders, ranges, medium);
    const std::set<int64_t> proven(own.begin(), own.end());
    std::map<uint64_t, FileSystemRange> byStart;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const uint64_t total = ranges[r].end - ranges[r].start;
        if (proven.count(int64_t(r)) || total == 0 || ranges[r].start < lowest + total) continue;
        byStart.emplace(ranges[r].start - total,
                        FileSystemRange{ranges[r].start - total, ranges[r].start, ranges[r].sectorsPerCluster});
    }
    std::vector<FileSystemRange> lost;
    for (const auto& [start, range] : byStart) lost.push_back(range);
    std::vector<Folder> rest;
    std::vector<size_t> restIndex;
    for (size_t i = 0; i < folders.size(); ++i)
        if (own[i] < 0) rest.push_back(folders[i]), restIndex.push_back(i);
    const std::vector<int64_t> lostOwn = LiteralInnermostProofs(rest, lost, medium);
    // (start, own 0 or lost 1, index) of every file system proven.
    std::set<std::tuple<uint64_t, int, int64_t>> listed;
    for (const int64_t r : own)
        if (r >= 0) listed.insert({ranges[size_t(r)].start, 0, r});
    for (const int64_t r : lostOwn)
        if (r >= 0) listed.insert({lost[size_t(r)].start, 1, r});
    LiteralSystems out;
    std::map<std::pair<int, int64_t>, int64_t> number;
    for (const auto& [start, kind, r] : listed) {
        number[{kind, r}] = int64_t(out.systems.size());
        out.systems.push_back(kind == 0 ? ranges[size_t(r)] : lost[size_t(r)]);
        out.fromBackups += kind == 1;
    }
    out.of.assign(folders.size(), -1);
    for (size_t i = 0; i < folders.size(); ++i)
        if (own[i] >= 0) out.of[i] = number.at({0, own[i]});
    for (size_t k = 0; k < rest.size(); ++k)
        if (lostOwn[k] >= 0) out.of[restIndex[k]] = number.at({1, lostOwn[k]});
    return out;
}

// File systems as (start, end, sectors per cluster), to compare.
using Listed = std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>;
Listed ListedOf(const std::vector<FileSystemRange>& systems) {
    Listed out;
    for (const FileSystemRange& r : systems) out.emplace_back(r.start, r.end, r.sectorsPerCluster);
    return out;
}
Listed ListedOf(const ProvenFileSystems& proven) {
    Listed out;
    for (const ProvenFileSystem& s : proven.systems)
        out.emplace_back(s.start, s.start + s.shape.totalSectors, s.shape.sectorsPerCluster);
    return out;
}

TEST(SignatureSteps, AVolumeWhoseFirstBootSectorIsLostIsFoundFromTheBackupInItsLastSector) {
    // A volume proven by its own boot sector at 5000 (4000 sectors); one
    // whose first boot sector is lost, founded by its backup at 14000 (4000
    // sectors on); one whose backup at 20500 places it at 300, below the
    // area's start in one case; a boot sector at 3000 of 4000 sectors, whose
    // volume would begin before the medium; a range of no sectors.
    const std::vector<FileSystemRange> ranges = {
        {3000, 7000, 8}, {5000, 9000, 8}, {8000, 8000, 8}, {14000, 18000, 4}, {20500, 40700, 1}};
    // (record sector, own id, LCN): one of the first volume; one that the
    // first volume's range would prove if it were moved before itself (an
    // own range is never moved); two of the lost volume; one of the volume
    // from 300; one that nothing proves.
    const uint32_t values[][3] = {{5100, 20, 10},  {1500, 21, 11}, {11000, 30, 12},
                                  {13000, 31, 13}, {600, 40, 14},  {11500, 50, 15}};
    std::vector<Folder> folders(6);
    for (size_t i = 0; i < folders.size(); ++i) folders[i] = {u"d", {}, 5, values[i][1], values[i][0], values[i][2], 0};
    FakeMedium medium;
    medium.owners[5000 + 8 * 10] = 20;
    medium.owners[1000 + 8 * 11] = 21;
    medium.owners[10000 + 4 * 12] = 30;
    medium.owners[10000 + 4 * 13] = 31;
    medium.owners[300 + 14] = 40;
    const struct {
        const char* name;
        uint64_t lowest;
        Listed systems;
        std::vector<int64_t> of;
    } cases[] = {
        {"area from 0", 0, {{300, 20500, 1}, {5000, 9000, 8}, {10000, 14000, 4}}, {1, -1, 2, 2, 0, -1}},
        {"area from 500", 500, {{5000, 9000, 8}, {10000, 14000, 4}}, {0, -1, 1, 1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedium literalMedium = medium;
        const LiteralSystems literal = LiteralLostStarts(folders, ranges, c.lowest, literalMedium);
        EXPECT_EQ(ListedOf(literal.systems), c.systems);
        EXPECT_EQ(literal.of, c.of);
        IndexRecordOwners seen = medium.Seen(0, 50000);
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(Pointers(folders), RangesOf(ranges), seen,
                                                                      c.lowest, NoStop(), [] { return true; });
        EXPECT_EQ(ListedOf(proven), c.systems);
        EXPECT_EQ(proven.of, c.of);
    }
    // A stop in the first pass, or as the second begins, leaves out what the
    // second would have found.
    for (const bool inFirst : {true, false}) {
        SCOPED_TRACE(inFirst ? "stopped in the first pass" : "stopped in the second");
        IndexRecordOwners seen = medium.Seen(0, 50000);
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(
            Pointers(folders), RangesOf(ranges), seen, 0, [&](size_t, size_t) { return !inFirst; },
            [] { return false; });
        for (const ProvenFileSystem& s : proven.systems) EXPECT_EQ(s.start, 5000u);
        for (const size_t lost : {2, 3, 4}) EXPECT_EQ(proven.of[lost], -1) << lost;
    }
}

TEST(SignatureSteps, LostVolumeStartsOnHostileListsAsThePlainWalk) {
    std::mt19937 rng(37);
    for (ProofCase& c : MakeProofCases(rng, 700)) {
        // Some of the folders lie a volume before the ranges, with index
        // records where such a volume would place their index (none where
        // that volume would begin before the medium).
        size_t before = 0;
        for (size_t k = 0; k < 40; ++k) {
            const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
            const uint64_t total = r.end - r.start;
            if (total == 0 || r.start < total + 1) continue;
            Folder f;
            f.recordSector = uint32_t(r.start - total + 1 + rng() % total);
            f.ownId = 5 + rng() % 4, f.indexAllocationLcn = 1 + rng() % 6;
            c.folders.push_back(f);
            c.medium.owners[r.start - total + uint64_t(r.sectorsPerCluster) * f.indexAllocationLcn] = f.ownId;
            ++before;
        }
        std::stable_sort(c.folders.begin(), c.folders.end(),
                         [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        const uint64_t lowest = c.ranges.front().start / 2;
        SCOPED_TRACE(c.name);
        FakeMedium literalMedium = c.medium, fastMedium = c.medium;
        const LiteralSystems literal = LiteralLostStarts(c.folders, c.ranges, lowest, literalMedium);
        IndexRecordOwners seen = fastMedium.Seen(0, UINT64_MAX);
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(Pointers(c.folders), RangesOf(c.ranges), seen,
                                                                      lowest, NoStop(), [] { return true; });
        ASSERT_EQ(ListedOf(proven), ListedOf(literal.systems));
        ASSERT_EQ(proven.of, literal.of);
        EXPECT_EQ(literal.fromBackups > 0, before > 0);
        EXPECT_EQ(seen.Reads(), 0u);
    }
}

// The medium of lost volumes' backups: every 16 sectors k the backup boot
// sector of a volume whose first boot sector is lost, its volume half the
// medium and 8 L - 4 (mod 16) sectors more, a copy of the root's record whose
// index allocation lies at LCN L + 2 k, and an index record of the root 4
// sectors on. No range proves a folder from its own start; the range ending
// at each copy proves every folder whose cluster falls on an index record.
ProofCase LostBackupsCase(uint32_t copies, uint32_t rootLcn) {
    ProofCase c{"lost volumes' backups, root at LCN " + std::to_string(rootLcn), {}, {}, {}};
    c.medium.zerosFrom = 16 * uint64_t(copies);  // the medium's end
    const uint64_t total = uint64_t(copies) * 8 + (8 * uint64_t(rootLcn) - 4) % 16;
    for (uint32_t k = 0; k < copies; ++k) {
        c.ranges.push_back({16 * uint64_t(k), 16 * uint64_t(k) + total, 8});
        c.medium.owners[16 * uint64_t(k) + 4] = 5;
        Folder f;
        f.name = u".", f.parentId = 5, f.ownId = 5;
        f.recordSector = 16 * k + 1, f.indexAllocationLcn = rootLcn + 2 * k;
        c.folders.push_back(f);
    }
    return c;
}

TEST(SignatureSteps, LostVolumesOfBackupsEvery16SectorsAsThePlainWalkInAFewStepsAFolder) {
    for (const uint32_t lcn : {517u, 516u}) {
        SCOPED_TRACE(lcn);
        ProofCase small = LostBackupsCase(600, lcn);
        FakeMedium literalMedium = small.medium;
        const LiteralSystems literal = LiteralLostStarts(small.folders, small.ranges, 0, literalMedium);
        IndexRecordOwners seen = small.medium.Seen(0, 16 * 600);
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(Pointers(small.folders), RangesOf(small.ranges),
                                                                      seen, 0, NoStop(), [] { return true; });
        ASSERT_EQ(ListedOf(proven), ListedOf(literal.systems));
        ASSERT_EQ(proven.of, literal.of);
        EXPECT_GT(literal.fromBackups, 150u);
        EXPECT_EQ(literal.fromBackups, literal.systems.size());

        // Each folder is a group of its own whose candidate ranges and index
        // records span half the medium: its proof comes down to the range
        // ending at the right copy in a few steps, where a walk of them asks
        // going() every few thousand, for each folder again.
        const uint32_t copies = 20000;
        ProofCase big = LostBackupsCase(copies, lcn);
        IndexRecordOwners bigSeen = big.medium.Seen(0, 16 * uint64_t(copies));
        size_t asked = 0;
        const ProvenFileSystems found = ProveFileSystemsOrLostStarts(
            Pointers(big.folders), RangesOf(big.ranges), bigSeen, 0, [&](size_t, size_t) { return ++asked; },
            [&] { return ++asked; });
        // Once after each group in either pass, and a few times besides.
        EXPECT_LT(asked, 2 * copies + copies / 50);
        EXPECT_GT(found.systems.size(), copies / 4);
        EXPECT_EQ(bigSeen.Reads(), 0u);
        // A stop amid the second pass ends it at the question that gave it.
        const size_t stopAt = copies + copies / 4;
        asked = 0;
        const ProvenFileSystems stopped = ProveFileSystemsOrLostStarts(
            Pointers(big.folders), RangesOf(big.ranges), bigSeen, 0, [&](size_t, size_t) { return ++asked < stopAt; },
            [&] { return ++asked < stopAt; });
        EXPECT_EQ(asked, stopAt);
        EXPECT_LT(stopped.systems.size(), found.systems.size());
    }
}

// The boot candidates of hostile media, in the order a search finds them.
struct BootCase {
    const char* name;
    std::vector<NtfsBootCandidate> boots;
};

std::vector<BootCase> MakeBootCases(std::mt19937& rng, uint32_t n) {
    auto boot = [](uint32_t sector, uint32_t total, uint32_t spc, uint32_t mftLcn, uint32_t mirr) {
        NtfsBootCandidate b{};
        b.sector = sector, b.totalSectors = total, b.sectorsPerCluster = spc, b.mftLcn = mftLcn;
        b.mftMirrLcn = mirr, b.mftRecordSectors = 2, b.indexRecordSectors = 8;
        return b;
    };
    std::vector<BootCase> cases;
    BootCase every{"one boot sector at every sector", {}};
    for (uint32_t i = 0; i < n; ++i) every.boots.push_back(boot(100 + i, 64, 8, 4, 2));
    cases.push_back(std::move(every));
    BootCase third{"at every third sector, its backups among them", {}};
    for (uint32_t i = 0; i < n; ++i) third.boots.push_back(boot(3 * i, 63, 8, 4, 2));
    cases.push_back(std::move(third));
    BootCase alternating{"two boot sectors in turn", {}};
    for (uint32_t i = 0; i < n; ++i) alternating.boots.push_back(boot(i, i % 2 ? 40 : 41, 8, 4, i % 2));
    cases.push_back(std::move(alternating));
    BootCase random{"random", {}};
    const uint32_t totals[] = {0, 6, 12}, sizes[] = {0, 8};
    for (uint32_t i = 0, at = 0; i < n; ++i) {
        at += 1 + rng() % 5;
        random.boots.push_back(boot(at, totals[rng() % 3], sizes[rng() % 2], 4 + rng() % 2, rng() % 3));
    }
    cases.push_back(std::move(random));
    return cases;
}

TEST(SignatureSteps, BackupBootSectorsAndRangesAsEveryCandidateComparedWithEveryEarlierOne) {
    std::mt19937 rng(29);
    for (const BootCase& c : MakeBootCases(rng, 3000)) {
        SCOPED_TRACE(c.name);
        NtfsBootBackups backups;
        FileSystemRanges ranges;
        std::vector<NtfsBootCandidate> literal;  // the ranges' boot sectors
        size_t copies = 0;
        for (size_t b = 0; b < c.boots.size(); ++b) {
            const NtfsBootCandidate& q = c.boots[b];
            bool backup = false;
            for (size_t a = 0; a < b; ++a) {
                const NtfsBootCandidate& p = c.boots[a];
                backup |= uint64_t(q.sector) == uint64_t(p.sector) + p.totalSectors &&
                          q.totalSectors == p.totalSectors && q.sectorsPerCluster == p.sectorsPerCluster &&
                          q.mftLcn == p.mftLcn;
            }
            ASSERT_EQ(backups.Add(q), backup) << b;
            copies += backup;
            if (backup || q.sectorsPerCluster == 0) continue;
            literal.push_back(q);
            ranges.Append(q.sector, {q.totalSectors, q.sectorsPerCluster, q.mftRecordSectors, q.indexRecordSectors});
        }
        if (std::string(c.name) != "two boot sectors in turn") {
            EXPECT_GT(copies, 0u);
        }
        ASSERT_EQ(ranges.Size(), literal.size());
        for (size_t i = 0; i < literal.size(); ++i) {
            ASSERT_EQ(ranges.StartAt(i), +literal[i].sector) << i;
            const FileSystemRange r = ranges.RangeAt(i);
            ASSERT_EQ(r.end, uint64_t(literal[i].sector) + literal[i].totalSectors) << i;
            ASSERT_EQ(r.sectorsPerCluster, +literal[i].sectorsPerCluster) << i;
        }
        // Looking a sector up among them.
        for (uint32_t s = 0; s < literal.back().sector + 3; ++s) {
            const auto it = std::lower_bound(literal.begin(), literal.end(), s,
                                             [](const NtfsBootCandidate& b, uint32_t x) { return b.sector < x; });
            const size_t at = size_t(it - literal.begin());
            ASSERT_EQ(ranges.LowerBound(s), at) << s;
            ASSERT_EQ(ranges.Find(s), it != literal.end() && it->sector == s ? at : FileSystemRanges::npos) << s;
        }
        size_t walked = 0;
        ranges.ForEach(literal.size() / 3, literal.size(), [&](size_t i, uint64_t start, const auto& shape) {
            EXPECT_EQ(start, +literal[i].sector);
            EXPECT_EQ(shape.totalSectors, +literal[i].totalSectors);
            return ++walked < literal.size();
        });
        EXPECT_EQ(walked, literal.size() - literal.size() / 3);
    }
}

// "Assigning File system : k/N" counts the folders as the walk reaches them:
// those that prove nothing at once, then each group of one record as it is
// done; never N/N from the start.
TEST(SignatureSteps, TheAssigningStepCountsTheFoldersAsTheWalkReachesThem) {
    const std::vector<FileSystemRange> ranges = {{1000, 5000, 8}};
    FakeMedium medium;
    std::vector<Folder> folders(5);
    const uint32_t sectors[] = {3000, 500, 2000, 9000, 4000};
    for (size_t i = 0; i < folders.size(); ++i) folders[i] = {u"d", {}, 5, uint32_t(100 + i), sectors[i], 10, 0};
    folders[1].indexAllocationLcn = 0;  // proves nothing
    std::vector<std::pair<size_t, size_t>> steps;
    IndexRecordOwners seen = medium.Seen(0, 10000);
    ProveFileSystems(Pointers(folders), RangesOf(ranges), seen, [&](size_t counted, size_t total) {
        steps.emplace_back(counted, total);
        return true;
    });
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.front().first, 5u) << "not N/N from the start";
    EXPECT_EQ(steps.back(), (std::pair<size_t, size_t>{5, 5}));
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i - 1].first, steps[i].first);
    // A stop ends the walk at the step that asked for it.
    steps.clear();
    ProveFileSystems(Pointers(folders), RangesOf(ranges), seen, [&](size_t counted, size_t total) {
        steps.emplace_back(counted, total);
        return false;
    });
    EXPECT_EQ(steps.size(), 1u);
}

TEST(SignatureSteps, LeftoverFoldersTakeTheFileSystemThatHoldsThemElseTheOneBefore) {
    const std::vector<FileSystemRange> systems = {{0, 1000, 8}, {400, 600, 8}};
    std::vector<Folder> folders(5);
    const uint32_t sectors[] = {2000, 100, 500, 700, 3000};
    const uint32_t numbers[] = {0, 0, 0xFFFFFFFF, 2, 0};
    for (int i = 0; i < 5; ++i) {
        folders[size_t(i)].recordSector = sectors[i];
        folders[size_t(i)].fileSystemNumber = numbers[i];
    }
    AssignLeftoverFolders(Pointers(folders), systems);
    // 2000: no system holds it and none came before (1); 100 in the outer;
    // 500 in the inner; 700 kept its 2; 3000 follows the one before.
    EXPECT_EQ(folders[0].fileSystemNumber, 1u);
    EXPECT_EQ(folders[1].fileSystemNumber, 1u);
    EXPECT_EQ(folders[2].fileSystemNumber, 2u);
    EXPECT_EQ(folders[3].fileSystemNumber, 2u);
    EXPECT_EQ(folders[4].fileSystemNumber, 2u);

    // The innermost holder of a sector among many nested and equal ranges,
    // against a walk over all of them (the one starting last, of equal
    // starts the first).
    std::mt19937 rng(31);
    std::vector<FileSystemRange> many;
    for (int i = 0; i < 3000; ++i) {
        const uint64_t start = rng() % 5000;
        many.push_back({start, start + rng() % 3000, 8});
    }
    const InnermostRanges innermost(many);
    for (uint64_t s = 0; s < 9000; s += 3) {
        int64_t best = -1;
        for (size_t k = 0; k < many.size(); ++k)
            if (many[k].Holds(s) && (best < 0 || many[k].start > many[size_t(best)].start)) best = int64_t(k);
        ASSERT_EQ(innermost.Find(s), best) << s;
    }
}

}  // namespace
}  // namespace velm
