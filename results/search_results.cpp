/*
 * Turns search matches into rows and serves them to a Qt table view in reverse of the order found.
 * The rows live oldest first in rows_, and RowAt maps a view row onto them so the newest match
 * shows at the top. Only the name column has a check box: setData asks acceptTick before a tick,
 * then stores it and reports it through onTick, while SetAllTicks changes every box without
 * onTick.
 */
#include "results/search_results.h"

#include "engine/found/found_lists.h"
#include "engine/search/walk.h"
#include "engine/volume/volume_geometry.h"
#include "gui/qt_text.h"

namespace velm {

// Only the folder/file pair, the path text and the tree item are taken; ticked starts false.
SearchRow SearchRowOf(const SearchMatch& match) {
    SearchRow row;
    row.row = {match.folder, match.file};
    row.path = Q(match.path);
    row.item = match.item;
    return row;
}

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

int SearchResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int SearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kSearchColumns; }

// The view row counts from the newest end: with 3 rows, view row 0 reads rows_[2] and view row 2
// reads rows_[0]; any row outside 0..n-1 gives null.
SearchRow* SearchResultModel::RowAt(int row) {
    if (row < 0 || size_t(row) >= rows_.size()) return nullptr;
    return &rows_[rows_.size() - 1 - size_t(row)];
}

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
    // RowAt is non-const but only looks up the row here, so the cast changes nothing.
    SearchRow* r = const_cast<SearchResultModel*>(this)->RowAt(index.row());
    if (!r) return {};
    // The columns of the result page's list that these show.
    static const int kListColumnOf[] = {ColName, ColType, -1, ColSize, ColCreated, ColModified, ColAccessed, ColId};
    switch (role) {
        case Qt::DisplayRole: {
            if (index.column() == SearchColPath) return r->path;
            // The path column returns above, so its -1 entry is never read.
            const int column = kListColumnOf[index.column()];
            return RowText(r->row, column, g_SourceFileSystem.IsNtfs());
        }
        case Qt::CheckStateRole:
            if (index.column() != SearchColName) return {};
            return r->ticked ? Qt::Checked : Qt::Unchecked;
        case Qt::DecorationRole:
            if (index.column() != SearchColName) return {};
            return RowIcon(r->IsFolder());
        default: return {};
    }
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeadings[] = {"File Name",    "Type",          "Path",          "File Size",
                                            "Created Date", "Modified Date", "Last Accessed", "ID"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kSearchColumns) return {};
    return QString::fromLatin1(kHeadings[section]);
}

Qt::ItemFlags SearchResultModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == SearchColName) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool SearchResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    SearchRow* r = RowAt(index.row());
    if (!r || role != Qt::CheckStateRole || index.column() != SearchColName) return false;
    // A refused tick leaves the stored box as it was and skips onTick.
    if (acceptTick && !acceptTick()) return false;
    const bool ticked = value.toInt() == Qt::Checked;
    r->ticked = ticked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    if (onTick) onTick(*r, ticked);
    return true;
}

void SearchResultModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void SearchResultModel::AddNewest(std::vector<SearchRow> rows) {
    if (rows.empty()) return;
    // The new rows go to the end of rows_, which is the top of the view: with 3 rows and 2 added,
    // view rows 0 and 1 show rows_[4] and rows_[3].
    beginInsertRows({}, 0, int(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void SearchResultModel::SetAllTicks(bool ticked) {
    for (SearchRow& r : rows_) r.ticked = ticked;
    // One change signal over column 0 of all rows repaints every box at once.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::CheckStateRole});
}

}  // namespace velm
