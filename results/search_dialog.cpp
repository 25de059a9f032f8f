/*
 * The advanced search dialog has a criteria panel (name pattern, deleted state, date range, size
 * range), a results list, and three workers: search, select-all and open. Whether each worker runs
 * is read from a global thread pointer (g_SearchThread, g_SelectAllResultsThread, g_PreviewThread)
 * that points at this dialog's WorkerThread member. Starting a search copies the controls into a
 * SearchCriteria. The worker walks the found lists and posts batches of rows through the bridge to
 * AddMatches, each tagged with a generation so that rows from an earlier search are dropped. The
 * end callback flushes the last batch and posts SearchEnded. Ticks, whether per row or from Select
 * All, are mirrored into the page's ResultTree records. Arrange sizes the dialog for its expanded
 * and results states, and LayOutControls places every control at fixed coordinates derived from
 * the client width.
 */
#include "results/search_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <chrono>
#include <functional>

#include "controls/hover_button.h"
#include "engine/save/found_file_extraction.h"
#include "engine/found/found_lists.h"
#include "engine/search/walk.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "gui/tree_control.h"
#include "platform/bridge.h"
#include "results/column_fit.h"
#include "results/file_list.h"
#include "results/mark_workers.h"
#include "results/result_page.h"
#include "results/result_state.h"
#include "results/result_ticks.h"
#include "results/search_results.h"

namespace velm {
namespace {

// Matches reach the list in batches of this many, or sooner when the search
// has found nothing more for a while.
constexpr size_t kMatchBatch = 512;
// The wait is checked only when a match arrives, so a batch goes out on the first match after 100
// ms, not on a timer. Rows still held when the walk ends are sent by the end callback.
constexpr auto kMatchBatchWait = std::chrono::milliseconds(100);

// The matches found since the last batch was handed to the list.
struct MatchBatch {
    std::vector<SearchRow> rows;
    // The clock starts when the batch is made, so the first batch's age counts from the start of
    // the search.
    std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
};

// The search worker: the walk over the found lists, its matches handed on
// (send) in batches. It reads the criteria it was given, never the controls.
void SearchThreadProc(const SearchCriteria& criteria, const ResultTree& tree, int16_t volume, MatchBatch& batch,
                      const std::function<void()>& send) {
    // This runs on the worker. The 512th row held sends at once; send moves the rows out and
    // resets sent.
    const auto onMatch = [&](SearchMatch&& match) {
        batch.rows.push_back(SearchRowOf(match));
        if (batch.rows.size() >= kMatchBatch || std::chrono::steady_clock::now() - batch.sent >= kMatchBatchWait)
            send();
    };
    // Folders have no size.
    ResultTree::Paths paths(tree);
    // Folder matches are reported before file matches. With a size filter, only files are walked.
    if (!criteria.sizeEnabled) SearchFolders(criteria, paths, tree, volume, onMatch);
    SearchFiles(criteria, paths, tree, volume, onMatch);
}

// The select-all worker: every result row ticked (or unticked) into the
// records and the tree.
void SelectAllResultsThreadProc(ResultTree& tree, const std::vector<TickedRow>& rows, bool ticked,
                                FileSystemKind fileSystem, int16_t volume) {
    MirrorRowTicks(tree, rows, ticked, fileSystem, volume);
}

// An id of 0 leaves the label without a control id; such labels are found later by object name
// (dateCaption, between, sizeCaption).
QLabel* AddSearchStatic(QWidget* parent, int id, const QString& text) {
    auto* label = new QLabel(text, parent);
    if (id) SetControlId(label, id);
    return label;
}

QComboBox* AddCombo(QWidget* parent, int id, const QStringList& items, bool editable = false) {
    auto* combo = new QComboBox(parent);
    SetControlId(combo, id);
    combo->addItems(items);
    combo->setEditable(editable);
    return combo;
}

// The padding is a minimum width: 1 to 9 become "01" to "09", and years keep their four digits.
QStringList NumberItems(int first, int last) {
    QStringList items;
    for (int n = first; n <= last; ++n) items << QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    return items;
}

QFrame* AddLine(QWidget* parent, int id) {
    auto* line = new QFrame(parent);
    SetControlId(line, id);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Only creates and wires the controls. Their geometry comes from LayOutControls and their starting
// values from OnInitDialog.
AdvanceSearchFile::AdvanceSearchFile(ViewDataInControls& page, QWidget* parent) : PromptBox(parent), page_(page) {
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    QWidget* c = client();
    auto* nameLabel = AddSearchStatic(c, IdSearchNameLabel, QStringLiteral("Enter Search Name "));
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    name_ = new QLineEdit(c);
    SetControlId(name_, IdSearchNameEdit);
    AddSearchStatic(c, IdSearchExample, QStringLiteral("e.g: - *.xls"))->setObjectName(QStringLiteral("example"));
    start_ = AddFaceButton(c, IdStartSearch, QStringLiteral("&Start Search"), QStringLiteral("/SearchAdv.bmp"),
                           QRect(0, 0, 120, 26), 3);
    connect(start_, &QAbstractButton::clicked, this, &AdvanceSearchFile::OnStartButton);
    // The toggle is a bitmap button: its faces are the program's bitmap
    // resources of ">>" and "<<".
    toggle_ = new CHoverButton(c);
    SetControlId(toggle_, IdExpandToggle);
    toggle_->setText(QStringLiteral(">>"));
    toggle_->resize(40, 26);
    SetBitmapFaces(toggle_, BmpExpand, BmpExpandPressed);
    connect(toggle_, &QAbstractButton::clicked, this, &AdvanceSearchFile::OnToggle);
    separatorTop_ = AddLine(c, IdSeparatorTop);
    separatorCriteria_ = AddLine(c, IdSeparatorCriteria);

    // The criteria and results panels are containers that Arrange shows or hides as a whole.
    criteria_ = new QWidget(c);
    typeBox_ = new QCheckBox(QStringLiteral("Type"), criteria_);
    SetControlId(typeBox_, IdTypeBox);
    const char* radioTexts[] = {"Include Deleted File(s)", "Exclude Deleted File(s)", "Only Deleted File(s)"};
    const int radioIds[] = {IdIncludeDeletedRadio, IdExcludeDeletedRadio, IdOnlyDeletedRadio};
    // The group, owned by the dialog, makes the three radios exclusive.
    auto* radioGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        radios_[i] = new QRadioButton(QString::fromLatin1(radioTexts[i]), criteria_);
        SetControlId(radios_[i], radioIds[i]);
        radioGroup->addButton(radios_[i]);
    }
    dateBox_ = new QCheckBox(QStringLiteral("Date"), criteria_);
    SetControlId(dateBox_, IdDateBox);
    AddSearchStatic(criteria_, 0, QStringLiteral("Date ( DD - MM - YYY)"))->setObjectName(QStringLiteral("dateCaption"));
    dateKind_ =
        AddCombo(criteria_, IdDateKindCombo,
                 {QStringLiteral("Created Date"), QStringLiteral("Modified Date"), QStringLiteral("Accessed Date")});
    dates_[0] = AddCombo(criteria_, IdFromDayCombo, NumberItems(1, 31));
    dates_[1] = AddCombo(criteria_, IdFromMonthCombo, NumberItems(1, 12));
    dates_[2] = AddCombo(criteria_, IdFromYearCombo, NumberItems(1970, 2030));
    AddSearchStatic(criteria_, 0, QStringLiteral("( Between )"))->setObjectName(QStringLiteral("between"));
    // Unlike the "from" combos, the "to" day and month can be typed into; Criteria reads them
    // through currentText, so typed text counts.
    dates_[3] = AddCombo(criteria_, IdToDayCombo, NumberItems(1, 31), true);
    dates_[4] = AddCombo(criteria_, IdToMonthCombo, NumberItems(1, 12), true);
    dates_[5] = AddCombo(criteria_, IdToYearCombo, NumberItems(1970, 2030));
    sizeBox_ = new QCheckBox(QStringLiteral("Size"), criteria_);
    SetControlId(sizeBox_, IdSizeBox);
    AddSearchStatic(criteria_, 0, QStringLiteral("Size between : "))->setObjectName(QStringLiteral("sizeCaption"));
    lower_ = new QLineEdit(criteria_);
    SetControlId(lower_, IdLowerSizeEdit);
    upper_ = new QLineEdit(criteria_);
    SetControlId(upper_, IdUpperSizeEdit);
    unit_ = AddCombo(criteria_, IdSizeUnitCombo,
                     {QStringLiteral("Bytes"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    connect(typeBox_, &QCheckBox::clicked, this, [this] { OnCriteriaBox(IdTypeBox); });
    connect(dateBox_, &QCheckBox::clicked, this, [this] { OnCriteriaBox(IdDateBox); });
    connect(sizeBox_, &QCheckBox::clicked, this, [this] { OnCriteriaBox(IdSizeBox); });

    results_ = new QWidget(c);
    model_ = new SearchResultModel(this);
    list_ = new CColoredListCtrl(results_);
    SetControlId(list_, IdSearchResultList);
    list_->setModel(model_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // onTick passes a user's tick on to the records. acceptTick refuses ticks while Select All is
    // running on its worker.
    model_->onTick = [this](SearchRow& row, bool ticked) { OnRowTick(row, ticked); };
    model_->acceptTick = [this] { return !SelectingAll(); };
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { OpenRow(i.row()); });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = list_->GetFirstSelectedRow();
        // The menu appears only when the first selected row is below rowCount.
        if (row >= model_->rowCount()) return;
        QMenu menu(QStringLiteral("List"), window());
        QAction* open = menu.addAction(QStringLiteral("&Open"));
        if (menu.exec(list_->viewport()->mapToGlobal(at)) == open) OpenRow(row);
    });
    selectAll_ = new QCheckBox(QStringLiteral("Select/Unselect All"), results_);
    SetControlId(selectAll_, IdSelectAllBox);
    connect(selectAll_, &QCheckBox::clicked, this, &AdvanceSearchFile::OnSelectAll);
    wait_ = AddSearchStatic(results_, IdSelectAllWait, QStringLiteral("Please wait..."));
    countCaption_ = AddSearchStatic(results_, IdMatchCaption, QStringLiteral("Match Found : "));
    count_ = AddSearchStatic(results_, IdMatchCount, QStringLiteral("------------------"));
    save_ = AddFaceButton(results_, IdSearchSave, QStringLiteral("Save"), QStringLiteral("/Save.bmp"),
                          QRect(0, 0, 100, 30), 4);
    // Save runs the page's save, then repaints the dialog.
    connect(save_, &QAbstractButton::clicked, this, [this] {
        page_.RunSave();
        update();
    });
    // The button is never seen; its IDCANCEL id and reject connection route a cancel through the
    // stop-search question.
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), c);
    SetControlId(cancel, IDCANCEL);
    cancel->hide();
    connect(cancel, &QPushButton::clicked, this, &AdvanceSearchFile::reject);
    // Enter goes to accept, which starts or stops the search.
    enterAccepts_ = true;
}

// Any running open is told to cancel and the search is cancelled, then all three workers are
// awaited before the globals are touched. compare_exchange clears a global only if it still points
// at this dialog's worker.
AdvanceSearchFile::~AdvanceSearchFile() {
    if (opening_) opening_->cancel = true;
    searchWorker_.Control().Cancel();
    AwaitWorker(searchWorker_);
    AwaitWorker(selectAllWorker_);
    AwaitWorker(open_);
    // The ends of the workers, posted to a dialog that is gone, clear nothing.
    WorkerThread* search = &searchWorker_;
    g_SearchThread.compare_exchange_strong(search, nullptr);
    WorkerThread* selectAll = &selectAllWorker_;
    g_SelectAllResultsThread.compare_exchange_strong(selectAll, nullptr);
    WorkerThread* open = &open_;
    g_PreviewThread.compare_exchange_strong(open, nullptr);
}

QString AdvanceSearchFile::CaptionText() const { return QStringLiteral("Search Data "); }

void AdvanceSearchFile::OnInitDialog() {
    // The dialog's place: 5/7 of the desktop's width less 300, starting at
    // half that width, half its height less 300 high.
    QScreen* s = screen();
    QRect desktop = s ? s->geometry() : QRect(0, 0, 1280, 1024);
    // A screen larger than 2560x1600 in both directions is treated as exactly 2560x1600 and is not
    // scaled (sy stays 1).
    const bool large = desktop.right() + 1 > 2560 && desktop.bottom() + 1 > 1600;
    if (large) desktop.setSize(QSize(2560, 1600));
    // sy is 96 over the logical DPI. At 120 dpi it is 0.8, which turns the 20-pixel margin into 16
    // and scales the 9-point labels. For example, a 1920x1080 screen at 96 dpi gives width 1157,
    // height 370, left 578 and top 390.
    const float sy = large || !s ? 1.0f : float(96.0 / s->logicalDotsPerInchY());
    const int width = (desktop.width() - 300) * 5 / 7;
    const int height = (desktop.height() - 300) / 2 - int(20 * sy);
    initialRect_ =
        QRect(desktop.left() + width / 2, desktop.top() + (desktop.height() - 300) / 2, width, std::max(height, 260));
    // The minimum size is the placed size, capped by the screen's available area.
    KeepPlacedSize(s ? s->availableGeometry() : desktop);
    setGeometry(initialRect_);
    QFont label(QStringLiteral("Arial"));
    label.setPointSize(std::max(1, ScaledPointSize(9, sy)));
    for (QLabel* l : {FindControl<QLabel>(client(), IdSearchNameLabel), FindControl<QLabel>(client(), IdSearchExample)})
        l->setFont(label);
    QFont listFont(QStringLiteral("MS Sans Sarif"));
    listFont.setPointSize(12);
    listFont.setWeight(QFont::Normal);
    list_->setFont(listFont);
    // Every column as wide as its widest text; the path gives way so that
    // the size stays in view, and a very long name takes at most half.
    fit_ = std::make_unique<ColumnFitter>(list_);
    fit_->SetGivingWay(SearchColPath, SearchColSize, 120);
    fit_->SetHeldToShare(SearchColName, 0.5);
    fit_->Measure(0, 0);

    // The separators, Select All, the wait text and the count stay hidden until the first search.
    // OnStartButton shows all of them except the wait text and the criteria separator.
    for (QWidget* w :
         {separatorTop_, separatorCriteria_, static_cast<QWidget*>(selectAll_), static_cast<QWidget*>(wait_),
          static_cast<QWidget*>(count_), static_cast<QWidget*>(countCaption_)})
        w->hide();
    // Every criterion starts disabled; then the defaults.
    typeBox_->setChecked(true);
    radios_[0]->setChecked(true);
    dateBox_->setChecked(false);
    sizeBox_->setChecked(false);
    dateKind_->setCurrentIndex(0);
    for (int i = 0; i < 3; ++i) dates_[i]->setCurrentIndex(0);
    // Index 30 is day 31 and index 11 is month 12, and the last year is 2030. The "to" date
    // defaults to the end of the listed range, against a "from" date of 01-01-1970.
    dates_[3]->setCurrentIndex(30);
    dates_[4]->setCurrentIndex(11);
    dates_[5]->setCurrentIndex(dates_[5]->count() - 1);
    lower_->setText(QStringLiteral("0"));
    upper_->setText(QStringLiteral("2"));
    // Index 3 is GB, giving 0 to 2 GB. Ticking Size resets the unit to Bytes in OnCriteriaBox.
    unit_->setCurrentIndex(3);
    for (QWidget* w : {static_cast<QWidget*>(dateKind_), static_cast<QWidget*>(lower_), static_cast<QWidget*>(upper_),
                       static_cast<QWidget*>(unit_)})
        w->setEnabled(false);
    for (QComboBox* d : dates_) d->setEnabled(false);
    // The radios stay enabled because Type starts ticked.
    for (QRadioButton* r : radios_) r->setEnabled(true);
    results_->hide();
    LayOutControls();
}

// Ticking a box enables its controls and resets one choice: Type selects the first radio, Date
// selects Created Date, and Size selects Bytes. Unticking only disables the controls.
void AdvanceSearchFile::OnCriteriaBox(int box) {
    if (box == IdTypeBox) {
        const bool on = typeBox_->isChecked();
        for (QRadioButton* r : radios_) r->setEnabled(on);
        if (on) radios_[0]->setChecked(true);
    } else if (box == IdDateBox) {
        const bool on = dateBox_->isChecked();
        dateKind_->setEnabled(on);
        for (QComboBox* d : dates_) d->setEnabled(on);
        if (on) dateKind_->setCurrentIndex(0);
    } else if (box == IdSizeBox) {
        const bool on = sizeBox_->isChecked();
        for (QWidget* w : {static_cast<QWidget*>(lower_), static_cast<QWidget*>(upper_), static_cast<QWidget*>(unit_)})
            w->setEnabled(on);
        if (on) unit_->setCurrentIndex(0);
    }
}

// A snapshot taken on the GUI thread, so the worker never reads the controls.
SearchCriteria AdvanceSearchFile::Criteria() const {
    SearchCriteria c;
    c.pattern = UpperCaseSearchText(name_->text().toStdU16String());
    // The radios count whether "Type" is ticked or not.
    c.deletedState = DeletedStateFromRadios(radios_[0]->isChecked(), radios_[1]->isChecked(), radios_[2]->isChecked());
    c.dateEnabled = dateBox_->isChecked();
    // An index outside 0 to 2, such as -1 for no selection, is clamped into range.
    c.dateKind = static_cast<SearchDateKind>(std::clamp(dateKind_->currentIndex(), 0, 2));
    auto number = [this](int i) { return ParseSearchComboNumber(dates_[i]->currentText().toStdU16String()); };
    // The order is from day, month and year, then to day, month and year.
    c.dateRange = {number(0), number(1), number(2), number(3), number(4), number(5)};
    c.fileSystem = g_SourceFileSystem.Kind();
    c.sizeEnabled = sizeBox_->isChecked();
    // Both bounds are converted with the same unit.
    const std::u16string unit = unit_->currentText().toStdU16String();
    c.lowerBytes = SearchSizeInBytes(ParseSearchSizeNumber(lower_->text().toStdU16String()), unit);
    c.upperBytes = SearchSizeInBytes(ParseSearchSizeNumber(upper_->text().toStdU16String()), unit);
    return c;
}

// These compare the global to this dialog's own worker, so a worker started by another dialog does
// not count as this dialog's.
bool AdvanceSearchFile::Searching() const { return g_SearchThread.load() == &searchWorker_; }

bool AdvanceSearchFile::SelectingAll() const { return g_SelectAllResultsThread.load() == &selectAllWorker_; }

bool AdvanceSearchFile::Opening() const { return g_PreviewThread.load() == &open_; }

bool AdvanceSearchFile::Busy() const { return Searching() || SelectingAll() || Opening(); }

// The same button starts and stops the search. The results row is shown and the dialog rearranged
// first, even when the click stops a search.
void AdvanceSearchFile::OnStartButton() {
    for (QWidget* w : {separatorTop_, static_cast<QWidget*>(selectAll_), static_cast<QWidget*>(count_),
                       static_cast<QWidget*>(countCaption_)})
        w->show();
    resultsShown_ = true;
    Arrange();
    StartOrStop();
}

// Enter is the default button's click, as it is in every dialog.
void AdvanceSearchFile::accept() { OnStartButton(); }

void AdvanceSearchFile::resizeEvent(QResizeEvent* event) {
    PromptBox::resizeEvent(event);
    LayOutControls();
    if (fit_) fit_->Apply();
}

// Does nothing while Select All runs. The worker is paused while the question is open and resumed
// if the answer is no.
void AdvanceSearchFile::StartOrStop() {
    if (SelectingAll()) return;
    if (!Searching()) {
        StartSearch();
        return;
    }
    WorkerControl& control = searchWorker_.Control();
    control.Pause();
    if (AskQuestion(QString::fromUtf16(kStopSearchQuestion)))
        StopSearch();  // the rows found so far and the count stay
    else
        control.Resume();
}

// While searching, a cancel only asks whether to stop and never closes the dialog. Otherwise, a
// running open is cancelled and awaited before the dialog closes.
void AdvanceSearchFile::reject() {
    if (SelectingAll()) return;  // Cancel waits for Select/Unselect All
    if (Searching()) {
        WorkerControl& control = searchWorker_.Control();
        control.Pause();
        if (AskQuestion(QString::fromUtf16(kStopSearchOnCancelQuestion)))
            StopSearch();
        else
            control.Resume();
        return;
    }
    if (opening_) opening_->cancel = true;
    AwaitWorker(open_);
    done(IDCANCEL);
}

// The stop face is a four-frame bitmap and the start face a three-frame one, matching the 3 given
// to AddFaceButton for the start button.
void AdvanceSearchFile::SetStartButton(bool searching) {
    start_->setText(searching ? QStringLiteral("&Stop Search") : QStringLiteral("&Start Search"));
    if (searching)
        start_->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Stop-btn.bmp")));
    else
        start_->LoadThreeFrameBitmap(ResourceFile(QStringLiteral("/SearchAdv.bmp")));
}

void AdvanceSearchFile::SetCount(int count) {
    matchCount_ = count;
    count_->setText(QString::number(count));
}

// Count, model and column fit are reset before g_SearchThread is set and the worker starts, so
// Searching() is already true for the next click. The new generation makes AddMatches drop any
// batch still posted by an earlier search.
void AdvanceSearchFile::StartSearch() {
    SetCount(0);
    SetStartButton(true);
    model_->Clear();
    fit_->Reset();
    fit_->Measure(0, 0);
    g_SearchThread = &searchWorker_;
    selectAll_->setChecked(false);
    selectAll_->setEnabled(false);
    // The worker reads these values, never the controls.
    const SearchCriteria criteria = Criteria();
    const int16_t volume = static_cast<int16_t>(g_CurrentVolumeIndex.load());
    ResultTree* tree = &page_.Tree();
    const unsigned generation = ++generation_;
    QPointer<AdvanceSearchFile> self(this);
    // The batch is shared by the worker's onMatch and both calls of send. The rows are moved into
    // a shared vector so the posted lambda stays copyable.
    auto batch = std::make_shared<MatchBatch>();
    auto send = [self, generation, batch] {
        if (batch->rows.empty()) return;
        auto rows = std::make_shared<std::vector<SearchRow>>(std::move(batch->rows));
        // A moved-from vector is valid but unspecified, so clear makes sure the next batch starts
        // empty.
        batch->rows.clear();
        batch->sent = std::chrono::steady_clock::now();
        Bridge().Post([self, generation, rows] {
            // If the dialog is gone by the time the post runs, the rows are discarded.
            if (self) self->AddMatches(generation, std::move(*rows));
        });
    };
    searchWorker_.Start(
        [criteria, tree, volume, batch, send] { SearchThreadProc(criteria, *tree, volume, *batch, send); },
        [self, generation, send] {
            // Also after a Stop: what was found until then is listed.
            send();
            Bridge().Post([self, generation] {
                if (self) self->SearchEnded(generation);
            });
        });
}

// Calls SearchEnded directly. The SearchEnded posted later by the end callback then finds
// Searching() false and returns.
void AdvanceSearchFile::StopSearch() {
    searchWorker_.Control().Cancel();
    AwaitWorker(searchWorker_);
    SearchEnded(generation_);
}

// A batch from an older generation is ignored. For example, a count of 1024 plus a batch of 300
// shows 1324.
void AdvanceSearchFile::AddMatches(unsigned generation, std::vector<SearchRow> rows) {
    if (generation != generation_) return;
    const int added = static_cast<int>(rows.size());
    model_->AddNewest(std::move(rows));
    fit_->Measure(0, added);  // the newest rows are at the top
    SetCount(matchCount_ + added);
}

void AdvanceSearchFile::SearchEnded(unsigned generation) {
    // Join waits for the finished worker before the global is cleared and Select All is enabled
    // again.
    if (generation != generation_ || !Searching()) return;
    searchWorker_.Join();
    g_SearchThread = nullptr;
    selectAll_->setEnabled(true);
    SetStartButton(false);
}

// The record's checked byte is set to 'y' or 'n' through the row's folder or file record, then the
// tick is mirrored into the tree and the page's ticks are refreshed.
void AdvanceSearchFile::OnRowTick(SearchRow& row, bool ticked) {
    ResultTree& tree = page_.Tree();
    const FileSystemKind fs = g_SourceFileSystem.Kind();
    const int16_t volume = static_cast<int16_t>(g_CurrentVolumeIndex.load());
    SetRecordTick(row.IsFolder() ? row.row.folder->checked : row.row.file->checked, ticked ? 'y' : 'n');
    MirrorListRowTick(tree, row.item, row.row, ticked, fs, volume);
    page_.RefreshTicks();
}

// Refused while a search or another Select All runs. The model's ticks change at once on the GUI
// thread, while the records and tree are updated on the worker. The start button stays disabled
// until SelectAllEnded.
void AdvanceSearchFile::OnSelectAll() {
    if (Searching() || SelectingAll()) return;
    const bool state = selectAll_->isChecked();
    g_SelectAllResultsThread = &selectAllWorker_;
    selectAll_->setEnabled(false);
    wait_->show();
    start_->EnableButton(false);
    model_->SetAllTicks(state);
    auto rows = std::make_shared<std::vector<TickedRow>>();
    // In the list's order, from the first row.
    const std::vector<SearchRow>& found = model_->FoundOrder();
    rows->reserve(found.size());
    // FoundOrder is walked backwards, which gives the rows in list order because the newest rows
    // are shown at the top. Folder rows carry item 0.
    for (auto it = found.rbegin(); it != found.rend(); ++it) rows->push_back({it->row, it->IsFolder() ? 0 : it->item});
    ResultTree* tree = &page_.Tree();
    const FileSystemKind fs = g_SourceFileSystem.Kind();
    const int16_t volume = static_cast<int16_t>(g_CurrentVolumeIndex.load());
    QPointer<AdvanceSearchFile> self(this);
    selectAllWorker_.Start(
        [rows, tree, state, fs, volume] { SelectAllResultsThreadProc(*tree, *rows, state, fs, volume); },
        [self] {
            Bridge().Post([self] {
                if (self) self->SelectAllEnded();
            });
        });
}

// Runs on the GUI thread from the worker's posted end. It undoes everything OnSelectAll disabled
// or showed.
void AdvanceSearchFile::SelectAllEnded() {
    selectAllWorker_.Join();
    g_SelectAllResultsThread = nullptr;
    selectAll_->setEnabled(true);
    wait_->hide();
    start_->EnableButton(true);
    page_.RefreshTicks();
}

void AdvanceSearchFile::OpenRow(int row) {
    SearchRow* r = model_->RowAt(row);
    // Nothing opens while Select All runs or when the row does not exist.
    if (!r || SelectingAll()) return;
    // A folder stops any search, opens in the page's tree, and the dialog closes.
    if (r->IsFolder()) {
        const TreeItem item = r->item;
        if (Searching()) StopSearch();
        page_.OpenFolderItem(item);
        done(IDCANCEL);
        return;
    }
    // The copy runs on a worker: the dialog keeps answering meanwhile. It
    // copies as a preview does, so it is one.
    if (g_PreviewThread.load()) return;
    g_PreviewThread = &open_;
    const FoundFile file = FoundFileOf(*r->row.file);
    // The progress is kept in opening_ so that reject and the destructor can set its cancel flag.
    opening_ = std::make_shared<ExtractionProgress>();
    auto progress = opening_;
    wait_->show();
    QPointer<AdvanceSearchFile> self(this);
    open_.Start([file, progress] { ExtractAndOpen(file, CurrentExtractionSource(), *progress, [] { return true; }); },
                [self] {
                    Bridge().Post([self] {
                        if (!self) return;
                        self->open_.Join();
                        g_PreviewThread = nullptr;
                        // The wait text is shared with Select All, so it stays visible while that
                        // is still running.
                        if (!self->SelectingAll()) self->wait_->hide();
                    });
                });
}

// Flips between showing and hiding the criteria once results are shown, and swaps the button's
// text and faces to match.
void AdvanceSearchFile::OnToggle() {
    expanded_ = !expanded_;
    toggle_->setText(expanded_ ? QStringLiteral("<<") : QStringLiteral(">>"));
    if (expanded_)
        SetBitmapFaces(toggle_, BmpCollapse, BmpCollapsePressed);
    else
        SetBitmapFaces(toggle_, BmpExpand, BmpExpandPressed);
    Arrange();
}

void AdvanceSearchFile::KeepPlacedSize(const QRect& room) {
    // The controls are laid out for the placed size: the user may make the
    // dialog larger, never smaller than that (nor than the desktop holds).
    setMinimumSize(std::min(initialRect_.width(), room.width()), std::min(initialRect_.height(), room.height()));
}

// For example, with a placed height h of 370: expanded with results is 1110 tall, starting 60
// pixels below the desktop's top; expanded without results is 740 tall and 185 higher; results
// alone is 820 tall.
void AdvanceSearchFile::Arrange() {
    QScreen* s = screen();
    const QRect desktop = s ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
    const int h = initialRect_.height();
    QRect place = initialRect_;
    if (expanded_) {
        // Criteria and results together, near the top of the desktop.
        place = resultsShown_ ? QRect(initialRect_.left(), desktop.top() + 60, initialRect_.width(), 3 * h)
                              : QRect(initialRect_.left(), initialRect_.top() - h / 2, initialRect_.width(), 2 * h);
        separatorCriteria_->setVisible(true);
    } else if (resultsShown_) {
        // The results take the criteria's place.
        place = QRect(initialRect_.left(), initialRect_.top() - h / 2, initialRect_.width(), 2 * h + 80);
        separatorCriteria_->setVisible(false);
    } else {
        separatorCriteria_->setVisible(false);
    }
    // Never beyond the desktop, title bar and frame included.
    const QRect frame = frameGeometry(), inner = geometry();
    // room is the desktop shrunk by the frame's margins on each side, so the whole window frame
    // fits.
    const QRect room = desktop.adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                        inner.right() - frame.right(), inner.bottom() - frame.bottom());
    // The height is capped first, so after moving the bottom up, moving the top down cannot push
    // the bottom out again.
    if (place.height() > room.height()) place.setHeight(room.height());
    if (place.bottom() > room.bottom()) place.moveBottom(room.bottom());
    if (place.top() < room.top()) place.moveTop(room.top());
    KeepPlacedSize(room);
    setGeometry(place);
    // The criteria show when expanded or before the first search; the results show once a search
    // has been started.
    criteria_->setVisible(expanded_ || !resultsShown_);
    results_->setVisible(resultsShown_);
    LayOutControls();
}

// Every position is a fixed offset. The name field is min(260, w - 470) wide, so a client 1157
// wide gives 260.
void AdvanceSearchFile::LayOutControls() {
    QWidget* c = client();
    const int w = c->width();
    int y = 10;
    auto* nameLabel = FindControl(c, IdSearchNameLabel);
    nameLabel->setGeometry(10, y + 3, 130, 20);
    name_->setGeometry(145, y, std::min(260, w - 470), 24);
    FindControl(c, IdSearchExample)->setGeometry(name_->geometry().right() + 10, y + 3, 90, 20);
    start_->move(w - 180, y);
    toggle_->move(w - 10 - toggle_->width(), y + (26 - toggle_->height()) / 2);
    y += 36;
    separatorTop_->setGeometry(10, y, w - 20, 2);
    y += 8;
    // isVisibleTo checks the panel's own flag relative to the client, so this works before the
    // dialog itself is shown.
    if (criteria_->isVisibleTo(c) || !resultsShown_) {
        criteria_->setGeometry(0, y, w, 118);
        typeBox_->setGeometry(10, 4, 80, 22);
        for (int i = 0; i < 3; ++i) radios_[i]->setGeometry(100 + 190 * i, 4, 185, 22);
        criteria_->findChild<QLabel*>(QStringLiteral("dateCaption"))->setGeometry(240, 30, 200, 18);
        dateBox_->setGeometry(10, 50, 80, 22);
        dateKind_->setGeometry(100, 50, 130, 24);
        // The "from" combos sit at x 240, 295 and 350 (the year is 70 wide), "( Between )" at 425,
        // and the "to" combos at 505, 565 and 625.
        int x = 240;
        for (int i = 0; i < 3; ++i) {
            dates_[i]->setGeometry(x, 50, i == 2 ? 70 : 50, 24);
            x += (i == 2 ? 75 : 55);
        }
        criteria_->findChild<QLabel*>(QStringLiteral("between"))->setGeometry(x, 53, 75, 18);
        x += 80;
        for (int i = 3; i < 6; ++i) {
            dates_[i]->setGeometry(x, 50, i == 5 ? 70 : 55, 24);
            x += (i == 5 ? 75 : 60);
        }
        sizeBox_->setGeometry(10, 88, 80, 22);
        criteria_->findChild<QLabel*>(QStringLiteral("sizeCaption"))->setGeometry(100, 91, 100, 18);
        lower_->setGeometry(205, 88, 80, 24);
        upper_->setGeometry(295, 88, 80, 24);
        unit_->setGeometry(385, 88, 70, 24);
        y += 120;
        separatorCriteria_->setGeometry(10, y, w - 20, 2);
        y += 8;
    }
    // The results panel runs down to 10 pixels above the client's bottom and is at least 60 tall.
    // The list leaves 44 pixels below it for the row of controls at rh - 36.
    const int bottom = c->height() - 10;
    results_->setGeometry(0, y, w, std::max(60, bottom - y));
    const int rh = results_->height();
    list_->setGeometry(10, 0, w - 20, std::max(20, rh - 44));
    const int rowY = rh - 36;
    selectAll_->setGeometry(10, rowY + 6, 160, 22);
    wait_->setGeometry(175, rowY + 8, 110, 18);
    countCaption_->setGeometry(295, rowY + 8, 100, 18);
    count_->setGeometry(395, rowY + 8, 130, 18);
    save_->move(w - 10 - save_->width(), rowY);
}

}  // namespace velm
