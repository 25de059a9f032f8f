#pragma once
// Generated found lists for the result page's tests: folders 100.. in a
// random tree over two volumes, files in random folders; as the scans do,
// the first record of each list is at the root level (id 0, or rootId: 5
// stands for the NTFS root).
#include <random>
#include <set>
#include <string>

#include "engine/found/found_lists.h"
#include "engine/found/result_tree.h"

namespace velm::test {

inline void GenerateFoundLists(int folders, int files, uint32_t seed, uint32_t rootId = 0) {
    std::mt19937 rng(seed);
    for (int i = 0; i < folders; ++i) {
        const uint32_t parent = i == 0 ? rootId : (rng() % 3 == 0 ? rootId : 100 + rng() % i);
        const std::string name = "F" + std::to_string(rng() % 500);
        InsertFolderRecord(&g_FolderListHead, name.c_str(), u"", rng() % 4 == 0 ? 'y' : 'n', parent, 100 + i, 0, rng(),
                           0, 0, 0, 0, 0, int16_t(rng() % 5 == 0 ? 1 : 0));
    }
    for (int i = 0; i < files; ++i) {
        const uint32_t parent = i == 0 || rng() % 4 == 0 ? rootId : 100 + rng() % folders;
        const std::string name = "f" + std::to_string(i) + ".txt";
        InsertFileRecord(&g_FileListHead, name.c_str(), u"", rng() % 3 == 0 ? 'y' : 'n', rng() % 100000, 0, parent, 0,
                         0, rng() & 0xFFFF, rng() & 0xFFFF, 0, 0, 0, 0);
    }
}

// The ids of folder id and of every folder below it that the tree shows,
// found by walking the records' parent ids over and over.
inline std::set<uint32_t> LiteralFoldersBelow(const ResultTree& tree, uint32_t id, int16_t volume) {
    std::set<uint32_t> below{id};
    for (bool grew = true; grew;) {
        grew = false;
        for (FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->volumeIndex == volume && below.count(f->parentId) && tree.ItemOfFolder(f->ownId) &&
                below.insert(f->ownId).second)
                grew = true;
    }
    return below;
}

}  // namespace velm::test
