#pragma once
// The dialog during which the ticked items are copied into the target
// folder: it runs the save worker, shows the savers' progress and lets the
// user pause, stop, skip the current file and hide the details. It closes
// itself when the worker has ended.
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/save/copy_progress.h"
#include "gui/message_boxes.h"
#include "platform/worker.h"

namespace velm {

class CGradientProgressCtrl;
class CHoverButton;
class ResultTree;

enum DataCopyProgressControl : int {
    IdCopyPauseButton = 1,
    IdCopyStopButton = 2,
    IdCopySkipButton = 1004,
    IdCopyDetailsButton = 1014,
    IdSpeedAdvice = 1112,
    IdTimeElapsed = 1031,
    IdTimeLeft = 1082,
    IdDataSize = 1083,
    IdDataCopied = 1084,
    IdLastDataName = 1086,
    IdFolderName = 1085,
    IdFileBar = 1058,
    IdTotalBar = 1059,
};
inline constexpr char16_t kStopSaveQuestion[] = u"Do you want to stop this process. This may give you incomplete data.";
inline constexpr char16_t kSavingAborted[] = u"Saving aborted.";

// "3 Min 7 Sec": a duration as the dialog shows it.
QString MinSecText(int64_t seconds);
// The "Recovery Time Left" seconds for the bytes still to copy at rate
// bytes per second; never wraps when more was copied than counted.
int64_t SecondsLeft(uint64_t total, uint64_t copied, uint64_t rate);

class DataCopyProgress : public PromptBox, public CopyProgressHost {
    Q_OBJECT
public:
    // tree: whose ticks are saved (the result page's by default); the target
    // folder is g_SaveTargetPath.
    explicit DataCopyProgress(QWidget* parent = nullptr, ResultTree* tree = nullptr);
    ~DataCopyProgress() override;

    // CopyProgressHost, called on the save worker.
    void UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) override;
    void SetDetailText(CopyDetail detail, const std::u16string& text) override;
    bool DetailsHidden() const override { return detailsHidden_.load(); }
    uint64_t SelectionByteTotal() const override;
    void CopyingEnded() override;
    void SaveEnded() override;

    void accept() override;  // Enter: Pause / Resume
    void reject() override;  // Stop, Esc and the close box
    void OnPauseResume();
    void OnSkip();
    void OnHideShowDetails();
    bool Done() const { return done_.load(); }
    // The seconds spent paused so far.
    int PausedSeconds() const { return pausedSeconds_.load(); }

    // The clock the elapsed time is read from (seconds since 1970); tests set it.
    static void SetClockForTest(int64_t (*clock)());

protected:
    void OnInitDialog() override;

private:
    void SetText(int id, const QString& text);
    void EndDialog();

    ResultTree* tree_;
    CGradientProgressCtrl* fileBar_;
    CGradientProgressCtrl* totalBar_;
    CHoverButton* pause_;
    CHoverButton* details_;
    std::atomic<bool> done_{false};
    std::atomic<bool> detailsHidden_{false};
    std::atomic<int> pausedSeconds_{0};
    int pauseStart_ = 0;
    WorkerThread worker_;
};

// The target folder the save walk writes into: the target-folder dialog's
// path, set by its OK just before the copy.
extern QString g_SaveTargetPath;

}  // namespace velm
