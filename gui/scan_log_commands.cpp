#include "gui/scan_log_commands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "engine/scan_log/scan_log.h"
#include "gui/app_state.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/source_choice.h"
#include "platform/bridge.h"
#include "platform/worker.h"
#include "storage/source_state.h"

namespace velm {

namespace {

// Qt's save dialog, asking about the file that is written: the log's name is
// the chosen one with the log's extension (ScanLogFileName), so the question
// whether to replace a file that stands there is about that name, never
// about the chosen one (a disk image "PhysicalDrive0" beside which
// "PhysicalDrive0.zvrt" is written).
class ScanLogSaveDialog : public QFileDialog {
public:
    explicit ScanLogSaveDialog(QWidget* parent) : QFileDialog(parent) {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilter(QStringLiteral("*.zvrt"));
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::DontConfirmOverwrite);
    }
    // The path of the log, once the dialog was accepted.
    const QString& LogPath() const { return logPath_; }

    void accept() override {
        const QStringList chosen = selectedFiles();
        // An empty name, or a folder the dialog opens: the dialog's own business.
        if (chosen.isEmpty() || chosen.front().isEmpty() || QFileInfo(chosen.front()).isDir())
            return QFileDialog::accept();
        const QString named = QString::fromStdString(ScanLogFileName(chosen.front().toStdString()));
        const QFileInfo written(named);
        if (written.exists() && !written.isDir() &&
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1 already exists.\nDo you want to replace it?").arg(written.fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        logPath_ = named;
        QFileDialog::accept();
    }

private:
    QString logPath_;
};

std::optional<QString> QtPicker(QWidget* parent, bool save) {
    if (save) {
        ScanLogSaveDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.LogPath();
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.zvrt"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

ScanLogPicker& Picker() {
    static ScanLogPicker picker;
    return picker;
}

std::optional<QString> Pick(QWidget* parent, bool save) {
    return Picker() ? Picker()(parent, save) : QtPicker(parent, save);
}

// The writer's worker; non-null while a log is written (the busy guard).
WorkerThread g_SaveLogWorker;
std::atomic<WorkerThread*> g_SaveLogThread{nullptr};

}  // namespace

void SetScanLogPicker(ScanLogPicker picker) { Picker() = std::move(picker); }

bool ScanLogWriterRunning() { return g_SaveLogThread.load() != nullptr; }

void AwaitScanLogWriter() {
    if (!ScanLogWriterRunning()) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (!ScanLogWriterRunning()) loop.quit();
    });
    poll.start(5);
    loop.exec();
}

void SaveScanLogThreadProc(QWidget* owner) {
    if (ScanLogWriterRunning()) return;
    const std::optional<QString> chosen = Pick(owner, true);
    if (!chosen) return;
    if (chosen->isEmpty()) {
        ShowMessage(QString::fromUtf16(kScanLogNoPathText));
        return;
    }
    ScanLogStage stage = ScanLogStage::SavedFromResultView;
    if (g_WizardPage.load() != WizardPageKind::ResultsView) {
        stage = ScanLogStage::SavedFromPartitionList;
        g_WizardPage = WizardPageKind::PartitionList;
    }
    ScanLogHeader header = CaptureScanLogHeader(stage);
    header.diskModel = g_SourceDiskModel;
    header.diskNumber = g_SourceDiskNumber.load();
    header.partitionIndex = g_SourcePartitionIndex.load();
    const std::string path = ScanLogFileName(chosen->toStdString());

    g_SaveLogThread = &g_SaveLogWorker;
    QPointer<QWidget> page(owner);
    g_SaveLogWorker.Start(
        [path, header] {
            std::u16string refusal;
            if (!WriteScanLog(path, header, &refusal)) TellUser(refusal.empty() ? kScanLogCreateErrorText : refusal);
        },
        [page] {
            Bridge().Post([page] {
                g_SaveLogWorker.Join();
                g_SaveLogThread = nullptr;
                if (page) page->update();
            });
        });
}

bool LoadScanLog(QWidget* owner, bool sourceSelected) {
    const std::optional<QString> chosen = Pick(owner, false);
    if (!chosen) return false;
    if (chosen->isEmpty()) {
        ShowMessage(QString::fromUtf16(kScanLogNoPathText));
        return false;
    }
    const std::string path = chosen->toStdString();
    LoadedScanLog log;
    // The log replays on the source selected, and only when it is the log's.
    ScanLogSource source;
    source.diskModel = g_SourceDiskModel;
    source.driveLetter = g_SourceDriveLetter.load();
    source.volumeThere = [sourceSelected](const LoadedScanLog& loaded) {
        return sourceSelected && ScanLogVolumeOnSource(loaded);
    };
    ScanLogStatus status = ReadScanLogFile(path, source, log);
    // With no disk selected no disk was asked for the volume: what is
    // missing is the device itself.
    if (status == ScanLogStatus::WrongVolume && !sourceSelected) status = ScanLogStatus::WrongDevice;
    if (status != ScanLogStatus::Loaded) {
        if (status != ScanLogStatus::UnknownStage) ShowMessage(QString::fromUtf16(ScanLogStatusText(status)));
        return false;
    }
    CommitScanLog(log, path);
    const ScanLogHeader& h = log.header;
    g_SourceDiskNumber = h.diskNumber;
    g_SourcePartitionIndex = h.partitionIndex;
    g_WholeDiskMode = h.stage == ScanLogStage::SavedFromPartitionList ? 1 : 0;
    g_RecoveryKind = h.rangeScan       ? RecoveryKind::PartitionData
                     : h.formattedScan ? RecoveryKind::FormattedData
                                       : RecoveryKind::DeletedData;
    return true;
}

}  // namespace velm
