/*
 * Reattaches folders of one volume whose parent chain can never reach the root, hanging them under
 * kLostFolderId. MarkLostFolders indexes the volume's records by ownId and moves each folder whose
 * parent is unlisted, or rejected by pass.parentKnown. BreakParentCircles then cuts any remaining
 * cycles. ResortLostFolders repositions lost records through ReinsertFolderRecord. All of it works
 * on g_FolderListHead and g_FolderCount.
 */
#include "engine/lost_folders.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/found_lists.h"
#include "platform/worker.h"

namespace velm {

namespace {

using FoldersById = std::unordered_map<uint32_t, FolderRecord*>;

void HangUnderLost(FolderRecord* folder) {
    folder->parentId = kLostFolderId;
    FolderRecordChanged(folder);
}

// A chain of parents that runs in a circle never reaches the root, so the
// result tree would never show its folders: the folder whose parent closes
// the circle goes under "Lost". Each folder is walked over once.
void BreakParentCircles(const LostFolderPass& pass, const FoldersById& byId) {
    // Visiting marks folders on the current walk only, since each walk ends by turning its whole
    // path into Reaches.
    enum : uint8_t { Unknown, Visiting, Reaches };
    std::unordered_map<uint32_t, uint8_t> state;
    std::vector<FolderRecord*> path;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        if (f->volumeIndex != pass.volume) continue;
        CheckInWorker();
        path.clear();
        FolderRecord* current = f;
        // A chain ends at the root, at a folder already lost, or at the lost folder itself.
        while (current->parentId != pass.rootId && current->parentId != kLostFolderId &&
               current->ownId != kLostFolderId) {
            uint8_t& s = state[uint32_t{current->ownId}];
            if (s == Reaches) break;
            if (s == Visiting) {
                // The walk reached current as the parent of path.back(), so that folder's parent
                // closes the circle.
                HangUnderLost(path.back());
                break;
            }
            s = Visiting;
            path.push_back(current);
            auto parent = byId.find(uint32_t{current->parentId});
            if (parent == byId.end()) break;  // left by a stopped lost pass
            current = parent->second;
        }
        for (FolderRecord* p : path) state[uint32_t{p->ownId}] = Reaches;
    }
}

}  // namespace

void MarkLostFolders(const LostFolderPass& pass) {
    FoldersById byId;
    // The max with 0 keeps a negative count from becoming a huge size.
    byId.reserve(static_cast<size_t>(std::max(g_FolderCount, 0)));
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == pass.volume) byId.emplace(uint32_t{f->ownId}, f);

    int done = 0;
    // total counts folders of every volume, so done may stay below it.
    const int total = g_FolderCount;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        if (f->volumeIndex != pass.volume || f->parentId == pass.rootId) continue;
        if (pass.stopped && pass.stopped()) break;
        CheckInWorker();
        if (f->parentId != kLostFolderId) {
            const bool listed = byId.count(uint32_t{f->parentId}) != 0;
            if (!listed || (pass.parentKnown && !pass.parentKnown(*f))) HangUnderLost(f);
        }
        if (pass.step) pass.step(++done, total);
    }
    // Runs even after a stop, which is why a parent may be missing from byId.
    BreakParentCircles(pass, byId);
}

void ResortLostFolders() {
    FolderRecord* current = g_FolderListHead;
    // current is not advanced after a reinsert, so the record that now follows it is checked next.
    // counter still grows each step, bounding the loop at g_FolderCount - 1 steps.
    for (int counter = 1; current && counter < g_FolderCount; ++counter) {
        CheckInWorker();
        FolderRecord* next = current->next;
        // The last record of the list is never reinserted.
        if (!next || next->parentId != kLostFolderId || !next->next) {
            current = next;
            continue;
        }
        ReinsertFolderRecord(next);
    }
}

// For example, 3 gives "Dir3".
std::string DirFolderName(int number) { return "Dir" + std::to_string(number); }

}  // namespace velm
