#pragma once
// The one tree control of the wizard: the source page's device tree, the
// partition list's tree of found file systems and the result page's folder
// tree. What a click or a key does depends on g_WizardPage, the page that owns
// a tree at the time.
//
// Items are addressed by TreeItemHandle (what the found records keep in their
// treeItem field); 0 is "no item". An item has a text, an image index, a
// state image (0 none, 1 not ticked, 2 ticked), a bold flag and a pointer of
// data. The source page and the partition list keep their items in the
// control's own item model; the result page shows the found folders through
// a model over the result tree (ShowFoundFolders), and the same item calls,
// ticks and paths then work on that tree. The tree never passes a mouse press
// on to the toolkit's default handling: every selection change, expand and
// check is made here, so that the busy guard holds for all of them.
#include <QTreeView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/found/found_lists.h"

class QStandardItem;
class QStandardItemModel;

namespace velm {

// The part of an item a click lies on.
enum class TreeHitArea {
    Nowhere,     // below the last item
    Indent,      // the indent or the expand button
    StateImage,  // the check box
    Label,       // the icon, the text, or to the right of it
};

// The control's id on the source page.
inline constexpr int IdDeviceTree = 167;

class FolderTreeModel;
class ResultTree;

class CFolderTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CFolderTreeCtrl(QWidget* parent = nullptr);
    ~CFolderTreeCtrl() override;

    // ---- Items (every page) ----
    // Adds an item with text and image as the last child of parent (0: a
    // root). Returns its handle.
    TreeItemHandle InsertItem(const QString& text, int image, TreeItemHandle parent);
    void DeleteItem(TreeItemHandle item);
    void DeleteAllItems();
    QString GetItemText(TreeItemHandle item) const;
    void SetItemText(TreeItemHandle item, const QString& text);
    int GetItemImage(TreeItemHandle item) const;
    TreeItemHandle GetParentItem(TreeItemHandle item) const;
    TreeItemHandle GetChildItem(TreeItemHandle item) const;  // first child
    TreeItemHandle GetNextSiblingItem(TreeItemHandle item) const;
    TreeItemHandle GetRootItem() const;  // the first root
    bool ItemHasChildren(TreeItemHandle item) const;
    // State image: 0 none, 1 not ticked, 2 ticked.
    void SetCheckState(TreeItemHandle item, int stateImage);
    int GetCheckState(TreeItemHandle item) const;
    void SetBold(TreeItemHandle item, bool bold);
    bool IsBold(TreeItemHandle item) const;
    void SetItemData(TreeItemHandle item, void* data);
    void* GetItemData(TreeItemHandle item) const;
    void Expand(TreeItemHandle item, bool expand = true);
    void ToggleExpand(TreeItemHandle item);
    bool IsExpanded(TreeItemHandle item) const;
    void SelectItem(TreeItemHandle item);
    TreeItemHandle GetSelectedItem() const;
    // Next and previous visible item (the arrow keys' order); 0 at the ends.
    TreeItemHandle GetNextVisibleItem(TreeItemHandle item) const;
    TreeItemHandle GetPrevVisibleItem(TreeItemHandle item) const;
    // The item and the part of it at a point of the viewport.
    TreeItemHandle HitTest(const QPoint& viewportPoint, TreeHitArea* area = nullptr) const;
    // Where an item lies in the viewport (for tests that click it).
    QRect ItemLabelRect(TreeItemHandle item) const;
    QRect ItemStateImageRect(TreeItemHandle item) const;
    QRect ItemButtonRect(TreeItemHandle item) const;

    void SetItemToolTip(TreeItemHandle item, const QString& text);
    // The first item with this text, depth first (0 when none).
    TreeItemHandle FindItem(const QString& text) const;
    // Scrolls the item into view.
    void EnsureVisible(TreeItemHandle item);

    // The item of the control's own model (null on the result page).
    QStandardItem* ItemOf(TreeItemHandle item) const;
    QModelIndex IndexOf(TreeItemHandle item) const;
    TreeItemHandle HandleOf(const QModelIndex& index) const;
    // The texts from the root down to item, joined with "\".
    QString ItemPathText(TreeItemHandle item) const;

    // ---- Result page ----
    // Shows the found folders of tree through model instead of the
    // control's own items; rootItem becomes the tree's root.
    void ShowFoundFolders(ResultTree& tree, FolderTreeModel& model);
    bool ShowsFoundFolders() const { return foundFolders_ != nullptr; }
    // Inserts the found folders below the folder id under parentItem, and
    // theirs below them, adding each to fillCount. It touches only the
    // result tree, never the view (whose model shows nothing while it
    // fills), so the result page's fill worker runs it.
    void FillFolderTree(TreeItemHandle parentItem, uint32_t id);
    // Folders the fill has inserted so far.
    std::atomic<int64_t> fillCount{0};
    // 1 for a ticked item, 0 for an unticked one.
    int IsItemChecked(TreeItemHandle item) const;
    // The look of a tick (state image 2 and bold, or 1 and not bold); on the
    // result page, unless suppressMarking is 1, also the marking of the
    // item's folder (MarkFolderChecked / MarkFolderUnchecked).
    void CheckItem(TreeItemHandle item);
    void UncheckItem(TreeItemHandle item);
    // CheckItem / UncheckItem for every descendant, each child before its own
    // children.
    void CheckChildren(TreeItemHandle item);
    void UncheckChildren(TreeItemHandle item);
    // 1 when every direct child is checked (also without children).
    int AllChildrenChecked(TreeItemHandle item) const;
    // 1 when some direct child is bold.
    int HasBoldChild(TreeItemHandle item) const;
    // Each ancestor up to the root: checked when all its children are, else
    // unchecked; then, in UpdateParentsBold, checked and bold when some child
    // is bold, else only not bold.
    void UpdateParents(TreeItemHandle item);
    void UpdateParentsBold(TreeItemHandle item);
    // The marking of an item's folder records, which onMarkFolder makes.
    void MarkFolderChecked(TreeItemHandle item);
    void MarkFolderUnchecked(TreeItemHandle item);
    // The folder's tick reaches the rows of the file list.
    void MarkFolderAndListChecked(TreeItemHandle item);
    void MarkFolderAndListUnchecked(TreeItemHandle item);
    // The texts of the item and its ancestors below rootItem, outermost
    // first, each followed by "\" unless it ends in one (rootItem: empty).
    QString GetItemPath(TreeItemHandle item) const;
    // Makes item the current folder: its folder id goes to onShowFolder,
    // the tree gets the focus and item becomes the caret item. Nothing
    // happens when item already is the current item.
    void SelectFolderItem(TreeItemHandle item);
    // The folder id of an item: the root's by the file system, another's
    // from its record; false for an item without a folder.
    bool FolderIdOfItem(TreeItemHandle item, uint32_t& id) const;

    // The item whose folder the list shows.
    TreeItemHandle currentItem = 0;
    // 1: CheckItem and UncheckItem change only the look.
    int suppressMarking = 0;
    // The result page lists a folder (SelectFolderItem).
    std::function<void(uint32_t folderId)> onShowFolder;
    // The result page: a tick of a folder reaches the list rows.
    std::function<void(TreeItemHandle item, uint32_t folderId, bool ticked)> onListRowsTick;
    // The result page: a tick of a folder reaches its records (root: the
    // tree's root item, which ticks the whole volume).
    std::function<void(TreeItemHandle item, uint32_t folderId, bool ticked, bool root)> onMarkFolder;

    // ---- Roots (every page) ----
    // Appends the install folder to PATH, then builds the image list and
    // the roots for the current g_WizardPage.
    void InitRootItems();

    // ---- Source page ----
    // With kind 1 and a rootItem: adds text as the last child of "Physical
    // Disks" (image 1); it becomes the current disk item, which it returns.
    TreeItemHandle AddDiskItem(const QString& text, int kind);
    // Partition discovery of disk from firstSector; with createItems, the
    // partitions found become items under the current disk item, or under
    // the image-set item while a disk-image set is the source. Returns 1 when
    // the sector carried a boot signature. Discovery runs on a worker thread
    // while the window keeps answering; clicks, keys and Next wait for it.
    int ScanPartitions(int disk, uint32_t firstSector, int createItems);
    static bool DiscoveryRunning();
    // The virtual disk that the chooser has just opened becomes the entry
    // under "Virtual Disk" (one at a time: the readers serve one disk), with
    // a geometry-cache entry, its partitions found by discovery, and becomes
    // the source as a click on it makes it.
    void AddVirtualDisk();

    TreeItemHandle thisPcItem = 0;
    // Source page: the "Virtual Disk" heading and the opened virtual disk's entry.
    TreeItemHandle virtualDiskItem = 0;
    TreeItemHandle virtualDiskEntry = 0;
    TreeItemHandle logicalDrivesItem = 0;
    // Source page: "Physical Disks"; partition list: "File System"; result
    // page: "This PC".
    TreeItemHandle rootItem = 0;
    TreeItemHandle diskImageItem = 0;
    TreeItemHandle currentDiskItem = 0;
    TreeItemHandle clickedItem = 0;
    TreeItemHandle imageSetItem = 0;
    QString pathText;

    // The click handler (also reachable without a mouse, for tests).
    void OnLButtonDown(const QPoint& viewportPoint);
    // The source page's Down and Up keys; true when the key was used up.
    bool OnSourcePageArrowKey(int key);

    // True while a worker that reads the tree runs (preview, check, list fill,
    // select, deselect); clicks are then ignored. The result page installs
    // the test; without one the tree is never busy.
    void SetBusyProbe(std::function<bool()> probe) { busyProbe_ = std::move(probe); }
    bool TreeBusy() const { return busyProbe_ && busyProbe_(); }

    // Test seams for the pickers the source page opens: the folder of an
    // image set and the ".dmg" files of the arrow keys. Null: the real dialogs.
    using FolderPicker = std::function<QString(QWidget* owner)>;     // empty: cancelled
    using FilesPicker = std::function<QStringList(QWidget* owner)>;  // empty: cancelled
    static void SetFolderPicker(FolderPicker picker);
    static void SetFilesPicker(FilesPicker picker);

signals:
    // Emitted by the default implementations of the virtual points below.
    void partitionSelected(const QString& text);
    void stateImageClicked(quint32 item);
    void resultItemClicked(quint32 item);
    // Result page: Space on the caret item.
    void spacePressed(quint32 item);

protected:
    // ---- Virtual points of the other pages ----
    // Partition list: an item was clicked (already selected and focused).
    virtual void OnPartitionListClick(TreeItemHandle item);
    // Result page: a click on a check box (the page's CheckTreeItemThreadProc).
    virtual void OnStateImageClick(TreeItemHandle item);
    // Result page: a click on an item's label (SelectFolderItem).
    virtual void OnResultPageClick(TreeItemHandle item);
    // Result page: a key press; true when handled.
    virtual bool OnResultPageKey(QKeyEvent* event);
    // Result page: an item is about to expand (children to be filled).
    virtual void OnItemExpanding(TreeItemHandle item);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TreeItemHandle InsertItemAs(TreeItemHandle handle, const QString& text, int image, TreeItemHandle parent);
    void SourcePageClick(TreeItemHandle item, TreeHitArea area);
    // No range, no file system and no partition: a heading chooses no source.
    void ClearSourceRange();
    void SourceDiskBranch(TreeItemHandle item);
    void SourceDriveBranch(TreeItemHandle item);
    void SourcePartitionBranch(TreeItemHandle item);
    void SourceImageFileItem(TreeItemHandle item);
    // The "Virtual Disk" heading chooses no source; a click on it runs the
    // chooser (runChooser), the arrow keys only pass over it.
    void SourceVirtualDiskHeading(TreeItemHandle item, bool runChooser);
    // Makes the chosen source virtual or not: another source closes the
    // virtual disk's readers; the virtual disk's own entry opens them again
    // when they were closed. False (after a message, with no source chosen)
    // when the disk can no longer be opened.
    bool ChooseVirtualSource(bool isVirtual);
    // The geometry-cache number of the set of setItem while a set is the
    // source (and the set's folder becomes the source again), else the
    // number in g_SourceName; -1 for an unknown set.
    int DiskNumberOfSource(TreeItemHandle setItem);
    void BindPickedDisk(int number);
    // False after a message (the item is then left as it is).
    bool PickImageSet(TreeItemHandle item);
    bool RegisterImageSet(TreeItemHandle setItem, const QString& setPath);
    void PickImageFiles();
    void FocusAndSelect(TreeItemHandle item);
    void TickDescendants(TreeItemHandle item, bool tick);
    void MarkFolder(TreeItemHandle item, bool tick);

    class Items;
    class OwnItems;
    class FoundFolderItems;
    // The items of the model shown: the control's own, or the found folders.
    Items& Shown() const;

    std::unique_ptr<OwnItems> own_;
    std::unique_ptr<FoundFolderItems> foundFolders_;
    std::function<bool()> busyProbe_;
    TreeItemHandle nextHandle_ = 1;
    // Image-set items and their geometry-cache numbers.
    std::unordered_map<TreeItemHandle, int> imageSetNumbers_;
    // The geometry-cache number of the virtual disk's entry, -1 before the first.
    int virtualDiskNumber_ = -1;
    // Partition items and the numbers discovery gave their partitions.
    std::unordered_map<TreeItemHandle, uint32_t> partitionNumbers_;
};

}  // namespace velm
