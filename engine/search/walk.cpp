#include "engine/search/walk.h"

#include <unordered_map>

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

// The paths of tree items, each made once.
class ItemPaths {
public:
    explicit ItemPaths(const ResultTree& tree) : tree_(tree) {}
    const std::u16string& Of(TreeItem item) {
        auto [it, made] = paths_.try_emplace(item);
        if (made) it->second = tree_.ItemPath(item);
        return it->second;
    }

private:
    const ResultTree& tree_;
    std::unordered_map<TreeItem, std::u16string> paths_;
};

void CheckIn(uint32_t& counter) {
    if (++counter % kCheckInEvery == 0) CheckInWorker();
}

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
    uint32_t counter = 0;
    ItemPaths paths(tree);
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        CheckIn(counter);
        if (f->volumeIndex != volumeIndex) continue;
        const TreeItem item = ShownItem(tree, *f);
        if (!item) continue;
        const std::u16string name = RecordName(f->ansiName, f->wideName);
        if (!SearchAccepts(criteria, SearchCandidateOf(*f, name))) continue;
        onMatch({f, nullptr, paths.Of(item), item});
    }
}

void SearchFiles(const SearchCriteria& criteria, const ResultTree& tree, int16_t volumeIndex,
                 const std::function<void(SearchMatch&&)>& onMatch) {
    uint32_t counter = 0;
    // The folders of the volume the tree shows, by own id (the first in list order).
    std::unordered_map<uint32_t, TreeItem> folderItems;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        CheckIn(counter);
        if (f->volumeIndex != volumeIndex) continue;
        if (const TreeItem item = ShownItem(tree, *f)) folderItems.try_emplace(uint32_t{f->ownId}, item);
    }
    ItemPaths paths(tree);
    uint32_t rootId = 0;
    const bool hasRoot = RootFolderId(criteria.fileSystem, rootId);
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        CheckIn(counter);
        const std::u16string name = RecordName(*f);
        if (!SearchAccepts(criteria, SearchCandidateOf(*f, name))) continue;
        const uint32_t parent = f->parentId;
        if (hasRoot && parent == rootId) {
            onMatch({nullptr, f, kRootSearchPath, tree.Root()});
            continue;
        }
        auto folder = folderItems.find(parent);
        if (folder == folderItems.end()) continue;
        onMatch({nullptr, f, paths.Of(folder->second), folder->second});
    }
}

}  // namespace velm
