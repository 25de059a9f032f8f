#include "results/result_page.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include "controls/gradient_progress.h"
#include "controls/hover_button.h"
#include "controls/transparent_static.h"
#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "engine/volume/volume_geometry.h"
#include "gui/about_box.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "gui/folder_tree_model.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "gui/page_factories.h"
#include "gui/scan_log_commands.h"
#include "gui/shared_commands.h"
#include "gui/tree_control.h"
#include "platform/bridge.h"
#include "platform/text.h"
#include "results/column_fit.h"
#include "results/file_list.h"
#include "results/filter_dialog.h"
#include "results/mark_workers.h"
#include "results/preview_pane.h"
#include "results/result_state.h"
#include "results/result_ticks.h"
#include "results/search_dialog.h"
#include "results/target_folder_dialog.h"

namespace velm {

ViewDataInControls* g_ResultView = nullptr;

ViewDataInControls::ViewDataInControls(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("ViewDataInControls"));
    SetHelpOnF1(true);
    SetMenuBar(BuildMenu133(this));
    QWidget* c = client();

    treeModel_ = new FolderTreeModel(tree_, this);
    treeView_ = new CFolderTreeCtrl(c);
    SetControlId(treeView_, IdFolderTree);
    treeView_->ShowFoundFolders(tree_, *treeModel_);
    treeView_->SetBusyProbe([this] { return TreeBusy(); });
    treeView_->onShowFolder = [this](uint32_t id) { ShowFolderContents(id); };
    treeView_->onMarkFolder = &MarkTreeFolder;
    treeView_->onListRowsTick = [this](TreeItem item, uint32_t id, bool ticked) {
        if (ticked)
            CheckListRowsOfFolder(item, id);
        else
            UncheckListRowsOfFolder(item, id);
    };
    connect(treeView_, &CFolderTreeCtrl::stateImageClicked, this, [this](quint32 item) { CheckTreeItemThreadProc(item); });
    connect(treeView_, &CFolderTreeCtrl::spacePressed, this, [this](quint32 item) { CheckTreeItemThreadProc(item); });
    connect(treeView_, &CFolderTreeCtrl::resultItemClicked, this, [this](quint32 item) {
        g_FolderArgIsTreeItem = 1;
        SelectFolderItem(item);
    });
    treeModel_->onToggle = [this](TreeItem item) { CheckTreeItemThreadProc(item); };
    treeModel_->onRename = [this](TreeItem item, const QString& text) { return OnTreeRename(item, text); };
    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnTreeCurrentChanged(current); });

    listModel_ = new FileListModel(this);
    list_ = new CColoredListCtrl(c);
    SetControlId(list_, IdFileList);
    list_->setModel(listModel_);
    listModel_->onCheck = [this](const ListRow& row, bool ticked) {
        checkChanged_ = true;
        OnListCheck(row, ticked);
    };
    // A tick of a row waits while a worker marks or lists the records.
    listModel_->acceptCheck = [this] { return !ListFilling() && !MarkRunning() && !ScanLogWriterRunning(); };
    listModel_->onRename = [this](const ListRow& row) { OnListRename(row); };
    connect(list_->header(), &QHeaderView::sectionClicked, this, &ViewDataInControls::SortByColumn);
    // A double click whose first click ticked or unticked the row's box
    // opens nothing.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        if (checkChanged_) {
            checkChanged_ = false;
            return;
        }
        OpenListRow(i.row());
    });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (list_->GetFirstSelectedRow() >= listModel_->rowCount()) return;
        QMenu menu(QStringLiteral("List"), this);
        QAction* open = menu.addAction(QStringLiteral("&Open"));
        if (menu.exec(list_->viewport()->mapToGlobal(at)) == open) OpenListRow(list_->GetFirstSelectedRow());
    });

    auto* back = AddFaceButton(c, IdBackButton, QStringLiteral("Back"), QStringLiteral("/Back-btn.bmp"),
                               QRect(0, 0, 100, 30), 4);
    auto* save =
        AddFaceButton(c, IdSaveButton, QStringLiteral("Save"), QStringLiteral("/Save.bmp"), QRect(0, 0, 100, 30), 4);
    connect(back, &QAbstractButton::clicked, this, &ViewDataInControls::accept);
    connect(save, &QAbstractButton::clicked, this, &ViewDataInControls::RunSave);
    struct Tool {
        int id;
        const char* face;
        const char* tip;
        bool tipOn;
    };
    const Tool tools[] = {{IdSaveLogToolbarButton, "/Save-Recovery-tbar.bmp", "SaveLog", false},
                          {IdLoadLogToolbarButton, "/Load-Recovery-tbar.bmp", "LoadLog", false},
                          {IdSearchToolbarButton, "/Search-tbar.bmp", "Search", true},
                          {IdSaveToolbarButton, "/recover-tbar.bmp", "Settings", true},
                          {IdHelpToolbarButton, "/Help-tbar.bmp", "Help", false}};
    for (const Tool& t : tools) {
        CHoverButton* b = AddFaceButton(c, t.id, QString(), QString::fromLatin1(t.face), QRect(0, 0, 32, 32), 4);
        b->SetToolTipText(QString::fromLatin1(t.tip), t.tipOn);
    }
    // Load Log belongs to the source page.
    FindControl<CHoverButton>(c, IdLoadLogToolbarButton)->EnableButton(false);
    connect(FindControl<CHoverButton>(c, IdSaveLogToolbarButton), &QAbstractButton::clicked, this,
            &ViewDataInControls::SaveLog);
    connect(FindControl<CHoverButton>(c, IdSearchToolbarButton), &QAbstractButton::clicked, this,
            &ViewDataInControls::RunSearch);
    connect(FindControl<CHoverButton>(c, IdSaveToolbarButton), &QAbstractButton::clicked, this,
            &ViewDataInControls::RunSave);
    connect(FindControl<CHoverButton>(c, IdHelpToolbarButton), &QAbstractButton::clicked, this, [] { ShowHelp(); });

    progress_ = new CGradientProgressCtrl(c);
    SetControlId(progress_, IdResultProgress);
    progress_->showPercent = true;
    progress_->textColor = 0x000000;
    status_ = new QLabel(c);
    SetControlId(status_, IdResultStatus);
    auto* step = new QLabel(c);
    SetControlId(step, IdResultStepPicture);
    LoadPicture(step, g_WholeDiskMode.load() ? QStringLiteral("/Step-4.bmp") : QStringLiteral("/Step-3.bmp"));
    step->setScaledContents(true);
    auto* hint = new QLabel(
        QStringLiteral("Select and Click on Save Button to recover selected data. Save Log feature will skip analysis "
                       "and shows data faster at later stage."),
        c);
    hint->setWordWrap(true);
    SetControlId(hint, IdSaveHint);
    auto* strip = new QLabel(c);
    SetControlId(strip, IdPreviewStrip);
    strip->setStyleSheet(QStringLiteral("background: black"));
    auto* caption = new CTransparentStatic(c);
    SetControlId(caption, IdPreviewCaption);
    caption->setText(QStringLiteral("Preview"));
    caption->setStyleSheet(QStringLiteral("color: white"));
    QFont bold(QStringLiteral("MS Shell Dlg"));
    bold.setPixelSize(12);
    bold.setWeight(QFont::Bold);
    caption->setFont(bold);
    preview_ = new PreviewPane(c);
    preview_->onRunning = [this](bool running) { OnPreviewRunning(running); };
    LockListWhilePreviewing(list_, preview_);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnListCurrentChanged(current); });

    connect(MenuBar(), &QMenuBar::triggered, this, [this](QAction* a) { OnCommand(a->data().toInt()); });
    for (int cmd : {CmdLargeIcons, CmdDetails, CmdSmallIcons})
        if (QAction* a = MenuAction(MenuBar(), cmd)) a->setCheckable(true);
    // Placed before its window exists, as every page: placed as it is shown
    // it would stand a title bar's height above the page before it.
    PlaceOnDesktop();
    // Unlike the wizard's pages this one lays itself out again as it is
    // resized; below this size the save hint would wrap a word a line over
    // the toolbar and Back, and the tree and the list would have no room
    // (never more than the page was placed with on a small desktop).
    setMinimumSize(QSize(640, 480).boundedTo(size()));
}

ViewDataInControls::~ViewDataInControls() {
    AwaitWorkers();
    EndHandle(g_FillTreeThread, fillTree_);
    EndHandle(g_FillListThread, fillList_);
    EndHandle(g_SelectFilesThread, selectFiles_);
    EndHandle(g_DeselectFilesThread, deselectFiles_);
    if (g_ResultView == this) g_ResultView = nullptr;
    ResultTree* self = &tree_;
    g_ResultTree.compare_exchange_strong(self, nullptr);
}

void ViewDataInControls::EndHandle(std::atomic<WorkerThread*>& handle, WorkerThread& worker) {
    WorkerThread* own = &worker;
    handle.compare_exchange_strong(own, nullptr);
}

void ViewDataInControls::showEvent(QShowEvent* event) {
    VelmDialog::showEvent(event);
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

void ViewDataInControls::OnInitDialog() {
    LayOut();
    g_ResultView = this;
    g_ResultTree = &tree_;
    g_WizardPage = WizardPageKind::ResultsView;
    SetListFonts();
    GrayMenuItems(MenuBar(), {CmdLoadLog});
    if (g_FormattedScan.load() || g_RangeScan.load()) GrayMenuItems(MenuBar(), {CmdFormattedDataRecovery});
    if (QAction* a = MenuAction(MenuBar(), CmdDetails)) a->setChecked(true);
    const bool large = LargeDesktop();
    const int widths[] = {large ? 310 : 210,
                          large ? 200 : 100,
                          large ? 150 : 95,
                          large ? 280 : 160,
                          large ? 280 : 160,
                          large ? 280 : 160,
                          80};
    // The page's widths at the least, wider where a text needs it (a date in
    // the list's font, a long name up to half the list).
    listFit_ = std::make_unique<ColumnFitter>(list_);
    for (int i = 0; i < kListColumns; ++i) listFit_->SetMinimum(i, widths[i]);
    listFit_->SetHeldToShare(ColName, 0.5);
    listFit_->Measure(0, 0);
    ShowStatus(QString::fromUtf16(kTreeFillStatus));
    FillFolderTreeThreadProc();
}

bool ViewDataInControls::eventFilter(QObject* watched, QEvent* event) {
    // Each press starts a new click: only a box changed by this one counts.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress) checkChanged_ = false;
    return VelmDialog::eventFilter(watched, event);
}

void ViewDataInControls::SetListFonts() {
    // The face as the program names it; the system's sans-serif stands in.
    QFont font(QStringLiteral("MS Sans Sarif"));
    font.setStyleHint(QFont::SansSerif);
    font.setStyleStrategy(QFont::PreferOutline);
    font.setWeight(QFont::Normal);
    font.setPointSize(12);
    list_->setFont(font);
    status_->setFont(font);
    if (LargeDesktop()) font.setPixelSize(20);
    treeView_->setFont(font);
}

void ViewDataInControls::resizeEvent(QResizeEvent* event) {
    VelmDialog::resizeEvent(event);
    if (initialised_) LayOut();
    if (listFit_) listFit_->Apply();
}

void ViewDataInControls::LayOut() {
    QWidget* c = client();
    const int w = c->width(), h = c->height();
    // Back and Save keep the size of their face, side by side at the bottom right.
    auto* back = FindControl(c, IdBackButton);
    auto* save = FindControl(c, IdSaveButton);
    save->move(w - 10 - save->width(), h - 10 - save->height());
    back->move(save->x() - 10 - back->width(), save->y());
    int x = 10;
    for (int id : {IdSaveLogToolbarButton, IdLoadLogToolbarButton, IdSearchToolbarButton, IdSaveToolbarButton,
                   IdHelpToolbarButton}) {
        QWidget* b = FindControl(c, id);
        b->move(x, 5);
        x += b->width() + 8;
    }
    const int top = 55;
    const int treeWidth = w / 4 + (LargeDesktop() ? 50 : 0);
    const int right = 20 + treeWidth;
    // Right of the tree's foot: the progress bar, and below it the hint, as
    // high as its lines need (at least 40 pixels), left of Back and Save.
    QWidget* hint = FindControl(c, IdSaveHint);
    const int hintWidth = std::max(50, back->x() - right - 10);
    const int hintHeight = std::max(40, hint->heightForWidth(hintWidth));
    const int statusTop = std::min(h - 60, h - 5 - hintHeight - 20);
    hint->setGeometry(right, h - 5 - hintHeight, hintWidth, hintHeight);
    treeView_->setGeometry(10, top, treeWidth, statusTop - top);
    status_->setGeometry(35, statusTop + 5, treeWidth - 25, 40);
    FindControl(c, IdResultStepPicture)->setGeometry(10, statusTop + 15, 20, 20);
    const int listWidth = w - right - 10;
    const int listHeight = (statusTop - top) / 3 + 20;
    list_->setGeometry(right, top, listWidth, listHeight);
    progress_->setGeometry(right, statusTop + 2, std::min(310, listWidth), 15);
    const int paneTop = top + listHeight + 5;
    const int paneHeight = statusTop - paneTop;
    FindControl(c, IdPreviewStrip)->setGeometry(right, paneTop, listWidth, 20);
    FindControl(c, IdPreviewCaption)->setGeometry(right + 5, paneTop + 2, 100, 16);
    preview_->LayOut(QRect(right, paneTop + 20, listWidth, paneHeight - 20));
}

FileSystemKind ViewDataInControls::FileSystem() const { return g_SourceFileSystem.Kind(); }

bool ViewDataInControls::Busy() const { return TreeBusy() || exitAsking_; }

bool ViewDataInControls::TreeBusy() const {
    return TreeFilling() || ListFilling() || MarkRunning() || g_PreviewThread.load() ||
           g_CheckTreeItemThread.load() || ScanLogWriterRunning();
}

TreeItem ViewDataInControls::CurrentItem() const { return treeView_->currentItem; }

void ViewDataInControls::ShowStatus(const QString& text) {
    status_->setText(text);
    status_->show();
    progress_->SetPos(0);
    progress_->show();
}

void ViewDataInControls::HideStatus() {
    status_->hide();
    progress_->hide();
}

void ViewDataInControls::FillFolderTreeThreadProc() {
    const FileSystemKind fs = g_ScanFileSystem.Kind();
    uint32_t rootId = 0;
    if (!RootFolderId(fs, rootId)) {
        // No tree; the status keeps its text, and the hint to the formatted
        // scan is still given, once the page is on the screen.
        if (!g_FormattedScan.load() && !g_RangeScan.load())
            QTimer::singleShot(0, this, [] { ShowMessage(QString::fromUtf16(kFormattedHint)); });
        return;
    }
    treeModel_->BeginFill();
    g_FillTreeThread = &fillTree_;
    QPointer<ViewDataInControls> self(this);
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, [this, ticker] {
        if (!TreeFilling()) {
            ticker->deleteLater();
            return;
        }
        const int folders = g_FolderCount;
        if (folders > 0)
            progress_->SetPos(int(std::min<int64_t>(treeView_->fillCount.load() * 100 / folders, 100)));
    });
    ticker->start(100);
    fillTree_.Start(
        [this, rootId] {
            const TreeItem root = tree_.InsertRoot(u"This PC");
            treeView_->FillFolderTree(root, rootId);
        },
        [self] {
            Bridge().Post([self] {
                if (self) self->TreeFillDone();
            });
        });
}

void ViewDataInControls::TreeFillDone() {
    fillTree_.Join();
    EndHandle(g_FillTreeThread, fillTree_);
    treeModel_->EndFill();
    progress_->SetPos(100);
    const QModelIndex root = treeModel_->IndexOf(tree_.Root());
    treeView_->expand(root);
    uint32_t rootId = 0;
    RootFolderId(g_ScanFileSystem.Kind(), rootId);
    treeView_->currentItem = tree_.Root();
    {
        QSignalBlocker block(treeView_->selectionModel());
        treeView_->setCurrentIndex(root);
    }
    ShowFolderContents(rootId);
    if (!g_FormattedScan.load() && !g_RangeScan.load()) ShowMessage(QString::fromUtf16(kFormattedHint));
}

void ViewDataInControls::ShowFolderContents(uint32_t folderId) {
    if (!g_FolderListHead && !g_FileListHead) return;
    // A fill still running for another folder ends first: one list, one filler.
    AwaitWorker(fillList_);
    currentFolderId_ = folderId;
    listModel_->Clear();
    preview_->ShowLook(PreviewLook::Resting);
    g_FillListThread = &fillList_;
    ShowStatus(QString::fromUtf16(kListFillStatus));
    const int16_t volume = g_CurrentVolumeIndex.load();
    const bool descending = sortDescending_;
    QPointer<ViewDataInControls> self(this);
    auto rows = std::make_shared<std::vector<ListRow>>();
    fillList_.Start([rows, folderId, volume, descending] { *rows = FolderContentsRows(folderId, volume, descending); },
                    [self, rows, folderId] {
                        Bridge().Post([self, rows, folderId] {
                            if (!self) return;
                            self->fillList_.Join();
                            if (self->currentFolderId_ != folderId) return;
                            EndHandle(g_FillListThread, self->fillList_);
                            self->listModel_->SetRows(std::move(*rows));
                            self->listFit_->Measure(0, self->listModel_->rowCount());
                            self->progress_->SetPos(100);
                            if (!self->Selecting() && !self->Deselecting()) self->HideStatus();
                        });
                    });
}

void ViewDataInControls::SelectFolderItem(TreeItem item) { treeView_->SelectFolderItem(item); }

void ViewDataInControls::OnTreeCurrentChanged(const QModelIndex& current) {
    SelectFolderItem(FolderTreeModel::ItemOf(current));
}

void ViewDataInControls::RefreshTicks() {
    treeView_->viewport()->update();
    listModel_->Refresh();
}

void ViewDataInControls::CheckTreeItemThreadProc(TreeItem item) {
    if (TreeBusy() || !tree_.Valid(item)) return;
    g_CheckTreeItemThread = this;
    g_FolderArgIsTreeItem = 1;
    CFolderTreeCtrl& t = *treeView_;
    const TreeItem root = t.rootItem;
    // The item and everything below it: their look, and their folders queued
    // (the root marks every record at once); then the workers mark the
    // records, and the list shows what they marked.
    t.suppressMarking = 0;
    if (t.IsItemChecked(item)) {
        t.UncheckItem(item);
        t.UncheckChildren(item);
        if (item != root) StartDeselectFolderFiles(item, 0);
        t.MarkFolderAndListUnchecked(item);
    } else {
        t.CheckItem(item);
        t.CheckChildren(item);
        if (item != root) StartSelectFolderFiles(item, 0);
        t.MarkFolderAndListChecked(item);
    }
    // The ancestors only show that something below them is ticked.
    t.suppressMarking = 1;
    t.UpdateParents(item);
    t.UpdateParentsBold(item);
    RefreshTicks();
    g_CheckTreeItemThread = nullptr;
}

void ViewDataInControls::StartMarkWorker(FolderMark mark, TreeItem item, uint32_t folderId) {
    markItem_ = item;
    markFolderId_ = folderId;
    mark.wholeVolume = item == tree_.Root();
    if (mark.wholeVolume) mark.folderIds.clear();
    // One mark at a time, in the order they were asked for: two workers never
    // write the same records, and a mark never overtakes an earlier one.
    const bool running = MarkRunning();
    pendingMarks_.push_back(std::move(mark));
    if (!running) RunPendingMarks();
}

void ViewDataInControls::RunPendingMarks() {
    // Up to the next mark that runs on a worker (root marks run at once).
    while (!Selecting() && !Deselecting() && !pendingMarks_.empty()) {
        FolderMark next = std::move(pendingMarks_.front());
        pendingMarks_.pop_front();
        if (next.tick)
            SelectFolderFiles(std::move(next));
        else
            DeselectFolderFiles(std::move(next));
    }
}

void ViewDataInControls::SelectFolderFiles(FolderMark mark) {
    mark.tick = true;
    RunFolderMark(std::move(mark));
}

void ViewDataInControls::DeselectFolderFiles(FolderMark mark) {
    mark.tick = false;
    RunFolderMark(std::move(mark));
}

void ViewDataInControls::RunFolderMark(FolderMark mark) {
    const FolderMarkProc proc = FolderMarkProcOf(mark);
    if (mark.wholeVolume) {
        proc(mark, {});
        RefreshTicks();
        return;
    }
    const bool tick = mark.tick;
    (tick ? g_SelectFilesThread : g_DeselectFilesThread) = tick ? &selectFiles_ : &deselectFiles_;
    ShowStatus(QString::fromUtf16(tick ? kSelectingStatus : kDeselectingStatus));
    QPointer<ViewDataInControls> self(this);
    auto shared = std::make_shared<FolderMark>(std::move(mark));
    WorkerThread& worker = tick ? selectFiles_ : deselectFiles_;
    worker.Start(
        [shared, self, proc] {
            proc(*shared, [self](int percent) {
                Bridge().Post([self, percent] {
                    if (self) self->progress_->SetPos(percent);
                });
            });
        },
        [self, tick] {
            Bridge().Post([self, tick] {
                if (self) self->MarkDone(tick);
            });
        });
}

void ViewDataInControls::MarkDone(bool tick) {
    (tick ? selectFiles_ : deselectFiles_).Join();
    EndHandle(tick ? g_SelectFilesThread : g_DeselectFilesThread, tick ? selectFiles_ : deselectFiles_);
    progress_->SetPos(100);
    if (!ListFilling()) HideStatus();
    RefreshTicks();
    RunPendingMarks();
}

void ViewDataInControls::CheckListRowsOfFolder(TreeItem item, uint32_t folderId) {
    markItem_ = item;
    markFolderId_ = folderId;
    // The rows show the ticks of their records, which the mark gives them.
    listModel_->Refresh();
}

void ViewDataInControls::UncheckListRowsOfFolder(TreeItem item, uint32_t folderId) {
    CheckListRowsOfFolder(item, folderId);
}

void ViewDataInControls::AwaitMarks() {
    while (MarkRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void ViewDataInControls::OnListCheck(const ListRow& row, bool ticked) {
    MirrorListRowTick(tree_, CurrentItem(), row, ticked, FileSystem(), g_CurrentVolumeIndex.load());
    treeView_->viewport()->update();
}

void ViewDataInControls::OnListRename(const ListRow& row) {
    if (!row.IsFolder()) return;
    const TreeItem item = row.folder->treeItem;
    if (!tree_.Valid(item) || item == tree_.Root()) return;
    // The tree shows the folder under its new name too.
    treeModel_->setData(treeModel_->IndexOf(item), RowName(row), Qt::EditRole);
}

bool ViewDataInControls::OnTreeRename(TreeItem item, const QString& text) {
    if (item == tree_.Root() || !IsAcceptableRecordName(text) || ScanLogWriterRunning()) return false;
    FolderRecord* record = RecordOfItem(item, g_CurrentVolumeIndex.load());
    // A name the record refuses leaves the tree's text, and so the folder a
    // save makes, as they were.
    if (record && RowName({record, nullptr}) != text && !RenameFolderRecord(*record, text)) return false;
    tree_.SetText(item, text.toStdU16String());
    listModel_->Refresh();
    return true;
}

void ViewDataInControls::SortByColumn(int column) {
    if (ListFilling()) return;
    sortDescending_ = !sortDescending_;
    listModel_->Sort(column, sortDescending_);
}

void ViewDataInControls::OnListCurrentChanged(const QModelIndex& current) {
    if (ListFilling() || MarkRunning()) return;
    const ListRow* r = listModel_->RowAt(current.row());
    if (!r) return;
    if (r->IsFolder())
        preview_->ShowLook(PreviewLook::Resting);
    else
        preview_->Start(*r->file, false);
}

void ViewDataInControls::OnPreviewRunning(bool running) {
    // Back and Save wait for the copy; the list keeps its rows (LockListWhilePreviewing).
    for (int id : {IdBackButton, IdSaveButton}) FindControl<CHoverButton>(client(), id)->EnableButton(!running);
}

void ViewDataInControls::OpenListRow(int row) {
    const ListRow* r = listModel_->RowAt(row);
    if (!r) return;
    if (!r->IsFolder()) {
        preview_->Start(*r->file, true);
        return;
    }
    OpenFolderItem(r->folder->treeItem);
}

void ViewDataInControls::OpenFolderItem(TreeItem item) {
    if (!tree_.Valid(item)) return;
    const QModelIndex index = treeModel_->IndexOf(item);
    treeView_->setFocus();
    treeView_->expand(index.parent());
    treeView_->expand(index);
    SelectFolderItem(item);
}

void ViewDataInControls::BeginRename() {
    const int selected = list_->GetFirstSelectedRow();
    if (selected < listModel_->rowCount() && list_->selectionModel()->selectedRows().size() == 1) {
        list_->edit(listModel_->index(selected, ColName));
        return;
    }
    const QModelIndex current = treeView_->currentIndex();
    if (current.isValid() && FolderTreeModel::ItemOf(current) != tree_.Root()) treeView_->edit(current);
}

void ViewDataInControls::SetViewMode(int command) {
    for (int cmd : {CmdLargeIcons, CmdDetails, CmdSmallIcons})
        if (QAction* a = MenuAction(MenuBar(), cmd)) a->setChecked(cmd == command);
    list_->setIconSize(command == CmdLargeIcons ? QSize(32, 32) : QSize(16, 16));
    for (int i = 1; i < kListColumns; ++i) list_->setColumnHidden(i, command != CmdDetails);
    list_->setHeaderHidden(command != CmdDetails);
}

void ViewDataInControls::RunSave() {
    // Save, the toolbar's Save, "&Recover Selected" and the search dialog's
    // Save all come here.
    if (SaveRefused()) return;
    // The save counts and copies what the marks leave in the records.
    AwaitMarks();
    DataCopyPath dialog(nullptr, &tree_);
    dialog.DoModal();
    RefreshTicks();
}

void ViewDataInControls::RunSearch() {
    if (g_PreviewThread.load()) return;
    AwaitMarks();
    // The search ticks records, which a log being written still reads.
    AwaitScanLogWriter();
    AdvanceSearchFile search(*this);
    search.DoModal();
    RefreshTicks();
}

void ViewDataInControls::OnCommand(int command) {
    switch (command) {
        case CmdSearchData: RunSearch(); break;
        case CmdRecoverSelected: RunSave(); break;
        case CmdSaveLog: SaveLog(); break;
        case CmdRecoveryFilter: {
            DataSavingSettings settings;
            settings.DoModal();
            break;
        }
        case CmdRenameData: BeginRename(); break;
        case CmdLargeIcons:
        case CmdDetails:
        case CmdSmallIcons: SetViewMode(command); break;
        case CmdViewHelp: ShowHelp(); break;
        case CmdAbout: ShowAboutBox(); break;
        case CmdFormattedDataRecovery: FormattedRescan(); break;
        case CmdExit:
            if (AskQuestion(QString::fromUtf16(kExitQuestion))) {
                AwaitWorkers();
                ExitApplication();
            }
            break;
        default: break;
    }
}

void ViewDataInControls::AwaitWorkers() {
    preview_->CancelAndWait();
    AwaitWorker(fillTree_);
    AwaitWorker(fillList_);
    AwaitMarks();
    AwaitWorker(selectFiles_);
    AwaitWorker(deselectFiles_);
    AwaitScanLogWriter();
}

void ViewDataInControls::SaveLog() {
    // The log keeps the ticks and tree items as the fill and the marks leave them.
    if (Busy()) return;
    SaveScanLogThreadProc(this);
}

void ViewDataInControls::FreeListsOnBack() {
    listModel_->Clear();
    if (!g_RangeScan.load()) {
        ClearScanResult();
        return;
    }
    if (IsFat(FileSystem())) {
        FreeFileList();
    } else if (g_FolderCandidateHead || g_FileCandidateHead) {
        // The search's candidates are kept: the file system chosen next (this
        // one or another, whose folders and files may carry the same record
        // numbers) is made from them again.
        FreeFolderList();
        FreeFileList();
        return;
    }
    // The partition list may show these records again, under a tree that
    // starts with nothing ticked: no record may stay ticked behind it, or the
    // list would show ticks that a save does not see.
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) SetRecordTick(f->checked, 'n');
    for (FileRecord* f = g_FileListHead; f; f = f->next) SetRecordTick(f->checked, 'n');
}

void ViewDataInControls::accept() {
    if (skipBackQuestion_) {
        skipBackQuestion_ = false;
    } else if (!AskQuestion(QString::fromUtf16(kBackQuestion))) {
        return;
    }
    // Every worker that reads the lists has ended before they are freed.
    AwaitWorkers();
    FreeListsOnBack();
    done(IDCANCEL);
}

void ViewDataInControls::reject() {
    if (exitAsking_) return;  // one question at a time
    exitAsking_ = true;
    // The question runs on a worker of its own, so that the page keeps
    // answering while it is up.
    QPointer<ViewDataInControls> self(this);
    exitConfirm_.Start([self] {
        Prompt question;
        question.kind = PromptKind::Question;
        question.text = kExitQuestion;
        const int answer = Bridge().Ask(question);
        Bridge().Post([self, answer] {
            if (self) self->ExitAnswered(answer);
        });
    });
}

void ViewDataInControls::ExitAnswered(int answer) {
    exitConfirm_.Join();
    exitAsking_ = false;
    if (answer != IDOK) return;
    // The process ends only once no worker of the page reads the lists.
    AwaitWorkers();
    ExitApplication();
}

void ViewDataInControls::FormattedRescan() {
    if (g_FormattedScan.load() || g_RangeScan.load()) return;  // grayed
    if (!AskQuestion(QString::fromUtf16(kFormattedRescanQuestion))) return;
    skipBackQuestion_ = true;
    accept();
    g_FormattedScan = 1;
    // The new analysis runs inside this command; the page's own run ends
    // when the command returns.
    if (std::unique_ptr<QDialog> analysis = MakeAnalysisPage()) RunPageModal(analysis.get(), nullptr);
}

void ViewDataInControls::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

void InstallResultPage() {
    SetResultPageFactory([] { return std::make_unique<ViewDataInControls>(); });
}

int RunResultPage(QWidget* startingPage) {
    ViewDataInControls page;
    return RunPageModal(&page, startingPage);
}

}  // namespace velm
