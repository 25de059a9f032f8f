#pragma once
// The items the tree control shows, as its files read and write them: the
// model's items behind one interface, and the found folders of the result
// page. Only the control's own files include it.
#include <QModelIndex>
#include <QString>

#include "engine/found/result_tree.h"
#include "gui/folder_tree_model.h"
#include "gui/tree_control.h"

namespace velm {

// What the control reads and writes of the items of the model it shows.
// Parent 0 stands for the invisible top: its children are the roots.
class CFolderTreeCtrl::Items {
public:
    virtual ~Items() = default;
    virtual bool Valid(TreeItemHandle item) const = 0;
    virtual QString Text(TreeItemHandle item) const = 0;
    virtual void SetText(TreeItemHandle item, const QString& text) = 0;
    virtual TreeItemHandle Parent(TreeItemHandle item) const = 0;
    virtual int ChildCount(TreeItemHandle item) const = 0;
    virtual TreeItemHandle ChildAt(TreeItemHandle item, int row) const = 0;
    virtual int State(TreeItemHandle item) const = 0;
    virtual void SetState(TreeItemHandle item, int stateImage) = 0;
    virtual bool Bold(TreeItemHandle item) const = 0;
    virtual void SetBold(TreeItemHandle item, bool bold) = 0;
    virtual QModelIndex IndexOf(TreeItemHandle item) const = 0;
    virtual TreeItemHandle HandleOf(const QModelIndex& index) const = 0;
};

// The found folders of the result page: the result tree through its model.
// Ticks and bold marks live in the tree, so the view is only repainted.
class CFolderTreeCtrl::FoundFolderItems final : public Items {
public:
    FoundFolderItems(ResultTree& t, FolderTreeModel& m) : tree(t), model(m) {}

    bool Valid(TreeItemHandle item) const override { return tree.Valid(item); }
    QString Text(TreeItemHandle item) const override { return QString::fromStdU16String(tree.Text(item)); }
    void SetText(TreeItemHandle item, const QString& text) override {
        model.setData(model.IndexOf(item), text, Qt::EditRole);
    }
    TreeItemHandle Parent(TreeItemHandle item) const override { return tree.Parent(item); }
    int ChildCount(TreeItemHandle item) const override {
        if (!item) return tree.Root() ? 1 : 0;
        return int(tree.ChildCount(item));
    }
    TreeItemHandle ChildAt(TreeItemHandle item, int row) const override {
        if (!item) return row == 0 ? tree.Root() : 0;
        return row < 0 ? 0 : tree.ChildAt(item, size_t(row));
    }
    int State(TreeItemHandle item) const override { return tree.State(item); }
    void SetState(TreeItemHandle item, int stateImage) override { tree.SetState(item, stateImage); }
    bool Bold(TreeItemHandle item) const override { return tree.Bold(item); }
    void SetBold(TreeItemHandle item, bool bold) override { tree.SetBold(item, bold); }
    QModelIndex IndexOf(TreeItemHandle item) const override { return model.IndexOf(item); }
    TreeItemHandle HandleOf(const QModelIndex& index) const override { return FolderTreeModel::ItemOf(index); }

    ResultTree& tree;
    FolderTreeModel& model;
};

}  // namespace velm
