#pragma once
// The virtual-disk chooser: the user picks a virtual-disk file (or a ".vbox"
// machine file, replaced by the disk it names), Browse probes it with the
// readers, OK checks it and closes once the file can be read. The decisions
// are storage's (storage/vdisk/virtual_disk_choice.h); this is their window.
#include <QString>
#include <functional>

#include "gui/page_look.h"
#include "storage/vdisk/virtual_disk.h"

class QLineEdit;

namespace velm {

enum VPathControl : int {
    IdVPathNote = 1221,
    IdVPathTitle = 1091,
    IdVPathEdit = 1080,
    IdVPathBrowse = 1003,
    IdVPathOk = 1,
    IdVPathCancel = 2,
    IdVPathTitleBar = 1261,
};

class VPath : public VelmDialog {
    Q_OBJECT
public:
    explicit VPath(QWidget* parent = nullptr);
    QString CaptionText() const override;
    // Runs the chooser modally: IDOK once a readable disk was chosen. Cancel
    // asks the exit question and leaves the chooser open on No.
    int DoModal();

    void OnBnClickedBrowse();
    void OnBnClickedOk();
    void OnBnClickedCancel();
    void accept() override { OnBnClickedOk(); }
    void reject() override { OnBnClickedCancel(); }

    QLineEdit* PathEdit() const { return path_; }
    ImageOpenResult ProbeResult() const { return probe_; }

    // The file dialog's two filters.
    static const QString& BrowseFilters();
    // Test seam for Browse: returns the chosen path ("" when cancelled); null
    // restores Qt's file dialog.
    using FilePicker = std::function<QString(QWidget* owner, const QString& filters)>;
    static void SetFilePicker(FilePicker picker);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void Probe();

    QLineEdit* path_ = nullptr;
    ImageOpenResult probe_ = NotThisFormat;
};

}  // namespace velm
