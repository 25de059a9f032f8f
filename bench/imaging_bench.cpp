// Images a 2 GiB disk (an image file of non-zero bytes standing in for disk
// 0) through the imaging worker, into one file and into 2 GiB pieces, and
// prints each run's speed as a ratio to `dd bs=1M` of the same bytes in the
// same run (page cache warm for both). dd is timed plain and with
// conv=fdatasync: the worker ends every piece with fdatasync, so the second is
// the same job. Usage: imaging_bench [work-folder]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/imaging/disk_image.h"
#include "engine/scan/headless_analysis_host.h"
#include "platform/scripted_bridge.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeTool(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return Seconds(start);
}

void MakeSource(const std::string& path, uint64_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& v : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            v = x | 1;
        }
        std::fwrite(block.data(), 8, block.size(), f);
    }
    std::fclose(f);
}

double TimeImaging(const std::string& out, uint64_t sectors, bool split) {
    velm::DiskImageJob job;
    job.start = 0;
    job.end = sectors;
    job.targetPath = out + "/DiskImage.dmg";
    job.split = split;
    velm::g_SourceEndSector = static_cast<int64_t>(sectors);
    velm::HeadlessAnalysisHost host;
    auto start = std::chrono::steady_clock::now();
    host.Run([&job](velm::AnalysisHost& h) { velm::RunDiskImage(h, job); });
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t bytes = 2ull << 30;
    velm::test::TempDir temp;
    const std::string work = argc > 1 ? argv[1] : temp.path();
    const std::string devices = work + "/devices", out = work + "/out";
    fs::create_directories(devices);
    fs::create_directories(out);
    const std::string source = devices + "/PhysicalDrive0";
    if (!fs::exists(source) || fs::file_size(source) != bytes) MakeSource(source, bytes);
    setenv("VELM_DEVICE_DIR", devices.c_str(), 1);
    velm::ScriptedBridge bridge;
    velm::ScopedBridge scoped(&bridge);
    velm::g_SelectedDevice = 0;
    velm::g_BytesPerSector = 512;
    TimeTool({"cat", source});  // warms the page cache

    const std::string ddOut = out + "/dd.img";
    for (bool split : {false, true}) {
        const double dd = TimeTool({"dd", "if=" + source, "of=" + ddOut, "bs=1M"});
        fs::remove(ddOut);
        const double ddSync = TimeTool({"dd", "if=" + source, "of=" + ddOut, "bs=1M", "conv=fdatasync"});
        fs::remove(ddOut);
        const double velm = TimeImaging(out, bytes / 512, split);
        const auto messages = bridge.Asked(velm::PromptKind::Message);
        const bool ok = !messages.empty() && messages.back().text == velm::kImageCreatedMessage;
        bridge.Clear();
        std::printf("%-12s velm %.2f s (%.0f MB/s)  dd %.2f s  dd+fdatasync %.2f s  ratio %.2f (to plain dd %.2f)%s\n",
                    split ? "2 GiB pieces" : "one file", velm, bytes / velm / 1e6, dd, ddSync, ddSync / velm, dd / velm,
                    ok ? "" : "  NOT CREATED");
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
    return 0;
}
