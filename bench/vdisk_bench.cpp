// Images a 512 MiB disk of pseudo-random data (every eighth MiB left empty, as
// on a used disk) from a virtual-disk file of each format that qemu-img
// writes, as a user does it: a whole `velmscan --virtual --image FOLDER FILE`
// run (the chooser's open, every read through the format's reader, the
// imaging worker), against `qemu-img convert -O raw` of the same file into
// the same folder, pair by pair. Source and targets lie in tmpfs (/dev/shm
// unless a folder is given), so that no flush to a disk counts. Wanted: at
// most qemu-img's time (1.0x). Velmscan's image is compared with qemu-img's
// by cmp in every pair.
// Usage: vdisk_bench [work-folder|""] [format label part]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"

namespace {

namespace fs = std::filesystem;
using velm::test::RunToolOrThrow;

constexpr uint64_t kDiskBytes = 512ull << 20;

struct Format {
    const char* label;
    const char* qemuFormat;
    std::vector<std::string> options;
    const char* ext;
};

const std::vector<Format> kFormats = {
    {"vpc (VHD)", "vpc", {}, "vhd"},
    {"vhdx", "vhdx", {}, "vhdx"},
    {"vdi", "vdi", {}, "vdi"},
    {"vmdk sparse", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk"},
    {"vmdk flat", "vmdk", {"-o", "subformat=monolithicFlat"}, "vmdk"},
    {"qcow2 v2", "qcow2", {"-o", "compat=0.10"}, "qcow2"},
    {"qcow v1", "qcow", {}, "qcow"},
    {"qed", "qed", {}, "qed"},
    {"parallels", "parallels", {}, "hds"},
};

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

}  // namespace

int main(int argc, char** argv) {
    namespace bench = velm::bench;
    if (!velm::test::HaveTool("qemu-img")) {
        std::printf("qemu-img missing\n");
        return 1;
    }
    std::string work;
    const bool given = argc > 1 && argv[1][0] != '\0';
    if (given) {
        work = argv[1];
    } else {
        char pattern[] = "/dev/shm/vdisk_bench.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::printf("cannot make a folder in /dev/shm\n");
            return 1;
        }
        work = pattern;
    }
    const char* only = argc > 2 ? argv[2] : nullptr;
    fs::create_directories(work);
    const std::string raw = work + "/disk.raw";
    MakeRawDisk(raw);
    const std::string velmscan = bench::VelmscanPath();
    for (const Format& f : kFormats) {
        if (only && std::strstr(f.label, only) == nullptr) continue;
        const std::string folder = work + "/" + f.qemuFormat + (f.options.empty() ? "" : "-" + f.options.back());
        fs::create_directories(folder + "/src");
        fs::create_directories(folder + "/out");
        const std::string image = folder + "/src/disk." + f.ext;
        std::vector<std::string> make{"qemu-img", "convert", "-f", "raw", "-O", f.qemuFormat};
        make.insert(make.end(), f.options.begin(), f.options.end());
        make.push_back(raw);
        make.push_back(image);
        RunToolOrThrow(make);
        // qemu-img writes the newer Parallels header; the older one is what is read.
        if (std::string(f.qemuFormat) == "parallels") velm::test::ConvertParallelsToWithoutFreeSpace(image);
        bench::SecondsOfCat(image);
        const std::string ours = folder + "/out/DiskImage0.dmg", theirs = folder + "/out/qemu.raw";
        bool same = true;
        int compared = 0;
        auto compare = [&] {
            if (!fs::exists(ours) || !fs::exists(theirs)) return;
            same = same && bench::SameBytes(ours, theirs);
            ++compared;
            fs::remove(ours);
            fs::remove(theirs);
        };
        const bench::Runs runs = bench::Interleave(
            bench::Pairs(),
            [&] {
                const bench::Cost c =
                    bench::RunTool({velmscan, "--virtual", "--image", folder + "/out", image}, folder + "/velmscan.txt");
                compare();
                return c;
            },
            [&] {
                const bench::Cost c = bench::RunTool({"qemu-img", "convert", "-f", f.qemuFormat, "-O", "raw", image, theirs});
                compare();
                return c;
            });
        bench::PrintRow(std::string("virtual disk 512 MiB, ") + f.label + ", whole velmscan --virtual --image", "qemu-img convert",
                        runs, bench::Ratio::OfTime, 1.0);
        bench::PrintSame("velmscan's image against qemu-img's (cmp, " + std::to_string(compared) + " pairs)",
                         same && compared == bench::Pairs());
        fs::remove_all(folder);
    }
    fs::remove(raw);
    if (!given) fs::remove_all(work);
    return 0;
}
