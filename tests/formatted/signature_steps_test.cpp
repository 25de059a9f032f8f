// The steps of the signature scans over generated candidates, each against a
// plain literal version (one walk of the list per record, as the steps are
// defined), and at full size (100,000 records) to show that they are not
// quadratic. Also the parsing of single sectors and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "engine/found/candidates.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"
#include "tests/engine_core/literal_lists.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

struct Folder {
    const char16_t* name = u"";
    uint32_t created[2] = {};
    uint32_t parentId = 0;
    uint32_t ownId = 0;
    uint32_t recordSector = 0;
    uint32_t indexAllocationLcn = 0;
    uint32_t fileSystemNumber = 0;
};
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

std::vector<Folder*> Pointers(std::vector<Folder>& folders) {
    std::vector<Folder*> p;
    for (Folder& f : folders) p.push_back(&f);
    return p;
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

// A medium of index records: sector -> owner of the INDX record there; from
// zerosFrom on it reads as zeros, as ReadSectors past the source's end.
struct FakeMedium {
    std::map<uint64_t, uint32_t> owners;
    uint64_t zerosFrom = UINT64_MAX;
    int reads = 0;
    std::set<uint64_t> read;
    void Fill(uint64_t sector, uint8_t* b) const {
        std::fill(b, b + 512, 0);
        auto it = owners.find(sector);
        if (it == owners.end() || sector >= zerosFrom) return;
        std::memcpy(b, "INDX", 4);
        b[0x18] = 0x28;  // entries from 0x40
        b[0x20] = 0x00;
        b[0x21] = 0x10;  // 4096 bytes
        std::memcpy(b + 0x40 + 0x10, &it->second, 4);
    }
    SectorSource Source() {
        return [this](uint64_t sector, uint8_t* b) {
            ++reads;
            read.insert(sector);
            Fill(sector, b);
        };
    }
    // What a search over the sectors [first, end) saw of it.
    IndexRecordOwners Seen(uint64_t first, uint64_t end) {
        IndexRecordOwners seen(512, Source());
        std::vector<uint8_t> b(512);
        for (const auto& [sector, owner] : owners) {
            if (sector < first || sector >= end) continue;
            Fill(sector, b.data());
            if (const uint32_t o = IndexRecordOwnerIn(b)) seen.Add(sector, o);
        }
        seen.SetExamined(first, end, zerosFrom);
        return seen;
    }
};

FileSystemRanges RangesOf(const std::vector<FileSystemRange>& ranges) {
    FileSystemRanges out;
    for (const FileSystemRange& r : ranges) out.Append(r.start, {r.end - r.start, r.sectorsPerCluster, 0, 0});
    return out;
}

auto NoStop() {
    return [](size_t, size_t) { return true; };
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

// Step 4 as the scan defines it, as a plain walk: every folder against every
// range, reading the sector at the folder's LCN of each range that holds it;
// of the ranges that prove it the one starting last wins.
std::vector<int64_t> LiteralInnermostProofs(const std::vector<Folder>& folders,
                                            const std::vector<FileSystemRange>& ranges, FakeMedium& medium) {
    std::vector<int64_t> owner(folders.size(), -1);
    std::vector<uint8_t> sector(512);
    const SectorSource read = medium.Source();
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder& f = folders[i];
        if (f.fileSystemNumber != 0 || f.indexAllocationLcn == 0) continue;
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (!ranges[r].Holds(f.recordSector)) continue;
            read(ranges[r].start + uint64_t(ranges[r].sectorsPerCluster) * f.indexAllocationLcn, sector.data());
            if (IndexRecordOwnerIn(sector) != f.ownId) continue;
            if (owner[i] < 0 || ranges[r].start > ranges[size_t(owner[i])].start) owner[i] = int64_t(r);
        }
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

// Candidate lists of hostile media: the ranges of copied boot sectors, folder
// records that most of them hold, index records of the folders' owners, some
// where a range proves a folder and many where none does.
struct ProofCase {
    std::string name;
    std::vector<FileSystemRange> ranges;
    std::vector<Folder> folders;
    FakeMedium medium;
};

std::vector<ProofCase> MakeProofCases(std::mt19937& rng, uint32_t n) {
    std::vector<ProofCase> cases;
    auto folder = [](uint32_t sector, uint32_t own, uint32_t lcn) {
        Folder f;
        f.recordSector = sector, f.ownId = own, f.indexAllocationLcn = lcn;
        return f;
    };
    {
        // One boot sector copied to every sector, its volume 3000 sectors
        // long; the folders of a few records (own id and LCN) after them,
        // index records of their owners here and there, some where a copy
        // places a folder's index.
        ProofCase c{"copies at every sector", {}, {}, {}};
        for (uint32_t i = 0; i < n; ++i) c.ranges.push_back({1000 + i, 1000 + i + 3000, 8});
        for (uint32_t i = 0; i < n; ++i) {
            // Some of their owners have no index record at all.
            const uint32_t own = rng() % 4 ? 5 + rng() % 3 : 1000 + i, lcn = 10 + rng() % 30;
            c.folders.push_back(folder(1000 + n + i * 2, own, lcn));
            if (rng() % 16 == 0) c.medium.owners[1000 + rng() % n + 8 * lcn] = own;
        }
        for (uint32_t i = 0; i < n; ++i) c.medium.owners[1000 + rng() % (n + 4000)] = 5;
        cases.push_back(std::move(c));
    }
    {
        // Every third sector a boot sector, the next an index record of the
        // folders' owner: a folder's index falls on the record only for some
        // LCNs (8 x LCN = 1 modulo 3).
        ProofCase c{"copies and index records in turn", {}, {}, {}};
        for (uint32_t i = 0; i < n; ++i) {
            c.ranges.push_back({3 * i, 3 * i + 2000, 8});
            c.medium.owners[3 * i + 1] = 5;
        }
        for (uint32_t i = 0; i < n; ++i) c.folders.push_back(folder(3 * i + 2, 5, rng() % 8 == 0 ? 2 : 1));
        cases.push_back(std::move(c));
    }
    {
        // Boot sectors at random gaps with random volumes and cluster sizes,
        // nested and not; folders of random records, each its own or shared.
        ProofCase c{"random", {}, {}, {}};
        const uint32_t sizes[] = {1, 8, 64};
        uint32_t at = 10;
        for (uint32_t i = 0; i < n / 2; ++i) {
            at += 1 + rng() % 40;
            c.ranges.push_back({at, at + rng() % 20000, sizes[rng() % 3]});
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t own = rng() % 2 ? 5 + rng() % 4 : 100 + i, lcn = rng() % 5 == 0 ? 0 : 1 + rng() % 6;
            c.folders.push_back(folder(10 + rng() % (at + 100), own, lcn));
            if (rng() % 10 == 0) c.folders.back().fileSystemNumber = 3;
            for (int k = 0; k < 3; ++k) {
                const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
                c.medium.owners[r.start + uint64_t(r.sectorsPerCluster) * lcn] = own;
            }
        }
        std::sort(c.folders.begin(), c.folders.end(),
                  [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        cases.push_back(std::move(c));
    }
    {
        // Every 16 sectors a boot sector whose volume reaches half the
        // medium, a copy of the root folder's record and an index record of
        // the root: each copy's index allocation at an LCN of its own, most
        // of them where the clusters of the copies meet an index record
        // (8 x LCN = 8 modulo 16), some past the medium's end, and a few
        // (the first 64) never.
        ProofCase c{"an LCN per folder of one owner", {}, {}, {}};
        const uint32_t half = n * 8;
        for (uint32_t i = 0; i < n; ++i) {
            if (16 * i < half) c.ranges.push_back({16 * i, 16 * i + half, 8});
            c.medium.owners[16 * i + 8] = 5;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lcn = i < 64 ? 2 + 2 * (rng() % n) : 1 + 2 * (rng() % n);
            c.folders.push_back(folder(16 * i + 1, 5, lcn));
        }
        cases.push_back(std::move(c));
    }
    {
        // The same with volumes of two cluster sizes at random gaps, nested
        // and not, and index records of the owner at random sectors and
        // where some copy's cluster lies.
        ProofCase c{"an LCN per folder, two cluster sizes", {}, {}, {}};
        uint32_t at = 100;
        for (uint32_t i = 0; i < n / 2; ++i) {
            at += 1 + rng() % 24;
            c.ranges.push_back({at, at + 1 + rng() % (n * 8), rng() % 3 ? 8u : 1u});
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lcn = 1 + rng() % (n * 2);
            c.folders.push_back(folder(100 + rng() % (at + 50), rng() % 4 ? 5 : 6, lcn));
            const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
            if (rng() % 2) c.medium.owners[r.start + uint64_t(r.sectorsPerCluster) * lcn] = c.folders.back().ownId;
            c.medium.owners[rng() % (at + n * 16)] = 5;
        }
        std::sort(c.folders.begin(), c.folders.end(),
                  [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        cases.push_back(std::move(c));
    }
    return cases;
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

// ---- FAT partition search ----

struct Boot {
    uint32_t clusterZeroSector, endSector, sectorsPerCluster;
};

std::vector<uint32_t> LiteralFatBoots(std::vector<Folder> folders, const std::vector<Boot>& boots,
                                      std::vector<size_t>* founders = nullptr) {
    uint32_t count = 0;
    for (size_t i = 0; i < boots.size(); ++i) {
        const Boot& b = boots[i];
        uint32_t number = 0;
        for (Folder& f : folders) {
            if (f.fileSystemNumber != 0 || f.recordSector < b.clusterZeroSector || f.recordSector > b.endSector)
                continue;
            if (uint64_t(f.ownId) * b.sectorsPerCluster + b.clusterZeroSector != f.recordSector) continue;
            if (!number) {
                number = ++count;
                if (founders) founders->push_back(i);
            }
            f.fileSystemNumber = number;
        }
    }
    std::vector<uint32_t> out;
    for (const Folder& f : folders) out.push_back(f.fileSystemNumber);
    return out;
}

// Phase 2 as defined: for each unassigned F0, the first unassigned F after it
// that fits a geometry with it founds a file system.
std::vector<uint32_t> LiteralInfer(std::vector<Folder> folders, uint32_t next, std::vector<uint32_t>* maxima) {
    for (size_t i0 = 0; i0 < folders.size(); ++i0) {
        Folder& f0 = folders[i0];
        if (f0.fileSystemNumber != 0) continue;
        bool founded = false;
        for (size_t j = i0 + 1; j < folders.size() && !founded; ++j) {
            Folder& f = folders[j];
            if (f.fileSystemNumber != 0) continue;
            if (f.ownId <= f0.ownId || f.recordSector <= f0.recordSector) continue;
            if (f.ownId >= f0.recordSector || f.ownId >= f.recordSector || f0.ownId >= f0.recordSector ||
                f0.ownId >= f.recordSector)
                continue;
            const uint32_t ds = f.recordSector - f0.recordSector, dc = f.ownId - f0.ownId;
            if (ds % dc) continue;
            const uint32_t k = ds / dc;
            if (k > 128 || (k & (k - 1))) continue;
            const int64_t zero = int64_t(f0.recordSector) - int64_t(f0.ownId) * k;
            if (zero <= 0 || zero != int64_t(f.recordSector) - int64_t(f.ownId) * k) continue;
            const uint32_t number = next++;
            f0.fileSystemNumber = f.fileSystemNumber = number;
            uint32_t maxId = f.ownId;
            for (Folder& g : folders)
                if (g.fileSystemNumber == 0 && int64_t(g.recordSector) == int64_t(g.ownId) * k + zero) {
                    g.fileSystemNumber = number;
                    maxId = std::max(maxId, g.ownId);
                }
            if (maxima) maxima->push_back(maxId);
            founded = true;
        }
        if (!founded) f0.fileSystemNumber = 0xFFFFFFFF;
    }
    std::vector<uint32_t> out;
    for (const Folder& f : folders) out.push_back(f.fileSystemNumber);
    return out;
}

std::vector<Folder> FatCandidates(size_t n, std::mt19937& rng) {
    // Directory clusters of three volumes (cluster sizes 8, 4 and 64) and noise.
    const struct { uint32_t zero, k; } volumes[] = {{5000, 8}, {400000, 4}, {900000, 64}};
    std::vector<Folder> folders;
    for (size_t i = 0; i < n; ++i) {
        Folder f;
        const auto& v = volumes[rng() % 3];
        if (rng() % 5 == 0) {
            f.ownId = rng() % 100000;
            f.recordSector = rng() % 2000000;
        } else {
            f.ownId = 2 + rng() % 5000;
            f.recordSector = v.zero + f.ownId * v.k;
        }
        folders.push_back(f);
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
    return folders;
}

TEST(FatPartitionSteps, BootSectorsAndInferredGeometriesAsTheLiteralWalks) {
    std::mt19937 rng(3);
    for (int round = 0; round < 3; ++round) {
        std::vector<Folder> folders = FatCandidates(2000, rng);
        const std::vector<Boot> boots = {{5000, 300000, 8}, {5006, 300006, 8}, {900000, 1500000, 64}};
        const std::vector<uint32_t> literal = LiteralFatBoots(folders, boots);
        uint32_t count = 0;
        AssignFoldersToFatBoots(
            Pointers(folders), boots, [&](size_t) { return ++count; }, [] { return true; });
        std::vector<uint32_t> fast;
        for (const Folder& f : folders) fast.push_back(f.fileSystemNumber);
        ASSERT_EQ(fast, literal);

        std::vector<uint32_t> literalMaxima;
        const std::vector<uint32_t> inferredLiteral = LiteralInfer(folders, count + 1, &literalMaxima);
        uint32_t next = count;
        const auto systems = InferFatFileSystems(
            Pointers(folders), [&](uint32_t, uint32_t) { return ++next; }, [](size_t) { return true; });
        std::vector<uint32_t> inferred;
        for (const Folder& f : folders) inferred.push_back(f.fileSystemNumber);
        ASSERT_EQ(inferred, inferredLiteral);
        ASSERT_EQ(systems.size(), literalMaxima.size());
        for (size_t s = 0; s < systems.size(); ++s) EXPECT_EQ(systems[s].maxOwnId, literalMaxima[s]);
    }
    // Full size.
    std::vector<Folder> big = FatCandidates(100000, rng);
    uint32_t next = 0;
    InferFatFileSystems(
        Pointers(big), [&](uint32_t, uint32_t) { return ++next; }, [](size_t) { return true; });
}

TEST(FatPartitionSteps, TwoClustersEightSectorsApartGiveEightSectorsPerClusterAndBigIdsMakeFat32) {
    std::vector<Folder> folders(4);
    folders[0].ownId = 3, folders[0].recordSector = 1024;
    folders[1].ownId = 4, folders[1].recordSector = 1032;
    folders[2].ownId = 70000, folders[2].recordSector = 1000 + 70000 * 8;
    folders[3].ownId = 9, folders[3].recordSector = 5;  // fits nothing
    std::stable_sort(folders.begin(), folders.end(), [](auto& a, auto& b) { return a.recordSector < b.recordSector; });
    uint32_t zero = 0, k = 0;
    const auto systems = InferFatFileSystems(
        Pointers(folders),
        [&](uint32_t size, uint32_t z) {
            k = size;
            zero = z;
            return 1u;
        },
        [](size_t) { return true; });
    EXPECT_EQ(k, 8u);
    EXPECT_EQ(zero, 1000u);
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_GT(systems[0].maxOwnId, 0x10000u);
    EXPECT_EQ(folders[0].fileSystemNumber, 0xFFFFFFFFu);  // the one at sector 5
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(folders[i].fileSystemNumber, 1u);
}

// Hostile candidate lists: what a medium of copied boot sectors and crafted
// directory clusters leaves behind, in list order or shuffled.
struct HostileLists {
    const char* name;
    std::vector<Boot> boots;
    std::vector<Folder> folders;
};

std::vector<HostileLists> MakeHostileLists(std::mt19937& rng, size_t n) {
    std::vector<HostileLists> cases;
    auto folderAt = [](uint32_t own, uint32_t sector) {
        Folder f;
        f.ownId = own;
        f.recordSector = sector;
        return f;
    };
    {
        // One boot sector copied to every other sector, a directory cluster
        // after each copy at that copy's cluster 2, and some at another copy's.
        HostileLists c{"copies", {}, {}};
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t sector = 100 + 2 * i;
            c.boots.push_back({sector - 1, sector + 5000, 1});
            c.folders.push_back(folderAt(rng() % 3 == 0 ? 2 + rng() % 9 : 2, sector + 1));
        }
        cases.push_back(std::move(c));
    }
    {
        // Boot candidates on shared lines (same cluster size and cluster-zero
        // sector) with ends that do and do not reach the folders; odd and zero
        // cluster sizes; folders numbered before the step.
        HostileLists c{"shared lines", {}, {}};
        const uint32_t sizes[] = {0, 1, 3, 8, 255};
        for (size_t i = 0; i < n / 4; ++i)
            c.boots.push_back({1000 + uint32_t(rng() % 8), 1000 + uint32_t(rng() % 40000), sizes[rng() % 5]});
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = sizes[rng() % 5];
            const uint32_t own = uint32_t(rng() % 5000);
            Folder f = folderAt(own, 1000 + uint32_t(rng() % 8) + own * k);
            if (rng() % 10 == 0) f.fileSystemNumber = 1 + rng() % 3;
            c.folders.push_back(f);
        }
        cases.push_back(std::move(c));
    }
    {
        // Directory clusters whose numbers grow with their sectors on one
        // line of one sector per cluster that never fits (own ids not below
        // the sectors), then a real-looking volume whose boot sector covers
        // only its first part, then noise.
        HostileLists c{"stairs", {{6000000, 6000000 + 8 * uint32_t(n / 8), 8}}, {}};
        for (uint32_t i = 0; i < n; ++i) c.folders.push_back(folderAt(100 + i, 101 + i));
        for (uint32_t i = 0; i < n / 4; ++i) c.folders.push_back(folderAt(2 + i, 6000000 + 8 * (2 + i)));
        for (uint32_t i = 0; i < n / 4; ++i) c.folders.push_back(folderAt(rng() % 100000, rng() % 2000000));
        cases.push_back(std::move(c));
    }
    const size_t sorted = cases.size();
    for (size_t i = 0; i < sorted; ++i) {
        HostileLists shuffled = cases[i];
        shuffled.name = i == 0 ? "copies, shuffled" : i == 1 ? "shared lines, shuffled" : "stairs, shuffled";
        std::shuffle(shuffled.folders.begin(), shuffled.folders.end(), rng);
        std::shuffle(shuffled.boots.begin(), shuffled.boots.end(), rng);
        cases.push_back(std::move(shuffled));
    }
    return cases;
}

TEST(FatPartitionSteps, HostileListsAsTheLiteralWalks) {
    std::mt19937 rng(11);
    for (HostileLists& c : MakeHostileLists(rng, 1500)) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> literalFounders;
        const std::vector<uint32_t> literal = LiteralFatBoots(c.folders, c.boots, &literalFounders);
        std::vector<size_t> founders;
        AssignFoldersToFatBoots(
            Pointers(c.folders), c.boots,
            [&](size_t b) {
                founders.push_back(b);
                return uint32_t(founders.size());
            },
            [] { return true; });
        std::vector<uint32_t> fast;
        for (const Folder& f : c.folders) fast.push_back(f.fileSystemNumber);
        ASSERT_EQ(fast, literal);
        ASSERT_EQ(founders, literalFounders);

        std::vector<uint32_t> literalMaxima;
        const uint32_t first = uint32_t(founders.size()) + 1;
        const std::vector<uint32_t> inferredLiteral = LiteralInfer(c.folders, first, &literalMaxima);
        uint32_t next = first - 1;
        std::vector<std::pair<uint32_t, uint32_t>> geometries;
        const auto systems = InferFatFileSystems(
            Pointers(c.folders),
            [&](uint32_t k, uint32_t zero) {
                geometries.emplace_back(k, zero);
                return ++next;
            },
            [](size_t) { return true; });
        std::vector<uint32_t> inferred;
        for (const Folder& f : c.folders) inferred.push_back(f.fileSystemNumber);
        ASSERT_EQ(inferred, inferredLiteral);
        ASSERT_EQ(systems.size(), literalMaxima.size());
        for (size_t s = 0; s < systems.size(); ++s) {
            EXPECT_EQ(systems[s].maxOwnId, literalMaxima[s]);
            EXPECT_EQ(systems[s].sectorsPerCluster, geometries[s].first);
            EXPECT_EQ(systems[s].clusterZeroSector, geometries[s].second);
        }
    }
}

TEST(FatPartitionSteps, StoppingEndsTheStepsWhereTheyStand) {
    std::mt19937 rng(12);
    HostileLists c = MakeHostileLists(rng, 200)[0];
    // The third file system is refused: the first two keep their folders,
    // nothing after them gets a number.
    std::vector<uint32_t> literal = LiteralFatBoots(c.folders, c.boots);
    for (uint32_t& n : literal)
        if (n > 2) n = 0;
    uint32_t count = 0;
    AssignFoldersToFatBoots(
        Pointers(c.folders), c.boots, [&](size_t) { return ++count <= 2 ? count : 0u; }, [] { return true; });
    std::vector<uint32_t> fast;
    for (const Folder& f : c.folders) fast.push_back(f.fileSystemNumber);
    EXPECT_EQ(fast, literal);
    // A stop while the folders are matched: no file system is founded.
    HostileLists big = MakeHostileLists(rng, 20000)[0];
    int asked = 0;
    AssignFoldersToFatBoots(
        Pointers(big.folders), big.boots, [&](size_t) { return ++count; }, [&] { return ++asked < 2; });
    EXPECT_EQ(asked, 2);
    for (const Folder& f : big.folders) ASSERT_EQ(+f.fileSystemNumber, 0u);
}

TEST(FatPartitionSteps, HostileListsAtFullSize) {
    // What a medium of a few hundred megabytes of copied boot sectors and
    // crafted directory clusters gives: the literal walks would take hours.
    std::mt19937 rng(13);
    for (HostileLists& c : MakeHostileLists(rng, 200000)) {
        SCOPED_TRACE(c.name);
        uint32_t count = 0;
        AssignFoldersToFatBoots(
            Pointers(c.folders), c.boots, [&](size_t) { return ++count; }, [] { return true; });
        InferFatFileSystems(
            Pointers(c.folders), [&](uint32_t, uint32_t) { return ++count; }, [](size_t) { return true; });
        for (const Folder& f : c.folders) ASSERT_NE(+f.fileSystemNumber, 0u);
    }
}

// ---- lost pass and re-sorting pass ----

// The lost pass, the breaking of parent circles and the re-sorting pass over
// the literal list.
void LiteralLost(test::LiteralList& list, int16_t volume, uint32_t root) {
    auto records = list.Records();
    std::vector<test::LiteralRecord*> all;
    for (const test::LiteralRecord* r : records) all.push_back(const_cast<test::LiteralRecord*>(r));
    auto parentOf = [&](const test::LiteralRecord* r) -> test::LiteralRecord* {
        for (test::LiteralRecord* o : all)
            if (o->volume == volume && o->ownId == r->parentId) return o;
        return nullptr;
    };
    for (test::LiteralRecord* r : all) {
        if (r->volume != volume || r->parentId == root) continue;
        if (!parentOf(r)) r->parentId = kLostFolderId;
    }
    // From each folder in list order up its parents: the folder whose parent
    // is already on the way closes a circle and goes under "Lost".
    for (test::LiteralRecord* r : all) {
        if (r->volume != volume) continue;
        std::vector<test::LiteralRecord*> path;
        for (test::LiteralRecord* at = r;
             at && at->parentId != root && at->parentId != kLostFolderId && at->ownId != kLostFolderId;
             at = parentOf(at)) {
            if (std::find(path.begin(), path.end(), at) != path.end()) {
                path.back()->parentId = kLostFolderId;
                break;
            }
            path.push_back(at);
        }
    }
    size_t current = 0;
    for (int counter = 1; counter < list.count; ++counter) {
        records = list.Records();
        if (current + 1 >= records.size()) break;
        const test::LiteralRecord* next = records[current + 1];
        if (next->parentId != kLostFolderId || current + 2 >= records.size()) {
            ++current;
            continue;
        }
        const test::LiteralRecord copy = *next;
        list.RemoveAt(current + 1);
        list.InsertFolder(copy.deleted, copy.parentId, copy.ownId, copy.recordSector, copy.modifiedLow, copy.volume);
    }
}

TEST(LostFolders, LostPassAndResortAsTheLiteralWalks) {
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        FreeFolderList();
        // The lists' own rules (duplicates found anywhere, an overwritten
        // folder moved to its new parent) are the literal list's mended ones.
        test::LiteralList literal(test::LiteralRules{true, true});
        const size_t n = 1500;
        auto insert = [&](uint8_t deleted, uint32_t parent, uint32_t own, uint32_t stamp, int16_t volume) {
            InsertFolderRecord(&g_FolderListHead, "", u"n", deleted, parent, own, 0, stamp, 0, 0, 0, 0, 0, volume);
            literal.InsertFolder(deleted, parent, own, 0, stamp, volume);
        };
        insert('n', 5, kLostFolderId, 0, 1);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t own = 6 + uint32_t(rng() % 3000);
            const uint32_t parent = rng() % 4 == 0 ? 5 : 6 + uint32_t(rng() % 3000);
            insert(rng() % 4 == 0 ? 'y' : 'n', parent, own, uint32_t(i + 1), int16_t(1 + rng() % 2));
        }
        MarkLostFolders(LostFolderPass(1, 5));
        ResortLostFolders();
        LiteralLost(literal, 1, 5);
        const auto expected = literal.Records();
        ASSERT_EQ(size_t(g_FolderCount), expected.size());
        size_t i = 0;
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next, ++i) {
            ASSERT_EQ(+(f->modified[0]), expected[i]->modifiedLow) << i;
            ASSERT_EQ(+(f->parentId), expected[i]->parentId) << i;
        }
    }
    // Full size.
    FreeFolderList();
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', 5, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 1);
    for (uint32_t i = 0; i < 100000; ++i)
        InsertFolderRecord(&g_FolderListHead, "", u"n", 'n', 6 + rng() % 200000, 6 + i, 0, i, 0, 0, 0, 0, 0, 1);
    MarkLostFolders(LostFolderPass(1, 5));
    ResortLostFolders();
    EXPECT_EQ(g_FolderCount, 100001);
    FreeFolderList();
}

// ---- single sectors and records ----

TEST(SignatureParsing, FileRecordTestWantsSaneSizesAndEqualSequenceNumbers) {
    std::vector<uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[0x1C] = 0x00;
    r[0x1D] = 0x04;  // 1024
    r[510] = r[1022] = 0x12;
    r[511] = r[1023] = 0x34;
    EXPECT_TRUE(LooksLikeFileRecord(r.data()));
    r[1023] = 0x35;  // a torn write
    EXPECT_FALSE(LooksLikeFileRecord(r.data()));
    r[1023] = 0x34;
    r[0x1C] = 0x01;  // not a multiple of 512
    EXPECT_FALSE(LooksLikeFileRecord(r.data()));
}

TEST(SignatureParsing, IndexFolderEntriesStopAtNamesOutsideTheRecord) {
    std::vector<uint8_t> r(4096, 0);
    std::memcpy(r.data(), "INDX", 4);
    r[0x18] = 0x28;  // first entry at 0x40
    r[0x20] = 0xE8;
    r[0x21] = 0x0F;  // 4072 + 0x18 = 4096
    auto entry = [&](size_t at, uint32_t ref, uint32_t parent, const std::u16string& name, bool folder, uint16_t len) {
        std::memcpy(&r[at], &ref, 4);
        std::memcpy(&r[at + 8], &len, 2);
        std::memcpy(&r[at + 0x10], &parent, 4);
        const uint32_t flags = folder ? 0x10000000 : 0;
        std::memcpy(&r[at + 0x48], &flags, 4);
        r[at + 0x50] = uint8_t(name.size());
        for (size_t i = 0; i < name.size() && at + 0x52 + 2 * i + 1 < r.size(); ++i) {
            r[at + 0x52 + 2 * i] = uint8_t(name[i]);
            r[at + 0x53 + 2 * i] = uint8_t(name[i] >> 8);
        }
    };
    entry(0x40, 70, 5, u"Docs", true, 0x68);
    entry(0xA8, 71, 5, u"file.txt", false, 0x70);
    entry(0x118, 72, 70, u"Sub", true, 0x68);
    entry(4096 - 0x58, 73, 5, u"TooLongForTheRecord", true, 0x68);  // its name runs past the end
    std::vector<std::pair<uint32_t, std::u16string>> seen;
    ForEachIndexFolderEntry(
        r, [&](const IndexFolderEntry& e) { seen.emplace_back(e.mftReference, std::u16string(e.name)); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<uint32_t, std::u16string>{70, u"Docs"}));
    EXPECT_EQ(seen[1], (std::pair<uint32_t, std::u16string>{72, u"Sub"}));
    // A zero entry length ends the walk.
    r[0x48] = r[0x49] = 0;
    seen.clear();
    ForEachIndexFolderEntry(r, [&](const IndexFolderEntry& e) { seen.emplace_back(e.mftReference, u""); });
    EXPECT_EQ(seen.size(), 1u);
}

TEST(SignatureParsing, Fat32BackupBootSectorIsNoSecondFileSystem) {
    FatBootCandidate a{}, b{};
    a.sector = 2048;
    b.sector = 2054;
    for (FatBootCandidate* c : {&a, &b}) {
        c->sectorsPerCluster = 8;
        c->sectorsPerFat = 1000;
        c->reservedSectors = 32;
        c->rootDirectory = 2;
        c->endSector = c->sector + 100000;
        std::copy_n(u"FAT32", 6, c->typeName);
    }
    EXPECT_TRUE(IsBackupOf(b, a));
    EXPECT_FALSE(IsBackupOf(a, b));
    b.sectorsPerCluster = 16;
    EXPECT_FALSE(IsBackupOf(b, a));
}

TEST(SignatureParsing, FileSystemNumberOfAPartitionListText) {
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 1 - NTFS"), 1);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 12 - FAT32"), 12);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System"), 0);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System x - NTFS"), 0);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 70000 - NTFS"), 0);
}

}  // namespace
}  // namespace velm
