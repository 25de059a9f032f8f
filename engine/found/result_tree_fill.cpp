/*
 * Builds a result tree from the found-folder records and ticks or unticks its items together with
 * the matching folder and file records. FillFolderTree walks the records depth-first from one
 * folder id and stores each new item back in its record's treeItem. TickTreeItem gathers the
 * folder ids of an item's subtree, marks the records in g_FolderListHead and g_FileListHead, then
 * works out the ancestors' state from their children.
 */
#include "engine/found/result_tree_fill.h"

#include <unordered_set>
#include <vector>

#include "engine/found/found_lists.h"
#include "engine/save/walk.h"

namespace velm {

void FillFolderTree(ResultTree& tree, TreeItem parentItem, uint32_t folderId, int16_t volumeIndex,
                    std::atomic<int64_t>* fillCount) {
    // Holding the starting folder id means a record naming it as its own id is never inserted
    // again below itself.
    std::unordered_set<uint32_t> shown{folderId};
    // A LIFO stack, so each folder's children are filled before its siblings' children.
    std::vector<std::pair<TreeItem, uint32_t>> pending{{parentItem, folderId}};
    while (!pending.empty()) {
        auto [parent, id] = pending.back();
        pending.pop_back();
        for (FolderRecord* record = FolderWalkStart(id); record; record = record->next) {
            if (record->volumeIndex != volumeIndex) continue;
            // Stops at the first record of the volume whose parentId is above id; records after it
            // are never checked.
            if (record->parentId > id) break;
            // Fields of the packed records are copied before they are bound to references.
            const uint32_t ownId = record->ownId;
            // insert fails for an ownId already shown, which skips duplicates and parent chains
            // that lead back to a shown folder.
            if (record->parentId != id || !shown.insert(ownId).second) continue;
            TreeItem item = tree.Insert(parent, RecordName(record->ansiName, record->wideName), ownId);
            record->treeItem = item;
            if (fillCount) fillCount->fetch_add(1, std::memory_order_relaxed);
            pending.push_back({item, ownId});
        }
    }
}

TreeItem FillFolderTree(ResultTree& tree, FileSystemKind fileSystem, int16_t volumeIndex) {
    const TreeItem root = tree.InsertRoot(u"This PC");
    uint32_t rootId = 0;
    // When RootFolderId fails, the tree holds only the root item.
    if (RootFolderId(fileSystem, rootId)) FillFolderTree(tree, root, rootId, volumeIndex);
    return root;
}

void TickTreeItem(ResultTree& tree, TreeItem item, bool tick, int16_t volumeIndex) {
    const uint8_t mark = tick ? 'y' : 'n';
    tree.SetSubtreeState(item, tick ? TickTicked : TickUnticked);
    // The root covers every folder record of the volume and every file record, whatever its
    // parentId.
    if (item == tree.Root()) {
        for (FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->volumeIndex == volumeIndex) f->checked = mark;
        for (FileRecord* f = g_FileListHead; f; f = f->next) f->checked = mark;
        return;
    }
    std::unordered_set<uint32_t> ids;
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        TreeItem current = pending.back();
        pending.pop_back();
        // Items with no folder id add nothing, but their children are still walked.
        if (auto id = tree.FolderId(current)) ids.insert(*id);
        for (TreeItem child : tree.Children(current)) pending.push_back(child);
    }
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == volumeIndex && ids.count(uint32_t{f->ownId})) f->checked = mark;
    // Only files directly in a collected folder change; the test on parentId takes no volume into
    // account.
    for (FileRecord* f = g_FileListHead; f; f = f->next)
        if (ids.count(uint32_t{f->parentId})) f->checked = mark;
    // Each ancestor is worked out from its children's bold flag, bottom up, so a higher ancestor
    // sees the flag just set below it; the ancestors' records keep their checked value.
    for (TreeItem up = tree.Parent(item); up; up = tree.Parent(up)) {
        bool boldChild = false;
        for (TreeItem child : tree.Children(up)) boldChild |= tree.Bold(child);
        tree.SetState(up, boldChild ? TickTicked : TickUnticked);
        tree.SetBold(up, boldChild);
    }
}

}  // namespace velm
