// Saves 1 GiB of files (16 of 64 MiB) found on a FAT32 volume (made by
// mkfs.fat and mtools, cached) as a user does it, by a whole `velmscan
// --analysis fat32-deleted --save FOLDER` run, once from the volume's image as
// one of the program's disk-image sets (copied inside the kernel) and once
// from the image file read as a device (through ReadSectors), against `cp -r`
// of the same files, pair by pair (page cache warm for all). Wanted: 0.95 of
// cp's speed. Every saved file is compared with the file put on the volume
// (md5), in every pair.
// Usage: save_bench [output-folder]   (default: a new folder in the system's
// temporary folder)
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "storage/image_set.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 16;
constexpr uint64_t kFileBytes = 64ull << 20;

std::string FileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%d.BIN", i);
    return name;
}

void WriteSourceFiles(const std::string& dir) {
    fs::create_directories(dir);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < kFiles; ++i) {
        FILE* f = std::fopen((dir + "/" + FileName(i)).c_str(), "wb");
        for (uint64_t m = 0; m < kFileBytes >> 20; ++m) {
            for (size_t k = 0; k < block.size(); k += 8)
                std::snprintf(&block[k], 8, "%07llu", (unsigned long long)(m + i));
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
}

// The md5 of every regular file below folder, by its name.
std::map<std::string, std::string> Md5sBelow(const std::string& folder) {
    std::map<std::string, std::string> sums;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) sums[e.path().filename().string()] = velm::bench::Md5(e.path().string());
    return sums;
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = velm::bench;
    velm::test::TempDir work;
    const std::string sourceFiles = work / "files";
    WriteSourceFiles(sourceFiles);
    const std::string image = velm::test::CachedFixture("bench-save-fat32-1g.img", [&](const std::string& path) {
        velm::test::MakeSparseFile(path, (kFiles * kFileBytes) + (200ull << 20));
        velm::test::MakeFat(path, {"-F", "32", "-s", "8", "-S", "512"});
        for (int i = 0; i < kFiles; ++i) {
            std::string onVolume = "/";
            onVolume += FileName(i);
            velm::test::Mcopy(path, sourceFiles + onVolume, onVolume);
        }
    });
    // The same image as the program's own one-piece image set.
    const std::string set = work / "set";
    fs::create_directories(set);
    fs::create_symlink(fs::absolute(image), velm::ImagePiecePath(set, 0));
    const std::map<std::string, std::string> put = Md5sBelow(sourceFiles);

    const std::string outRoot = argc > 1 ? argv[1] : work.path();
    const std::string saved = outRoot + "/save", copied = outRoot + "/cp";
    bench::SecondsOfCat(image);
    bench::RunTool({"cat", sourceFiles + "/" + FileName(0)});
    for (const auto& [what, source] : {std::pair<std::string, std::string>{"from an image set", set},
                                       std::pair<std::string, std::string>{"from a device", image}}) {
        bool same = true;
        const bench::Runs runs = bench::Interleave(
            bench::Pairs(),
            [&] {
                fs::remove_all(saved);
                fs::create_directories(saved);
                const bench::Cost c = bench::RunTool(
                    {bench::VelmscanPath(), "--analysis", "fat32-deleted", "--save", saved, source}, outRoot + "/table.txt");
                same = same && Md5sBelow(saved) == put;
                fs::remove_all(saved);
                return c;
            },
            [&] {
                fs::remove_all(copied);
                const bench::Cost c = bench::RunTool({"cp", "-r", sourceFiles, copied});
                fs::remove_all(copied);
                return c;
            });
        bench::PrintRow("save 1 GiB " + what + ", whole velmscan --save", "cp -r", runs, bench::Ratio::OfSpeed, 0.95);
        bench::PrintSame("every saved file against the one put on the volume (md5)", same);
    }
    return 0;
}
