// Reads a 1 GiB qcow2 image and a 1 GiB dynamic VHD through ReadSectors in
// 520-sector requests, as the scans do, and compares the time with
// `qemu-img convert` of the same image to a null target.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "tests/support/fixtures.h"

using namespace velm;
using namespace velm::test;

namespace {

constexpr uint64_t kDiskBytes = 1ull << 30;

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pseudo-random data with every eighth MiB left empty, as on a used disk.
void MakeRawDisk(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> chunk((1 << 20) / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t mib = 0; mib < kDiskBytes >> 20; ++mib) {
        if (mib % 8 == 7) {
            std::fill(chunk.begin(), chunk.end(), 0);
        } else {
            for (auto& v : chunk) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
}

double ReadAllThroughReadSectors(char type, uint64_t sectors, uint64_t& checksum) {
    g_SourceIsVirtualDisk = 1;
    g_VirtualDiskType = type;
    g_SourceEndSector = 0;
    std::vector<uint64_t> buffer(520 * 512 / 8);
    auto start = std::chrono::steady_clock::now();
    for (uint64_t s = 0; s < sectors; s += 520) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(520, sectors - s));
        ReadSectors("virtual", s, n, buffer.data());
        checksum += buffer[0] ^ buffer[buffer.size() / 2];
    }
    const double t = Seconds(start);
    g_SourceIsVirtualDisk = 0;
    return t;
}

double QemuConvertToNull(const std::string& format, const std::string& image) {
    auto start = std::chrono::steady_clock::now();
    RunToolOrThrow({"qemu-img", "convert", "-n", "-f", format, "--target-image-opts", image,
                    "driver=null-co,size=" + std::to_string(2 * kDiskBytes)});
    return Seconds(start);
}

void Run(const char* label, const std::string& format, char type, const std::string& image, uint64_t virtualBytes) {
    double ours = 1e9, theirs = 1e9;
    uint64_t checksum = 0;
    for (int round = 0; round < 3; ++round) {
        theirs = std::min(theirs, QemuConvertToNull(format, image));
        ours = std::min(ours, ReadAllThroughReadSectors(type, virtualBytes / 512, checksum));
    }
    std::printf("%-14s velm %.3f s, qemu-img convert %.3f s, ratio %.2f (checksum %llx)\n", label, ours, theirs,
                ours / theirs, static_cast<unsigned long long>(checksum));
}

}  // namespace

int main() {
    if (!HaveTool("qemu-img")) {
        std::printf("qemu-img missing\n");
        return 1;
    }
    TempDir tmp;
    const std::string raw = tmp / "disk.raw";
    MakeRawDisk(raw);
    const std::string qcow = tmp / "disk.qcow2";
    const std::string vhd = tmp / "disk.vhd";
    RunToolOrThrow({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "-o", "compat=0.10", raw, qcow});
    RunToolOrThrow({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, vhd});
    std::string status;
    if (g_QcowReader.Open(status, qcow) != Opened || g_VhdReader.Open(status, vhd) != Opened) {
        std::printf("cannot open the images\n");
        return 1;
    }
    Run("qcow2 1 GiB", "qcow2", 'C', qcow, g_QcowReader.virtualSize());
    Run("vhd dynamic", "vpc", 'H', vhd, kDiskBytes);
    return 0;
}
