#include "results/target_folder_dialog.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "controls/transparent_static.h"
#include "engine/found/result_tree.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "results/copy_progress_dialog.h"
#include "results/filter_dialog.h"
#include "results/result_state.h"
#include "results/size_evaluation.h"

namespace velm {
namespace {

int RunEvaluation(ResultTree* tree) {
    CalculateDataSize dialog(nullptr, tree);
    return dialog.DoModal();
}

int RunCopy(ResultTree* tree) {
    DataCopyProgress dialog(nullptr, tree);
    return dialog.DoModal();
}

DataCopyPath::Step g_Evaluate = &RunEvaluation;
DataCopyPath::Step g_Copy = &RunCopy;

// The path itself when something stands there, else its nearest ancestor
// that exists: where a target folder still to be made would go.
std::string NearestExistingEntry(std::string path) {
    for (int depth = 0; depth < 4096 && !path.empty(); ++depth) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (PathEntryExists(path)) return path;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {};
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return {};
}

// Makes the missing folders of the path as typed. Always 1: the caller looks
// for the folder afterwards, since a part of the path may stand as a file.
int CreateTargetFolder(const std::string& path) {
    CreateFolderPath(path);
    return 1;
}

}  // namespace

void DataCopyPath::SetStepsForTest(Step evaluate, Step copy) {
    g_Evaluate = evaluate ? evaluate : &RunEvaluation;
    g_Copy = copy ? copy : &RunCopy;
}

QString FreeSpaceSizeText(uint64_t bytes) {
    QString text = QString::fromStdU16String(CopySizeText(bytes, /*withIn=*/false));
    text.chop(QStringLiteral(" size").size());
    return text;
}

QString FreeSpaceQuestion(uint64_t bytes) {
    return QStringLiteral("Insufficient free space on destination drive. ") +
           QStringLiteral("Selected file/folder requires ") + FreeSpaceSizeText(bytes) +
           QStringLiteral(" of free space. Press Yes if you want continue with it.");
}

std::optional<uint64_t> FreeDiskSpace(const QString& path) {
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!GetFileSystemSpace(path.toStdString(), freeBytes, totalBytes)) return std::nullopt;
    return freeBytes;
}

DataCopyPath::DataCopyPath(QWidget* parent, ResultTree* tree)
    : PromptBox(parent), tree_(tree ? tree : g_ResultTree.load()) {
    if (tree_) {
        tree_->selectedFileCount = 0;
        tree_->selectedByteTotal = 0;
    }
    ResetSaveRequest();
    enterAccepts_ = true;
    setWindowTitle(QStringLiteral(" Data Recovery Path Selection"));
    resize(450, 190);
    QWidget* c = client();
    auto* heading = new CTransparentStatic(c);
    SetControlId(heading, IdPathHeading);
    heading->setText(QStringLiteral("Select Data Recovery Path "));
    heading->setGeometry(15, 10, 300, 20);
    QFont bold(QStringLiteral("MS Shell Dlg"));
    bold.setPixelSize(12);
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    edit_ = new QLineEdit(c);
    SetControlId(edit_, IdPathEdit);
    edit_->setMaxLength(260);
    edit_->setGeometry(15, 40, 320, 24);
    AddFaceButton(c, IdBrowseButton, QStringLiteral("&Browse..."), QStringLiteral("/browse.bmp"),
                  QRect(345, 39, 90, 26));
    auto* note = new CLabel(c);
    SetControlId(note, IdPathNote);
    note->setText(QStringLiteral("Note : Please choose different data recovery path for recovery.  "));
    note->setGeometry(15, 75, 420, 30);
    AddFaceButton(c, IdSettingsButton, QStringLiteral("&Settings..."), QStringLiteral("/Settings_btn.bmp"),
                  QRect(15, 140, 100, 26), 4);
    AddFaceButton(c, IDOK, QStringLiteral("&OK"), QStringLiteral("/ok.bmp"), QRect(245, 140, 90, 26));
    AddFaceButton(c, IDCANCEL, QStringLiteral("&Cancel"), QStringLiteral("/cancel.bmp"), QRect(345, 140, 90, 26));
    connect(FindControl<QAbstractButton>(c, IdBrowseButton), &QAbstractButton::clicked, this, &DataCopyPath::OnBrowse);
    connect(FindControl<QAbstractButton>(c, IdSettingsButton), &QAbstractButton::clicked, this, [] {
        DataSavingSettings settings;
        settings.DoModal();
    });
    connect(FindControl<QAbstractButton>(c, IDOK), &QAbstractButton::clicked, this, &DataCopyPath::accept);
    connect(FindControl<QAbstractButton>(c, IDCANCEL), &QAbstractButton::clicked, this, &DataCopyPath::reject);
}

QString DataCopyPath::CaptionText() const { return QStringLiteral(" Data Recovery Path Selection"); }

void DataCopyPath::OnInitDialog() {
    if (auto* note = FindControl<CLabel>(client(), IdPathNote))
        note->SetFontName(QStringLiteral("Arial"))
            .SetFontSize(LabelPointSize(false))
            .SetFontBold(true)
            .SetTransparent(true);
    if (auto* settings = FindControl<CHoverButton>(client(), IdSettingsButton)) settings->EnableButton(true);
}

void DataCopyPath::OnBrowse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), path);
    if (chosen.isEmpty()) return;
    path = chosen;
    edit_->setText(path);
}

void DataCopyPath::accept() {
    path = edit_->text().left(260);
    if (path.isEmpty()) {
        ShowMessage(QString::fromUtf16(kSelectPathMessage));
        return;
    }
    const std::string target = path.toStdString();
    // Saving onto the device being recovered, or among the source's own
    // files, could overwrite what is recovered: asked before a folder is made,
    // so that a refused target leaves nothing behind.
    const std::u16string problem = TargetFolderProblem(target);
    if (!problem.empty()) {
        ShowMessage(QString::fromStdU16String(problem));
        return;
    }
    // The target must be a folder, or one that can be made where nothing
    // stands: an existing file of that name (or of a level above it) is
    // neither written into nor replaced.
    const std::string existing = NearestExistingEntry(target);
    if (existing.empty() || !IsFolder(existing)) {
        ShowMessage(QString::fromUtf16(kSelectPathMessage));
        return;
    }
    g_Evaluate(tree_);
    const int count = tree_ ? tree_->selectedFileCount.load() : 0;
    if (count <= 0) {
        ShowMessage(QString::fromUtf16(kNothingSelectedMessage));
        done(IDOK);
        return;
    }
    const uint64_t total = tree_->selectedByteTotal.load();
    // The space of the file system the folder is (or will be) made on. Free
    // space that cannot be read counts as none: the user decides.
    const uint64_t free = FreeDiskSpace(QString::fromStdString(existing)).value_or(0);
    if (free <= total) {
        if (!AskQuestion(FreeSpaceQuestion(total))) return;
    }
    // Made only now, so that a No above leaves nothing behind.
    if (!PathEntryExists(target)) CreateTargetFolder(target);
    if (!IsFolder(target)) {
        ShowMessage(QString::fromUtf16(kSelectPathMessage));
        return;
    }
    g_SaveTargetPath = path;
    hide();
    g_Copy(tree_);
    done(IDOK);
}

}  // namespace velm
