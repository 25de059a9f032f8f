#include "tests/save/save_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/save/save_test_support.h"
#include "tests/support/fixtures.h"

namespace velm::test::save_volumes {

const std::vector<NtfsItem> kNtfsItems = {
    {"res.txt", 600},         {"one.bin", 300000},         {"empty.txt", 0},
    {"Dir/inner.txt", 70000}, {"sparse.bin", kSparseSize}, {"gone.bin", 100000, true},
};
const std::string kSparseHead = PatternBytes(65536, 77);
const std::string kSparseTail = PatternBytes(70000, 78);

std::string NtfsContent(const std::string& path, uint64_t size) {
    if (path == "sparse.bin") return {};
    return PatternBytes(size, static_cast<uint32_t>(std::hash<std::string>{}(path)));
}

timespec NtfsTimeOf(size_t index) { return {1500000000 + static_cast<time_t>(index) * 86400, 123456700}; }

std::string NtfsVolumeImage() {
    return CachedFixture("save_ntfs_v2.img", [](const std::string& path) {
        // Larger than the sparse file, so that its hole fits in the volume.
        MakeSparseFile(path, 6ull << 30);
        MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        {
            NtfsMount mount(path);
            ::mkdir((mount.path() + "/Dir").c_str(), 0755);
            for (size_t i = 0; i < kNtfsItems.size(); ++i) {
                std::string file = mount.path() + "/" + kNtfsItems[i].path;
                if (std::string(kNtfsItems[i].path) == "sparse.bin") {
                    WriteFileBytes(file, kSparseHead);
                    ::truncate(file.c_str(), static_cast<off_t>(kSparseSize));
                    WriteAt(file, kSparseTailOffset, kSparseTail);
                } else {
                    WriteFileBytes(file, NtfsContent(kNtfsItems[i].path, kNtfsItems[i].size));
                }
                timespec times[2] = {NtfsTimeOf(i), NtfsTimeOf(i)};
                ::utimensat(AT_FDCWD, file.c_str(), times, 0);
            }
        }
        NtfsMount mount(path);
        ::unlink((mount.path() + "/gone.bin").c_str());
    });
}

const std::vector<FatItem> kFatItems = {
    {"Photos/frag.bin", 9 * 2048 + 17},  // first, so that it fills the gap and goes on behind the wall
    {"Docs/small.txt", 900},
    {"Docs/Work/Quarterly Report 2019.txt", 33000},
    {"big.bin", 1536 * 1024},
    {"empty.txt", 0},
    {"del.bin", 5 * 2048 - 3, true},
};

std::string FatContent(const std::string& path, uint64_t size) {
    return PatternBytes(size, static_cast<uint32_t>(std::hash<std::string>{}(path)) + 7);
}

time_t FatFileTime() { return LocalTime(2019, 10, 26, 18, 4); }

std::string FatTreeVolumeImage(const std::string& fsType, const char* zone) {
    ScopedTimeZone tz(zone);
    std::string name = "save_tree_" + fsType + "_" + zone + ".img";
    for (char& c : name)
        if (c == '/') c = '_';
    return CachedFixture(name, [&](const std::string& path) {
        TempDir dir;
        const bool fat32 = fsType == "FAT32";
        MakeSparseFile(path, fat32 ? 160ull << 20 : 16ull << 20);
        MakeFat(path, {"-F", fat32 ? "32" : "16", "-s", "4", "-S", "512"});
        Mmd(path, "/Docs");
        Mmd(path, "/Docs/Work");
        Mmd(path, "/Photos");
        auto put = [&](const std::string& file, uint64_t size) {
            std::string host = dir / "host.bin";
            WriteFileBytes(host, FatContent(file, size));
            SetMtime(host, FatFileTime());
            Mcopy(path, host, "/" + file);
        };
        // A gap in front of a wall that the fragmented file fills first.
        put("hole.bin", 3 * 2048);
        put("wall.bin", 2048);
        Mdel(path, "/hole.bin");
        if (fat32) WriteAt(path, 512 + 0x1EC, std::string(4, '\xFF'));  // no next-free hint
        for (const FatItem& item : kFatItems) put(item.path, item.size);
        Mdel(path, "/del.bin");
    });
}

}  // namespace velm::test::save_volumes
