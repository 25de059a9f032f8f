/*
 * Builds the disk and volume images that the formatted-recovery tests read, each under a cache
 * name given to CachedFixture. A tree of PlacedItem folders and files is formatted and filled with
 * the tools behind MakeNtfs, MakeFat, Mmd and Mcopy, and every file's bytes come from ContentOf,
 * so a test can rebuild the expected content from the path and size alone. A "before" image holds
 * the filled volume, and its "after" image is a copy formatted again with the same arguments.
 * Other builders damage a copy on purpose (the $MFT's first run or record, a partition table, a
 * boot sector) or lay crafted sectors ahead of a volume. Disk builders write the table, fill each
 * volume in a scratch image, copy it in at its start, and read the layout back from the saved
 * sfdisk dump.
 */
#include "tests/formatted/formatted_fixtures.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace velm::test {

namespace {

// The NTFS tree: folders nested four deep under Alpha, an empty folder, a root file, and Many with
// 60 files; sizes are byte counts from 3 to 70000.
std::vector<PlacedItem> NtfsTree() {
    std::vector<PlacedItem> items = {
        {"Alpha", true},
        {"Alpha/a.bin", false, 5000},
        {"Alpha/Beta", true},
        {"Alpha/Beta/b.bin", false, 70000},
        {"Alpha/Beta/Gamma", true},
        {"Alpha/Beta/Gamma/g.txt", false, 3},
        {"Alpha/Beta/Gamma/Delta", true},
        {"Alpha/Beta/Gamma/Delta/d.bin", false, 12345},
        {"Empty", true},
        {"Many", true},
        {"top.txt", false, 100},
    };
    // Enough entries for an index allocation of its own.
    for (int i = 1; i <= 60; ++i) {
        char name[64];
        // For example, i = 7 gives "Many/file_07_with_a_longer_name.dat" of 1400 + 49 = 1449
        // bytes; the 64-byte buffer holds the longest name.
        std::snprintf(name, sizeof name, "Many/file_%02d_with_a_longer_name.dat", i);
        items.push_back({name, false, uint64_t(1400 + 7 * i)});
    }
    return items;
}

// The FAT tree mirrors the NTFS one in 8.3 capitals, except Long_Name_b.bin, whose length and
// mixed case need a long name entry.
std::vector<PlacedItem> FatTree() {
    std::vector<PlacedItem> items = {
        {"ALPHA", true},
        {"ALPHA/A.BIN", false, 5000},
        {"ALPHA/BETA", true},
        {"ALPHA/BETA/Long_Name_b.bin", false, 70000},
        {"ALPHA/BETA/GAMMA", true},
        {"ALPHA/BETA/GAMMA/G.TXT", false, 3000},
        {"EMPTY", true},
        {"MANY", true},
        {"TOP.TXT", false, 100},
    };
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        // MANY/F01.DAT to MANY/F40.DAT, of 703 to 820 bytes.
        std::snprintf(name, sizeof name, "MANY/F%02d.DAT", i);
        items.push_back({name, false, uint64_t(700 + 3 * i)});
    }
    return items;
}

// Creates items in list order under a mounted root; create_directory makes no parents, so each
// folder must come before anything inside it.
void FillMounted(const std::string& root, const std::vector<PlacedItem>& items) {
    for (const PlacedItem& item : items) {
        const std::string path = root + "/" + item.path;
        if (item.folder)
            fs::create_directory(path);
        else
            WriteFileBytes(path, ContentOf(item.path, item.size));
    }
}

// Fills a FAT image without mounting it: folders by Mmd, files staged in a scratch file and copied
// in by Mcopy, in list order, so a parent must precede its children.
void FillFat(const std::string& image, uint64_t offset, const std::vector<PlacedItem>& items) {
    TempDir host;
    for (const PlacedItem& item : items) {
        if (item.folder) {
            Mmd(image, item.path, offset);
        } else {
            // The one scratch file "f" is overwritten for every file; only its bytes matter, since
            // Mcopy gives the target item.path.
            const std::string file = host / "f";
            WriteFileBytes(file, ContentOf(item.path, item.size));
            Mcopy(image, file, item.path, offset);
        }
    }
}

// The same arguments serve the first format in MakeFilledNtfs and the second one in FormattedNtfs.
const std::vector<std::string> kNtfsArgs = {"-Q", "-s", "512", "-c", "4096"};

// Makes a sparse image of bytes, formats it, mounts it and writes items into it; when extraFile is
// named, extraSource's bytes are written under that name at the volume's root.
void MakeFilledNtfs(const std::string& path, uint64_t bytes, const std::vector<PlacedItem>& items,
                    const std::string& extraFile = {}, const std::string& extraSource = {}) {
    MakeSparseFile(path, bytes);
    MakeNtfs(path, kNtfsArgs);
    NtfsMount mount(path);
    FillMounted(mount.path(), items);
    if (!extraFile.empty()) WriteFileBytes(mount.path() + "/" + extraFile, ReadFileBytes(extraSource));
}

// FAT32 needs 65525 clusters: 2 KiB clusters on the 160 MiB volume (a
// formatted volume's FAT no longer chains a folder's clusters, so every folder
// of the tree fits in one), 1 KiB ones on the disk's partition.
std::vector<std::string> FatArgs(bool fat32, bool onDisk = false) {
    // Cluster sizes are in sectors: 2 on a disk's partition, 4 on the stand-alone image.
    if (fat32) return {"-F", "32", "-s", onDisk ? "2" : "4"};
    return {"-F", "16", "-s", "4"};
}

// ---- A damaged $MFT ----

uint64_t ImageLe(const std::string& b, size_t at, size_t bytes) {
    // Reads bytes bytes at at as a little-endian number, from the highest byte down: bytes 0x34
    // 0x12 give 0x1234. at() throws std::out_of_range past the string's end.
    uint64_t v = 0;
    for (size_t i = bytes; i-- > 0;) v = v << 8 | uint8_t(b.at(at + i));
    return v;
}

// Applies a record's update sequence (the sectors' last two bytes back from
// the array), or undoes it (the array refilled, the sequence number put back).
void ApplyUpdateSequence(std::string& record, bool apply) {
    // The record header holds the update sequence array's offset at 4 and its count at 6; entry 0
    // is the sequence number and entry i belongs to the 512-byte sector i.
    const size_t array = ImageLe(record, 4, 2), count = ImageLe(record, 6, 2);
    // With a count of 3, i = 1 and 2 touch bytes 510 and 1022, the last two bytes of each sector.
    for (size_t i = 1; i < count; ++i) {
        const size_t end = i * 512 - 2, slot = array + 2 * i;
        if (apply) {
            record.replace(end, 2, record, slot, 2);
        } else {
            // The sector's real tail is saved into the slot before the sequence number overwrites
            // it; the reverse order would lose those two bytes.
            record.replace(slot, 2, record, end, 2);
            record.replace(end, 2, record, array, 2);
        }
    }
}

// One run of a run list: length in clusters and an absolute starting cluster.
struct MftRun {
    uint64_t length = 0;
    int64_t lcn = -1;  // -1: sparse
};

// A run list's bytes for runs, each offset against the run before it.
std::string EncodeRuns(const std::vector<MftRun>& runs) {
    std::string out;
    int64_t previous = 0;
    auto bytesOf = [](uint64_t v, size_t n) {
        std::string b;
        for (size_t i = 0; i < n; ++i) b += char(v >> (8 * i));
        return b;
    };
    for (const MftRun& r : runs) {
        size_t lengthBytes = 1;
        while (lengthBytes < 8 && (r.length >> (8 * lengthBytes)) != 0) ++lengthBytes;
        if (r.lcn < 0) {
            out += char(lengthBytes) + bytesOf(r.length, lengthBytes);
            continue;
        }
        const int64_t delta = r.lcn - previous;
        size_t offsetBytes = 1;
        // The delta is signed, so n bytes hold -2^(8n-1) to 2^(8n-1)-1: a delta of 4 fits one
        // byte, 200 needs two.
        while (offsetBytes < 8 &&
               (delta < -(int64_t(1) << (8 * offsetBytes - 1)) || delta >= (int64_t(1) << (8 * offsetBytes - 1))))
            ++offsetBytes;
        // For example, 64 clusters at cluster 4 after a previous start of 0 encode as 0x11, 0x40,
        // 0x04.
        out += char(lengthBytes | offsetBytes << 4) + bytesOf(r.length, lengthBytes) +
               bytesOf(uint64_t(delta), offsetBytes);
        previous = r.lcn;
    }
    return out + '\0';
}

// Byte offsets of the $MFT and $MFTMirr, with the cluster and record sizes, all taken from the
// boot sector.
struct NtfsPlaces {
    uint64_t clusterBytes = 0, mft = 0, mirror = 0, recordBytes = 0;
};
NtfsPlaces PlacesOf(const std::string& image) {
    const std::string boot = ReadFileBytes(image, 0, 512);
    NtfsPlaces p;
    // Bytes per sector at 0x0B times sectors per cluster at 0x0D.
    p.clusterBytes = ImageLe(boot, 0x0B, 2) * uint8_t(boot[0x0D]);
    p.mft = ImageLe(boot, 0x30, 8) * p.clusterBytes;
    p.mirror = ImageLe(boot, 0x38, 8) * p.clusterBytes;
    // A negative record size means 2^-size bytes, so -10 gives 1024; a positive one counts
    // clusters.
    const int8_t size = int8_t(boot[0x40]);
    p.recordBytes = size < 0 ? uint64_t(1) << -size : uint64_t(size) * p.clusterBytes;
    return p;
}

// Rewrites the first run of record 0's $DATA to start at the first free
// clusters (by the volume's $Bitmap, as icat reads it) that hold zeros.
void MoveFirstMftRun(const std::string& image, const std::string& sound) {
    const NtfsPlaces p = PlacesOf(image);
    // Record 0 lies at the $MFT's first byte.
    std::string record = ReadFileBytes(image, p.mft, p.recordBytes);
    // The update sequence is applied first so that the sector tails hold real bytes while the
    // record is parsed.
    ApplyUpdateSequence(record, true);
    // Starts at the first attribute's offset (0x14) and hops by each attribute's length (at +4)
    // until the $DATA type 0x80.
    size_t at = ImageLe(record, 0x14, 2);
    while (ImageLe(record, at, 4) != 0x80) at += ImageLe(record, at + 4, 4);
    // The attribute's end bounds the rewritten run list, which must fit without moving the
    // attributes after it.
    const size_t attributeEnd = at + ImageLe(record, at + 4, 4);
    // Offset 0x20 of the non-resident attribute gives the run list's start within it.
    const size_t listAt = at + ImageLe(record, at + 0x20, 2);
    std::vector<MftRun> runs;
    int64_t lcn = 0;
    // Decodes the run list back to absolute clusters, the reverse of EncodeRuns; an offset size of
    // 0 leaves lcn at -1, a sparse run.
    for (size_t q = listAt; record.at(q) != 0;) {
        const size_t l = uint8_t(record[q]) & 0x0F, o = uint8_t(record[q]) >> 4;
        MftRun r;
        r.length = ImageLe(record, q + 1, l);
        if (o) {
            int64_t delta = int64_t(ImageLe(record, q + 1 + l, o));
            // Sign extension: a one-byte offset of 0xF0 is 240, whose top bit makes it 240 - 256 =
            // -16.
            if (o < 8 && (delta >> (8 * o - 1)) & 1) delta -= int64_t(1) << (8 * o);
            r.lcn = lcn += delta;
        }
        runs.push_back(r);
        q += 1 + l + o;
    }
    // The $Bitmap's data, one bit per cluster, set when the cluster is in use.
    const std::string bitmap = RunToolOrThrow({"icat", sound, "6"});
    const std::string bytes = ReadFileBytes(image);
    const uint64_t clusters = bytes.size() / p.clusterBytes;
    const std::string zeros(p.clusterBytes, '\0');
    // A cluster qualifies when it lies in the image, its bitmap bit exists and is clear, and all
    // its bytes are zero.
    auto freeZero = [&](uint64_t c) {
        return c < clusters && c / 8 < bitmap.size() && !((uint8_t(bitmap[c / 8]) >> (c % 8)) & 1) &&
               bytes.compare(c * p.clusterBytes, p.clusterBytes, zeros) == 0;
    };
    // Slides a window from cluster 16: found counts the qualifying clusters after first, and a
    // miss resets it and moves first on by one. With a run of 4 where 16 and 17 qualify but 18
    // does not, found goes 1, 2, 0 and the search restarts at 17.
    uint64_t first = 16, found = 0;
    while (first + runs.at(0).length <= clusters && found < runs[0].length) {
        found = freeZero(first + found) ? found + 1 : 0;
        if (!found) ++first;
    }
    // Thrown when no window inside the image qualifies.
    if (found < runs[0].length) throw std::runtime_error("no free zeroed clusters for the $MFT's first run");
    // Only the first run moves, but every later delta is relative to the run before, so the whole
    // list is encoded again.
    runs[0].lcn = int64_t(first);
    const std::string list = EncodeRuns(runs);
    if (listAt + list.size() > attributeEnd) throw std::runtime_error("the moved run list does not fit");
    // The new list is zero-padded to the old attribute end, keeping the attribute's length
    // unchanged.
    record.replace(listAt, attributeEnd - listAt, list + std::string(attributeEnd - listAt - list.size(), '\0'));
    // The update sequence is undone before writing so that the stored record carries it again;
    // only the $MFT's copy is rewritten, not the $MFTMirr.
    ApplyUpdateSequence(record, false);
    WriteAt(image, p.mft, record);
}

// Zeroes record 0 in both the $MFT and the $MFTMirr, one record's bytes at each.
void ZeroMftRecords(const std::string& image) {
    const NtfsPlaces p = PlacesOf(image);
    for (uint64_t at : {p.mft, p.mirror}) WriteAt(image, at, std::string(p.recordBytes, '\0'));
}

// Thirty files spread over three folders and the root: 26 to 30 go to alpha/inner; otherwise i % 3
// of 1, 2 or 0 picks alpha, beta or the root. For example, file4.bin lands in alpha with 4007
// bytes.
std::vector<PlacedItem> DamagedMftTree() {
    std::vector<PlacedItem> items = {{"alpha", true}, {"alpha/inner", true}, {"beta", true}};
    for (int i = 1; i <= 30; ++i) {
        const std::string folder = i > 25 ? "alpha/inner/" : i % 3 == 1 ? "alpha/" : i % 3 == 2 ? "beta/" : "";
        items.push_back({folder + "file" + std::to_string(i) + ".bin", false, uint64_t(i) * 1000 + 7});
    }
    return items;
}

}  // namespace

// An 8 MiB NTFS volume (16384 sectors) plus three damaged copies of it, each cached under its own
// name.
DamagedMftVolume NtfsWithDamagedMft() {
    DamagedMftVolume v;
    v.items = DamagedMftTree();
    v.sectors = (8u << 20) / 512;
    v.sound = CachedFixture("damaged-mft-sound-v1.img",
                            [&](const std::string& path) { MakeFilledNtfs(path, 8u << 20, v.items); });
    // Each damaged image starts as a copy of sound, so sound must be built first; damage then
    // edits only the copy.
    auto copy = [&](const std::string& name, const std::function<void(const std::string&)>& damage) {
        return CachedFixture(name, [&](const std::string& path) {
            fs::copy_file(v.sound, path);
            damage(path);
        });
    };
    v.movedMftRun = copy("damaged-mft-moved-run-v1.img", [&](const std::string& p) { MoveFirstMftRun(p, v.sound); });
    // Record 0 zeroed in the $MFT and the $MFTMirr.
    v.lostMftRecord = copy("damaged-mft-lost-record-v1.img", ZeroMftRecords);
    // As above, and sector 0, the boot sector, zeroed too.
    v.lostMftRecordAndBoot = copy("damaged-mft-lost-record-boot-v1.img", [](const std::string& p) {
        ZeroMftRecords(p);
        WriteAt(p, 0, std::string(512, '\0'));
    });
    return v;
}

// Deterministic bytes for a file: the path seeds the state, so paths differ in content, and since
// the stream does not depend on size, ContentOf(p, n) is a prefix of ContentOf(p, m) for n < m.
std::string ContentOf(const std::string& path, uint64_t size) {
    uint32_t x = 2166136261u;
    for (char c : path) x = (x ^ uint8_t(c)) * 16777619u;
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 23 to 30 of the stepped 32-bit state.
        data[i] = char(x >> 23);
    }
    return data;
}

// A 32 MiB NTFS volume filled with NtfsTree, and a copy of it formatted again with kNtfsArgs.
FormattedVolume FormattedNtfs() {
    FormattedVolume v;
    v.items = NtfsTree();
    v.before = CachedFixture("formatted-ntfs-before-v1.img",
                             [&](const std::string& path) { MakeFilledNtfs(path, 32u << 20, v.items); });
    v.after = CachedFixture("formatted-ntfs-after-v1.img", [&](const std::string& path) {
        fs::copy_file(v.before, path);
        MakeNtfs(path, kNtfsArgs);
    });
    return v;
}

// A 160 MiB FAT32 or 64 MiB FAT16 volume filled with FatTree, and a copy formatted again with the
// same FatArgs; the kind is part of both cache names.
FormattedVolume FormattedFat(bool fat32) {
    FormattedVolume v;
    v.items = FatTree();
    const std::string kind = fat32 ? "fat32" : "fat16";
    v.before = CachedFixture("formatted-" + kind + "-before-v3.img", [&](const std::string& path) {
        MakeSparseFile(path, (fat32 ? 160u : 64u) << 20);
        MakeFat(path, FatArgs(fat32));
        FillFat(path, 0, v.items);
    });
    v.after = CachedFixture("formatted-" + kind + "-after-v3.img", [&](const std::string& path) {
        fs::copy_file(v.before, path);
        MakeFat(path, FatArgs(fat32));
    });
    return v;
}

namespace {

// i with at least two digits.
std::string TwoDigits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// items filled by mtools one at a time into a FAT32 (64 MiB) or FAT16
// (16 MiB) volume of 512-byte clusters, formatted again with mkfs.fat.
FormattedVolume FilledAndFormattedAgain(const std::string& name, bool fat32, std::vector<PlacedItem> items) {
    FormattedVolume v;
    v.items = std::move(items);
    const std::string kind = fat32 ? "fat32" : "fat16";
    // One sector per cluster.
    const std::vector<std::string> args = {"-F", fat32 ? "32" : "16", "-s", "1"};
    v.before = CachedFixture("formatted-" + name + "-" + kind + "-before-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, (fat32 ? 64u : 16u) << 20);
        MakeFat(path, args);
        FillFat(path, 0, v.items);
    });
    v.after = CachedFixture("formatted-" + name + "-" + kind + "-after-v1.img", [&](const std::string& path) {
        fs::copy_file(v.before, path);
        MakeFat(path, args);
    });
    return v;
}

}  // namespace

// Photos gets 20 files, IMG_0001.JPG to IMG_0020.JPG of 3037 to 3740 bytes. Docs gets DOC_01 to
// DOC_13, then Deep's ten long-named files, then DOC_14 to DOC_16, so FillFat writes Docs's last
// three files after Deep's.
FormattedVolume FormattedFatFolders(bool fat32) {
    std::vector<PlacedItem> items = {{"Photos", true}};
    for (int i = 1; i <= 20; ++i) items.push_back({"Photos/IMG_00" + TwoDigits(i) + ".JPG", false, 3000u + 37u * i});
    items.push_back({"Docs", true});
    items.push_back({"Docs/Deep", true});
    for (int i = 1; i <= 13; ++i) items.push_back({"Docs/DOC_" + TwoDigits(i) + ".TXT", false, 1000u + 53u * i});
    for (int i = 1; i <= 10; ++i) items.push_back({"Docs/Deep/Deep " + TwoDigits(i) + ".txt", false, 2000u + 111u * i});
    for (int i = 14; i <= 16; ++i) items.push_back({"Docs/DOC_" + TwoDigits(i) + ".TXT", false, 1000u + 53u * i});
    return FilledAndFormattedAgain("folders", fat32, std::move(items));
}

// Alpha and Beta each get 30 long-named files, added in turn, so the two folders are filled
// alternately, one file at a time.
FormattedVolume FormattedFatGrownTogether(bool fat32) {
    std::vector<PlacedItem> items = {{"Alpha", true}, {"Beta", true}};
    for (int i = 1; i <= 30; ++i) {
        items.push_back({"Alpha/Alpha file with a long name " + TwoDigits(i) + ".bin", false, 600u + 41u * i});
        items.push_back({"Beta/Beta file with a long name " + TwoDigits(i) + ".bin", false, 900u + 23u * i});
    }
    return FilledAndFormattedAgain("grown-together", fat32, std::move(items));
}

// A FAT32 volume with DCIM/100CANON holding IMG_0001.JPG to IMG_0120.JPG, the number zero-padded
// to four digits. With shortTails, each size is 11 bytes past a multiple of 512: i = 1 gives 512 *
// 7 + 11 = 3595; otherwise sizes are 2000 + 7i.
FormattedVolume FormattedFatCamera(bool shortTails) {
    FormattedVolume v;
    v.items = {{"DCIM", true}, {"DCIM/100CANON", true}};
    for (int i = 1; i <= 120; ++i) {
        const std::string n = std::to_string(i);
        const uint64_t size = shortTails ? 512u * (6 + i % 4) + 11 : 2000u + 7u * i;
        v.items.push_back({"DCIM/100CANON/IMG_" + std::string(4 - n.size(), '0') + n + ".JPG", false, size});
    }
    const std::vector<std::string> args = {"-F", "32", "-s", "1"};
    const std::string kind = shortTails ? "camera-short-tails" : "camera";
    v.before = CachedFixture("formatted-" + kind + "-fat32-before-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 64u << 20);
        MakeFat(path, args);
        // The folders are made directly with absolute paths; the loop below skips the folder
        // items.
        Mmd(path, "/DCIM");
        Mmd(path, "/DCIM/100CANON");
        TempDir host;
        std::vector<std::string> pictures;
        for (const PlacedItem& item : v.items) {
            if (item.folder) continue;
            // Staged under the file's own last name, so a single Mcopy of the whole list into the
            // folder writes all 120 files in one call, unlike FillFat.
            pictures.push_back(host / item.path.substr(item.path.rfind('/') + 1));
            WriteFileBytes(pictures.back(), ContentOf(item.path, item.size));
        }
        Mcopy(path, pictures, "/DCIM/100CANON");
    });
    v.after = CachedFixture("formatted-" + kind + "-fat32-after-v1.img", [&](const std::string& path) {
        fs::copy_file(v.before, path);
        MakeFat(path, args);
    });
    return v;
}

// Short names whose case varies between base and extension, plus two root files. gone.txt is
// deleted with Mdel after filling, so the before image holds one deleted entry.
FormattedVolume CaseFlaggedFat() {
    FormattedVolume v;
    v.items = {{"sub", true},
               {"sub/readme.txt", false, 700},
               {"sub/notes.TXT", false, 800},
               {"sub/DATA.bin", false, 900},
               {"sub/UPPER.TXT", false, 1000},
               {"sub/Mixed.txt", false, 1100},
               {"sub/lower", false, 1200},
               {"sub/noext.c", false, 1300},
               {"top.txt", false, 400},
               {"gone.txt", false, 500}};
    v.before = CachedFixture("case-flagged-fat16-before-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 16u << 20);
        MakeFat(path, {"-F", "16", "-s", "4"});
        FillFat(path, 0, v.items);
        Mdel(path, "/gone.txt");
    });
    v.after = CachedFixture("case-flagged-fat16-after-v1.img", [&](const std::string& path) {
        fs::copy_file(v.before, path);
        MakeFat(path, {"-F", "16", "-s", "4"});
    });
    return v;
}

// A disk with FAT16, FAT32 and NTFS partitions whose sector 0, and with it the partition table, is
// zeroed last.
PartitionedDisk DiskWithZeroedTable() {
    PartitionedDisk d;
    d.items = FatTree();
    // Sizes in sectors; the FAT32 volume needs 65525 clusters (1 KiB each).
    d.parts = {{"FAT16", 2048, 40960}, {"FAT32", 45056, 147456}, {"NTFS", 194560, 32768}};
    d.image = CachedFixture("zeroed-table-disk-v1.img", [&](const std::string& path) {
        // Room for the last partition plus 2048 sectors: 194560 + 32768 + 2048 = 229376 sectors.
        MakeSparseFile(path, uint64_t(d.parts.back().start + d.parts.back().sectors + 2048) * 512);
        std::string script = "label: dos\n";
        for (const auto& p : d.parts)
            script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) + ", type=" +
                      (p.type == "FAT16"   ? "6"
                       : p.type == "FAT32" ? "c"
                                           : "7") +
                      "\n";
        Sfdisk(path, script);
        TempDir work;
        for (const auto& p : d.parts) {
            const std::string volume = work / (p.type + ".img");
            if (p.type == "NTFS") {
                // The NTFS partition holds NtfsTree, not d.items.
                MakeFilledNtfs(volume, p.sectors * 512, NtfsTree());
            } else {
                MakeSparseFile(volume, p.sectors * 512);
                // The boot sector says where the volume lies on the disk.
                std::vector<std::string> args = FatArgs(p.type == "FAT32", true);
                args.insert(args.end(), {"-h", std::to_string(p.start)});
                MakeFat(volume, args);
                FillFat(volume, 0, d.items);
            }
            // Each volume is built in its own image, then copied to its start on the disk.
            CopyInto(path, p.start * 512, volume);
        }
        WriteAt(path, 0, std::string(512, '\0'));
    });
    return d;
}

namespace {

// The starts and sizes of an MBR's partitions as sfdisk dumps them.
std::vector<std::pair<uint64_t, uint64_t>> SfdiskParts(const std::string& dump) {
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    size_t at = 0;
    while ((at = dump.find("start=", at)) != std::string::npos) {
        const uint64_t start = std::stoull(dump.substr(at + 6));
        const size_t size = dump.find("size=", at);
        if (size == std::string::npos) break;
        parts.push_back({start, std::stoull(dump.substr(size + 5))});
        at = size;
    }
    return parts;
}

// types[i] is paired with parts[i], so types needs at least as many entries as parts.
std::string SfdiskScript(const std::vector<std::pair<uint64_t, uint64_t>>& parts,
                         const std::vector<std::string>& types) {
    std::string script = "label: dos\n";
    for (size_t i = 0; i < parts.size(); ++i)
        script += "start=" + std::to_string(parts[i].first) + ", size=" + std::to_string(parts[i].second) +
                  ", type=" + types[i] + "\n";
    return script;
}

// A disk of `sectors` sectors with the partitions; writes the disk and the
// sfdisk dump of its table into folder, then zeroes the table.
void MakeTableDisk(const std::string& folder, uint64_t sectors, const std::vector<std::pair<uint64_t, uint64_t>>& parts,
                   const std::vector<std::string>& types, const std::function<void(const std::string& disk)>& fill) {
    fs::create_directory(folder);
    const std::string disk = folder + "/disk.img";
    MakeSparseFile(disk, sectors * 512);
    Sfdisk(disk, SfdiskScript(parts, types));
    WriteFileBytes(folder + "/table.sfdisk", RunToolOrThrow({"sfdisk", "-d", disk}));
    fill(disk);
    WriteAt(disk, 0, std::string(512, '\0'));
}

}  // namespace

// Returns the first part of that type and throws std::runtime_error when none matches.
const ThreeFileSystemDisk::Part& ThreeFileSystemDisk::Of(const std::string& type) const {
    for (const Part& p : parts)
        if (p.type == type) return p;
    throw std::runtime_error("no " + type + " partition");
}

// An NTFS, a FAT16 and a FAT32 partition on a 229376-sector disk, each filled with its own items;
// the last ends at 79872 + 147456 = 227328, leaving 2048 sectors free.
ThreeFileSystemDisk DiskWithThreeFileSystems() {
    ThreeFileSystemDisk d;
    const std::vector<PlacedItem> ntfs = {{"Docs", true},
                                          {"Docs/report.txt", false, 4000},
                                          {"Docs/Old", true},
                                          {"Docs/Old/photo.bin", false, 90000},
                                          {"readme.txt", false, 600}};
    const std::vector<PlacedItem> fat16 = {
        {"ROOT1.TXT", false, 1500}, {"ROOT2.BIN", false, 20000}, {"Long root name.txt", false, 300}};
    const std::vector<PlacedItem> fat32 = {{"TOP.TXT", false, 700},
                                           {"PICS", true},
                                           {"PICS/A.BIN", false, 9000},
                                           {"PICS/DEEP", true},
                                           {"PICS/DEEP/B.TXT", false, 2500}};
    // FAT16: 2 KiB clusters; FAT32 needs 65525 clusters, 1 KiB ones here.
    const std::vector<std::pair<uint64_t, uint64_t>> layout = {{2048, 32768}, {36864, 40960}, {79872, 147456}};
    const std::vector<std::string> types = {"NTFS", "FAT16", "FAT32"};
    const std::vector<std::vector<PlacedItem>> items = {ntfs, fat16, fat32};
    const std::string folder = CachedFixture("three-file-systems-disk-v1", [&](const std::string& path) {
        MakeTableDisk(path, 229376, layout, {"7", "6", "c"}, [&](const std::string& disk) {
            TempDir work;
            for (size_t i = 0; i < layout.size(); ++i) {
                const std::string volume = work / (types[i] + ".img");
                if (types[i] == "NTFS") {
                    MakeFilledNtfs(volume, layout[i].second * 512, items[i]);
                } else {
                    MakeSparseFile(volume, layout[i].second * 512);
                    std::vector<std::string> args =
                        types[i] == "FAT32" ? std::vector<std::string>{"-F", "32", "-s", "2"} : FatArgs(false);
                    args.insert(args.end(), {"-h", std::to_string(layout[i].first)});
                    MakeFat(volume, args);
                    FillFat(volume, 0, items[i]);
                }
                CopyInto(disk, layout[i].first * 512, volume);
            }
        });
    });
    d.image = folder + "/disk.img";
    // The parts come back from the sfdisk dump, so d.parts carries the starts and sizes sfdisk
    // recorded, paired with types and items by their order.
    const auto parts = SfdiskParts(ReadFileBytes(folder + "/table.sfdisk"));
    if (parts.size() != types.size()) throw std::runtime_error("sfdisk dump without three partitions");
    for (size_t i = 0; i < parts.size(); ++i)
        d.parts.push_back({{types[i], parts[i].first, parts[i].second}, items[i]});
    return d;
}

// Two NTFS partitions of 24576 and 20480 sectors on a 49152-sector disk, each with its own tree.
TwoNtfsDisk DiskWithTwoNtfsVolumes() {
    const std::vector<std::vector<PlacedItem>> items = {{{"Papers", true},
                                                         {"Papers/letter.txt", false, 3000},
                                                         {"Papers/Scans", true},
                                                         {"Papers/Scans/page1.bin", false, 50000},
                                                         {"notes.txt", false, 700}},
                                                        {{"Music", true},
                                                         {"Music/Live", true},
                                                         {"Music/Live/track.bin", false, 70001},
                                                         {"Music/list.txt", false, 123},
                                                         {"Music/Empty", true},
                                                         {"second.txt", false, 4500}}};
    const std::vector<std::pair<uint64_t, uint64_t>> layout = {{2048, 24576}, {26624, 20480}};
    const std::string folder = CachedFixture("two-ntfs-disk-v1", [&](const std::string& path) {
        MakeTableDisk(path, 49152, layout, {"7", "7"}, [&](const std::string& disk) {
            TempDir work;
            for (size_t i = 0; i < layout.size(); ++i) {
                const std::string volume = work / ("ntfs" + std::to_string(i) + ".img");
                MakeFilledNtfs(volume, layout[i].second * 512, items[i]);
                CopyInto(disk, layout[i].first * 512, volume);
            }
        });
    });
    TwoNtfsDisk d;
    d.image = folder + "/disk.img";
    const auto parts = SfdiskParts(ReadFileBytes(folder + "/table.sfdisk"));
    if (parts.size() != layout.size()) throw std::runtime_error("sfdisk dump without two partitions");
    for (size_t i = 0; i < parts.size(); ++i) d.parts.push_back({{"NTFS", parts[i].first, parts[i].second}, items[i]});
    return d;
}

// A one-partition FAT16 disk whose partition's boot sector is kept in boot.bin and zeroed on the
// disk, together with the geometry that sector gave.
BootlessFat16 Fat16WithoutBootSector() {
    BootlessFat16 v;
    v.items = {{"KEEP", true}, {"KEEP/A.TXT", false, 3000}, {"KEEP/INNER", true},    {"KEEP/INNER/B.BIN", false, 12000},
               {"MORE", true}, {"MORE/C.TXT", false, 200},  {"ROOT.TXT", false, 900}};
    const std::vector<std::pair<uint64_t, uint64_t>> layout = {{2048, 20480}};
    const std::string folder = CachedFixture("bootless-fat16-disk-v1", [&](const std::string& path) {
        MakeTableDisk(path, 24576, layout, {"6"}, [&](const std::string& disk) {
            TempDir work;
            const std::string volume = work / "fat16.img";
            MakeSparseFile(volume, layout[0].second * 512);
            MakeFat(volume, {"-F", "16", "-s", "4", "-h", std::to_string(layout[0].first)});
            FillFat(volume, 0, v.items);
            CopyInto(disk, layout[0].first * 512, volume);
            // Keep the boot sector beside the disk, then zero it on the disk.
            WriteFileBytes(path + "/boot.bin", ReadFileBytes(volume, 0, 512));
            WriteAt(disk, layout[0].first * 512, std::string(512, '\0'));
        });
    });
    v.image = folder + "/disk.img";
    const auto parts = SfdiskParts(ReadFileBytes(folder + "/table.sfdisk"));
    if (parts.size() != 1) throw std::runtime_error("sfdisk dump without its partition");
    v.start = parts[0].first;
    v.sectors = parts[0].second;
    const std::string boot = ReadFileBytes(folder + "/boot.bin");
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(boot[at])) | uint32_t(uint8_t(boot[at + 1])) << 8; };
    v.sectorsPerCluster = uint8_t(boot[0x0D]);
    // The geometry is read from the saved copy, since the disk's boot sector is zero.
    v.sectorsPerFat = u16(0x16);
    v.fat1 = uint32_t(v.start) + u16(0x0E);
    v.fat2 = v.fat1 + v.sectorsPerFat;
    // The root folder follows the second FAT.
    v.rootSector = v.fat2 + v.sectorsPerFat;
    // Cluster n starts at clusterZero + n * sectorsPerCluster, so cluster 2 is the first sector
    // after the root folder: with 4 sectors per cluster and, for example, 512 root entries (32
    // sectors), cluster 2 starts at rootSector + 32.
    v.clusterZero = v.rootSector + u16(0x11) * 32 / 512 - 2 * v.sectorsPerCluster;
    return v;
}

// An 8 MiB NTFS image, built in scratch space and stored as the file inner.img inside a 48 MiB
// NTFS volume with its own tree.
NestedNtfs NtfsWithNestedImage() {
    NestedNtfs n;
    n.outerItems = {
        {"Outer", true}, {"Outer/o.bin", false, 20000}, {"OuterDocs", true}, {"OuterDocs/readme.txt", false, 300}};
    n.innerItems = {{"InnerA", true}, {"InnerA/i.bin", false, 3000}, {"InnerB", true}, {"InnerB/j.txt", false, 40}};
    n.image = CachedFixture("nested-ntfs-v1.img", [&](const std::string& path) {
        TempDir work;
        const std::string inner = work / "inner.img";
        MakeFilledNtfs(inner, 8u << 20, n.innerItems);
        MakeFilledNtfs(path, 48u << 20, n.outerItems, "inner.img", inner);
    });
    return n;
}

// The disk begins with pairsStart zero sectors, then pairs (a boot sector followed by a directory
// sector, two sectors each), then stair directory sectors, then copies of the real boot sector,
// then the volume; each region starts where the one before ends.
HostileFatDisk MakeHostileFatDisk() {
    HostileFatDisk d;
    d.stairsStart = d.pairsStart + 2 * d.pairs;
    d.copiesStart = d.stairsStart + d.stairs;
    d.volumeStart = d.copiesStart + d.copies;
    d.image = CachedFixture("hostile-fat16-disk.img", [&](const std::string& path) {
        TempDir dir;
        const std::string volume = dir / "volume.img";
        // A 16 MiB FAT16 volume holding a single file, ALPHA/BETA/B.BIN.
        MakeSparseFile(volume, 16 << 20);
        MakeFat(volume, {"-F", "16", "-s", "4"});
        Mmd(volume, "/ALPHA");
        Mmd(volume, "/ALPHA/BETA");
        WriteFileBytes(dir / "b.bin", ContentOf("ALPHA/BETA/B.BIN", d.fileSize));
        Mcopy(volume, dir / "b.bin", "/ALPHA/BETA/B.BIN");
        const std::string boot = ReadFileBytes(volume, 0, 512);
        // ALPHA's directory cluster is cluster 2, after the root folder.
        const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
        const uint64_t cluster2 =
            uint64_t(b[0x0E] | b[0x0F] << 8) + 2ull * (b[0x16] | b[0x17] << 8) + (b[0x11] | b[0x12] << 8) * 32 / 512;
        // The first sector of ALPHA's folder, used as the template for every crafted directory
        // sector.
        std::string directory = ReadFileBytes(volume, cluster2 * 512, 512);
        // Stores a 16-bit value little-endian at at.
        auto put16 = [](std::string& s, size_t at, uint32_t v) {
            s[at] = char(v & 0xFF);
            s[at + 1] = char(v >> 8 & 0xFF);
        };
        // Returns a copy of the sector whose first 32-byte entry starts at cluster, with the low
        // word at 0x1A and the high word at 0x14.
        auto own = [&](std::string s, uint32_t cluster) {
            put16(s, 0x1A, cluster);
            put16(s, 0x14, cluster >> 16);
            return s;
        };
        // One sector per cluster, one reserved sector, no FAT and no root
        // folder: cluster 2 is the sector after the boot sector.
        std::string pairBoot = boot;
        pairBoot[0x0D] = 1;
        put16(pairBoot, 0x0E, 1);
        put16(pairBoot, 0x11, 0);
        put16(pairBoot, 0x16, 0);
        std::string head;
        head.resize(d.pairsStart * 512);
        // In each pair, the directory sector's first entry names cluster 2, which under pairBoot's
        // geometry is that same directory sector.
        for (uint64_t i = 0; i < d.pairs; ++i) head += pairBoot + own(directory, 2);
        // Stair i lies at disk sector stairsStart + i and names cluster stairsStart + i - 1, one
        // less than its own sector number.
        for (uint64_t i = 0; i < d.stairs; ++i) head += own(directory, uint32_t(d.stairsStart + i - 1));
        for (uint64_t i = 0; i < d.copies; ++i) head += boot;
        // head is exactly volumeStart sectors long, so the volume copied next begins where the
        // last boot copy ends.
        WriteFileBytes(path, head);
        CopyInto(path, d.volumeStart * 512, volume);
    });
    return d;
}

}  // namespace velm::test
