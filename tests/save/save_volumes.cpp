/*
 * Builds the disk images that the save tests read, each with real formatting tools and cached by
 * CachedFixture under a name that gives its kind. The NTFS image is filled through one mount, and
 * a second mount then removes one file from it. The FAT tree image is filled with mtools in a
 * given time zone and laid out so that one file is fragmented. The deep-chain image has its
 * directories and FAT entries written by hand into a copy of its bytes, and is then checked with
 * fsck.fat. The item tables and content functions are shared with the tests, which recompute each
 * file's expected bytes and times from them.
 */
#include "tests/save/save_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "tests/fat/fat_image_builder.h"
#include "tests/save/save_test_support.h"
#include "tests/support/fixtures.h"

namespace velm::test::save_volumes {

// Order matters: an item's index sets its timestamp through NtfsTimeOf. gone.bin is marked
// deleted, is written like the others, and is removed afterwards.
const std::vector<NtfsItem> kNtfsItems = {
    {"res.txt", 600},         {"one.bin", 300000},         {"empty.txt", 0},
    {"Dir/inner.txt", 70000}, {"sparse.bin", kSparseSize}, {"gone.bin", 100000, true},
};
// The sparse file holds these 65536 bytes at offset 0 and kSparseTail at kSparseTailOffset, so the
// tail ends exactly at kSparseSize and everything between them is a hole.
const std::string kSparseHead = PatternBytes(65536, 77);
const std::string kSparseTail = PatternBytes(70000, 78);

// Seeding the pattern with the path's hash gives each file different bytes, which a test can
// recompute from the path and size alone.
std::string NtfsContent(const std::string& path, uint64_t size) {
    if (path == "sparse.bin") return {};
    return PatternBytes(size, static_cast<uint32_t>(std::hash<std::string>{}(path)));
}

// Items are one day apart by index and share a fixed sub-second part; index 2 gives 1500000000 +
// 172800 = 1500172800 s and 123456700 ns.
timespec NtfsTimeOf(size_t index) { return {1500000000 + static_cast<time_t>(index) * 86400, 123456700}; }

std::string NtfsVolumeImage() {
    return CachedFixture("save_ntfs_v2.img", [](const std::string& path) {
        // Larger than the sparse file, so that its hole fits in the volume.
        MakeSparseFile(path, 6ull << 30);
        // mkntfs quick format with 512-byte sectors and 4096-byte clusters.
        MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        {
            // The inner scope ends this mount before the second mount opens the same image.
            NtfsMount mount(path);
            ::mkdir((mount.path() + "/Dir").c_str(), 0755);
            for (size_t i = 0; i < kNtfsItems.size(); ++i) {
                std::string file = mount.path() + "/" + kNtfsItems[i].path;
                // The head is written first, truncate then extends the file to kSparseSize without
                // writing data, and the tail goes in at its offset, leaving a hole that reaches
                // past 4 GiB.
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
        // gone.bin is unlinked only after every file was written and stamped, so the volume keeps
        // it as a deleted file.
        NtfsMount mount(path);
        ::unlink((mount.path() + "/gone.bin").c_str());
    });
}

// With 2048-byte clusters, frag.bin (18449 bytes) needs 10 clusters: the 3 freed by hole.bin come
// first and the other 7 follow wall.bin. del.bin takes 5 clusters and is deleted last.
const std::vector<FatItem> kFatItems = {
    {"Photos/frag.bin", 9 * 2048 + 17},  // first, so that it fills the gap and goes on behind the wall
    {"Docs/small.txt", 900},
    {"Docs/Work/Quarterly Report 2019.txt", 33000},
    {"big.bin", 1536 * 1024},
    {"empty.txt", 0},
    {"del.bin", 5 * 2048 - 3, true},
};

// The +7 keeps a FAT file's bytes different from those of an NTFS file with the same path and
// size.
std::string FatContent(const std::string& path, uint64_t size) {
    return PatternBytes(size, static_cast<uint32_t>(std::hash<std::string>{}(path)) + 7);
}

time_t FatFileTime() { return LocalTime(2019, 10, 26, 18, 4); }

// The zone stays set for the whole build, so FatFileTime and the copies are read in that zone;
// each file system type and zone gets its own cached image.
std::string FatTreeVolumeImage(const std::string& fsType, const char* zone) {
    ScopedTimeZone tz(zone);
    std::string name = "save_tree_" + fsType + "_" + zone + ".img";
    // Zone names such as Europe/Berlin contain a slash, which would otherwise make a folder inside
    // the file name.
    for (char& c : name)
        if (c == '/') c = '_';
    return CachedFixture(name, [&](const std::string& path) {
        TempDir dir;
        const bool fat32 = fsType == "FAT32";
        // With 2048-byte clusters, 160 MiB gives about 80000 clusters, enough for FAT32, and 16
        // MiB gives 8192, which is within the FAT16 range.
        MakeSparseFile(path, fat32 ? 160ull << 20 : 16ull << 20);
        MakeFat(path, {"-F", fat32 ? "32" : "16", "-s", "4", "-S", "512"});
        Mmd(path, "/Docs");
        Mmd(path, "/Docs/Work");
        Mmd(path, "/Photos");
        // One host file is reused for every copy, rewritten each time with that file's bytes and
        // time before Mcopy puts it on the volume.
        auto put = [&](const std::string& file, uint64_t size) {
            std::string host = dir / "host.bin";
            WriteFileBytes(host, FatContent(file, size));
            SetMtime(host, FatFileTime());
            Mcopy(path, host, "/" + file);
        };
        // A gap in front of a wall that the fragmented file fills first.
        put("hole.bin", 3 * 2048);
        put("wall.bin", 2048);
        // Deleting hole.bin leaves 3 free clusters in front of wall.bin.
        Mdel(path, "/hole.bin");
        if (fat32) WriteAt(path, 512 + 0x1EC, std::string(4, '\xFF'));  // no next-free hint
        for (const FatItem& item : kFatItems) put(item.path, item.size);
        Mdel(path, "/del.bin");
    });
}

std::string DeepChainFolderName(int level) {
    char name[16];
    std::snprintf(name, sizeof name, "DIR%05d", level);
    return name;
}

std::string DeepChainContent(int level) { return "level " + std::to_string(level) + "\n"; }

std::string DeepChainVolumeImage(int depth) {
    return CachedFixture("save_deep_chain_" + std::to_string(depth) + ".img", [depth](const std::string& path) {
        // One 512-byte sector per cluster, so each folder and each FILE.TXT fills exactly one
        // cluster, and a folder holds at most 16 entries.
        MakeSparseFile(path, 8u << 20);
        MakeFat(path, {"-F", "16", "-s", "1", "-S", "512"});
        uint32_t fat2 = 0;
        const FatLayout layout = FatLayoutOfImage(path, fat2);
        std::string image = ReadFileBytes(path);
        const uint32_t sector = layout.sectorSize;
        // The highest cluster used is side + 1 = 2 * depth + 3; for example, depth 3 uses clusters
        // 2 to 9.
        if (uint64_t(2 * depth + 4) >= layout.clusterLimit) throw std::runtime_error("chain too deep for the volume");
        // FAT encodings of 2020-02-03 and 14:30:00: the years since 1980 sit in the high bits,
        // then the month, then the day.
        const uint16_t date = ((2020 - 1980) << 9) | (2 << 5) | 3, time = (14 << 11) | (30 << 5);
        // Edits go to this copy of FAT1, which is written over both FAT copies at the end.
        std::string fat = image.substr(size_t(layout.fat1Start) * sector, size_t(layout.sectorsPerFat) * sector);
        // Level i's folder is cluster 2i, its FILE.TXT cluster 2i + 1; SIDE
        // and its file take the two clusters after the chain.
        auto clusterAt = [&](uint32_t cluster) { return size_t(layout.ClusterSector(cluster)) * sector; };
        // Each file fits in its one cluster, so its FAT entry is an end-of-chain mark.
        auto putFile = [&](std::string& entries, uint32_t cluster, int level) {
            const std::string content = DeepChainContent(level);
            entries += ShortEntry("FILE    TXT", 0x20, cluster, uint32_t(content.size()), date, time);
            image.replace(clusterAt(cluster), content.size(), content);
            PutFat16(fat, cluster, 0xFFFF);
        };
        // A folder's "." points to itself and its ".." points to its parent, with 0 standing for
        // the root.
        auto putFolder = [&](uint32_t cluster, uint32_t parent, const std::string& entries) {
            std::string all = ShortEntry(".          ", 0x10, cluster, 0, date, time) +
                              ShortEntry("..         ", 0x10, parent, 0, date, time) + entries;
            if (all.size() > sector) throw std::runtime_error("directory larger than its cluster");
            image.replace(clusterAt(cluster), all.size(), all);
            PutFat16(fat, cluster, 0xFFFF);
        };
        // With depth 3, the chain folders sit at clusters 2, 4 and 6, their files at 3, 5 and 7,
        // SIDE at 8 and SIDE's file at 9.
        const uint32_t side = uint32_t(2 * depth + 2);
        for (int level = 1; level <= depth; ++level) {
            const uint32_t own = uint32_t(2 * level);
            std::string entries;
            putFile(entries, own + 1, level);
            if (level < depth) entries += ShortEntry(DeepChainFolderName(level + 1), 0x10, own + 2, 0, date, time);
            // Only level 1 lists SIDE, placed after its DIR00002 entry; SIDE's parent is cluster
            // 2.
            if (level == 1) entries += ShortEntry("SIDE       ", 0x10, side, 0, date, time);
            putFolder(own, level == 1 ? 0 : own - 2, entries);
        }
        std::string sideEntries;
        putFile(sideEntries, side + 1, 0);
        putFolder(side, 2, sideEntries);
        // The root's first free entry names the chain.
        size_t root = size_t(layout.rootDirectory) * sector;
        while (image[root] != '\0') root += 32;
        // Overwrites the first root entry whose first byte is zero, found by the scan above, with
        // DIR00001 at cluster 2.
        image.replace(root, 32, ShortEntry(DeepChainFolderName(1), 0x10, 2, 0, date, time));
        image.replace(size_t(layout.fat1Start) * sector, fat.size(), fat);
        image.replace(size_t(fat2) * sector, fat.size(), fat);
        WriteFileBytes(path, image);
        // The -n option checks without writing, so an inconsistent hand-made layout stops the
        // fixture.
        RunToolOrThrow({"fsck.fat", "-n", path});
    });
}

}  // namespace velm::test::save_volumes
