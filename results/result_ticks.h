#pragma once
// How a tick travels on the result page: a tree item ticks its subtree,
// their folder records and the files in them (the ancestors only show that
// something below is ticked); a list row's tick reaches its record, the tree
// and, for a folder row, everything below it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/volume/file_system_kind.h"
#include "engine/found/result_tree.h"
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

// A row of the search dialog's results: a folder row, or a file row with the
// tree item of its file's folder (the root for a file of the root folder).
struct TickedRow {
    ListRow row;
    TreeItem fileFolder = 0;
};

// Every row's box was set to ticked at once (Select/Unselect All): the same
// records, ticks and looks as mirroring the rows one after another, with the
// records of all folder rows marked in one pass over the lists. The records
// are written so that the lists' painting may read them meanwhile; a row
// whose folder the tree does not show changes only its own record.
void MirrorRowTicks(ResultTree& tree, const std::vector<TickedRow>& rows, bool ticked, FileSystemKind fileSystem,
                    int16_t volumeIndex);

}  // namespace velm
