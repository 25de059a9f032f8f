/*
 * Runs a save of the selected results while showing its progress. The constructor lays out caption
 * and value labels, two bars and the Pause, Stop, Skip and Hide Details buttons, and registers the
 * dialog in g_ActiveCopyProgress. OnInitDialog then starts worker_ on SaveFilesThreadProc with a
 * request built from the result tree and globals; the worker's end posts EndDialog.
 * UpdateProgress, SetDetailText and CopyingEnded turn byte counts and clock readings into texts,
 * which SetText posts through Bridge guarded by a QPointer, so a destroyed dialog is skipped.
 * Pause and Stop act on worker_'s control, and paused time is kept out of the elapsed and
 * remaining times.
 */
#include "results/copy_progress_dialog.h"

#include <QLabel>
#include <QPointer>
#include <ctime>

#include "controls/gradient_progress.h"
#include "controls/hover_button.h"
#include "controls/label.h"
#include "engine/found/byte_total.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "platform/bridge.h"
#include "results/result_state.h"

namespace velm {

// Folder the save writes into. OnInitDialog copies it as a std::string when the worker starts, so
// later changes do not reach a running save.
QString g_SaveTargetPath;

namespace {

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }
// Every elapsed-time and pause reading goes through this pointer, so a test clock replaces all of
// them at once.
std::atomic<int64_t (*)()> g_Clock{&SystemClock};

// The twelve texts that Hide Details hides.
constexpr int kDetailIds[] = {1046, 1047, 1090, 1089, 1088, 1087, 1031, 1082, 1085, 1086, 1084, 1083};

}  // namespace

// A null clock restores the system clock.
void DataCopyProgress::SetClockForTest(int64_t (*clock)()) { g_Clock = clock ? clock : &SystemClock; }

// For example, 125 seconds give "2 Min 5 Sec".
QString MinSecText(int64_t seconds) { return QStringLiteral("%1 Min %2 Sec").arg(seconds / 60).arg(seconds % 60); }

// Remaining bytes divided by bytes per second, rounded down; zero rate or nothing left gives 0.
// For example, total 1000, copied 400 and rate 100 give 6.
int64_t SecondsLeft(uint64_t total, uint64_t copied, uint64_t rate) {
    if (rate == 0 || copied >= total) return 0;
    return static_cast<int64_t>((total - copied) / rate);
}

DataCopyProgress::DataCopyProgress(QWidget* parent, ResultTree* tree)
    : PromptBox(parent), tree_(tree ? tree : g_ResultTree.load()) {
    ResetCopyErrorFlags();
    // Cleared in the destructor only if it still points to this dialog, so a newer dialog's
    // registration survives.
    g_ActiveCopyProgress = this;
    enterAccepts_ = true;
    resize(480, 330);
    QWidget* c = client();
    auto addStatic = [c](int id, const QString& text, QRect place) {
        auto* label = new QLabel(text, c);
        SetControlId(label, id);
        label->setGeometry(place);
        return label;
    };
    struct Row {
        int caption, value;
        const char* text;
    };
    const Row rows[] = {{1046, IdTimeElapsed, "Time Elapsed     :- "}, {1047, IdTimeLeft, "Recovery Time Left  :-"},
                        {1087, IdDataSize, "Data Size           :- "}, {1088, IdDataCopied, "Data Copied       :- "},
                        {1089, IdLastDataName, "Last Data Name :- "},  {1090, IdFolderName, "Folder Name      :- "}};
    // Six rows 24 pixels apart from y 10 leave y at 154 for the advice line. The two bars then sit
    // at 180 and 206, and the buttons start at 242 before being centred on 256.
    int y = 10;
    for (const Row& r : rows) {
        QLabel* caption = addStatic(r.caption, QString::fromLatin1(r.text), QRect(15, y, 150, 20));
        QFont bold(QStringLiteral("MS Shell Dlg"));
        bold.setPixelSize(12);
        bold.setWeight(QFont::Bold);
        caption->setFont(bold);
        addStatic(r.value, QString(), QRect(170, y, 295, 20));
        y += 24;
    }
    addStatic(IdSpeedAdvice, QStringLiteral("(Selecting Hide Details will speedup data recovery speed...)"),
              QRect(15, y, 450, 20));
    y += 26;
    auto addBar = [&](int labelId, const char* text, int barId) {
        auto* label = new CLabel(c);
        SetControlId(label, labelId);
        label->setGeometry(15, y, 150, 20);
        label->setText(QString::fromLatin1(text));
        auto* bar = new CGradientProgressCtrl(c);
        SetControlId(bar, barId);
        bar->setGeometry(170, y, 295, 18);
        bar->showPercent = true;
        bar->textColor = 0x000000;
        y += 26;
        return bar;
    };
    fileBar_ = addBar(1113, "Current Data Copied :-", IdFileBar);
    totalBar_ = addBar(1114, "Overall Data Copied :-", IdTotalBar);
    // Pause and Hide Details are bitmap buttons with the program's bitmap
    // resources as faces; Stop and Skip take theirs from files.
    pause_ = new CHoverButton(c);
    SetControlId(pause_, IdCopyPauseButton);
    pause_->setText(QStringLiteral("&Pause"));
    pause_->setGeometry(15, y + 10, 100, 28);
    SetBitmapFaces(pause_, BmpPause, BmpPausePressed);
    auto* stop = AddFaceButton(c, IdCopyStopButton, QStringLiteral("&Stop"), QStringLiteral("/Stop-btn.bmp"),
                               QRect(125, y + 10, 100, 28), 4);
    auto* skip = AddFaceButton(c, IdCopySkipButton, QStringLiteral("S&kip"), QStringLiteral("/skip.bmp"),
                               QRect(235, y + 10, 100, 28));
    details_ = new CHoverButton(c);
    SetControlId(details_, IdCopyDetailsButton);
    details_->setText(QStringLiteral("Hide Details"));
    details_->setGeometry(345, y + 10, 120, 28);
    SetBitmapFaces(details_, BmpHideDetails, BmpHideDetailsPressed);
    // The faces keep the size of their pictures; the row shares one middle line.
    for (QWidget* b : std::initializer_list<QWidget*>{pause_, stop, skip, details_})
        b->move(b->x(), y + 24 - b->height() / 2);
    connect(pause_, &QAbstractButton::clicked, this, &DataCopyProgress::OnPauseResume);
    connect(stop, &QAbstractButton::clicked, this, &DataCopyProgress::reject);
    connect(skip, &QAbstractButton::clicked, this, &DataCopyProgress::OnSkip);
    connect(details_, &QAbstractButton::clicked, this, &DataCopyProgress::OnHideShowDetails);
}

DataCopyProgress::~DataCopyProgress() {
    // A running save is cancelled and waited for, so nothing the worker calls on this dialog runs
    // after it is gone.
    if (worker_.Running()) {
        worker_.Control().Cancel();
        AwaitWorker(worker_);
    }
    CopyProgressHost* self = this;
    g_ActiveCopyProgress.compare_exchange_strong(self, nullptr);
}

void DataCopyProgress::OnInitDialog() {
    for (int id : {1113, 1114})
        if (auto* label = FindControl<CLabel>(client(), id))
            label->SetFontName(QStringLiteral("Arial"))
                .SetFontSize(LabelPointSize(false))
                .SetFontBold(true)
                .SetTransparent(true);
    ResultTree* tree = tree_;
    // The target, volume and scan kind are read now and copied into the worker, so later changes
    // to these globals do not reach the running save.
    const std::string target = g_SaveTargetPath.toStdString();
    const int16_t volume = g_CurrentVolumeIndex.load();
    const bool fromScan = g_FormattedScan.load() != 0 || g_RangeScan.load() != 0;
    QPointer<DataCopyProgress> self(this);
    worker_.Start(
        [this, tree, target, volume, fromScan] {
            if (!tree) return;
            SaveRequest request = CurrentSaveRequest(*tree, this, target, volume, fromScan);
            SaveFilesThreadProc(request);
        },
        [self] {
            // Also after a stop: the dialog ends once the worker has.
            Bridge().Post([self] {
                if (self) self->EndDialog();
            });
        });
}

uint64_t DataCopyProgress::SelectionByteTotal() const { return tree_ ? tree_->selectedByteTotal.load() : 0; }

void DataCopyProgress::SetText(int id, const QString& text) {
    QPointer<DataCopyProgress> self(this);
    Bridge().Post([self, id, text] {
        if (!self) return;
        if (auto* label = FindControl<QLabel>(self->client(), id)) label->setText(text);
    });
}

// The bars move on every call with nonzero bytes. The texts, one post each, follow only every
// 1000th call through the caller's counter, or when the current file reaches 100%.
void DataCopyProgress::UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) {
    int filePercent = 0;
    if (fileBytesDone != 0) {
        filePercent = PercentOf(fileBytesDone, fileSize);
        fileBar_->SetPos(filePercent);
    }
    const uint64_t copied = g_BytesCopied.load();
    const uint64_t total = SelectionByteTotal();
    if (copied != 0) totalBar_->SetPos(PercentOf(copied, total));
    ++callCounter;
    if (callCounter < 1000 && filePercent != 100) return;
    callCounter = 0;
    if (detailsHidden_.load()) return;
    SetText(IdDataCopied, QString::fromStdU16String(CopySizeText(copied)));
    // Paused time is subtracted, so a 100-second save paused for 40 seconds counts 60 elapsed
    // seconds.
    const int64_t elapsed = g_Clock.load()() - g_SaveStartTime.load() - pausedSeconds_.load();
    if (elapsed <= 0) {
        SetText(IdTimeLeft, QStringLiteral("00:00:00"));
        SetText(IdTimeElapsed, QStringLiteral("00:00:00"));
        return;
    }
    // Bytes per second in whole numbers: 600,000 bytes in 60 seconds give 10,000, and with
    // 1,000,000 selected the time left is 40 seconds, shown as 0 Min 40 Sec. Below one byte per
    // second the rate is 0, and the texts keep their last values.
    const uint64_t rate = copied / static_cast<uint64_t>(elapsed);
    if (rate == 0) return;
    SetText(IdTimeLeft, MinSecText(SecondsLeft(total, copied, rate)));
    SetText(IdTimeElapsed, MinSecText(elapsed));
}

void DataCopyProgress::SetDetailText(CopyDetail detail, const std::u16string& text) {
    if (detailsHidden_.load()) return;
    // The detail's enum value is the id of the label it fills.
    SetText(static_cast<int>(detail), QString::fromStdU16String(text));
}

void DataCopyProgress::CopyingEnded() {
    // The texts follow the files only every 1000th call and at a file's end:
    // the frame beside the end message shows where the save ended, every
    // byte it copied, the time it took and nothing left.
    if (detailsHidden_.load()) return;
    SetText(IdDataCopied, QString::fromStdU16String(CopySizeText(g_BytesCopied.load())));
    const int64_t elapsed = g_Clock.load()() - g_SaveStartTime.load() - pausedSeconds_.load();
    SetText(IdTimeElapsed, MinSecText(std::max<int64_t>(elapsed, 0)));
    SetText(IdTimeLeft, MinSecText(0));
}

void DataCopyProgress::SaveEnded() {}

// Waits for the worker before marking the dialog done; the visibility check leaves an already
// closed dialog alone.
void DataCopyProgress::EndDialog() {
    AwaitWorker(worker_);
    done_ = true;
    if (isVisible()) done(IDCANCEL);
}

// Accepting the dialog pauses or resumes the save instead of closing it.
void DataCopyProgress::accept() { OnPauseResume(); }

void DataCopyProgress::OnPauseResume() {
    const int now = static_cast<int>(g_Clock.load()());
    // The button's own text holds the pause state: Pause means the save is running.
    if (pause_->text() == QStringLiteral("&Pause")) {
        pause_->setText(QStringLiteral("&Resume"));
        SetBitmapFaces(pause_, BmpResume, BmpResumePressed);
        pauseStart_ = now;
        if (worker_.Running()) worker_.Control().Pause();
    } else {
        pause_->setText(QStringLiteral("&Pause"));
        SetBitmapFaces(pause_, BmpPause, BmpPausePressed);
        // Each resume adds the whole pause to pausedSeconds_, which UpdateProgress and
        // CopyingEnded subtract from the elapsed time.
        pausedSeconds_ += now - pauseStart_;
        if (worker_.Running()) worker_.Control().Resume();
    }
}

void DataCopyProgress::reject() {
    // Once done_ is set, a further reject does nothing.
    if (done_.load()) return;
    const bool wasPaused = worker_.Control().IsPaused();
    // The save is paused while the question is open. On No it resumes only if it was running
    // before, so a pause the user chose survives a cancelled Stop.
    if (worker_.Running()) worker_.Control().Pause();
    if (!AskQuestion(QString::fromUtf16(kStopSaveQuestion))) {
        if (!wasPaused) worker_.Control().Resume();
        return;
    }
    ShowMessage(QString::fromUtf16(kSavingAborted));
    done_ = true;
    // Cancels, then waits for the worker before closing, so the dialog does not end while the save
    // still runs.
    worker_.Control().Cancel();
    AwaitWorker(worker_);
    done(IDCANCEL);
}

// Only raises the shared g_CopySkipCurrent flag; the dialog does nothing else for a skip.
void DataCopyProgress::OnSkip() { g_CopySkipCurrent = 1; }

void DataCopyProgress::OnHideShowDetails() {
    const bool hide = details_->text() == QStringLiteral("Hide Details");
    // While hidden, every text update is dropped, but UpdateProgress still sets both bars.
    detailsHidden_ = hide;
    for (int id : kDetailIds)
        if (QWidget* w = FindControl(client(), id)) w->setVisible(!hide);
    details_->setText(hide ? QStringLiteral("Show Details") : QStringLiteral("Hide Details"));
    if (hide)
        SetBitmapFaces(details_, BmpShowDetails, BmpShowDetailsPressed);
    else
        SetBitmapFaces(details_, BmpHideDetails, BmpHideDetailsPressed);
}

}  // namespace velm
