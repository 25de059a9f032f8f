// Saves a FAT16 volume whose folders nest 2,500 deep (an mkfs.fat volume with
// its directories written by hand, cached; one small file on every level)
// through the scan and the save walk, and prints the save's time beside
// `cp -r` of the tree it saved (ratio cp/save: 1.0 = as fast as cp).
// Usage: deep_folder_bench [depth [rounds]]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/found/result_tree_fill.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "platform/text.h"
#include "tests/fat/fat_scan_support.h"
#include "tests/save/save_volumes.h"
#include "tests/support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double TimeTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velm;
    const int depth = argc > 1 ? std::atoi(argv[1]) : 2500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string image = test::save_volumes::DeepChainVolumeImage(depth);
    test::TempDir work;

    test::FatScanRun scan(image, u"FAT16");
    scan.Run();
    ResultTree tree;
    TickTreeItem(tree, FillFolderTree(tree, FileSystemKind::Fat16, 0), true, 0);

    double best = 1e9;
    std::string message;
    const std::string saved = work / "saved";
    for (int round = 0; round < rounds; ++round) {
        TimeTool({"rm", "-rf", saved});
        HeadlessCopyProgress progress;
        progress.detailsHidden = true;
        ResetSaveRequest();
        ResetCopyErrorFlags();
        SaveRequest request = CurrentSaveRequest(tree, &progress, saved, 0, false);
        CalculateSelectionSize(request);
        scan.bridge.Clear();
        const auto start = Clock::now();
        SaveFilesThreadProc(request);
        best = std::min(best, Seconds(start));
        const auto messages = scan.bridge.Asked(PromptKind::Message);
        message = messages.empty() ? "(none)" : Utf16ToUtf8(messages.back().text);
    }

    double bestCp = 1e9;
    const std::string copy = work / "copy";
    for (int round = 0; round < rounds; ++round) {
        TimeTool({"rm", "-rf", copy});
        bestCp = std::min(bestCp, TimeTool({"cp", "-r", saved, copy}));
    }
    TimeTool({"rm", "-rf", saved});
    TimeTool({"rm", "-rf", copy});
    std::printf("%d nested folders: save %.3f s, cp -r %.3f s, ratio cp/save %.2f; %s\n", depth, best, bestCp,
                bestCp / best, message.c_str());
    return 0;
}
