#pragma once
// The result page: the found folders as a check-box tree, the contents of the
// current folder as a list, the menus and toolbar that lead on to filtering
// and saving, Back and the exit question. The tree and the list are views
// over the result tree and the found lists; the page's workers only read them.
#include <QDialog>
#include <deque>
#include <memory>

#include "engine/volume/file_system_kind.h"
#include "engine/found/result_tree.h"
#include "gui/page_look.h"
#include "platform/worker.h"
#include "results/mark_workers.h"
#include "results/result_state.h"

class QLabel;
class QModelIndex;

namespace velm {

class CColoredListCtrl;
class CFolderTreeCtrl;
class CGradientProgressCtrl;
class CHoverButton;
class ColumnFitter;
class FileListModel;
class FolderTreeModel;
class PreviewPane;
struct ListRow;

enum ResultPageControl : int {
    IdFolderTree = 167,
    IdFileList = 1002,
    IdBackButton = 1,
    IdSaveButton = 1003,
    IdSaveLogToolbarButton = 1017,
    IdLoadLogToolbarButton = 1213,
    IdSearchToolbarButton = 1018,
    IdSaveToolbarButton = 1131,
    IdHelpToolbarButton = 1004,
    IdResultProgress = 1050,
    IdResultStatus = 1051,
    IdResultStepPicture = 1161,
    IdSaveHint = 1203,
    IdPreviewStrip = 1259,
    IdPreviewCaption = 1260,
};
inline constexpr char16_t kBackQuestion[] = u"Do you want to go back to Previous Step.";
inline constexpr char16_t kTreeFillStatus[] = u"Inserting Folders / Files to tree explorer. Please wait...";
inline constexpr char16_t kListFillStatus[] = u"Inserting Folders / Files to List. Please wait...";
inline constexpr char16_t kFormattedRescanQuestion[] =
    u"Switching to Formatted data recovery for Lost files && folders. This will take long time.\r\n"
    u"Are you sure you want to start this process";
inline constexpr char16_t kFormattedHint[] =
    u"If you are unable to find the deleted/lost file's && folder's in the directory tree.\r\n\r\n"
    u"Please choose 'Formatted Data Recovery' under Data menu.";

class ViewDataInControls : public VelmDialog {
    Q_OBJECT
public:
    explicit ViewDataInControls(QWidget* parent = nullptr);
    ~ViewDataInControls() override;

    void accept() override;  // Back (and Enter)
    void reject() override;  // Esc, the close box: the exit question

    // Makes the item the current folder and lists it.
    void SelectFolderItem(TreeItem item);
    // Lists the subfolders and files of a folder id.
    void ShowFolderContents(uint32_t folderId);
    // A click on an item's box (or Space on it): the item, everything below
    // it and their records are ticked when it is unticked, else unticked;
    // the ancestors show whether something below them is ticked. Ignored
    // while the tree is busy.
    // A click on item's check box (or Space on it): ticks or unticks it and
    // everything below it, has the mark workers mark their records and gives
    // the ancestors their look. It runs on the GUI thread, since it changes
    // the tree's items; only the marking of the records runs on workers.
    void CheckTreeItemThreadProc(TreeItem item);
    // Runs a mark (SelectFolderFiles or DeselectFolderFiles by its tick); a
    // mark that arrives while a worker runs follows it.
    void StartMarkWorker(FolderMark mark, TreeItem item, uint32_t folderId);
    // Ticks (unticks) the records of the mark's folders: the root's mark at
    // once, any other on the select (deselect) worker.
    void SelectFolderFiles(FolderMark mark);
    void DeselectFolderFiles(FolderMark mark);
    // A tree tick reaches the list rows (their records carry the ticks).
    void CheckListRowsOfFolder(TreeItem item, uint32_t folderId);
    // The records' ticks changed elsewhere (the search dialog): the tree and
    // the list show them again.
    void RefreshTicks();
    void UncheckListRowsOfFolder(TreeItem item, uint32_t folderId);
    // The formatted rescan of the Data menu.
    void FormattedRescan();
    void SortByColumn(int column);
    // Opens a row of the list: a folder row takes the tree to its item, a
    // file row is copied out and opened with the desktop's program.
    void OpenListRow(int row);
    // The tree goes to the item, which becomes the current folder.
    void OpenFolderItem(TreeItem item);
    // The search dialog over this page's result.
    void RunSearch();
    void BeginRename();
    void SetViewMode(int command);
    void RunSave();
    // "&Save Log": the scan log of the result, written on a worker while the
    // lists stay as they are (ticks and renames wait for it).
    void SaveLog();

    ResultTree& Tree() { return tree_; }
    FolderTreeModel& TreeModel() { return *treeModel_; }
    FileListModel& ListModel() { return *listModel_; }
    CFolderTreeCtrl& TreeView() { return *treeView_; }
    CColoredListCtrl& List() { return *list_; }
    PreviewPane& Preview() { return *preview_; }
    TreeItem CurrentItem() const;
    uint32_t CurrentFolderId() const { return currentFolderId_; }
    TreeItem MarkItem() const { return markItem_; }
    uint32_t MarkFolderId() const { return markFolderId_; }
    bool Busy() const;  // a fill, a mark or a preview still runs, or the exit question is up
    // A worker that reads the tree or the records runs (list fill, select,
    // deselect), or a preview copies a file: tree clicks, Space and list ticks wait.
    bool TreeBusy() const;
    bool MarkRunning() const { return Selecting() || Deselecting() || !pendingMarks_.empty(); }
    // This page's workers as g_FillTreeThread, g_FillListThread,
    // g_SelectFilesThread and g_DeselectFilesThread (results/result_state.h)
    // hold them.
    bool TreeFilling() const { return g_FillTreeThread.load() == &fillTree_; }
    bool ListFilling() const { return g_FillListThread.load() == &fillList_; }
    bool Selecting() const { return g_SelectFilesThread.load() == &selectFiles_; }
    bool Deselecting() const { return g_DeselectFilesThread.load() == &deselectFiles_; }
    static void EndHandle(std::atomic<WorkerThread*>& handle, WorkerThread& worker);
    bool SortDescending() const { return sortDescending_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // The list's, the tree's and the status line's font.
    void SetListFonts();
    void LayOut();
    // Fills the tree on the fill worker (g_FillTreeThread) and, once it is
    // filled, lists the root folder (TreeFillDone).
    void FillFolderTreeThreadProc();
    void TreeFillDone();
    void OnCommand(int command);
    void OnListCheck(const ListRow& row, bool ticked);
    void OnListRename(const ListRow& row);
    bool OnTreeRename(TreeItem item, const QString& text);
    void OnTreeCurrentChanged(const QModelIndex& current);
    void OnListCurrentChanged(const QModelIndex& current);
    void OnPreviewRunning(bool running);
    void ShowStatus(const QString& text);
    void HideStatus();
    void AwaitWorkers();
    void AwaitMarks();
    // Runs the marks that wait, in order, until one runs on a worker.
    void RunPendingMarks();
    // SelectFolderFiles and DeselectFolderFiles, by the mark's tick.
    void RunFolderMark(FolderMark mark);
    void MarkDone(bool tick);
    void ExitAnswered(int answer);
    void FreeListsOnBack();
    FileSystemKind FileSystem() const;

    ResultTree tree_;
    FolderTreeModel* treeModel_;
    FileListModel* listModel_;
    CFolderTreeCtrl* treeView_;
    CColoredListCtrl* list_;
    CGradientProgressCtrl* progress_;
    PreviewPane* preview_;
    QLabel* status_;
    bool initialised_ = false;
    bool sortDescending_ = false;
    bool exitAsking_ = false;
    bool skipBackQuestion_ = false;
    bool checkChanged_ = false;  // the click being handled ticked or unticked a row
    std::unique_ptr<ColumnFitter> listFit_;
    uint32_t currentFolderId_ = 0;
    TreeItem markItem_ = 0;
    uint32_t markFolderId_ = 0;
    WorkerThread fillTree_;
    WorkerThread fillList_;
    WorkerThread selectFiles_;
    WorkerThread deselectFiles_;
    WorkerThread exitConfirm_;
    std::deque<FolderMark> pendingMarks_;
};

// The live result page (null when none).
extern ViewDataInControls* g_ResultView;

// Runs a result page modally over the found lists, hiding startingPage.
int RunResultPage(QWidget* startingPage);
// Makes this page the one that follows an analysis.
void InstallResultPage();

}  // namespace velm
