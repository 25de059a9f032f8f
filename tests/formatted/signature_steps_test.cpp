// The NTFS signature scan's steps over generated candidates, each against a
// plain literal version (one walk of the list per record, as the steps are
// defined), and at full size (100,000 records) to show that they are not
// quadratic: index entries matched to their folders, the records' running
// numbers, and each folder's file system proven by its index allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "engine/ntfs/signature_scan.h"
#include "tests/formatted/signature_steps_support.h"

namespace velm {
namespace {

using test::formatted::FakeMedium;
using test::formatted::Folder;
using test::formatted::LiteralInnermostProofs;
using test::formatted::MakeProofCases;
using test::formatted::NoStop;
using test::formatted::Pointers;
using test::formatted::ProofCase;
using test::formatted::RangesOf;

struct File {
    uint32_t mftNumber = 0;
    uint32_t recordSector = 0;
};

const char16_t* const kNames[] = {u"a", u"b", u"Docs", u"docs", u"x"};

std::vector<Folder> RandomFolders(size_t n, std::mt19937& rng) {
    std::vector<Folder> folders(n);
    for (size_t i = 0; i < n; ++i) {
        Folder& f = folders[i];
        f.name = kNames[rng() % 5];
        f.created[0] = rng() % 4;
        f.parentId = 5 + rng() % 8;
        f.ownId = rng() % 3 == 0 ? 100 + uint32_t(i) : 0;
        f.recordSector = uint32_t(i * 2 + rng() % 2);
    }
    return folders;
}

std::vector<IndexFolderEntry> RandomEntries(size_t n, std::mt19937& rng) {
    std::vector<IndexFolderEntry> entries(n);
    for (IndexFolderEntry& e : entries) {
        e.name = kNames[rng() % 5];
        e.created = rng() % 4;
        e.parentId = 5 + rng() % 8;
        e.mftReference = rng() % 10 == 0 ? 0 : 1000 + rng() % 100000;
    }
    return entries;
}

// Step 2 as defined: each entry goes to the first candidate still without an
// own id whose creation time, name and parent it has.
void LiteralMatch(std::vector<Folder>& folders, const std::vector<IndexFolderEntry>& entries) {
    for (const IndexFolderEntry& e : entries)
        for (Folder& f : folders)
            if (f.ownId == 0 && f.created[0] == e.created && f.created[1] == 0 && e.name == f.name &&
                f.parentId == e.parentId) {
                f.ownId = e.mftReference;
                break;
            }
}

TEST(SignatureSteps, IndexEntriesGoToTheFirstMatchingFolderAsTheLiteralWalkGives) {
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::vector<Folder> fast = RandomFolders(3000, rng);
        std::vector<Folder> literal = fast;
        const auto entries = RandomEntries(3000, rng);
        IndexEntryMatcher<Folder> matcher(Pointers(fast));
        for (const auto& e : entries) matcher.Offer(e);
        LiteralMatch(literal, entries);
        for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i].ownId, literal[i].ownId) << i;
    }
    // Full size: one look-up per entry.
    std::vector<Folder> big = RandomFolders(100000, rng);
    IndexEntryMatcher<Folder> matcher(Pointers(big));
    for (const auto& e : RandomEntries(100000, rng)) matcher.Offer(e);
}

TEST(SignatureSteps, RunningNumbersFollowTheRecordSectorsAndCoverBothListsToTheEnd) {
    // Files at sectors 10, 30, 50, 70; folders at 20 and 40; the files after
    // the last folder are numbered too.
    std::vector<File> files = {{0, 10}, {2, 30}, {0, 50}, {0, 70}};
    std::vector<Folder> folders(2);
    folders[0].recordSector = 20;
    folders[0].ownId = 0;
    folders[1].recordSector = 40;
    folders[1].ownId = 0xFFFFFFFF;
    std::vector<File*> fp = {&files[0], &files[1], &files[2], &files[3]};
    size_t steps = 0;
    NumberCandidates(fp, Pointers(folders), [&](size_t done) {
        steps = done;
        return true;
    });
    EXPECT_EQ(steps, 6u);
    EXPECT_EQ(files[0].mftNumber, 2u);
    EXPECT_EQ(folders[0].ownId, 3u);
    EXPECT_EQ(files[1].mftNumber, 2u);  // a known number stays and restarts the count
    EXPECT_EQ(folders[1].ownId, 3u);
    EXPECT_EQ(files[2].mftNumber, 4u);
    EXPECT_EQ(files[3].mftNumber, 5u);
    // A stop ends the numbering where it is.
    std::vector<File> more = {{0, 1}, {0, 2}};
    std::vector<File*> mp = {&more[0], &more[1]};
    std::vector<Folder*> none;
    NumberCandidates(mp, none, [](size_t) { return false; });
    EXPECT_EQ(more[0].mftNumber, 2u);
    EXPECT_EQ(more[1].mftNumber, 0u);
}

// AssignFileSystems as defined, range after range in order: the first range
// that proves a folder takes it.
std::vector<int64_t> LiteralProve(std::vector<Folder> folders, const std::vector<FileSystemRange>& ranges,
                                  FakeMedium& medium) {
    std::vector<int64_t> owner(folders.size(), -1);
    std::vector<uint8_t> sector(512);
    const SectorSource read = medium.Source();
    for (size_t r = 0; r < ranges.size(); ++r)
        for (size_t i = 0; i < folders.size(); ++i) {
            const Folder& f = folders[i];
            if (!ranges[r].Holds(f.recordSector) || owner[i] >= 0 || f.indexAllocationLcn == 0) continue;
            read(ranges[r].start + uint64_t(ranges[r].sectorsPerCluster) * f.indexAllocationLcn, sector.data());
            if (IndexRecordOwnerIn(sector) == f.ownId) owner[i] = int64_t(r);
        }
    return owner;
}

TEST(SignatureSteps, IndexAllocationsProveTheirFileSystemAsTheLiteralWalkOnSeparateVolumes) {
    std::mt19937 rng(11);
    const std::vector<FileSystemRange> ranges = {{1000, 50000, 8}, {60000, 90000, 4}, {100000, 200000, 1}};
    FakeMedium medium;
    std::vector<Folder> folders(20000);
    for (size_t i = 0; i < folders.size(); ++i) {
        Folder& f = folders[i];
        f.recordSector = uint32_t(500 + i * 10);
        f.ownId = uint32_t(5 + i);
        f.indexAllocationLcn = rng() % 3 ? 1 + rng() % 5000 : 0;
        for (const auto& r : ranges)
            if (r.Holds(f.recordSector) && f.indexAllocationLcn && rng() % 2)
                medium.owners[r.start + uint64_t(r.sectorsPerCluster) * f.indexAllocationLcn] = f.ownId;
    }
    const std::vector<int64_t> literal = LiteralProve(folders, ranges, medium);
    IndexRecordOwners seen = medium.Seen(0, 400000);
    const std::vector<int64_t> fast = ProveFileSystems(Pointers(folders), RangesOf(ranges), seen, NoStop());
    EXPECT_EQ(fast, literal);
    EXPECT_GT(std::count(fast.begin(), fast.end(), 2), 100);
    // Every sector asked lies where the search looked.
    EXPECT_EQ(seen.Reads(), 0u);
}

TEST(SignatureSteps, ANestedVolumeKeepsItsFoldersWhereTheOuterClustersHappenToProveThemToo) {
    // The outer volume from 0, the inner one from 4000 inside it; the
    // folder's index lies at LCN 10 of both (mkntfs lays out equal volumes
    // alike), owned by 5 in each.
    const std::vector<FileSystemRange> ranges = {{0, 100000, 8}, {4000, 20000, 8}};
    FakeMedium medium;
    medium.owners[0 + 80] = 5;
    medium.owners[4000 + 80] = 5;
    std::vector<Folder> folders(2);
    folders[0] = {u".", {}, 5, 5, 16, 10, 0};
    folders[1] = {u".", {}, 5, 5, 4016, 10, 0};
    IndexRecordOwners seen = medium.Seen(0, 100000);
    const std::vector<int64_t> owner = ProveFileSystems(Pointers(folders), RangesOf(ranges), seen, NoStop());
    EXPECT_EQ(owner, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(LiteralInnermostProofs(folders, ranges, medium), owner);
    // The literal walk gave both roots to the outer volume.
    EXPECT_EQ(LiteralProve(folders, ranges, medium), (std::vector<int64_t>{0, 0}));
}

TEST(SignatureSteps, ProofsOnHostileListsAsThePlainWalkReadingNoSectorTwice) {
    std::mt19937 rng(17);
    for (ProofCase& c : MakeProofCases(rng, 700)) {
        uint64_t end = 0;
        for (const FileSystemRange& r : c.ranges) end = std::max(end, r.end);
        for (const auto& [sector, owner] : c.medium.owners) end = std::max(end, sector + 1);
        // The search looked at every sector; it was stopped amid the boot
        // sectors (the rest is read when asked, each sector once); the
        // source ends before some of the sectors asked (they read as zeros,
        // unread).
        const uint64_t amid = (c.ranges.front().start + c.ranges.back().start) / 2;
        const struct {
            const char* name;
            uint64_t examinedEnd, zerosFrom;
        } areas[] = {{"whole", end, UINT64_MAX}, {"stopped amid the boot sectors", amid, UINT64_MAX},
                     {"source ending early", amid, amid + (c.ranges.back().start - amid) / 2}};
        for (const auto& area : areas) {
            SCOPED_TRACE(c.name + ", " + area.name);
            FakeMedium literalMedium = c.medium, fastMedium = c.medium;
            literalMedium.zerosFrom = fastMedium.zerosFrom = area.zerosFrom;
            const std::vector<int64_t> literal = LiteralInnermostProofs(c.folders, c.ranges, literalMedium);
            IndexRecordOwners seen = fastMedium.Seen(0, area.examinedEnd);
            const std::vector<int64_t> fast = ProveFileSystems(Pointers(c.folders), RangesOf(c.ranges), seen, NoStop());
            ASSERT_EQ(fast, literal);
            EXPECT_GT(std::count_if(fast.begin(), fast.end(), [](int64_t o) { return o >= 0; }), 0);
            // Each sector read once: those of the plain walk's that the
            // search did not look at and the source holds.
            EXPECT_EQ(size_t(fastMedium.reads), fastMedium.read.size());
            std::set<uint64_t> unlooked;
            for (const uint64_t s : literalMedium.read)
                if (s >= area.examinedEnd && s < area.zerosFrom) unlooked.insert(s);
            EXPECT_EQ(fastMedium.read, unlooked);
        }
    }
}

TEST(SignatureSteps, ProofsOnHostileListsAtFullSize) {
    // What a medium of a hundred megabytes of copied boot sectors, folder
    // records and index records gives: the plain walk would read a sector
    // for each of some 10^8 pairs of a range and a folder it holds.
    std::mt19937 rng(19);
    for (ProofCase& c : MakeProofCases(rng, 100000)) {
        SCOPED_TRACE(c.name);
        IndexRecordOwners seen = c.medium.Seen(0, UINT64_MAX);
        size_t steps = 0;
        const std::vector<int64_t> owner =
            ProveFileSystems(Pointers(c.folders), RangesOf(c.ranges), seen, [&](size_t done, size_t total) {
                ++steps;
                return done <= total;
            });
        EXPECT_EQ(owner.size(), c.folders.size());
        EXPECT_GT(steps, 0u);
        // With the second look for volumes whose first boot sector is lost.
        const ProvenFileSystems proven = ProveFileSystemsOrLostStarts(Pointers(c.folders), RangesOf(c.ranges), seen, 0,
                                                                      NoStop(), [] { return true; });
        EXPECT_EQ(proven.of.size(), c.folders.size());
        EXPECT_EQ(seen.Reads(), 0u);
    }
}

TEST(SignatureSteps, ProofsOfFoldersEachWithAnLcnOfItsOwnAskLittleMoreThanOnceAFolder) {
    // Each folder is a group of its own that thousands of ranges hold and
    // whose owner has an index record every 16 sectors: the proof comes down
    // from each folder to its innermost proving range in a few steps, where
    // a walk of every range or index record a group may meet asks going()
    // every few thousand of them, for each folder again.
    std::mt19937 rng(29);
    ProofCase c = MakeProofCases(rng, 40000)[3];
    ASSERT_EQ(c.name, "an LCN per folder of one owner");
    IndexRecordOwners seen = c.medium.Seen(0, UINT64_MAX);
    size_t asked = 0;
    const std::vector<int64_t> owner =
        ProveFileSystems(Pointers(c.folders), RangesOf(c.ranges), seen, [&](size_t, size_t) { return ++asked; });
    std::set<uint32_t> lcns;
    for (const Folder& f : c.folders) lcns.insert(f.indexAllocationLcn);
    // Once after each group, and now and then amid the few that cannot be
    // come down to.
    EXPECT_LT(asked, lcns.size() + lcns.size() / 10);
    const size_t proven = size_t(std::count_if(owner.begin(), owner.end(), [](int64_t o) { return o >= 0; }));
    EXPECT_GT(proven, c.folders.size() / 4);
    EXPECT_EQ(seen.Reads(), 0u);
}

TEST(SignatureSteps, TheLastCommonValueOfTwoEvenlySpacedRowsAsTheirPlainIntersection) {
    // Each row's values looked up in the other, one by one.
    auto literal = [](uint64_t a, uint64_t d, uint64_t n, uint64_t b, uint64_t e, uint64_t m) {
        std::optional<uint64_t> last;
        for (uint64_t t = 0; t < n; ++t) {
            const unsigned __int128 v = a + (unsigned __int128)(n == 1 ? 0 : d) * t;
            const unsigned __int128 top = b + (unsigned __int128)(m == 1 ? 0 : e) * (m - 1);
            if (v < b || v > top) continue;
            if (m == 1 ? v == b : (v - b) % e == 0) last = uint64_t(v);
        }
        return last;
    };
    std::mt19937_64 rng(41);
    struct Rows {
        uint64_t a, d, n, b, e, m;
    };
    // Small values (many meetings), steps with common divisors, rows of one,
    // and sectors far out whose steps' common multiple passes 64 bits.
    const struct {
        const char* name;
        std::function<Rows()> make;
    } kinds[] = {
        {"small",
         [&] {
             return Rows{rng() % 200, 1 + rng() % 12, 1 + rng() % 30, rng() % 200, 1 + rng() % 12, 1 + rng() % 30};
         }},
        {"steps with common divisors",
         [&] {
             return Rows{rng() % 5000, 6 * (1 + rng() % 4), 1 + rng() % 300, rng() % 5000, 4 * (1 + rng() % 4),
                         1 + rng() % 300};
         }},
        {"far out",
         [&] {
             const uint64_t base = 1 + rng() % (uint64_t(1) << 40), a = (uint64_t(1) << 61) + rng() % (uint64_t(1) << 61);
             const uint64_t apart = base * (rng() % 40) + (rng() % 3 == 0);
             const uint64_t b = rng() % 2 ? a + apart : a - apart;
             return Rows{a, base * (1 + rng() % 6), 1 + rng() % 60, b, base * (1 + rng() % 6) + (rng() % 5 == 0),
                         1 + rng() % 60};
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        size_t met = 0;
        for (int i = 0; i < 20000; ++i) {
            const Rows r = kind.make();
            const std::optional<uint64_t> want = literal(r.a, r.d, r.n, r.b, r.e, r.m);
            ASSERT_EQ(LastCommonValue(r.a, r.d, r.n, r.b, r.e, r.m), want)
                << r.a << " " << r.d << " " << r.n << " " << r.b << " " << r.e << " " << r.m;
            met += want.has_value();
        }
        EXPECT_GT(met, 1000u);
        EXPECT_LT(met, 19000u);
    }
    // Rows that meet far apart: 7 + 10 t and 3 + 12 u meet at 27 and every 60 on.
    EXPECT_EQ(LastCommonValue(7, 10, 100, 3, 12, 100), std::optional<uint64_t>(987));
    EXPECT_EQ(LastCommonValue(7, 10, 100, 4, 12, 100), std::nullopt);
    EXPECT_EQ(LastCommonValue(0, 0, 0, 0, 1, 10), std::nullopt);
}

TEST(SignatureSteps, StoppingTheProofEndsItWhereItStands) {
    std::mt19937 rng(23);
    ProofCase c = MakeProofCases(rng, 3000)[2];
    IndexRecordOwners seen = c.medium.Seen(0, UINT64_MAX);
    size_t asked = 0;
    const std::vector<int64_t> owner =
        ProveFileSystems(Pointers(c.folders), RangesOf(c.ranges), seen, [&](size_t, size_t) { return ++asked < 3; });
    EXPECT_EQ(asked, 3u);
    // What was proven before the stop is the plain walk's answer.
    FakeMedium medium = c.medium;
    const std::vector<int64_t> literal = LiteralInnermostProofs(c.folders, c.ranges, medium);
    size_t proven = 0;
    for (size_t i = 0; i < owner.size(); ++i)
        if (owner[i] >= 0) {
            ++proven;
            EXPECT_EQ(owner[i], literal[i]) << i;
        }
    EXPECT_LT(proven, size_t(std::count_if(literal.begin(), literal.end(), [](int64_t o) { return o >= 0; })));
}

}  // namespace
}  // namespace velm
