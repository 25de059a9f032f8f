#include "wizard/folder_tree_ctrl.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "wizard/app_state.h"

namespace velm {

namespace {

constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kStateRole = Qt::UserRole + 4;

std::function<bool()>& BusyProbe() {
    static std::function<bool()> probe;
    return probe;
}

CFolderTreeCtrl::FolderPicker& FolderPickerSlot() {
    static CFolderTreeCtrl::FolderPicker picker;
    return picker;
}
CFolderTreeCtrl::FilesPicker& FilesPickerSlot() {
    static CFolderTreeCtrl::FilesPicker picker;
    return picker;
}

}  // namespace

CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(false);
    setIconSize(QSize(16, 16));
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { OnItemExpanding(HandleOf(item)); });
}

CFolderTreeCtrl::~CFolderTreeCtrl() = default;

void CFolderTreeCtrl::SetBusyProbe(std::function<bool()> probe) { BusyProbe() = std::move(probe); }
bool CFolderTreeCtrl::TreeBusy() { return BusyProbe() && BusyProbe()(); }
void CFolderTreeCtrl::SetFolderPicker(FolderPicker picker) { FolderPickerSlot() = std::move(picker); }
void CFolderTreeCtrl::SetFilesPicker(FilesPicker picker) { FilesPickerSlot() = std::move(picker); }

// ---- Items ----

TreeItemHandle CFolderTreeCtrl::InsertItem(const QString& text, int image, TreeItemHandle parent) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    const TreeItemHandle handle = nextHandle_++;
    item->setData(0, kHandleRole, handle);
    item->setData(0, kImageRole, image);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (QTreeWidgetItem* p = ItemOf(parent))
        p->addChild(item);
    else
        addTopLevelItem(item);
    items_[handle] = item;
    return handle;
}

void CFolderTreeCtrl::DeleteItem(TreeItemHandle handle) {
    QTreeWidgetItem* item = ItemOf(handle);
    if (!item) return;
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        items_.erase(HandleOf(it));
        for (int i = 0; i < it->childCount(); ++i) stack.push_back(it->child(i));
    }
    for (TreeItemHandle* member : {&thisPcItem, &logicalDrivesItem, &rootItem, &diskImageItem, &currentDiskItem,
                                   &clickedItem, &imageSetItem})
        if (*member && !items_.count(*member)) *member = 0;
    delete item;
}

void CFolderTreeCtrl::DeleteAllItems() {
    clear();
    items_.clear();
    thisPcItem = logicalDrivesItem = rootItem = diskImageItem = currentDiskItem = clickedItem = imageSetItem = 0;
}

QTreeWidgetItem* CFolderTreeCtrl::ItemOf(TreeItemHandle handle) const {
    auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
}

TreeItemHandle CFolderTreeCtrl::HandleOf(const QTreeWidgetItem* item) const {
    return item ? item->data(0, kHandleRole).toUInt() : 0;
}

QString CFolderTreeCtrl::GetItemText(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? it->text(0) : QString();
}

void CFolderTreeCtrl::SetItemText(TreeItemHandle item, const QString& text) {
    if (QTreeWidgetItem* it = ItemOf(item)) it->setText(0, text);
}

int CFolderTreeCtrl::GetItemImage(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? it->data(0, kImageRole).toInt() : 0;
}

TreeItemHandle CFolderTreeCtrl::GetParentItem(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? HandleOf(it->parent()) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetChildItem(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it && it->childCount() ? HandleOf(it->child(0)) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetNextSiblingItem(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return 0;
    if (QTreeWidgetItem* p = it->parent()) {
        const int i = p->indexOfChild(it);
        return i + 1 < p->childCount() ? HandleOf(p->child(i + 1)) : 0;
    }
    const int i = indexOfTopLevelItem(it);
    return i + 1 < topLevelItemCount() ? HandleOf(topLevelItem(i + 1)) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetRootItem() const {
    return topLevelItemCount() ? HandleOf(topLevelItem(0)) : 0;
}

bool CFolderTreeCtrl::ItemHasChildren(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it && (it->childCount() > 0 ||
                  it->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
}

void CFolderTreeCtrl::SetCheckState(TreeItemHandle item, int stateImage) {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return;
    it->setData(0, kStateRole, stateImage);
    if (stateImage == 0)
        it->setData(0, Qt::CheckStateRole, QVariant());
    else
        it->setCheckState(0, stateImage == 2 ? Qt::Checked : Qt::Unchecked);
}

int CFolderTreeCtrl::GetCheckState(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? it->data(0, kStateRole).toInt() : 0;
}

void CFolderTreeCtrl::SetBold(TreeItemHandle item, bool bold) {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return;
    QFont f = it->font(0);
    f.setBold(bold);
    it->setFont(0, f);
}

bool CFolderTreeCtrl::IsBold(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it && it->font(0).bold();
}

void CFolderTreeCtrl::SetItemData(TreeItemHandle item, void* data) {
    if (QTreeWidgetItem* it = ItemOf(item)) it->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

void* CFolderTreeCtrl::GetItemData(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? reinterpret_cast<void*>(it->data(0, kDataRole).value<quintptr>()) : nullptr;
}

void CFolderTreeCtrl::Expand(TreeItemHandle item, bool expand) {
    if (QTreeWidgetItem* it = ItemOf(item)) it->setExpanded(expand);
}

void CFolderTreeCtrl::ToggleExpand(TreeItemHandle item) {
    if (QTreeWidgetItem* it = ItemOf(item)) it->setExpanded(!it->isExpanded());
}

bool CFolderTreeCtrl::IsExpanded(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it && it->isExpanded();
}

void CFolderTreeCtrl::SelectItem(TreeItemHandle item) {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return;
    setCurrentItem(it);
    scrollToItem(it);
}

TreeItemHandle CFolderTreeCtrl::GetSelectedItem() const { return HandleOf(currentItem()); }

TreeItemHandle CFolderTreeCtrl::GetNextVisibleItem(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? HandleOf(itemBelow(it)) : 0;
}

TreeItemHandle CFolderTreeCtrl::GetPrevVisibleItem(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it ? HandleOf(itemAbove(it)) : 0;
}

QRect CFolderTreeCtrl::ItemLabelRect(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return {};
    QRect r = visualItemRect(it);
    const QRect box = ItemStateImageRect(item);
    if (box.isValid()) r.setLeft(box.right() + 1);
    return r;
}

QRect CFolderTreeCtrl::ItemStateImageRect(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it || GetCheckState(item) == 0) return {};
    const QRect r = visualItemRect(it);
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    if (!box.isValid()) box = QRect(r.left(), r.top(), 16, r.height());
    return box;
}

QRect CFolderTreeCtrl::ItemButtonRect(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return {};
    const QRect r = visualItemRect(it);
    return QRect(r.left() - indentation(), r.top(), indentation(), r.height());
}

TreeItemHandle CFolderTreeCtrl::HitTest(const QPoint& point, TreeHitArea* area) const {
    QTreeWidgetItem* it = itemAt(point);
    const TreeItemHandle handle = HandleOf(it);
    TreeHitArea where = TreeHitArea::Nowhere;
    if (it) {
        const QRect r = visualItemRect(it);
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
    for (QTreeWidgetItem* it = ItemOf(item); it; it = it->parent()) parts.prepend(it->text(0));
    return parts.join(QLatin1Char('\\'));
}

// ---- Roots ----

void CFolderTreeCtrl::InitRootItems() {
    DeleteAllItems();
    switch (g_WizardPage.load()) {
    case WizardPageKind::PartitionList:
        rootItem = InsertItem(QStringLiteral("File System"), 0, 0);
        Expand(rootItem);
        break;
    case WizardPageKind::SourceSelection: {
        thisPcItem = InsertItem(QStringLiteral("This PC"), 0, 0);
        rootItem = InsertItem(QStringLiteral("Physical Disks"), 1, thisPcItem);
        logicalDrivesItem = InsertItem(QStringLiteral("Logical Drives"), 1, thisPcItem);
        if (g_RecoveryKind.load() != RecoveryKind::DiskImage)
            diskImageItem = InsertItem(QStringLiteral("Disk Image"), 1, thisPcItem);
        for (TreeItemHandle h : {thisPcItem, rootItem, logicalDrivesItem, diskImageItem})
            if (h) SetBold(h, true);
        Expand(thisPcItem);
        break;
    }
    case WizardPageKind::ResultsView:
        rootItem = InsertItem(QStringLiteral("This PC"), 0, 0);
        break;
    default:
        break;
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
    case WizardPageKind::SourceSelection:
        SourcePageClick(item, area);
        break;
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
    default:
        break;
    }
}

void CFolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
    if (g_WizardPage.load() == WizardPageKind::SourceSelection &&
        (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up))
        OnSourcePageArrowKey(event->key());
    else if (g_WizardPage.load() == WizardPageKind::ResultsView && OnResultPageKey(event))
        return;
    QTreeWidget::keyPressEvent(event);
}

void CFolderTreeCtrl::OnPartitionListClick(TreeItemHandle item) { emit partitionSelected(GetItemText(item)); }
void CFolderTreeCtrl::OnStateImageClick(TreeItemHandle item) { emit stateImageClicked(item); }
void CFolderTreeCtrl::OnResultPageClick(TreeItemHandle item) { emit resultItemClicked(item); }
bool CFolderTreeCtrl::OnResultPageKey(QKeyEvent*) { return false; }
void CFolderTreeCtrl::OnItemExpanding(TreeItemHandle) {}

// ---- Source page ----

void CFolderTreeCtrl::SourcePageClick(TreeItemHandle item, TreeHitArea area) {}
void CFolderTreeCtrl::SourceDiskBranch(TreeItemHandle item) {}
void CFolderTreeCtrl::SourceDriveBranch(TreeItemHandle item) {}
void CFolderTreeCtrl::SourcePartitionBranch(TreeItemHandle item) {}
void CFolderTreeCtrl::PickImageSet(TreeItemHandle item) {}
void CFolderTreeCtrl::PickImageFiles() {}
bool CFolderTreeCtrl::OnSourcePageArrowKey(int key) { return false; }
int CFolderTreeCtrl::ScanPartitions(int disk, uint32_t firstSector, int createItems) { return 0; }
bool CFolderTreeCtrl::DiscoveryRunning() { return false; }

}  // namespace velm
