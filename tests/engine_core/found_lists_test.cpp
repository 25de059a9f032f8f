/*
 * Tests the found folder and file lists: global singly linked lists kept in ascending parent id,
 * except the first record, which stays the head whatever its parent. Each list keeps a count and a
 * skip index of one record per ten thousand, which a walk for a parent's children starts from;
 * folders also keep one record per nonzero own id and volume. The first part checks each rule by
 * hand. The second applies generated inserts, removals and in-place parent writes both to the real
 * lists and to LiteralList, a walk-the-list version, comparing records, counts, skip positions and
 * walks. The fixture frees both lists around every test.
 */
#include "engine/found/found_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/engine_core/literal_lists.h"

namespace velm {
namespace {

using test::LiteralList;
using test::LiteralRecord;
using test::LiteralRules;

class FoundListsTest : public ::testing::Test {
protected:
    // Both lists are globals shared by all tests, so each test starts and ends with them freed.
    void SetUp() override {
        FreeFolderList();
        FreeFileList();
    }
    void TearDown() override {
        FreeFolderList();
        FreeFileList();
    }
};

void Folder(const char16_t* name, uint32_t parent, uint32_t own, uint8_t deleted = 'n', int16_t volume = 0,
            uint32_t modified = 0, uint32_t sector = 0) {
    // An empty ANSI name makes the wide one kept. Deleted, parent, own, sector and modified go in
    // InsertFolderRecord's order, with the volume last.
    InsertFolderRecord(&g_FolderListHead, "", name, deleted, parent, own, sector, modified, 0, 0, 0, 0, 0, volume);
}

void File(const char16_t* name, uint32_t parent, uint8_t deleted = 'n', uint32_t modified = 0) {
    // Only the parent, the deleted flag and the first modified word vary; the size, data reference
    // and sector stay 0.
    InsertFileRecord(&g_FileListHead, "", name, deleted, 0, 0, parent, 0, 0, modified, 0, 0, 0, 0, 0);
}

std::u16string NameOf(const char* ansi, const char16_t* wide) {
    // ANSI bytes widen one to one, so only ASCII reads back as given. A record with neither name
    // reads as empty.
    if (ansi) return std::u16string(ansi, ansi + std::strlen(ansi));
    return wide ? std::u16string(wide) : std::u16string();
}

template <typename Record>
std::vector<Record*> Walk(Record* head) {
    std::vector<Record*> out;
    for (Record* r = head; r; r = r->next) out.push_back(r);
    return out;
}

std::vector<uint32_t> FolderParents() {
    std::vector<uint32_t> out;
    for (auto* r : Walk(g_FolderListHead)) out.push_back(r->parentId);
    return out;
}

std::vector<std::u16string> FolderNames() {
    std::vector<std::u16string> out;
    for (auto* r : Walk(g_FolderListHead)) out.push_back(NameOf(r->ansiName, r->wideName));
    return out;
}

std::vector<std::u16string> FileNames() {
    std::vector<std::u16string> out;
    for (auto* r : Walk(g_FileListHead)) out.push_back(NameOf(r->ansiName, r->wideName));
    return out;
}

template <typename Record>
std::vector<size_t> SkipPositions(Record* head, const RecordSkipIndex<Record>& skip, int count) {
    std::map<const Record*, size_t> position;
    size_t k = 0;
    for (Record* r = head; r; r = r->next) position[r] = k++;
    std::vector<size_t> out;
    for (int i = 0; i < count; ++i) {
        auto it = position.find(skip[i]);
        out.push_back(it == position.end() ? SIZE_MAX : it->second);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The rules, case by case.

TEST_F(FoundListsTest, FirstInsertStartsTheList) {
    File(u"a", 7);
    ASSERT_NE(g_FileListHead, nullptr);
    EXPECT_EQ(g_FileCount, 1);
    EXPECT_EQ(g_FileSkipCount, 1);
    EXPECT_EQ(g_FileSkipIndex[0], g_FileListHead);
    // The first insert sets up one skip entry at the head and the first rebuild threshold of
    // 10000.
    EXPECT_EQ(g_FileSkipThreshold, 10000);
    EXPECT_EQ(g_FileListHead->kind, 'F');
    EXPECT_EQ(g_FileListHead->checked, 'n');
    // File ids start at 0. Files get kind 'F' and folders 'D', both unchecked ('n').
    EXPECT_EQ(g_FileListHead->fileId, 0u);

    Folder(u"d", 5, 40);
    ASSERT_NE(g_FolderListHead, nullptr);
    EXPECT_EQ(g_FolderCount, 1);
    EXPECT_EQ(g_FolderSkipIndex[0], g_FolderListHead);
    EXPECT_EQ(g_FolderListHead->kind, 'D');
    EXPECT_EQ(g_FolderListHead->checked, 'n');
}

TEST_F(FoundListsTest, OrderByParentStableForEqualParents) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char16_t*, uint32_t>> inserts;
        std::vector<std::u16string> expected;
    };
    // The first record stays the head whatever its parent: with h at 50, y at 10 goes right after
    // it and x at 60 after y. Parents compare unsigned, so 0xFFFFFFF0 sorts last.
    const Case cases[] = {
        {"equal parents keep insertion order", {{u"a", 5}, {u"b", 5}, {u"c", 5}}, {u"a", u"b", u"c"}},
        {"sorted by parent", {{u"a", 1}, {u"c", 9}, {u"b", 4}, {u"d", 4}}, {u"a", u"b", u"d", u"c"}},
        {"below the head goes right after it", {{u"h", 50}, {u"x", 60}, {u"y", 10}}, {u"h", u"y", u"x"}},
        {"below the head, after smaller ones", {{u"h", 50}, {u"a", 3}, {u"b", 2}, {u"c", 3}}, {u"h", u"b", u"a", u"c"}},
        {"unsigned order", {{u"a", 1}, {u"b", 0xFFFFFFF0u}, {u"c", 0x7FFFFFFF}}, {u"a", u"c", u"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeFileList();
        for (auto& [name, parent] : c.inserts) File(name, parent);
        EXPECT_EQ(FileNames(), c.expected);
        FreeFolderList();
        // Own ids run from 100 and differ, so no folder counts as a duplicate of another.
        uint32_t own = 100;
        for (auto& [name, parent] : c.inserts) Folder(name, parent, own++);
        EXPECT_EQ(FolderNames(), c.expected);
    }
}

TEST_F(FoundListsTest, FileIdsRunInInsertionOrder) {
    const uint32_t parents[] = {9, 3, 3, 1, 7, 2};
    // A file's id is the count at its insert, so ids follow insertion order while the list follows
    // parents.
    for (uint32_t p : parents) File(u"f", p);
    std::vector<uint32_t> idsByParent;
    for (auto* r : Walk(g_FileListHead)) idsByParent.push_back(r->fileId);
    // head 9 (id 0), then 1 (3), 2 (5), 3 (1), 3 (2), 7 (4)
    EXPECT_EQ(idsByParent, (std::vector<uint32_t>{0, 3, 5, 1, 2, 4}));
    EXPECT_EQ(g_FileCount, 6);
}

TEST_F(FoundListsTest, NamesKeepOneOfTheTwo) {
    // A non-empty ANSI name is kept and the wide one dropped. An empty ANSI name keeps the wide
    // one.
    InsertFolderRecord(&g_FolderListHead, "DOSNAME", u"ignored", 'n', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFolderRecord(&g_FolderListHead, "", u"Long name \u00e9", 'n', 0, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFileRecord(&g_FileListHead, "", u"", 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto folders = Walk(g_FolderListHead);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_STREQ(folders[0]->ansiName, "DOSNAME");
    EXPECT_EQ(folders[0]->wideName, nullptr);
    EXPECT_EQ(folders[1]->ansiName, nullptr);
    EXPECT_EQ(std::u16string(folders[1]->wideName), u"Long name \u00e9");
    // An empty wide name is stored as an empty string, not as null.
    ASSERT_NE(g_FileListHead->wideName, nullptr);
    EXPECT_EQ(g_FileListHead->wideName[0], 0);
}

TEST_F(FoundListsTest, NamesOfEveryLengthSurviveManyRecordsRenamesAndRemovals) {
    // Long names fill the lists' memory a few megabytes at a time: every name
    // must read back whole, next to its neighbours, however it was made.
    struct Case {
        size_t units;  // given
        size_t kept;   // read back (the cap)
        bool ansi;
    };
    // Lengths straddle 8, equal the cap and pass it by 5, each in ANSI and in wide form. Names
    // over the cap read back cut to it.
    const size_t cap = static_cast<size_t>(kMaxRecordNameUnits);
    const Case cases[] = {{0, 0, false},    {1, 1, true},          {7, 7, false},
                          {8, 8, true},     {9, 9, false},         {cap, cap, false},
                          {cap, cap, true}, {cap + 5, cap, false}, {cap + 5, cap, true}};
    // The seed is the record's index, so neighbouring names differ even at equal length.
    auto text = [](size_t units, uint32_t seed) {
        std::u16string t(units, u'a');
        for (size_t i = 0; i < units; ++i) t[i] = static_cast<char16_t>(u'a' + (i + seed) % 26);
        return t;
    };
    auto ansiOf = [](const std::u16string& t) { return std::string(t.begin(), t.end()); };
    std::vector<std::u16string> expected;
    for (uint32_t round = 0; round < 6; ++round)
        for (const Case& c : cases) {
            // Each record's parent is its index, so both lists keep insertion order and line up
            // with expected. Folders get own n + 1, never 0, so none is appended out of place or
            // merged with another.
            const uint32_t n = static_cast<uint32_t>(expected.size());
            const std::u16string given = text(c.units, n);
            // An empty ANSI name would mean "use the wide one", so length 0 always goes in as
            // wide.
            if (c.ansi && c.units > 0)
                InsertFileRecord(&g_FileListHead, ansiOf(given).c_str(), u"not this", 'n', 0, 0, n, 0, 0, 0, 0, 0, 0, 0,
                                 0);
            else
                File(given.c_str(), n);
            Folder(given.c_str(), n, n + 1);
            expected.push_back(given.substr(0, c.kept));
        }
    EXPECT_EQ(FileNames(), expected);
    EXPECT_EQ(FolderNames(), expected);

    // Renames, a duplicate taking a deleted folder's contents, a removal and
    // a re-insert: the names given later read back as well, the others stay.
    auto files = Walk(g_FileListHead);
    RenameFileRecord(files[1], "RENAMED", u"");
    // Renaming a record to its own stored name passes a pointer into that storage; the name must
    // survive it.
    RenameFileRecord(files[2], nullptr, files[2]->wideName);  // renamed to its own name
    expected[1] = u"RENAMED";
    EXPECT_EQ(FileNames(), expected);
    // Parent 1000 lies past every other parent, so "gone" goes last. "back" has the same own id,
    // so it replaces "gone" and the count does not grow.
    Folder(u"gone", 1000, 5000, 'y');
    Folder(u"back", 1000, 5000, 'n');
    // Removing the fourth record and reinserting the fifth must leave every other name readable.
    // The size matches expected again, and expected[4], now fourth, is still found.
    RemoveFolderRecord(Walk(g_FolderListHead)[3]);
    ReinsertFolderRecord(Walk(g_FolderListHead)[4]);
    auto folders = FolderNames();
    EXPECT_EQ(folders.size(), expected.size());
    EXPECT_NE(std::find(folders.begin(), folders.end(), u"back"), folders.end());
    EXPECT_EQ(std::find(folders.begin(), folders.end(), u"gone"), folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), expected[4]), folders.end());
}

TEST_F(FoundListsTest, FieldsAreStoredAsGiven) {
    // High half 0x01234567 and low half 0x89ABCDEF become 0x0123456789ABCDEF. The six timestamp
    // words follow as modified, created and accessed pairs.
    InsertFileRecord(&g_FileListHead, "", u"f", 'y', 0x89ABCDEF, 0x01234567, 77, 555, 999, 1, 2, 3, 4, 5, 6);
    FileRecord* f = g_FileListHead;
    EXPECT_EQ(f->deleted, 'y');
    EXPECT_EQ(f->size, 0x0123456789ABCDEFull);
    EXPECT_EQ(f->parentId, 77u);
    EXPECT_EQ(f->dataRef, 555u);
    EXPECT_EQ(f->recordSector, 999u);
    EXPECT_EQ(f->modified[0], 1u);
    EXPECT_EQ(f->modified[1], 2u);
    EXPECT_EQ(f->created[0], 3u);
    EXPECT_EQ(f->created[1], 4u);
    EXPECT_EQ(f->accessed[0], 5u);
    EXPECT_EQ(f->accessed[1], 6u);
    // The volume index is signed, and -3 is kept.
    InsertFolderRecord(&g_FolderListHead, "", u"d", 'n', 8, 9, 10, 11, 12, 13, 14, 15, 16, -3);
    FolderRecord* d = g_FolderListHead;
    EXPECT_EQ(d->parentId, 8u);
    EXPECT_EQ(d->ownId, 9u);
    EXPECT_EQ(d->recordSector, 10u);
    EXPECT_EQ(d->modified[0], 11u);
    EXPECT_EQ(d->accessed[1], 16u);
    EXPECT_EQ(d->volumeIndex, -3);
}

TEST_F(FoundListsTest, DuplicateFolders) {
    struct Case {
        const char* what;
        uint8_t firstDeleted, secondDeleted;
        int16_t secondVolume;
        bool replaced;  // the listed record took the second's contents
        int count;
    };
    // Own id 42 is inserted twice. Only a deleted listed record is replaced by a not-deleted one,
    // taking its name, time, sector and deleted flag and going back to unchecked. Any other pair
    // keeps the first. A different volume makes it another folder, so the count is 3.
    const Case cases[] = {
        {"deleted replaced by not deleted", 'y', 'n', 0, true, 2},
        {"not deleted kept", 'n', 'n', 0, false, 2},
        {"not deleted kept against deleted", 'n', 'y', 0, false, 2},
        {"deleted kept against deleted", 'y', 'y', 0, false, 2},
        {"other volume is another folder", 'y', 'n', 1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeFolderList();
        Folder(u"root", 0, 1);
        Folder(u"first", 5, 42, c.firstDeleted, 0, 111, 7);
        // Set by hand to see which fields a replacement writes: treeItem must stay, and checked is
        // reset only on replacement.
        g_FolderListHead->next->treeItem = 1234;
        g_FolderListHead->next->checked = 'y';
        Folder(u"second", 5, 42, c.secondDeleted, c.secondVolume, 222, 8);
        EXPECT_EQ(g_FolderCount, c.count);
        FolderRecord* listed = g_FolderListHead->next;
        EXPECT_EQ(NameOf(listed->ansiName, listed->wideName), c.replaced ? u"second" : u"first");
        EXPECT_EQ(listed->modified[0], c.replaced ? 222u : 111u);
        EXPECT_EQ(listed->recordSector, c.replaced ? 8u : 7u);
        EXPECT_EQ(listed->deleted, c.replaced ? 'n' : c.firstDeleted);
        EXPECT_EQ(listed->checked, c.replaced ? 'n' : 'y');
        EXPECT_EQ(listed->treeItem, 1234u);  // the tree's item stays
    }
}

TEST_F(FoundListsTest, DuplicateOfTheLastAndOfEarlierRecordsIsFound) {
    Folder(u"root", 0, 1);
    // Fifty folders with parents 10 to 59 put the duplicate far from the head.
    for (uint32_t i = 0; i < 50; ++i) Folder(u"x", 10 + i, 100 + i);
    // The deleted "last" at parent 500 is the list's last record, and "again" with the same own id
    // replaces it there.
    Folder(u"last", 500, 999, 'y');
    Folder(u"again", 500, 999, 'n');
    EXPECT_EQ(g_FolderCount, 52);
    EXPECT_EQ(FolderNames().back(), u"again");
    // A duplicate with a smaller parent than where the walk would start.
    Folder(u"moved", 3, 999, 'n');
    // The listed copy is no longer deleted, so "moved" is not added and the count stays 52.
    EXPECT_EQ(g_FolderCount, 52);
}

TEST_F(FoundListsTest, OverwrittenFolderMovesToItsNewParent) {
    Folder(u"root", 0, 1);
    Folder(u"a", 10, 20);
    Folder(u"gone", 30, 77, 'y');
    Folder(u"b", 40, 21);
    Folder(u"back", 35, 77, 'n');  // same folder, not deleted, other parent
    // "back" replaces "gone" and takes parent 35's place, still between a (10) and b (40).
    EXPECT_EQ(FolderNames(), (std::vector<std::u16string>{u"root", u"a", u"back", u"b"}));
    Folder(u"c", 5, 22, 'y');
    // c at parent 5 sits right after root. c2 replaces it and must move to the end, after b at 40.
    Folder(u"c2", 50, 22, 'n');
    EXPECT_EQ(FolderParents(), (std::vector<uint32_t>{0, 10, 35, 40, 50}));
    // A walk for the children of 50 finds it.
    FolderRecord* w = FolderWalkStart(50);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(NameOf(w->ansiName, w->wideName), u"c2");
}

// A first record whose parent id is above the others' stays the head; a walk
// for a smaller parent id passes over it instead of stopping where it starts,
// and a walk for its own parent id starts at it. Both while the records after
// the head are in order and once they are not.
TEST_F(FoundListsTest, AWalkPassesOverAHeadAboveItsParent) {
    // Expected order: head stays first at 50, and the rest sort as r1 and r2 (0), c (3), h2 (50),
    // x (60).
    const std::pair<const char16_t*, uint32_t> inserts[] = {{u"head", 50}, {u"r1", 0}, {u"x", 60},
                                                            {u"c", 3},     {u"r2", 0}, {u"h2", 50}};
    uint32_t own = 100;
    for (auto [name, parent] : inserts) {
        Folder(name, parent, own++);
        File(name, parent);
    }
    ASSERT_EQ(FolderNames(), (std::vector<std::u16string>{u"head", u"r1", u"r2", u"c", u"h2", u"x"}));
    ASSERT_EQ(FileNames(), FolderNames());
    // Collects a parent's children from start, stopping at the first record with a larger parent.
    // A start at the head (50) would stop at once for any parent below it.
    auto walk = [](auto* start, uint32_t parent) {
        std::vector<std::u16string> out;
        for (auto* r = start; r && r->parentId <= parent; r = r->next)
            if (r->parentId == parent) out.push_back(NameOf(r->ansiName, r->wideName));
        return out;
    };
    struct Case {
        uint32_t parent;
        std::vector<std::u16string> children;
        bool ordered;  // only while the records after the head are in order
    };
    const Case cases[] = {
        {0, {u"r1", u"r2"}, false}, {3, {u"c"}, false}, {50, {u"head", u"h2"}, false}, {7, {}, false}, {99, {}, false},
        {60, {u"x"}, true},
    };
    for (bool ordered : {true, false}) {
        SCOPED_TRACE(ordered ? "in order after the head" : "out of order after the head");
        if (!ordered) {
            // The last records' parents written in place: below the ones before them.
            FolderRecord* x = Walk(g_FolderListHead).back();
            // x, the last record, gets parent 1 written in place, below c's 3 and h2's 50. The
            // Changed calls tell each list that its order may be broken.
            x->parentId = 1;
            FolderRecordChanged(x);
            FileRecord* xFile = Walk(g_FileListHead).back();
            xFile->parentId = 1;
            FileRecordChanged(xFile);
        }
        for (const Case& c : cases) {
            // Parent 60 has no child once x has moved to 1.
            if (c.ordered && !ordered) continue;
            SCOPED_TRACE(c.parent);
            EXPECT_EQ(walk(FolderWalkStart(c.parent), c.parent), c.children);
            EXPECT_EQ(walk(FileWalkStart(c.parent), c.parent), c.children);
        }
    }
}

// Own id 0 goes at the end whatever its parent: z1 and z2 at parent 3 follow big at 90, and the
// two zeros are not merged as duplicates.
TEST_F(FoundListsTest, OwnIdZeroIsAlwaysAppended) {
    Folder(u"root", 0, 1);
    Folder(u"big", 90, 2);
    Folder(u"z1", 3, 0);
    Folder(u"z2", 3, 0);
    EXPECT_EQ(FolderNames(), (std::vector<std::u16string>{u"root", u"big", u"z1", u"z2"}));
    EXPECT_EQ(g_FolderCount, 4);
}

// The 10000th insert reaches the threshold. The index is rebuilt with entries at each multiple of
// 10000 below the count (here only the head), and the threshold moves to 20000. At 20000 records
// it is rebuilt again, with entries at 0 and 10000.
TEST_F(FoundListsTest, SkipIndexRebuildsAtTenThousands) {
    for (int i = 0; i < 9999; ++i) File(u"f", static_cast<uint32_t>(i));
    EXPECT_EQ(g_FileSkipThreshold, 10000);
    File(u"f", 1);
    EXPECT_EQ(g_FileSkipThreshold, 20000);
    EXPECT_EQ(g_FileSkipCount, 1);
    EXPECT_EQ(g_FileSkipIndex[0], g_FileListHead);
    for (int i = 10000; i < 20000; ++i) File(u"f", static_cast<uint32_t>(i));
    EXPECT_EQ(g_FileSkipThreshold, 30000);
    EXPECT_EQ(g_FileSkipCount, 2);
    EXPECT_EQ(SkipPositions(g_FileListHead, g_FileSkipIndex, g_FileSkipCount), (std::vector<size_t>{0, 10000}));
}

TEST_F(FoundListsTest, SkipStartRule) {
    // Hand-made index: records 0, 3, 6 of parents 10 20 20 | 30 40 40 | 50 60.
    const uint32_t parents[] = {10, 20, 20, 30, 40, 40, 50, 60};
    for (uint32_t p : parents) File(u"f", p);
    auto records = Walk(g_FileListHead);
    // Entries are written by hand at records 3 and 6 (parents 30 and 50); entry 0 is already the
    // head.
    g_FileSkipIndex[1] = records[3];
    g_FileSkipIndex[2] = records[6];
    g_FileSkipCount = 3;
    struct Case {
        uint32_t parent;
        size_t start;
    };
    // The start is the last entry whose parent is strictly below p, or else entry 0, since records
    // before an entry may share its parent. 30 starts at 0 because entry 3's parent is 30 itself;
    // 31 and 50 start at 3; 51 and above start at 6.
    const Case cases[] = {{5, 0}, {10, 0}, {20, 0}, {30, 0}, {31, 3}, {50, 3}, {51, 6}, {99, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        EXPECT_EQ(FileSkipStart(c.parent), records[c.start]);
    }
    // A lone head starts at the last entry.
    FreeFileList();
    File(u"f", 10);
    // A lone head is also the only entry, so a parent below it still starts there.
    EXPECT_EQ(FileSkipStart(3), g_FileListHead);
}

TEST_F(FoundListsTest, RemoveKeepsSkipEntriesLive) {
    // Parents i / 3 keep the list sorted, and 25000 records give entries at positions 0 and 10000.
    for (int i = 0; i < 25000; ++i) File(u"f", static_cast<uint32_t>(i / 3));
    ASSERT_EQ(g_FileSkipCount, 2);
    FileRecord* entry = g_FileSkipIndex[1];
    auto records = Walk(g_FileListHead);
    FileRecord* before = records[9999];
    RemoveFileRecord(entry);
    // Removing the record an entry points at moves that entry to the record before it.
    EXPECT_EQ(g_FileSkipIndex[1], before);
    EXPECT_EQ(g_FileCount, 24999);
    RemoveFileRecord(g_FileListHead);
    // Removing the head moves entry 0 to the new head.
    EXPECT_EQ(g_FileSkipIndex[0], g_FileListHead);
    for (int i = 0; i < 100; ++i) File(u"g", 5000);
    // 25000 records, less the two removed, plus the 100 added.
    EXPECT_EQ(Walk(g_FileListHead).size(), 25098u);
    FreeFileList();
    EXPECT_EQ(g_FileListHead, nullptr);
    EXPECT_EQ(g_FileCount, 0);
    EXPECT_EQ(g_FileSkipCount, 0);
    // Freeing clears the entries as well, so none is left pointing into freed records, and the
    // next insert starts the index afresh.
    EXPECT_EQ(g_FileSkipIndex[1], nullptr);
    File(u"h", 1);
    EXPECT_EQ(g_FileSkipIndex[0], g_FileListHead);
}

TEST_F(FoundListsTest, ReinsertingUnlinkedFoldersRestoresOrder) {
    // The lost-folder passes: parents written in place, then records re-inserted.
    Folder(u"Lost", 5, 0x0FFFFFFF);
    for (uint32_t i = 0; i < 20; ++i) Folder(u"f", 100 + i, 200 + i);
    // Folders with even own ids get parent 0x0FFFFFFF written in place, which puts them out of
    // order, and FolderRecordChanged reports each change.
    for (FolderRecord* r = g_FolderListHead->next; r; r = r->next)
        if (r->ownId % 2 == 0) {
            r->parentId = 0x0FFFFFFF;
            FolderRecordChanged(r);
        }
    int step = 1;
    // Each rewritten record that is not last is removed and inserted again with the same own id.
    // step bounds the loop by the folder count.
    for (FolderRecord* r = g_FolderListHead; r && r->next && step < g_FolderCount; ++step) {
        FolderRecord* next = r->next;
        if (next->parentId == 0x0FFFFFFF && next->next) {
            const uint32_t own = next->ownId;
            RemoveFolderRecord(next);
            Folder(u"f", 0x0FFFFFFF, own);
        } else {
            r = next;
        }
    }
    auto parents = FolderParents();
    // Afterwards the parents are sorted and no folder is lost or doubled.
    EXPECT_TRUE(std::is_sorted(parents.begin(), parents.end()));
    EXPECT_EQ(g_FolderCount, 21);
}

TEST_F(FoundListsTest, HandRelinkedListIsReindexed) {
    for (uint32_t i = 0; i < 10; ++i) File(u"f", i);
    // Someone relinks by hand: drop records 3 and 4 and make a cycle at the end.
    auto records = Walk(g_FileListHead);
    records[2]->next = records[5];
    records[9]->next = records[6];
    // ReindexFileList must rebuild from the links as they stand. Records 3 and 4 are left out and
    // the loop from 9 back to 6 is ended, leaving 8 records.
    ReindexFileList();
    EXPECT_EQ(Walk(g_FileListHead).size(), 8u);
    // A new file at parent 7 goes after the existing 7, which shows the rebuilt index is searched
    // correctly.
    File(u"n", 7);
    std::vector<uint32_t> parents;
    for (auto* r : Walk(g_FileListHead)) parents.push_back(r->parentId);
    EXPECT_EQ(parents, (std::vector<uint32_t>{0, 1, 2, 5, 6, 7, 7, 8, 9}));
    // The unlinked two stay the list's memory: freeing the list gives them back.
}

// ---------------------------------------------------------------------------
// The real lists against the literal walk-the-list version.

struct Op {
    // stamp is the op's index. It becomes the name, the modified time and, plus one, the record
    // sector, so every record can be told apart.
    bool folder;
    uint32_t parent, own;
    uint8_t deleted;
    int16_t volume;
    uint32_t stamp;
};

// Two units: n and a letter from stamp % 26. SameFolders recomputes it from the stored modified
// time.
std::u16string NameFor(uint32_t stamp) { return u"n" + std::u16string(1, static_cast<char16_t>(u'a' + stamp % 26)); }

// Each op goes to the real list and to the literal one with the same values; folders get sector
// stamp + 1.
void Apply(const std::vector<Op>& ops, LiteralList& folders, LiteralList& files) {
    for (const Op& op : ops) {
        const std::u16string name = NameFor(op.stamp);
        if (op.folder) {
            Folder(name.c_str(), op.parent, op.own, op.deleted, op.volume, op.stamp, op.stamp + 1);
            folders.InsertFolder(op.deleted, op.parent, op.own, op.stamp + 1, op.stamp, op.volume);
        } else {
            File(name.c_str(), op.parent, op.deleted, op.stamp);
            files.InsertFile(op.deleted, op.parent, 0, op.stamp);
        }
    }
}

::testing::AssertionResult SameFolders(const LiteralList& literal) {
    // Compares record by record in list order, then the count, the rebuild threshold and the skip
    // entries' positions, stopping at the first difference.
    auto real = Walk(g_FolderListHead);
    auto ref = literal.Records();
    if (real.size() != ref.size())
        return ::testing::AssertionFailure() << "sizes " << real.size() << " vs " << ref.size();
    for (size_t i = 0; i < real.size(); ++i) {
        const FolderRecord* a = real[i];
        const LiteralRecord* b = ref[i];
        if (a->parentId != b->parentId || a->ownId != b->ownId || a->volumeIndex != b->volume ||
            a->deleted != b->deleted || a->modified[0] != b->modifiedLow || a->recordSector != b->recordSector ||
            NameOf(a->ansiName, a->wideName) != NameFor(b->modifiedLow))
            return ::testing::AssertionFailure() << "record " << i << " differs: parent " << a->parentId << " vs "
                                                 << b->parentId << ", own " << a->ownId << " vs " << b->ownId;
    }
    if (g_FolderCount != literal.count) return ::testing::AssertionFailure() << "counts differ";
    if (g_FolderSkipThreshold != literal.skipThreshold) return ::testing::AssertionFailure() << "thresholds differ";
    if (SkipPositions(g_FolderListHead, g_FolderSkipIndex, g_FolderSkipCount) != literal.SkipPositions())
        return ::testing::AssertionFailure() << "skip index differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameFiles(const LiteralList& literal) {
    // Files are compared on parent, file id and modified time; no threshold is compared here.
    auto real = Walk(g_FileListHead);
    auto ref = literal.Records();
    if (real.size() != ref.size())
        return ::testing::AssertionFailure() << "sizes " << real.size() << " vs " << ref.size();
    for (size_t i = 0; i < real.size(); ++i) {
        if (real[i]->parentId != ref[i]->parentId || real[i]->fileId != ref[i]->fileId ||
            real[i]->modified[0] != ref[i]->modifiedLow)
            return ::testing::AssertionFailure() << "record " << i << " differs";
    }
    if (g_FileCount != literal.count) return ::testing::AssertionFailure() << "counts differ";
    if (SkipPositions(g_FileListHead, g_FileSkipIndex, g_FileSkipCount) != literal.SkipPositions())
        return ::testing::AssertionFailure() << "skip index differs";
    return ::testing::AssertionSuccess();
}

// Children of parent as a walk from the skip start meets them, and as a walk
// from the fast start does.
template <typename Record>
std::vector<const Record*> ChildrenFrom(const Record* r, uint32_t parent) {
    std::vector<const Record*> out;
    // Stops at the first record above parent, relying on the order after the start.
    for (; r && r->parentId <= parent; r = r->next)
        if (r->parentId == parent) out.push_back(r);
    return out;
}

// The walk from the skip start, except that a head above parent (never in
// order) is passed over instead of ending the walk where it begins.
template <typename Record>
std::vector<const Record*> ChildrenFromSkipStart(const Record* head, const Record* start, uint32_t parent) {
    if (start == head && head && head->parentId > parent) start = head->next;
    return ChildrenFrom(start, parent);
}

void ExpectSameWalks(std::mt19937& rng, uint32_t parentRange) {
    for (int i = 0; i < 300; ++i) {
        // Parents run from 0 to parentRange + 1, so some lie past every record.
        const uint32_t p = rng() % (parentRange + 2);
        // The walk from the skip start, with a higher head passed over, must meet the same records
        // in the same order as the walk from WalkStart.
        EXPECT_EQ(ChildrenFromSkipStart<FileRecord>(g_FileListHead, FileSkipStart(p), p),
                  ChildrenFrom<FileRecord>(FileWalkStart(p), p));
        EXPECT_EQ(ChildrenFromSkipStart<FolderRecord>(g_FolderListHead, FolderSkipStart(p), p),
                  ChildrenFrom<FolderRecord>(FolderWalkStart(p), p));
    }
}

enum class Shape { Random, Sorted, HeadRule, SameParentDuplicates, MovedDuplicates };

// n operations, one in folderEvery of them a folder.
std::vector<Op> Generate(Shape shape, size_t n, std::mt19937& rng, uint32_t folderEvery = 3) {
    // Each op draws from rng in a fixed order, so one seed always gives the same ops.
    std::vector<Op> ops;
    const uint32_t parents = 3000;
    std::vector<Op> deletedFolders;
    for (size_t i = 0; i < n; ++i) {
        Op op{};
        // A folderEvery of 1 makes every op a folder.
        op.folder = rng() % folderEvery == 0;
        op.stamp = static_cast<uint32_t>(i);
        // One op in four is deleted, and the volume is 0 or 1.
        op.deleted = rng() % 4 == 0 ? 'y' : 'n';
        op.volume = static_cast<int16_t>(rng() % 2);
        switch (shape) {
            // Sorted raises the parent every 7 ops. HeadRule puts the first op at 2000 and the
            // rest below 2500, many of them under the head.
            case Shape::Sorted: op.parent = static_cast<uint32_t>(i / 7); break;
            case Shape::HeadRule: op.parent = i == 0 ? 2000 : rng() % 2500; break;
            default: op.parent = rng() % parents; break;
        }
        // Own ids i + 1 are unique. One op in 50 gets own 0 instead, which is appended at the end,
        // except in SameParentDuplicates.
        op.own = static_cast<uint32_t>(i + 1);
        if (rng() % 50 == 0 && shape != Shape::SameParentDuplicates) op.own = 0;  // appended at the end
        // One duplicate-shape folder in three reuses a deleted earlier folder's own id and volume.
        // SameParentDuplicates also keeps that folder's parent, while MovedDuplicates keeps the
        // fresh one, which is what triggers a move.
        if (op.folder && (shape == Shape::SameParentDuplicates || shape == Shape::MovedDuplicates) &&
            !deletedFolders.empty() && rng() % 3 == 0) {
            // The same folder again, mostly not deleted any more.
            const Op& earlier = deletedFolders[rng() % deletedFolders.size()];
            op.own = earlier.own;
            op.volume = earlier.volume;
            op.deleted = rng() % 5 == 0 ? 'y' : 'n';
            if (shape == Shape::SameParentDuplicates) op.parent = earlier.parent;
        }
        // Only deleted folders with a nonzero own id become targets for later duplicates.
        if (op.folder && op.deleted == 'y' && op.own != 0) deletedFolders.push_back(op);
        ops.push_back(op);
    }
    return ops;
}

class ListsEqualLiteral : public FoundListsTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(ListsEqualLiteral, OnGeneratedData) {
    // A fixed seed per shape makes any failure repeat.
    std::mt19937 rng(12345 + static_cast<int>(GetParam()));
    // Enough records for two skip entries in the file list (the duplicate
    // shapes: in the folder list), as few as that for the literal walks.
    const bool duplicates = GetParam() == Shape::SameParentDuplicates || GetParam() == Shape::MovedDuplicates;
    // One op in five being a folder leaves about 20000 files.
    const auto ops = duplicates ? Generate(GetParam(), 24000, rng, 1) : Generate(GetParam(), 25000, rng, 5);
    // The literal rules give the same lists wherever the mended cases do not
    // arise; where they do, the lists equal the literal version with the mends.
    const bool mended = GetParam() == Shape::MovedDuplicates;
    LiteralRules rules;
    // Only MovedDuplicates needs the literal walk with both mends turned on.
    rules.duplicateAnywhere = mended;
    rules.moveOverwritten = mended;
    LiteralList folders(rules), files;
    // Comparing after each 8000 ops (at 8000, 16000, 24000 and at the end) places a divergence
    // near where it arose.
    const size_t chunk = 8000;
    for (size_t at = 0; at < ops.size(); at += chunk) {
        std::vector<Op> part(ops.begin() + at, ops.begin() + std::min(ops.size(), at + chunk));
        Apply(part, folders, files);
        ASSERT_TRUE(SameFolders(folders)) << "after " << at + part.size();
        ASSERT_TRUE(SameFiles(files)) << "after " << at + part.size();
    }
    ExpectSameWalks(rng, 3000);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ListsEqualLiteral,
                         ::testing::Values(Shape::Random, Shape::Sorted, Shape::HeadRule, Shape::SameParentDuplicates,
                                           Shape::MovedDuplicates));

TEST_F(FoundListsTest, MendedDuplicateRulesDifferFromLiteralOnlyWhereTheyApply) {
    std::mt19937 rng(777);
    // 12000 folder ops of the moved shape. The real list follows the mended literal, and a plain
    // literal gets the same folders for contrast.
    const auto ops = Generate(Shape::MovedDuplicates, 12000, rng, 1);
    LiteralList literalFolders, literalFiles;
    LiteralList mendedFolders({true, true}), mendedFiles;
    Apply(ops, mendedFolders, mendedFiles);
    for (const Op& op : ops)
        if (op.folder) literalFolders.InsertFolder(op.deleted, op.parent, op.own, op.stamp + 1, op.stamp, op.volume);
    EXPECT_TRUE(SameFolders(mendedFolders));
    // The literal list is out of order (an overwritten record stays at its old
    // parent's place) or holds a folder twice; the mended one is neither.
    auto literal = literalFolders.Records();
    bool literalOrdered = true;
    // Starts at index 2 because the head may sit above the rest, so its pair is not compared.
    // Own-id-0 records are appended out of order and are skipped too.
    for (size_t i = 2; i < literal.size(); ++i)
        if (literal[i]->ownId != 0 && literal[i - 1]->ownId != 0 && literal[i]->parentId < literal[i - 1]->parentId)
            literalOrdered = false;
    std::map<std::pair<uint32_t, int16_t>, int> seen;
    bool literalDuplicates = false;
    for (auto* r : literal)
        if (r->ownId != 0 && ++seen[{r->ownId, r->volume}] > 1) literalDuplicates = true;
    // The plain rules must show their difference: the list is out of order or holds a folder
    // twice.
    EXPECT_TRUE(!literalOrdered || literalDuplicates);
    std::map<std::pair<uint32_t, int16_t>, int> seenReal;
    for (auto* r : Walk(g_FolderListHead)) {
        // The real list holds each nonzero own id and volume once.
        if (r->ownId != 0) EXPECT_EQ(++seenReal[std::make_pair(r->ownId, r->volumeIndex)], 1);
    }
}

TEST_F(FoundListsTest, RemovalsEqualLiteral) {
    std::mt19937 rng(99);
    LiteralList folders({true, true}), files;
    // One op in 20 is a folder, giving about 20400 files, past the 20000 that gives two skip
    // entries.
    auto ops = Generate(Shape::Random, 21500, rng, 20);
    Apply(ops, folders, files);
    for (int i = 0; i < 400; ++i) {
        const size_t n = files.Records().size();
        // Every tenth removal takes the head; the rest take a random position chosen on the
        // literal list.
        const size_t at = (i % 10 == 0) ? 0 : rng() % n;
        RemoveFileRecord(Walk(g_FileListHead)[at]);
        files.RemoveAt(at);
    }
    ASSERT_TRUE(SameFiles(files));
    ops = Generate(Shape::Random, 3000, rng);
    // Shifting own ids past the first batch's largest (21500) keeps the new folders from
    // duplicating old ones, and none stays 0.
    for (auto& op : ops) op.own += 100000;
    Apply(ops, folders, files);
    ASSERT_TRUE(SameFiles(files));
    ASSERT_TRUE(SameFolders(folders));
}

// The lists search faster while the records after the head are in order.
// Whatever breaks that order and whatever mends it, every record must still
// land where the literal walk puts it, and walks must meet what they meet
// from the skip start. The ways of breaking and mending follow each other on
// one pair of lists.
TEST_F(FoundListsTest, OrderBrokenAndMendedEqualsLiteral) {
    enum class Break { OwnIdZeroAppended, FolderParentWritten, FileParentWritten, AfterHeadRaisedThenHeadRemoved };
    const std::pair<const char*, Break> cases[] = {
        {"folders with own id 0 appended, then removed", Break::OwnIdZeroAppended},
        {"folder parents written in place, then written back", Break::FolderParentWritten},
        {"file parents written in place, then written back", Break::FileParentWritten},
        {"the records after the heads raised, then the heads removed", Break::AfterHeadRaisedThenHeadRemoved},
    };
    std::mt19937 rng(4242);
    // Own ids are counted across all applies, so no two records share one.
    uint32_t nextOwn = 1;
    // Random parents, own ids never used before (none 0: nothing is appended).
    auto apply = [&](size_t n, uint32_t folderEvery, LiteralList& folders, LiteralList& files) {
        auto ops = Generate(Shape::Random, n, rng, folderEvery);
        for (Op& op : ops) op.own = nextOwn++;
        Apply(ops, folders, files);
    };
    LiteralList folders({true, true}), files;
    apply(23000, 10, folders, files);  // two skip entries in the file list

    // Positions are found by walking from the head, because the literal lists are addressed by
    // index.
    auto indexOf = [](const auto* head, const auto* record) {
        size_t i = 0;
        for (; head != record; head = head->next) ++i;
        return i;
    };
    auto writeFolderParent = [&](FolderRecord* r, uint32_t parent) {
        // Writes the parent at the same position in both lists, then reports the change to the
        // real list.
        folders.SetParentAt(indexOf(g_FolderListHead, r), parent);
        r->parentId = parent;
        FolderRecordChanged(r);
    };
    auto writeFileParent = [&](FileRecord* r, uint32_t parent) {
        files.SetParentAt(indexOf(g_FileListHead, r), parent);
        r->parentId = parent;
        FileRecordChanged(r);
    };
    // Twenty records after the head get random parents; saved keeps the old ones.
    auto writeRandomParents = [&](auto* head, auto& saved, auto write) {
        for (int i = 0; i < 20; ++i) {
            const auto records = Walk(head);
            // Index 1 or later, so the head is never rewritten.
            auto* r = records[1 + rng() % (records.size() - 1)];
            saved.emplace_back(r, r->parentId);
            write(r, rng() % 3000);
        }
    };
    auto check = [&] {
        ASSERT_TRUE(SameFolders(folders));
        ASSERT_TRUE(SameFiles(files));
        ExpectSameWalks(rng, 3000);
    };
    for (const auto& [what, how] : cases) {
        SCOPED_TRACE(what);
        // Records whose parent was written, with the parent to write back.
        std::vector<std::pair<FolderRecord*, uint32_t>> folderParents;
        std::vector<std::pair<FileRecord*, uint32_t>> fileParents;
        switch (how) {
            case Break::OwnIdZeroAppended: {
                std::vector<Op> appended;
                // Twenty folders with own id 0 and parents below 100 are appended at the end,
                // below the parents before them.
                for (uint32_t i = 0; i < 20; ++i)
                    appended.push_back({true, static_cast<uint32_t>(rng() % 100), 0, 'n', 0, 50000 + i});
                Apply(appended, folders, files);
                break;
            }
            case Break::FolderParentWritten:
                writeRandomParents(g_FolderListHead, folderParents, writeFolderParent);
                break;
            case Break::FileParentWritten: writeRandomParents(g_FileListHead, fileParents, writeFileParent); break;
            case Break::AfterHeadRaisedThenHeadRemoved:
                // Parent 2999 on the record right after each head breaks the order where it
                // begins; the second step removes the heads.
                writeFolderParent(g_FolderListHead->next, 2999);
                writeFileParent(g_FileListHead->next, 2999);
                break;
        }
        // More inserts onto the broken lists must still land where the literal walk puts them.
        apply(1500, 3, folders, files);
        check();

        switch (how) {
            case Break::OwnIdZeroAppended: {
                const auto records = Walk(g_FolderListHead);
                // Works from the end, so removing one record does not shift the literal positions
                // still to come.
                for (size_t i = records.size(); i-- > 0;)
                    if (records[i]->ownId == 0) {
                        RemoveFolderRecord(records[i]);
                        folders.RemoveAt(i);
                    }
                break;
            }
            case Break::FolderParentWritten:
                // Writing the saved parents back mends the order.
                for (auto [r, parent] : folderParents) writeFolderParent(r, parent);
                break;
            case Break::FileParentWritten:
                for (auto [r, parent] : fileParents) writeFileParent(r, parent);
                break;
            case Break::AfterHeadRaisedThenHeadRemoved:
                RemoveFolderRecord(g_FolderListHead);
                folders.RemoveAt(0);
                RemoveFileRecord(g_FileListHead);
                files.RemoveAt(0);
                break;
        }
        apply(1500, 3, folders, files);
        check();
    }
}

}  // namespace
}  // namespace velm
