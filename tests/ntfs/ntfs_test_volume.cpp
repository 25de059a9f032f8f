/*
 * Builds the NTFS test images with mkntfs and ntfs-3g mounts, and the manifest of what each filled
 * image holds. Fill and Fragment run in two modes: with a mounted root they create files, folders,
 * hard links and extended attributes and set their times; with an empty root they only record
 * items in a Builder. FilledNtfsManifest relies on both modes adding the same items in the same
 * order, because each item's times and content seed come from its position. ListWithFls parses The
 * Sleuth Kit's fls listing of an image and caches it.
 */
#include "tests/ntfs/ntfs_test_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace velm::test {

namespace {

constexpr int64_t kBaseTime = 1614834367;  // 2021-03-04 05:06:07 UTC

// Each step advances a 32-bit linear congruential generator and keeps its top byte, so equal seeds
// and sizes always give equal content.
std::string Pattern(uint64_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// Collects the created items in creation order; clusterBytes sets Fragment's hole size.
struct Builder {
    std::vector<CreatedItem> items;
    uint32_t clusterBytes = 4096;

    CreatedItem& Add(const std::string& path, bool folder, uint64_t size) {
        CreatedItem item;
        item.path = path;
        item.folder = folder;
        item.size = size;
        if (!folder) {
            // Times come from the item's index: item 3 is modified at kBaseTime + 3 h plus 1234567
            // units of 100 ns, and accessed 60 s later.
            const int64_t t = kBaseTime + 3600 * static_cast<int64_t>(items.size());
            item.modified = FileTimeFromUnix(t, 123456700);
            item.accessed = FileTimeFromUnix(t + 60, 765432100);
        }
        items.push_back(item);
        return items.back();
    }
};

CreatedItem* Find(Builder& b, const std::string& path) {
    for (auto& item : b.items)
        if (item.path == path) return &item;
    // A path that was never added throws rather than yielding a null pointer.
    throw std::logic_error("no such item " + path);
}

void SetTimes(const std::string& path, const CreatedItem& item) {
    auto toSpec = [](uint64_t filetime) {
        timespec ts{};
        // FILETIME counts 100-ns units. Subtracting the epoch offset that FileTimeFromUnix adds
        // (11644473600 s × 10^7) leaves units since 1970, which are split into seconds and
        // nanoseconds.
        const uint64_t units = filetime - 116444736000000000ull;
        ts.tv_sec = static_cast<time_t>(units / 10000000);
        ts.tv_nsec = static_cast<long>(units % 10000000) * 100;
        return ts;
    };
    // utimensat takes the access time first and the modification time second.
    timespec times[2] = {toSpec(item.accessed), toSpec(item.modified)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed on " + path);
}

void MakeFile(Builder& b, const std::string& root, const std::string& path, uint64_t size) {
    CreatedItem& item = b.Add(path, false, size);
    // The seed is the item's 1-based position after Add, so content matches between image and
    // manifest runs.
    WriteFileBytes(root + "/" + path, Pattern(size, static_cast<uint32_t>(b.items.size())));
    SetTimes(root + "/" + path, item);
}

void MakeFolder(Builder& b, const std::string& root, const std::string& path) {
    b.Add(path, true, 0);
    fs::create_directory(root + "/" + path);
}

// A file that has to be fragmented: a ballast file fills the volume, then
// small files take what is left and every other one is deleted again; the
// file is then written into the holes.
// Writes path until the volume is full; returns the bytes written.
uint64_t FillVolume(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const std::string chunk(1 << 16, 'B');
    uint64_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        // Stops at the first failed or zero-length write, which is when the volume is full; a
        // partial last write is still counted.
        if (n <= 0) break;
        written += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return written;
}

// holeFiles small files, every other one deleted; the file takes fileHoles holes.
void Fragment(Builder& b, const std::string& root, int holeFiles = 40, int fileHoles = 8,
              const std::string& fileName = "frag.bin") {
    // An empty root only records items, as in Fill.
    const bool act = !root.empty();
    const uint64_t cluster = b.clusterBytes;
    // With 512-byte clusters a hole is 16 clusters (8192 bytes); with 4096-byte clusters, 2
    // clusters (8192); with 65536-byte clusters, 2 clusters (131072).
    const uint64_t hole = std::max<uint64_t>(2, 8192 / cluster) * cluster;
    auto holeName = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "Holes/hole%02d.bin", i);
        return std::string(name);
    };
    // The ballast's size depends on the free space, so it is marked as unknown.
    b.Add("ballast.bin", false, 0).sizeKnown = false;
    if (act) {
        const std::string path = root + "/ballast.bin";
        const uint64_t written = FillVolume(path);
        // Gives back room for the small files and their folder's index.
        const uint64_t keep = written / cluster * cluster;
        // Room for each hole file plus 2048 bytes, and 256 KiB more, capped at the ballast itself.
        // With 4096-byte clusters and 40 files: 40 × 10240 + 262144 = 671744 bytes.
        const uint64_t back = std::min<uint64_t>(keep, holeFiles * (hole + 2048) + (256u << 10));
        if (::truncate(path.c_str(), static_cast<off_t>(keep - back)) != 0) throw std::runtime_error("truncate failed");
        SetTimes(path, b.items.back());
    }
    if (act)
        MakeFolder(b, root, "Holes");
    else
        b.Add("Holes", true, 0);
    for (int i = 0; i < holeFiles; ++i) {
        if (act)
            MakeFile(b, root, holeName(i), hole);
        else
            b.Add(holeName(i), false, hole);
    }
    b.Add("ballast2.bin", false, 0).sizeKnown = false;
    if (act) {
        // Room for the index entry of the fragmented file, but not for the file.
        const uint64_t written = FillVolume(root + "/ballast2.bin");
        // Leaves two clusters, and at least 8192 bytes, free: 8192 with 4096-byte clusters, 131072
        // with 65536-byte ones.
        const uint64_t room = std::min<uint64_t>(written / cluster * cluster, 2 * std::max<uint64_t>(cluster, 4096));
        if (::truncate((root + "/ballast2.bin").c_str(), static_cast<off_t>(written / cluster * cluster - room)) != 0)
            throw std::runtime_error("truncate failed");
        SetTimes(root + "/ballast2.bin", b.items.back());
    }
    // Even-numbered holes are deleted, leaving free gaps between the kept odd ones; 40 files free
    // 20 holes.
    for (int i = 0; i < holeFiles; i += 2) {
        if (act) fs::remove(root + "/" + holeName(i));
        Find(b, holeName(i))->deleted = true;
    }
    if (act)
        MakeFile(b, root, fileName, fileHoles * hole);
    else
        b.Add(fileName, false, fileHoles * hole);
}

// Fills the mounted volume; with root empty only records what it would do.
void Fill(Builder& b, const std::string& root, bool secondMount) {
    const bool act = !root.empty();
    auto file = [&](const std::string& path, uint64_t size) {
        if (act)
            MakeFile(b, root, path, size);
        else
            b.Add(path, false, size);
    };
    auto folder = [&](const std::string& path) {
        if (act)
            MakeFolder(b, root, path);
        else
            b.Add(path, true, 0);
    };
    // The first mount builds the tree and makes the deletions; the second only adds Reuser.txt.
    if (!secondMount) {
        // First, so that its record is the lowest one freed below.
        folder("Trash");
        file("Trash/gone.txt", 10);
        folder("Trash/Inner");
        file("Trash/Inner/deep.txt", 5000);
        folder("Docs");
        folder("Docs/Sub");
        folder("Docs/Sub/Deep");
        file("Docs/small.txt", 20);
        // The 11-byte value becomes the named stream "ads" that the tests tell apart from the
        // unnamed one.
        if (act && ::setxattr((root + "/Docs/small.txt").c_str(), "user.ads", "stream data", 11, 0) != 0)
            throw std::runtime_error("setxattr user.ads failed");
        file("Docs/Sub/big.bin", 200000);
        file("Docs/Sub/Deep/leaf.txt", 1);
        file("Docs/Sub/removed.bin", 50000);
        folder("Empty");
        folder("Links");
        file("Links/target.bin", 3000);
        // 40 links plus the original give 41 names of over 200 characters, more than one MFT
        // record holds in the test's words.
        if (act)
            for (int i = 0; i < 40; ++i)
                if (::link((root + "/Links/target.bin").c_str(), (root + "/Links/" + HardLinkName(i)).c_str()) != 0)
                    throw std::runtime_error("link failed");
        file(
            "\xC3\x9Cn\xC3\xAF"
            "c\xC3\xB8"
            "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
            7);
        file("LongFileName.txt", 33);
        if (act && ::setxattr((root + "/LongFileName.txt").c_str(), "system.ntfs_dos_name", "LONGFI~1.TXT", 12, 0) != 0)
            throw std::runtime_error("setxattr system.ntfs_dos_name failed");
        Fragment(b, root);
        // Deletions.
        if (act) {
            fs::remove(root + "/Docs/Sub/removed.bin");
            fs::remove_all(root + "/Trash");
        }
        // The marks are made in both modes, so the manifest also records what was removed.
        for (const char* p : {"Docs/Sub/removed.bin", "Trash", "Trash/gone.txt", "Trash/Inner", "Trash/Inner/deep.txt"})
            Find(b, p)->deleted = true;
        // Trash's record goes to the file made on the second mount.
        Find(b, "Trash/gone.txt")->orphaned = true;
        Find(b, "Trash/Inner")->orphaned = true;
    } else {
        file("Reuser.txt", 12);
    }
}

}  // namespace

// 512-byte sectors and 4096-byte clusters give "ntfs-filled-s512-c4096-<MiB>m-v3.img", the name
// under which the image is cached.
std::string NtfsLayout::Name() const {
    return "ntfs-filled-s" + std::to_string(sectorBytes) + "-c" + std::to_string(clusterBytes) + "-" +
           std::to_string(VolumeBytes() >> 20) + "m-v3.img";
}

std::string ScatteredNtfsImage() {
    return CachedFixture("ntfs-scattered-v2.img", [](const std::string& path) {
        // A 16 MiB sparse image, quickly formatted with 512-byte clusters, so Fragment's holes are
        // 16 clusters each.
        MakeSparseFile(path, 16ull << 20);
        MakeNtfs(path, {"-Q", "-c", "512"});
        Builder b;
        b.clusterBytes = 512;
        NtfsMount mount(path);
        // kScatteredHoles × 2 hole files leave kScatteredHoles freed holes, which the file takes
        // up in full.
        Fragment(b, mount.path(), kScatteredHoles * 2, kScatteredHoles, "scattered.bin");
    });
}

const std::vector<std::string> kSpreadDataFiles = {"sparse.bin", "z/text.txt", "z/random.bin", "z/mixed.bin"};

std::string SpreadDataNtfsImage() {
    return CachedFixture("ntfs-spread-data-v1.img", [](const std::string& path) {
        MakeSparseFile(path, 64ull << 20);
        MakeNtfs(path, {"-Q"});
        NtfsMount mount(path, {"compression"});
        {
            // 1200 pieces of 4096 bytes at 8192-byte steps leave a 4096-byte gap after each piece.
            const int fd = ::open((mount.path() + "/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) throw std::runtime_error("cannot make sparse.bin");
            for (uint32_t i = 0; i < 1200; ++i) {
                const std::string piece = Pattern(4096, 7000 + i);
                if (::pwrite(fd, piece.data(), piece.size(), off_t(i) * 8192) != ssize_t(piece.size()))
                    throw std::runtime_error("cannot write sparse.bin");
            }
            ::close(fd);
        }
        const std::string folder = mount.path() + "/z";
        fs::create_directory(folder);
        RunToolOrThrow({"setfattr", "-h", "-v", "0x00000800", "-n", "system.ntfs_attrib_be", folder});
        std::string text;
        static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "recovery ", "volume ", "\n"};
        // Words are picked by the generator's bits 16 and up until there are at least 100000
        // characters, then the text is cut to exactly 100000.
        for (uint32_t x = 1; text.size() < 100000; x = x * 1103515245u + 12345u) text += kWords[(x >> 16) % 7];
        text.resize(100000);
        std::string mixed;
        // Ten pieces alternate 60000 bytes of text (even i) with 40000 random bytes (odd i):
        // 500000 bytes in all.
        for (int i = 0; i < 10; ++i) mixed += i % 2 ? Pattern(40000, 900 + uint32_t(i)) : text.substr(0, 60000);
        WriteFileBytes(folder + "/text.txt", text);
        WriteFileBytes(folder + "/random.bin", Pattern(50000, 77));
        WriteFileBytes(folder + "/mixed.bin", mixed);
    });
}

std::string SpreadDataNtfsImageFormattedAgain() {
    return CachedFixture("ntfs-spread-data-formatted-v1.img", [](const std::string& path) {
        // A sparse copy of the spread-data image, quickly formatted again.
        RunToolOrThrow({"cp", "--sparse=always", SpreadDataNtfsImage(), path});
        MakeNtfs(path, {"-Q"});
    });
}

std::string SpreadDataNtfsDisk() {
    return CachedFixture("ntfs-spread-data-disk-v1.img", [](const std::string& path) {
        const std::string volume = SpreadDataNtfsImage();
        // The volume sits at 512-byte sector kSpreadDataDiskStart, with 1 MiB of space after it.
        MakeSparseFile(path, kSpreadDataDiskStart * 512 + FileSize(volume) + (1u << 20));
        CopyInto(path, kSpreadDataDiskStart * 512, volume);
    });
}

std::string NtfsLayout::TestName() const {
    return "s" + std::to_string(sectorBytes) + "c" + std::to_string(clusterBytes);
}

std::vector<NtfsLayout> FilledNtfsLayouts() {
    // Five layouts covering 512- and 4096-byte sectors, with clusters from one sector up to 64
    // KiB.
    return {NtfsLayout{512, 512}, NtfsLayout{512, 4096}, NtfsLayout{512, 65536}, NtfsLayout{4096, 4096},
            NtfsLayout{4096, 65536}};
}

std::string NtfsFillUnavailable() {
    const std::string why = NtfsMountUnavailableReason();
    // An empty reason stays empty, so callers test availability with empty().
    return why.empty() ? why : "NTFS volumes cannot be filled here: " + why;
}

std::string HardLinkName(int index) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "link%02d_", index);
    // Index 7 gives "link07_" followed by 200 'L's, 207 characters.
    return prefix + std::string(200, 'L');
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    // Adds the seconds between the FILETIME and Unix epochs, scales to 100-ns units and adds the
    // nanoseconds truncated to that unit: 123456700 ns becomes 1234567.
    return static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull + nanoseconds / 100;
}

std::vector<CreatedItem> FilledNtfsManifest(const NtfsLayout& layout) {
    Builder b;
    b.clusterBytes = layout.clusterBytes;
    // The same two Fill passes as FilledNtfsImage but with no root, so the items and times come
    // out identical.
    Fill(b, "", false);
    Fill(b, "", true);
    return b.items;
}

std::string FilledNtfsImage(const NtfsLayout& layout) {
    return CachedFixture(layout.Name(), [&](const std::string& path) {
        MakeSparseFile(path, layout.VolumeBytes());
        MakeNtfs(path, {"-Q", "-s", std::to_string(layout.sectorBytes), "-c", std::to_string(layout.clusterBytes)});
        Builder b;
        b.clusterBytes = layout.clusterBytes;
        {
            // Each mount is scoped, so the first is gone before the second begins.
            NtfsMount mount(path);
            Fill(b, mount.path(), false);
        }
        {
            NtfsMount mount(path);
            Fill(b, mount.path(), true);
        }
    });
}

std::vector<FlsEntry> ListWithFls(const std::string& image, bool withTimes) {
    // The cached images do not change, and fls takes a while: list each once.
    static std::mutex mutex;
    static std::map<std::pair<std::string, bool>, std::vector<FlsEntry>> listed;
    std::lock_guard lock(mutex);
    auto known = listed.find({image, withTimes});
    // Returns a copy of the cached listing.
    if (known != listed.end()) return known->second;
    std::vector<std::string> extra;
    // -l adds the time and size columns, and -z UTC prints the times in UTC.
    if (withTimes) extra = {"-l", "-z", "UTC"};
    const std::string out = Fls(image, 0, extra);
    std::vector<FlsEntry> entries;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        // Lines without a tab carry no entry and are skipped.
        if (tab == std::string::npos) continue;
        FlsEntry e;
        // The first three characters are the type. Between them and the tab, "* " marks a deleted
        // entry, and stoull reads the record number up to the first non-digit.
        e.type = line.substr(0, 3);
        std::string meta = line.substr(4, tab - 4);
        if (meta.rfind("* ", 0) == 0) {
            e.deleted = true;
            meta = meta.substr(2);
        }
        e.inode = std::stoull(meta);
        std::string rest = line.substr(tab + 1);
        if (withTimes) {
            std::vector<std::string> fields;
            size_t p = 0;
            while (true) {
                size_t t = rest.find('\t', p);
                fields.push_back(rest.substr(p, t == std::string::npos ? std::string::npos : t - p));
                if (t == std::string::npos) break;
                p = t + 1;
            }
            // Timed lines with fewer than 8 fields are dropped. fields[0] is the path, followed by
            // modified, accessed, changed, created and size.
            if (fields.size() < 8) continue;
            e.path = fields[0];
            e.modified = fields[1];
            e.accessed = fields[2];
            e.changed = fields[3];
            e.created = fields[4];
            e.size = std::stoull(fields[5]);
        } else {
            e.path = rest;
        }
        entries.push_back(e);
    }
    // The parsed listing is stored under the image and mode before being returned.
    listed[{image, withTimes}] = entries;
    return entries;
}

std::string FileTimeText(uint64_t filetime) {
    // The sub-second part is dropped before converting back to Unix seconds.
    const int64_t seconds = static_cast<int64_t>(filetime / 10000000) - 11644473600ll;
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    ::gmtime_r(&t, &parts);
    char text[64];
    // The same "YYYY-MM-DD HH:MM:SS (UTC)" form the times test compares against fls's creation
    // column.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S (UTC)", &parts);
    return text;
}

}  // namespace velm::test
