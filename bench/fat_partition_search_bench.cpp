// The FAT partition search (its first pass: every sector examined, then the
// file systems derived) over 1 GiB images of hostile content, against cat of
// the same file in the same run. Whatever the sectors hold, the search should
// go at the medium's speed (aim: 0.5 of cat's throughput or more).
//
// Contents, each made of sectors from a real mkfs.fat volume:
//   zeros    nothing but zeros (the cost of reading and looking at sectors)
//   boots    one FAT16 boot sector, repeated
//   folders  the first sector of one directory cluster, repeated
//   pairs    a boot sector whose cluster 2 is the next sector, then that
//            directory cluster: every pair is a file system of its own
//   stairs   directory clusters whose cluster numbers grow with their sector
//            but fit no cluster size together
//
// Usage: fat_partition_search_bench [content|all] [MiB]   (default: boots, 1024)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/found/candidates.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "storage/byte_order.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

using namespace velm;
using bench::Clock;

namespace {

constexpr uint32_t kSector = 512;
using Sector = std::vector<uint8_t>;

// Sector 0 and the first sector of folder D's cluster of a fresh FAT16 volume.
struct RealSectors {
    Sector boot, directory;
};

RealSectors ReadRealSectors() {
    const std::string volume = test::CachedFixture("fat-search-bench-source.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeFat(p, {"-F", "16", "-s", "4"});
        test::Mmd(p, "/D");
    });
    const std::string bytes = test::ReadFileBytes(volume, 0, 1 << 20);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t reserved = LoadLE16(b + 0x0E), fats = b[0x10], rootEntries = LoadLE16(b + 0x11);
    const uint32_t perFat = LoadLE16(b + 0x16);
    const uint64_t cluster2 = reserved + uint64_t(fats) * perFat + rootEntries * 32 / kSector;
    RealSectors s;
    s.boot.assign(b, b + kSector);
    s.directory.assign(b + cluster2 * kSector, b + (cluster2 + 1) * kSector);
    if (s.directory[0] != '.' || s.directory[32] != '.') throw std::runtime_error("no directory cluster at cluster 2");
    return s;
}

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }  // the host is little-endian

void SetCluster(Sector& directory, uint32_t own) {
    Put16(directory.data() + 0x1A, uint16_t(own));
    Put16(directory.data() + 0x14, uint16_t(own >> 16));
}

// Sector number s of the image of content.
Sector SectorOf(const std::string& content, const RealSectors& real, uint64_t s) {
    if (content == "boots") return real.boot;
    if (content == "zeros") return Sector(kSector, 0);
    if (content == "folders") return real.directory;
    if (content == "pairs") {
        if (s % 2 == 0) {
            // One sector per cluster, one reserved sector, no FAT, no root
            // folder: cluster 2 is the sector after the boot sector.
            Sector boot = real.boot;
            boot[0x0D] = 1;
            Put16(boot.data() + 0x0E, 1);
            Put16(boot.data() + 0x11, 0);
            Put16(boot.data() + 0x16, 0);
            return boot;
        }
        Sector directory = real.directory;
        SetCluster(directory, 2);
        return directory;
    }
    if (content == "stairs") {
        // Cluster s - 1 at sector s: one sector per cluster from sector 1,
        // where no cluster can lie.
        Sector directory = real.directory;
        SetCluster(directory, uint32_t(s - 1));
        return directory;
    }
    throw std::runtime_error("unknown content " + content);
}

void MakeImage(const std::string& path, const std::string& content, uint64_t mib) {
    const RealSectors real = ReadRealSectors();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::vector<uint8_t> block(1 << 20);
    const uint64_t perBlock = block.size() / kSector;
    for (uint64_t i = 0; i < mib; ++i) {
        for (uint64_t k = 0; k < perBlock; ++k)
            std::memcpy(&block[k * kSector], SectorOf(content, real, i * perBlock + k).data(), kSector);
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) throw std::runtime_error("write failed");
    }
    ::close(fd);
}

double SecondsOfSearch(const std::string& path) {
    test::ScopedImageSource source(path, kSector);
    g_SourceEndSector = int64_t(test::FileSize(path) / kSector);
    g_SourceFileSystem = u"FAT16";
    g_ScanFileSystem = g_SourceFileSystem;
    g_RangeScan = 1;
    g_PartitionPass = 0;
    HeadlessAnalysisHost host;
    const auto start = Clock::now();
    host.Run(FatPartitionSearchThreadProc);
    const double seconds = bench::SecondsSince(start);
    std::printf("  search: %d boot and %d folder candidates, %d file systems\n", g_BootCandidateCount,
                g_FolderCandidateCount, g_FileSystemCount);
    FreeAllCandidates();
    return seconds;
}

void Measure(const std::string& content, uint64_t mib) {
    const std::string image = test::CachedFixture("fat-search-bench-" + content + "-" + std::to_string(mib) + "m.img",
                                                  [&](const std::string& p) { MakeImage(p, content, mib); });
    const double bytes = double(test::FileSize(image));
    bench::SecondsOfCat(image);  // the same cache for both
    const double cat = bench::SecondsOfCat(image);
    std::printf("%s, %llu MiB:\n", content.c_str(), static_cast<unsigned long long>(mib));
    const double search = SecondsOfSearch(image);
    const double reference = std::min(cat, bench::SecondsOfCat(image));
    std::printf("  cat:    %.3f s (%.0f MiB/s)\n", reference, bytes / reference / 1048576);
    std::printf("  search: %.3f s (%.0f MiB/s)\n", search, bytes / search / 1048576);
    std::printf("  ratio to cat's throughput: %.2f (aim: 0.5 or more)\n", reference / search);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string content = argc > 1 ? argv[1] : "boots";
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    if (content == "all") {
        for (const char* c : {"zeros", "boots", "folders", "pairs", "stairs"}) Measure(c, mib);
    } else {
        Measure(content, mib);
    }
    return 0;
}
