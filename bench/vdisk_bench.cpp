// Images a 512 MiB disk of pseudo-random data (every eighth MiB left empty, as
// on a used disk) from a virtual-disk file of each format that qemu-img
// writes, through the chooser's open and the imaging worker, and compares the
// time with `qemu-img convert -O raw` of the same file into the same folder,
// run side by side; also the reads alone (ReadSectors over the disk, nothing
// written) and one plain dd pass over the image file. Source and targets lie
// in tmpfs (/dev/shm unless a folder is given), so that no flush to a disk
// counts. Prints wall and processor (user + sys) time and their ratios; the
// image is checked against qemu-img's.
// Usage: vdisk_bench [work-folder|""] [rounds] [format label part]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/imaging/disk_image.h"
#include "engine/scan/headless_analysis_host.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk_choice.h"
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

struct Cost {
    double wall = 0, cpu = 0;
};

double CpuSeconds(const rusage& r) {
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

double WallSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// A tool as a child of this process, its processor time taken from wait4.
Cost TimeTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Cost c{WallSince(start), CpuSeconds(usage)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.wall = c.cpu = -1;
    return c;
}

Cost TimeQemuConvert(const std::string& format, const std::string& image, const std::string& out) {
    return TimeTool({"qemu-img", "convert", "-f", format, "-O", "raw", image, out});
}

// One plain pass over the image file, read and written in blocks of the
// imaging worker's size with empty blocks left as holes: what a copy costs
// in this folder whatever the format.
Cost TimeCopyPass(const std::string& image, const std::string& out) {
    return TimeTool({"dd", "if=" + image, "of=" + out, "bs=200K", "conv=sparse", "status=none"});
}

Cost TimeImaging(const std::string& folder, uint64_t sectors, velm::ScriptedBridge& bridge, bool& created) {
    velm::DiskImageJob job;
    job.start = 0;
    job.end = sectors;
    job.targetPath = folder + "/DiskImage.dmg";
    velm::g_SourceEndSector = static_cast<int64_t>(job.end);
    velm::HeadlessAnalysisHost host;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    host.Run([&job](velm::AnalysisHost& h) { velm::RunDiskImage(h, job); });
    const double wall = WallSince(start);
    ::getrusage(RUSAGE_SELF, &after);
    const auto messages = bridge.Asked(velm::PromptKind::Message);
    created = !messages.empty() && messages.back().text == velm::kImageCreatedMessage;
    bridge.Clear();
    return {wall, CpuSeconds(after) - CpuSeconds(before)};
}

// The reads alone: the whole disk through ReadSectors in blocks of the
// imaging worker's size, as it reads them, into one buffer.
Cost TimeReads(uint64_t sectors, uint64_t& checksum) {
    const uint32_t block = velm::ImageBlockSectors(512);
    std::vector<uint64_t> buffer(block * 512 / 8);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t s = 0; s < sectors; s += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, sectors - s));
        velm::ReadSectors("virtual", s, n, buffer.data());
        checksum += buffer[0] ^ buffer[buffer.size() / 2];
    }
    const double wall = WallSince(start);
    ::getrusage(RUSAGE_SELF, &after);
    return {wall, CpuSeconds(after) - CpuSeconds(before)};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

}  // namespace

int main(int argc, char** argv) {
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
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* only = argc > 3 ? argv[3] : nullptr;
    fs::create_directories(work);
    const std::string raw = work + "/disk.raw";
    MakeRawDisk(raw);
    velm::ScriptedBridge bridge;
    velm::ScopedBridge scoped(&bridge);
    velm::g_BytesPerSector = 512;

    std::printf(
        "%d rounds side by side; times are the best round's, ratios the median of the rounds' own ratios.\n"
        "imaging ratio: velm's imaging / qemu-img convert -O raw; reads: ReadSectors over the disk alone, no\n"
        "writes (ratio to qemu-img); dd: one plain pass over the image file (read, written with holes), and\n"
        "velm's imaging / dd.\n",
        rounds);
    std::printf("%-12s %16s %16s %16s %17s %11s %16s %8s\n", "format", "imaging wall/cpu", "reads wall/cpu",
                "qemu-img wall/cpu", "imaging ratio w/c", "reads ratio", "dd wall/cpu", "to dd");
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

        const std::u16string refusal = velm::OpenVirtualDisk(image);
        if (!refusal.empty()) {
            std::printf("%-12s not opened: %s\n", f.label, velm::Utf16ToUtf8(refusal).c_str());
            fs::remove_all(folder);
            continue;
        }
        velm::g_SourceIsVirtualDisk = 1;
        // The disk's own size, which qemu-img may have rounded (a VHD's to its geometry).
        const uint64_t sectors = velm::ReaderForType(velm::g_VirtualDiskType.load()).DiskBytes() / 512;
        // The file that holds the data: a flat VMDK's descriptor names its extent.
        const std::string flat = folder + "/src/disk-flat.vmdk";
        const std::string data = fs::exists(flat) ? flat : image;
        Cost ours{1e9, 1e9}, reads{1e9, 1e9}, theirs{1e9, 1e9}, copy{1e9, 1e9};
        std::vector<double> wallRatios, cpuRatios, readRatios, copyRatios;
        bool created = true, same = true;
        uint64_t checksum = 0;
        const std::string qemuOut = folder + "/out/qemu.raw";
        auto best = [](Cost& b, const Cost& c) { b = {std::min(b.wall, c.wall), std::min(b.cpu, c.cpu)}; };
        for (int round = 0; round < rounds; ++round) {
            const Cost q = TimeQemuConvert(f.qemuFormat, image, qemuOut);
            bool ok = false;
            const Cost v = TimeImaging(folder + "/out", sectors, bridge, ok);
            const Cost r = TimeReads(sectors, checksum);
            const Cost d = TimeCopyPass(data, folder + "/out/dd.raw");
            fs::remove(folder + "/out/dd.raw");
            best(copy, d);
            copyRatios.push_back(v.wall / d.wall);
            created = created && ok;
            best(theirs, q);
            best(ours, v);
            best(reads, r);
            wallRatios.push_back(v.wall / q.wall);
            cpuRatios.push_back(v.cpu / q.cpu);
            readRatios.push_back(r.wall / q.wall);
            if (round == 0) same = SameBytes(qemuOut, folder + "/out/DiskImage0.dmg");
            fs::remove(qemuOut);
            fs::remove(folder + "/out/DiskImage0.dmg");
        }
        std::printf("%-12s %7.3f / %6.3f %7.3f / %6.3f %7.3f / %6.3f %9.2f / %5.2f %11.2f %7.3f / %6.3f %8.2f%s%s\n",
                    f.label, ours.wall, ours.cpu, reads.wall, reads.cpu, theirs.wall, theirs.cpu, Median(wallRatios),
                    Median(cpuRatios), Median(readRatios), copy.wall, copy.cpu, Median(copyRatios),
                    created ? "" : "  NOT CREATED", same ? "" : "  BYTES DIFFER");
        std::fflush(stdout);
        velm::g_SourceIsVirtualDisk = 0;
        velm::CloseVirtualDiskReaders();
        fs::remove_all(folder);
    }
    fs::remove(raw);
    if (!given) fs::remove_all(work);
    return 0;
}
