// The NTFS signature scan over a 2 GiB image against cat of the same file in
// the same run: the scan reads large blocks through ReadSectors, so it should
// go at the medium's speed (aim: 0.8 of cat's throughput or more).
//
// Usage: signature_scan_bench [image] [MiB]   (default: a generated 2048 MiB
// image in the fixture folder, made once)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/candidates.h"
#include "engine/found_lists.h"
#include "engine/headless_analysis_host.h"
#include "engine/ntfs_signature_scan.h"
#include "engine/scan_mode.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

using namespace velm;
using bench::Clock;
using bench::SecondsOfCat;

namespace {

// Pseudo-random megabytes with a "FILE" record-looking sector now and then.
void MakeImage(const std::string& path, uint64_t mib) {
    std::vector<char> block(1 << 20);
    std::mt19937 rng(1);
    for (auto& c : block) c = char(rng());
    for (size_t s = 0; s < block.size(); s += 512 * 97) std::memcpy(&block[s], "FILE", 4);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (uint64_t i = 0; i < mib; ++i) {
        block[0] = char(i);
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) throw std::runtime_error("write failed");
    }
    ::close(fd);
}

double SecondsOfScan(const std::string& path) {
    test::ScopedImageSource source(path, 512);
    g_SourceEndSector = int64_t(test::FileSize(path) / 512);
    g_RangeScan = 1;  // no dump: the search and the steps after it
    HeadlessAnalysisHost host;
    const auto start = Clock::now();
    host.Run(NtfsSignatureScanThreadProc);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("scan: %d folder and %d file candidates, %d index records\n", g_FolderCandidateCount,
                g_FileCandidateCount, g_IndexRecordCount);
    FreeAllCandidates();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
    const std::string image = argc > 1 && argv[1][0]
                                  ? std::string(argv[1])
                                  : test::CachedFixture("signature-bench-" + std::to_string(mib) + "m.img",
                                                        [&](const std::string& p) { MakeImage(p, mib); });
    const double bytes = double(test::FileSize(image));
    SecondsOfCat(image);  // the same cache for both
    const double cat = SecondsOfCat(image);
    const double scan = SecondsOfScan(image);
    const double cat2 = SecondsOfCat(image);
    const double reference = std::min(cat, cat2);
    std::printf("cat:  %.3f s (%.0f MiB/s)\n", reference, bytes / reference / 1048576);
    std::printf("scan: %.3f s (%.0f MiB/s)\n", scan, bytes / scan / 1048576);
    std::printf("ratio to cat's throughput: %.2f (aim: 0.8 or more)\n", reference / scan);
    return 0;
}
