#include "results/result_ticks.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "engine/found/result_tree_fill.h"
#include "engine/save/walk.h"
#include "platform/worker.h"
#include "results/mark_workers.h"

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

namespace {

// How the folder record of a tree item is found: by RecordOfItem, or
// through an index when many items are asked for.
using RecordLookup = std::function<FolderRecord*(TreeItem)>;

int FolderCheckState(ResultTree& tree, TreeItem item, FileSystemKind fileSystem, int16_t volumeIndex,
                     const RecordLookup& recordOf) {
    uint32_t id = 0;
    FolderRecord* record = nullptr;
    if (item == tree.Root()) {
        if (!RootFolderId(fileSystem, id)) return 0;
    } else {
        std::optional<uint32_t> mapped = tree.FolderId(item);
        if (!mapped) return 0;
        id = *mapped;
        record = recordOf(item);
        if (!record) return 0;
    }
    for (FolderRecord* f = FolderWalkStart(id); f; f = f->next) {
        if (f->volumeIndex != volumeIndex) continue;
        if (f->parentId > id) break;
        if (f->parentId == id && RecordTick(f->checked) == 'y') return 1;
    }
    for (FileRecord* f = FileWalkStart(id); f && f->parentId <= id; f = f->next)
        if (f->parentId == id && RecordTick(f->checked) == 'y') return 1;
    if (record) SetRecordTick(record->checked, 'n');
    return 0;
}

// From start up to, not including, the root: the first folder that still
// holds ticked content stops the walk; the others lose their tick. The root
// loses its tick when the walk reached it and it holds nothing ticked.
void UncheckEmptyAncestors(ResultTree& tree, TreeItem start, FileSystemKind fs, int16_t volume,
                           const RecordLookup& recordOf) {
    const TreeItem root = tree.Root();
    for (TreeItem a = start; a && a != root; a = tree.Parent(a)) {
        if (FolderCheckState(tree, a, fs, volume, recordOf)) return;
        UncheckItemLook(tree, a);
    }
    if (root && FolderCheckState(tree, root, fs, volume, recordOf) == 0) UncheckItemLook(tree, root);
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

// What follows the marking of a row's records: the looks of the tree, and
// on an untick the folders left without ticked content lose their ticks.
// fileFolder is the folder item of a file row.
void SettleRowTick(ResultTree& tree, TreeItem fileFolder, const ListRow& row, bool ticked, FileSystemKind fileSystem,
                   int16_t volumeIndex, const RecordLookup& recordOf) {
    const TreeItem root = tree.Root();
    if (row.IsFolder()) {
        const TreeItem x = row.folder->treeItem;
        if (!ticked && FolderCheckState(tree, x, fileSystem, volumeIndex, recordOf) == 0) {
            UncheckItemLook(tree, x);
            UncheckEmptyAncestors(tree, tree.Parent(x), fileSystem, volumeIndex, recordOf);
        }
        UpdateAncestorLooks(tree, x);
        return;
    }
    if (!tree.Valid(fileFolder)) return;
    if (ticked) {
        for (TreeItem a = tree.Parent(fileFolder); a && a != root; a = tree.Parent(a)) CheckItemLook(tree, a);
        CheckItemLook(tree, fileFolder);
        CheckItemLook(tree, root);
        return;
    }
    if (FolderCheckState(tree, fileFolder, fileSystem, volumeIndex, recordOf)) return;
    if (fileFolder == root) {
        UncheckItemLook(tree, root);
        return;
    }
    UncheckItemLook(tree, fileFolder);
    UncheckEmptyAncestors(tree, tree.Parent(fileFolder), fileSystem, volumeIndex, recordOf);
}

RecordLookup ListWalk(int16_t volumeIndex) {
    return [volumeIndex](TreeItem item) { return RecordOfItem(item, volumeIndex); };
}

}  // namespace

int UpdateFolderCheckState(ResultTree& tree, TreeItem item, FileSystemKind fileSystem, int16_t volumeIndex) {
    return FolderCheckState(tree, item, fileSystem, volumeIndex, ListWalk(volumeIndex));
}

void MirrorListRowTick(ResultTree& tree, TreeItem currentItem, const ListRow& row, bool ticked,
                       FileSystemKind fileSystem, int16_t volumeIndex) {
    if (row.IsFolder()) {
        if (!tree.Valid(row.folder->treeItem)) return;
        TickTreeItem(tree, row.folder->treeItem, ticked, volumeIndex);
    }
    SettleRowTick(tree, currentItem, row, ticked, fileSystem, volumeIndex, ListWalk(volumeIndex));
}

void MirrorRowTicks(ResultTree& tree, const std::vector<TickedRow>& rows, bool ticked, FileSystemKind fileSystem,
                    int16_t volumeIndex) {
    const uint8_t mark = ticked ? 'y' : 'n';
    // The rows' own records, and the folders below every folder row: their
    // looks now, their records in one pass.
    FolderMark folders;
    folders.tick = ticked;
    folders.volumeIndex = volumeIndex;
    std::unordered_set<TreeItem> marked;
    for (const TickedRow& t : rows) {
        SetRecordTick(t.row.IsFolder() ? t.row.folder->checked : t.row.file->checked, mark);
        if (!t.row.IsFolder()) continue;
        const TreeItem x = t.row.folder->treeItem;
        if (!tree.Valid(x) || marked.count(x)) continue;
        tree.SetSubtreeState(x, ticked ? TickTicked : TickUnticked);
        std::vector<TreeItem> pending{x};
        while (!pending.empty()) {
            const TreeItem item = pending.back();
            pending.pop_back();
            if (!marked.insert(item).second) continue;
            if (std::optional<uint32_t> id = tree.FolderId(item)) folders.folderIds.push_back(*id);
            for (TreeItem child : tree.Children(item)) pending.push_back(child);
        }
    }
    if (!folders.folderIds.empty()) FolderMarkProcOf(folders)(folders, {});
    // The record of every item, as RecordOfItem finds it, looked up once.
    std::unordered_map<TreeItem, FolderRecord*> records;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->treeItem && f->volumeIndex == volumeIndex) records.try_emplace(TreeItem{f->treeItem}, f);
    const RecordLookup recordOf = [&records](TreeItem item) {
        auto it = records.find(item);
        return it == records.end() ? nullptr : it->second;
    };
    for (const TickedRow& t : rows) {
        CheckInWorker();
        if (t.row.IsFolder() && !tree.Valid(t.row.folder->treeItem)) continue;
        SettleRowTick(tree, t.fileFolder, t.row, ticked, fileSystem, volumeIndex, recordOf);
    }
}

}  // namespace velm
