#pragma once
// The search of the result: every found folder of the volume and every found
// file tested against the criteria (search_match.h), each match with the path
// of its folder in the result tree. Runs on the search dialog's worker: it
// reads the found lists and the tree, never a widget, and checks in with its
// worker between records so that Stop ends it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/found/result_tree.h"
#include "engine/search/match.h"

namespace velm {

struct FolderRecord;
struct FileRecord;

// The path shown for the files of the root folder.
inline constexpr char16_t kRootSearchPath[] = u"\\";

struct SearchMatch {
    FolderRecord* folder = nullptr;  // a folder match, or
    FileRecord* file = nullptr;      // a file match
    // The folder's path (a folder's own, a file's folder's): the walk's own
    // text, there while onMatch runs (a caller that keeps it copies it).
    std::u16string_view path;
    TreeItem item = 0;               // the folder's tree item (a file's folder's; the root for the root's files)
};

// A record as the search tests it (name is its name as found; a file's
// candidate carries its size).
SearchCandidate SearchCandidateOf(const FolderRecord& folder, std::u16string_view name);
SearchCandidate SearchCandidateOf(const FileRecord& file, std::u16string_view name);

// A search is SearchFolders (unless a size range is in force: folders have
// no size), then SearchFiles. Each walks its list in list order and hands
// onMatch every match as it is found.
// The folders of the volume that the tree shows.
void SearchFolders(const SearchCriteria& criteria, const ResultTree& tree, int16_t volumeIndex,
                   const std::function<void(SearchMatch&&)>& onMatch);
// The same with the paths of the tree's items made into paths, which the
// files' walk after it then takes as they are.
void SearchFolders(const SearchCriteria& criteria, ResultTree::Paths& paths, const ResultTree& tree,
                   int16_t volumeIndex, const std::function<void(SearchMatch&&)>& onMatch);
// The files whose folder is the root (by the file system: cluster 0 on FAT,
// record 5 on NTFS) or a folder of the volume that the tree shows. The
// folders are found through an index made once, in one pass over the folder
// list, so the search costs one pass over each list.
void SearchFiles(const SearchCriteria& criteria, const ResultTree& tree, int16_t volumeIndex,
                 const std::function<void(SearchMatch&&)>& onMatch);
void SearchFiles(const SearchCriteria& criteria, ResultTree::Paths& paths, const ResultTree& tree, int16_t volumeIndex,
                 const std::function<void(SearchMatch&&)>& onMatch);

}  // namespace velm
