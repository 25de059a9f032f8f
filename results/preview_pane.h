#pragma once
// The preview pane of the result page: the file of a selected row is copied
// out of the source on a worker (PreviewThreadProc) and shown as a picture,
// as a rich-text document with its formatting and tables or as the member
// list of a ZIP archive; a double click or "&Open" hands the copy to the
// desktop's program, and the pane then shows it as a selection does. Stop
// ends a long copy. The pane's controls are children of the
// page's client area, under the ids of the page's template.
#include <QObject>
#include <QRect>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/save/found_file_extraction.h"
#include "platform/worker.h"

class QAbstractItemView;
class QGroupBox;
class QLabel;
class QProgressBar;
class QTextEdit;
class QTreeWidget;

namespace velm {

class CHoverButton;
class CPictureCtrl;
struct FileRecord;

enum PreviewPaneControl : int {
    IdPictureFrame = 1245,
    IdPicturePreview = 1189,
    IdPreviewPlaceholder = 1191,
    IdNoPreviewPicture = 1193,
    IdRichTextPreview = 1246,
    IdZipMemberList = 1248,
    IdPreviewProgress = 1058,
    IdPreviewStop = 1048,
    IdPreviewWait = 1256,
};
inline constexpr char16_t kPreviewWaitText[] = u"Please wait while generating preview......";
inline constexpr char16_t kPreviewStopQuestion[] =
    u"Do you want to stop this process. This may give you incomplete data.";

// The six looks of the pane.
enum class PreviewLook { Resting, Extracting, Picture, RichText, ZipList, NoPreview };

class PreviewPane : public QObject {
    Q_OBJECT
public:
    explicit PreviewPane(QWidget* client);
    ~PreviewPane() override;

    // Places the pane's controls in the area below its header strip.
    void LayOut(const QRect& area);
    void ShowLook(PreviewLook look);
    PreviewLook Look() const { return look_; }

    // PreviewThreadProc for the file of record: shown by its kind, or with
    // open handed to the desktop's program. Refused (false) while a preview
    // runs, except that an open of the file being previewed makes that
    // preview open it when its copy is done.
    bool Start(const FileRecord& record, bool open);
    bool Running() const;
    // The Stop button: the question, asked while the copy waits.
    void OnStop();
    // Ends a running preview without asking (the page is going away).
    void CancelAndWait();
    // Shows a file already copied out in the look of its kind, as a finished
    // preview does (the screenshot tools show prepared files so).
    void ShowCopied(const std::string& path, PreviewKind kind);

    // The page's list, Back and Save are disabled while a copy runs.
    std::function<void(bool running)> onRunning;

    // What the last preview copied and where (for the page and the tests).
    const std::string& LastPath() const { return lastPath_; }
    ExtractionResult LastResult() const { return lastResult_; }
    const FileRecord* Previewed() const { return previewed_; }

    // What a preview's worker made of its copy.
    struct Outcome;

private:
    void Finish(const std::shared_ptr<Outcome>& outcome);
    void ShowOutcome(Outcome& outcome);

    QWidget* client_;
    QGroupBox* frame_;
    CPictureCtrl* picture_;
    CPictureCtrl* placeholder_;
    CPictureCtrl* noPreview_;
    QTextEdit* richText_;
    QTreeWidget* zipList_;
    QProgressBar* progress_;
    CHoverButton* stop_;
    QLabel* wait_;
    PreviewLook look_ = PreviewLook::Resting;
    // The pane's preview worker; g_PreviewThread (results/result_state.h)
    // points at it while it runs.
    WorkerThread previewWorker_;
    const FileRecord* previewed_ = nullptr;
    std::shared_ptr<ExtractionProgress> extraction_;
    // Set: the worker opens the copy with its program instead of (only)
    // showing it; a double click while the copy runs sets it.
    std::shared_ptr<std::atomic<bool>> openAfterExtract;
    std::string lastPath_;
    ExtractionResult lastResult_ = ExtractionResult::NotExtracted;
};

// While the pane copies a file, the list keeps its rows as they are: clicks
// and keys are refused, except a double click on the row being previewed,
// which opens that file once it is copied.
void LockListWhilePreviewing(QAbstractItemView* list, PreviewPane* pane);

}  // namespace velm
