#include "results/preview_pane.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "controls/hover_button.h"
#include "controls/picture_ctrl.h"
#include "engine/found/found_lists.h"
#include "engine/formats/rtf_text.h"
#include "engine/formats/zip_members.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "gui/message_boxes.h"
#include "gui/page_look.h"
#include "gui/qt_text.h"
#include "platform/bridge.h"
#include "platform/file.h"
#include "results/result_state.h"
#include "results/rich_text_document.h"

namespace velm {

// A document made on the worker, handed to the GUI thread; one the pane never
// took goes with the GUI thread's next events.
struct LaterDeleter {
    void operator()(QTextDocument* document) const { document->deleteLater(); }
};

struct PreviewPane::Outcome {
    PreviewLook look = PreviewLook::NoPreview;
    Extraction extraction;
    LoadedPicture picture;
    std::unique_ptr<QTextDocument, LaterDeleter> richText;  // none: the rich edit keeps its text
    std::vector<ZipMemberTexts> zipRows;
};

namespace {

// The stream the rich-text reader takes in: the extracted file's bytes up to
// limit; none when it cannot be read.
std::optional<std::string> EditStreamFromFile(const std::string& path, uint64_t limit) {
    File file = OpenReadOnly(path, FileKinds::Regular);
    if (!file.IsOpen()) return std::nullopt;
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(file.Size(), limit)), '\0');
    const int64_t read = file.ReadAt(bytes.data(), bytes.size(), 0);
    if (read < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(read));
    return bytes;
}

// What the copy is shown as, made on the worker so that the GUI thread only
// hands the result to its control.
// Stop, answered Yes meanwhile, ends a long one.
void Prepare(PreviewKind kind, PreviewPane::Outcome& out, const std::function<bool()>& cancelled = {}) {
    const std::string& path = out.extraction.path;
    switch (kind) {
        case PreviewKind::Picture:
            out.picture = LoadPicture(path);
            out.look = out.picture.Decoded() ? PreviewLook::Picture : PreviewLook::NoPreview;
            return;
        case PreviewKind::RichText: {
            out.look = PreviewLook::RichText;
            // A copy that was never made leaves the rich edit as it was.
            std::optional<std::string> bytes = EditStreamFromFile(path, kMaxRtfInputBytes + 1);
            if (!bytes) return;
            std::optional<RtfDocument> rtf = ReadRtfDocument(*bytes);
            // A file that is no RTF document has nothing to show as rich text.
            if (!rtf) {
                out.look = PreviewLook::NoPreview;
                return;
            }
            bytes.reset();
            // Filled here, off the GUI thread, and handed to it.
            out.richText.reset(new QTextDocument);
            if (!FillTextDocument(*out.richText, *rtf, cancelled)) {
                out.richText.reset();
                out.look = PreviewLook::NoPreview;
                return;
            }
            out.richText->moveToThread(QCoreApplication::instance()->thread());
            return;
        }
        case PreviewKind::ZipList: {
            CZipFile zipFile;
            zipFile.SetPath(path);
            if (zipFile.Open() != 0) {
                out.look = PreviewLook::NoPreview;
                return;
            }
            out.look = PreviewLook::ZipList;
            out.zipRows.reserve(static_cast<size_t>(zipFile.GetEntryCount()));
            for (int i = 0; i < zipFile.GetEntryCount(); ++i)
                out.zipRows.push_back(ZipMemberTextsOf(*zipFile.GetEntry(i)));
            return;
        }
        case PreviewKind::None: out.look = PreviewLook::NoPreview; return;
    }
}

// The preview's worker: copies the file out of the source (an open needs the
// copy whatever its kind, a preview only a copy it can show) and makes of it
// what the pane shows. It reads neither the lists nor a widget: the volume,
// as the save worker reads it, and what it was given.
void PreviewThreadProc(const FoundFile& file, PreviewKind kind, ExtractionProgress& progress,
                       const std::shared_ptr<std::atomic<bool>>& openAfterExtract, PreviewPane::Outcome& outcome) {
    if (kind != PreviewKind::None || openAfterExtract->load()) {
        const ExtractionSource source = CurrentExtractionSource();
        outcome.extraction =
            ExtractAndOpen(file, source, progress, [openAfterExtract] { return openAfterExtract->load(); });
    }
    // A stopped copy shows nothing, and an opened one is the program's to
    // show, also when the open was asked for while the preview's copy ran.
    if (outcome.extraction.result == ExtractionResult::Cancelled || openAfterExtract->load())
        outcome.look = PreviewLook::NoPreview;
    else
        Prepare(kind, outcome, [&progress] { return progress.cancel.load(); });
}

CPictureCtrl* BitmapPicture(QWidget* parent, int id, const QString& bitmap) {
    auto* picture = new CPictureCtrl(parent);
    SetControlId(picture, id);
    picture->LoadFromFile(ResourceFile(bitmap));
    return picture;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* client) : QObject(client), client_(client) {
    frame_ = new QGroupBox(client);
    SetControlId(frame_, IdPictureFrame);
    picture_ = new CPictureCtrl(client);
    SetControlId(picture_, IdPicturePreview);
    placeholder_ = BitmapPicture(client, IdPreviewPlaceholder, QStringLiteral("/preview.bmp"));
    noPreview_ = BitmapPicture(client, IdNoPreviewPicture, QStringLiteral("/NoPreview.bmp"));
    richText_ = new QTextEdit(client);
    SetControlId(richText_, IdRichTextPreview);
    richText_->setReadOnly(true);
    // The document comes whole from the reader; nothing pasted becomes markup.
    richText_->setAcceptRichText(false);
    zipList_ = new QTreeWidget(client);
    SetControlId(zipList_, IdZipMemberList);
    zipList_->setRootIsDecorated(false);
    zipList_->setUniformRowHeights(true);
    zipList_->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Modified Date"),
                               QStringLiteral("Actual Size"), QStringLiteral("Compressed Size")});
    progress_ = new QProgressBar(client);
    SetControlId(progress_, IdPreviewProgress);
    progress_->setRange(0, 100);
    stop_ = AddFaceButton(client, IdPreviewStop, QStringLiteral("&Stop"), QStringLiteral("/Stop-btn.bmp"),
                          QRect(0, 0, 100, 30), 4);
    connect(stop_, &QAbstractButton::clicked, this, &PreviewPane::OnStop);
    wait_ = new QLabel(QString::fromUtf16(kPreviewWaitText), client);
    SetControlId(wait_, IdPreviewWait);
    wait_->setAlignment(Qt::AlignCenter);
    progress_->hide();
    stop_->hide();
    wait_->hide();
    ShowLook(PreviewLook::Resting);
}

PreviewPane::~PreviewPane() {
    CancelAndWait();
    WorkerThread* self = &previewWorker_;
    g_PreviewThread.compare_exchange_strong(self, nullptr);
}

bool PreviewPane::Running() const { return g_PreviewThread.load() == &previewWorker_; }

void PreviewPane::LayOut(const QRect& area) {
    for (QWidget* w : std::initializer_list<QWidget*>{frame_, placeholder_, noPreview_, richText_, zipList_})
        w->setGeometry(area);
    // The picture sits inside the frame: a fifth of the width in, three
    // fifths wide, below the frame's title line.
    picture_->setGeometry(area.x() + area.width() / 5, area.y() + 20, area.width() * 3 / 5,
                          std::max(10, area.height() - 30));
    const int columnWidth = std::max(40, area.width() / 4);
    for (int c = 0; c < 4; ++c) zipList_->setColumnWidth(c, columnWidth);
    const int barWidth = std::max(50, area.width() / 2);
    const int barTop = area.y() + area.height() / 3;
    progress_->setGeometry(area.x() + (area.width() - barWidth - 10 - stop_->width()) / 2, barTop, barWidth, 20);
    stop_->move(progress_->geometry().right() + 10, barTop + 10 - stop_->height() / 2);
    wait_->setGeometry(area.x(), barTop + 30, area.width(), 20);
}

void PreviewPane::ShowLook(PreviewLook look) {
    look_ = look;
    // Each look shows its controls and hides the ones named for it; the
    // others stay as they are.
    struct Shown {
        QWidget* widget;
        bool visible;
    };
    std::vector<Shown> changes;
    switch (look) {
        case PreviewLook::Resting:
            changes = {{placeholder_, true}, {noPreview_, false}, {richText_, false},
                       {picture_, false},    {zipList_, false},   {frame_, false}};
            break;
        case PreviewLook::Extracting:
            changes = {{progress_, true},   {stop_, true},      {wait_, true},
                       {noPreview_, false}, {richText_, false}, {placeholder_, false},
                       {picture_, false},   {zipList_, false},  {frame_, false}};
            break;
        case PreviewLook::Picture:
            changes = {{frame_, true},     {picture_, true},    {zipList_, false},
                       {richText_, false}, {noPreview_, false}, {placeholder_, false}};
            break;
        case PreviewLook::RichText:
            changes = {
                {richText_, true}, {placeholder_, false}, {noPreview_, false}, {picture_, false}, {zipList_, false}};
            break;
        case PreviewLook::ZipList:
            changes = {{zipList_, true},    {richText_, false}, {placeholder_, false},
                       {noPreview_, false}, {picture_, false},  {frame_, false}};
            break;
        case PreviewLook::NoPreview:
            changes = {{noPreview_, true}, {richText_, false}, {placeholder_, false},
                       {picture_, false},  {zipList_, false},  {frame_, false}};
            break;
    }
    for (const Shown& c : changes) c.widget->setVisible(c.visible);
    if (look == PreviewLook::Picture) picture_->raise();
}

bool PreviewPane::Start(const FileRecord& record, bool open) {
    if (g_PreviewThread.load()) {
        // A double click on the row being previewed: its copy is opened
        // when it is done.
        if (open && Running() && previewed_ == &record && openAfterExtract) {
            openAfterExtract->store(true);
            return true;
        }
        return false;
    }
    g_PreviewThread = &previewWorker_;
    previewed_ = &record;
    // Everything the worker needs, taken here: it reads neither the lists nor a widget.
    const FoundFile file = FoundFileOf(record);
    // An open has no preview kind: it is copied whatever its kind.
    const PreviewKind kind = open ? PreviewKind::None : PreviewKindOf(file.name);
    extraction_ = std::make_shared<ExtractionProgress>();
    openAfterExtract = std::make_shared<std::atomic<bool>>(open);
    progress_->setValue(0);
    ShowLook(PreviewLook::Extracting);
    if (onRunning) onRunning(true);

    QPointer<PreviewPane> self(this);
    auto outcome = std::make_shared<Outcome>();
    auto progress = extraction_;
    auto openAfter = openAfterExtract;
    auto shown = std::make_shared<int>(-1);
    progress->onPercent = [self, shown](int percent) {
        if (percent == *shown) return;
        *shown = percent;
        Bridge().Post([self, percent] {
            if (self) self->progress_->setValue(percent);
        });
    };
    previewWorker_.Start([file, kind, progress, openAfter,
                          outcome] { PreviewThreadProc(file, kind, *progress, openAfter, *outcome); },
        [self, outcome] {
            Bridge().Post([self, outcome] {
                if (self) self->Finish(outcome);
            });
        });
    return true;
}

void PreviewPane::Finish(const std::shared_ptr<Outcome>& outcome) {
    previewWorker_.Join();
    const bool cancelled = extraction_ && extraction_->cancel.load();
    const bool openLeft = openAfterExtract && openAfterExtract->load() && !outcome->extraction.opened && !cancelled;
    const FileRecord* record = previewed_;
    g_PreviewThread = nullptr;
    extraction_.reset();
    openAfterExtract.reset();
    lastPath_ = outcome->extraction.path;
    lastResult_ = outcome->extraction.result;
    progress_->hide();
    stop_->hide();
    wait_->hide();
    ShowOutcome(*outcome);
    if (onRunning) onRunning(false);
    // An open asked for after the worker had decided not to copy: now.
    if (openLeft && record) Start(*record, true);
}

void PreviewPane::ShowOutcome(Outcome& outcome) {
    switch (outcome.look) {
        case PreviewLook::Picture:
            ShowLook(PreviewLook::Picture);
            if (!picture_->SetPicture(std::move(outcome.picture))) ShowLook(PreviewLook::NoPreview);
            break;
        case PreviewLook::RichText:
            ShowLook(PreviewLook::RichText);
            if (outcome.richText) {
                // The rich edit owns it and lets the last one go.
                QTextDocument* document = outcome.richText.release();
                document->setParent(richText_);
                richText_->setDocument(document);
            }
            break;
        case PreviewLook::ZipList: {
            ShowLook(PreviewLook::ZipList);
            zipList_->clear();
            QList<QTreeWidgetItem*> rows;
            rows.reserve(static_cast<qsizetype>(outcome.zipRows.size()));
            for (const ZipMemberTexts& t : outcome.zipRows)
                rows.append(
                    new QTreeWidgetItem(QStringList{Q(t.name), Q(t.modified), Q(t.actualSize), Q(t.compressedSize)}));
            zipList_->addTopLevelItems(rows);
            break;
        }
        default: ShowLook(outcome.look); break;
    }
}

void PreviewPane::ShowCopied(const std::string& path, PreviewKind kind) {
    Outcome outcome;
    outcome.extraction.path = path;
    outcome.extraction.result = ExtractionResult::Complete;
    Prepare(kind, outcome);
    ShowOutcome(outcome);
}

void PreviewPane::OnStop() {
    if (!Running() || !extraction_) return;
    WorkerControl& control = previewWorker_.Control();
    // The copy waits at its next read while the question is up.
    control.Pause();
    if (AskQuestion(QString::fromUtf16(kPreviewStopQuestion)) && extraction_) extraction_->cancel = true;
    control.Resume();
}

void PreviewPane::CancelAndWait() {
    if (extraction_) extraction_->cancel = true;
    previewWorker_.Control().Resume();
    // The copy may be waiting for an answer of the copy-error prompt.
    AwaitWorker(previewWorker_);
}

namespace {

class ListLock : public QObject {
public:
    ListLock(QAbstractItemView* list, PreviewPane* pane) : QObject(list), list_(list), pane_(pane) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!pane_ || !pane_->Running()) return false;
        switch (event->type()) {
            case QEvent::MouseButtonDblClick: {
                if (watched != list_->viewport()) return true;
                const QModelIndex at = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                return !at.isValid() || at.row() != list_->currentIndex().row();
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
            case QEvent::KeyRelease: return true;
            default: return false;
        }
    }

private:
    QAbstractItemView* list_;
    QPointer<PreviewPane> pane_;
};

}  // namespace

void LockListWhilePreviewing(QAbstractItemView* list, PreviewPane* pane) {
    auto* lock = new ListLock(list, pane);
    list->installEventFilter(lock);
    list->viewport()->installEventFilter(lock);
}

}  // namespace velm
