// The result page's tree ticks and the select and deselect workers: their
// records against literal walks of generated lists, the tree's looks, the
// root's mark without a worker, the busy guards and status texts while a
// worker runs, marks that arrive meanwhile, and Back while a worker runs.
#include <gtest/gtest.h>
#include <QKeyEvent>
#include <QLabel>

#include <map>
#include <random>
#include <set>

#include "engine/found/found_lists.h"
#include "gui/folder_tree_model.h"
#include "gui/tree_control.h"
#include "results/file_list.h"
#include "results/mark_workers.h"
#include "results/result_page.h"
#include "tests/result_page/generated_lists.h"
#include "tests/result_page/page_driver.h"
#include "tests/saving_dialogs/saving_fixture.h"

namespace velm {
namespace {

class MarkTest : public test::SavingTest {
protected:
    // Finds the result page's status label by its id among the children of the page's client area.
    static QLabel* Status(ViewDataInControls& page) { return FindControl<QLabel>(page.client(), IdResultStatus); }
};

// What a tick of the tree item of folder x (or of the root) must leave:
// literal walks over the records by parent id, restricted to the folders the
// tree shows.
struct LiteralTicks {
    // Expected checked byte of each folder record, keyed by the record's address so duplicate ids
    // across volumes stay apart.
    std::map<const FolderRecord*, uint8_t> folders;
    std::map<const FileRecord*, uint8_t> files;
    // Copies the current checked bytes of both lists as the starting expectation; it must run
    // before the page changes any record.
    void TakeRecords() {
        for (FolderRecord* f = g_FolderListHead; f; f = f->next) folders[f] = f->checked;
        for (FileRecord* f = g_FileListHead; f; f = f->next) files[f] = f->checked;
    }
    // Applies one tick to the expectation: 'y' when ticking, 'n' otherwise. The root marks every
    // volume-0 folder and every file; a folder marks the volume-0 folders in its
    // LiteralFoldersBelow set and the files whose parent id is in that set.
    void Tick(const ResultTree& tree, std::optional<uint32_t> folder, bool tick) {
        const uint8_t mark = tick ? 'y' : 'n';
        if (!folder) {  // the root
            for (auto& [f, c] : folders)
                if (f->volumeIndex == 0) c = mark;
            for (auto& [f, c] : files) c = mark;
            return;
        }
        const std::set<uint32_t> below = test::LiteralFoldersBelow(tree, *folder, 0);
        for (auto& [f, c] : folders)
            if (f->volumeIndex == 0 && below.count(f->ownId)) c = mark;
        for (auto& [f, c] : files)
            if (below.count(f->parentId)) c = mark;
    }
};

TEST_F(MarkTest, WorkerMarksEqualLiteralWalksAndAncestorsShowTicksBelow) {
    test::GenerateFoundLists(3000, 30000, 11);
    LiteralTicks literal;
    // The snapshot is taken before the page opens, so the expectation starts from the generated
    // lists' own marks.
    literal.TakeRecords();
    test::RunPageWith([&](ViewDataInControls& page) {
        ResultTree& tree = page.Tree();
        CFolderTreeCtrl& ctrl = page.TreeView();
        // A fixed seed makes the same folders get picked on every run.
        std::mt19937 rng(3);
        std::vector<TreeItem> items;
        // Ids without a tree item give a false item and are skipped.
        for (uint32_t id = 100; id < 3100; ++id)
            if (TreeItem item = tree.ItemOfFolder(id)) items.push_back(item);
        // Enough items so the random picks reach both deep and shallow folders.
        ASSERT_GT(items.size(), 1000u);
        // Kept across steps, so every item touched so far is checked again after each later step.
        std::map<TreeItem, bool> looks;  // what each item must show
        for (int step = 0; step < 14; ++step) {
            // Mostly folders, deep and shallow; twice the root.
            const TreeItem x = step == 5 || step == 11 ? tree.Root() : items[rng() % items.size()];
            // The tick toggles the item's current look: an item showing unticked (0) gets ticked,
            // otherwise unticked.
            const bool tick = ctrl.IsItemChecked(x) == 0;
            page.CheckTreeItemThreadProc(x);
            // The records may only be compared once the worker has ended.
            test::WaitUntilIdle(page);
            // The root passes no folder id, so Tick takes its mark-everything branch.
            literal.Tick(tree, x == tree.Root() ? std::nullopt : tree.FolderId(x), tick);
            for (FolderRecord* f = g_FolderListHead; f; f = f->next)
                ASSERT_EQ(f->checked, literal.folders[f]) << "step " << step << " folder " << f->ownId;
            for (FileRecord* f = g_FileListHead; f; f = f->next)
                ASSERT_EQ(f->checked, literal.files[f]) << "step " << step << " file " << f->fileId;
            // Looks: the item and its subtree take the tick; each ancestor is
            // ticked (and bold) exactly when one of its children is.
            std::vector<TreeItem> pending{x};
            // Depth-first walk over x's subtree; each item there takes the new tick.
            while (!pending.empty()) {
                const TreeItem i = pending.back();
                pending.pop_back();
                looks[i] = tick;
                for (TreeItem c : tree.Children(i)) pending.push_back(c);
            }
            // Walks from x's parent up to the top. looks[c] inserts false for a child never
            // touched before, so untouched siblings are then also asserted to be unticked and not
            // bold.
            for (TreeItem up = tree.Parent(x); up; up = tree.Parent(up)) {
                bool any = false;
                for (TreeItem c : tree.Children(up)) any |= looks[c];
                looks[up] = any;
            }
            for (const auto& [item, ticked] : looks) {
                ASSERT_EQ(tree.State(item) == TickTicked, ticked) << "step " << step << " item " << item;
                ASSERT_EQ(tree.Bold(item), ticked) << "step " << step << " item " << item;
            }
        }
        // Each step's queued folder id must have been consumed by its worker.
        EXPECT_EQ(g_SelectedFolderIds.Size(), 0u) << "every queued id was marked";
    });
}

// Starts from an unticked root: the first pass ticks and the second unticks.
TEST_F(MarkTest, RootTickMarksEveryRecordOfTheVolumeAtOnce) {
    test::GenerateFoundLists(200, 2000, 5);
    test::RunPageWith([](ViewDataInControls& page) {
        const TreeItem root = page.Tree().Root();
        for (bool tick : {true, false}) {
            page.CheckTreeItemThreadProc(root);
            // Checked straight after the call: the root's marks are set without a worker, so the
            // records are already final here.
            EXPECT_FALSE(page.MarkRunning()) << "no worker for the root";
            const uint8_t mark = tick ? 'y' : 'n';
            for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
                // Only folders of volume 0 take the root's mark.
                if (f->volumeIndex == 0) ASSERT_EQ(f->checked, mark);
            }
            for (FileRecord* f = g_FileListHead; f; f = f->next) ASSERT_EQ(f->checked, mark);
            for (TreeItem c : page.Tree().Children(root)) EXPECT_EQ(page.Tree().State(c) == TickTicked, tick);
        }
    });
}

// Uses the small lists, where folder 10 is DOCS and holds the only file with that parent.
TEST_F(MarkTest, WhileAWorkerRunsTheTreeAndTheListWaitAndTheStatusSaysSo) {
    SmallLists();
    test::RunPageWith([](ViewDataInControls& page) {
        ResultTree& tree = page.Tree();
        CFolderTreeCtrl& ctrl = page.TreeView();
        const TreeItem root = tree.Root(), docs = tree.ItemOfFolder(10);
        // The root is expanded so its state image has a rect for the click below.
        page.TreeView().expand(page.TreeModel().IndexOf(root));
        for (bool tick : {true, false}) {
            page.CheckTreeItemThreadProc(docs);
            // The end of the worker is handled by this thread's event loop:
            // until then the page counts the worker as running.
            ASSERT_TRUE(page.MarkRunning());
            EXPECT_TRUE(Status(page)->isVisibleTo(&page));
            EXPECT_EQ(Status(page)->text(), QString::fromUtf16(tick ? kSelectingStatus : kDeselectingStatus));
            // The page remembers which item its running worker marks.
            EXPECT_EQ(page.MarkItem(), docs);
            const int aTxt = test::RowNamed(page.ListModel(), QStringLiteral("a.txt"));
            ASSERT_GE(aTxt, 0);
            // While the worker runs, the list model refuses a row's tick and reports it with
            // false.
            EXPECT_FALSE(
                page.ListModel().setData(page.ListModel().index(aTxt, ColName), Qt::Checked, Qt::CheckStateRole))
                << "a row's tick waits";
            // Three tries at the root follow (a direct tick, Space on the selected root, a click
            // on its box); none may change its state.
            const int rootState = tree.State(root);
            page.CheckTreeItemThreadProc(root);
            QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
            ctrl.SelectItem(root);
            QCoreApplication::sendEvent(&ctrl, &space);
            ctrl.OnLButtonDown(ctrl.ItemStateImageRect(root).center());
            EXPECT_EQ(tree.State(root), rootState) << "clicks, Space and ticks of the tree wait";
            test::WaitUntilIdle(page);
            EXPECT_FALSE(Status(page)->isVisibleTo(&page));
            for (FileRecord* f = g_FileListHead; f; f = f->next)
                EXPECT_EQ(f->checked, f->parentId == 10 && tick ? 'y' : 'n') << f->fileId;
            // The first folder record is DOCS.
            EXPECT_EQ(g_FolderListHead->checked, tick ? 'y' : 'n');
            EXPECT_EQ(tree.State(root), tick ? TickTicked : TickUnticked);
        }
        // Once idle, Space on the caret item toggles it like a click on its box.
        ctrl.SelectItem(docs);  // lists DOCS
        test::WaitUntilIdle(page);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QCoreApplication::sendEvent(&ctrl, &space);
        test::WaitUntilIdle(page);
        // The loop ended with an untick, so Space ticks DOCS.
        EXPECT_EQ(tree.State(docs), TickTicked);
        for (FileRecord* f = g_FileListHead; f; f = f->next) EXPECT_EQ(f->checked == 'y', f->parentId == 10);
    });
}

// Marks asked for while a worker runs are queued and run in order, each with the folder id
// appended just before it.
TEST_F(MarkTest, AMarkArrivingWhileAWorkerRunsFollowsItWithItsOwnIds) {
    SmallLists();
    test::RunPageWith([](ViewDataInControls& page) {
        const TreeItem docs = page.Tree().ItemOfFolder(10);
        page.CheckTreeItemThreadProc(docs);  // the select worker takes DOCS
        ASSERT_TRUE(page.MarkRunning());
        AppendSelectedFolderId(10);
        StartDeselectFolderFiles(docs, 0);  // waits behind it
        AppendSelectedFolderId(0);
        // Net result: DOCS's files are selected, then deselected, and then the root folder's files
        // are selected.
        StartSelectFolderFiles(docs, 0);  // and the root folder's files after that
        test::WaitUntilIdle(page);
        for (FileRecord* f = g_FileListHead; f; f = f->next)
            EXPECT_EQ(f->checked, f->parentId == 0 ? 'y' : 'n') << "marks in the order asked: " << f->fileId;
        // Each queued id was taken by its own worker.
        EXPECT_EQ(g_SelectedFolderIds.Size(), 0u);
    });
}

TEST_F(MarkTest, BackWhileAWorkerRunsWaitsForItBeforeFreeingTheLists) {
    // Lists large enough that the worker is still running when the body returns and Back is
    // answered.
    test::GenerateFoundLists(2000, 20000, 7);
    test::RunPageWith([](ViewDataInControls& page) {
        page.CheckTreeItemThreadProc(page.Tree().ItemOfFolder(100));
        // Only the start of the worker is asserted; Back then has to wait for it before the lists
        // are freed.
        ASSERT_TRUE(page.MarkRunning());
    });  // Back answered Yes at once
    // After the page has closed, both lists are freed.
    EXPECT_EQ(g_FolderListHead, nullptr);
    EXPECT_EQ(g_FileListHead, nullptr);
}

// Exercises CFolderTreeCtrl directly on items it inserts itself, without a result page.
TEST_F(MarkTest, ItemPathsAndLooksOnTheControlsOwnItems) {
    g_WizardPage = WizardPageKind::SourceSelection;
    CFolderTreeCtrl ctrl;
    const TreeItemHandle top = ctrl.InsertItem(QStringLiteral("This PC"), 0, 0);
    // Paths are taken relative to rootItem, which sits under a top item.
    ctrl.rootItem = ctrl.InsertItem(QStringLiteral("Root"), 0, top);
    const TreeItemHandle docs = ctrl.InsertItem(QStringLiteral("Docs\\"), 1, ctrl.rootItem);
    const TreeItemHandle letters = ctrl.InsertItem(QStringLiteral("Letters"), 1, docs);
    const TreeItemHandle y2019 = ctrl.InsertItem(QStringLiteral("2019"), 1, letters);
    const TreeItemHandle other = ctrl.InsertItem(QStringLiteral("Other"), 1, ctrl.rootItem);
    // Names below rootItem are joined with a backslash, and DOCS's own trailing backslash is not
    // doubled.
    EXPECT_EQ(ctrl.GetItemPath(y2019), QStringLiteral("Docs\\Letters\\2019")) << "no second separator";
    EXPECT_EQ(ctrl.GetItemPath(docs), QStringLiteral("Docs\\"));
    // The rootItem itself has an empty path.
    EXPECT_EQ(ctrl.GetItemPath(ctrl.rootItem), QString());
    for (TreeItemHandle h : {ctrl.rootItem, docs, letters, y2019, other}) ctrl.SetCheckState(h, 1);
    // Ticking runs four calls in this order: the item, its subtree, the ancestors' ticks, then
    // their bold.
    ctrl.CheckItem(letters);
    ctrl.CheckChildren(letters);
    ctrl.UpdateParents(letters);
    ctrl.UpdateParentsBold(letters);
    EXPECT_EQ(ctrl.IsItemChecked(y2019), 1);
    // Letters is DOCS's only child, so DOCS turns ticked.
    EXPECT_EQ(ctrl.IsItemChecked(docs), 1) << "all its children are ticked";
    EXPECT_TRUE(ctrl.IsBold(ctrl.rootItem));
    EXPECT_EQ(ctrl.IsItemChecked(other), 0);
    // Other is still unticked, so the rootItem's children are not all ticked.
    EXPECT_EQ(ctrl.AllChildrenChecked(ctrl.rootItem), 0);
    EXPECT_EQ(ctrl.AllChildrenChecked(y2019), 1) << "no children";
    // Unticking follows the same order as ticking.
    ctrl.UncheckItem(letters);
    ctrl.UncheckChildren(letters);
    ctrl.UpdateParents(letters);
    ctrl.UpdateParentsBold(letters);
    // Other stays unticked from before, so the whole tree ends unticked and not bold.
    for (TreeItemHandle h : {ctrl.rootItem, docs, letters, y2019}) {
        EXPECT_EQ(ctrl.IsItemChecked(h), 0) << h;
        EXPECT_FALSE(ctrl.IsBold(h)) << h;
    }
    EXPECT_EQ(ctrl.FindItem(QStringLiteral("2019")), y2019);
    // Other was inserted under rootItem right after DOCS.
    EXPECT_EQ(ctrl.GetNextSiblingItem(docs), other);
}

}  // namespace
}  // namespace velm
