#pragma once
// The search dialog of the result page: a name pattern and, ticked on, a
// deleted state, a date range on one of the three times and a size range;
// the search runs on a worker over the found lists and adds its matches to
// a list, newest first. Ticking a row marks the records and the page's tree
// as ticking on the page would; Select/Unselect All ticks every row on a
// worker of its own; Open shows a folder on the page or copies a file out and
// opens it; Save saves what is ticked.
#include <QString>
#include <memory>
#include <vector>

#include "engine/search/match.h"
#include "gui/message_boxes.h"
#include "platform/worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace velm {

class CColoredListCtrl;
class CHoverButton;
class ColumnFitter;
class ExtractionProgress;
class SearchResultModel;
class ViewDataInControls;
struct SearchRow;

enum SearchDialogControl : int {
    IdSearchNameLabel = 1118,
    IdSearchNameEdit = 1117,
    IdSearchExample = 1228,
    IdStartSearch = 1,
    IdTypeBox = 1125,
    IdIncludeDeletedRadio = 1115,
    IdExcludeDeletedRadio = 1061,
    IdOnlyDeletedRadio = 1116,
    IdDateBox = 1120,
    IdDateKindCombo = 1126,
    IdFromDayCombo = 1127,
    IdFromMonthCombo = 1128,
    IdFromYearCombo = 1129,
    IdToDayCombo = 1130,
    IdToMonthCombo = 1132,
    IdToYearCombo = 1133,
    IdSizeBox = 1123,
    IdLowerSizeEdit = 1121,
    IdUpperSizeEdit = 1122,
    IdSizeUnitCombo = 1124,
    IdSearchResultList = 1002,
    IdSelectAllBox = 1187,
    IdSelectAllWait = 1188,
    IdMatchCaption = 1236,
    IdMatchCount = 1154,
    IdExpandToggle = 1232,
    IdSearchSave = 1003,
    IdSeparatorTop = 1207,
    IdSeparatorCriteria = 1233,
};
inline constexpr char16_t kStopSearchQuestion[] = u"Do you want to stop data searching.";
inline constexpr char16_t kStopSearchOnCancelQuestion[] = u"Do you want to stop this process.";

class AdvanceSearchFile : public PromptBox {
    Q_OBJECT
public:
    explicit AdvanceSearchFile(ViewDataInControls& page, QWidget* parent = nullptr);
    ~AdvanceSearchFile() override;

    void accept() override;  // Enter: as button 1
    void reject() override;  // Esc, the close box: stop question or end

    // The criteria as the controls hold them, copied into a plain value.
    SearchCriteria Criteria() const;
    // Button 1: shows the results and starts (or stops) a search.
    void OnStartButton();
    bool Searching() const;
    bool SelectingAll() const;
    // A file row's copy for Open runs.
    bool Opening() const;
    // A search, a select-all or an open is still running.
    bool Busy() const;
    int MatchCount() const { return matchCount_; }
    SearchResultModel& Results() { return *model_; }
    CColoredListCtrl& ResultList() { return *list_; }
    bool Expanded() const { return expanded_; }

    void OnSelectAll();
    // Opens the row: a folder on the result page (the dialog ends), a file
    // with the desktop's program after it was copied out.
    void OpenRow(int row);
    void OnToggle();

protected:
    void OnInitDialog() override;
    QString CaptionText() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // OnOK: starts a search, or asks whether to stop the running one.
    void StartOrStop();
    void StartSearch();
    void StopSearch();
    void SearchEnded(unsigned generation);
    void AddMatches(unsigned generation, std::vector<SearchRow> rows);
    void SetCount(int count);
    void SetStartButton(bool searching);
    void OnCriteriaBox(int box);
    void OnRowTick(SearchRow& row, bool ticked);
    void SelectAllEnded();
    void KeepPlacedSize(const QRect& room);
    void Arrange();
    void LayOutControls();

    ViewDataInControls& page_;
    SearchResultModel* model_;
    CColoredListCtrl* list_;
    CHoverButton* start_;
    QLineEdit* name_;
    QCheckBox* typeBox_;
    QRadioButton* radios_[3];
    QCheckBox* dateBox_;
    QComboBox* dateKind_;
    QComboBox* dates_[6];
    QCheckBox* sizeBox_;
    QLineEdit* lower_;
    QLineEdit* upper_;
    QComboBox* unit_;
    QCheckBox* selectAll_;
    QLabel* wait_;
    QLabel* countCaption_;
    QLabel* count_;
    CHoverButton* toggle_;
    CHoverButton* save_;
    QWidget* criteria_;
    QWidget* results_;
    QWidget* separatorTop_;
    QWidget* separatorCriteria_;
    std::unique_ptr<ColumnFitter> fit_;
    QRect initialRect_;
    bool expanded_ = false;
    bool resultsShown_ = false;
    unsigned generation_ = 0;
    int matchCount_ = 0;
    // g_SearchThread and g_SelectAllResultsThread (results/result_state.h)
    // point at these while they run.
    WorkerThread searchWorker_;
    WorkerThread selectAllWorker_;
    WorkerThread open_;
    std::shared_ptr<ExtractionProgress> opening_;
};

}  // namespace velm
