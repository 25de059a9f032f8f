// Inserting 1,000,000 files and 100,000 folders with random parent ids into
// empty found lists, against GNU sort ordering as many lines by parent id,
// stably (`sort -s -n -k1,1`), pair by pair. Wanted: at most half sort's
// time. The lists' order is compared with sort's: each record written as
// "parent<TAB>name" in list order (folders before files of the same parent,
// as the stable sort of the folders' lines followed by the files' gives it)
// must make the very file sort wrote (md5). Also printed: the memory a record
// takes and the time of finding the children of 100,000 parents.
// Usage: found_lists_bench [files [folders]]
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/found/found_lists.h"
#include "tests/support/fixtures.h"

namespace {

// Bytes the allocator has handed out and not taken back, heap and mapped alike.
size_t AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of memory the process holds (resident), whoever asked for them: also
// what the lists map for themselves outside the allocator.
size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The lists as "parent<TAB>name" lines: the two lists merged by parent id,
// a parent's folders before its files.
std::string ListedLines() {
    std::string text;
    const velm::FolderRecord* d = velm::g_FolderListHead;
    const velm::FileRecord* f = velm::g_FileListHead;
    while (d || f) {
        const bool folder = d && (!f || d->parentId <= f->parentId);
        const uint32_t parent = folder ? d->parentId : f->parentId;
        const char* name = folder ? (d->ansiName ? d->ansiName : "") : (f->ansiName ? f->ansiName : "");
        text += std::to_string(parent) + "\t" + (*name ? name : "Lost") + "\n";
        if (folder)
            d = d->next;
        else
            f = f->next;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = velm::bench;
    const size_t files = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const size_t folders = argc > 2 ? std::stoul(argv[2]) : 100000;
    std::mt19937 rng(42);
    std::vector<uint32_t> folderParents(folders), fileParents(files);
    for (auto& p : folderParents) p = rng() % folders + 5;
    for (auto& p : fileParents) p = rng() % folders + 5;
    // A list's head stays where it was put: the first file takes the lowest
    // parent id, as the "Lost" folder does, so that the lists' order is the
    // stable sort's all through.
    if (files > 0) fileParents[0] = 5;
    std::vector<std::string> folderNames(folders), fileNames(files);
    for (size_t i = 0; i < folders; ++i) folderNames[i] = "folder" + std::to_string(i);
    for (size_t i = 0; i < files; ++i) fileNames[i] = "file" + std::to_string(i) + ".txt";

    // The reference: the same records as lines, sorted by parent id.
    velm::test::TempDir dir;
    {
        std::string text = "5\tLost\n";
        text.reserve((files + folders) * 20);
        for (size_t i = 0; i < folders; ++i) text += std::to_string(folderParents[i]) + "\t" + folderNames[i] + "\n";
        for (size_t i = 0; i < files; ++i) text += std::to_string(fileParents[i]) + "\t" + fileNames[i] + "\n";
        velm::test::WriteFileBytes(dir / "records.txt", text);
    }

    double bytesPerRecord = 0, residentPerRecord = 0;
    std::string listed;
    bool first = true;
    const bench::Runs runs = bench::Interleave(
        bench::Pairs(),
        [&] {
            const size_t allocatedBefore = AllocatedBytes();
            const size_t residentBefore = ResidentBytes();
            const bench::Cost c = bench::Measure([&] {
                velm::InsertFolderRecord(&velm::g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0,
                                         0);
                for (size_t i = 0; i < folders; ++i)
                    velm::InsertFolderRecord(&velm::g_FolderListHead, folderNames[i].c_str(), u"", (i % 7) ? 'n' : 'y',
                                             folderParents[i], static_cast<uint32_t>(i + 6), 0, 1, 2, 3, 4, 5, 6, 0);
                for (size_t i = 0; i < files; ++i)
                    velm::InsertFileRecord(&velm::g_FileListHead, fileNames[i].c_str(), u"", 'n', 100, 0,
                                           fileParents[i], static_cast<uint32_t>(i), 0, 1, 2, 3, 4, 5, 6);
            });
            if (first) {
                // The first round only: later rounds reuse what the first one freed.
                const double records = static_cast<double>(velm::g_FolderCount + velm::g_FileCount);
                bytesPerRecord = static_cast<double>(AllocatedBytes() - allocatedBefore) / records;
                residentPerRecord = static_cast<double>(ResidentBytes() - residentBefore) / records;
                listed = ListedLines();
                first = false;
            }
            velm::FreeFolderList();
            velm::FreeFileList();
            // Every round starts on memory the system has yet to hand out, as sort's does.
            malloc_trim(0);
            return c;
        },
        [&] {
            return bench::RunTool({"sort", "-s", "-n", "-k1,1", "-o", dir / "sorted.txt", dir / "records.txt"},
                                  "/dev/null", {{"LC_ALL", "C"}});
        });
    bench::PrintRow("found lists, " + std::to_string(files) + " files + " + std::to_string(folders) + " folders inserted",
                    "sort -s -n", runs, bench::Ratio::OfTime, 0.5);
    bench::WriteFile(dir / "listed.txt", listed);
    if (!bench::PrintSame("the lists' order against sort's (md5)",
                          bench::Md5(dir / "listed.txt") == bench::Md5(dir / "sorted.txt")))
        bench::PrintFirstDifference(dir / "listed.txt", dir / "sorted.txt");
    std::printf(
        "  memory: %.1f bytes a record from the allocator, %.1f bytes a record resident (records, names and the "
        "lists' lookup structures)\n",
        bytesPerRecord, residentPerRecord);

    // Children of 100,000 random parents, walked from where the list says to start.
    for (size_t i = 0; i < files; ++i)
        velm::InsertFileRecord(&velm::g_FileListHead, fileNames[i].c_str(), u"", 'n', 100, 0, fileParents[i],
                               static_cast<uint32_t>(i), 0, 1, 2, 3, 4, 5, 6);
    std::mt19937 lookupRng(7);
    size_t walked = 0;
    const bench::Cost lookup = bench::Measure([&] {
        for (int i = 0; i < 100000; ++i) {
            const uint32_t p = lookupRng() % folders + 5;
            for (auto* r = velm::FileWalkStart(p); r && r->parentId <= p; r = r->next) ++walked;
        }
    });
    std::printf("  children of 100000 parents: %.3f s, %.1f records walked a lookup\n", lookup.wall,
                static_cast<double>(walked) / 100000.0);
    velm::FreeFileList();
    return 0;
}
