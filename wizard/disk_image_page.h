#pragma once
// The disk-image settings page of Create Disk Image: between the source page
// and the analysis page. It shows the source in a chart, lets the user choose
// where the copy goes (an image file set, or another disk that may safely
// take it), checks the target and runs the analysis page, whose imaging
// worker reads the settings this page leaves (engine/imaging/disk_image.h).
#include <QString>
#include <cstdint>
#include <functional>

#include "gui/page_look.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace velm {

class CHoverButton;
class CPieChartWnd;

enum DiskImagePageControl : int {
    IdImageTypeCaption = 1214,
    IdImageTypeList = 1006,
    IdTargetCaption = 1098,
    IdTargetDiskList = 1099,
    IdTargetPathEdit = 1037,
    IdImageBrowse = 1003,
    IdMultifileCheck = 1010,
    IdMultifileText = 1184,
    IdModelCaption = 1096,
    IdModelValue = 1094,
    IdDiskSizeCaption = 1097,
    IdDiskSizeValue = 1095,
    IdTypeExplanation = 1112,
    IdMultifileExplanation = 1113,
    IdImageStepPicture = 1162,
    IdImageBack = 1100,
    IdImageNext = 1026,
    IdImageHelp = 1013,
    IdImageChart = 1,
};

inline constexpr char16_t kChooseTargetDiskMessage[] = u"Please choose target disk.";
inline constexpr char16_t kTargetPathMissingMessage[] = u"Target path does not exist. Please choose correct path.";
inline constexpr char16_t kNoSpaceQuestion[] = u"Destination does not contain adequate space. Do you want to continue.";

// Makes this page the one that the source page's Next runs in Create Disk Image mode.
void InstallDiskImagePage();

// The question before a disk is overwritten.
QString TargetDiskQuestion(const QString& entry, const QString& model);
// The path Browse writes for a chosen folder: the folder, "/" unless it ends
// with one, and "DiskImage.dmg".
QString BrowsedImagePath(const QString& folder);
// The folder Next tests for an image path: the part before the last "/" when
// ".dmg" comes after the path's third character, else the whole path.
QString ImageTargetTestedFolder(const QString& path);

class CreateDiskImage : public VelmDialog {
    Q_OBJECT
public:
    explicit CreateDiskImage(QWidget* parent = nullptr);

    void OnNext();
    void OnBrowse();
    void OnTypeChanged();
    void reject() override { done(IDCANCEL_); }  // Back and Esc: no question

    QComboBox* TypeList() const { return type_; }
    QComboBox* TargetList() const { return targets_; }
    QLineEdit* PathEdit() const { return path_; }
    QCheckBox* Multifile() const { return multifile_; }
    CPieChartWnd* Chart() const { return chart_; }
    QString ControlText(int id) const;
    // Test seam: the folder chooser (null: Qt's own).
    static void SetFolderChooser(std::function<QString(QWidget*)> chooser);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static constexpr int IDCANCEL_ = 2;
    void OnInitDialog();
    void FillTargetList();
    void ShowTargetDisk();
    void ShowSourceChart();
    void RunAnalysis();

    QComboBox* type_ = nullptr;
    QComboBox* targets_ = nullptr;
    QLineEdit* path_ = nullptr;
    QCheckBox* multifile_ = nullptr;
    CHoverButton* browse_ = nullptr;
    CHoverButton* back_ = nullptr;
    CHoverButton* next_ = nullptr;
    CPieChartWnd* chart_ = nullptr;
};

}  // namespace velm
