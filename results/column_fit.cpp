/*
 * Sizes the columns of a tree view to fit their text. Measure reads a range of the model's rows
 * and keeps, for each column, the pixel advance of its widest text plus Padding, starting from the
 * header's own text. Apply turns those needs into widths: it raises them to the set minimums, caps
 * the held column and narrows the giving-way column. The setters only store values, which take
 * effect at the next Apply. Reset empties the needs, so the next Measure starts again from the
 * headers.
 */
#include "results/column_fit.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace velm {

ColumnFitter::ColumnFitter(QTreeView* list) : list_(list) {}

void ColumnFitter::SetGivingWay(int column, int keepInView, int atLeast) {
    givingWay_ = column;
    keepInView_ = keepInView;
    atLeast_ = atLeast;
}

void ColumnFitter::SetMinimum(int column, int width) {
    if (column < 0) return;
    if (int(minimum_.size()) <= column) minimum_.resize(size_t(column) + 1, 0);
    minimum_[size_t(column)] = width;
}

void ColumnFitter::SetHeldToShare(int column, double share) {
    held_ = column;
    share_ = share;
}

int ColumnFitter::Padding(int column) const {
    QStyle* style = list_->style();
    // The cell's margins on both sides, and in the first column the tick box
    // and the icon before the text.
    int room = 2 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 12;
    if (column == 0) {
        const int icon = list_->iconSize().isValid() ? list_->iconSize().width()
                                                     : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, list_);
        room += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list_) + icon + 12 + list_->indentation();
    }
    return room;
}

void ColumnFitter::Reset() {
    needed_.clear();
    longest_.clear();
}

void ColumnFitter::Measure(int first, int count) {
    QAbstractItemModel* model = list_->model();
    if (!model) return;
    const int columns = model->columnCount();
    // A changed column count rebuilds both vectors and seeds each column with its header text's
    // width plus 24 pixels; this includes the first call after Reset, when the size is zero.
    if (int(needed_.size()) != columns) {
        needed_.assign(size_t(columns), 0);
        longest_.assign(size_t(columns), 0);
        const QFontMetrics header(list_->header()->font());
        for (int c = 0; c < columns; ++c)
            needed_[size_t(c)] =
                header.horizontalAdvance(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 24;
    }
    const QFontMetrics rows(list_->font());
    const int last = std::min(model->rowCount(), first + count);
    for (int r = std::max(0, first); r < last; ++r)
        for (int c = 0; c < columns; ++c) {
            const QString text = model->data(model->index(r, c), Qt::DisplayRole).toString();
            // Texts clearly shorter than the longest so far are not wider.
            if (text.size() + 4 < longest_[size_t(c)]) continue;
            longest_[size_t(c)] = std::max(longest_[size_t(c)], int(text.size()));
            needed_[size_t(c)] = std::max(needed_[size_t(c)], rows.horizontalAdvance(text) + Padding(c));
        }
    Apply();
}

void ColumnFitter::Apply() {
    const int columns = int(needed_.size());
    if (columns == 0) return;
    std::vector<int> widths = needed_;
    for (size_t c = 0; c < widths.size() && c < minimum_.size(); ++c) widths[c] = std::max(widths[c], minimum_[c]);
    const int view = list_->viewport()->width();
    // The held column is capped at share of the view, but the cap is never below 150 pixels: share
    // 0.4 of an 800-pixel view gives 320, while of a 300-pixel view it gives 120, raised to 150.
    if (held_ >= 0 && held_ < columns)
        widths[size_t(held_)] = std::min(widths[size_t(held_)], std::max(150, int(view * share_)));
    if (givingWay_ >= 0 && givingWay_ < columns && keepInView_ >= 0 && keepInView_ < columns) {
        // Sums the columns up to keepInView, leaving out the giving one. With an 800-pixel view
        // and 500 pixels in the others, a 400-pixel path shrinks to 300; it never goes below
        // atLeast, even when no room is left.
        int others = 0;
        for (int c = 0; c <= keepInView_; ++c)
            if (c != givingWay_) others += widths[size_t(c)];
        const int room = view - others;
        widths[size_t(givingWay_)] = std::max(std::min(widths[size_t(givingWay_)], room), atLeast_);
    }
    for (int c = 0; c < columns; ++c) list_->setColumnWidth(c, widths[size_t(c)]);
}

}  // namespace velm
