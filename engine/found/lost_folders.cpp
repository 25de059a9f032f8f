#include "engine/found/lost_folders.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/found/found_lists.h"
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
    enum : uint8_t { Unknown, Visiting, Reaches };
    std::unordered_map<uint32_t, uint8_t> state;
    std::vector<FolderRecord*> path;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        if (f->volumeIndex != pass.volume) continue;
        CheckInWorker();
        path.clear();
        FolderRecord* current = f;
        while (current->parentId != pass.rootId && current->parentId != kLostFolderId &&
               current->ownId != kLostFolderId) {
            uint8_t& s = state[uint32_t{current->ownId}];
            if (s == Reaches) break;
            if (s == Visiting) {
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

// Whatever hangs under "Lost" is shown only when "Lost" itself is: a "Lost"
// folder whose parents never lead to the root (a parent the list does not
// hold, a circle of parents, itself) hangs at the root, where the scans put
// it, and moves to the root's place in the list. Only a list that no scan
// made holds such a one. The folder's record is made again: byId is stale
// after it.
void KeepLostReachable(const LostFolderPass& pass, const FoldersById& byId) {
    auto lost = byId.find(kLostFolderId);
    if (lost == byId.end()) return;
    std::unordered_set<uint32_t> seen{kLostFolderId};
    for (const FolderRecord* f = lost->second; f->parentId != pass.rootId;) {
        auto parent = byId.find(uint32_t{f->parentId});
        if (parent == byId.end() || !seen.insert(uint32_t{f->parentId}).second) {
            lost->second->parentId = pass.rootId;
            FolderRecordChanged(lost->second);
            ReinsertFolderRecord(lost->second);
            return;
        }
        f = parent->second;
    }
}

}  // namespace

void MarkLostFolders(const LostFolderPass& pass) {
    FoldersById byId;
    byId.reserve(static_cast<size_t>(std::max(g_FolderCount, 0)));
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == pass.volume) byId.emplace(uint32_t{f->ownId}, f);

    int done = 0;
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
    BreakParentCircles(pass, byId);
    KeepLostReachable(pass, byId);
}

void ResortLostFolders() {
    FolderRecord* current = g_FolderListHead;
    for (int counter = 1; current && counter < g_FolderCount; ++counter) {
        CheckInWorker();
        FolderRecord* next = current->next;
        if (!next || next->parentId != kLostFolderId || !next->next) {
            current = next;
            continue;
        }
        ReinsertFolderRecord(next);
    }
    // A folder whose parent id lay above "Lost"'s was hung where it stood,
    // behind folders with larger parent ids that the walk above never
    // reaches (it stays among the folders under "Lost"), or last: it goes
    // to its new parent's place too, or no walk for the children of "Lost"
    // would meet it. Only lists with parent ids above "Lost"'s hold such.
    std::vector<FolderRecord*> behind;
    uint32_t highest = 0;
    for (FolderRecord* f = g_FolderListHead ? g_FolderListHead->next : nullptr; f; f = f->next) {
        if (f->parentId == kLostFolderId && highest > kLostFolderId) behind.push_back(f);
        highest = std::max(highest, uint32_t{f->parentId});
    }
    for (FolderRecord* f : behind) ReinsertFolderRecord(f);
}

uint32_t LostFileParents::ParentOf(uint32_t parentId) {
    if (parentId == rootId_ || folders_.count(parentId)) return parentId;
    anyLost_ = true;
    return kLostFolderId;
}

void InsertLostFolder(int16_t volume, bool ntfs) {
    InsertFolderRecord(&g_FolderListHead, ntfs ? "" : "Lost", ntfs ? u"Lost" : u"", 'n',
                       ntfs ? kNtfsRootId : kFatRootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, volume);
}

std::string DirFolderName(int number) { return "Dir" + std::to_string(number); }

}  // namespace velm
