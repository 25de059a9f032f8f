#pragma once
// The result page's folder tree as a Qt model over the result tree: every
// index carries its tree item, texts and ticks are read from the tree when
// shown. The model shows nothing while a fill writes the tree.
#include <QAbstractItemModel>
#include <functional>

#include "engine/found/result_tree.h"

namespace velm {

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(ResultTree& tree, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    QModelIndex IndexOf(TreeItem item) const;
    static TreeItem ItemOf(const QModelIndex& index) { return index.isValid() ? TreeItem(index.internalId()) : 0; }
    // Hides the tree while a fill writes it, and shows it again.
    void BeginFill();
    void EndFill();
    bool Filling() const { return filling_; }

    // A click on an item's box: the page ticks or unticks it.
    std::function<void(TreeItem)> onToggle;
    // A new text for an item; false keeps the old one.
    std::function<bool(TreeItem, const QString&)> onRename;

private:
    ResultTree& tree_;
    bool filling_ = false;
};

}  // namespace velm
