/*
 * Runs the wizard's recovery-analysis step. The page lays out a frame of progress rows, picks a
 * scan worker from the global scan settings, runs it on its own thread, and then reads the end
 * flags to decide whether to show the result page or close. The worker talks to the page through
 * host calls such as UpdateProgress, SetControlText and StartTimer. These post tasks to the GUI
 * thread, and each task holds the shared Token, so it runs only while the page exists. Progress
 * reports are merged, so a refresh already queued shows the newest figures. Pause, Stop and Back
 * hold the worker at its pause gate while a question is asked.
 */
#include "wizard/analysis_page.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>

#include "controls/gradient_progress.h"
#include "controls/hover_button.h"
#include "controls/label.h"
#include "controls/transparent_static.h"
#include "engine/found/candidates.h"
#include "engine/imaging/disk_image.h"
#include "engine/fat/deleted_scan.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/save/state.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/shared_commands.h"
#include "gui/source_choice.h"
#include "platform/bridge.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "wizard/toolbar_row.h"

namespace velm {

// Set to this page's worker by StartWorker. It is cleared by OnWorkerEnded or CancelWorkerAndWait,
// and each of them clears it only if it still points at this page's worker.
std::atomic<WorkerThread*> g_ScanThread{nullptr};
// Set in OnInitDialog. The destructor clears it only if it still names this page.
RecoveryAnalysis* g_AnalysisDialog = nullptr;

namespace {

// A function-local static that SetTickSource can fill. While it is empty, Now falls back to the
// built-in clock.
std::function<uint64_t()>& TickSource() {
    static std::function<uint64_t()> ticks;
    return ticks;
}

// Returns milliseconds. The fallback clock starts on first use, so only differences between
// readings mean anything, as ElapsedMs uses them.
uint64_t Now() {
    if (TickSource()) return TickSource()();
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<uint64_t>(clock.elapsed());
}

constexpr char16_t kBackQuestion[] = u"Do you want to go back to Previous Step.";
constexpr char16_t kStopQuestion[] =
    u"Do you want to stop Recovery analysis. This may show incomplete data && you may need to run this step again.";
constexpr char16_t kCloseQuestion[] = u"Do you want to exit from Quendrallo.";
constexpr char kTotalSizeCaption[] = "Total Size                   ";
constexpr char kCurrentSectorCaption[] = "Current Sector               ";
constexpr char kIndexesFoundCaption[] = "Indexes Found               ";

// Paired by index with kCaptionIds: time, total size, folders, files, last name. Layout,
// ShowProgress and OnHideDetails show and hide the rows through these two arrays.
constexpr int kValueIds[5] = {
    static_cast<int>(AnalysisControl::ClockValue), static_cast<int>(AnalysisControl::TotalSizeValue),
    static_cast<int>(AnalysisControl::FoldersFoundValue), static_cast<int>(AnalysisControl::FilesFoundValue),
    static_cast<int>(AnalysisControl::LastNameValue)};
// The last entry is a plain number, which Layout gives to the "Last Name" caption.
constexpr int kCaptionIds[5] = {IdTimeCaption, static_cast<int>(AnalysisControl::TotalSizeCaption),
                                static_cast<int>(AnalysisControl::FoldersFoundCaption),
                                static_cast<int>(AnalysisControl::FilesFoundCaption), 1042};


// The mode the user chose in the main dialog, as the window's caption names
// it too.
QString ModeName(RecoveryKind kind) {
    // An unlisted kind gives an empty string, so the Mode label then shows only its prefix.
    switch (kind) {
        case RecoveryKind::DeletedData: return QStringLiteral("Deleted Data Recovery");
        case RecoveryKind::FormattedData: return QStringLiteral("Formatted Data Recovery");
        case RecoveryKind::PartitionData: return QStringLiteral("Partition Data Recovery");
        case RecoveryKind::RawData: return QStringLiteral("Raw Data Recovery");
        case RecoveryKind::DiskImage: return QStringLiteral("Create Disk Image");
        default: return {};
    }
}

}  // namespace

// Every posted task holds a shared_ptr copy of this token, so it outlives the page. The destructor
// clears page, after which queued tasks run nothing.
struct RecoveryAnalysis::Token {
    RecoveryAnalysis* page = nullptr;  // GUI thread only
};

void InstallAnalysisPage() {
    // Each use of the factory builds a fresh page, and so a fresh run.
    SetAnalysisPageFactory([] { return std::make_unique<RecoveryAnalysis>(); });
}

void RecoveryAnalysis::SetTickSource(std::function<uint64_t()> ticks) { TickSource() = std::move(ticks); }

// Disk-image mode takes precedence. On NTFS: a range scan on pass 1 dumps the partition; a scan
// that is neither formatted nor a range is a deleted scan; any other case, such as a range on pass
// 0, is a signature search. On FAT: a range on pass 0 or 1 searches partitions, a range on pass 2
// or later runs nothing, and otherwise formatted or deleted is chosen. Any other file system runs
// nothing.
AnalysisWorkerKind ChooseAnalysisWorker() {
    if (g_DiskImageMode.load()) return AnalysisWorkerKind::DiskImage;
    const bool range = g_RangeScan.load() != 0, formatted = g_FormattedScan.load() != 0;
    const int pass = g_PartitionPass.load();
    if (g_SourceFileSystem.IsNtfs()) {
        if (range && pass == 1) return AnalysisWorkerKind::NtfsPartitionDump;
        if (!formatted && !range) return AnalysisWorkerKind::NtfsDeleted;
        return AnalysisWorkerKind::NtfsSignature;
    }
    if (g_SourceFileSystem.IsFat()) {
        if (range && pass <= 1) return AnalysisWorkerKind::FatPartitionSearch;
        if (range) return AnalysisWorkerKind::None;
        if (formatted) return AnalysisWorkerKind::FatFormatted;
        return AnalysisWorkerKind::FatDeleted;
    }
    return AnalysisWorkerKind::None;
}

// Maps a worker kind to the code that runs on the worker thread. None, and any unlisted kind, give
// an empty function, so OnInitDialog starts no worker.
ScanWorker AnalysisWorkerProc(AnalysisWorkerKind kind) {
    switch (kind) {
        case AnalysisWorkerKind::NtfsDeleted:
            return [](AnalysisHost& host) {
                // The $MFT run list is read from the device before the walk.
                PrepareNtfsDeletedScan();
                NtfsDeletedScanThreadProc(host);
            };
        case AnalysisWorkerKind::FatDeleted: return [](AnalysisHost& host) { FatDeletedScanThreadProc(host); };
        case AnalysisWorkerKind::FatFormatted: return [](AnalysisHost& host) { FatFormattedScanThreadProc(host); };
        case AnalysisWorkerKind::NtfsSignature: return [](AnalysisHost& host) { NtfsSignatureScanThreadProc(host); };
        case AnalysisWorkerKind::NtfsPartitionDump:
            return [](AnalysisHost& host) { NtfsPartitionDumpThreadProc(host); };
        case AnalysisWorkerKind::FatPartitionSearch:
            return [](AnalysisHost& host) { FatPartitionSearchThreadProc(host); };
        case AnalysisWorkerKind::DiskImage: return [](AnalysisHost& host) { DiskImageThreadProc(host); };
        default: return {};
    }
}

// Uses binary units and passes a single decimal place to FixedPointText. For example, 1610612736
// bytes gives 1.5 with "GB", and 512 bytes gives 0.5 with "KB". Zero or a negative size gives "0".
QString AnalysisSizeText(double bytes) {
    const double tb = 1099511627776.0, gb = 1073741824.0, mb = 1048576.0;
    auto text = [](double value, const char* unit) {
        return QString::fromStdString(FixedPointText(value, 1)) + QLatin1Char(' ') + QLatin1String(unit);
    };
    if (bytes >= tb) return text(bytes / tb, "TB");
    if (bytes >= gb) return text(bytes / gb, "GB");
    if (bytes >= mb) return text(bytes / mb, "MB");
    if (bytes > 0) return text(bytes / 1024.0, "KB");
    return QStringLiteral("0");
}

// Hours do not wrap and nothing is zero-padded. For example, 3725000 ms is 3725 s, which gives "1
// : 2 : 5".
QString ElapsedText(uint64_t ms) {
    const uint64_t s = ms / 1000;
    return QString::asprintf("%d : %d : %d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                             static_cast<int>(s % 60));
}

// ---- The page ----

RecoveryAnalysis::RecoveryAnalysis(QWidget* parent) : VelmDialog(parent), token_(std::make_shared<Token>()) {
    setObjectName(QStringLiteral("RecoveryAnalysis"));
    // Tasks posted from here on run only while the token points at this page.
    token_->page = this;
    // A run starts from nothing that an earlier one found or chose: its
    // counters, the copy-error answers and the file system whose records a
    // result shows (a scan log brings its own).
    g_FoundDataSize = 0;
    g_IndexRecordCount = 0;
    ResetCopyErrorFlags();
    // A replayed scan log keeps the volume index it selected.
    if (!g_ReplayingScanLog.load()) g_CurrentVolumeIndex = 0;
    SetHelpOnF1(true);
    SetMinimumPageSize(true);
    SetMenuBar(BuildMenu133(this));
    // barTimer_ drives the moving activity bar through OnBarTick, and clockTimer_ drives the
    // elapsed-time row.
    barTimer_ = new QTimer(this);
    barTimer_->setObjectName(QStringLiteral("activityBarTimer"));
    connect(barTimer_, &QTimer::timeout, this, [this] { OnBarTick(); });
    clockTimer_ = new QTimer(this);
    clockTimer_->setObjectName(QStringLiteral("clockTimer"));
    connect(clockTimer_, &QTimer::timeout, this, [this] { OnClockTick(); });
    // Comes last because it starts the timers and the worker, and both use the timers and controls
    // made above.
    OnInitDialog();
}

RecoveryAnalysis::~RecoveryAnalysis() {
    // The worker is stopped first, so nothing writes to the page or the lists after this point.
    // The wait runs a nested event loop, and queued tasks still reach the page because the token
    // is not yet cleared.
    CancelWorkerAndWait();
    // A hand-over or the result page's rescan made this run a formatted
    // one; the runs after it are what their mode says again.
    g_FormattedScan = formattedAtStart_;
    // From here on, any task still queued skips its work.
    token_->page = nullptr;
    if (g_AnalysisDialog == this) g_AnalysisDialog = nullptr;
}

// Looks a control up by the id that SetControlId gave it under the client area.
QWidget* RecoveryAnalysis::Control(int id) const { return FindControl(client(), id); }

// Reads the text of either label kind or of a button. A missing control, or one of another type,
// gives an empty string.
QString RecoveryAnalysis::ControlText(int id) const {
    QWidget* w = Control(id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* l = qobject_cast<CLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// A missing id or an unhandled widget type is skipped without effect.
void RecoveryAnalysis::SetText(int id, const QString& text) {
    QWidget* w = Control(id);
    // The captions are the program's own labels, not the toolkit's.
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* l = qobject_cast<CLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
}

int RecoveryAnalysis::BarPosition() const { return bar_->GetPos(); }

void RecoveryAnalysis::OnInitDialog() {
    // Records this page as the wizard's current step before any control exists.
    g_WizardPage = WizardPageKind::Analysis;
    Layout();
    g_AnalysisDialog = this;

    const bool image = g_DiskImageMode.load() != 0;
    auto show = [this](AnalysisControl c, bool on) {
        if (QWidget* w = Control(static_cast<int>(c))) w->setVisible(on);
    };
    // In disk-image mode, the rows are reused: the total-size row shows the current sector, the
    // folders row shows the size copied, and the files row and step line are hidden.
    if (image) {
        LoadPicture(qobject_cast<QLabel*>(Control(IdStepPicture)), QStringLiteral("/Step-3.bmp"));
        SetText(IdDoingText, QStringLiteral("Tamsel is creating disk image.\nPlease select respective recovery mode "
                                            "for data recovery once imaging is completed."));
        // StartTimer posts its work, so the clock starts once the event loop runs. The start tick
        // is taken now.
        StartTimer(AnalysisTimer::Clock, 1000);
        startTicks_ = Now();
        show(AnalysisControl::FilesFoundCaption, false);
        show(AnalysisControl::FilesFoundValue, false);
        show(AnalysisControl::StepText, false);
        SetText(static_cast<int>(AnalysisControl::TotalSizeCaption), QString::fromLatin1(kCurrentSectorCaption));
        SetText(static_cast<int>(AnalysisControl::FoldersFoundCaption),
                QStringLiteral("Size Copied                  "));
    } else {
        LoadPicture(qobject_cast<QLabel*>(Control(IdStepPicture)), QStringLiteral("/Step-2.bmp"));
        for (AnalysisControl c :
             {AnalysisControl::FoldersFoundCaption, AnalysisControl::FilesFoundCaption,
              AnalysisControl::FoldersFoundValue, AnalysisControl::FilesFoundValue, AnalysisControl::StepText})
            show(c, true);
        // A replayed scan log brings its own volume, so the selected one is taken only for a live
        // run.
        if (!g_ReplayingScanLog.load()) TakeSelectedVolumeForScan();
        // The clock runs only when the source is NTFS or FAT.
        if (g_SourceFileSystem.IsNtfs() || g_SourceFileSystem.IsFat()) {
            StartTimer(AnalysisTimer::Clock, 1000);
            startTicks_ = Now();
        }
    }

    // Chosen after Layout. ShowDoingText has already run, with the partition pass not yet
    // advanced.
    kind_ = ChooseAnalysisWorker();
    const int totalCaption = static_cast<int>(AnalysisControl::TotalSizeCaption);
    switch (kind_) {
        case AnalysisWorkerKind::NtfsDeleted:
        case AnalysisWorkerKind::FatDeleted:
            SetText(totalCaption, QString::fromLatin1(kTotalSizeCaption));
            show(AnalysisControl::StepText, false);
            break;
        case AnalysisWorkerKind::NtfsSignature:
            SetText(totalCaption,
                    QString::fromLatin1(g_ReplayingScanLog.load() ? kTotalSizeCaption : kIndexesFoundCaption));
            // The search of a range is its first pass; the partition list's
            // Next then runs the dump.
            if (g_RangeScan.load()) g_PartitionPass += 1;
            break;
        case AnalysisWorkerKind::FatPartitionSearch:
        case AnalysisWorkerKind::FatFormatted:
            SetText(totalCaption,
                    QString::fromLatin1(g_ReplayingScanLog.load() ? kTotalSizeCaption : kCurrentSectorCaption));
            break;
        default: break;
    }
    // An empty function (kind None) starts no thread, so the page stays waiting until the user
    // leaves it.
    if (ScanWorker proc = AnalysisWorkerProc(kind_)) StartWorker(std::move(proc));
    update();
}

void RecoveryAnalysis::Layout() {
    PlaceOnDesktop();
    // The client rectangle excludes the menu bar's height.
    const int menuHeight = MenuBar()->sizeHint().height();
    const QRect c(0, 0, width(), height() - menuHeight);
    QWidget* cl = client();
    const BackNextButtons buttons = BuildBackNext(this, c, IdAnalysisBack, IdAnalysisNext);
    back_ = buttons.back;
    connect(back_, &QAbstractButton::clicked, this, [this] { OnBack(); });
    CHoverButton* next = buttons.next;
    // Next stays disabled on this page; the run's end decides where the wizard goes.
    next->EnableButton(false);
    const int bh = back_->height();
    auto* doing = new CTransparentStatic(cl);
    SetControlId(doing, IdDoingText);
    doing->setWordWrap(true);
    // The text sits left of Back and is at most two button heights tall.
    doing->setGeometry(20, back_->y() - 10, back_->x() - 40, std::min(2 * bh + 10, c.height() - back_->y() + 10));
    KeepAtBottomLeftOf(doing, back_, 20, c.size());

    const std::vector<ToolbarButtonSpec> toolbar = {
        {IdAnalysisSaveLog, "/Save-Recovery-tbar.bmp", "SaveLog", false},
        {IdAnalysisLoadLog, "/Load-Recovery-tbar.bmp", "LoadLog", false},
        {IdAnalysisSearch, "/Search-tbar.bmp", "Search", false},
        {IdAnalysisSettings, "/recover-tbar.bmp", "Settings", false},
        {IdAnalysisHelp, "/Help-tbar.bmp", "Help", true},
    };
    const ToolbarRow row = BuildToolbarRow(this, c, largeDesktop_ ? 20 : 0, toolbar);

    auto* picture = new QLabel(cl);
    SetControlId(picture, IdStepPicture);
    picture->setGeometry(c.width() - 260, 5, 250, 40);
    picture->setScaledContents(true);

    // The frame and its contents.
    const QRect frame(c.width() / 7, c.height() / 7, c.width() * 5 / 7, c.height() * 5 / 7 - 20);
    auto* frameBox = new QLabel(cl);
    SetControlId(frameBox, IdAnalysisFrame);
    frameBox->setFrameStyle(QFrame::Box);
    frameBox->setGeometry(frame);
    auto* band = new QLabel(cl);
    SetControlId(band, IdStatusBand);
    band->setStyleSheet(QStringLiteral("background: black;"));
    // The black band and the status line on it are taller on a large desktop.
    band->setGeometry(frame.x() + 1, frame.y() + (largeDesktop_ ? 18 : 6), frame.width() - 2, largeDesktop_ ? 40 : 30);
    auto* status = new CTransparentStatic(QStringLiteral("Tamsel analysing. Please wait..."), cl);
    SetControlId(status, IdStatusLine);
    status->setStyleSheet(QStringLiteral("color: white;"));
    QFont bold12(QStringLiteral("Arial"));
    bold12.setPixelSize(12);
    bold12.setBold(true);
    status->setFont(bold12);
    status->setGeometry(frame.x() + 20, frame.y() + (largeDesktop_ ? 22 : 13), frame.width() - 40,
                        largeDesktop_ ? 32 : 20);

    // Each row below is placed at a running y, which starts 20 pixels under the band.
    int y = band->geometry().bottom() + 20;
    bar_ = new CGradientProgressCtrl(cl);
    SetControlId(bar_, static_cast<int>(AnalysisControl::ProgressBar));
    bar_->showPercent = true;
    bar_->textColor = 0;
    bar_->setGeometry(frame.x() + 20, y, frame.width() - 40, 22);
    y += 30;
    // Stop and Pause at the right of the frame, Hide Details below them, the
    // hint to their left.
    stop_ = new CHoverButton(cl);
    SetControlId(stop_, IdStopButton);
    stop_->setText(QStringLiteral("&Stop"));
    stop_->LoadFourFrameBitmap(ResourceFile(QStringLiteral("/Stop-btn.bmp")));
    // Stop is at least 87 by 26 pixels, or larger if its text needs more room.
    const int stopW = std::max(87, stop_->sizeHint().width()), stopH = std::max(26, stop_->sizeHint().height());
    stop_->setGeometry(frame.right() - stopW - 20, y, stopW, stopH);
    connect(stop_, &QAbstractButton::clicked, this, [this] { OnStop(); });
    // Pause and Hide Details are bitmap buttons: their faces are the
    // program's bitmap resources, and each takes its face's size.
    pause_ = new CHoverButton(cl);
    SetControlId(pause_, IdPauseButton);
    pause_->setText(QStringLiteral("&Pause"));
    pause_->resize(87, stopH);
    SetBitmapFaces(pause_, BmpPause, BmpPausePressed);
    // Pause sits 10 pixels left of Stop, centred vertically against it, since its bitmap face sets
    // its own height.
    pause_->move(stop_->x() - pause_->width() - 10, y + (stopH - pause_->height()) / 2);
    connect(pause_, &QAbstractButton::clicked, this, [this] { OnPause(); });
    auto* hint = new CLabel(QStringLiteral("Selecting Hide Details will speedup data recovery analysis..."), cl);
    SetControlId(hint, IdHideHint);
    StyleLabel(*hint, QStringLiteral("Arial"), 9, scale_.sy);
    // The hint keeps a width of at least 100 pixels, even when the buttons crowd it.
    hint->setGeometry(frame.x() + 20, y, std::max(100, pause_->x() - 10 - (frame.x() + 20)), 2 * stopH);
    y += stopH + 8;
    hideDetails_ = new CHoverButton(cl);
    SetControlId(hideDetails_, IdHideDetailsButton);
    hideDetails_->setText(QStringLiteral("&Hide Details"));
    hideDetails_->resize(107, 26);
    SetBitmapFaces(hideDetails_, BmpHideDetails, BmpHideDetailsPressed);
    hideDetails_->move(frame.right() - hideDetails_->width() - 20, y);
    connect(hideDetails_, &QAbstractButton::clicked, this, [this] { OnHideDetails(); });

    // The rows: time, total size, folders, files, last name; the captions'
    // column is narrower when the frame is small, so that the values keep
    // room between it and the mode labels.
    const char* captions[5] = {"Time Elapsed", kTotalSizeCaption, "Folders Found", "Files Found", "Last Name"};
    // Moves past the Hide Details button's 26 pixels, plus a gap.
    y += 26 + 14;
    // For example, a 500-pixel frame gives captions 125 pixels wide, while any frame of 880 pixels
    // or more reaches the 220 cap.
    const int captionW = std::min(220, frame.width() / 4);
    const int valueX = frame.x() + 20 + captionW + 10;
    // The mode, device and capacity labels start just right of the frame's centre, and each value
    // stops 10 pixels short of them.
    const int lx = frame.x() + frame.width() / 2 + 20;
    for (int i = 0; i < 5; ++i) {
        auto* caption = new CLabel(QString::fromLatin1(captions[i]), cl);
        SetControlId(caption, kCaptionIds[i]);
        StyleLabel(*caption, QStringLiteral("Arial"), 9, scale_.sy);
        caption->setGeometry(frame.x() + 20, y + 40 * i, captionW, 26);
        auto* value = new CTransparentStatic(cl);
        SetControlId(value, kValueIds[i]);
        value->setGeometry(valueX, y + 40 * i, std::max(60, lx - 10 - valueX), 26);
        // Only the last-name row spans to the frame's right edge, past the label column, since the
        // three labels use rows 0 to 2 only.
        if (kValueIds[i] == static_cast<int>(AnalysisControl::LastNameValue)) {
            QFont f(QStringLiteral("MS Sans Serif"));
            f.setPointSize(12);
            value->setFont(f);
            value->setGeometry(valueX, y + 40 * i, frame.right() - 20 - valueX, 26);
        }
    }
    // The clock shows "0 : 0 : 0" until the first tick.
    SetText(static_cast<int>(AnalysisControl::ClockValue), ElapsedText(0));
    const int labelW = largeDesktop_ ? 450 : 300, labelH = largeDesktop_ ? 32 : 26;
    const int ids[3] = {IdModeLabel, IdDeviceLabel, IdCapacityLabel};
    // The capacity is the selected sector range times the sector size. For example, 2000000
    // sectors of 512 bytes is 1024000000 bytes, shown as 976.5625 passed with "MB".
    const double capacity =
        static_cast<double>(g_SourceEndSector.load() - g_SourceStartSector.load()) * g_BytesPerSector.load();
    const QString texts[3] = {
        QStringLiteral("Mode     :  ") + ModeName(g_RecoveryKind.load()),
        QStringLiteral("Device   :  ") + (g_SourceIsVirtualDisk.load()
                                              ? QStringLiteral("Virtual Disk")
                                              : QString::fromLatin1(SelectedDevicePath()).mid(4)),
        QStringLiteral("Capacity :  ") + AnalysisSizeText(capacity),
    };
    for (int i = 0; i < 3; ++i) {
        auto* l = new CLabel(texts[i], cl);
        SetControlId(l, ids[i]);
        StyleLabel(*l, QStringLiteral("Arial"), 8, scale_.sy);
        // The first label is labelW wide, and the other two are 300 or 900 pixels wide. Each is
        // cut to end 20 pixels inside the frame.
        const int w = i == 0 ? labelW : (largeDesktop_ ? 450 : 150) * 2;
        l->setGeometry(lx, y + 40 * i, std::min(w, frame.right() - 20 - lx), labelH);
    }
    auto* step = new CTransparentStatic(cl);
    SetControlId(step, static_cast<int>(AnalysisControl::StepText));
    step->setFont(bold12);
    step->setGeometry(frame.x() + 20, y + 40 * 5, frame.width() - 40, 26);
    auto* sector = new CTransparentStatic(cl);
    SetControlId(sector, static_cast<int>(AnalysisControl::SectorText));
    sector->setGeometry(frame.x() + 20, y + 40 * 5 + 28, frame.width() - 40, 26);
    // Starts hidden. ShowProgress writes its text but does not show it.
    sector->hide();

    ShowDoingText();
    // Commands that work on a finished result are greyed out while the analysis runs.
    GrayMenuItems(MenuBar(), {CmdSearchData, CmdRenameData, CmdRecoverSelected, CmdFormattedDataRecovery, CmdSaveLog,
                              CmdRecoveryFilter, CmdLoadLog, CmdLargeIcons, CmdDetails, CmdSmallIcons});
    RefreshCaption();
}

// A hand-over during the run counts as formatted, even though the global flag may still be off.
bool RecoveryAnalysis::FormattedRun() const { return g_FormattedScan.load() != 0 || handedOver_.load(); }

void RecoveryAnalysis::ShowDoingText() {
    if (g_DiskImageMode.load()) return;
    // A range scan still on pass 0 is a partition search. Otherwise, a formatted run or a
    // hand-over is reported as deep analysis, and anything else as the quick deleted scan.
    // Disk-image mode returns before this point and keeps the text set in OnInitDialog.
    const QString doing =
        g_RangeScan.load() && g_PartitionPass.load() == 0
            ? QStringLiteral("Tamsel is doing deep analysis for deleted/lost/re-partitioned partitions.")
        : FormattedRun() ? QStringLiteral("Tamsel is doing deep analysis for formatted data.")
                         : QStringLiteral("Tamsel is quickly analysing for deleted files and folders.");
    SetText(IdDoingText, doing);
}

// ---- The worker ----

void RecoveryAnalysis::Post(std::function<void()> task) {
    {
        // What comes after this task must come after it on the window too: a
        // later report posts a refresh of its own.
        std::lock_guard lock(progressMutex_);
        // Clearing the flag makes the next progress report queue its own refresh behind this task,
        // instead of relying on one that was queued earlier.
        progressQueued_ = false;
    }
    PostTask(std::move(task));
}

void RecoveryAnalysis::PostTask(std::function<void()> task) {
    // The task captures a copy of the token rather than this, so it can check on the GUI thread
    // whether the page still exists.
    std::shared_ptr<Token> token = token_;
    Bridge().Post([token, task = std::move(task)] {
        if (token->page) task();
    });
}

void RecoveryAnalysis::StartWorker(ScanWorker first) {
    // Reset before the thread starts, so WorkerRunning is already true when Start returns.
    workerEnded_ = false;
    // Published before the thread starts.
    g_ScanThread = &worker_;
    worker_.Start(
        [this, first] {
            ScanWorker w = first;
            // Runs a chain on one thread. Each worker may name a successor through HandOver, and
            // the chain ends with the first worker that names none.
            while (w) {
                // Cleared before each worker, so a successor is never run twice.
                pending_ = nullptr;
                w(*this);
                w = std::move(pending_);
            }
        },
        [this] {
            // Set on the worker thread before the end is posted, so WaitForWorker's polling sees
            // the end even before OnWorkerEnded runs.
            workerEnded_ = true;
            Post([this] { OnWorkerEnded(); });
        });
}

void RecoveryAnalysis::HandOver(ScanWorker next) {
    // Takes effect only when called while a worker runs, because the loop in StartWorker reads
    // pending_ after that worker returns.
    pending_ = std::move(next);
    // Outside a partition search a hand-over goes on with a formatted scan,
    // and the page says so.
    if (!g_RangeScan.load()) {
        // Makes FormattedRun true for the rest of the page's life, and so changes the doing text.
        handedOver_ = true;
        Post([this] { ShowDoingText(); });
    }
}

bool RecoveryAnalysis::WorkerRunning() const { return !workerEnded_.load(); }

void RecoveryAnalysis::OnWorkerEnded() {
    // Clears the global only while it still names this page's worker.
    if (g_ScanThread.load() == &worker_) g_ScanThread = nullptr;
    // Wakes any nested loop in WaitForWorker.
    emit workerEnded();
}

bool RecoveryAnalysis::WaitForWorker(bool orParked) {
    // With orParked set, a worker held at its pause gate also counts as done, so the page can read
    // the lists while the thread still exists.
    auto done = [&] { return workerEnded_.load() || (orParked && worker_.Control().IsParked()); };
    if (done()) return true;
    // A nested event loop keeps posted tasks and painting running while it waits. It polls every 5
    // ms and also quits on workerEnded.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    connect(this, &RecoveryAnalysis::workerEnded, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return true;
}

void RecoveryAnalysis::CancelWorkerAndWait() {
    if (!workerEnded_.load()) {
        // Cancellation is signalled before the wait, so a worker that is paused or busy can leave
        // its loop.
        worker_.Control().Cancel();
        WaitForWorker(false);
    }
    // Joins in every case, including a worker that had already ended, so the thread is finished
    // before the page goes on.
    worker_.Join();
    // The end posted to the page may not have run (the page goes first):
    // the worker is gone either way.
    if (g_ScanThread.load() == &worker_) g_ScanThread = nullptr;
}

// ---- What the worker asks of the page ----

void RecoveryAnalysis::UpdateProgress(const AnalysisProgress& progress) {
    if (!progress.callCounter) return;
    // ProgressRefreshDue decides from the worker's call counter whether this report refreshes the
    // page, with a limit of 30 in disk-image mode and 1000 otherwise. A step's last report passes
    // regardless, unless details are hidden.
    const int limit = g_DiskImageMode.load() ? 30 : 1000;
    // With the details hidden nothing is shown, a step's last report neither.
    const bool hidden = progress.detailsHidden || detailsHidden_.load();
    if (!ProgressRefreshDue(*progress.callCounter, limit) && !(progress.last && !hidden)) return;
    // A fast source reports faster than the window paints: a refresh still on
    // its way shows the newest figures instead of one more queueing behind
    // it, so that the counts keep up with the bar and stop with a pause.
    {
        std::lock_guard lock(progressMutex_);
        latestProgress_ = progress;
        // The stored copy keeps no pointer to the worker's counter.
        latestProgress_.callCounter = nullptr;
        // A refresh is already on its way and will pick up these figures, so nothing more is
        // posted.
        if (progressQueued_) return;
        progressQueued_ = true;
    }
    PostTask([this] { ShowLatestProgress(); });
}

void RecoveryAnalysis::ShowLatestProgress() {
    AnalysisProgress latest;
    {
        std::lock_guard lock(progressMutex_);
        latest = latestProgress_;
        // Cleared under the lock, so a report that arrives during the painting below queues a new
        // refresh.
        progressQueued_ = false;
    }
    // Painting happens outside the lock, so the worker is not held up by the window.
    ShowProgress(latest);
}

namespace {

// "position/end" of a sector report: the sector against the source's end
// sector.
QString SectorCountText(uint64_t position) {
    // For example, position 1500 with end sector 2000000 gives "1500/2000000".
    return QString::number(position) + QLatin1Char('/') +
           QString::number(static_cast<uint64_t>(g_SourceEndSector.load()));
}

}  // namespace

void RecoveryAnalysis::ShowProgress(const AnalysisProgress& p) {
    // Hidden details are what makes a run faster: nothing is written then,
    // the NTFS search's sector line neither.
    if (p.detailsHidden || detailsHidden_.load()) {
        // The exchange hides the value rows once per hiding, on the first report after Hide
        // Details, and not again on later reports.
        if (hideValuesPending_.exchange(0) == 1)
            for (int id : kValueIds) Control(id)->hide();
        return;
    }
    const bool image = g_DiskImageMode.load() != 0;
    // The separate sector line is used only by an 'e' report from an NTFS scan outside disk-image
    // mode. In that case the total row shows the index-record count instead.
    const bool sectorLine = p.kind == 'e' && !image && g_SourceFileSystem.IsNtfs();
    // In disk-image mode the sector comes from the report's folders field, and the size copied
    // from its position times the sector size.
    const QString sectorText = p.kind == 'e' ? SectorCountText(image ? p.folders : p.position) : QString();
    if (sectorLine)
        SetText(static_cast<int>(AnalysisControl::SectorText),
                QStringLiteral(" Analysing  Sectors :     ") + sectorText);
    const int totalId = static_cast<int>(AnalysisControl::TotalSizeValue);
    const int foldersId = static_cast<int>(AnalysisControl::FoldersFoundValue);
    const int filesId = static_cast<int>(AnalysisControl::FilesFoundValue);
    const int nameId = static_cast<int>(AnalysisControl::LastNameValue);
    const QString name = Q(p.lastName);
    // A found item's name shows as it is: no "&" of it makes a mnemonic.
    const QString shownName = LiteralStaticText(name);
    if (p.kind == 'e') {
        if (image) {
            SetText(totalId, sectorText);
            SetText(foldersId, AnalysisSizeText(static_cast<double>(p.position) * g_BytesPerSector.load()));
        } else {
            if (sectorLine) {
                // The worker's count, carried by its report: the page never
                // reads the count the worker is writing.
                const uint32_t indexRecords = p.indexRecords;
                // The total, folder and file values are rewritten only when they change, except on
                // the first report, which writes all of them.
                if (!shownAny_ || indexRecords != lastIndexRecords_) SetText(totalId, QString::number(indexRecords));
                lastIndexRecords_ = indexRecords;
            } else {
                SetText(totalId, sectorText);
            }
            if (!shownAny_ || p.folders != lastFolders_) SetText(foldersId, QString::number(p.folders));
            lastFolders_ = p.folders;
        }
        if (!shownAny_ || p.files != lastFiles_) SetText(filesId, QString::number(p.files));
        lastFiles_ = p.files;
        // The last name is rewritten only when it differs regardless of case, and at most its
        // first 260 characters are stored for the next comparison.
        if (name.compare(lastName_, Qt::CaseInsensitive) != 0) SetText(nameId, shownName);
        lastName_ = name.left(260);
        shownAny_ = true;
        return;
    }
    // Any report other than 'e' rewrites all four values every time, with the total as the byte
    // size of the position.
    SetText(totalId, Q(ByteSizeText(p.position)));
    SetText(foldersId, QString::number(p.folders));
    SetText(filesId, QString::number(p.files));
    SetText(nameId, shownName);
}

// Sets the bar directly, unlike the setters below, which post their work.
void RecoveryAnalysis::SetProgressBar(int percent) { bar_->SetPos(percent); }

void RecoveryAnalysis::SetControlText(AnalysisControl control, const std::u16string& text) {
    // The text is copied into the task, so the caller's string may change or go away afterwards.
    Post([this, control, text] { SetText(static_cast<int>(control), Q(text)); });
}

void RecoveryAnalysis::ShowControl(AnalysisControl control, bool visible) {
    Post([this, control, visible] {
        if (QWidget* w = Control(static_cast<int>(control))) w->setVisible(visible);
    });
}

void RecoveryAnalysis::SetLabelFont(AnalysisControl control, const LabelFont& font) {
    Post([this, control, font] {
        if (auto* l = qobject_cast<CLabel*>(Control(static_cast<int>(control))))
            StyleLabel(*l, Q(font.family), font.pointSize, scale_.sy, font.bold);
    });
}

void RecoveryAnalysis::StartTimer(AnalysisTimer timer, int intervalMs) {
    // Selects the clock timer or the activity-bar timer, and starts it once the posted task runs.
    Post([this, timer, intervalMs] { (timer == AnalysisTimer::Clock ? clockTimer_ : barTimer_)->start(intervalMs); });
}

void RecoveryAnalysis::StopTimer(AnalysisTimer timer) {
    Post([this, timer] { (timer == AnalysisTimer::Clock ? clockTimer_ : barTimer_)->stop(); });
}

bool RecoveryAnalysis::TimerRunning(AnalysisTimer timer) const {
    // Reads the timer's state directly, without posting.
    return (timer == AnalysisTimer::Clock ? clockTimer_ : barTimer_)->isActive();
}

void RecoveryAnalysis::RestartClock() {
    Post([this] {
        startTicks_ = Now();
        pausedTicks_ = 0;
        // A pause that is going on counts from the new start only.
        if (paused_) pauseStartTicks_ = startTicks_;
    });
}

void RecoveryAnalysis::Invalidate() {
    Post([this] {
        update();
        // OnEndFlags is queued behind this task, so the repaint and any events already waiting run
        // first.
        QTimer::singleShot(0, this, [this] { OnEndFlags(); });
    });
}

// ---- Clock and bar ----

uint64_t RecoveryAnalysis::ElapsedMs() const {
    const uint64_t now = Now();
    uint64_t paused = pausedTicks_;
    // For example, a start at 0, now at 10000, 2000 ms of earlier pauses and a pause running since
    // 9000 give 3000 ms paused, so 7000 ms are shown. The result never goes below zero.
    if (paused_) paused += now - pauseStartTicks_;
    const uint64_t total = now - startTicks_;
    return total > paused ? total - paused : 0;
}

void RecoveryAnalysis::OnClockTick() {
    SetText(static_cast<int>(AnalysisControl::ClockValue), ElapsedText(ElapsedMs()));
}

void RecoveryAnalysis::OnBarTick() {
    ++barPosition_;
    bar_->SetPos(barPosition_);
    // The bar shows 100 before it wraps, so positions run from 1 to 100 and then start again at 1.
    if (barPosition_ >= 100) barPosition_ = 0;
}

// ---- Buttons ----

bool RecoveryAnalysis::DeletedScan() const {
    // True only when none of the formatted, range or disk-image flags is set.
    return !g_FormattedScan.load() && !g_RangeScan.load() && !g_DiskImageMode.load();
}

void RecoveryAnalysis::OnPause() {
    const bool formatted = g_FormattedScan.load() != 0, range = g_RangeScan.load() != 0;
    // The same button toggles pausing and resuming, with paused_ recording which state it is in.
    if (!paused_) {
        paused_ = true;
        pause_->setText(QStringLiteral("&Resume"));
        SetBitmapFaces(pause_, BmpResume, BmpResumePressed);
        // Stop is disabled while paused, so a stop question cannot resume a paused worker.
        stop_->EnableButton(false);
        if (WorkerRunning()) worker_.Control().Pause();
        // In a formatted scan the timers keep running while paused. The shown time still excludes
        // the pause, because ElapsedMs subtracts it.
        if (!formatted) {
            if (!range) barTimer_->stop();
            clockTimer_->stop();
        }
        pauseStartTicks_ = Now();
    } else {
        paused_ = false;
        pause_->setText(QStringLiteral("&Pause"));
        SetBitmapFaces(pause_, BmpPause, BmpPausePressed);
        stop_->EnableButton(true);
        // Adds this pause's length to the total that ElapsedMs subtracts.
        pausedTicks_ += Now() - pauseStartTicks_;
        // A worker that has already ended is neither resumed nor given back its timers.
        if (WorkerRunning()) {
            worker_.Control().Resume();
            if (!formatted) {
                if (!range) barTimer_->start(2000);
                clockTimer_->start(2000);
            }
        }
    }
    update();
}

void RecoveryAnalysis::OnStop() {
    // Once an end path has begun, further stops are ignored.
    if (ending_) return;
    const bool formatted = g_FormattedScan.load() != 0, range = g_RangeScan.load() != 0;
    const bool running = WorkerRunning();
    // The worker is held at its pause gate while the question is up.
    if (running) worker_.Control().Pause();
    if (!formatted) {
        if (!range) barTimer_->stop();
        clockTimer_->stop();
    }
    // The time the question is up is the run's time: in a formatted scan the
    // clock goes on while it is asked.
    if (AskQuestion(Q(kStopQuestion))) {
        // The end itself is left to OnEndFlags, which reads this flag.
        flags.stopRequested = 1;
        if (DeletedScan() && running) {
            // The result page reads the lists: the worker stays parked at its
            // pause gate until the page is done with them.
            WaitForWorker(true);
            // Runs OnEndFlags while the worker stays held, so the result page reads lists that are
            // not being written.
            Invalidate();
        } else {
            // Any other running scan is resumed so that it goes on with the stop flag set. Without
            // a worker, the end is checked at once.
            if (running)
                worker_.Control().Resume();
            else
                Invalidate();
        }
        return;
    }
    // A worker that the user had paused stays paused after the question is declined.
    if (running && !paused_) worker_.Control().Resume();
    if (running && !formatted) {
        if (!range) barTimer_->start(2000);
        clockTimer_->start(2000);
    }
}

void RecoveryAnalysis::OnBack() {
    // Ignored once an end path has begun.
    if (ending_) return;
    const bool formatted = g_FormattedScan.load() != 0;
    const bool running = WorkerRunning();
    if (running) worker_.Control().Pause();
    if (!formatted) barTimer_->stop();
    if (AskQuestion(Q(kBackQuestion))) {
        // Set first, so that OnEndFlags tasks run during the wait below do nothing.
        ending_ = true;
        // The lists are freed only once the worker can no longer write them.
        CancelWorkerAndWait();
        ClearScanResult();
        clockTimer_->stop();
        done(IDCANCEL);
        return;
    }
    if (!formatted) barTimer_->start(2000);
    if (running && !paused_) worker_.Control().Resume();
}

void RecoveryAnalysis::OnHideDetails() {
    // The button's text records the current state: Hide Details means the values are currently
    // shown.
    if (hideDetails_->text() == QStringLiteral("&Hide Details")) {
        // detailsHidden_ is an atomic flag, and UpdateProgress reads it to skip refreshes.
        detailsHidden_ = 1;
        hideValuesPending_ = 1;
        for (int id : kCaptionIds) Control(id)->hide();
        clockTimer_->stop();
        for (int id : kValueIds) Control(id)->hide();
        hideDetails_->setText(QStringLiteral("&Show Details"));
        SetBitmapFaces(hideDetails_, BmpShowDetails, BmpShowDetailsPressed);
    } else {
        detailsHidden_ = 0;
        hideValuesPending_ = 0;
        for (int id : kCaptionIds) Control(id)->show();
        clockTimer_->start(1000);
        for (int id : kValueIds) Control(id)->show();
        // Disk-image mode has no files row or step line, so those stay hidden when details are
        // shown again.
        if (g_DiskImageMode.load())
            for (AnalysisControl c :
                 {AnalysisControl::FilesFoundCaption, AnalysisControl::FilesFoundValue, AnalysisControl::StepText})
                Control(static_cast<int>(c))->hide();
        hideDetails_->setText(QStringLiteral("&Hide Details"));
        SetBitmapFaces(hideDetails_, BmpHideDetails, BmpHideDetailsPressed);
    }
    update();
}

// Closing the window asks the exit question first.
void RecoveryAnalysis::closeEvent(QCloseEvent* event) { ExitQuestionOnClose(event, Q(kCloseQuestion)); }

// ---- The end of a run ----

void RecoveryAnalysis::RunResultPage() {
    // The result page runs modally, inside this call.
    if (std::unique_ptr<QDialog> page = MakeResultPage()) RunPageModal(page.get(), this);
}

// Checked after each Invalidate. The checks run in order: nothing recoverable, imaging done,
// partition pass done, a stop, and finally analysis done. When no flag matches, the page stays.
// ending_ makes the first matching path the only one, even when nested event loops run this again.
void RecoveryAnalysis::OnEndFlags() {
    if (ending_) return;
    RefreshCaption();
    if (flags.nothingRecoverable.load()) {
        ending_ = true;
        // The lists are cleared only after the worker has ended.
        WaitForWorker(false);
        ClearScanResult();
        done(IDCANCEL);
        return;
    }
    if (g_DiskImageMode.load() && flags.imagingDone.load()) {
        ending_ = true;
        done(IDCANCEL);
        return;
    }
    if (flags.partitionPassDone.load()) {
        ending_ = true;
        done(IDCANCEL);
        return;
    }
    // A deleted scan ends with the stop flag; so does one whose hand-over to
    // a formatted scan found no such scan to run.
    const bool deletedEnd = DeletedScan() || (workerEnded_.load() && !flags.analysisDone.load());
    if (flags.stopRequested.load() && deletedEnd) {
        ending_ = true;
        barTimer_->stop();
        clockTimer_->stop();
        // The worker is held, not ended, while the result page reads the lists.
        WaitForWorker(true);
        RunResultPage();
        // After the result page closes, the held worker is cancelled and joined.
        CancelWorkerAndWait();
        flags.stopRequested = 0;
        done(IDOK);
        return;
    }
    if (flags.analysisDone.load()) {
        ending_ = true;
        clockTimer_->stop();
        // The worker must have ended before the result page reads its lists.
        WaitForWorker(false);
        RunResultPage();
        flags.analysisDone = 0;
        done(IDCANCEL);
    }
}

}  // namespace velm
