#include "gui/tree_control.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/volume/partition_discovery.h"
#include "engine/found/result_tree.h"
#include "engine/save/walk.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/folder_tree_model.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/source_choice.h"
#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/geometry_cache.h"
#include "storage/image_set.h"
#include "storage/source_state.h"

namespace velm {

namespace {

constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kStateRole = Qt::UserRole + 4;

CFolderTreeCtrl::FolderPicker& FolderPickerSlot() {
    static CFolderTreeCtrl::FolderPicker picker;
    return picker;
}
CFolderTreeCtrl::FilesPicker& FilesPickerSlot() {
    static CFolderTreeCtrl::FilesPicker picker;
    return picker;
}

}  // namespace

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

// The control's own items, for the source page and the partition list.
class CFolderTreeCtrl::OwnItems final : public Items {
public:
    explicit OwnItems(QObject* parent) : model(new QStandardItemModel(parent)) {}

    QStandardItem* Of(TreeItemHandle item) const {
        auto it = items.find(item);
        return it == items.end() ? nullptr : it->second;
    }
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
        if (!item) return model->rowCount();
        QStandardItem* it = Of(item);
        return it ? it->rowCount() : 0;
    }
    TreeItemHandle ChildAt(TreeItemHandle item, int row) const override {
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
        QFont f = it->font();
        f.setBold(bold);
        it->setFont(f);
    }
    QModelIndex IndexOf(TreeItemHandle item) const override {
        QStandardItem* it = Of(item);
        return it ? it->index() : QModelIndex();
    }
    TreeItemHandle HandleOf(const QModelIndex& index) const override {
        return index.isValid() ? index.data(kHandleRole).toUInt() : 0;
    }

    QStandardItemModel* model;
    std::unordered_map<TreeItemHandle, QStandardItem*> items;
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
    if (foundFolders_) return *foundFolders_;
    return *own_;
}

void CFolderTreeCtrl::SetFolderPicker(FolderPicker picker) { FolderPickerSlot() = std::move(picker); }
void CFolderTreeCtrl::SetFilesPicker(FilesPicker picker) { FilesPickerSlot() = std::move(picker); }

// ---- Items ----

TreeItemHandle CFolderTreeCtrl::InsertItem(const QString& text, int image, TreeItemHandle parent) {
    if (foundFolders_) return 0;  // the found folders come from the result tree
    auto* item = new QStandardItem(text);
    const TreeItemHandle handle = nextHandle_++;
    item->setData(handle, kHandleRole);
    item->setData(image, kImageRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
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
    for (TreeItemHandle* member :
         {&thisPcItem, &logicalDrivesItem, &rootItem, &diskImageItem, &currentDiskItem, &clickedItem, &imageSetItem})
        if (*member && !own_->items.count(*member)) *member = 0;
    if (QStandardItem* p = item->parent())
        p->removeRow(item->row());
    else
        own_->model->removeRow(item->row());
}

void CFolderTreeCtrl::DeleteAllItems() {
    own_->model->clear();
    own_->items.clear();
    partitionNumbers_.clear();
    imageSetNumbers_.clear();
    thisPcItem = logicalDrivesItem = rootItem = diskImageItem = currentDiskItem = clickedItem = imageSetItem = 0;
    currentItem = 0;
}

QStandardItem* CFolderTreeCtrl::ItemOf(TreeItemHandle handle) const {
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
    return item && Shown().ChildCount(item) > 0 ? Shown().ChildAt(item, 0) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetNextSiblingItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return 0;
    const TreeItemHandle parent = GetParentItem(item);
    return index.row() + 1 < Shown().ChildCount(parent) ? Shown().ChildAt(parent, index.row() + 1) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetRootItem() const { return Shown().ChildCount(0) ? Shown().ChildAt(0, 0) : 0; }

bool CFolderTreeCtrl::ItemHasChildren(TreeItemHandle item) const { return Shown().ChildCount(item) > 0; }

void CFolderTreeCtrl::SetCheckState(TreeItemHandle item, int stateImage) {
    Shown().SetState(item, stateImage);
    if (foundFolders_) viewport()->update();
}

int CFolderTreeCtrl::GetCheckState(TreeItemHandle item) const { return Shown().State(item); }

void CFolderTreeCtrl::SetBold(TreeItemHandle item, bool bold) {
    Shown().SetBold(item, bold);
    if (foundFolders_) viewport()->update();
}

bool CFolderTreeCtrl::IsBold(TreeItemHandle item) const { return Shown().Bold(item); }

void CFolderTreeCtrl::SetItemData(TreeItemHandle item, void* data) {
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
    setCurrentIndex(index);
    scrollTo(index);
}

TreeItemHandle CFolderTreeCtrl::GetSelectedItem() const { return HandleOf(currentIndex()); }

TreeItemHandle CFolderTreeCtrl::GetNextVisibleItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    return index.isValid() ? HandleOf(indexBelow(index)) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetPrevVisibleItem(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    return index.isValid() ? HandleOf(indexAbove(index)) : 0;
}

QRect CFolderTreeCtrl::ItemLabelRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return {};
    QRect r = visualRect(index);
    const QRect box = ItemStateImageRect(item);
    if (box.isValid()) r.setLeft(box.right() + 1);
    return r;
}

QRect CFolderTreeCtrl::ItemStateImageRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid() || GetCheckState(item) == 0) return {};
    const QRect r = visualRect(index);
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    if (!box.isValid()) box = QRect(r.left(), r.top(), 16, r.height());
    return box;
}

QRect CFolderTreeCtrl::ItemButtonRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return {};
    const QRect r = visualRect(index);
    return QRect(r.left() - indentation(), r.top(), indentation(), r.height());
}

TreeItemHandle CFolderTreeCtrl::HitTest(const QPoint& point, TreeHitArea* area) const {
    const QModelIndex index = indexAt(point);
    const TreeItemHandle handle = HandleOf(index);
    TreeHitArea where = TreeHitArea::Nowhere;
    if (handle) {
        const QRect r = visualRect(index);
        const QRect box = ItemStateImageRect(handle);
        if (point.x() < r.left())
            where = TreeHitArea::Indent;
        else if (box.isValid() && point.x() <= box.right())
            where = TreeHitArea::StateImage;
        else
            where = TreeHitArea::Label;
    }
    if (area) *area = where;
    return handle;
}

QString CFolderTreeCtrl::ItemPathText(TreeItemHandle item) const {
    QStringList parts;
    for (TreeItemHandle it = Shown().Valid(item) ? item : 0; it; it = GetParentItem(it)) parts.prepend(GetItemText(it));
    return parts.join(QLatin1Char('\\'));
}

// ---- Result page ----

void CFolderTreeCtrl::ShowFoundFolders(ResultTree& tree, FolderTreeModel& model) {
    foundFolders_ = std::make_unique<FoundFolderItems>(tree, model);
    setModel(&model);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    rootItem = tree.Root();
    currentItem = 0;
    // The model is reset when a fill ends: the root is the result tree's again.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        if (foundFolders_) rootItem = foundFolders_->tree.Root();
    });
}

int CFolderTreeCtrl::IsItemChecked(TreeItemHandle item) const { return GetCheckState(item) == 2 ? 1 : 0; }

bool CFolderTreeCtrl::FolderIdOfItem(TreeItemHandle item, uint32_t& id) const {
    if (!foundFolders_ || !item) return false;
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
    for (TreeItemHandle up = GetParentItem(item); up; up = GetParentItem(up)) {
        if (AllChildrenChecked(up))
            CheckItem(up);
        else
            UncheckItem(up);
    }
}

void CFolderTreeCtrl::UpdateParentsBold(TreeItemHandle item) {
    for (TreeItemHandle up = GetParentItem(item); up; up = GetParentItem(up)) {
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
    if (root) suppressMarking = 1;
    if (onMarkFolder) onMarkFolder(item, id, tick, root);
}

void CFolderTreeCtrl::MarkFolderAndListChecked(TreeItemHandle item) {
    uint32_t id = 0;
    if (!FolderIdOfItem(item, id)) return;
    if (item == rootItem) suppressMarking = 1;
    if (onListRowsTick) onListRowsTick(item, id, true);
}

void CFolderTreeCtrl::MarkFolderAndListUnchecked(TreeItemHandle item) {
    uint32_t id = 0;
    if (!FolderIdOfItem(item, id)) return;
    if (onListRowsTick) onListRowsTick(item, id, false);
}

QString CFolderTreeCtrl::GetItemPath(TreeItemHandle item) const {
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
    if (item == currentItem || !Shown().Valid(item)) return;
    uint32_t id = 0;
    if (FolderIdOfItem(item, id)) {
        currentItem = item;
        if (onShowFolder) onShowFolder(id);
    }
    setFocus();
    const QModelIndex index = IndexOf(item);
    if (currentIndex() != index) {
        QSignalBlocker block(selectionModel());
        setCurrentIndex(index);
    }
    scrollTo(index);
}

// ---- Roots ----

void CFolderTreeCtrl::InitRootItems() {
    // The programs the pages start (openers, a picked program) find the
    // program's own tools on PATH; every build of a tree's roots appends it.
    AddInstallFolderToPath();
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
            virtualDiskEntry = 0;
            virtualDiskNumber_ = -1;
            rootItem = InsertItem(QStringLiteral("Physical Disks"), 1, thisPcItem);
            logicalDrivesItem = InsertItem(QStringLiteral("Logical Drives"), 1, thisPcItem);
            if (g_RecoveryKind.load() != RecoveryKind::DiskImage)
                diskImageItem = InsertItem(QStringLiteral("Disk Image"), 1, thisPcItem);
            for (TreeItemHandle h : {thisPcItem, virtualDiskItem, rootItem, logicalDrivesItem, diskImageItem})
                if (h) SetBold(h, true);
            Expand(thisPcItem);
            break;
        }
        case WizardPageKind::ResultsView: rootItem = InsertItem(QStringLiteral("This PC"), 0, 0); break;
        default: break;
    }
}

TreeItemHandle CFolderTreeCtrl::AddDiskItem(const QString& text, int kind) {
    if (kind == 1 && rootItem) currentDiskItem = InsertItem(text, 1, rootItem);
    return currentDiskItem;
}

// ---- Clicks and keys ----

void CFolderTreeCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
    event->accept();
}

void CFolderTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CFolderTreeCtrl::FocusAndSelect(TreeItemHandle item) {
    setFocus();
    SelectItem(item);
}

void CFolderTreeCtrl::OnLButtonDown(const QPoint& point) {
    if (TreeBusy()) return;
    TreeHitArea area = TreeHitArea::Nowhere;
    const TreeItemHandle item = HitTest(point, &area);
    if (!item) return;
    clickedItem = item;
    pathText = ItemPathText(item);
    if (pathText.startsWith(QStringLiteral("This PC"))) pathText = pathText.mid(8);

    switch (g_WizardPage.load()) {
        case WizardPageKind::SourceSelection: SourcePageClick(item, area); break;
        case WizardPageKind::PartitionList:
            ToggleExpand(item);
            FocusAndSelect(item);
            OnPartitionListClick(item);
            break;
        case WizardPageKind::ResultsView:
            if (area == TreeHitArea::StateImage) {
                OnStateImageClick(item);
                return;
            }
            ToggleExpand(item);
            if (area == TreeHitArea::Indent) return;
            OnResultPageClick(item);
            break;
        default: break;
    }
}

void CFolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
    if (g_WizardPage.load() == WizardPageKind::SourceSelection &&
        (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        if (OnSourcePageArrowKey(event->key())) return;
    } else if (g_WizardPage.load() == WizardPageKind::ResultsView && OnResultPageKey(event))
        return;
    QTreeView::keyPressEvent(event);
}

void CFolderTreeCtrl::OnPartitionListClick(TreeItemHandle item) { emit partitionSelected(GetItemText(item)); }
void CFolderTreeCtrl::OnStateImageClick(TreeItemHandle item) { emit stateImageClicked(item); }
void CFolderTreeCtrl::OnResultPageClick(TreeItemHandle item) { emit resultItemClicked(item); }

bool CFolderTreeCtrl::OnResultPageKey(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || !foundFolders_) return false;
    // Space toggles the caret item like a click on its box, and waits for
    // the same workers a click waits for.
    const TreeItemHandle caret = GetSelectedItem();
    if (caret && !TreeBusy()) emit spacePressed(caret);
    return true;
}

void CFolderTreeCtrl::OnItemExpanding(TreeItemHandle) {}

// ---- Source page ----

namespace {

std::atomic<bool> g_DiscoveryRunning{false};

std::u16string U(const QString& s) { return s.toStdU16String(); }

bool EndsWithFirstPiece(const std::u16string& name) {
    static const std::u16string kPiece = Utf8ToUtf16(ImagePieceName(0));
    return name.size() >= kPiece.size() && name.compare(name.size() - kPiece.size(), kPiece.size(), kPiece) == 0;
}

uint64_t CacheSize(const std::u16string& valueName) {
    for (int n = 0; n < kGeometryCacheEntries; ++n)
        if (GeometryCacheValueName(n) == valueName) {
            GeometryCacheEntry e;
            if (!ReadGeometryCacheEntry(n, e)) return 0;
            uint64_t v = 0;
            for (char16_t c : e.size) {
                if (c < u'0' || c > u'9' || v > (1ull << 60)) break;
                v = v * 10 + static_cast<uint64_t>(c - u'0');
            }
            return v;
        }
    return 0;
}

std::u16string CacheMediaType(const std::u16string& valueName) {
    for (int n = 0; n < kGeometryCacheEntries; ++n)
        if (GeometryCacheValueName(n) == valueName) {
            GeometryCacheEntry e;
            ReadGeometryCacheEntry(n, e);
            return e.mediaType;
        }
    return {};
}

// A cache entry whose media type says it is a virtual-disk file.
bool IsVirtualFileEntry(const std::u16string& valueName) {
    return Q(CacheMediaType(valueName)).startsWith(QStringLiteral("Virtual File"));
}

}  // namespace

bool CFolderTreeCtrl::DiscoveryRunning() { return g_DiscoveryRunning.load(); }

int CFolderTreeCtrl::ScanPartitions(int disk, uint32_t firstSector, int createItems) {
    if (g_DiscoveryRunning.exchange(true)) return 0;
    struct FoundItem {
        TreeItemHandle handle;
        uint32_t number;
        std::u16string text;
    };
    std::mutex mutex;
    std::vector<FoundItem> found;
    PartitionScanHooks hooks;
    // Discovery runs on a worker: its items get their handles at once and
    // become tree items on this thread when it has ended.
    hooks.addItem = [&](int, uint32_t number, const std::u16string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        const TreeItemHandle handle = nextHandle_++;
        found.push_back({handle, number, text});
        return handle;
    };
    std::atomic<int> result{0};
    QEventLoop loop;
    WorkerThread worker;
    worker.Start([&] { result = velm::ScanPartitions(disk, firstSector, createItems, &hooks); },
                 [&] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.Join();
    g_DiscoveryRunning = false;

    const TreeItemHandle parent = g_SourceIsDiskImage.load() && imageSetItem ? imageSetItem : currentDiskItem;
    for (const FoundItem& f : found) {
        InsertItemAs(f.handle, Q(f.text), 1, parent);
        partitionNumbers_[f.handle] = f.number;
    }
    return result.load();
}

TreeItemHandle CFolderTreeCtrl::InsertItemAs(TreeItemHandle handle, const QString& text, int image,
                                             TreeItemHandle parent) {
    const TreeItemHandle next = nextHandle_;
    nextHandle_ = handle;
    InsertItem(text, image, parent);
    nextHandle_ = std::max(next, handle + 1);
    return handle;
}

void CFolderTreeCtrl::SourcePageClick(TreeItemHandle item, TreeHitArea area) {
    const QString text = GetItemText(item);
    if (area == TreeHitArea::Label && text != QStringLiteral("This PC") && !text.isEmpty()) {
        g_SourceName = U(text);
        g_SourcePartitionName.clear();
        g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
        if (text.startsWith(QStringLiteral("Partition"), Qt::CaseInsensitive)) {
            g_SourcePartitionName = U(text);
            g_SourceName = U(GetItemText(GetParentItem(item)));
            g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
        }
    }
    ToggleExpand(item);
    if (item == thisPcItem || area != TreeHitArea::Label) {
        // The root holds no source, and a click beside a label chooses none.
        Expand(item);
        return;
    }
    if (item == virtualDiskItem) {
        SourceVirtualDiskHeading(item, true);
        Expand(item);
        return;
    }
    const QString parentText = GetItemText(GetParentItem(item));
    const bool partition = Q(g_SourcePartitionName).startsWith(QStringLiteral("Partition"), Qt::CaseInsensitive);
    const bool diskImageHeading = g_SourceName == u"Disk Image";
    if (!diskImageHeading && !partition) {
        if (parentText == QStringLiteral("Logical Drives"))
            SourceDriveBranch(item);
        else if (parentText == QStringLiteral("Disk Image") && !imageSetNumbers_.count(item))
            SourceImageFileItem(item);
        else
            SourceDiskBranch(item);
    }
    if (partition) SourcePartitionBranch(item);
    if (text == QStringLiteral("Disk Image") && !PickImageSet(item)) return;
    Expand(item);
}

// A physical disk picked as the source is held by its identity from the
// click on: every later check and read goes to that very device, whatever
// the disk list says by then.
void CFolderTreeCtrl::BindPickedDisk(int number) {
    if (!g_SourceIsDiskImage.load() && !g_SourceIsVirtualDisk.load() && !IsVirtualFileEntry(g_SourceName))
        BindPhysicalDisk(number);
}

int CFolderTreeCtrl::DiskNumberOfSource(TreeItemHandle setItem) {
    if (g_SourceIsDiskImage.load()) {
        auto it = imageSetNumbers_.find(setItem);
        if (it == imageSetNumbers_.end()) return -1;
        g_SourceName = GeometryCacheValueName(it->second);
        // The set of this item is the source again, whichever set came last.
        const std::string piece = GetItemText(setItem).toStdString();
        g_DiskImageFolder = ImageSetFolder(piece);
        ImageSetInfo info;
        if (!InspectImageSet(g_DiskImageFolder, info) && !info.refusedFile.empty()) {
            ShowMessage(Q(ImageSetRefusalText(info.refusedFile)));
            g_SourceName.clear();
            return -1;
        }
        g_DiskImageSplit = info.split ? 1 : 0;
        g_BytesPerSector = static_cast<int>(info.bytesPerSector);
        return it->second;
    }
    return std::min(DiskNumberOfText(g_SourceName), kGeometryCacheEntries - 1);
}

void CFolderTreeCtrl::ClearSourceRange() {
    g_SourceIsVirtualDisk = 0;
    g_SourceFileSystem.clear();
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    g_SourcePartitionIndex = -1;
}

void CFolderTreeCtrl::SourceDiskBranch(TreeItemHandle item) {
    ClearSourceRange();
    if (item == rootItem || item == logicalDrivesItem) return;
    const int number = DiskNumberOfSource(item);
    if (number < 0) return;
    if (!ChooseVirtualSource(IsVirtualFileEntry(g_SourceName))) return;
    BindPickedDisk(number);
    g_SourceEndSector = static_cast<int64_t>(CacheSize(g_SourceName) / SourceSectorSize());
    // An image of a disk is the whole disk from its first sector, so that it
    // holds the partition table and a copy onto a disk lands where it was.
    g_SourceStartSector = g_RecoveryKind.load() == RecoveryKind::DiskImage ? 0 : 63;
    g_SourceFileSystem = u"UNKNOWN";
    if (g_SourcePage) g_SourcePage->ShowDriveInformation(number);
    FocusAndSelect(item);
}

void CFolderTreeCtrl::SourceDriveBranch(TreeItemHandle item) {
    ChooseVirtualSource(false);
    const QString text = GetItemText(item);
    const QChar letter = text.size() >= 4 ? text[text.size() - 3] : QChar();
    const char x = letter.isLetter() && letter.unicode() < 128 ? static_cast<char>(letter.toUpper().unicode()) : '?';
    g_SourceDriveLetter = x;
    // The letter names the device it names now until the next click, whatever
    // the mount table hands it meanwhile.
    BindLogicalDrive(x);
    SetDevicePath(0, std::string("\\\\.\\") + x + ":");
    g_SelectedDevice = 0;
    g_SourceEndSector = 0;
    const int found = ScanPartitions(0, 0, 0);
    const DiskPartitionTable& slot = g_DiskPartitionTables[0];
    if (found && slot.partitionCount > 0) {
        g_SourceStartSector = slot.entries[0].startSector;
        g_SourceEndSector = slot.entries[0].endSector;
        g_SourceFileSystem = slot.fileSystemNames[0];
    } else {
        // Nothing recognised on the drive: no range and no file system, so
        // that Next asks for a partition type instead of reading old values.
        g_SourceStartSector = 0;
        g_SourceEndSector = 0;
        g_SourceFileSystem.clear();
    }
    if (g_SourcePage) g_SourcePage->ShowVolumeInformation(Q(g_SourceName));
    FocusAndSelect(item);
}

void CFolderTreeCtrl::SourcePartitionBranch(TreeItemHandle item) {
    if (!ChooseVirtualSource(IsVirtualFileEntry(g_SourceName))) return;
    g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
    const int n = DiskNumberOfSource(GetParentItem(item));
    if (n < 0) return;
    BindPickedDisk(n);
    // Discovery numbers the partitions it records; the item keeps its number.
    auto known = partitionNumbers_.find(item);
    if (known == partitionNumbers_.end()) return;
    const uint32_t number = known->second;
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    ScanPartitions(n, 0, 0);
    DiskPartitionTable& table = g_DiskPartitionTables[n];
    const uint32_t count = std::min<uint32_t>(table.partitionCount, kPartitionNameSlots);
    for (uint32_t j = 0; j < count; ++j) {
        if (table.entries[j].index != number) continue;
        table.entries[j].treeItem = item;
        g_SelectedDevice = n;
        g_SourceDiskNumber = n;
        g_SourceStartSector = table.entries[j].startSector;
        g_SourceEndSector = table.entries[j].endSector;
        g_SourcePartitionIndex = static_cast<int>(j);
        g_SourceFileSystem = table.fileSystemNames[j];
        if (g_SourcePage) g_SourcePage->ShowPartitionInformation();
        FocusAndSelect(item);
        return;
    }
}

void CFolderTreeCtrl::SourceImageFileItem(TreeItemHandle item) {
    // A file added with the arrow keys' dialog: a set's first piece becomes
    // a set like one picked by its folder; any other file only shows its times.
    const QString path = GetItemText(item);
    g_SourceIsDiskImage = 0;
    ChooseVirtualSource(false);
    if (EndsWithFirstPiece(U(path))) {
        RegisterImageSet(item, path);
        return;
    }
    g_SourceName.clear();
    if (g_SourcePage) g_SourcePage->ShowImageFileTimes(path);
    FocusAndSelect(item);
}

bool CFolderTreeCtrl::PickImageSet(TreeItemHandle item) {
    QString folder;
    if (FolderPickerSlot())
        folder = FolderPickerSlot()(this);
    else
        folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder of Image File"), QString(),
                                                   QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        FocusAndSelect(rootItem);
        g_SourceName.clear();
        return true;
    }
    const QString setPath = QString::fromStdString(ImagePiecePath(folder.toStdString(), 0));
    imageSetItem = InsertItem(setPath, 1, diskImageItem);
    return RegisterImageSet(imageSetItem, setPath);
}

bool CFolderTreeCtrl::RegisterImageSet(TreeItemHandle setItem, const QString& setPath) {
    ChooseVirtualSource(false);
    imageSetItem = setItem;
    g_SourceIsDiskImage = 1;
    g_BytesPerSector = 512;
    g_DiskImageFolder = ImageSetFolder(setPath.toStdString());
    g_BytesPerSector = static_cast<int>(ReadImageSetSectorSize(g_DiskImageFolder));
    ImageSetInfo info;
    if (!QFileInfo::exists(setPath) || !InspectImageSet(g_DiskImageFolder, info)) {
        FocusAndSelect(rootItem);
        ShowMessage(info.refusedFile.empty() ? QStringLiteral("Image path not found. Please specify image path.")
                                             : Q(ImageSetRefusalText(info.refusedFile)));
        g_SourceName.clear();
        return false;
    }
    g_DiskImageSplit = info.split ? 1 : 0;
    int k = -1;
    auto known = imageSetNumbers_.find(setItem);
    if (known != imageSetNumbers_.end()) k = known->second;
    if (k < 0) k = FreePickedSourceEntry();
    if (k < 0) {
        ShowMessage(QStringLiteral("No more disk images can be added. Please go back and select the source again."));
        g_SourceName.clear();
        return false;
    }
    imageSetNumbers_[setItem] = k;
    const std::u16string name = GeometryCacheValueName(k);
    g_SourceName = name;
    const uint32_t bps = SourceSectorSize();
    GeometryCacheEntry entry;
    entry.kind = u"Image";
    entry.cylinder = U(QString::number(info.totalBytes / bps / 16065));
    entry.head = u"255";
    entry.sectorsPerTrack = u"63";
    entry.bytesPerSector = U(QString::number(bps));
    entry.mediaType = u"Image";
    entry.model = u"Disk Image";
    entry.size = U(QString::number(info.totalBytes));
    WriteGeometryCacheEntry(k, entry);
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    g_SourceDriveLetter = 0;
    // A set picked again gets its partitions afresh.
    while (TreeItemHandle child = GetChildItem(setItem)) DeleteItem(child);
    ScanPartitions(k, 0, 1);
    Expand(setItem);
    return true;
}

void CFolderTreeCtrl::PickImageFiles() {
    for (;;) {
        QStringList files;
        if (FilesPickerSlot())
            files = FilesPickerSlot()(g_SourcePage ? g_SourcePage->PickerParent() : this);
        else
            files = QFileDialog::getOpenFileNames(g_SourcePage ? g_SourcePage->PickerParent() : this, QString(),
                                                  QString(), QStringLiteral("*.dmg"));
        const TreeItemHandle first = GetChildItem(diskImageItem);
        if (first && GetItemText(first).isEmpty()) DeleteItem(first);
        if (files.isEmpty()) return;
        bool again = false;
        for (const QString& path : files) {
            bool exists = false;
            for (TreeItemHandle c = GetChildItem(diskImageItem); c; c = GetNextSiblingItem(c))
                if (GetItemText(c) == path) exists = true;
            if (exists) {
                Bridge().Ask(Prompt{PromptKind::SystemMessage,
                                    u"Choose different file, This image file already exists.",
                                    g_AppTitle.toStdU16String()});
                again = true;
                break;
            }
            InsertItem(path, 2, diskImageItem);
            if (g_SourcePage) g_SourcePage->ShowImageFileTimes(path);
        }
        if (!again) return;
    }
}

bool CFolderTreeCtrl::OnSourcePageArrowKey(int key) {
    if (TreeBusy() || DiscoveryRunning()) return true;
    const TreeItemHandle selected = GetSelectedItem();
    const TreeItemHandle target = key == Qt::Key_Down ? GetNextVisibleItem(selected) : GetPrevVisibleItem(selected);
    if (!target) return false;
    const QString text = GetItemText(target);
    if (text == QStringLiteral("This PC")) return false;
    if (target == diskImageItem) {
        PickImageFiles();
        return false;
    }
    if (target == virtualDiskItem) {
        // Passing over the heading opens no chooser.
        g_SourceName = U(text);
        g_SourcePartitionName.clear();
        clickedItem = target;
        SourceVirtualDiskHeading(target, false);
        return true;
    }
    // The item that becomes current is chosen as a click on its label
    // chooses it, so that the source, its range and its file system always
    // belong to the item that is shown.
    SelectItem(target);
    clickedItem = target;
    pathText = ItemPathText(target).mid(8);
    const bool expanded = IsExpanded(target);
    SourcePageClick(target, TreeHitArea::Label);
    Expand(target, expanded || IsExpanded(target));
    return true;
}

}  // namespace velm
