/*
 * Edits the global save filters: which deleted data to include, a list of file extensions, and a
 * date range for each of the modified, created and accessed kinds. Radio clicks and date combos
 * write their globals as soon as they change. OnInitDialog takes a snapshot of those globals, and
 * reject writes the snapshot back. The extension list is built up in working_ and copied into the
 * fixed global array only by accept. Each date kind keeps both its combo positions (the selection)
 * and the range derived from them.
 */
#include "results/filter_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "controls/hover_button.h"
#include "gui/app_state.h"
#include "gui/face_button.h"

namespace velm {

DateSelection g_ModifiedDateSelection;
DateSelection g_CreatedDateSelection;
DateSelection g_AccessedDateSelection;

namespace {

QLabel* AddStatic(QWidget* parent, int id, const QString& text, QRect place) {
    auto* label = new QLabel(text, parent);
    // An id of 0 leaves the label without a control id.
    if (id) SetControlId(label, id);
    label->setGeometry(place);
    return label;
}

QComboBox* AddNumberCombo(QWidget* parent, int id, int first, int last, QRect place) {
    auto* combo = new QComboBox(parent);
    SetControlId(combo, id);
    // Every item is zero-padded to two digits, so 1 shows as "01", while years are unchanged.
    for (int n = first; n <= last; ++n) combo->addItem(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
    combo->setGeometry(place);
    return combo;
}

// A kind never edited shows the whole span; a "to" position of 0 becomes the end.
void Complete(DateSelection& s) {
    // Position 60 is 2030, the last year of the combo, which runs 1970 to 2030. Position 11 is
    // December and 30 is day 31.
    if (s.toYearPos == 0) s.toYearPos = 60;
    if (s.toMonthPos == 0) s.toMonthPos = 11;
    if (s.toDayPos == 0) s.toDayPos = 30;
}

}  // namespace

DataSavingSettings::DataSavingSettings(QWidget* parent) : PromptBox(parent) {
    // Because the count is zeroed here, the extension list starts empty each time the dialog is
    // made, and working_ only holds what is added in this session.
    g_FilterExtensionCount = 0;
    enterAccepts_ = false;
    resize(470, 330);
    QWidget* c = client();
    AddStatic(c, 1222, QStringLiteral("Deleted Data"), QRect(15, 10, 200, 18));
    const char* radios[] = {"Include Deleted Data Files", "Exclude  Deleted Data Files",
                            "Recover Deleted Data Files Only"};
    for (int i = 0; i < 3; ++i) {
        deleted_[i] = new QRadioButton(QString::fromLatin1(radios[i]), c);
        SetControlId(deleted_[i], IdIncludeDeleted + i);
        deleted_[i]->setGeometry(25, 32 + 22 * i, 220, 20);
        deleted_[i]->setAutoExclusive(true);
        // The radio's index becomes g_DeletedFilter in label order: 0 include, 1 exclude, 2
        // deleted only.
        connect(deleted_[i], &QRadioButton::clicked, this, [i] { g_DeletedFilter = i; });
    }
    AddStatic(c, 1223, QStringLiteral("Add Extensions (Ex. XLS etc...)"), QRect(250, 10, 210, 18));
    edit_ = new QLineEdit(c);
    SetControlId(edit_, IdExtensionEdit);
    edit_->setGeometry(260, 32, 80, 22);
    add_ = new QPushButton(QStringLiteral("&>>"), c);
    SetControlId(add_, IdAddExtension);
    add_->setGeometry(345, 32, 35, 22);
    remove_ = new QPushButton(QStringLiteral("<<"), c);
    SetControlId(remove_, IdRemoveExtension);
    remove_->setGeometry(345, 60, 35, 22);
    list_ = new QListWidget(c);
    SetControlId(list_, IdExtensionList);
    list_->setGeometry(385, 32, 70, 90);
    connect(add_, &QPushButton::clicked, this, &DataSavingSettings::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &DataSavingSettings::OnRemove);

    AddStatic(c, 1224, QStringLiteral("Date Range Selection"), QRect(15, 130, 200, 18));
    kind_ = new QComboBox(c);
    SetControlId(kind_, IdDateKind);
    // The item order must match SelectionOf and RangeOf: 0 Modified, 1 Created, 2 Accessed.
    kind_->addItems({QStringLiteral("Modified Date"), QStringLiteral("Created Date"), QStringLiteral("Accessed Date")});
    kind_->setGeometry(25, 152, 150, 22);
    AddStatic(c, 1064, QStringLiteral("Day"), QRect(110, 182, 40, 18));
    AddStatic(c, 1065, QStringLiteral("Month"), QRect(170, 182, 50, 18));
    AddStatic(c, 1066, QStringLiteral("Year"), QRect(230, 182, 50, 18));
    AddStatic(c, 1078, QStringLiteral("Between "), QRect(25, 204, 70, 18));
    dates_[0] = AddNumberCombo(c, IdFromDay, 1, 31, QRect(105, 202, 55, 22));
    dates_[1] = AddNumberCombo(c, IdFromMonth, 1, 12, QRect(165, 202, 55, 22));
    dates_[2] = AddNumberCombo(c, IdFromYear, 1970, 2030, QRect(225, 202, 70, 22));
    dates_[3] = AddNumberCombo(c, IdToDay, 1, 31, QRect(105, 230, 55, 22));
    dates_[4] = AddNumberCombo(c, IdToMonth, 1, 12, QRect(165, 230, 55, 22));
    dates_[5] = AddNumberCombo(c, IdToYear, 1970, 2030, QRect(225, 230, 70, 22));
    // Every one of the six combos feeds the selection of whichever kind is current.
    for (QComboBox* d : dates_)
        connect(d, &QComboBox::currentIndexChanged, this, &DataSavingSettings::OnDateSelectorChange);
    connect(kind_, &QComboBox::currentIndexChanged, this, &DataSavingSettings::ShowDateKind);

    auto* apply =
        AddFaceButton(c, IDOK, QStringLiteral("&Apply"), QStringLiteral("/apply.bmp"), QRect(130, 280, 80, 26));
    auto* cancel =
        AddFaceButton(c, IDCANCEL, QStringLiteral("Cancel"), QStringLiteral("/cancel.bmp"), QRect(250, 280, 80, 26));
    connect(apply, &QAbstractButton::clicked, this, &DataSavingSettings::accept);
    connect(cancel, &QAbstractButton::clicked, this, &DataSavingSettings::reject);
}

QString DataSavingSettings::CaptionText() const { return g_WindowCaption; }

void DataSavingSettings::OnInitDialog() {
    for (int i = 0; i < 3; ++i) deleted_[i]->setChecked(g_DeletedFilter == i);
    list_->clear();
    for (int i = 0; i < g_FilterExtensionCount; ++i) list_->addItem(QString::fromUtf16(g_FilterExtensions[i]));
    Complete(g_ModifiedDateSelection);
    Complete(g_CreatedDateSelection);
    Complete(g_AccessedDateSelection);
    {
        // The blocker keeps this change from calling ShowDateKind through the signal; the explicit
        // call below runs it exactly once, even when the index was already 0.
        QSignalBlocker block(kind_);
        kind_->setCurrentIndex(0);
    }
    ShowDateKind(0);
    // The snapshot is taken after Complete, so cancelling keeps the filled-in "to" positions.
    snapshot_ = {g_DeletedFilter,         g_SelectionMode,        g_FatChainSource,
                 g_ModifiedDateRange,     g_CreatedDateRange,     g_AccessedDateRange,
                 g_ModifiedDateSelection, g_CreatedDateSelection, g_AccessedDateSelection};
}

DateSelection& DataSavingSettings::SelectionOf(int kind) {
    return kind == 1 ? g_CreatedDateSelection : kind == 2 ? g_AccessedDateSelection : g_ModifiedDateSelection;
}

DateRange& DataSavingSettings::RangeOf(int kind) {
    return kind == 1 ? g_CreatedDateRange : kind == 2 ? g_AccessedDateRange : g_ModifiedDateRange;
}

void DataSavingSettings::ShowDateKind(int kind) {
    const DateSelection& s = SelectionOf(kind);
    const int positions[6] = {s.fromDayPos, s.fromMonthPos, s.fromYearPos, s.toDayPos, s.toMonthPos, s.toYearPos};
    // Each setCurrentIndex fires currentIndexChanged. Without this flag, the first combo would
    // write a half-updated mix of old and new positions into the kind's globals.
    showing_ = true;
    for (int i = 0; i < 6; ++i) dates_[i]->setCurrentIndex(positions[i]);
    showing_ = false;
}

void DataSavingSettings::OnDateSelectorChange() {
    if (showing_) return;
    const int kind = kind_->currentIndex();
    DateSelection& s = SelectionOf(kind);
    // All six positions are re-read on every change, so the stored selection always matches what
    // is shown.
    s = {dates_[0]->currentIndex(), dates_[1]->currentIndex(), dates_[2]->currentIndex(),
         dates_[3]->currentIndex(), dates_[4]->currentIndex(), dates_[5]->currentIndex()};
    DateRange& r = RangeOf(kind);
    // The full span, 01-01-1970 to 31-12-2030, clears the range to its default instead of storing
    // an explicit one.
    if (s == DateSelection{0, 0, 0, 30, 11, 60}) {
        r = DateRange{};
        return;
    }
    // Positions count from zero. For example, day 4, month 2 and year 49 become 5, 3 and 2019.
    r = {s.fromDayPos + 1, s.fromMonthPos + 1, s.fromYearPos + 1970,
         s.toDayPos + 1,   s.toMonthPos + 1,   s.toYearPos + 1970};
}

QString DataSavingSettings::AddRefusal(const QString& text) const {
    // The count limit is checked first, so even an empty entry is refused once the list is full.
    if (working_.size() >= kMaxFilterExtensions) return QString::fromUtf16(kTooManyExtensions);
    if (text.size() > 4) return QString::fromUtf16(kExtensionTooLong);
    if (text.contains(QLatin1Char(' '))) return QString::fromUtf16(kExtensionBlank);
    // An empty entry gets no refusal, and OnAdd then simply ignores it.
    if (text.isEmpty()) return {};
    if (text.contains(QLatin1Char('.'))) return QString::fromUtf16(kExtensionDot);
    if (text.contains(QLatin1Char('*'))) return QString::fromUtf16(kExtensionStar);
    // The duplicate test is case-sensitive, so "xls" and "XLS" can both be added.
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text() == text) return QString::fromUtf16(kExtensionExists);
    return {};
}

void DataSavingSettings::OnAdd() {
    const QString text = edit_->text();
    const QString refusal = AddRefusal(text);
    if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        return;
    }
    if (text.isEmpty()) return;
    // A new extension goes to the top of the list and becomes the current row.
    list_->insertItem(0, text);
    working_.append(text);
    edit_->clear();
    edit_->setFocus();
    remove_->setEnabled(true);
    list_->setCurrentRow(0);
}

void DataSavingSettings::OnRemove() {
    if (list_->count() == 0) {
        // An empty list turns the remove button off; OnAdd turns it back on.
        remove_->setEnabled(false);
        return;
    }
    QListWidgetItem* selected = list_->currentItem();
    if (!selected || !selected->isSelected()) return;
    const QString text = selected->text();
    delete list_->takeItem(list_->row(selected));
    // Only the first equal entry is removed from working_; duplicates cannot get in through OnAdd.
    working_.removeOne(text);
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void DataSavingSettings::accept() {
    std::vector<std::u16string> entries;
    for (const QString& e : working_) entries.push_back(e.toStdU16String());
    g_FilterExtensionCount = 0;
    for (const std::u16string& e : entries) {
        if (g_FilterExtensionCount >= kMaxFilterExtensions) break;
        // Each entry is cut to leave room for the terminating zero written below.
        std::u16string cut = e.substr(0, kFilterExtensionUnits - 1);
        std::copy(cut.begin(), cut.end(), g_FilterExtensions[g_FilterExtensionCount]);
        g_FilterExtensions[g_FilterExtensionCount][cut.size()] = 0;
        ++g_FilterExtensionCount;
    }
    // The radio and date choices were already written as they changed, so only the extensions are
    // stored here.
    done(IDOK);
}

void DataSavingSettings::reject() {
    g_DeletedFilter = snapshot_.deletedFilter;
    g_SelectionMode = snapshot_.selectionMode;
    g_FatChainSource = snapshot_.fatChainSource;
    g_ModifiedDateRange = snapshot_.modified;
    g_CreatedDateRange = snapshot_.created;
    g_AccessedDateRange = snapshot_.accessed;
    g_ModifiedDateSelection = snapshot_.modifiedSel;
    g_CreatedDateSelection = snapshot_.createdSel;
    g_AccessedDateSelection = snapshot_.accessedSel;
    // After a cancel, no extensions remain set, whatever was there before.
    g_FilterExtensionCount = 0;
    done(IDCANCEL);
}

}  // namespace velm
