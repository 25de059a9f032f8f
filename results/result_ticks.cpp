#include "results/result_ticks.h"

#include "engine/result_tree_fill.h"
#include "engine/save_walk.h"

namespace velm {

void CheckItemLook(ResultTree& tree, TreeItem item) {
    tree.SetState(item, TickTicked);
    tree.SetBold(item, true);
}

void UncheckItemLook(ResultTree& tree, TreeItem item) {
    tree.SetState(item, TickUnticked);
    tree.SetBold(item, false);
}

void ToggleTreeItem(ResultTree& tree, TreeItem item, int16_t volumeIndex) {
    if (!tree.Valid(item)) return;
    TickTreeItem(tree, item, tree.State(item) != TickTicked, volumeIndex);
}

FolderRecord* RecordOfItem(TreeItem item, int16_t volumeIndex) {
    if (!item) return nullptr;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->treeItem == item && f->volumeIndex == volumeIndex) return f;
    return nullptr;
}

int UpdateFolderCheckState(ResultTree& tree, TreeItem item, FileSystemKind fileSystem, int16_t volumeIndex) {
    uint32_t id = 0;
    FolderRecord* record = nullptr;
    if (item == tree.Root()) {
        if (!RootFolderId(fileSystem, id)) return 0;
    } else {
        std::optional<uint32_t> mapped = tree.FolderId(item);
        if (!mapped) return 0;
        id = *mapped;
        record = RecordOfItem(item, volumeIndex);
        if (!record) return 0;
    }
    for (FolderRecord* f = FolderWalkStart(id); f; f = f->next) {
        if (f->volumeIndex != volumeIndex) continue;
        if (f->parentId > id) break;
        if (f->parentId == id && f->checked == 'y') return 1;
    }
    for (FileRecord* f = FileWalkStart(id); f && f->parentId <= id; f = f->next)
        if (f->parentId == id && f->checked == 'y') return 1;
    if (record) record->checked = 'n';
    return 0;
}

namespace {

// From start up to, not including, the root: the first folder that still
// holds ticked content stops the walk; the others lose their tick. The root
// loses its tick when the walk reached it and it holds nothing ticked.
void UncheckEmptyAncestors(ResultTree& tree, TreeItem start, FileSystemKind fs, int16_t volume) {
    const TreeItem root = tree.Root();
    for (TreeItem a = start; a && a != root; a = tree.Parent(a)) {
        if (UpdateFolderCheckState(tree, a, fs, volume)) return;
        UncheckItemLook(tree, a);
    }
    if (root && UpdateFolderCheckState(tree, root, fs, volume) == 0) UncheckItemLook(tree, root);
}

// UpdateParents then UpdateParentsBold: each ancestor ends checked and bold
// when some child is bold, otherwise unchecked and not bold.
void UpdateAncestorLooks(ResultTree& tree, TreeItem item) {
    for (TreeItem up = tree.Parent(item); up; up = tree.Parent(up)) {
        bool boldChild = false;
        for (size_t i = 0, n = tree.ChildCount(up); i < n && !boldChild; ++i)
            boldChild = tree.Bold(tree.ChildAt(up, i));
        if (boldChild)
            CheckItemLook(tree, up);
        else
            UncheckItemLook(tree, up);
    }
}

}  // namespace

void MirrorListRowTick(ResultTree& tree, TreeItem currentItem, const ListRow& row, bool ticked,
                       FileSystemKind fileSystem, int16_t volumeIndex) {
    const TreeItem root = tree.Root();
    if (row.IsFolder()) {
        const TreeItem x = row.folder->treeItem;
        if (!tree.Valid(x)) return;
        TickTreeItem(tree, x, ticked, volumeIndex);
        if (!ticked && UpdateFolderCheckState(tree, x, fileSystem, volumeIndex) == 0) {
            UncheckItemLook(tree, x);
            UncheckEmptyAncestors(tree, tree.Parent(x), fileSystem, volumeIndex);
        }
        UpdateAncestorLooks(tree, x);
        return;
    }
    if (!tree.Valid(currentItem)) return;
    if (ticked) {
        for (TreeItem a = tree.Parent(currentItem); a && a != root; a = tree.Parent(a)) CheckItemLook(tree, a);
        CheckItemLook(tree, currentItem);
        CheckItemLook(tree, root);
        return;
    }
    if (UpdateFolderCheckState(tree, currentItem, fileSystem, volumeIndex)) return;
    if (currentItem == root) {
        UncheckItemLook(tree, root);
        return;
    }
    UncheckItemLook(tree, currentItem);
    UncheckEmptyAncestors(tree, tree.Parent(currentItem), fileSystem, volumeIndex);
}

}  // namespace velm
