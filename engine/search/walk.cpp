#include "engine/search/walk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/found/found_lists.h"
#include "engine/save/walk.h"
#include "platform/worker.h"

namespace velm {
namespace {

// Records between two check-ins with the worker (Stop and pause).
constexpr uint32_t kCheckInEvery = 4096;

template <typename Record>
SearchCandidate CandidateOf(const Record& r, std::u16string_view name) {
    SearchCandidate c;
    c.name = name;
    c.deleted = r.deleted;
    for (int i = 0; i < 2; ++i) {
        c.created[i] = r.created[i];
        c.modified[i] = r.modified[i];
        c.accessed[i] = r.accessed[i];
    }
    return c;
}

// The tree item of a folder record when the tree shows that very folder
// (a record left with an item of an earlier tree is not shown).
TreeItem ShownItem(const ResultTree& tree, const FolderRecord& f) {
    const TreeItem item = f.treeItem;
    if (!item || item == tree.Root()) return 0;
    std::optional<uint32_t> id = tree.FolderId(item);
    return id && *id == f.ownId ? item : 0;
}

void CheckIn(uint32_t& counter) {
    if (++counter % kCheckInEvery == 0) CheckInWorker();
}

// A record's name as the search tests it, upper-cased, in one buffer that
// every record of a walk reuses.
class TestedName {
public:
    std::u16string_view Of(const char* ansiName, const char16_t* wideName) {
        SetRecordName(text_, ansiName, wideName);
        UpperCaseSearchTextInPlace(text_);
        return text_;
    }

private:
    std::u16string text_;
};

}  // namespace

SearchCandidate SearchCandidateOf(const FolderRecord& folder, std::u16string_view name) {
    return CandidateOf(folder, name);
}

SearchCandidate SearchCandidateOf(const FileRecord& file, std::u16string_view name) {
    SearchCandidate c = CandidateOf(file, name);
    c.isFile = true;
    c.size = file.size;
    return c;
}

void SearchFolders(const SearchCriteria& criteria, const ResultTree& tree, int16_t volumeIndex,
                   const std::function<void(SearchMatch&&)>& onMatch) {
    ResultTree::Paths paths(tree);
    SearchFolders(criteria, paths, tree, volumeIndex, onMatch);
}

void SearchFiles(const SearchCriteria& criteria, const ResultTree& tree, int16_t volumeIndex,
                 const std::function<void(SearchMatch&&)>& onMatch) {
    ResultTree::Paths paths(tree);
    SearchFiles(criteria, paths, tree, volumeIndex, onMatch);
}

void SearchFolders(const SearchCriteria& criteria, ResultTree::Paths& paths, const ResultTree& tree,
                   int16_t volumeIndex, const std::function<void(SearchMatch&&)>& onMatch) {
    uint32_t counter = 0;
    TestedName name;
    ListPrefetch ahead = ListPrefetch::Folders();
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        ahead.Step();
        CheckIn(counter);
        if (f->volumeIndex != volumeIndex) continue;
        const TreeItem item = ShownItem(tree, *f);
        if (!item) continue;
        if (!SearchAcceptsUpperCased(criteria, SearchCandidateOf(*f, name.Of(f->ansiName, f->wideName)))) continue;
        onMatch({f, nullptr, paths.Of(item), item});
    }
}

void SearchFiles(const SearchCriteria& criteria, ResultTree::Paths& paths, const ResultTree& tree, int16_t volumeIndex,
                 const std::function<void(SearchMatch&&)>& onMatch) {
    uint32_t counter = 0;
    // The folders of the volume the tree shows, by own id (of folders with
    // one id, the first in list order: the sort keeps their order).
    std::vector<std::pair<uint32_t, TreeItem>> folderItems;
    folderItems.reserve(size_t(std::max(0, g_FolderCount)));
    ListPrefetch folderAhead = ListPrefetch::Folders();
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        folderAhead.Step();
        CheckIn(counter);
        if (f->volumeIndex != volumeIndex) continue;
        if (const TreeItem item = ShownItem(tree, *f)) folderItems.push_back({f->ownId, item});
    }
    const auto byId = [](const std::pair<uint32_t, TreeItem>& a, const std::pair<uint32_t, TreeItem>& b) {
        return a.first < b.first;
    };
    std::stable_sort(folderItems.begin(), folderItems.end(), byId);
    auto itemOf = [&](uint32_t id) -> TreeItem {
        const auto at = std::lower_bound(folderItems.begin(), folderItems.end(), std::pair<uint32_t, TreeItem>{id, 0}, byId);
        return at != folderItems.end() && at->first == id ? at->second : 0;
    };
    uint32_t rootId = 0;
    const bool hasRoot = RootFolderId(criteria.fileSystem, rootId);
    TestedName name;
    // The list holds a folder's files one after the other: its item and path
    // are looked up once for them all.
    bool looked = false;
    uint32_t lastParent = 0;
    TreeItem lastItem = 0;
    std::u16string_view lastPath;
    ListPrefetch ahead = ListPrefetch::Files();
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        ahead.Step();
        CheckIn(counter);
        if (!SearchAcceptsUpperCased(criteria, SearchCandidateOf(*f, name.Of(f->ansiName, f->wideName)))) continue;
        const uint32_t parent = f->parentId;
        if (hasRoot && parent == rootId) {
            onMatch({nullptr, f, kRootSearchPath, tree.Root()});
            continue;
        }
        if (!looked || parent != lastParent) {
            looked = true;
            lastParent = parent;
            lastItem = itemOf(parent);
            if (lastItem) lastPath = paths.Of(lastItem);
        }
        if (!lastItem) continue;
        onMatch({nullptr, f, lastPath, lastItem});
    }
}

}  // namespace velm
