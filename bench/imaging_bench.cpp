// Images a 2 GiB disk (an image file of non-zero bytes standing in for disk
// 0, warm in the page cache) through the imaging worker onto the machine's
// disk, into one file and into 2 GiB pieces, against `dd bs=1M
// conv=fdatasync` of the same bytes into the same folder, pair by pair: the
// worker ends every piece with fdatasync, so dd does the same job. Wanted: at
// least dd's speed (ratio 1.0). Each image is compared with dd's copy by cmp
// in the first pair.
// Usage: imaging_bench [work-folder]   (default: a new folder in the system's
// temporary folder, which should lie on a disk, not in memory)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/imaging/disk_image.h"
#include "engine/scan/headless_analysis_host.h"
#include "platform/scripted_bridge.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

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

velm::bench::Cost Image(const std::string& out, uint64_t sectors, bool split, velm::ScriptedBridge& bridge) {
    velm::DiskImageJob job;
    job.start = 0;
    job.end = sectors;
    job.targetPath = out + "/DiskImage.dmg";
    job.split = split;
    velm::g_SourceEndSector = static_cast<int64_t>(sectors);
    velm::HeadlessAnalysisHost host;
    velm::bench::Cost c = velm::bench::Measure([&] { host.Run([&job](velm::AnalysisHost& h) { velm::RunDiskImage(h, job); }); });
    const auto messages = bridge.Asked(velm::PromptKind::Message);
    c.ok = !messages.empty() && messages.back().text == velm::kImageCreatedMessage;
    bridge.Clear();
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = velm::bench;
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
    bench::SecondsOfCat(source);  // warms the page cache

    const std::string ddOut = out + "/dd.img";
    for (bool split : {false, true}) {
        bool compared = false, same = true;
        const bench::Runs runs = bench::Interleave(
            bench::Pairs(),
            [&] {
                const bench::Cost c = Image(out, bytes / 512, split, bridge);
                if (!compared && fs::exists(ddOut)) {
                    same = bench::SameBytes(out + "/DiskImage0.dmg", ddOut);
                    compared = true;
                    fs::remove(ddOut);
                }
                if (compared) fs::remove(out + "/DiskImage0.dmg");
                return c;
            },
            [&] {
                const bench::Cost c = bench::RunTool({"dd", "if=" + source, "of=" + ddOut, "bs=1M", "conv=fdatasync"});
                if (!compared && fs::exists(out + "/DiskImage0.dmg")) {
                    same = bench::SameBytes(out + "/DiskImage0.dmg", ddOut);
                    compared = true;
                    fs::remove(out + "/DiskImage0.dmg");
                }
                if (compared) fs::remove(ddOut);
                return c;
            });
        bench::PrintRow(std::string("imaging 2 GiB onto a disk file, ") + (split ? "2 GiB pieces" : "one file"),
                        "dd bs=1M conv=fdatasync", runs, bench::Ratio::OfSpeed, 1.0);
        bench::PrintSame("the image against dd's copy (cmp)", compared && same);
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
    return 0;
}
