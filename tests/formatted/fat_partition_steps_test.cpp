// The FAT partition search's steps over generated candidates, each against a
// plain literal version (one walk of the list per boot sector and folder, as
// the steps are defined), on hostile lists, and at full size to show that
// they are not quadratic: folders matched to the boot sectors whose clusters
// place them, and the file systems inferred from the folders left.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/fat/partition_steps.h"
#include "tests/formatted/signature_steps_support.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::formatted::Folder;
using test::formatted::Pointers;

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

}  // namespace
}  // namespace velm
