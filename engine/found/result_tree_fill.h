#pragma once
// Filling the result tree from the found-folder list, and ticking items the
// way the result page does (the item's subtree, their folder records and the
// files in them). Used by the test driver and the tests; the result page's
// model builds on the same calls.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/volume/file_system_kind.h"
#include "engine/found/result_tree.h"

namespace velm {

// Inserts below parentItem the folders of the volume whose parent is
// folderId, and below each of them its own, as the found-folder list holds
// them, each folder once (a folder that leads back to one already shown is
// not shown again). Every shown folder record gets its item in treeItem;
// fillCount, when given, counts the folders inserted.
void FillFolderTree(ResultTree& tree, TreeItem parentItem, uint32_t folderId, int16_t volumeIndex,
                    std::atomic<int64_t>* fillCount = nullptr);
// The whole tree: replaces tree with the root "This PC" and fills it from
// the root folder of the file system. Returns the root.
TreeItem FillFolderTree(ResultTree& tree, FileSystemKind fileSystem, int16_t volumeIndex);

// Ticks (tick) or unticks an item and everything below it, with their folder
// records and the files directly in them; for the root, every folder record
// of the volume and every file. The ancestors then show ticked (and bold)
// while something below them is ticked, without their records.
void TickTreeItem(ResultTree& tree, TreeItem item, bool tick, int16_t volumeIndex);

}  // namespace velm
