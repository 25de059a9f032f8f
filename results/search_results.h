#pragma once
// The result list of the search dialog: one row per match, the newest match
// first, with its own check box. The rows point at the found records, as the
// result page's rows do, and show them in the same texts.
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <vector>

#include "engine/found/result_tree.h"
#include "results/file_list.h"

namespace velm {

struct SearchMatch;

struct SearchRow {
    ListRow row;
    QString path;
    TreeItem item = 0;  // a folder row's own item, a file row's folder's
    bool ticked = false;
    bool IsFolder() const { return row.IsFolder(); }
};
SearchRow SearchRowOf(const SearchMatch& match);

enum SearchColumn : int {
    SearchColName = 0,
    SearchColType,
    SearchColPath,
    SearchColSize,
    SearchColCreated,
    SearchColModified,
    SearchColAccessed,
    SearchColId,
    kSearchColumns
};

class SearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SearchResultModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void Clear();
    // Matches in the order they were found; each goes above the rows so far.
    void AddNewest(std::vector<SearchRow> rows);
    SearchRow* RowAt(int row);
    // Every row's box (Select/Unselect All); onTick is not called.
    void SetAllTicks(bool ticked);
    // The rows in the order they were found.
    const std::vector<SearchRow>& FoundOrder() const { return rows_; }

    // A row's box changed; false while ticks are refused.
    std::function<void(SearchRow& row, bool ticked)> onTick;
    std::function<bool()> acceptTick;

private:
    std::vector<SearchRow> rows_;  // oldest first; row r shows rows_[n - 1 - r]
};

}  // namespace velm
