/*
 * Presents the result tree as a one-column Qt model whose single top-level row is the tree's root.
 * Each index stores its TreeItem in internalId, so every query asks the tree directly and no copy
 * is kept. While filling_ is set, queries return empty indexes and zero rows. BeginFill and
 * EndFill wrap the flag change in a model reset, so views drop their indexes and query again. Tick
 * clicks and renames go to the page's callbacks.
 */
#include "gui/folder_tree_model.h"

#include <QFont>

namespace velm {

FolderTreeModel::FolderTreeModel(ResultTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (filling_ || row < 0 || column != 0) return {};
    if (!parent.isValid()) {
        TreeItem root = tree_.Root();
        // A root of 0 means an empty tree, which has no rows.
        return row == 0 && root ? createIndex(0, 0, quintptr(root)) : QModelIndex();
    }
    TreeItem child = tree_.ChildAt(ItemOf(parent), size_t(row));
    return child ? createIndex(row, 0, quintptr(child)) : QModelIndex();
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (filling_ || !child.isValid()) return {};
    TreeItem p = tree_.Parent(ItemOf(child));
    // The root's parent is 0, so the root gets an invalid parent and shows as top-level.
    return p ? IndexOf(p) : QModelIndex();
}

QModelIndex FolderTreeModel::IndexOf(TreeItem item) const {
    if (filling_ || !tree_.Valid(item)) return {};
    // The root is always top-level row 0, whatever RowOf would say.
    if (item == tree_.Root()) return createIndex(0, 0, quintptr(item));
    return createIndex(int(tree_.RowOf(item)), 0, quintptr(item));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (filling_) return 0;
    if (!parent.isValid()) return tree_.Root() ? 1 : 0;
    if (parent.column() != 0) return 0;
    return int(tree_.ChildCount(ItemOf(parent)));
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (filling_ || !index.isValid()) return {};
    const TreeItem item = ItemOf(index);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return QString::fromStdU16String(tree_.Text(item));
        // Any tick state other than TickTicked shows as unchecked.
        case Qt::CheckStateRole: return tree_.State(item) == TickTicked ? Qt::Checked : Qt::Unchecked;
        case Qt::FontRole: {
            // An empty variant leaves the view's default font.
            if (!tree_.Bold(item)) return {};
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        default: return {};
    }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // The root cannot be renamed.
    if (ItemOf(index) != tree_.Root()) f |= Qt::ItemIsEditable;
    return f;
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (filling_ || !index.isValid()) return false;
    const TreeItem item = ItemOf(index);
    if (role == Qt::CheckStateRole) {
        // Returns true whether or not a handler is set. The view sees the new tick when it next
        // reads data from the tree.
        if (onToggle) onToggle(item);
        return true;
    }
    if (role == Qt::EditRole && onRename) {
        // The item may move among its siblings.
        emit layoutAboutToBeChanged();
        const bool renamed = onRename(item, value.toString());
        // Each persistent index is remapped through its item to that item's new row, so selections
        // and the current item follow the renamed item.
        for (const QModelIndex& old : persistentIndexList()) changePersistentIndex(old, IndexOf(ItemOf(old)));
        emit layoutChanged();
        // The layout signals have already been sent even when the rename is refused.
        return renamed;
    }
    return false;
}

void FolderTreeModel::BeginFill() {
    beginResetModel();
    filling_ = true;
    // The reset runs with the flag set, so views empty themselves before the tree is rewritten.
    endResetModel();
}

void FolderTreeModel::EndFill() {
    beginResetModel();
    filling_ = false;
    endResetModel();
}

}  // namespace velm
