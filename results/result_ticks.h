#pragma once
// How a tick travels on the result page: a tree item ticks its subtree,
// their folder records and the files in them (the ancestors only show that
// something below is ticked); a list row's tick reaches its record, the tree
// and, for a folder row, everything below it.
#include <cstdint>
#include <string>

#include "engine/file_system_kind.h"
#include "engine/result_tree.h"
#include "results/file_list.h"

namespace velm {

// The look of an item: state image 2 and bold, or 1 and not bold. Only the look.
void CheckItemLook(ResultTree& tree, TreeItem item);
void UncheckItemLook(ResultTree& tree, TreeItem item);

// A click on the item's box (or Space): ticks it when unticked, else unticks it.
void ToggleTreeItem(ResultTree& tree, TreeItem item, int16_t volumeIndex);

// The folder record of an item (first of the volume with that tree item).
FolderRecord* RecordOfItem(TreeItem item, int16_t volumeIndex);
// 1 while the item's folder still holds a ticked folder of the volume or a
// ticked file; otherwise its record is unticked and the result is 0.
int UpdateFolderCheckState(ResultTree& tree, TreeItem item, FileSystemKind fileSystem, int16_t volumeIndex);

// A list row's box changed (its record already holds the new tick);
// currentItem is the folder the list shows.
void MirrorListRowTick(ResultTree& tree, TreeItem currentItem, const ListRow& row, bool ticked,
                       FileSystemKind fileSystem, int16_t volumeIndex);

}  // namespace velm
