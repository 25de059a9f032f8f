// The NTFS signature scan (the search and the steps after it, without the
// dump) over generated images, against cat of the same file in the same run.
// The scan reads large blocks through ReadSectors, so whatever the sectors
// hold it should go at the medium's speed.
//
// Contents (wanted: 0.9 of cat's throughput or more for the first two):
//   random  pseudo-random megabytes with a "FILE" record-looking sector now
//           and then
//   boots   the boot sector of a fresh 16 MiB mkntfs volume, repeated: every
//           sector a boot candidate, most of them a backup copy of the one
//           a volume's length before
//   copies  every 16 sectors that boot sector and the volume's root folder
//           record (2 sectors): every copy of the boot sector holds the
//           folders of the next 32767 sectors, none of which it proves
//   indexed the same with the root's index record (8 sectors) after the
//           folder record: the folders' owner has an index record every 16
//           sectors, none at the index allocation of any copy
// The last two have no ratio to aim at: a folder record every 8 KiB makes
// the search's work per record (a candidate each) and step 2's read of every
// index record set the pace. What they show is that the time grows with the
// medium, not with the copies times the folders they hold (run two sizes).
//
// Usage: signature_scan_bench [content|all|image file] [MiB]   (default:
// boots, 1024; the images are made once in the fixture folder)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/real_ntfs_sectors.h"
#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"
#include "storage/byte_order.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

using namespace velm;
using bench::SecondsOfCat;

namespace {

constexpr uint32_t kSector = 512;
using Bytes = std::vector<uint8_t>;

using RealSectors = bench::RealNtfsSectors;
RealSectors ReadRealSectors() { return bench::ReadRealNtfsSectors(); }

void MakeImage(const std::string& path, const std::string& content, uint64_t mib) {
    Bytes block(1 << 20);
    if (content == "random") {
        std::mt19937 rng(1);
        for (auto& c : block) c = uint8_t(rng());
        for (size_t s = 0; s < block.size(); s += kSector * 97) std::memcpy(&block[s], "FILE", 4);
    } else {
        const RealSectors real = ReadRealSectors();
        if (content == "boots") {
            for (size_t s = 0; s < block.size(); s += kSector) std::memcpy(&block[s], real.boot.data(), kSector);
        } else if (content == "copies" || content == "indexed") {
            for (size_t s = 0; s < block.size(); s += 16 * kSector) {
                std::memcpy(&block[s], real.boot.data(), kSector);
                std::memcpy(&block[s + kSector], real.root.data(), real.root.size());
                if (content == "indexed") std::memcpy(&block[s + 3 * kSector], real.index.data(), real.index.size());
            }
        } else {
            throw std::runtime_error("unknown content " + content);
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (uint64_t i = 0; i < mib; ++i) {
        if (content == "random") block[0] = uint8_t(i);
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) throw std::runtime_error("write failed");
    }
    ::close(fd);
}

// One scan of the image: its time, and what it found (the same every run).
bench::Cost ScanOnce(const std::string& path, std::string& found) {
    test::ScopedImageSource source(path, kSector);
    g_SourceEndSector = int64_t(test::FileSize(path) / kSector);
    g_RangeScan = 1;  // no dump: the search and the steps after it
    HeadlessAnalysisHost host;
    const bench::Cost cost = bench::Measure([&] { host.Run(NtfsSignatureScanThreadProc); });
    char text[160];
    std::snprintf(text, sizeof text, "%d boot, %d folder and %d file candidates, %d file systems",
                  g_BootCandidateCount, g_FolderCandidateCount, g_FileCandidateCount,
                  g_FileSystemCount);
    found = text;
    FreeAllCandidates();
    return cost;
}

void Measure(const std::string& name, const std::string& image) {
    const double bytes = double(test::FileSize(image));
    SecondsOfCat(image);  // the same cache for both
    std::string first, found;
    bool same = true;
    const bench::Runs runs = bench::Interleave(
        bench::Pairs(),
        [&] {
            const bench::Cost c = ScanOnce(image, found);
            if (first.empty()) first = found;
            same = same && found == first;
            return c;
        },
        [&] { return bench::RunTool({"cat", image}); });
    const char* aim = name == "boots" || name == "random" ? "" : " (no aim: see the top of the file)";
    bench::PrintRow("signature search, " + name + ", " + std::to_string(int(bytes / 1048576)) + " MiB" + aim, "cat",
                    runs, bench::Ratio::OfSpeed, 0.9);
    std::printf("  found: %s\n", first.c_str());
    bench::PrintSame("what every run found", same);
}

void MeasureContent(const std::string& content, uint64_t mib) {
    const std::string image =
        test::CachedFixture("signature-bench-" + content + "-" + std::to_string(mib) + "m.img",
                            [&](const std::string& p) { MakeImage(p, content, mib); });
    Measure(content, image);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 && argv[1][0] ? argv[1] : "boots";
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    if (what == "all") {
        for (const char* c : {"random", "boots", "copies", "indexed"}) MeasureContent(c, mib);
    } else if (what == "random" || what == "boots" || what == "copies" || what == "indexed") {
        MeasureContent(what, mib);
    } else {
        Measure(what, what);
    }
    return 0;
}
