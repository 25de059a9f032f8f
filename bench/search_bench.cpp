// The search of the result over 1,000,000 files in 100,000 folders (a random
// tree below the root, a tenth of the files pictures), for "*" (everything)
// and "*.jpg", against GNU grep counting the same names in a listing of them,
// pair by pair. Wanted: at most 5 times grep's time. The number of matches
// is compared with grep's count. A search that found each file's folder by
// walking the folder list would take hours here; through its index it takes
// seconds.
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

    namespace bench = velm::bench;
    velm::test::TempDir dir;
    velm::test::WriteFileBytes(dir / "names.txt", listing);
    std::printf("%zu folders, %zu files; tree of %zu items filled in %.3f s\n", folders, files, tree.ItemCount(), fill);
    const struct {
        const char16_t* pattern;
        const char* text;
        const char* grep;
    } rows[] = {{u"*", "*", ""}, {u"*.jpg", "*.jpg", "\\.jpg$"}};
    for (const auto& row : rows) {
        velm::SearchCriteria criteria;
        criteria.pattern = velm::UpperCaseSearchText(row.pattern);
        criteria.fileSystem = velm::FileSystemKind::Fat32;
        size_t matches = 0;
        std::string counted;
        const bench::Runs runs = bench::Interleave(
            bench::Pairs(),
            [&] {
                matches = 0;
                const auto count = [&](velm::SearchMatch&&) { ++matches; };
                return bench::Measure([&] {
                    // As the search worker runs them: the folders' paths serve the files.
                    velm::ResultTree::Paths paths(tree);
                    velm::SearchFolders(criteria, paths, tree, 0, count);
                    velm::SearchFiles(criteria, paths, tree, 0, count);
                });
            },
            [&] {
                const bench::Cost c =
                    bench::RunTool({"grep", "-c", row.grep, dir / "names.txt"}, dir / "count.txt", {{"LC_ALL", "C"}});
                counted = bench::ReadText(dir / "count.txt");
                return c;
            });
        bench::PrintRow(std::string("search \"") + row.text + "\" over " + std::to_string(folders + files) +
                            " found items",
                        "grep -c", runs, bench::Ratio::OfTime, 5.0);
        std::printf("  matches: %zu, grep: %s", matches, counted.c_str());
        bench::PrintSame("the count against grep's", std::to_string(matches) + "\n" == counted);
    }
    velm::FreeFolderList();
    velm::FreeFileList();
    return 0;
}
