#pragma once
// The source page: the device tree on the left, the information pane with the
// "Drive Information" chart on the right, the range fields of the whole-disk
// modes, and Next, which checks the choice and runs the next step.
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "gui/page_factories.h"
#include "gui/page_look.h"
#include "gui/source_choice.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace velm {

class CFolderTreeCtrl;
class CHoverButton;
class CLabel;
class CPieChartWnd;

enum SourcePageControl : int {
    IdSourceNext = 1,
    IdSourceBack = 1100,
    IdSourceHelp = 1013,
    IdSourceLoadLog = 1020,
    IdSourceSaveLog = 1021,
    IdSourceSettings = 1022,
    IdSourceSearch = 1023,
    IdSourceTitle = 1190,
    IdInfoLine1 = 1192,
    IdInfoLine2 = 1195,
    IdInfoLine3 = 1197,
    IdInfoLine4 = 1198,
    IdInfoLine5 = 1199,
    IdInfoLine6 = 1200,
    IdInfoLine7 = 1201,
    IdInfoFrame = 1202,
    IdSelectRange = 1267,
    IdStartRangeLabel = 1208,
    IdEndRangeLabel = 1209,
    IdFileSystemLabel = 1210,
    IdStartRangeEdit = 1029,
    IdEndRangeEdit = 1030,
    IdFileSystemCombo = 1268,
    IdRangeFrame = 1269,
    IdDriveChart = 1,
};

// The pages that follow the source page and are built elsewhere; null
// factories make Next say that the step is not available yet. Without an
// analysis page factory (gui/page_factories.h) Next runs RecoveryAnalysis.
void SetPartitionListFactory(PageFactory factory);
void SetDiskImageSettingsFactory(PageFactory factory);

// Makes the main dialog's mode buttons run this page.
void InstallSourcePage();

// The source page's device path from g_SourceName: "Disk" + a number selects
// that physical disk, anything else is a drive item ending in "(X:)".
void BuildDevicePath();
// The Data menu's "&Virtual Disk...".
inline constexpr int CmdVirtualDisk = 32801;
// Colour index of the drive chart's colour table (after index 25 comes 0
// again), as an opaque ARGB value.
quint32 PartitionChartColour(int index);
// One slice for each partition of the disk's table in chart: its share of the
// disk's size in the geometry cache (0 when the cache has none), named
// "Selected Partition n" for selected and "Partition n" for the others,
// coloured from the table from firstColour on.
void AddPartitionSlices(CPieChartWnd& chart, int disk, int selected, int firstColour);
// The size text of the panes: "%.1f" with " TB", " GB", " MB" or " KB"; "0"
// for zero (the analysis page's rule).
QString DeviceSizeText(double bytes);

// The Next button of the live source page, published as the page starts:
// Enter starts a run only when it has the keyboard focus.
extern CHoverButton* g_SourceNextButton;

class DeletedFilesRecovery : public VelmDialog, public SourcePanes {
    Q_OBJECT
public:
    explicit DeletedFilesRecovery(QWidget* parent = nullptr);
    ~DeletedFilesRecovery() override;

    // The panes.
    void ShowDriveInformation(int disk) override;
    void ShowVolumeInformation(const QString& itemText) override;
    void ShowPartitionInformation() override;
    void ShowImageFileTimes(const QString& path) override;
    // The virtual-disk chooser (the "Virtual Disk" heading, the Data menu).
    void ChooseVirtualDisk() override;
    QWidget* PickerParent() override { return this; }
    void ShowPartitionChart(int disk, int selected);
    void ShowVolumeChart(double total, double used, double free);
    void EnableRangeFields();

    // Next.
    void OnOK();
    void accept() override { OnOK(); }
    void reject() override;  // Esc, close box: the exit question
    void OnBack();
    // Load Log: a scan log instead of a scan (button and menu item).
    void OnLoadLog();

    CFolderTreeCtrl* Tree() const { return tree_; }
    CPieChartWnd* Chart() const { return chart_; }
    QLabel* InfoLine(int id) const;
    QLineEdit* StartEdit() const { return startEdit_; }
    QLineEdit* EndEdit() const { return endEdit_; }
    QComboBox* FileSystemCombo() const { return fsCombo_; }
    QCheckBox* SelectRange() const { return selectRange_; }
    CHoverButton* NextButton() const { return next_; }
    // The tree is filled at the first paint; tests may ask for it at once.
    void FillTreeOnce();
    int ListedDisks() const { return listedDisks_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void LayoutInformationPane();
    QRect ClientArea() const;
    void FillTree();
    void OnCommand(int command);
    void SetLine(int id, const QString& text, bool secondLineWide = false);
    // Places the pane's shown lines one below the other from below the chart.
    void ArrangeLines();
    int LineStep() const;
    // The drive pane of a drive that tells nothing: its name and captions.
    void ShowUnknownVolume(const QString& itemText);
    void FillRangeFields(bool comboForAnyName);
    void RunNextStep();
    void RunLoggedAnalysis();
    void RunAnalysisPage();
    void RunFollowingPage(PageFactory& factory, const QString& what);
    void Message(const QString& text);
    void AddVirtualDiskMenuItem();
    void EndVirtualSource();

    CFolderTreeCtrl* tree_ = nullptr;
    CHoverButton* next_ = nullptr;
    CHoverButton* back_ = nullptr;
    CPieChartWnd* chart_ = nullptr;
    std::array<QLabel*, 7> lines_{};
    QGroupBox* infoFrame_ = nullptr;
    QGroupBox* rangeFrame_ = nullptr;
    QCheckBox* selectRange_ = nullptr;
    CLabel* rangeLabels_[3] = {};
    QLineEdit* startEdit_ = nullptr;
    QLineEdit* endEdit_ = nullptr;
    QComboBox* fsCombo_ = nullptr;
    bool treeFilled_ = false;
    int listedDisks_ = 0;
    int paneX_ = 0, paneTop_ = 0, chartBottom_ = 0, chartIndent_ = 0;
    int lineFontPixels_ = 14;
};

}  // namespace velm
