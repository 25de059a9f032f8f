/*
 * Runs the virtual-disk chooser window. The constructor draws a black title bar with white text, a
 * read-only path field, Browse, a note, OK and Cancel, then calls OnInitDialog. OnInitDialog
 * restores the earlier path and probes it. Browse picks a file through the test picker or Qt's
 * file dialog, hands it to storage and probes it again. probe_ is shared between Probe and OK, so
 * OK always judges the latest probe, or NotThisFormat when nothing was probed. Cancel and the
 * close box both lead to the exit question.
 */
#include "wizard/vpath_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "controls/transparent_static.h"
#include "gui/face_button.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/shared_commands.h"
#include "storage/vdisk/virtual_disk_choice.h"

namespace velm {
namespace {

// A function-local static that holds the Browse test seam; while it is empty, Browse falls back to
// QFileDialog.
VPath::FilePicker& FilePickerSlot() {
    static VPath::FilePicker picker;
    return picker;
}

}  // namespace

const QString& VPath::BrowseFilters() {
    // Every file, then the virtual-disk names. "*" is every file here (a
    // name need not hold a dot); a filter's patterns are apart by spaces.
    static const QString filters = QStringLiteral(
        "Virtual Files (*);;"
        "Virtual Files (*.vbox *.vmdk *.vhd* *.avhd* *.vdi *.hdd *.hds *.qed *.qcow)");
    return filters;
}

void VPath::SetFilePicker(FilePicker picker) { FilePickerSlot() = std::move(picker); }

VPath::VPath(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("VPath"));
    // The template's 345 x 122 dialog units in an 8-point font.
    resize(518, 190);

    auto* frame = new QGroupBox(client());
    frame->setGeometry(10, 10, 498, 100);
    auto* bar = new QFrame(client());
    SetControlId(bar, IdVPathTitleBar);
    // The bar has the frame's x, y and width, so it covers the top 22 pixels of the 100-pixel
    // frame as its title strip.
    bar->setGeometry(10, 10, 498, 22);
    bar->setAutoFillBackground(true);
    QPalette black = bar->palette();
    black.setColor(QPalette::Window, Qt::black);
    bar->setPalette(black);
    auto* title = new CTransparentStatic(QStringLiteral("Select Virtual File Path "), client());
    SetControlId(title, IdVPathTitle);
    title->setGeometry(18, 13, 300, 16);
    QPalette white = title->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(white);
    QFont titleFont(QStringLiteral("MS Shell Dlg"));
    titleFont.setPixelSize(12);
    titleFont.setBold(true);
    title->setFont(titleFont);

    path_ = new QLineEdit(client());
    SetControlId(path_, IdVPathEdit);
    path_->setObjectName(QStringLiteral("VirtualPath"));
    // It shows the chosen path; only Browse chooses one.
    path_->setReadOnly(true);
    path_->setGeometry(25, 50, 370, 26);

    CHoverButton* browse = AddFaceButton(client(), IdVPathBrowse, QStringLiteral("&Browse..."),
                                         QStringLiteral("/browse.bmp"), QRect(405, 50, 90, 26));
    connect(browse, &QAbstractButton::clicked, this, [this] { OnBnClickedBrowse(); });

    auto* note = new CLabel(QStringLiteral("Please choose virtual path for data recovery"), client());
    SetControlId(note, IdVPathNote);
    note->setGeometry(10, 118, 498, 20);
    note->SetAlign(LabelAlign::Center);
    note->setObjectName(QStringLiteral("Note"));

    CHoverButton* ok =
        AddFaceButton(client(), IdVPathOk, QStringLiteral("&OK"), QStringLiteral("/ok.bmp"), QRect(330, 150, 80, 26));
    connect(ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
    CHoverButton* cancel = AddFaceButton(client(), IdVPathCancel, QStringLiteral("&Cancel"),
                                         QStringLiteral("/cancel.bmp"), QRect(420, 150, 80, 26));
    connect(cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });

    OnInitDialog();
    // Runs after OnInitDialog because scale_ is only computed there; styling the note earlier
    // would use an unset scale.
    StyleLabel(*note, QStringLiteral("Arial"), 9, scale_.sy);
}

QString VPath::CaptionText() const { return QStringLiteral(" Virtual Path Selection"); }

void VPath::OnInitDialog() {
    const QScreen* s = screen();
    // Without a screen, both axes fall back to 96 dots per inch.
    scale_ = ScaleFactorsFor(s ? s->logicalDotsPerInchX() : 96.0, s ? s->logicalDotsPerInchY() : 96.0, false);
    // The chooser ran before with a ".vbox" file: it shows that file again.
    if (!g_VboxPath.empty()) g_VirtualDiskPath = g_VboxPath;
    if (!g_VirtualDiskPath.empty()) path_->setText(QString::fromStdString(g_VirtualDiskPath));
    ChooseVirtualDiskPath(g_VirtualDiskPath);
    // OK checks what the probe found: the path shown is probed now, so that
    // OK without Browse checks this file and not an earlier one.
    if (!g_VirtualDiskPath.empty()) Probe();
}

int VPath::DoModal() {
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

// The result is kept in probe_, which OK passes to CheckVirtualDisk.
void VPath::Probe() { probe_ = ProbeVirtualDisk(g_VirtualDiskPath); }

void VPath::OnBnClickedBrowse() {
    const QString chosen = FilePickerSlot() ? FilePickerSlot()(this, BrowseFilters())
                                            : QFileDialog::getOpenFileName(this, QString(), QString(), BrowseFilters());
    // An empty result means the picker was cancelled, so the earlier path and probe stay in force.
    if (chosen.isEmpty()) return;
    path_->setText(chosen);
    // Storage records the choice before Probe, because Probe reads g_VirtualDiskPath.
    ChooseVirtualDiskPath(chosen.toStdString());
    Probe();
}

void VPath::OnBnClickedOk() {
    // A non-empty refusal keeps the chooser open with a message and returns focus to it; only an
    // empty one ends the dialog with IDOK.
    const std::u16string refusal = CheckVirtualDisk(g_VirtualDiskPath, probe_);
    if (!refusal.empty()) {
        ShowMessage(Q(refusal));
        activateWindow();
        return;
    }
    done(IDOK);
}

void VPath::OnBnClickedCancel() { ConfirmExit(); }

void VPath::closeEvent(QCloseEvent* event) {
    // The close event is ignored so that the box never closes the dialog by itself; the exit
    // question decides instead.
    event->ignore();
    OnBnClickedCancel();
}

}  // namespace velm
