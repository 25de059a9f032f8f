/*
 * Counts the ticked files of a result tree on a worker and shows the running totals, then closes
 * itself with IDOK. state_ moves from 0 to 1 when the count starts, and the worker's end moves it
 * from 1 to 2 and posts Finish; Stop instead moves it from 1 to 0 and cancels. Only one of these
 * two moves can succeed, so the count ends in a single way. The worker's texts reach the labels
 * through mutex-guarded strings, and totalsPosted_ keeps at most one repaint waiting on the GUI
 * thread.
 */
#include "results/size_evaluation.h"

#include <QPointer>
#include <QTimer>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "platform/bridge.h"
#include "results/result_state.h"

namespace velm {

// With no tree given, the result page's current tree is counted.
CalculateDataSize::CalculateDataSize(QWidget* parent, ResultTree* tree)
    : PromptBox(parent), tree_(tree ? tree : g_ResultTree.load()) {
    setWindowTitle(QStringLiteral(" Evaluating Volume Size"));
    resize(330, 150);
    QWidget* c = client();
    auto addLabel = [c](int id, const QString& text, QRect place) {
        auto* label = new CLabel(c);
        SetControlId(label, id);
        label->setGeometry(place);
        label->setText(text);
        return label;
    };
    addLabel(IdSizeEvalHeading, QStringLiteral("Checking data volume selected..."), QRect(20, 10, 290, 20));
    addLabel(IdSizeEvalFilesCaption, QStringLiteral("Total Files      :-"), QRect(20, 40, 120, 20));
    addLabel(IdSizeEvalSizeCaption, QStringLiteral("Data Size       :-"), QRect(20, 65, 120, 20));
    files_ = addLabel(IdSizeEvalFiles, QString(), QRect(150, 40, 160, 20));
    size_ = addLabel(IdSizeEvalSize, QString(), QRect(150, 65, 160, 20));
    stop_ =
        AddFaceButton(c, IDOK, QStringLiteral("&Stop"), QStringLiteral("/Stop-btn.bmp"), QRect(115, 100, 100, 30), 4);
    connect(stop_, &QAbstractButton::clicked, this, &CalculateDataSize::accept);
}

CalculateDataSize::~CalculateDataSize() {
    // The worker's callback writes this dialog's fields, so it is cancelled and awaited before the
    // dialog goes away.
    if (worker_.Running()) {
        worker_.Control().Cancel();
        AwaitWorker(worker_);
    }
}

void CalculateDataSize::OnInitDialog() {
    const int points = LabelPointSize(false);
    for (int id : {IdSizeEvalHeading, IdSizeEvalFilesCaption, IdSizeEvalSizeCaption, IdSizeEvalFiles, IdSizeEvalSize})
        if (auto* label = FindControl<CLabel>(client(), id))
            label->SetFontName(QStringLiteral("Arial")).SetFontSize(points).SetFontBold(true).SetTransparent(true);
}

void CalculateDataSize::showEvent(QShowEvent* event) {
    PromptBox::showEvent(event);
    // Starts only once per count, and through a zero-delay timer, so the worker begins after the
    // dialog is on screen.
    if (state_.load() == 0 && !worker_.Running()) {
        state_ = 1;
        QTimer::singleShot(0, this, &CalculateDataSize::StartCount);
    }
}

void CalculateDataSize::StartCount() {
    // Posted calls check self and do nothing once the dialog is gone.
    QPointer<CalculateDataSize> self(this);
    auto post = [this, self](const std::u16string& text, bool files) {
        {
            std::lock_guard lock(textMutex_);
            (files ? filesText_ : sizeText_) = QString::fromStdU16String(text);
        }
        // When a repaint is already waiting, only the texts change; that repaint reads them under
        // the lock and shows the latest.
        if (totalsPosted_.exchange(true)) return;
        Bridge().Post([self] {
            if (self) self->ShowTotals();
        });
    };
    ResultTree* tree = tree_;
    worker_.Start(
        [tree, post] {
            // With no tree the count ends at once and the dialog closes by way of Finish.
            if (!tree) return;
            SaveRequest request = CurrentSaveRequest(*tree, nullptr, std::string(), g_CurrentVolumeIndex.load(),
                                                     g_FormattedScan.load() != 0 || g_RangeScan.load() != 0);
            SizeEvaluationLabels labels;
            labels.files = [post](const std::u16string& t) { post(t, true); };
            labels.size = [post](const std::u16string& t) { post(t, false); };
            CalculateSelectionSize(request, labels);
        },
        [this, self] {
            g_FolderArgIsTreeItem = 1;
            int counting = 1;
            // Fails when Stop has already set the state to 0, and then Finish is not posted.
            if (!state_.compare_exchange_strong(counting, 2)) return;  // stopped
            Bridge().Post([self] {
                if (self) self->Finish();
            });
        });
}

void CalculateDataSize::ShowTotals() {
    // The flag is cleared before the texts are read, so text that arrives during this repaint
    // posts another one.
    totalsPosted_ = false;
    std::lock_guard lock(textMutex_);
    files_->setText(filesText_);
    size_->setText(sizeText_);
}

void CalculateDataSize::Finish() {
    // Does nothing unless the worker finished the count itself.
    if (state_.load() != 2) return;
    AwaitWorker(worker_);
    ShowTotals();
    state_ = 0;
    done(IDOK);
}

void CalculateDataSize::accept() {
    // The question is asked only while a count is running; otherwise the dialog closes at once.
    if (state_.load() == 1 && worker_.Running()) {
        // Stop stays disabled while the question is open, so it cannot be pressed a second time.
        stop_->EnableButton(false);
        if (!AskQuestion(QString::fromUtf16(kTerminateQuestion))) {
            stop_->EnableButton(true);
            return;  // a count that ended meanwhile closes the dialog by itself
        }
        int counting = 1;
        // If the worker has already moved the state to 2, this fails and the dialog closes like a
        // finished count.
        if (state_.compare_exchange_strong(counting, 0)) {
            worker_.Control().Cancel();
            AwaitWorker(worker_);
            g_FolderArgIsTreeItem = 1;
        }
    }
    // Every road waits for the worker before the dialog closes.
    AwaitWorker(worker_);
    state_ = 0;
    done(IDOK);
}

void CalculateDataSize::reject() { accept(); }

}  // namespace velm
