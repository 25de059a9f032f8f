#pragma once
// The recovery filter dialog: the deleted-data option and the date ranges
// take effect as they are chosen, the extension list when the dialog ends
// with Apply; Cancel puts back what the dialog found when it opened. Every
// opening starts without an extension filter.
#include <QStringList>
#include <array>

#include "engine/save/recovery_filter.h"
#include "gui/message_boxes.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace velm {

// Positions of the six date selectors (from day, month, year, to day, month,
// year); position d means day d + 1, month m + 1, year 1970 + y.
struct DateSelection {
    int fromDayPos = 0, fromMonthPos = 0, fromYearPos = 0;
    int toDayPos = 0, toMonthPos = 0, toYearPos = 0;
    bool operator==(const DateSelection&) const = default;
};
extern DateSelection g_ModifiedDateSelection;
extern DateSelection g_CreatedDateSelection;
extern DateSelection g_AccessedDateSelection;

enum DataSavingSettingsControl : int {
    IdIncludeDeleted = 1060,
    IdExcludeDeleted = 1061,
    IdDeletedOnly = 1062,
    IdExtensionEdit = 1037,
    IdAddExtension = 1073,
    IdRemoveExtension = 1074,
    IdExtensionList = 1081,
    IdDateKind = 1092,
    IdFromDay = 1008,
    IdFromMonth = 1010,
    IdFromYear = 1011,
    IdToDay = 1006,
    IdToMonth = 1007,
    IdToYear = 1009,
};

inline constexpr char16_t kTooManyExtensions[] = u"Cannot add more extensions.";
inline constexpr char16_t kExtensionTooLong[] = u"Extension should not exceed more than 4 characters.";
inline constexpr char16_t kExtensionBlank[] = u"Extension should not contain blank space.";
inline constexpr char16_t kExtensionDot[] =
    u"Do not include \".\" (DOT) in extension. Enter extensions like this : tmp,html,bak etc..";
inline constexpr char16_t kExtensionStar[] =
    u"Do not include \"*\" in extension. Enter extensions like this : tmp,html,bak etc..";
inline constexpr char16_t kExtensionExists[] = u"This extension already exist. Enter different extension.";

class DataSavingSettings : public PromptBox {
    Q_OBJECT
public:
    explicit DataSavingSettings(QWidget* parent = nullptr);
    void accept() override;  // Apply
    void reject() override;  // Cancel, Esc, the close box

    // The checks of "&>>" on the typed text: the message that refuses it,
    // empty when it may be added (an empty text is refused without one).
    QString AddRefusal(const QString& text) const;
    const QStringList& WorkingList() const { return working_; }

protected:
    void OnInitDialog() override;
    QString CaptionText() const override;

private:
    void OnAdd();
    void OnRemove();
    void ShowDateKind(int kind);
    void OnDateSelectorChange();
    DateSelection& SelectionOf(int kind);
    DateRange& RangeOf(int kind);

    std::array<QRadioButton*, 3> deleted_{};
    QLineEdit* edit_;
    QPushButton* add_;
    QPushButton* remove_;
    QListWidget* list_;
    QComboBox* kind_;
    std::array<QComboBox*, 6> dates_{};  // from day, month, year, to day, month, year
    QStringList working_;
    bool showing_ = false;

    struct Snapshot {
        int deletedFilter, selectionMode, fatChainSource;
        DateRange modified, created, accessed;
        DateSelection modifiedSel, createdSel, accessedSel;
    } snapshot_{};
};

}  // namespace velm
