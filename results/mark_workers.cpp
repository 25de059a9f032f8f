/*
 * Keeps a mutex-guarded queue of folder ids and marks found records for them. Ticking a folder
 * other than the root only adds its id to the queue. Ticking the root starts a mark, which takes
 * the whole queue at once. That mark goes to the live result page's worker, or, with no page, runs
 * the select or deselect pass on the calling thread. The pass walks the folder list, then the file
 * list, writing each matching record's tick byte and reporting file-list progress only when the
 * percentage rises.
 */
#include "results/mark_workers.h"

#include <unordered_set>

#include "engine/scan/scan_mode.h"
#include "platform/worker.h"
#include "results/result_page.h"
#include "results/result_state.h"

namespace velm {

SelectedFolderIds g_SelectedFolderIds;

void SelectedFolderIds::Append(uint32_t folderId) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(folderId);
}

// Swapping leaves ids_ empty under the lock, so ids appended afterwards wait for the next TakeAll.
std::vector<uint32_t> SelectedFolderIds::TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out;
    out.swap(ids_);
    return out;
}

void SelectedFolderIds::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.clear();
}

size_t SelectedFolderIds::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.size();
}

void AppendSelectedFolderId(uint32_t folderId) { g_SelectedFolderIds.Append(folderId); }
void FreeSelectedFolderIds() { g_SelectedFolderIds.Clear(); }

namespace {

void MarkRecordsOfFolders(const FolderMark& mark, uint8_t value, const std::function<void(int)>& progress) {
    // One look-up per record instead of a walk of the queue per record.
    const std::unordered_set<uint32_t> ids(mark.folderIds.begin(), mark.folderIds.end());
    int64_t visited = 0;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        // The 0xFFF mask lets every 4096th record call CheckInWorker.
        if ((++visited & 0xFFF) == 0) CheckInWorker();
        // A folder must be on the mark's volume; a file below is matched on its parent id alone.
        if (f->volumeIndex == mark.volumeIndex && (mark.wholeVolume || ids.count(uint32_t{f->ownId})))
            SetRecordTick(f->checked, value);
    }
    const int64_t files = g_FileCount;
    int shown = -1;
    visited = 0;
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        if (mark.wholeVolume || ids.count(uint32_t{f->parentId})) SetRecordTick(f->checked, value);
        ++visited;
        if ((visited & 0xFFF) == 0) CheckInWorker();
        if (progress && files > 0) {
            // For example, 2500 of 10000 files gives 25; the clamp keeps a list longer than
            // g_FileCount at 100.
            const int percent = int(std::min<int64_t>(visited * 100 / files, 100));
            if (percent > shown) {
                shown = percent;
                progress(percent);
            }
        }
    }
    // The final 100 is sent even when files is 0 and no percentage was reported.
    if (progress) progress(100);
}

}  // namespace

void SelectFolderFilesThreadProc(const FolderMark& mark, const std::function<void(int)>& progress) {
    // 'y' and 'n' are the tick bytes written for select and deselect.
    MarkRecordsOfFolders(mark, 'y', progress);
}

void DeselectFolderFilesThreadProc(const FolderMark& mark, const std::function<void(int)>& progress) {
    MarkRecordsOfFolders(mark, 'n', progress);
}

namespace {

void StartMark(TreeItemHandle item, uint32_t folderId, bool tick) {
    FolderMark mark;
    mark.tick = tick;
    mark.volumeIndex = int16_t(g_CurrentVolumeIndex.load());
    // Every start takes the whole queue: the root's mark covers it anyway.
    mark.folderIds = g_SelectedFolderIds.TakeAll();
    if (ViewDataInControls* page = g_ResultView) {
        page->StartMarkWorker(std::move(mark), item, folderId);
        return;
    }
    const ResultTree* tree = g_ResultTree.load();
    // wholeVolume is set only on this path; the page path passes item and folderId to
    // StartMarkWorker instead.
    mark.wholeVolume = tree && item && item == tree->Root();
    FolderMarkProcOf(mark)(mark, {});
}

}  // namespace

void StartSelectFolderFiles(TreeItemHandle item, uint32_t folderId) { StartMark(item, folderId, true); }
void StartDeselectFolderFiles(TreeItemHandle item, uint32_t folderId) { StartMark(item, folderId, false); }

void MarkTreeFolder(TreeItemHandle item, uint32_t folderId, bool tick, bool root) {
    // A non-root folder is only queued; the next started mark takes it with the rest of the queue.
    if (!root) {
        AppendSelectedFolderId(folderId);
        return;
    }
    if (tick)
        StartSelectFolderFiles(item, folderId);
    else
        StartDeselectFolderFiles(item, folderId);
}

}  // namespace velm
