#pragma once
// The size evaluation: counts, on a worker, the ticked files of the result
// tree that the save will copy (recovery filter applied), shows the running
// totals and closes itself when the count is done. Stop asks, then ends the
// count; the totals counted so far stay in the tree's selection totals.
#include <atomic>
#include <mutex>

#include "gui/message_boxes.h"
#include "platform/worker.h"

namespace velm {

class ResultTree;

enum CalculateDataSizeControl : int {
    IdSizeEvalHeading = 1053,
    IdSizeEvalFilesCaption = 1054,
    IdSizeEvalSizeCaption = 1055,
    IdSizeEvalFiles = 1056,
    IdSizeEvalSize = 1057,
};
inline constexpr char16_t kTerminateQuestion[] = u"Do you want to terminate this process.";

class CalculateDataSize : public PromptBox {
    Q_OBJECT
public:
    // tree: the tree whose ticks are counted (the result page's by default).
    explicit CalculateDataSize(QWidget* parent = nullptr, ResultTree* tree = nullptr);
    ~CalculateDataSize() override;
    void accept() override;  // Stop and Enter
    void reject() override;  // Esc and the close box act as Stop: the count never outlives the dialog
    // 0 not started (or finished), 1 counting, 2 the worker has finished.
    int State() const { return state_.load(); }

protected:
    void OnInitDialog() override;
    void showEvent(QShowEvent* event) override;

private:
    void StartCount();
    void ShowTotals();
    void Finish();

    ResultTree* tree_;
    CLabel* files_;
    CLabel* size_;
    CHoverButton* stop_;
    std::atomic<int> state_{0};
    WorkerThread worker_;
    // The worker's latest texts; one repaint of the labels is posted at a time.
    std::mutex textMutex_;
    QString filesText_, sizeText_;
    std::atomic<bool> totalsPosted_{false};
};

}  // namespace velm
