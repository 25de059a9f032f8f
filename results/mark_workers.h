#pragma once
// Marking the records of ticked folders. Ticking a folder in the tree queues
// its id and the ids of the folders below it; the select (or deselect)
// worker then gives every folder record of the volume with a queued own id,
// and every file record with a queued parent id, its tick. The root needs no
// queue: every record of the volume is marked at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/found/found_lists.h"

namespace velm {

inline constexpr char16_t kSelectingStatus[] = u"Please Wait - Selecting Data";
inline constexpr char16_t kDeselectingStatus[] = u"Please Wait - De-Selecting Data";

// Folder ids waiting for a mark worker. The worker that starts takes them
// all, so that no worker reads ids another one frees and ids queued while a
// worker runs wait for the next one.
class SelectedFolderIds {
public:
    void Append(uint32_t folderId);
    std::vector<uint32_t> TakeAll();
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> ids_;
};

extern SelectedFolderIds g_SelectedFolderIds;
void AppendSelectedFolderId(uint32_t folderId);
void FreeSelectedFolderIds();

// One mark: tick or untick, the whole volume (the root) or the queued folders.
struct FolderMark {
    bool tick = true;
    bool wholeVolume = false;
    std::vector<uint32_t> folderIds;
    int16_t volumeIndex = 0;
};

// The select and the deselect worker's job, on the calling thread: ticks
// (select) or unticks (deselect) the records mark names, whatever its tick
// says. progress gets the share of the file list walked (0 to 100) each
// time it grows.
void SelectFolderFilesThreadProc(const FolderMark& mark, const std::function<void(int)>& progress = {});
void DeselectFolderFilesThreadProc(const FolderMark& mark, const std::function<void(int)>& progress = {});
// The one of the two that mark's tick names.
using FolderMarkProc = void (*)(const FolderMark&, const std::function<void(int)>&);
inline FolderMarkProc FolderMarkProcOf(const FolderMark& mark) {
    return mark.tick ? &SelectFolderFilesThreadProc : &DeselectFolderFilesThreadProc;
}

// A record's tick byte, read and written so that a mark worker and the
// list's painting may touch it at the same time.
inline uint8_t RecordTick(const uint8_t& checked) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(checked)).load(std::memory_order_relaxed);
}
inline void SetRecordTick(uint8_t& checked, uint8_t mark) {
    std::atomic_ref<uint8_t>(checked).store(mark, std::memory_order_relaxed);
}

// The starters of the select and deselect workers (with the live result
// page; without one the records are marked at once). item is the tree item
// ticked, folderId the folder the caller names; the root item marks the
// whole volume, any other the folders queued so far.
void StartSelectFolderFiles(TreeItemHandle item, uint32_t folderId);
void StartDeselectFolderFiles(TreeItemHandle item, uint32_t folderId);

// What a tick of the tree control does to a folder's records (its
// onMarkFolder): the root ticks every record of the volume at once; another
// folder is queued for the mark worker (g_SelectedFolderIds), which marks the
// folder's record with its files, so that no record is written on two threads.
void MarkTreeFolder(TreeItemHandle item, uint32_t folderId, bool tick, bool root);

}  // namespace velm
