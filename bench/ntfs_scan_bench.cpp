// The NTFS scans as a user runs them, over a generated 768 MiB volume of
// 200,000 files in 200 folders, every tenth deleted again (made once through
// ntfs-3g and cached), each whole `velmscan` run against its reference tool
// in the same run, pair by pair:
//   deleted    `velmscan IMAGE` (the deleted-data scan, which walks the MFT)
//              against `fls -r` of The Sleuth Kit; wanted: at most 0.15 of
//              fls's time. The names of the files found in use are compared
//              with those `fls -r -u -F` lists.
//   formatted  `velmscan --analysis ntfs-formatted IMAGE` (the signature
//              search and every step after it, the dump into the lists and
//              the table) against `cat` of the image; wanted: 0.9 of cat's
//              speed. The files it lists in use are compared with fls's too,
//              and its table must be the same in every run.
//   lost       pass 1 and 2 of the lost-folder search over 100,000 generated
//              folders (no reference; times only).
// Usage: ntfs_scan_bench [deleted|formatted|lost|all]   (default all)
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "bench/bench_support.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "tests/support/fixtures.h"

using namespace velm;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;

std::string BigVolume() {
    return test::CachedFixture("ntfs-bench-200k-v1.img", [](const std::string& path) {
        std::fprintf(stderr, "making the volume (once): %d files through ntfs-3g...\n", kFolders * kFilesPerFolder);
        test::MakeSparseFile(path, 768ull << 20);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        test::NtfsMount mount(path);
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = mount.path() + "/folder" + std::to_string(d);
            fs::create_directory(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string file = folder + "/file" + std::to_string(f) + ".dat";
                FILE* out = std::fopen(file.c_str(), "wb");
                if (!out) throw std::runtime_error("cannot create " + file);
                std::fputs("x", out);
                std::fclose(out);
                // Every tenth file is deleted again.
                if (f % 10 == 9) fs::remove(file);
            }
        }
    });
}

// The names of the files in use that a velmscan table lists, sorted, the
// volume's own ($MFT, ...) left out; and how many lines it has.
std::multiset<std::string> TableFilesInUse(const std::string& table, size_t& lines) {
    std::multiset<std::string> names;
    std::istringstream in(table);
    std::string line;
    lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        if (line.rfind("F\t", 0) != 0) continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        if (fields.size() >= 10 && fields[3] == "n" && !fields[9].empty() && fields[9][0] != '$')
            names.insert(fields[9]);
    }
    return names;
}

// The same of `fls -r -u -F` (allocated files only: "r/r 64-128-2:<TAB>name").
std::multiset<std::string> FlsFilesInUse(const std::string& image) {
    const test::ToolResult fls = test::RunTool({"fls", "-r", "-u", "-F", image});
    std::multiset<std::string> names;
    std::istringstream in(fls.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string name = line.substr(tab + 1);
        const size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        if (!name.empty() && name[0] != '$') names.insert(name);
    }
    return names;
}

void CompareWithFls(const std::string& what, const std::string& table, const std::multiset<std::string>& fls) {
    size_t lines = 0;
    const std::multiset<std::string> ours = TableFilesInUse(table, lines);
    std::printf("  %s: %zu lines, %zu files in use (fls: %zu)\n", what.c_str(), lines, ours.size(), fls.size());
    bench::PrintSame("names of the files in use against fls -r -u -F", ours == fls);
}

void VelmscanRow(const std::string& row, const std::string& image, std::vector<std::string> args,
                 std::vector<std::string> reference, bench::Ratio kind, double wanted,
                 const std::multiset<std::string>& fls) {
    const std::string work = fs::temp_directory_path() / ("ntfs_scan_bench." + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string out = work + "/velmscan.txt";
    args.insert(args.begin(), bench::VelmscanPath());
    args.push_back(image);
    std::string first;
    bool same = true;
    const bench::Runs runs = bench::Interleave(
        bench::Pairs(),
        [&] {
            const bench::Cost c = bench::RunTool(args, out);
            const std::string table = bench::ReadText(out);
            if (first.empty()) first = table;
            same = same && table == first;
            return c;
        },
        // cat's copy of the image goes nowhere: written to a file it would
        // time the writes too.
        [&] { return bench::RunTool(reference, reference[0] == "cat" ? "/dev/null" : work + "/reference.txt"); });
    bench::PrintRow(row, reference[0] + (reference.size() > 2 ? " " + reference[1] : ""), runs, kind, wanted);
    bench::PrintSame("velmscan's table in every run", same);
    bench::WriteFile(out, first);
    std::printf("  md5 of velmscan's table: %s\n", bench::Md5(out).c_str());
    CompareWithFls("velmscan", first, fls);
    fs::remove_all(work);
}

void BenchLostFolderPasses() {
    std::mt19937 random(7);
    FreeFolderList();
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', kNtfsRootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t count = 100000;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t parent = i == 0 || random() % 4 == 0 ? kNtfsRootId : 16 + 2 * (random() % (2 * i)) + 1;
        InsertFolderRecord(&g_FolderListHead, "", u"f", 'n', parent, 16 + 2 * i, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    const bench::Cost pass1 = bench::Measure([] { MarkLostFolders(LostFolderPass(0, kNtfsRootId)); });
    size_t moved = 0;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) moved += f->parentId == kLostFolderId;
    const bench::Cost pass2 = bench::Measure([] { ResortLostFolders(); });
    std::printf("lost folders: %u folders, %zu moved: pass 1 %.3f s, pass 2 %.3f s\n", count, moved, pass1.wall,
                pass2.wall);
    FreeFolderList();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    const bool all = what == "all";
    if (all || what == "deleted" || what == "formatted") {
        const std::string why = test::NtfsMountUnavailableReason();
        if (!why.empty()) {
            std::printf("skipped: %s\n", why.c_str());
            return 0;
        }
        const std::string image = BigVolume();
        bench::SecondsOfCat(image);  // the same cache for every run
        const std::multiset<std::string> fls = FlsFilesInUse(image);
        if (all || what == "deleted")
            VelmscanRow("NTFS deleted scan, 180,000 files, whole velmscan", image, {}, {"fls", "-r", image},
                        bench::Ratio::OfTime, 0.15, fls);
        if (all || what == "formatted")
            VelmscanRow("NTFS formatted scan, 768 MiB volume, whole velmscan --analysis ntfs-formatted", image,
                        {"--analysis", "ntfs-formatted"}, {"cat", image}, bench::Ratio::OfSpeed, 0.9, fls);
    }
    if (all || what == "lost") BenchLostFolderPasses();
    return 0;
}
