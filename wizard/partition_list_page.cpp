/*
 * Runs the partition-list page: one tree item per candidate on g_FileSystemListHead, the clicked
 * one's details in four caption/value rows, and Next, Back and Save Log. Clicking a FAT candidate
 * with a non-empty FAT search window runs FindFatPositions on searchWorker_; the result returns
 * through Bridge().Post and reaches the page only while the shared Token still points at it.
 * searching_ and ending_ gate every handler, and Back waits for the workers before freeing the
 * global lists.
 */
#include "wizard/partition_list_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>

#include "controls/hover_button.h"
#include "controls/transparent_static.h"
#include "engine/found/candidates.h"
#include "engine/volume/file_system_choice.h"
#include "engine/found/found_lists.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/shared_commands.h"
#include "gui/tree_control.h"
#include "gui/scan_log_commands.h"
#include "platform/bridge.h"
#include "storage/source_state.h"
#include "wizard/analysis_page.h"
#include "wizard/source_page.h"
#include "wizard/toolbar_row.h"

namespace velm {

ExhaustiveDisplayPartitionInformation* g_PartitionListDialog = nullptr;

namespace {

// These arrays and values_ share one index: 0 type, 1 size, 2 start sector, 3 end sector.
constexpr int kPartitionCaptionIds[4] = {IdTypeCaption, IdSizeCaption, IdStartCaption, IdEndCaption};
constexpr int kPartitionValueIds[4] = {IdTypeValue, IdSizeValue, IdStartValue, IdEndValue};
constexpr const char* kCaptions[4] = {"Partition Type :", "Partition Size  :", "Start Sector    :", "End Sector     :"};

// The candidate number of an item text: the decimal number from its
// thirteenth character up to the first " -"; 0 without " -" (the root).
int CandidateNumberOf(const QString& text) { return FileSystemNumberFromPartitionName(text.toStdU16String()); }

}  // namespace

// Shared with each posted search result; the destructor clears page, so a later result is dropped
// instead of reaching a destroyed page.
struct ExhaustiveDisplayPartitionInformation::Token {
    ExhaustiveDisplayPartitionInformation* page = nullptr;  // GUI thread only
};

void InstallPartitionListPage() {
    SetPartitionListFactory([] { return std::make_unique<ExhaustiveDisplayPartitionInformation>(); });
}

QString PartitionSizeText(uint64_t sectors, uint32_t bytesPerSector) {
    constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;
    // The product is clamped to UINT64_MAX rather than wrapping. With 512-byte sectors: 4,194,304
    // sectors are 2 GiB, giving "2 GB"; 2,097,152 are exactly 1 GiB, not above it, giving "1024
    // MB"; under 2048 give an empty string, as does a sector size of 0.
    const uint64_t bytes = bytesPerSector && sectors > UINT64_MAX / bytesPerSector ? UINT64_MAX : sectors * bytesPerSector;
    if (bytes > kGiB) return QString::number(bytes / kGiB) + QStringLiteral(" GB");
    if (bytes >= kMiB) return QString::number(bytes / kMiB) + QStringLiteral(" MB");
    return {};
}

// ---- The page ----

ExhaustiveDisplayPartitionInformation::ExhaustiveDisplayPartitionInformation(QWidget* parent)
    : VelmDialog(parent), token_(std::make_shared<Token>()) {
    setObjectName(QStringLiteral("ExhaustiveDisplayPartitionInformation"));
    token_->page = this;
    SetHelpOnF1(true);
    SetMinimumPageSize(true);
    SetMenuBar(BuildMenu133(this));
    // Save Log goes to OnSaveLog, so its guard against a running search or an ending page covers
    // the menu too.
    connect(MenuBar(), &QMenuBar::triggered, this, [this](QAction* a) {
        const int command = a->data().toInt();
        if (command == CmdSaveLog)
            OnSaveLog();
        else
            RunSharedMenuCommand(command);
    });
    OnInitDialog();
}

// The token is cleared first so a completion already posted finds no page; then the worker is
// stopped and the log writer awaited.
ExhaustiveDisplayPartitionInformation::~ExhaustiveDisplayPartitionInformation() {
    token_->page = nullptr;
    // A worker still running reads the source or the lists: it ends first.
    searchWorker_.Stop();
    AwaitScanLogWriter();
}

// Any id but the four value ids, caption ids included, gives an empty string; values_ must already
// be built by Layout.
QString ExhaustiveDisplayPartitionInformation::DetailText(int id) const {
    for (int i = 0; i < 4; ++i)
        if (kPartitionValueIds[i] == id) return values_[i]->text();
    return {};
}

bool ExhaustiveDisplayPartitionInformation::Busy() const { return searching_ || ScanLogWriterRunning(); }

void ExhaustiveDisplayPartitionInformation::OnInitDialog() {
    setWindowIcon(ProgramIcon());
    g_PartitionListDialog = this;
    // Layout must come first: the code below uses tree_ and next_, which it creates.
    Layout();
    GrayMenuItems(MenuBar(), {CmdRecoverSelected, CmdSearchData, CmdRenameData, CmdFormattedDataRecovery,
                              CmdRecoveryFilter, CmdLoadLog, CmdLargeIcons, CmdDetails, CmdSmallIcons});

    g_WizardPage = WizardPageKind::PartitionList;
    tree_->InitRootItems();
    TreeItemHandle chosen = 0;
    // With no candidates Next is hidden and paintEvent shows the nothing-found message once the
    // page is on screen.
    if (!g_FileSystemListHead) {
        g_PartitionPass = 0;
        nothingFound_ = true;
        next_->hide();
    } else {
        const bool replaying = g_ReplayingScanLog.load() != 0;
        int n = 1;
        // Items are numbered from 1 in list order, the number CandidateNumberOf reads back. A new
        // search selects item 1; a replay selects item g_CurrentVolumeIndex, or none if that is 0
        // or past the end.
        for (FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next, ++n) {
            const TreeItemHandle item = tree_->InsertItem(Q(FoundFileSystemText(n)), 0, tree_->rootItem);
            if (n == 1 && !replaying) chosen = item;
            if (replaying && n == g_CurrentVolumeIndex.load()) chosen = item;
        }
        // Either call may start a FAT search and set searching_.
        if (replaying) {
            OnPartitionSelected(Q(g_SourcePartitionName));
        } else {
            g_SourcePartitionName = FoundFileSystemText(1);
            OnPartitionSelected(Q(g_SourcePartitionName));
        }
    }
    tree_->Expand(tree_->rootItem);
    tree_->setFocus();
    if (chosen) tree_->SelectItem(chosen);
    RefreshCaption();
    // A replayed log goes on with its second pass by itself, once the page runs.
    if (g_ReplayingScanLog.load() && g_FileSystemListHead)
        QTimer::singleShot(0, this, [this] {
            // If the selection above started no search, Next runs now; otherwise a single-shot
            // connection runs it once, on fatSearchEnded.
            if (!searching_) return OnNext();
            connect(
                this, &ExhaustiveDisplayPartitionInformation::fatSearchEnded, this, [this] { OnNext(); },
                Qt::SingleShotConnection);
        });
}

// Order matters: Back and Next come first because the hint and tree take their height from
// next_->y(), and the toolbar before the tree, whose top derives from the first toolbar button.
void ExhaustiveDisplayPartitionInformation::Layout() {
    PlaceOnDesktop();
    const int menuHeight = MenuBar()->sizeHint().height();
    const QRect c(0, 0, width(), height() - menuHeight);
    QWidget* cl = client();

    // Back and Next at the bottom right, the hint left of them.
    const BackNextButtons backNext = BuildBackNext(this, c, IdPartitionBack, IdPartitionNext);
    next_ = backNext.next;
    back_ = backNext.back;
    const int nextH = next_->height();
    connect(next_, &QAbstractButton::clicked, this, [this] { OnNext(); });
    connect(back_, &QAbstractButton::clicked, this, [this] { OnBack(); });
    auto* hint = new QLabel(QStringLiteral("This mode is showing you all the partitions simulated in that range. It is "
                                           "recommended to save log at this stage."),
                            cl);
    SetControlId(hint, IdPartitionHint);
    hint->setWordWrap(true);
    hint->setGeometry(20, next_->y() - 10, std::max(100, back_->x() - 40), nextH + 20);
    KeepAtBottomLeftOf(hint, back_, 20, c.size());

    // The toolbar row: Save Log, Load log, Search, Settings, Help.
    const std::vector<ToolbarButtonSpec> specs = {
        {IdPartitionSaveLog, "/Save-Recovery-tbar.bmp", "Save Log", true},
        {IdPartitionLoadLog, "/Load-Recovery-tbar.bmp", "Load log", false},
        {IdPartitionSearch, "/Search-tbar.bmp", "Search", false},
        {IdPartitionSettings, "/recover-tbar.bmp", "Settings", false},
        {IdPartitionHelp, "/Help-tbar.bmp", "Help", true},
    };
    const ToolbarRow row = BuildToolbarRow(this, c, 0, specs);
    // Relies on the buttons coming back in spec order, Save Log first.
    saveLog_ = row.buttons.front();
    connect(saveLog_, &QAbstractButton::clicked, this, [this] { OnSaveLog(); });
    const QRect first = row.buttons.front()->geometry();

    // The tree, a quarter of the window wide, down to the buttons.
    tree_ = new CFolderTreeCtrl(cl);
    SetControlId(tree_, IdPartitionTree);
    tree_->setObjectName(QStringLiteral("PartitionTree"));
    // A first button at y 10, 32 high, with sy 1.0 puts the tree top at 10 + 42 + 10 = 62.
    const int treeTop = first.y() + static_cast<int>((first.height() + 10) * scale_.sy) + 10;
    tree_->setGeometry(first.x() + 15, treeTop, width() / 4, next_->y() - 10 - treeTop);
    tree_->SetBusyProbe([this] { return Busy(); });
    connect(tree_, &CFolderTreeCtrl::partitionSelected, this, [this](const QString& text) {
        // The root names no file system: the choice stays where it was.
        if (CandidateNumberOf(text) > 0 && FoundFileSystem(CandidateNumberOf(text)))
            g_SourcePartitionName = text.toStdU16String();
        OnPartitionSelected(text);
    });

    // The detail lines in their frame right of the tree.
    const bool huge = width() > 2560 && height() > 1600;
    // Five pixels per character of "Partition Type :", 16 characters, gives 80, or 180 when both
    // sides exceed 2560 by 1600. The frame is 4 * 30 + 40 = 160 high, or 280.
    const int captionW = 5 * static_cast<int>(qstrlen(kCaptions[0])) + (huge ? 100 : 0);
    const int rowStep = huge ? 60 : 30, rowH = huge ? 30 : 20;
    const int frameX = tree_->geometry().right() + 20, frameY = treeTop;
    auto* frame = new QGroupBox(cl);
    SetControlId(frame, IdDetailFrame);
    frame->setGeometry(frameX, frameY, std::max(200, c.width() - 20 - frameX), 4 * rowStep + 40);
    for (int i = 0; i < 4; ++i) {
        auto* caption = new CTransparentStatic(QString::fromLatin1(kCaptions[i]), cl);
        SetControlId(caption, kPartitionCaptionIds[i]);
        // Captions and values are children of the client, not the group box, so their positions
        // are client coordinates laid over the frame.
        caption->setGeometry(frameX + 20, frameY + 25 + i * rowStep, captionW + 30, rowH);
        values_[i] = new CTransparentStatic(cl);
        SetControlId(values_[i], kPartitionValueIds[i]);
        values_[i]->setGeometry(frameX + 20 + captionW + 40, frameY + 25 + i * rowStep,
                                std::max(100, frame->geometry().right() - 20 - (frameX + captionW + 60)), rowH);
    }
}

// ---- Choosing a file system ----

void ExhaustiveDisplayPartitionInformation::OnPartitionSelected(const QString& text) {
    // Clicks during a search are ignored, so at most one search runs; the root or an unknown
    // number returns without touching the details.
    if (searching_) return;
    const int n = CandidateNumberOf(text);
    FileSystemCandidate* fs = n > 0 ? FoundFileSystem(n) : nullptr;
    if (!fs) return;
    if (!FatSearchWindowOf(*fs).Empty()) {
        StartFatSearch(n, text);
        return;
    }
    ApplyFoundFileSystem(*fs);
    ShowCandidate(*fs);
}

// The caller has checked that candidate n exists. found is shared between the worker, which fills
// it, and the completion, which copies it and posts it to the GUI thread.
void ExhaustiveDisplayPartitionInformation::StartFatSearch(int n, const QString& text) {
    const FatSearchWindow window = FatSearchWindowOf(*FoundFileSystem(n));
    searching_ = true;
    SetBusyLook(true);
    std::shared_ptr<Token> token = token_;
    auto found = std::make_shared<FatPositions>();
    searchWorker_.Start([window, found] { *found = FindFatPositions(window); },
                        [token, found, n, text] {
                            const FatPositions result = *found;
                            Bridge().Post([token, n, text, result] {
                                if (token->page) token->page->OnFatSearchDone(n, text, result.fat1, result.fat2);
                            });
                        });
}

void ExhaustiveDisplayPartitionInformation::OnFatSearchDone(int n, const QString&, uint32_t fat1, uint32_t fat2) {
    // Join before WasCancelled so the worker has ended when the cancel state is read. The result
    // is stored only if candidate n still exists, the search was not cancelled and Back has not
    // started.
    searchWorker_.Join();
    const bool cancelled = searchWorker_.WasCancelled();
    searching_ = false;
    SetBusyLook(false);
    FileSystemCandidate* fs = FoundFileSystem(n);
    if (fs && !cancelled && !ending_) {
        StoreFatPositions(*fs, FatSearchWindowOf(*fs), {fat1, fat2});
        ApplyFoundFileSystem(*fs);
        ShowCandidate(*fs);
    }
    // Emitted on every outcome, so the replay's one-shot connection always fires; OnNext then
    // returns if the page is ending.
    emit fatSearchEnded();
}

void ExhaustiveDisplayPartitionInformation::SetBusyLook(bool busy) {
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    next_->EnableButton(!busy);
    back_->EnableButton(!busy);
}

void ExhaustiveDisplayPartitionInformation::ShowCandidate(FileSystemCandidate& fs) {
    // The type line reads g_SourceFileSystem, not the candidate; callers run ApplyFoundFileSystem
    // on fs just before.
    const bool ntfs = g_SourceFileSystem.IsNtfs();
    values_[0]->setText(ntfs ? QStringLiteral("NTFS") : Q(g_SourceFileSystem.Text()));
    const uint64_t sectors = fs.endSector > fs.startSector ? fs.endSector - fs.startSector : 0;
    values_[1]->setText(PartitionSizeText(sectors, SourceSectorSize()));
    values_[2]->setText(QString::number(static_cast<uint32_t>(fs.startSector)));
    // A FAT candidate ends at the sector after its volume (its boot sector
    // counts the sectors from its own), an NTFS one at its last sector (the
    // backup boot sector): the page shows the last sector for both, as a
    // partition table lists it. The candidate itself keeps its end.
    const uint64_t last = ntfs || fs.endSector <= fs.startSector ? fs.endSector : fs.endSector - 1;
    values_[3]->setText(QString::number(static_cast<uint32_t>(last)));
}

// ---- The buttons ----

void ExhaustiveDisplayPartitionInformation::OnNext() {
    if (Busy() || ending_ || !g_FileSystemListHead) return;
    std::unique_ptr<QDialog> analysis = MakeAnalysisPage();
    if (!analysis) analysis = std::make_unique<RecoveryAnalysis>();
    RunPageModal(analysis.get(), this);
    analysis.reset();
    g_WizardPage = WizardPageKind::PartitionList;
    tree_->setFocus();
}

void ExhaustiveDisplayPartitionInformation::WaitForWorkers() {
    // searching_ becomes false only in OnFatSearchDone, which arrives through Bridge().Post, so
    // the wait must run an event loop; polling every 5 ms ends it once neither worker runs.
    if (searching_) searchWorker_.Control().Cancel();
    if (!searching_ && !ScanLogWriterRunning()) return;
    // The workers may need the GUI thread (a bad-sector prompt): wait in a
    // loop that answers it.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!searching_ && !ScanLogWriterRunning()) loop.quit();
    });
    poll.start();
    loop.exec();
}

void ExhaustiveDisplayPartitionInformation::FreeEverything() {
    FreeFolderCandidates(&g_FolderCandidateHead);
    FreeFileCandidates(&g_FileCandidateHead);
    FreeFolderList();
    FreeFileList();
    g_FolderCount = 0;
    g_FileCount = 0;
    g_ReplayingScanLog = 0;
    FreeFileSystemCandidates(&g_FileSystemListHead);
    // The chosen file system ends with its list: a later run of another mode
    // shows its own volume, not file system n of this search.
    g_CurrentVolumeIndex = 0;
}

void ExhaustiveDisplayPartitionInformation::OnBack() {
    if (ending_) return;
    // Set before waiting so that Enter, Esc, Next, Save Log or a finished search arriving during
    // the loop does nothing or stores nothing.
    ending_ = true;
    // Nothing is freed while a worker can still read it.
    WaitForWorkers();
    FreeEverything();
    QDialog::done(IDCANCEL);
}

void ExhaustiveDisplayPartitionInformation::OnSaveLog() {
    // The writer reads the candidates: not while the FAT search fills one.
    if (searching_ || ending_) return;
    SaveScanLogThreadProc(this);
}

// ---- Window events ----

void ExhaustiveDisplayPartitionInformation::paintEvent(QPaintEvent* event) {
    VelmDialog::paintEvent(event);
    // Only the first paint focuses the tree and queues the nothing-found message.
    if (!firstPaint_) return;
    firstPaint_ = false;
    tree_->setFocus();
    if (nothingFound_) {
        nothingFound_ = false;
        // After the paint, so that the page is on the screen under the box.
        QTimer::singleShot(0, this, [this] {
            ShowMessage(QString::fromUtf16(kNothingFoundText));
            activateWindow();
        });
    }
}

void ExhaustiveDisplayPartitionInformation::closeEvent(QCloseEvent* event) { ExitQuestionOnClose(event); }

void ExhaustiveDisplayPartitionInformation::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Only unmodified keys are taken; with a modifier they go to the base class.
    if (event->modifiers() == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        event->accept();
        OnBack();
        return;
    }
    VelmDialog::keyPressEvent(event);
}

}  // namespace velm
