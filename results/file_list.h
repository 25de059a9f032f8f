#pragma once
// The file list of the result page: the subfolders, then the files of the
// current folder, one row per found record. The rows point at the records of
// the found lists (no copies), so ticks and renames reach the records at once.
#include <QAbstractTableModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/found/found_lists.h"

namespace velm {

// One row: a folder or a file record.
struct ListRow {
    FolderRecord* folder = nullptr;
    FileRecord* file = nullptr;
    bool IsFolder() const { return folder != nullptr; }
};

enum ListColumn : int { ColName = 0, ColType, ColSize, ColModified, ColCreated, ColAccessed, ColId, kListColumns };

// The rows of folder id: subfolders of the volume sorted by name (in the
// direction given), then the files in list order. Walks only the records
// near the folder's place in the lists.
std::vector<ListRow> FolderContentsRows(uint32_t folderId, int16_t volumeIndex, bool descending);

// "07-Mar-2019 14:05:09" for an NTFS FILETIME (no time-zone conversion).
QString NtfsTimeText(uint32_t low, uint32_t high);
// "07-Mar-2019 14:05" from the DOS date and time words; the date only when
// dateOnly.
QString FatTimeText(uint16_t date, uint16_t time, bool dateOnly);
// The small icon of a folder or a file row.
const QIcon& RowIcon(bool folder);
// A record's name as the list shows it.
QString RowName(const ListRow& row);
QString RowText(const ListRow& row, int column, bool ntfs);

// CompareListItems: negative, 0 or positive for a against b on column.
int CompareListItems(const ListRow& a, const ListRow& b, int column, bool ntfs);
// Sorts rows on column (stable), descending when asked.
void SortListRows(std::vector<ListRow>& rows, int column, bool descending, bool ntfs);

// Why a new name cannot be one file name, or empty when it can: "/", NUL,
// "." and "..", more than 255 bytes.
bool IsAcceptableRecordName(const QString& name);
// Gives a record a new name in its own form (an 8-bit name stays 8-bit);
// false, the record keeping its name, when the name does not fit that form
// (more than 200 bytes of 8-bit name).
bool RenameFolderRecord(FolderRecord& record, const QString& name);
bool RenameFileRecord(FileRecord& record, const QString& name);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void SetRows(std::vector<ListRow> rows);
    void Clear() { SetRows({}); }
    const std::vector<ListRow>& Rows() const { return rows_; }
    const ListRow* RowAt(int row) const;
    void Sort(int column, bool descending);
    // The records changed (ticks, names): every row shows them again.
    void Refresh();
    // The row whose ID column shows id (a folder's tree item or a file's id).
    int RowOfFolderItem(uint32_t treeItem) const;

    // A row's box was ticked or unticked (the record is already updated).
    std::function<void(const ListRow&, bool ticked)> onCheck;
    // False while row ticks and renames are to be ignored (a worker marks or
    // reads the records).
    std::function<bool()> acceptCheck;
    // A row was renamed: the record already holds the new name.
    std::function<void(const ListRow&)> onRename;

private:
    bool Ntfs() const;
    std::vector<ListRow> rows_;
};

// The colours of the list: rows whose type reads "DELETED FILE" or "DELETED
// FOLDER" (any case) are drawn red, the others black.
class CColoredListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CColoredListCtrl(QWidget* parent = nullptr);
    static QColor RowTextColour(const QString& typeText);
    // The row of the first selected item, or the row count when none.
    int GetFirstSelectedRow() const;
};

}  // namespace velm
