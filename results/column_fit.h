#pragma once
// Columns of a list as wide as their widest text, so that no name, size or
// date is cut: the header's text or a row's, measured in the list's fonts as
// rows come. One column may give way (a path) so that the columns up to
// another (the size) stay in view, and one may be held to a share of the
// view (a name of any length).
#include <QString>
#include <vector>

class QTreeView;

namespace velm {

class ColumnFitter {
public:
    explicit ColumnFitter(QTreeView* list);
    // The column that gives way so that keepInView stays in view, and the
    // column held to at most share of the view's width.
    void SetGivingWay(int column, int keepInView, int atLeast);
    void SetHeldToShare(int column, double share);
    // A column is never narrower than width (the page's own width for it).
    void SetMinimum(int column, int width);
    // Measures rows first .. first + count - 1 of the list's model (only the
    // texts that may be wider than the widest so far) and applies the widths.
    void Measure(int first, int count);
    // Forgets the rows measured (the list was emptied).
    void Reset();
    // Sets the columns' widths for the view's present width.
    void Apply();
    // The widest text of a column so far, with its room in the row.
    int Needed(int column) const { return column >= 0 && column < int(needed_.size()) ? needed_[column] : 0; }

private:
    int Padding(int column) const;

    QTreeView* list_;
    std::vector<int> needed_;
    std::vector<int> longest_;  // characters of the widest text so far
    std::vector<int> minimum_;
    int givingWay_ = -1, keepInView_ = -1, atLeast_ = 0;
    int held_ = -1;
    double share_ = 1.0;
};

}  // namespace velm
