// Inserting 1,000,000 files and 100,000 folders with random parent ids, then
// finding the children of random parents, against GNU sort ordering the same
// records by parent id (stable) in the same process tree.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/found_lists.h"
#include "tests/support/fixtures.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Bytes the allocator has handed out and not taken back, heap and mapped alike.
static size_t AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const size_t folders = argc > 2 ? std::stoul(argv[2]) : 100000;
    std::mt19937 rng(42);
    std::vector<uint32_t> folderParents(folders), fileParents(files);
    for (auto& p : folderParents) p = rng() % folders + 5;
    for (auto& p : fileParents) p = rng() % folders + 5;

    const size_t allocatedBefore = AllocatedBytes();
    const auto start = Clock::now();
    velm::InsertFolderRecord(&velm::g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0);
    for (size_t i = 0; i < folders; ++i)
        velm::InsertFolderRecord(&velm::g_FolderListHead, "", u"folder", (i % 7) ? 'n' : 'y', folderParents[i],
                                 static_cast<uint32_t>(i + 6), 0, 1, 2, 3, 4, 5, 6, 0);
    for (size_t i = 0; i < files; ++i)
        velm::InsertFileRecord(&velm::g_FileListHead, "", u"file.txt", 'n', 100, 0, fileParents[i],
                               static_cast<uint32_t>(i), 0, 1, 2, 3, 4, 5, 6);
    const double insert = Seconds(start);
    const size_t allocated = AllocatedBytes() - allocatedBefore;

    // Children of 100,000 random parents, walked from where the list says to start.
    const auto lookupStart = Clock::now();
    size_t visited = 0, children = 0;
    for (int i = 0; i < 100000; ++i) {
        const uint32_t p = rng() % folders + 5;
        for (auto* r = velm::FileWalkStart(p); r && r->parentId <= p; r = r->next, ++visited)
            if (r->parentId == p) ++children;
    }
    const double lookup = Seconds(lookupStart);

    // The reference: sort the same records by parent id.
    velm::test::TempDir dir;
    std::string text;
    text.reserve((files + folders) * 20);
    for (uint32_t p : folderParents) text += std::to_string(p) + "\tfolder\n";
    for (uint32_t p : fileParents) text += std::to_string(p) + "\tfile.txt\n";
    velm::test::WriteFileBytes(dir / "records.txt", text);
    const auto sortStart = Clock::now();
    velm::test::RunToolOrThrow({"sort", "-s", "-n", "-k1,1", "-o", dir / "sorted.txt", dir / "records.txt"}, {},
                               {{"LC_ALL", "C"}});
    const double sort = Seconds(sortStart);

    std::printf("inserted %zu folders and %zu files in %.3f s (%d folders, %d files listed)\n", folders, files, insert,
                velm::g_FolderCount, velm::g_FileCount);
    std::printf("memory: %.1f bytes a record (records, names and the lists' lookup structures)\n",
                static_cast<double>(allocated) / static_cast<double>(velm::g_FolderCount + velm::g_FileCount));
    std::printf("children of 100000 parents: %.3f s, %.1f records walked a lookup\n", lookup,
                static_cast<double>(visited) / 100000.0);
    std::printf("sort -s -n of the same records: %.3f s\n", sort);
    std::printf("ratio (insert / sort): %.2f\n", insert / sort);
    velm::FreeFolderList();
    velm::FreeFileList();
    return 0;
}
