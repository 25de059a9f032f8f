// The NTFS partition search (its first pass: the search and the steps after
// it, without the dump) over crafted disks at several sizes: every 16
// sectors the boot sector of a fresh mkntfs volume whose total sectors say
// half the disk, a copy of that volume's root folder record and, where the
// root's index allocation points from that boot sector, its index record.
// Every folder lies inside thousands of ranges and most boot sectors found a
// volume that proves one; the candidates grow with the disk, and so must the
// processor time. The anchor is the same disk at the smallest size: each
// line prints the processor time per MiB against it (about 1 for a search
// that grows with the disk; one that grows with its square doubles it from
// one size to the next).
//
// Disks:
//   copies  the root record copied as it is: all folders one group
//   lcns    copy n's index allocation at LCN 517 + 2n, where the clusters of
//           the copies still meet the index records: each folder a group of
//           its own, most of them proven by the boot sector before them
//   lost    the backup boot sectors of volumes whose first boot sector is
//           lost: copy n's index allocation at LCN L + 2n (L the root's
//           own), the index record 4 sectors after each boot sector, and the
//           total sectors half the disk and 8 L - 4 (mod 16) more, so that
//           no range proves a folder by its start while the range ending at
//           each copy proves every folder whose cluster falls on an index
//           record: each folder a group of its own whose candidate ranges
//           and index records span half the disk
//
// Usage: ntfs_partition_search_bench [MiB ...]   (default: 32 64 128 256 512;
// the disks are made once in the fixture folder)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/real_ntfs_sectors.h"
#include "engine/found/candidates.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"
#include "storage/byte_order.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

using namespace velm;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kEvery = 16;  // sectors from one boot sector to the next
using Bytes = std::vector<uint8_t>;

// The real sectors, with where the index record lies from the boot sector
// before it and where the root's index allocation runs lie in its record.
struct RealSectors : bench::RealNtfsSectors {
    uint64_t indexOffset = 0;
    size_t runs = 0;
};

// The run list of the root record's $INDEX_ALLOCATION: mkntfs writes one run
// of one cluster with a 2-byte LCN, and 8-byte alignment leaves room behind.
size_t IndexAllocationRuns(const Bytes& record) {
    for (size_t at = LoadLE16(record.data() + 0x14); at + 0x28 <= record.size();) {
        const uint32_t type = LoadLE32(record.data() + at), length = LoadLE32(record.data() + at + 4);
        if (type == 0xFFFFFFFF || length == 0) break;
        if (type == 0xA0 && record[at + 8] == 1) {
            const size_t runs = at + LoadLE16(record.data() + at + 0x20);
            if (runs + 6 <= at + length && record[runs] == 0x21 && record[runs + 4] == 0 && record[runs + 5] == 0)
                return runs;
        }
        at += length;
    }
    throw std::runtime_error("the root's index allocation is not one run of one cluster");
}

// A root record copy whose index allocation lies at lcn (3 bytes: the run's
// header says so, the byte after it ends the list).
void SetRootLcn(uint8_t* record, const RealSectors& real, uint64_t lcn) {
    uint8_t* run = record + real.runs;
    run[0] = 0x31;
    run[2] = uint8_t(lcn), run[3] = uint8_t(lcn >> 8), run[4] = uint8_t(lcn >> 16);
    run[5] = 0;
}

RealSectors ReadRealSectors() {
    RealSectors s;
    static_cast<bench::RealNtfsSectors&>(s) = bench::ReadRealNtfsSectors();
    s.runs = IndexAllocationRuns(s.root);
    if (s.runs + 6 > kSector - 2) throw std::runtime_error("the root's runs lie under the update sequence");
    // The index record's copy goes where the root's index allocation points
    // from the boot sector before it, behind the boot sector and the record.
    s.indexOffset = s.indexSector % kEvery;
    if (s.indexOffset < 3 || s.indexOffset + s.index.size() / kSector > kEvery)
        throw std::runtime_error("the root's index record does not fit between two boot sectors");
    return s;
}

void MakeDisk(const std::string& path, const std::string& content, uint64_t mib) {
    const RealSectors real = ReadRealSectors();
    const bool lost = content == "lost";
    if (lost && real.boot[0x0D] != 8) throw std::runtime_error("the volume's clusters are not 8 sectors");
    Bytes boot = real.boot;
    // The range ending at copy j starts at 16 j - T; its cluster L + 2 k lies
    // at 16 (j + k) - T + 8 L, an index record's start (16 m + 4) when
    // T = 8 L - 4 (mod 16).
    const uint64_t total = mib * (1 << 20) / kSector / 2 + (lost ? (8 * uint64_t{real.rootLcn} - 4) % kEvery : 0);
    std::memcpy(boot.data() + 0x28, &total, 8);  // the host is little-endian
    const uint64_t indexOffset = lost ? 4 : real.indexOffset;
    Bytes block(1 << 20);
    for (size_t s = 0; s < block.size(); s += kEvery * kSector) {
        std::memcpy(&block[s], boot.data(), kSector);
        std::memcpy(&block[s + kSector], real.root.data(), real.root.size());
        std::memcpy(&block[s + indexOffset * kSector], real.index.data(), real.index.size());
    }
    const uint64_t perBlock = block.size() / (kEvery * kSector);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (uint64_t i = 0; i < mib; ++i) {
        if (content == "lcns" || lost)
            for (size_t s = 0; s < block.size(); s += kEvery * kSector)
                SetRootLcn(&block[s + kSector], real, real.rootLcn + 2 * (i * perBlock + s / (kEvery * kSector)));
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) throw std::runtime_error("write failed");
    }
    ::close(fd);
}

// Processor seconds (user and system) of this process, all its threads.
double ProcessorSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Result {
    double processor = 0, wall = 0;
    int boots = 0, folders = 0, volumes = 0;
};

Result Search(const std::string& path) {
    test::ScopedImageSource source(path, kSector);
    g_SourceEndSector = int64_t(test::FileSize(path) / kSector);
    g_RangeScan = 1;  // no dump: the search and the steps after it
    HeadlessAnalysisHost host;
    Result r;
    const double before = ProcessorSeconds();
    const auto start = bench::Clock::now();
    host.Run(NtfsSignatureScanThreadProc);
    r.wall = bench::SecondsSince(start);
    r.processor = ProcessorSeconds() - before;
    r.boots = g_BootCandidateCount;
    r.folders = g_FolderCandidateCount;
    r.volumes = g_FileSystemCount;
    FreeAllCandidates();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
    if (sizes.empty()) sizes = {32, 64, 128, 256, 512};
    const char* contents[] = {"copies", "lcns", "lost"};
    constexpr int kContents = int(std::size(contents));
    std::printf("%6s %7s |", "MiB", "folders");
    for (const char* content : contents) std::printf(" %-6s volumes  processor  per MiB |", content);
    std::printf("\n");
    double anchor[kContents] = {};
    for (const uint64_t mib : sizes) {
        std::printf("%6llu", static_cast<unsigned long long>(mib));
        for (int c = 0; c < kContents; ++c) {
            const std::string content = contents[c];
            const std::string disk =
                test::CachedFixture("ntfs-search-bench-" + content + "-" + std::to_string(mib) + "m.img",
                                    [&](const std::string& p) { MakeDisk(p, content, mib); });
            bench::SecondsOfCat(disk);  // in the cache, as for every size
            const Result r = Search(disk);
            const double perMib = r.processor / double(mib);
            if (anchor[c] == 0) anchor[c] = perMib;
            if (c == 0) std::printf(" %7d |", r.folders);
            std::printf(" %14d %9.3fs %8.2f |", r.volumes, r.processor, perMib / anchor[c]);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("per MiB: processor time per MiB against the smallest size of the same disk\n");
    return 0;
}
