// The NTFS deleted-data scan over a generated volume of 200,000 files (made
// once through ntfs-3g and cached), timed against `fls -r` of The Sleuth Kit
// on the same image in the same run; and pass 1 of the lost-folder search
// over 100,000 generated folders.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/volume/volume_geometry.h"
#include "platform/scripted_bridge.h"
#include "tests/support/fixtures.h"

using namespace velm;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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

void BenchLostFolderPassOne() {
    std::mt19937 random(7);
    FreeFolderList();
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', kNtfsRootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t count = 100000;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t parent = i == 0 || random() % 4 == 0 ? kNtfsRootId : 16 + 2 * (random() % (2 * i)) + 1;
        InsertFolderRecord(&g_FolderListHead, "", u"f", 'n', parent, 16 + 2 * i, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    MarkLostFolders(LostFolderPass(0, kNtfsRootId));
    const double pass1 = Seconds(start);
    size_t moved = 0;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) moved += f->parentId == kLostFolderId;
    const auto start2 = std::chrono::steady_clock::now();
    ResortLostFolders();
    const double pass2 = Seconds(start2);
    std::printf("lost folders: %u folders, %zu moved: pass 1 %.3f s, pass 2 %.3f s\n", count, moved, pass1, pass2);
    FreeFolderList();
}

}  // namespace

int main() {
    const std::string why = test::NtfsMountUnavailableReason();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    const std::string image = BigVolume();

    const auto flsStart = std::chrono::steady_clock::now();
    const test::ToolResult fls = test::RunTool({"fls", "-r", image});
    const double flsSeconds = Seconds(flsStart);
    if (fls.exitCode != 0) {
        std::printf("fls failed: %s\n", fls.output.c_str());
        return 1;
    }

    test::ScopedImageSource source(image, 512);
    ScriptedBridge bridge;
    ScopedBridge useBridge(&bridge);
    g_SourceFileSystem = u"NTFS";
    if (!ReadVolumeGeometry()) {
        std::printf("the volume's geometry cannot be read\n");
        return 1;
    }
    const auto scanStart = std::chrono::steady_clock::now();
    g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    PrepareNtfsDeletedScan();
    HeadlessAnalysisHost host;
    host.Run(NtfsDeletedScanThreadProc);
    const double scanSeconds = Seconds(scanStart);
    std::printf("deleted scan: %d folders, %d files in %.3f s; fls -r: %.3f s; ratio %.2f (aim: 1.0 or less)\n",
                g_FolderCount, g_FileCount, scanSeconds, flsSeconds, scanSeconds / flsSeconds);
    FreeFolderList();
    FreeFileList();

    BenchLostFolderPassOne();
    return 0;
}
