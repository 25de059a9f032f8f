// The lost pass, the breaking of parent circles and the re-sorting pass over
// generated folder lists, against the literal list, and at full size
// (100,000 folders) to show that they are not quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "tests/engine_core/literal_lists.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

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

}  // namespace
}  // namespace velm
