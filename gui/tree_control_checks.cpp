/*
 * Manages ticks and folder selection in the result page's tree. CheckItem and UncheckItem first
 * set an item's look (state image and bold). On the result page, unless suppressMarking is 1, they
 * then pass the item's folder id to onMarkFolder through MarkFolder. TickDescendants carries a
 * tick down a subtree, while UpdateParents and UpdateParentsBold recompute every ancestor from its
 * direct children. Folder ids come from FolderIdOfItem: the root's from the file-system kind,
 * every other item's from the result tree. Marking the root sets suppressMarking to 1, and from
 * then on ticks change only the look until something resets it.
 */
#include "gui/tree_control.h"

#include <QSignalBlocker>
#include <vector>

#include "engine/found/result_tree_fill.h"
#include "engine/save/walk.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/tree_control_items.h"

namespace velm {

// ---- Result page ----

void CFolderTreeCtrl::ShowFoundFolders(ResultTree& tree, FolderTreeModel& model) {
    // From here Shown() returns the found folders and ItemOf returns null, so InsertItem and the
    // item-data calls stop working. currentItem is cleared so that the first SelectFolderItem
    // always takes effect.
    foundFolders_ = std::make_unique<FoundFolderItems>(tree, model);
    setModel(&model);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    rootItem = tree.Root();
    currentItem = 0;
    // The model is reset when a fill ends: the root is the result tree's again.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        // The root handle is read again because a model reset can replace the result tree's root.
        if (foundFolders_) rootItem = foundFolders_->tree.Root();
    });
}

void CFolderTreeCtrl::FillFolderTree(TreeItemHandle parentItem, uint32_t id) {
    // Does nothing before ShowFoundFolders; the current volume index is narrowed to int16_t for
    // the fill.
    if (foundFolders_)
        velm::FillFolderTree(foundFolders_->tree, parentItem, id, int16_t(g_CurrentVolumeIndex.load()), &fillCount);
}

int CFolderTreeCtrl::IsItemChecked(TreeItemHandle item) const { return GetCheckState(item) == 2 ? 1 : 0; }

bool CFolderTreeCtrl::FolderIdOfItem(TreeItemHandle item, uint32_t& id) const {
    if (!foundFolders_ || !item) return false;
    // The root has no mapped record, so its id comes from the file-system kind. On false, id is
    // left as it was.
    if (item == rootItem) return RootFolderId(g_SourceFileSystem.Kind(), id);
    std::optional<uint32_t> mapped = foundFolders_->tree.FolderId(item);
    if (!mapped) return false;
    id = *mapped;
    return true;
}

void CFolderTreeCtrl::CheckItem(TreeItemHandle item) {
    Shown().SetState(item, 2);
    Shown().SetBold(item, true);
    if (foundFolders_) viewport()->update();
    // The look is set before the marking, so onMarkFolder already sees the new state.
    if (g_WizardPage.load() == WizardPageKind::ResultsView && suppressMarking != 1) MarkFolderChecked(item);
}

void CFolderTreeCtrl::UncheckItem(TreeItemHandle item) {
    Shown().SetState(item, 1);
    Shown().SetBold(item, false);
    if (foundFolders_) viewport()->update();
    if (g_WizardPage.load() == WizardPageKind::ResultsView && suppressMarking != 1) MarkFolderUnchecked(item);
}

void CFolderTreeCtrl::CheckChildren(TreeItemHandle item) { TickDescendants(item, true); }
void CFolderTreeCtrl::UncheckChildren(TreeItemHandle item) { TickDescendants(item, false); }

void CFolderTreeCtrl::TickDescendants(TreeItemHandle item, bool tick) {
    // Each child before its own children.
    const Items& items = Shown();
    std::vector<TreeItemHandle> pending;
    // Children are pushed in reverse so they pop in row order, and each is ticked before its own
    // children are pushed: with children C1 (holding G) and C2, the order is C1, G, C2.
    for (int i = items.ChildCount(item); i-- > 0;) pending.push_back(items.ChildAt(item, i));
    while (!pending.empty()) {
        const TreeItemHandle child = pending.back();
        pending.pop_back();
        if (tick)
            CheckItem(child);
        else
            UncheckItem(child);
        for (int i = items.ChildCount(child); i-- > 0;) pending.push_back(items.ChildAt(child, i));
    }
}

int CFolderTreeCtrl::AllChildrenChecked(TreeItemHandle item) const {
    const Items& items = Shown();
    // A state of 0 or 1 both count as not checked; with no children the loop never runs and the
    // result is 1.
    for (int i = 0, n = items.ChildCount(item); i < n; ++i)
        if (IsItemChecked(items.ChildAt(item, i)) != 1) return 0;
    return 1;
}

int CFolderTreeCtrl::HasBoldChild(TreeItemHandle item) const {
    const Items& items = Shown();
    for (int i = 0, n = items.ChildCount(item); i < n; ++i)
        if (items.Bold(items.ChildAt(item, i))) return 1;
    return 0;
}

void CFolderTreeCtrl::UpdateParents(TreeItemHandle item) {
    // Ancestors are visited bottom-up, so each one sees its child's fresh state. For example, one
    // unticked child unticks its parent, which in turn unticks the grandparent. Each change also
    // goes through marking.
    for (TreeItemHandle up = GetParentItem(item); up; up = GetParentItem(up)) {
        if (AllChildrenChecked(up))
            CheckItem(up);
        else
            UncheckItem(up);
    }
}

void CFolderTreeCtrl::UpdateParentsBold(TreeItemHandle item) {
    for (TreeItemHandle up = GetParentItem(item); up; up = GetParentItem(up)) {
        // A bold child fully ticks the ancestor, marking included. Otherwise only bold is cleared,
        // and the state image and the records stay as they were.
        if (HasBoldChild(up)) {
            CheckItem(up);
        } else {
            Shown().SetBold(up, false);
            if (foundFolders_) viewport()->update();
        }
    }
}

void CFolderTreeCtrl::MarkFolderChecked(TreeItemHandle item) { MarkFolder(item, true); }
void CFolderTreeCtrl::MarkFolderUnchecked(TreeItemHandle item) { MarkFolder(item, false); }

void CFolderTreeCtrl::MarkFolder(TreeItemHandle item, bool tick) {
    uint32_t id = 0;
    if (!FolderIdOfItem(item, id)) return;
    const bool root = item == rootItem;
    // Set before the callback, so ticks made during or after the root's marking change only the
    // look.
    if (root) suppressMarking = 1;
    if (onMarkFolder) onMarkFolder(item, id, tick, root);
}

void CFolderTreeCtrl::MarkFolderAndListChecked(TreeItemHandle item) {
    uint32_t id = 0;
    if (!FolderIdOfItem(item, id)) return;
    // For the root, suppressMarking is set to 1 before the list rows are ticked.
    if (item == rootItem) suppressMarking = 1;
    if (onListRowsTick) onListRowsTick(item, id, true);
}

void CFolderTreeCtrl::MarkFolderAndListUnchecked(TreeItemHandle item) {
    uint32_t id = 0;
    if (!FolderIdOfItem(item, id)) return;
    if (onListRowsTick) onListRowsTick(item, id, false);
}

QString CFolderTreeCtrl::GetItemPath(TreeItemHandle item) const {
    // The item's own text gets no separator after it. For root > "C:\" > "Docs" > "a" the result
    // is "C:\Docs\a". The walk also ends at the top level when rootItem is not an ancestor.
    if (!Shown().Valid(item) || item == rootItem) return {};
    QString path = GetItemText(item);
    for (TreeItemHandle up = GetParentItem(item); up && up != rootItem; up = GetParentItem(up)) {
        QString text = GetItemText(up);
        if (!text.endsWith(QLatin1Char('\\'))) text += QLatin1Char('\\');
        path.prepend(text);
    }
    return path;
}

void CFolderTreeCtrl::SelectFolderItem(TreeItemHandle item) {
    // An item without a folder id leaves currentItem and the list unchanged, but still takes the
    // focus and the caret.
    if (item == currentItem || !Shown().Valid(item)) return;
    uint32_t id = 0;
    if (FolderIdOfItem(item, id)) {
        currentItem = item;
        if (onShowFolder) onShowFolder(id);
    }
    setFocus();
    const QModelIndex index = IndexOf(item);
    if (currentIndex() != index) {
        // Selection-model signals are blocked while the caret moves, so selection handlers do not
        // fire a second time for a folder already being shown.
        QSignalBlocker block(selectionModel());
        setCurrentIndex(index);
    }
    scrollTo(index);
}

}  // namespace velm
