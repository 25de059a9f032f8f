// Reads a 1 GiB disk image through ReadSectors in 520-sector requests and
// prints its throughput as a ratio to `cat` of the same file (page cache warm
// for both). Usage: read_sectors_bench [image-folder]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace {

// Measures on the monotonic clock, so a change to the wall clock during a run cannot bend the
// timings.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns -1 when cat cannot be started; otherwise the time from just before the spawn until cat
// has exited.
double TimeCat(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // cat's output goes to /dev/null, so only its reads are timed and not writes to a terminal or
    // file.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"cat", file};
    // argv points into args' own buffers, so args must live until posix_spawnp has returned.
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return Seconds(start);
}

// Each request asks for 520 sectors (266,240 bytes, the buffer's size), and the last one takes
// whatever is left. For the 1 GiB image of 2,097,152 sectors, that is 4,032 full requests and a
// final one of 512.
double TimeReadSectors(uint64_t sectors) {
    std::vector<char> buffer(520 * 512);
    auto start = std::chrono::steady_clock::now();
    int all = 1;
    for (uint64_t s = 0; s < sectors; s += 520) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(520, sectors - s));
        // all stays 1 only while every call returns 1; one that returns 0 clears it for the rest
        // of the loop.
        all &= velm::ReadSectors("", s, n, buffer.data());
    }
    double t = Seconds(start);
    if (!all) std::fprintf(stderr, "some sectors were not delivered\n");
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t bytes = 1ull << 30;
    // Piece 0 is created empty first, because the open below has no O_CREAT. The chunk is then
    // written over and over up to 1 GiB, stopping at the first failed write.
    std::string folder = argc > 1 ? argv[1] : velm::test::CachedFixture("bench-1g-image", [&](const std::string& dir) {
        std::filesystem::create_directories(dir);
        std::string piece = velm::ImagePiecePath(dir, 0);
        std::string chunk = velm::test::SectorPattern(0, 2048);
        velm::test::WriteFileBytes(piece, "");
        int fd = ::open(piece.c_str(), O_WRONLY);
        for (uint64_t at = 0; at < bytes; at += chunk.size())
            if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) < 0) break;
        ::close(fd);
    });
    const std::string piece = velm::ImagePiecePath(folder, 0);
    // ReadSectors reads through these globals, so they must be set before any timed read.
    velm::g_SourceIsDiskImage = 1;
    velm::g_DiskImageFolder = folder;
    // Takes the size from the file itself, so a folder given on the command line may hold any
    // size; a tail under 512 bytes is not read.
    const uint64_t sectors = velm::test::FileSize(piece) / 512;

    TimeCat(piece);  // warm the page cache
    double cat = 1e9, ours = 1e9;
    // Each side keeps its best of three rounds.
    for (int round = 0; round < 3; ++round) {
        cat = std::min(cat, TimeCat(piece));
        ours = std::min(ours, TimeReadSectors(sectors));
    }
    const double mib = static_cast<double>(sectors) * 512 / (1 << 20);
    // cat / ours is our speed over cat's: cat at 0.5 s and ours at 0.6 s gives 0.83.
    std::printf("ReadSectors: %.0f MiB/s, cat: %.0f MiB/s, ratio %.2f (aim: 0.8 or more)\n", mib / ours, mib / cat,
                cat / ours);
    return 0;
}
