/*
 * Maps tree items to the rectangles the view draws them in, and turns mouse presses and keys into
 * the current wizard page's actions. HitTest uses an item's visual rect and its check-box rect to
 * tell indent, box and label apart. OnLButtonDown records the clicked item and its path text, then
 * dispatches on g_WizardPage. keyPressEvent gives the source page the Up and Down keys, and the
 * result page its keys, before falling back to QTreeView.
 */
#include "gui/tree_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "gui/app_state.h"

namespace velm {

// ---- Where the items are drawn, and what a click there hits ----

QRect CFolderTreeCtrl::ItemLabelRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return {};
    QRect r = visualRect(index);
    const QRect box = ItemStateImageRect(item);
    // The label starts just right of the box: for a box spanning x 0..15, the label's left edge
    // becomes 16.
    if (box.isValid()) r.setLeft(box.right() + 1);
    return r;
}

QRect CFolderTreeCtrl::ItemStateImageRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    // A check state of 0 means no box is shown, so an empty rect is returned, and the label and
    // hit test treat the whole row as label.
    if (!index.isValid() || GetCheckState(item) == 0) return {};
    const QRect r = visualRect(index);
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    // If the style reports no indicator rect, a 16-pixel-wide box at the row's left edge is
    // assumed.
    if (!box.isValid()) box = QRect(r.left(), r.top(), 16, r.height());
    return box;
}

QRect CFolderTreeCtrl::ItemButtonRect(TreeItemHandle item) const {
    const QModelIndex index = IndexOf(item);
    if (!index.isValid()) return {};
    const QRect r = visualRect(index);
    // The expand button sits in the indentation-wide column just left of the item's own rect.
    return QRect(r.left() - indentation(), r.top(), indentation(), r.height());
}

TreeItemHandle CFolderTreeCtrl::HitTest(const QPoint& point, TreeHitArea* area) const {
    const QModelIndex index = indexAt(point);
    const TreeItemHandle handle = HandleOf(index);
    TreeHitArea where = TreeHitArea::Nowhere;
    if (handle) {
        const QRect r = visualRect(index);
        const QRect box = ItemStateImageRect(handle);
        // Points left of the item's rect fall in the indent column. A point up to and including
        // the box's right edge is the box.
        if (point.x() < r.left())
            where = TreeHitArea::Indent;
        else if (box.isValid() && point.x() <= box.right())
            where = TreeHitArea::StateImage;
        else
            where = TreeHitArea::Label;
    }
    // The area pointer may be null when only the item is wanted.
    if (area) *area = where;
    return handle;
}

// ---- Clicks and keys ----

void CFolderTreeCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
    event->accept();
}

// Double clicks are swallowed, so QTreeView's default expand or edit on double click never runs.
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
    // mid(8) drops "This PC" and the one separator character after it.
    if (pathText.startsWith(QStringLiteral("This PC"))) pathText = pathText.mid(8);

    switch (g_WizardPage.load()) {
        case WizardPageKind::SourceSelection: SourcePageClick(item, area); break;
        case WizardPageKind::PartitionList:
            ToggleExpand(item);
            FocusAndSelect(item);
            OnPartitionListClick(item);
            break;
        case WizardPageKind::ResultsView:
            // A box click returns before ToggleExpand, so ticking an item never expands or
            // collapses it.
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
    // Space is consumed even when busy or when nothing is selected, so the view never handles it.
    return true;
}

void CFolderTreeCtrl::OnItemExpanding(TreeItemHandle) {}

}  // namespace velm
