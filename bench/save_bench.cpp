// Saves 1 GiB of files found on a FAT32 volume (made by mkfs.fat and mtools,
// cached) through the FAT saver, once with the volume's image as a disk-image
// set (copied inside the kernel) and once as a device (read through
// ReadSectors), and prints each speed as a ratio to `cp` of the same bytes
// (page cache warm for all; 1.0 = as fast as cp). With VELM_NO_KERNEL_COPY=1
// the image set takes the buffered path, as before the kernel copy.
// Usage: save_bench [output-folder]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/save/fat_saver.h"
#include "engine/save/state.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 16;
constexpr uint64_t kFileBytes = 64ull << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string FileName(int i) { return "F" + std::to_string(i) + ".BIN"; }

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

double TimeCp(const std::string& from, const std::string& to) {
    std::vector<std::string> args{"cp", "-r", from, to};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return Seconds(start);
}

uint32_t Le(const std::string& b, size_t o, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[o + i]);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velm;
    test::TempDir work;
    std::string sourceFiles = work / "files";
    WriteSourceFiles(sourceFiles);
    std::string image = test::CachedFixture("bench-save-fat32-1g.img", [&](const std::string& path) {
        test::MakeSparseFile(path, (kFiles * kFileBytes) + (200ull << 20));
        test::MakeFat(path, {"-F", "32", "-s", "8", "-S", "512"});
        for (int i = 0; i < kFiles; ++i) test::Mcopy(path, sourceFiles + "/" + FileName(i), "/" + FileName(i));
    });
    std::string devices = work / "devices";
    fs::create_directories(devices);
    fs::create_symlink(fs::absolute(image), devices + "/PhysicalDrive0");
    setenv("VELM_DEVICE_DIR", devices.c_str(), 1);
    // The same image as the program's own one-piece image set.
    std::string set = work / "set";
    fs::create_directories(set);
    fs::create_symlink(fs::absolute(image), ImagePiecePath(set, 0));
    auto useImageSet = [&](bool on) {
        g_SourceIsDiskImage = on ? 1 : 0;
        g_DiskImageSplit = 0;
        g_DiskImageFolder = on ? set : std::string();
    };
    ResetDevicePathTable();
    g_SelectedDevice = 0;
    g_BadSectorDecision = BadSectorSkipAll;

    std::string boot = test::ReadFileBytes(image, 0, 512);
    FatSaveSource source;
    FatLayout& layout = source.layout;
    layout.type = FatType::Fat32;
    layout.sectorSize = Le(boot, 0x0B, 2);
    layout.sectorsPerCluster = Le(boot, 0x0D, 1);
    layout.sectorsPerFat = Le(boot, 0x24, 4);
    layout.fat1Start = Le(boot, 0x0E, 2);
    source.fat2Start = layout.fat1Start + layout.sectorsPerFat;
    layout.dataBaseSector = layout.fat1Start + Le(boot, 0x10, 1) * layout.sectorsPerFat - 2 * layout.sectorsPerCluster;
    layout.endSector = Le(boot, 0x20, 4);
    layout.devicePath = "\\\\.\\PhysicalDrive0";
    ComputeFatClusterLimit(layout);

    std::vector<uint32_t> firstClusters;
    std::istringstream lines(test::Fls(image));
    std::string line;
    std::vector<std::pair<std::string, long>> inodes;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t'), colon = line.find(':');
        if (tab == std::string::npos) continue;
        inodes.push_back({line.substr(tab + 1), std::stol(line.substr(4, colon - 4))});
    }
    for (int i = 0; i < kFiles; ++i) {
        long inode = -1;
        for (auto& [name, n] : inodes)
            if (name == FileName(i)) inode = n;
        std::string out = test::RunToolOrThrow({"istat", image, std::to_string(inode)});
        std::istringstream rest(out.substr(out.find("Sectors:") + 8));
        uint64_t sector = 0;
        rest >> sector;
        firstClusters.push_back(static_cast<uint32_t>((sector - layout.dataBaseSector) / layout.sectorsPerCluster));
    }

    std::string outRoot = argc > 1 ? argv[1] : work.path();
    auto saveAll = [&](const std::string& dir) {
        fs::create_directories(dir);
        ResetSaveRequest();
        ResetCopyErrorFlags();
        HeadlessCopyProgress progress;
        progress.detailsHidden = true;
        auto start = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            std::string path = dir + "/" + FileName(i);
            std::u16string name(FileName(i).begin(), FileName(i).end());
            SaveFatFile(&progress, source, path, name, static_cast<uint32_t>(kFileBytes), firstClusters[i], true, false,
                        0, 0x4A21);
        }
        return Seconds(start);
    };
    auto timeSave = [&](bool imageSet) {
        useImageSet(imageSet);
        double seconds = saveAll(outRoot + "/save");
        uint64_t copied = g_BytesCopied.load();
        fs::remove_all(outRoot + "/save");
        if (copied != kFiles * kFileBytes)
            std::fprintf(stderr, "saved %llu bytes, expected %llu\n", (unsigned long long)copied,
                         (unsigned long long)(kFiles * kFileBytes));
        return seconds;
    };
    // Warm the page cache for every reader.
    timeSave(true);
    TimeCp(sourceFiles, outRoot + "/cpwarm");
    fs::remove_all(outRoot + "/cpwarm");

    // The runs are interleaved, so that a load on the machine falls on all alike.
    double bestSet = 1e9, bestDevice = 1e9, bestCp = 1e9;
    for (int round = 0; round < 3; ++round) {
        bestSet = std::min(bestSet, timeSave(true));
        bestDevice = std::min(bestDevice, timeSave(false));
        bestCp = std::min(bestCp, TimeCp(sourceFiles, outRoot + "/cp"));
        fs::remove_all(outRoot + "/cp");
    }
    double mib = static_cast<double>(kFiles * kFileBytes) / (1 << 20);
    std::printf("cp: %.3f s (%.0f MiB/s)\n", bestCp, mib / bestCp);
    std::printf("save from an image set: %.3f s (%.0f MiB/s), ratio cp/save: %.2f (aim 0.8)\n", bestSet, mib / bestSet,
                bestCp / bestSet);
    std::printf("save from a device: %.3f s (%.0f MiB/s), ratio cp/save: %.2f\n", bestDevice, mib / bestDevice,
                bestCp / bestDevice);
    return 0;
}
