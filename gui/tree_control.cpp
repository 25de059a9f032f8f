/*
 * Gives the wizard's tree a handle-based item interface that works on whichever model is shown:
 * the control's own QStandardItemModel (OwnItems) or, once ShowFoundFolders has run, the
 * found-folder items, as chosen by Shown(). Handles come from a counter, are stored in each item
 * under kHandleRole and are mapped back to items through own_->items, so a handle of 0 stands for
 * "no item" and for the invisible top level. Text, parent and child walks, ticks and bold work on
 * either model. Calls that need a QStandardItem (insert, image, data pointer, tooltip) go through
 * ItemOf, which yields null on the result page, so there they do nothing or return 0.
 * InitRootItems builds the headings for the current wizard page, and the source page then hangs
 * disks below them with AddDiskItem.
 */
#include "gui/tree_control.h"

#include <QFont>
#include <QStandardItemModel>
#include <QStringList>
#include <algorithm>

#include "gui/app_state.h"
#include "gui/help.h"
#include "gui/tree_control_items.h"

namespace velm {

namespace {

// Each fact of an item sits in its own user role so it cannot collide with Qt's display, font or
// check roles.
constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
// The raw state image (0, 1 or 2) is kept apart from Qt::CheckStateRole because 0, "no box", has
// no Qt check state to hold it.
constexpr int kStateRole = Qt::UserRole + 4;

}  // namespace

// The control's own items, for the source page and the partition list.
class CFolderTreeCtrl::OwnItems final : public Items {
public:
    // The model is parented to the control, so Qt deletes it and all of its items with the
    // control.
    explicit OwnItems(QObject* parent) : model(new QStandardItemModel(parent)) {}

    // Null for 0, for an unknown handle and for a deleted one, which is why every method below
    // treats a stale handle as "no item".
    QStandardItem* Of(TreeItemHandle item) const {
        auto it = items.find(item);
        return it == items.end() ? nullptr : it->second;
    }
    // A top-level item's parent() is null, so it reads as handle 0, the top level.
    static TreeItemHandle HandleOfItem(const QStandardItem* item) {
        return item ? item->data(kHandleRole).toUInt() : 0;
    }

    bool Valid(TreeItemHandle item) const override { return Of(item) != nullptr; }
    QString Text(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it ? it->text() : QString();
    }
    void SetText(TreeItemHandle item, const QString& text) override {
        if (QStandardItem* it = Of(item)) it->setText(text);
    }
    TreeItemHandle Parent(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it ? HandleOfItem(it->parent()) : 0;
    }
    int ChildCount(TreeItemHandle item) const override {
        // Handle 0 stands for the top level, so the model's own rows are counted.
        if (!item) return model->rowCount();
        QStandardItem* it = Of(item);
        return it ? it->rowCount() : 0;
    }
    TreeItemHandle ChildAt(TreeItemHandle item, int row) const override {
        // A row out of range gives a null item and therefore handle 0.
        if (!item) return HandleOfItem(model->item(row));
        QStandardItem* it = Of(item);
        return it ? HandleOfItem(it->child(row)) : 0;
    }
    int State(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it ? it->data(kStateRole).toInt() : 0;
    }
    void SetState(TreeItemHandle item, int stateImage) override {
        QStandardItem* it = Of(item);
        if (!it) return;
        it->setData(stateImage, kStateRole);
        // 0 removes the check box altogether, 2 ticks it, and any other value shows it unticked;
        // kStateRole keeps the raw value, so State returns exactly what was set.
        if (stateImage == 0)
            it->setData(QVariant(), Qt::CheckStateRole);
        else
            it->setCheckState(stateImage == 2 ? Qt::Checked : Qt::Unchecked);
    }
    bool Bold(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it && it->font().bold();
    }
    void SetBold(TreeItemHandle item, bool bold) override {
        QStandardItem* it = Of(item);
        if (!it) return;
        // Starts from the item's current font so that only the weight changes.
        QFont f = it->font();
        f.setBold(bold);
        it->setFont(f);
    }
    QModelIndex IndexOf(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it ? it->index() : QModelIndex();
    }
    TreeItemHandle HandleOf(const QModelIndex& index) const override {
        // An invalid index, such as currentIndex() with nothing selected, gives 0.
        return index.isValid() ? index.data(kHandleRole).toUInt() : 0;
    }

    QStandardItemModel* model;
    // The only way from a handle to its item; entries must be erased before their items are
    // destroyed, or Of would return dangling pointers.
    std::unordered_map<TreeItemHandle, QStandardItem*> items;
};

// Expansion reaches OnItemExpanding through the view's expanded signal, which fires after the
// index has opened. Double-click expansion and editing are off, so the control's own handlers
// decide what a click does.
CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent) : QTreeView(parent), own_(std::make_unique<OwnItems>(this)) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setModel(own_->model);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { OnItemExpanding(HandleOf(index)); });
}

CFolderTreeCtrl::~CFolderTreeCtrl() = default;

CFolderTreeCtrl::Items& CFolderTreeCtrl::Shown() const {
    // Once ShowFoundFolders has set foundFolders_, it takes precedence over the control's own
    // items.
    if (foundFolders_) return *foundFolders_;
    return *own_;
}

// ---- Items ----

TreeItemHandle CFolderTreeCtrl::InsertItem(const QString& text, int image, TreeItemHandle parent) {
    // Handles are taken from nextHandle_, which this method only ever increments, starting at 1.
    if (foundFolders_) return 0;  // the found folders come from the result tree
    auto* item = new QStandardItem(text);
    const TreeItemHandle handle = nextHandle_++;
    item->setData(handle, kHandleRole);
    item->setData(image, kImageRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // A parent of 0, or an unknown parent, makes the new item a top-level row.
    if (QStandardItem* p = ItemOf(parent))
        p->appendRow(item);
    else
        own_->model->appendRow(item);
    own_->items[handle] = item;
    return handle;
}

void CFolderTreeCtrl::DeleteItem(TreeItemHandle handle) {
    QStandardItem* item = ItemOf(handle);
    if (!item) return;
    // Every handle in the subtree is erased from items and from both number maps before removeRow
    // runs, because removeRow deletes the QStandardItems and reading their handles afterwards
    // would touch freed memory. For example, a disk item with three partition children erases four
    // handles.
    std::vector<QStandardItem*> stack{item};
    while (!stack.empty()) {
        QStandardItem* it = stack.back();
        stack.pop_back();
        const TreeItemHandle h = OwnItems::HandleOfItem(it);
        own_->items.erase(h);
        partitionNumbers_.erase(h);
        imageSetNumbers_.erase(h);
        for (int i = 0; i < it->rowCount(); ++i) stack.push_back(it->child(i));
    }
    // Any named member handle whose item has just gone is zeroed; for example, deleting "Physical
    // Disks" clears rootItem, and also currentDiskItem when that disk was below it.
    for (TreeItemHandle* member :
         {&thisPcItem, &logicalDrivesItem, &rootItem, &diskImageItem, &currentDiskItem, &clickedItem, &imageSetItem})
        if (*member && !own_->items.count(*member)) *member = 0;
    // After this line, item points to freed memory.
    if (QStandardItem* p = item->parent())
        p->removeRow(item->row());
    else
        own_->model->removeRow(item->row());
}

void CFolderTreeCtrl::DeleteAllItems() {
    // clear() deletes every item, so the handle map and the member handles are reset with it;
    // nextHandle_ keeps counting.
    own_->model->clear();
    own_->items.clear();
    partitionNumbers_.clear();
    imageSetNumbers_.clear();
    thisPcItem = logicalDrivesItem = rootItem = diskImageItem = currentDiskItem = clickedItem = imageSetItem = 0;
    currentItem = 0;
}

QStandardItem* CFolderTreeCtrl::ItemOf(TreeItemHandle handle) const {
    // Null on the result page, so item data, images and tooltips exist only in the control's own
    // model.
    return foundFolders_ ? nullptr : own_->Of(handle);
}
QModelIndex CFolderTreeCtrl::IndexOf(TreeItemHandle item) const { return Shown().IndexOf(item); }
TreeItemHandle CFolderTreeCtrl::HandleOf(const QModelIndex& index) const { return Shown().HandleOf(index); }

QString CFolderTreeCtrl::GetItemText(TreeItemHandle item) const { return Shown().Text(item); }
void CFolderTreeCtrl::SetItemText(TreeItemHandle item, const QString& text) { Shown().SetText(item, text); }

int CFolderTreeCtrl::GetItemImage(TreeItemHandle item) const {
    QStandardItem* it = ItemOf(item);
    return it ? it->data(kImageRole).toInt() : 0;
}

TreeItemHandle CFolderTreeCtrl::GetParentItem(TreeItemHandle item) const { return Shown().Parent(item); }

TreeItemHandle CFolderTreeCtrl::GetChildItem(TreeItemHandle item) const {
    // Handle 0 returns 0 here, not the first top-level item.
    return item && Shown().ChildCount(item) > 0 ? Shown().ChildAt(item, 0) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetNextSiblingItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return 0;
    const TreeItemHandle parent = GetParentItem(item);
    // The row within the parent decides the answer: an item at row 2 of a parent with three
    // children gives 2 + 1 = 3, which is not below 3, so the result is 0.
    return index.row() + 1 < Shown().ChildCount(parent) ? Shown().ChildAt(parent, index.row() + 1) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetRootItem() const { return Shown().ChildCount(0) ? Shown().ChildAt(0, 0) : 0; }

bool CFolderTreeCtrl::ItemHasChildren(TreeItemHandle item) const { return Shown().ChildCount(item) > 0; }

void CFolderTreeCtrl::SetCheckState(TreeItemHandle item, int stateImage) {
    Shown().SetState(item, stateImage);
    // On the result page the view is repainted explicitly after the change.
    if (foundFolders_) viewport()->update();
}

int CFolderTreeCtrl::GetCheckState(TreeItemHandle item) const { return Shown().State(item); }

void CFolderTreeCtrl::SetBold(TreeItemHandle item, bool bold) {
    Shown().SetBold(item, bold);
    if (foundFolders_) viewport()->update();
}

bool CFolderTreeCtrl::IsBold(TreeItemHandle item) const { return Shown().Bold(item); }

void CFolderTreeCtrl::SetItemData(TreeItemHandle item, void* data) {
    // The pointer is stored as a quintptr; the item does not own what it points to.
    if (QStandardItem* it = ItemOf(item)) it->setData(QVariant::fromValue(reinterpret_cast<quintptr>(data)), kDataRole);
}

void* CFolderTreeCtrl::GetItemData(TreeItemHandle item) const {
    QStandardItem* it = ItemOf(item);
    return it ? reinterpret_cast<void*>(it->data(kDataRole).value<quintptr>()) : nullptr;
}

void CFolderTreeCtrl::SetItemToolTip(TreeItemHandle item, const QString& text) {
    if (QStandardItem* it = ItemOf(item)) it->setToolTip(text);
}

TreeItemHandle CFolderTreeCtrl::FindItem(const QString& text) const {
    std::vector<TreeItemHandle> pending;
    // Children are pushed in reverse so that the stack pops them in row order, giving a
    // depth-first walk in display order. For roots A and B, with A1 below A, the order is A, A1,
    // B. The text comparison is exact and case-sensitive.
    for (int i = Shown().ChildCount(0); i-- > 0;) pending.push_back(Shown().ChildAt(0, i));
    while (!pending.empty()) {
        const TreeItemHandle item = pending.back();
        pending.pop_back();
        if (GetItemText(item) == text) return item;
        for (int i = Shown().ChildCount(item); i-- > 0;) pending.push_back(Shown().ChildAt(item, i));
    }
    return 0;
}

void CFolderTreeCtrl::EnsureVisible(TreeItemHandle item) {
    const QModelIndex index = IndexOf(item);
    if (index.isValid()) scrollTo(index);
}

void CFolderTreeCtrl::Expand(TreeItemHandle item, bool expand) {
    const QModelIndex index = IndexOf(item);
    if (index.isValid()) setExpanded(index, expand);
}

void CFolderTreeCtrl::ToggleExpand(TreeItemHandle item) {
    const QModelIndex index = IndexOf(item);
    if (index.isValid()) setExpanded(index, !isExpanded(index));
}

bool CFolderTreeCtrl::IsExpanded(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    return index.isValid() && isExpanded(index);
}

void CFolderTreeCtrl::SelectItem(TreeItemHandle item) {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return;
    // Unlike SelectFolderItem, selection-model signals are not blocked here.
    setCurrentIndex(index);
    scrollTo(index);
}

TreeItemHandle CFolderTreeCtrl::GetSelectedItem() const { return HandleOf(currentIndex()); }

TreeItemHandle CFolderTreeCtrl::GetNextVisibleItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    // indexBelow skips the children of collapsed items, and past the last row it gives an invalid
    // index, and so 0.
    return index.isValid() ? HandleOf(indexBelow(index)) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetPrevVisibleItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    return index.isValid() ? HandleOf(indexAbove(index)) : 0;
}

QString CFolderTreeCtrl::ItemPathText(TreeItemHandle item) const {
    QStringList parts;
    // An invalid item gives an empty string. A disk below the source headings gives "This
    // PC\Physical Disks\<disk text>", with no trailing separator.
    for (TreeItemHandle it = Shown().Valid(item) ? item : 0; it; it = GetParentItem(it)) parts.prepend(GetItemText(it));
    return parts.join(QLatin1Char('\\'));
}

// ---- Roots ----

void CFolderTreeCtrl::InitRootItems() {
    // The programs the pages start (openers, a picked program) find the
    // program's own tools on PATH; every build of a tree's roots appends it.
    AddInstallFolderToPath();
    // The result page keeps its result tree: nothing is cleared and no headings are built.
    if (foundFolders_) return;  // the result tree brings its root
    DeleteAllItems();
    switch (g_WizardPage.load()) {
        case WizardPageKind::PartitionList:
            rootItem = InsertItem(QStringLiteral("File System"), 0, 0);
            Expand(rootItem);
            break;
        case WizardPageKind::SourceSelection: {
            thisPcItem = InsertItem(QStringLiteral("This PC"), 0, 0);
            virtualDiskItem = InsertItem(QStringLiteral("Virtual Disk"), 1, thisPcItem);
            // DeleteAllItems does not reset these two, so a rebuilt source page starts without a
            // virtual-disk entry.
            virtualDiskEntry = 0;
            virtualDiskNumber_ = -1;
            rootItem = InsertItem(QStringLiteral("Physical Disks"), 1, thisPcItem);
            logicalDrivesItem = InsertItem(QStringLiteral("Logical Drives"), 1, thisPcItem);
            // When the recovery kind is a disk image, diskImageItem stays 0 from DeleteAllItems,
            // and the loop below skips it.
            if (g_RecoveryKind.load() != RecoveryKind::DiskImage)
                diskImageItem = InsertItem(QStringLiteral("Disk Image"), 1, thisPcItem);
            for (TreeItemHandle h : {thisPcItem, virtualDiskItem, rootItem, logicalDrivesItem, diskImageItem})
                if (h) SetBold(h, true);
            Expand(thisPcItem);
            break;
        }
        // The result page's own model gets a single root, which is not expanded.
        case WizardPageKind::ResultsView: rootItem = InsertItem(QStringLiteral("This PC"), 0, 0); break;
        default: break;
    }
}

TreeItemHandle CFolderTreeCtrl::AddDiskItem(const QString& text, int kind) {
    // For any kind other than 1, or before "Physical Disks" exists, nothing is inserted and the
    // previous currentDiskItem comes back unchanged (0 right after DeleteAllItems).
    if (kind == 1 && rootItem) currentDiskItem = InsertItem(text, 1, rootItem);
    return currentDiskItem;
}

}  // namespace velm
