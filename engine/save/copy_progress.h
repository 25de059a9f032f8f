#pragma once
// How the savers reach the copy-progress dialog without knowing about
// widgets: the dialog (or the preview, or a test, or the command-line driver)
// implements CopyProgressHost. Every call may come from the save worker; an
// implementation that owns widgets carries it over with Bridge().Post.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velm {

// The detail values the savers write; the values are the dialog's control ids.
enum class CopyDetail : int { DataSize = 1083, LastDataName = 1086, FolderName = 1085 };

class CopyProgressHost {
public:
    virtual ~CopyProgressHost() = default;
    // DataCopyProgress::UpdateProgress: bytes of the current file written,
    // the file's size, and the caller's per-file call counter.
    virtual void UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) = 0;
    virtual void SetDetailText(CopyDetail detail, const std::u16string& text) = 0;
    virtual bool DetailsHidden() const { return false; }
    // The selection byte total of the result page, shown beside "Data Size".
    virtual uint64_t SelectionByteTotal() const { return 0; }
    // A preview extraction: no detail texts, its own cancel and bar.
    virtual bool ForPreview() const { return false; }
    virtual bool PreviewCancelled() const { return false; }
    virtual void SetPreviewProgress(int percent) {}
    // The copying is over, before the save's end message: the last figures.
    virtual void CopyingEnded() {}
    // The save worker has ended (the dialog's done flag and repaint).
    virtual void SaveEnded() {}
};

// The progress object the savers report to.
extern std::atomic<CopyProgressHost*> g_ActiveCopyProgress;

// A progress object without a window, for tests and the command-line driver:
// it records what the savers told it.
class HeadlessCopyProgress : public CopyProgressHost {
public:
    HeadlessCopyProgress();
    ~HeadlessCopyProgress() override;
    void UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) override;
    void SetDetailText(CopyDetail detail, const std::u16string& text) override;
    bool DetailsHidden() const override { return detailsHidden; }
    uint64_t SelectionByteTotal() const override { return selectionByteTotal; }
    bool ForPreview() const override { return preview; }
    bool PreviewCancelled() const override { return previewCancel.load(); }
    void SetPreviewProgress(int percent) override { previewPercent = percent; }
    void SaveEnded() override { done = 1; }

    bool detailsHidden = false;
    uint64_t selectionByteTotal = 0;
    bool preview = false;
    std::atomic<bool> previewCancel{false};
    std::atomic<int> previewPercent{0};
    std::atomic<int> done{0};
    std::atomic<uint64_t> updates{0};
    std::atomic<uint64_t> lastFileBytesDone{0};
    // Called on every UpdateProgress, e.g. to press Skip in the middle of a file.
    std::function<void(uint64_t fileBytesDone, uint64_t fileSize)> onUpdate;

private:
    CopyProgressHost* previous_ = nullptr;
};

// "%.3f TB size in" / "%.3f GB size in" / "%.3f MB size in": a byte count as
// the progress dialog shows sizes (strictly above 2^40 and 2^30 bytes).
std::u16string CopySizeText(uint64_t bytes, bool withIn = true);

}  // namespace velm
