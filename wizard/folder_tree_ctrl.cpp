/*
 * Wraps a Qt tree widget behind integer handles, the way a Win32 tree control is addressed, and
 * uses it to drive the wizard's source choice. Each item is stamped with a handle from
 * nextHandle_, and items_ maps that handle back to the item; the named member handles such as
 * rootItem are reset to 0 when their item is deleted. InitRootItems builds the headings for the
 * page in g_WizardPage. Left clicks go through HitTest to a handler for that page. On the source
 * page, SourcePageClick writes the chosen disk, drive, partition or image set into the shared
 * source globals. Partition discovery runs on a worker, and its results become items only after it
 * ends. The busy probe and the two file pickers are static slots that every tree shares.
 */
#include "wizard/folder_tree_ctrl.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/partition_discovery.h"
#include "platform/bridge.h"
#include "platform/worker.h"
#include "storage/geometry_cache.h"
#include "storage/image_set.h"
#include "storage/registry_strings.h"
#include "storage/source_state.h"
#include "engine/volume_geometry.h"
#include "wizard/app_state.h"
#include "wizard/deleted_files_recovery.h"
#include "wizard/message_boxes.h"
#include "wizard/source_choice.h"

namespace velm {

namespace {

// Every item keeps its handle, its client pointer, its image index and its raw state-image value
// in these roles. They all sit above Qt::UserRole, so they never collide with Qt's display or
// check-state roles.
constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kStateRole = Qt::UserRole + 4;

// This is a function-local static, so one probe is shared by all trees. It starts empty, and
// TreeBusy reads an empty probe as "not busy".
std::function<bool()>& BusyProbe() {
    static std::function<bool()> probe;
    return probe;
}

// When a slot is empty, PickImageSet and PickImageFiles fall back to Qt's own file dialogs.
CFolderTreeCtrl::FolderPicker& FolderPickerSlot() {
    static CFolderTreeCtrl::FolderPicker picker;
    return picker;
}
CFolderTreeCtrl::FilesPicker& FilesPickerSlot() {
    static CFolderTreeCtrl::FilesPicker picker;
    return picker;
}

}  // namespace

// Double clicks do not expand an item, and expansions are passed on as handles to OnItemExpanding.
// Clicks handle expansion themselves through ToggleExpand.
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
    // Handles come from a post-increment of nextHandle_, so a handle is not handed out twice
    // unless InsertItemAs moves the counter. A parent handle of 0, or one that is no longer known,
    // makes the item top-level.
    auto* item = new QTreeWidgetItem(QStringList{text});
    const TreeItemHandle handle = nextHandle_++;
    item->setData(0, kHandleRole, handle);
    item->setData(0, kImageRole, image);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (QTreeWidgetItem* p = ItemOf(parent))
        p->addChild(item);
    else
        addTopLevelItem(item);
    // Every lookup goes through ItemOf and this map. A handle whose item was deleted therefore
    // yields null rather than a dangling pointer.
    items_[handle] = item;
    return handle;
}

// Deleting an item also deletes its children, so the whole subtree is walked first. Each
// descendant's handle is dropped from all three maps while its data can still be read.
void CFolderTreeCtrl::DeleteItem(TreeItemHandle handle) {
    QTreeWidgetItem* item = ItemOf(handle);
    if (!item) return;
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        items_.erase(HandleOf(it));
        partitionNumbers_.erase(HandleOf(it));
        imageSetNumbers_.erase(HandleOf(it));
        for (int i = 0; i < it->childCount(); ++i) stack.push_back(it->child(i));
    }
    // Any named handle whose item was inside the deleted subtree is reset to 0. Later checks such
    // as "if (imageSetItem)" then see no item.
    for (TreeItemHandle* member : {&thisPcItem, &logicalDrivesItem, &rootItem, &diskImageItem, &currentDiskItem,
                                   &clickedItem, &imageSetItem})
        if (*member && !items_.count(*member)) *member = 0;
    delete item;
}

// nextHandle_ is not reset here, so handles stay unique across rebuilds of the tree.
void CFolderTreeCtrl::DeleteAllItems() {
    clear();
    items_.clear();
    partitionNumbers_.clear();
    imageSetNumbers_.clear();
    thisPcItem = logicalDrivesItem = rootItem = diskImageItem = currentDiskItem = clickedItem = imageSetItem = 0;
}

QTreeWidgetItem* CFolderTreeCtrl::ItemOf(TreeItemHandle handle) const {
    auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
}

TreeItemHandle CFolderTreeCtrl::HandleOf(const QTreeWidgetItem* item) const {
    // A null item maps to 0, and 0 means "no item" in every handle-returning method here.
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
    // Returns only the first child. Callers walk the rest with GetNextSiblingItem, as
    // PickImageFiles does.
    return it && it->childCount() ? HandleOf(it->child(0)) : 0;
}

// Siblings are looked up among the parent's children, or among the top-level items when the item
// has no parent. Past the last sibling the result is 0.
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

// Also true for an item that has no children yet but whose policy shows an expand indicator.
bool CFolderTreeCtrl::ItemHasChildren(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    return it && (it->childCount() > 0 ||
                  it->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
}

// A state of 0 removes the check box entirely. A state of 2 shows it checked, and any other
// nonzero value shows it unchecked. The raw value is kept, so GetCheckState returns 1 or 3
// unchanged even though both are drawn the same way.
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

// The pointer is stored as an integer. The tree never frees it.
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

// The label area is the row's rectangle with the check box, if one is shown, cut off on the left.
QRect CFolderTreeCtrl::ItemLabelRect(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return {};
    QRect r = visualItemRect(it);
    const QRect box = ItemStateImageRect(item);
    if (box.isValid()) r.setLeft(box.right() + 1);
    return r;
}

// Only items with a nonzero state have a box. Its position is taken from the style, with a
// fallback to a 16-pixel strip at the row's left edge.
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

// The expand button sits in the indentation column just left of the item's rectangle.
QRect CFolderTreeCtrl::ItemButtonRect(TreeItemHandle item) const {
    QTreeWidgetItem* it = ItemOf(item);
    if (!it) return {};
    const QRect r = visualItemRect(it);
    return QRect(r.left() - indentation(), r.top(), indentation(), r.height());
}

// Classifies the point by its x position. Example: with the row starting at x=40 and the box
// spanning 40–55, x=30 gives Indent, x=50 gives StateImage and x=60 gives Label. A point on empty
// space returns 0 with Nowhere.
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

// Joins the texts from the top item down with backslashes, for example "This PC\Physical
// Disks\Disk 0". Callers strip the "This PC\" prefix with mid(8), which is 7 letters plus the
// separator.
QString CFolderTreeCtrl::ItemPathText(TreeItemHandle item) const {
    QStringList parts;
    for (QTreeWidgetItem* it = ItemOf(item); it; it = it->parent()) parts.prepend(it->text(0));
    return parts.join(QLatin1Char('\\'));
}

// ---- Roots ----

void CFolderTreeCtrl::InitRootItems() {
    // The old items are removed first, so the named handles start from 0 on each page.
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
        // In DiskImage recovery no "Disk Image" heading is made. diskImageItem then stays 0, and
        // the bolding loop skips it.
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

// Only kind 1 adds an item, and only when a root exists. In every other case the previous
// currentDiskItem is returned unchanged, which may be 0.
TreeItemHandle CFolderTreeCtrl::AddDiskItem(const QString& text, int kind) {
    if (kind == 1 && rootItem) currentDiskItem = InsertItem(text, 1, rootItem);
    return currentDiskItem;
}

// ---- Clicks and keys ----

void CFolderTreeCtrl::mousePressEvent(QMouseEvent* event) {
    // The press is accepted and the base class is not called, so Qt's own click selection and
    // expansion never run. Selection happens only through FocusAndSelect in the page handlers.
    if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
    event->accept();
}

void CFolderTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CFolderTreeCtrl::FocusAndSelect(TreeItemHandle item) {
    setFocus();
    SelectItem(item);
}

// Clicks are ignored while the busy probe reports busy. clickedItem and pathText are recorded
// before the page handler runs, so those handlers can read them.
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
        // A click on the check box only raises the signal. It neither toggles expansion nor counts
        // as a label click.
        if (area == TreeHitArea::StateImage) {
            OnStateImageClick(item);
            return;
        }
        ToggleExpand(item);
        // A click in the indent column only toggles the branch.
        if (area == TreeHitArea::Indent) return;
        OnResultPageClick(item);
        break;
    default:
        break;
    }
}

// On the source page, Up and Down go through OnSourcePageArrowKey first. When it returns false,
// the base class still moves the current item as usual.
void CFolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
    if (g_WizardPage.load() == WizardPageKind::SourceSelection &&
        (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        if (OnSourcePageArrowKey(event->key())) return;
    } else if (g_WizardPage.load() == WizardPageKind::ResultsView && OnResultPageKey(event))
        return;
    QTreeWidget::keyPressEvent(event);
}

void CFolderTreeCtrl::OnPartitionListClick(TreeItemHandle item) { emit partitionSelected(GetItemText(item)); }
void CFolderTreeCtrl::OnStateImageClick(TreeItemHandle item) { emit stateImageClicked(item); }
void CFolderTreeCtrl::OnResultPageClick(TreeItemHandle item) { emit resultItemClicked(item); }
bool CFolderTreeCtrl::OnResultPageKey(QKeyEvent*) { return false; }
void CFolderTreeCtrl::OnItemExpanding(TreeItemHandle) {}

// ---- Source page ----

namespace {

// Guards ScanPartitions: a call made while one is already running returns 0 at once.
std::atomic<bool> g_DiscoveryRunning{false};

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

// A name ending in "DiskImage0.dmg" is taken as the first piece of an image set.
// "…/DiskImage0.dmg" matches, while "…/DiskImage1.dmg" and a name shorter than the piece do not.
bool EndsWithFirstPiece(const std::u16string& name) {
    static const std::u16string kPiece = u"DiskImage0.dmg";
    return name.size() >= kPiece.size() && name.compare(name.size() - kPiece.size(), kPiece.size(), kPiece) == 0;
}

// Parses the leading decimal digits of the cached size and stops at the first non-digit, so
// "1024GB" gives 1024. It gives 0 when no entry has that value name or the entry cannot be read.
// Multiplying stops once v passes 2^60: at most 2^60·10+9, about 1.15e19, which still fits in 64
// bits.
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

// Physical disks take the numbers 0 to 9; an image set takes the first free
// number above them, so that it never shares an entry with a disk.
constexpr int kFirstImageEntry = 10;
// Returns the first entry from 10 upward that cannot be read, which is taken to mean it is unused.
// Returns -1 when every entry up to kGeometryCacheEntries can be read.
int FreeImageEntryNumber() {
    for (int n = kFirstImageEntry; n < kGeometryCacheEntries; ++n) {
        GeometryCacheEntry e;
        if (!ReadGeometryCacheEntry(n, e)) return n;
    }
    return -1;
}

void ShowMessage(const QString& text) {
    ViewMsgBox box;
    box.text = text;
    box.DoModal();
}

}  // namespace

bool CFolderTreeCtrl::DiscoveryRunning() { return g_DiscoveryRunning.load(); }

// Returns the scan's result, or 0 when a scan is already running. The addItem hook runs on the
// worker. It only reserves a handle and records the text under the mutex. The tree items
// themselves are made here on the GUI thread after Join.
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
    // The second function posts quit as a queued call. The event loop therefore ends even if the
    // worker finishes before exec starts, because the posted call waits until the loop runs.
    worker.Start([&] { result = velm::ScanPartitions(disk, firstSector, createItems, &hooks); },
                 [&] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    // User input is excluded, so no clicks or keys reach the tree while it waits. Other events,
    // such as painting, are still processed.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.Join();
    g_DiscoveryRunning = false;

    // Partitions go under the registered image set when the source is an image and a set item
    // exists. Otherwise they go under the current disk item.
    const TreeItemHandle parent = g_SourceIsDiskImage.load() && imageSetItem ? imageSetItem : currentDiskItem;
    for (const FoundItem& f : found) {
        // Each found item is inserted with the handle already reserved for it. partitionNumbers_
        // keeps the scan's partition number under the same handle, so SourcePartitionBranch can
        // find its table entry later.
        InsertItemAs(f.handle, Q(f.text), 1, parent);
        partitionNumbers_[f.handle] = f.number;
    }
    return result.load();
}

// Points the counter at the reserved handle so InsertItem stamps it, then sets the counter to
// max(old, handle+1). Example: with the counter at 12, handle 9 leaves it at 12, while handle 15
// moves it to 16.
TreeItemHandle CFolderTreeCtrl::InsertItemAs(TreeItemHandle handle, const QString& text, int image,
                                             TreeItemHandle parent) {
    const TreeItemHandle next = nextHandle_;
    nextHandle_ = handle;
    InsertItem(text, image, parent);
    nextHandle_ = std::max(next, handle + 1);
    return handle;
}

// A label click sets g_SourceName to the item's text. A "Partition…" item instead takes its
// parent's text as the source, and its own text as the partition name. Whether the source is an
// image is then judged from the resulting source name.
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
    // An item under "Logical Drives" is a drive. An item under "Disk Image" that is not a
    // registered set is a loose image file. Anything else, including the headings and registered
    // sets, goes to SourceDiskBranch.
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
    // A click on the "Disk Image" heading asks for a set folder. The heading is left as it is only
    // when registering the set fails; a cancelled pick still expands it.
    if (text == QStringLiteral("Disk Image") && !PickImageSet(item)) return;
    Expand(item);
}

// For image sources, g_SourceName becomes the set's cache value name, and the set's folder, split
// flag and sector size are reloaded. It returns -1 when the item was never registered. Otherwise
// the number read from the source text is capped at the last cache entry.
int CFolderTreeCtrl::DiskNumberOfSource(TreeItemHandle setItem) {
    if (g_SourceIsDiskImage.load()) {
        auto it = imageSetNumbers_.find(setItem);
        if (it == imageSetNumbers_.end()) return -1;
        g_SourceName = GeometryCacheValueName(it->second);
        // The set of this item is the source again, whichever set came last.
        const std::string piece = GetItemText(setItem).toStdString();
        g_DiskImageFolder = ImageSetFolder(piece);
        ImageSetInfo info;
        InspectImageSet(g_DiskImageFolder, info);
        g_DiskImageSplit = info.split ? 1 : 0;
        g_BytesPerSector = static_cast<int>(info.bytesPerSector);
        return it->second;
    }
    return std::min(DiskNumberOfText(g_SourceName), kGeometryCacheEntries - 1);
}

void CFolderTreeCtrl::SourceDiskBranch(TreeItemHandle item) {
    // The range and file system are cleared first, so clicking a heading, which returns just
    // below, leaves no earlier selection's values behind.
    g_SourceIsVirtualDisk = 0;
    g_SourceFileSystem.clear();
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    g_SourcePartitionIndex = -1;
    if (item == rootItem || item == logicalDrivesItem) return;
    const int number = DiskNumberOfSource(item);
    if (number < 0) return;
    if (Q(CacheMediaType(g_SourceName)).startsWith(QStringLiteral("Virtual File"))) g_SourceIsVirtualDisk = 1;
    // The whole disk is taken from sector 63 to size divided by the sector size. Example:
    // 500107862016 bytes with 512-byte sectors gives 976773168 as the end sector.
    g_SourceEndSector = static_cast<int64_t>(CacheSize(g_SourceName) / SourceSectorSize());
    g_SourceStartSector = 63;
    g_SourceFileSystem = u"UNKNOWN";
    if (g_SourcePage) g_SourcePage->ShowDriveInformation(number);
    FocusAndSelect(item);
}

void CFolderTreeCtrl::SourceDriveBranch(TreeItemHandle item) {
    const QString text = GetItemText(item);
    // Reads the third character from the end, so "Local Disk (C:)" gives 'C'. Text shorter than 4
    // characters, or a character that is not an ASCII letter, gives '?'.
    const QChar letter = text.size() >= 4 ? text[text.size() - 3] : QChar();
    const char x = letter.isLetter() && letter.unicode() < 128 ? static_cast<char>(letter.toUpper().unicode()) : '?';
    g_SourceDriveLetter = x;
    // The drive is opened as "\\.\C:" in device slot 0. It is scanned as disk 0, and the first
    // entry of table 0 is taken as its range.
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
    g_SourceIsVirtualDisk = Q(CacheMediaType(g_SourceName)).startsWith(QStringLiteral("Virtual File")) ? 1 : 0;
    g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
    // The parent is the disk or image set that holds the partition. Its number picks both the disk
    // to rescan and the partition table to read.
    const int n = DiskNumberOfSource(GetParentItem(item));
    if (n < 0) return;
    // Discovery numbers the partitions it records; the item keeps its number.
    auto known = partitionNumbers_.find(item);
    if (known == partitionNumbers_.end()) return;
    const uint32_t number = known->second;
    ResetDevicePathTable();
    // The end sector is cleared before the rescan. If no table entry has this item's number, the
    // source is left with no range.
    g_SourceEndSector = 0;
    ScanPartitions(n, 0, 0);
    DiskPartitionTable& table = g_DiskPartitionTables[n];
    // Only the named slots of the table are searched, even when the scan reported more partitions.
    const uint32_t count = std::min<uint32_t>(table.partitionCount, kPartitionNameSlots);
    for (uint32_t j = 0; j < count; ++j) {
        if (table.entries[j].index != number) continue;
        // The table entry remembers the item that chose it.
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
    if (EndsWithFirstPiece(U(path))) {
        RegisterImageSet(item, path);
        return;
    }
    // Clearing the name leaves no source chosen for a plain image file.
    g_SourceName.clear();
    if (g_SourcePage) g_SourcePage->ShowImageFileTimes(path);
    FocusAndSelect(item);
}

// Returns false only when registering the chosen set fails. A cancelled dialog selects the root,
// clears the source and returns true.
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
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString setPath = folder + QStringLiteral("DiskImage0.dmg");
    // Each pick adds a new child under "Disk Image" named after the set's first piece.
    imageSetItem = InsertItem(setPath, 1, diskImageItem);
    return RegisterImageSet(imageSetItem, setPath);
}

// Registers the set under an entry number, writes its geometry into the cache, and then lists its
// partitions. On a missing first piece or a failed inspection it shows a message, clears the
// source and returns false. The item then keeps no entry number.
bool CFolderTreeCtrl::RegisterImageSet(TreeItemHandle setItem, const QString& setPath) {
    imageSetItem = setItem;
    g_SourceIsDiskImage = 1;
    g_BytesPerSector = 512;
    g_DiskImageFolder = ImageSetFolder(setPath.toStdString());
    g_BytesPerSector = static_cast<int>(ReadImageSetSectorSize(g_DiskImageFolder));
    ImageSetInfo info;
    if (!QFileInfo::exists(setPath) || !InspectImageSet(g_DiskImageFolder, info)) {
        FocusAndSelect(rootItem);
        ShowMessage(QStringLiteral("Image path not found. Please specify image path."));
        g_SourceName.clear();
        return false;
    }
    g_DiskImageSplit = info.split ? 1 : 0;
    // A set item already registered keeps its entry. A new one takes the first free entry from 10
    // upward.
    int k = -1;
    auto known = imageSetNumbers_.find(setItem);
    if (known != imageSetNumbers_.end()) k = known->second;
    if (k < 0) k = FreeImageEntryNumber();
    if (k < 0) {
        ShowMessage(QStringLiteral("No more disk images can be added. Please go back and select the source again."));
        g_SourceName.clear();
        return false;
    }
    imageSetNumbers_[setItem] = k;
    const std::u16string name = GeometryCacheValueName(k);
    g_SourceName = name;
    const uint32_t bps = SourceSectorSize();
    const RootKey root = RootKey::ClassesRoot;
    WriteRegistryString(root, kGeometryCacheKey, name, u"Image");
    WriteRegistryString(root, GeometryCacheSubkey(u"Cylinder"), name,
                        U(QString::number(info.totalBytes / bps / 16065)));
    WriteRegistryString(root, GeometryCacheSubkey(u"Head"), name, u"255");
    WriteRegistryString(root, GeometryCacheSubkey(u"SectorsPerTrack"), name, u"63");
    WriteRegistryString(root, GeometryCacheSubkey(u"BytesPerSector"), name, U(QString::number(bps)));
    WriteRegistryString(root, GeometryCacheSubkey(u"MediaType"), name, u"Image");
    WriteRegistryString(root, GeometryCacheSubkey(u"Model"), name, u"Disk Image");
    WriteRegistryString(root, GeometryCacheSubkey(u"Size"), name, U(QString::number(info.totalBytes)));
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    g_SourceDriveLetter = 0;
    // A set picked again gets its partitions afresh.
    while (TreeItemHandle child = GetChildItem(setItem)) DeleteItem(child);
    // g_SourceIsDiskImage is 1 here, so ScanPartitions places the newly made partition items under
    // this set.
    ScanPartitions(k, 0, 1);
    Expand(setItem);
    return true;
}

// The dialog reopens whenever a chosen file is already listed. Files chosen before that duplicate
// in the same batch have already been added, and those after it are skipped. An empty-text first
// child under "Disk Image" is removed each time, before a cancel can return.
void CFolderTreeCtrl::PickImageFiles() {
    for (;;) {
        QStringList files;
        if (FilesPickerSlot())
            files = FilesPickerSlot()(g_SourcePage ? static_cast<QWidget*>(g_SourcePage) : this);
        else
            files = QFileDialog::getOpenFileNames(g_SourcePage ? static_cast<QWidget*>(g_SourcePage) : this, QString(),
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
                Bridge().Ask(Prompt{PromptKind::SystemMessage, u"Choose different file, This image file already exists.",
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

// Returning true consumes the key. While busy or scanning, the key is consumed and the selection
// does not move.
bool CFolderTreeCtrl::OnSourcePageArrowKey(int key) {
    if (TreeBusy() || DiscoveryRunning()) return true;
    const TreeItemHandle selected = GetSelectedItem();
    const TreeItemHandle target = key == Qt::Key_Down ? GetNextVisibleItem(selected) : GetPrevVisibleItem(selected);
    // With no item above or below, or when the target is "This PC", the base class handles the
    // key.
    if (!target) return false;
    const QString text = GetItemText(target);
    if (text == QStringLiteral("This PC")) return false;
    // Returning false lets the base class move the current item onto the heading after the files
    // have been picked.
    if (target == diskImageItem) {
        PickImageFiles();
        return false;
    }
    // The item that becomes current is chosen as a click on its label
    // chooses it, so that the source, its range and its file system always
    // belong to the item that is shown.
    SelectItem(target);
    clickedItem = target;
    pathText = ItemPathText(target).mid(8);
    const bool expanded = IsExpanded(target);
    SourcePageClick(target, TreeHitArea::Label);
    // SourcePageClick toggles expansion, so the item ends up expanded if it was expanded before or
    // after the click. An expanded item that was toggled closed is opened again.
    Expand(target, expanded || IsExpanded(target));
    return true;
}

}  // namespace velm
