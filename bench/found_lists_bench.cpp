// Inserting 1,000,000 files and 100,000 folders with random parent ids, then
// finding the children of random parents, against GNU sort ordering the same
// records by parent id (stable) in the same process tree.
//
// found_lists_bench [files [folders [rounds]]]: each round inserts into empty
// lists and sorts once, one right after the other, so that both meet the same
// load on a shared machine; the ratio compares the best times of each.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/found/found_lists.h"
#include "tests/support/fixtures.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Bytes the allocator has handed out and not taken back, heap and mapped alike.
static size_t AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of memory the process holds (resident), whoever asked for them: also
// what the lists map for themselves outside the allocator.
static size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Processor seconds (user and system) of this process or of its waited-for children.
static double ProcessorSeconds(int who) {
    struct rusage usage {};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Times {
    std::vector<double> runs;
    void Add(double s) { runs.push_back(s); }
    double Best() const { return *std::min_element(runs.begin(), runs.end()); }
    double Worst() const { return *std::max_element(runs.begin(), runs.end()); }
};

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const size_t folders = argc > 2 ? std::stoul(argv[2]) : 100000;
    const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    std::mt19937 rng(42);
    std::vector<uint32_t> folderParents(folders), fileParents(files);
    for (auto& p : folderParents) p = rng() % folders + 5;
    for (auto& p : fileParents) p = rng() % folders + 5;

    // The reference: sort the same records by parent id.
    velm::test::TempDir dir;
    {
        std::string text;
        text.reserve((files + folders) * 20);
        for (uint32_t p : folderParents) text += std::to_string(p) + "\tfolder\n";
        for (uint32_t p : fileParents) text += std::to_string(p) + "\tfile.txt\n";
        velm::test::WriteFileBytes(dir / "records.txt", text);
    }

    Times insert, sort, lookup, insertCpu, sortCpu;
    std::vector<double> ratios;
    double bytesPerRecord = 0, residentPerRecord = 0;
    size_t walked = 0;
    for (int round = 0; round < rounds; ++round) {
        const size_t allocatedBefore = round == 0 ? AllocatedBytes() : 0;
        const size_t residentBefore = round == 0 ? ResidentBytes() : 0;
        const double cpuBefore = ProcessorSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        velm::InsertFolderRecord(&velm::g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0);
        for (size_t i = 0; i < folders; ++i)
            velm::InsertFolderRecord(&velm::g_FolderListHead, "", u"folder", (i % 7) ? 'n' : 'y', folderParents[i],
                                     static_cast<uint32_t>(i + 6), 0, 1, 2, 3, 4, 5, 6, 0);
        for (size_t i = 0; i < files; ++i)
            velm::InsertFileRecord(&velm::g_FileListHead, "", u"file.txt", 'n', 100, 0, fileParents[i],
                                   static_cast<uint32_t>(i), 0, 1, 2, 3, 4, 5, 6);
        insert.Add(Seconds(start));
        insertCpu.Add(ProcessorSeconds(RUSAGE_SELF) - cpuBefore);
        // The first round only: later rounds reuse what the first one freed.
        if (round == 0) {
            const double records = static_cast<double>(velm::g_FolderCount + velm::g_FileCount);
            bytesPerRecord = static_cast<double>(AllocatedBytes() - allocatedBefore) / records;
            residentPerRecord = static_cast<double>(ResidentBytes() - residentBefore) / records;
        }

        const double sortCpuBefore = ProcessorSeconds(RUSAGE_CHILDREN);
        const auto sortStart = Clock::now();
        velm::test::RunToolOrThrow({"sort", "-s", "-n", "-k1,1", "-o", dir / "sorted.txt", dir / "records.txt"}, {},
                                   {{"LC_ALL", "C"}});
        sort.Add(Seconds(sortStart));
        sortCpu.Add(ProcessorSeconds(RUSAGE_CHILDREN) - sortCpuBefore);
        ratios.push_back(insert.runs.back() / sort.runs.back());

        // Children of 100,000 random parents, walked from where the list says to start.
        std::mt19937 lookupRng(7);
        walked = 0;
        const auto lookupStart = Clock::now();
        for (int i = 0; i < 100000; ++i) {
            const uint32_t p = lookupRng() % folders + 5;
            for (auto* r = velm::FileWalkStart(p); r && r->parentId <= p; r = r->next) ++walked;
        }
        lookup.Add(Seconds(lookupStart));
        if (round == 0)
            std::printf("inserted %zu folders and %zu files (%d folders, %d files listed)\n", folders, files,
                        velm::g_FolderCount, velm::g_FileCount);
        velm::FreeFolderList();
        velm::FreeFileList();
        // Every round starts on memory the system has yet to hand out, as sort's does.
        malloc_trim(0);
    }

    std::printf("insert, each round:");
    for (double s : insert.runs) std::printf(" %.3f", s);
    std::printf(" s\nsort, each round:");
    for (double s : sort.runs) std::printf(" %.3f", s);
    std::printf(" s\n");
    std::printf("insert: best %.3f s, worst %.3f s of %d rounds (processor: best %.3f s)\n", insert.Best(),
                insert.Worst(), rounds, insertCpu.Best());
    std::printf("sort -s -n of the same records: best %.3f s, worst %.3f s (processor, all its threads: best %.3f s)\n",
                sort.Best(), sort.Worst(), sortCpu.Best());
    std::printf(
        "memory: %.1f bytes a record from the allocator, %.1f bytes a record resident (records, names and the "
        "lists' lookup structures)\n",
        bytesPerRecord, residentPerRecord);
    std::printf("children of 100000 parents: best %.3f s, %.1f records walked a lookup\n", lookup.Best(),
                static_cast<double>(walked) / 100000.0);
    std::printf("ratio of rounds (insert / sort): %.2f to %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("ratio (best insert / best sort): %.2f\n", insert.Best() / sort.Best());
    return 0;
}
