// The search of the result over 1,000,000 files in 100,000 folders (a random
// tree below the root, a tenth of the files pictures), for "*" (everything)
// and "*.jpg", against GNU grep counting the same names in a listing of them
// in the same process tree. A search that found each file's folder by walking
// the folder list would take hours here; through its index it takes seconds.
// Usage: search_bench [files] [folders]
#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/search/walk.h"
#include "tests/support/fixtures.h"

using velm::bench::Clock;
using velm::bench::SecondsSince;

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const size_t folders = argc > 2 ? std::stoul(argv[2]) : 100000;
    std::mt19937 rng(42);
    std::string listing;
    listing.reserve((files + folders) * 16);
    // FAT ids: the root is 0, folders 3 onwards, each below the root or an earlier folder.
    for (size_t i = 0; i < folders; ++i) {
        const uint32_t parent = i == 0 || rng() % 8 == 0 ? 0 : 3 + rng() % i;
        const std::string name = "folder" + std::to_string(i);
        velm::InsertFolderRecord(&velm::g_FolderListHead, name.c_str(), u"", (i % 7) ? 'n' : 'y', parent,
                                 static_cast<uint32_t>(i + 3), 0, 0x4A21, 0x6000, 0x4A21, 0x6000, 0x4A21, 0, 0);
        listing += name + "\n";
    }
    for (size_t i = 0; i < files; ++i) {
        const uint32_t parent = rng() % 20 == 0 ? 0 : 3 + rng() % folders;
        const std::string name = "file" + std::to_string(i) + (i % 10 ? ".txt" : ".jpg");
        velm::InsertFileRecord(&velm::g_FileListHead, name.c_str(), u"", (i % 9) ? 'n' : 'y', 1000 + i, 0, parent,
                               static_cast<uint32_t>(i + 200000), 0, 0x4A21, 0x6000, 0x4A21, 0x6000, 0x4A21, 0);
        listing += name + "\n";
    }
    velm::ResultTree tree;
    const auto fillStart = Clock::now();
    velm::FillFolderTree(tree, velm::FileSystemKind::Fat32, 0);
    const double fill = SecondsSince(fillStart);

    auto search = [&](const char16_t* pattern, size_t& matches) {
        velm::SearchCriteria criteria;
        criteria.pattern = velm::UpperCaseSearchText(pattern);
        criteria.fileSystem = velm::FileSystemKind::Fat32;
        matches = 0;
        const auto start = Clock::now();
        const auto count = [&](velm::SearchMatch&&) { ++matches; };
        velm::SearchFolders(criteria, tree, 0, count);
        velm::SearchFiles(criteria, tree, 0, count);
        return SecondsSince(start);
    };
    size_t all = 0, pictures = 0;
    const double everything = search(u"*", all);
    const double jpg = search(u"*.jpg", pictures);

    velm::test::TempDir dir;
    velm::test::WriteFileBytes(dir / "names.txt", listing);
    const auto grepStart = Clock::now();
    velm::test::RunTool({"grep", "-c", "\\.jpg$", dir / "names.txt"}, {}, {{"LC_ALL", "C"}});
    velm::test::RunTool({"grep", "-c", "", dir / "names.txt"}, {}, {{"LC_ALL", "C"}});
    const double grep = SecondsSince(grepStart);

    std::printf("%zu folders, %zu files; tree of %zu items filled in %.3f s\n", folders, files, tree.ItemCount(), fill);
    std::printf("search \"*\": %zu matches in %.3f s\n", all, everything);
    std::printf("search \"*.jpg\": %zu matches in %.3f s\n", pictures, jpg);
    std::printf("grep -c of the same names (both patterns): %.3f s\n", grep);
    std::printf("ratio (both searches / grep): %.2f\n", (everything + jpg) / grep);
    velm::FreeFolderList();
    velm::FreeFileList();
    return 0;
}
