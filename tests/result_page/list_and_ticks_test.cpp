// The file list's rows, texts, sorting and renames, and how ticks travel,
// against literal walks over generated found lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/volume/volume_geometry.h"
#include "results/file_list.h"
#include "results/result_ticks.h"
#include "tests/result_page/generated_lists.h"

namespace velm {
namespace {

// The found lists are globals, so both are emptied before and after each test to keep records from
// passing between tests.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeFolderList();
        FreeFileList();
        // The global source file system is set to "FAT32" before each test.
        g_SourceFileSystem = u"FAT32";
    }
    void TearDown() override {
        FreeFolderList();
        FreeFileList();
    }
    // Forwards to test::GenerateFoundLists with the default root id 0.
    void Generate(int folders, int files, uint32_t seed) { test::GenerateFoundLists(folders, files, seed); }
};

// The list fill as written: from the skip start, stop at the first greater
// parent id of the volume (files: only with more than one skip entry).
std::vector<ListRow> LiteralRows(uint32_t id, bool descending) {
    std::vector<ListRow> literal;
    // The walk begins at FolderSkipStart and stops at the first volume-0 folder whose parent id is
    // larger than id, so it finds every child only if those folders come in ascending parent id;
    // the count check below confirms that they do.
    for (FolderRecord* f = FolderSkipStart(id); f; f = f->next) {
        if (f->volumeIndex != 0) continue;
        if (f->parentId > id) break;
        if (f->parentId == id) literal.push_back({f, nullptr});
    }
    // Folders are sorted by case-folded name, and the sort is stable so equal names keep list
    // order; files are appended after them, unsorted, in list order.
    std::stable_sort(literal.begin(), literal.end(), [&](const ListRow& a, const ListRow& b) {
        int c = RowName(a).toCaseFolded().compare(RowName(b).toCaseFolded());
        return descending ? c > 0 : c < 0;
    });
    for (FileRecord* f = FileSkipStart(id); f; f = f->next) {
        // The file walk stops early only when g_FileSkipCount is above one; with a single skip
        // entry it reads on to the end of the list.
        if (f->parentId > id && g_FileSkipCount > 1) break;
        if (f->parentId == id) literal.push_back({nullptr, f});
    }
    return literal;
}

TEST_F(ListTest, RowsEqualALiteralWalkOfBothLists) {
    // The seed is the file count; the ids cover the root, the first folder (100), folders in the
    // middle and near the end (3099 is the last), and 5000, which no record has as its parent.
    for (int files : {3000, 30000}) {  // one skip entry in the file list, and three
        FreeFolderList();
        FreeFileList();
        Generate(3000, files, files);
        for (uint32_t id : {0u, 100u, 150u, 2999u, 3099u, 5000u}) {
            for (bool descending : {false, true}) {
                std::vector<ListRow> literal = LiteralRows(id, descending);
                // An independent full count of the folder's children over both lists, with no skip
                // start and no early stop.
                size_t all = 0;
                for (FileRecord* f = g_FileListHead; f; f = f->next) all += f->parentId == id;
                for (FolderRecord* f = g_FolderListHead; f; f = f->next)
                    all += f->parentId == id && f->volumeIndex == 0;
                EXPECT_EQ(literal.size(), all) << "every child of the folder is listed";
                // The real fill must give the same record pointers in the same order as the
                // literal walk, row by row.
                std::vector<ListRow> rows = FolderContentsRows(id, 0, descending);
                ASSERT_EQ(rows.size(), literal.size()) << id;
                for (size_t i = 0; i < rows.size(); ++i) {
                    EXPECT_EQ(rows[i].folder, literal[i].folder) << id << " row " << i;
                    EXPECT_EQ(rows[i].file, literal[i].file) << id << " row " << i;
                }
            }
        }
    }
}

TEST_F(ListTest, TickingAFolderTicksItsSubtreeAndTheFilesInIt) {
    Generate(2000, 20000, 2);
    ResultTree tree;
    FillFolderTree(tree, FileSystemKind::Fat32, 0);
    const TreeItem item = tree.ItemOfFolder(100);
    ASSERT_NE(item, 0u);
    // Ticking folder 100 must tick the files in its whole shown subtree.
    ToggleTreeItem(tree, item, 0);
    // Literal: the ids of the item and everything below it, by walking parents.
    const std::set<uint32_t> below = test::LiteralFoldersBelow(tree, 100, 0);
    // A file ends up ticked exactly when its parent is folder 100 or a folder the tree shows below
    // it.
    for (FileRecord* f = g_FileListHead; f; f = f->next)
        EXPECT_EQ(f->checked == 'y', below.count(f->parentId) > 0) << f->fileId;
    EXPECT_EQ(tree.State(tree.Root()), TickTicked) << "an ancestor shows that something below is ticked";
    // A second toggle unticks every file and clears the root again.
    ToggleTreeItem(tree, item, 0);
    for (FileRecord* f = g_FileListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n');
    EXPECT_EQ(tree.State(tree.Root()), TickUnticked);
}

TEST_F(ListTest, FileRowTicksLookOnlyAndTheLastUntickClearsEmptyAncestors) {
    // Builds root, A (10), B (11) under A, and two files x and y in B.
    InsertFolderRecord(&g_FolderListHead, "A", u"", 'n', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFolderRecord(&g_FolderListHead, "B", u"", 'n', 10, 11, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFileRecord(&g_FileListHead, "x", u"", 'n', 1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFileRecord(&g_FileListHead, "y", u"", 'n', 1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0);
    ResultTree tree;
    const TreeItem root = FillFolderTree(tree, FileSystemKind::Fat32, 0);
    const TreeItem a = tree.ItemOfFolder(10), b = tree.ItemOfFolder(11);
    std::vector<ListRow> rows = FolderContentsRows(11, 0, false);
    ASSERT_EQ(rows.size(), 2u);
    for (const ListRow& r : rows) {
        // Only the file record is ticked; MirrorListRowTick then carries that state up through the
        // tree.
        r.file->checked = 'y';
        MirrorListRowTick(tree, b, r, true, FileSystemKind::Fat32, 0);
    }
    for (TreeItem i : {root, a, b}) EXPECT_EQ(tree.State(i), TickTicked) << i;
    // Ticking file rows must leave every folder record unticked.
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n') << "no folder record";
    rows[0].file->checked = 'n';
    MirrorListRowTick(tree, b, rows[0], false, FileSystemKind::Fat32, 0);
    // B stays ticked while y is still ticked.
    EXPECT_EQ(tree.State(b), TickTicked) << "y is still ticked";
    rows[1].file->checked = 'n';
    MirrorListRowTick(tree, b, rows[1], false, FileSystemKind::Fat32, 0);
    // Once the last ticked file below is unticked, B, A and the root all return to unticked.
    for (TreeItem i : {root, a, b}) EXPECT_EQ(tree.State(i), TickUnticked) << i;
}

TEST_F(ListTest, FillEndsOnFoldersThatNameThemselvesOrADescendantAsParent) {
    InsertFolderRecord(&g_FolderListHead, "A", u"", 'n', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFolderRecord(&g_FolderListHead, "B", u"", 'n', 10, 11, 0, 0, 0, 0, 0, 0, 0, 0);
    // A damaged entry under B that names the root's own id: its children
    // would be the root's again, and so on without end.
    InsertFolderRecord(&g_FolderListHead, "Zero", u"", 'n', 11, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // A record that names itself as its parent, and one whose parent is A.
    InsertFolderRecord(&g_FolderListHead, "Loop", u"", 'n', 12, 12, 0, 0, 0, 0, 0, 0, 0, 0);
    FolderRecord* loop = g_FolderListHead;
    while (loop && loop->ownId != 12) loop = loop->next;
    ASSERT_NE(loop, nullptr);
    loop->parentId = 11;
    // The ids are changed on the record after it is inserted, and FolderRecordChanged is told of
    // it before the fill.
    loop->ownId = 11;  // B again, below B
    FolderRecordChanged(loop);
    ResultTree tree;
    const TreeItem root = FillFolderTree(tree, FileSystemKind::Fat32, 0);
    // The "Zero" record and the second B get no items, so the fill must end with three.
    EXPECT_EQ(tree.ItemCount(), 3u) << "This PC, A and B, each once";
    const TreeItem a = tree.ItemOfFolder(10);
    EXPECT_EQ(tree.Parent(a), root);
    EXPECT_EQ(tree.Parent(tree.ItemOfFolder(11)), a);
    ToggleTreeItem(tree, a, 0);  // a tick over the same records ends too
    EXPECT_EQ(tree.State(tree.ItemOfFolder(11)), TickTicked);
}

TEST(ListTexts, DatesAsTheListShowsThem) {
    // A FILETIME of 0 is the first moment of 1601.
    EXPECT_EQ(NtfsTimeText(0, 0), QStringLiteral("01-Jan-1601 00:00:00"));
    // 2019-03-07 14:05:09 UTC as a FILETIME.
    const uint64_t ft = (1551967509ULL + 11644473600ULL) * 10000000ULL;
    // The 64-bit FILETIME is passed as its low and high 32 bits.
    EXPECT_EQ(NtfsTimeText(uint32_t(ft), uint32_t(ft >> 32)), QStringLiteral("07-Mar-2019 14:05:09"));
    // A zero FAT date shows "Err" in place of the month.
    EXPECT_EQ(FatTimeText(0, 0, true), QStringLiteral("00-Err-1980"));
    // A FAT date holds year - 1980 from bit 9, the month from bit 5 and the day in the low bits;
    // the time holds hours from bit 11 and minutes from bit 5: 2012 gives 32 << 9.
    const uint16_t date = ((2012 - 1980) << 9) | (5 << 5) | 17, time = (9 << 11) | (45 << 5);
    EXPECT_EQ(FatTimeText(date, time, false), QStringLiteral("17-May-2012 09:45"));
    // With the third argument true, the time is left out.
    EXPECT_EQ(FatTimeText(date, time, true), QStringLiteral("17-May-2012"));
}

TEST_F(ListTest, SortingByTypeSizeAndFatDate) {
    InsertFolderRecord(&g_FolderListHead, "dd", u"", 'y', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0);
    InsertFolderRecord(&g_FolderListHead, "cc", u"", 'n', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0);
    // Both are in 2010 (30 + 1980), January 1 and January 2.
    const uint16_t day1 = (30 << 9) | (1 << 5) | 1, day2 = (30 << 9) | (1 << 5) | 2;
    InsertFileRecord(&g_FileListHead, "bb", u"", 'y', 5, 0, 0, 0, 0, day2, 0, 0, 0, 0, 0);
    // aa has the earlier day but the largest time value, so it sorts first only if the time
    // counts.
    InsertFileRecord(&g_FileListHead, "aa", u"", 'n', 9, 0, 0, 0, 0, day1, 0xFFFF, 0, 0, 0, 0);
    std::vector<ListRow> rows = FolderContentsRows(0, 0, false);
    auto names = [&] {
        QStringList out;
        for (const ListRow& r : rows) out << RowName(r);
        return out.join(QLatin1Char(' '));
    };
    EXPECT_EQ(names(), QStringLiteral("cc dd bb aa")) << "folders by name, then files in list order";
    SortListRows(rows, ColType, false, false);
    // dd and bb, inserted with 'y', sort after the others as the deleted kinds.
    EXPECT_EQ(names(), QStringLiteral("cc aa dd bb")) << "folders, files, deleted folders, deleted files";
    SortListRows(rows, ColSize, false, false);
    // Folders count as size 0, so they come before files of size 5 and 9.
    EXPECT_EQ(names().left(5), QStringLiteral("cc dd")) << "folders count as 0";
    SortListRows(rows, ColModified, true, false);
    EXPECT_EQ(RowName(rows[0]), QStringLiteral("bb")) << "the later day first; the time of day is ignored";
    // The colour follows the type text, whatever its case: red for deleted rows, black for the
    // rest.
    EXPECT_EQ(CColoredListCtrl::RowTextColour(QStringLiteral("Deleted File")), QColor(255, 0, 0));
    EXPECT_EQ(CColoredListCtrl::RowTextColour(QStringLiteral("deleted folder")), QColor(255, 0, 0));
    EXPECT_EQ(CColoredListCtrl::RowTextColour(QStringLiteral("File")), QColor(0, 0, 0));
}

TEST_F(ListTest, RenameRefusesWhatCannotBeOneFileNameAndKeepsItsForm) {
    InsertFolderRecord(&g_FolderListHead, "OLD", u"", 'n', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0);
    // This file has an empty 8-bit name and keeps its name in the wide field.
    InsertFileRecord(&g_FileListHead, "", u"wide.txt", 'n', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    FileListModel model;
    model.SetRows(FolderContentsRows(0, 0, false));
    const QString refused[] = {QString(),
                               QStringLiteral("."),
                               QStringLiteral(".."),
                               QStringLiteral("a/b"),
                               QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                               QString(256, QLatin1Char('x'))};
    // The empty name, ".", "..", a slash, an embedded NUL and a 256-character name are each
    // refused, and the row keeps its name.
    for (const QString& name : refused) {
        EXPECT_FALSE(model.setData(model.index(0, ColName), name, Qt::EditRole)) << name.toStdString();
        EXPECT_EQ(RowName(*model.RowAt(0)), QStringLiteral("OLD"));
    }
    EXPECT_TRUE(model.setData(model.index(0, ColName), QStringLiteral("Neu"), Qt::EditRole));
    // An accepted name is stored in the form the record already uses: 8-bit for the folder, wide
    // for the file.
    EXPECT_STREQ(g_FolderListHead->ansiName, "Neu") << "an 8-bit name stays 8-bit";
    EXPECT_TRUE(model.setData(model.index(1, ColName), QStringLiteral("über.txt"), Qt::EditRole));
    EXPECT_EQ(std::u16string(g_FileListHead->wideName), u"über.txt");
}

}  // namespace
}  // namespace velm
