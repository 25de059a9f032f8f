/*
 * Builds and shows the result page's file list. FolderContentsRows collects one folder's subfolder
 * and file records into ListRow pointers. FileListModel serves those rows to a view: text and sort
 * keys come from the record fields, with dates formatted as NTFS FILETIMEs or FAT date and time
 * words depending on the source file system. Ticks and renames are written straight into the
 * records, then reported through the onCheck and onRename callbacks. The view draws each row red
 * or black from its Type column text.
 */
#include "results/file_list.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "engine/volume/volume_geometry.h"
#include "platform/text.h"
#include "results/mark_workers.h"

namespace velm {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads only 0 to 9 to two digits: 7 gives "07", while 12 and -3 are returned unchanged.
QString Two(int64_t n) { return n < 10 && n >= 0 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

// Any month outside 1 to 12 shows as "Err"; a FAT month field of 0 or 13 to 15 can produce this.
QString MonthName(int month) {
    return month >= 1 && month <= 12 ? QString::fromLatin1(kMonths[month - 1]) : QStringLiteral("Err");
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    // Counts in 400-year eras of 146097 days with each year starting in March, so a leap day falls
    // last in its year. The month index mp counts from March, and January and February then belong
    // to the next calendar year. Trace for z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10,
    // which gives d 1, m 1 and y 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
}

// A non-empty 8-bit name wins over the wide one and is cut to 100 UTF-16 units. With no 8-bit name
// the wide name is used, and with neither an empty string is returned.
QString Name(const char* ansi, const char16_t* wide) {
    if (ansi && ansi[0]) {
        std::u16string name = AnsiToUtf16(ansi);
        if (name.size() > 100) name.resize(100);
        return QString::fromStdU16String(name);
    }
    return wide ? QString::fromUtf16(wide) : QString();
}

// 'd' folder, 'e' file, 'g' deleted folder, 'h' deleted file.
char KindRank(const ListRow& r) {
    // The letters are chosen so that an ascending Type sort puts folders first, then files, then
    // deleted folders, then deleted files.
    if (r.IsFolder()) return r.folder->deleted == 'y' ? 'g' : 'd';
    return r.file->deleted == 'y' ? 'h' : 'e';
}

// Returns two words: an NTFS FILETIME's low and high halves, or a FAT date word followed by a time
// word. Every column other than Modified and Created reads the accessed words.
const uint32_t* TimeWords(const ListRow& r, int column) {
    switch (column) {
        case ColModified: return r.IsFolder() ? r.folder->modified : r.file->modified;
        case ColCreated: return r.IsFolder() ? r.folder->created : r.file->created;
        default: return r.IsFolder() ? r.folder->accessed : r.file->accessed;
    }
}

uint64_t SortNumber(const ListRow& r, int column, bool ntfs) {
    switch (column) {
        case ColSize: return r.IsFolder() ? 0 : r.file->size;
        case ColId: return r.IsFolder() ? r.folder->treeItem : r.file->fileId;
        // On a FAT volume only the date word is the key, so rows from the same day tie and the
        // stable sort keeps their earlier order.
        case ColType: return static_cast<uint64_t>(KindRank(r));
        default: {
            const uint32_t* w = TimeWords(r, column);
            // FAT: only the date word; NTFS: the whole FILETIME.
            return ntfs ? (static_cast<uint64_t>(w[1]) << 32 | w[0]) : (w[0] & 0xFFFF);
        }
    }
}

// The names a record is made with share its memory: the lists replace them.
void SetRecordNames(FolderRecord& record, const char* ansi, const char16_t* wide) {
    velm::RenameFolderRecord(&record, ansi, wide);
}
void SetRecordNames(FileRecord& record, const char* ansi, const char16_t* wide) {
    velm::RenameFileRecord(&record, ansi, wide);
}

template <typename Record>
bool Rename(Record& record, const QString& name) {
    // The new name keeps the record's form. An 8-bit record gets both the converted 8-bit name and
    // the wide name, and is refused when the 8-bit form exceeds 200 bytes. A wide-only record gets
    // a null 8-bit name.
    const std::u16string wide = name.toStdU16String();
    if (record.ansiName && record.ansiName[0]) {
        const std::string ansi = Utf16ToAnsi(wide);
        if (ansi.size() > 200) return false;
        SetRecordNames(record, ansi.c_str(), wide.c_str());
    } else {
        SetRecordNames(record, nullptr, wide.c_str());
    }
    return true;
}

// The icons of folder and file rows, drawn at their size: no icon is scaled
// when a row is painted.
QIcon DrawnIcon(bool folder) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    if (folder) {
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(3, 9, 26, 18));
        p.drawRect(QRectF(3, 6, 11, 4));
    } else {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 18, 26));
        p.drawLine(QPointF(11, 11), QPointF(21, 11));
        p.drawLine(QPointF(11, 16), QPointF(21, 16));
        p.drawLine(QPointF(11, 21), QPointF(21, 21));
    }
    // The painter must be finished before the pixmap is copied into the icon and scaled.
    p.end();
    QIcon icon;
    icon.addPixmap(pixmap);
    // The 16 px copy is smoothed ahead of time so that a small list icon is taken as it is.
    icon.addPixmap(pixmap.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return icon;
}

}  // namespace

// Both icons are built once, on the first call. Because QPixmap needs the GUI application, that
// call must come after the application object exists.
const QIcon& RowIcon(bool folder) {
    static const QIcon folderIcon = DrawnIcon(true);
    static const QIcon fileIcon = DrawnIcon(false);
    return folder ? folderIcon : fileIcon;
}

std::vector<ListRow> FolderContentsRows(uint32_t folderId, int16_t volumeIndex, bool descending) {
    std::vector<ListRow> rows;
    // Records of other volumes are skipped before the parent test, so only this volume's parent
    // ids can end the walk.
    for (FolderRecord* f = FolderWalkStart(folderId); f; f = f->next) {
        if (f->volumeIndex != volumeIndex) continue;
        // The walk relies on the records after the start coming in rising parent id order, so the
        // first greater parent closes the folder's run.
        if (f->parentId > folderId) break;
        if (f->parentId == folderId) rows.push_back({f, nullptr});
    }
    // Only the folders are sorted here; the files are appended afterwards in list order.
    SortListRows(rows, ColName, descending, false);
    // The file walk stops at the first greater parent id only once the list
    // has more than one skip entry; a shorter list is walked to its end.
    const bool stopEarly = g_FileSkipCount > 1;
    for (FileRecord* f = FileWalkStart(folderId); f; f = f->next) {
        if (f->parentId > folderId && stopEarly) break;
        if (f->parentId == folderId) rows.push_back({nullptr, f});
    }
    return rows;
}

QString NtfsTimeText(uint32_t low, uint32_t high) {
    const uint64_t ft = static_cast<uint64_t>(high) << 32 | low;
    const uint64_t seconds = ft / 10000000ULL;
    // The FILETIME counts 100 ns ticks, so dividing by ten million gives whole seconds and
    // sub-second ticks are dropped.
    const int64_t days = static_cast<int64_t>(seconds / 86400) - 134774;  // 1601 to 1970
    const uint64_t rest = seconds % 86400;
    int64_t y = 0;
    int m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    return Two(d) + QLatin1Char('-') + MonthName(m) + QLatin1Char('-') + QString::number(y) + QLatin1Char(' ') +
           Two(rest / 3600) + QLatin1Char(':') + Two(rest / 60 % 60) + QLatin1Char(':') + Two(rest % 60);
}

QString FatTimeText(uint16_t date, uint16_t time, bool dateOnly) {
    // Day is taken from bits 0 to 4, month from bits 5 to 8, and the year from bits 9 to 15
    // counted from 1980. For example, 0x4E67 reads as 07-Mar-2019.
    QString text = Two(date & 0x1F) + QLatin1Char('-') + MonthName((date >> 5) & 0x0F) + QLatin1Char('-') +
                   QString::number((date >> 9) + 1980);
    if (dateOnly) return text;
    // Hours come from the top 5 bits and minutes from bits 5 to 10, so the two-second field is
    // never shown. For example, 0x70A0 reads as 14:05.
    return text + QLatin1Char(' ') + Two(time >> 11) + QLatin1Char(':') + Two((time >> 5) & 0x3F);
}

QString RowName(const ListRow& r) {
    return r.IsFolder() ? Name(r.folder->ansiName, r.folder->wideName) : Name(r.file->ansiName, r.file->wideName);
}

QString RowText(const ListRow& r, int column, bool ntfs) {
    switch (column) {
        case ColName: return RowName(r);
        case ColType:
            if (r.IsFolder())
                return r.folder->deleted == 'y' ? QStringLiteral("Deleted Folder") : QStringLiteral("Folder");
            return r.file->deleted == 'y' ? QStringLiteral("Deleted File") : QStringLiteral("File");
        // Folders have no size of their own, so they show 0 here and sort as 0 in SortNumber.
        case ColSize: return r.IsFolder() ? QStringLiteral("0") : QString::number(r.file->size);
        case ColModified:
        case ColCreated:
        case ColAccessed: {
            const uint32_t* w = TimeWords(r, column);
            if (ntfs) return NtfsTimeText(w[0], w[1]);
            // On FAT the Accessed column shows only the date part.
            return FatTimeText(static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1]), column == ColAccessed);
        }
        case ColId:
            // The ID is shown as a signed 32-bit number.
            return QString::number(r.IsFolder() ? static_cast<int32_t>(r.folder->treeItem)
                                                : static_cast<int32_t>(r.file->fileId));
        default: return {};
    }
}

int CompareListItems(const ListRow& a, const ListRow& b, int column, bool ntfs) {
    // Names compare after case folding, so "Report" and "report" are equal and return 0.
    if (column == ColName) return RowName(a).toCaseFolded().compare(RowName(b).toCaseFolded());
    const uint64_t x = SortNumber(a, column, ntfs), y = SortNumber(b, column, ntfs);
    return x < y ? -1 : x > y ? 1 : 0;
}

void SortListRows(std::vector<ListRow>& rows, int column, bool descending, bool ntfs) {
    // The keys are made once per row, so that a large folder sorts in about
    // n log n comparisons of ready keys.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (column == ColName) {
        std::vector<QString> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = RowName(rows[i]).toCaseFolded();
        // When descending, the arguments are swapped rather than the result negated, which keeps a
        // strict ordering. Equal keys therefore stay in their original order in both directions;
        // two files of equal size A and B stay A, B either way.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return descending ? keys[b] < keys[a] : keys[a] < keys[b]; });
    } else {
        std::vector<uint64_t> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = SortNumber(rows[i], column, ntfs);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return descending ? keys[b] < keys[a] : keys[a] < keys[b]; });
    }
    std::vector<ListRow> sorted;
    sorted.reserve(rows.size());
    // The rows are rebuilt from the sorted index order and swapped in, so rows is replaced only
    // once.
    for (size_t i : order) sorted.push_back(rows[i]);
    rows.swap(sorted);
}

bool IsAcceptableRecordName(const QString& name) {
    // Rejects an empty name, "." and "..", and any name containing a slash or a NUL character.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return false;
    // The limit is counted in UTF-8 bytes, so 128 copies of "é" (256 bytes) are refused even
    // though they are only 128 characters.
    return name.toUtf8().size() <= 255;
}

bool RenameFolderRecord(FolderRecord& record, const QString& name) { return Rename(record, name); }
bool RenameFileRecord(FileRecord& record, const QString& name) { return Rename(record, name); }

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

bool FileListModel::Ntfs() const { return g_SourceFileSystem.IsNtfs(); }

// The model is a flat table: any valid parent has no children.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

const ListRow* FileListModel::RowAt(int row) const {
    return row >= 0 && size_t(row) < rows_.size() ? &rows_[size_t(row)] : nullptr;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    const ListRow* r = RowAt(index.row());
    if (!r) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return RowText(*r, index.column(), Ntfs());
        case Qt::CheckStateRole:
            if (index.column() != ColName) return {};
            // The tick box is shown only in the Name column and reflects the record's checked
            // field at the moment it is read.
            return RecordTick(r->IsFolder() ? r->folder->checked : r->file->checked) == 'y' ? Qt::Checked
                                                                                            : Qt::Unchecked;
        case Qt::DecorationRole:
            if (index.column() != ColName) return {};
            return RowIcon(r->IsFolder());
        default: return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeadings[] = {"Name",         "Type",          "Size", "Modified Date",
                                            "Created Date", "Accessed Date", "ID"};
    // Only horizontal display text is provided; vertical headers and other roles get an empty
    // QVariant.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kListColumns) return {};
    return QString::fromLatin1(kHeadings[section]);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the Name column can be ticked or edited in place.
    if (index.column() == ColName) f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    return f;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const ListRow* r = RowAt(index.row());
    if (!r || index.column() != ColName) return false;
    if (role == Qt::CheckStateRole) {
        // While acceptCheck returns false, the tick is refused and the record is left untouched.
        if (acceptCheck && !acceptCheck()) return false;
        const bool ticked = value.toInt() == Qt::Checked;
        (r->IsFolder() ? r->folder->checked : r->file->checked) = ticked ? 'y' : 'n';
        // The row is copied first because onCheck may replace rows_, which would leave r pointing
        // into freed storage.
        const ListRow row = *r;
        if (onCheck) onCheck(row, ticked);
        // Every row is repainted, not only the ticked one, so any other records changed through
        // the callback show their new ticks too.
        Refresh();
        return true;
    }
    if (role == Qt::EditRole) {
        if (acceptCheck && !acceptCheck()) return false;
        const QString name = value.toString();
        // A name that cannot be one file name keeps the old one.
        if (!IsAcceptableRecordName(name) || name == RowName(*r)) return false;
        const bool renamed = r->IsFolder() ? RenameFolderRecord(*r->folder, name) : RenameFileRecord(*r->file, name);
        // False here means the 8-bit form was too long; the record keeps its old name.
        if (!renamed) return false;
        emit dataChanged(index, index);
        if (onRename) onRename(*r);
        return true;
    }
    return false;
}

void FileListModel::SetRows(std::vector<ListRow> rows) {
    // A full reset tells views that every old index is gone. The rows only borrow the record
    // pointers.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void FileListModel::Sort(int column, bool descending) {
    // The layout signals bracket the reorder so that views fetch rows again without a full reset.
    emit layoutAboutToBeChanged();
    SortListRows(rows_, column, descending, Ntfs());
    emit layoutChanged();
}

void FileListModel::Refresh() {
    // An empty model is skipped because index(-1, …) would not be a valid bottom-right index.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, kListColumns - 1));
}

int FileListModel::RowOfFolderItem(uint32_t treeItem) const {
    // A linear search that matches folder rows only and returns -1 when no folder has that tree
    // item.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].IsFolder() && rows_[i].folder->treeItem == treeItem) return int(i);
    return -1;
}

namespace {

// Draws every cell of a row in the colour its type text asks for.
class RowColourDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The colour comes from the row's Type text, not the cell's own text, so every column of a
        // deleted row is red.
        const QString type = index.sibling(index.row(), ColType).data().toString().left(255);
        const QColor colour = CColoredListCtrl::RowTextColour(type);
        // The highlighted-text colour is set too, so a selected deleted row stays red.
        option->palette.setColor(QPalette::Text, colour);
        option->palette.setColor(QPalette::HighlightedText, colour);
    }
};

}  // namespace

CColoredListCtrl::CColoredListCtrl(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Renaming starts only from the edit key, so clicks and double clicks never open an editor.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setAllColumnsShowFocus(true);
    setItemDelegate(new RowColourDelegate(this));
    header()->setSectionsClickable(true);
    // Header clicks reach the view, but no sort arrow is drawn.
    header()->setSortIndicatorShown(false);
}

QColor CColoredListCtrl::RowTextColour(const QString& typeText) {
    const QString upper = typeText.toUpper();
    // The comparison is on upper case, so it matches RowText's "Deleted File" and "Deleted
    // Folder".
    return upper == QStringLiteral("DELETED FILE") || upper == QStringLiteral("DELETED FOLDER") ? QColor(255, 0, 0)
                                                                                                : QColor(0, 0, 0);
}

int CColoredListCtrl::GetFirstSelectedRow() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // The search starts from the row count, so no selection returns the count, and no model
    // returns 0.
    int first = model() ? model()->rowCount() : 0;
    for (const QModelIndex& i : rows) first = std::min(first, i.row());
    return first;
}

}  // namespace velm
