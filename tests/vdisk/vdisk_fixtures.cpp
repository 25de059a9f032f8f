/*
 * Builds and caches the disk fixtures that the virtual-disk reader tests compare against.
 * BuildSmallDisk lays out a raw MBR disk with a FAT16 partition of seeded pseudo-random files,
 * plus 16-sector patterns past the partition. QemuImage converts such a raw disk into an image
 * format with qemu-img, and QemuRawOf converts an image back to raw as a reference. CachedFixture
 * names each product, so callers that pass the same name get the same file. VirtualSource sets the
 * program-wide source globals, and CompareThroughReadSectors holds one while it reads the
 * "virtual" source request by request and compares the result with a raw file; the byte-order
 * helpers patch header words in copies and hand-made images.
 */
#include "tests/vdisk/vdisk_fixtures.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace velm::test {

// Each byte is the low 8 bits of one mt19937 draw, so the same seed always gives the same bytes,
// and for one seed a shorter result is a prefix of a longer one.
std::string RandomBytes(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

namespace {

// A 48 MiB disk: MBR, one FAT16 partition from 1 MiB to 32 MiB with folders
// and files of pseudo-random bytes, and sector patterns after the partition.
void BuildSmallDisk(const std::string& path, uint64_t bytes) {
    // The volume image and the host copies of the files are made in tmp; only path receives the
    // finished disk.
    TempDir tmp;
    MakeSparseFile(path, bytes);
    // The partition starts at sector 2048 (1 MiB) and runs for 63488 sectors, so it ends at sector
    // 65536, which is 32 MiB; MBR type 6 is FAT16.
    Sfdisk(path, "label: dos\nstart=2048, size=63488, type=6\n");
    const std::string volume = tmp / "volume.img";
    // Same size as the partition (63488 sectors, 31 MiB), so the volume fills it exactly when it
    // is copied in at 1 MiB.
    MakeSparseFile(volume, 63488ull * 512);
    MakeFat(volume, {"-F", "16", "-n", "VDISK"});
    Mmd(volume, "/docs");
    Mmd(volume, "/docs/deep");
    // The sizes mix small, multi-MiB and uneven lengths; 777777 is not a multiple of 512, so that
    // file ends part-way into a sector.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"/readme.txt", 1000}, {"/docs/big.bin", 3 << 20}, {"/docs/deep/odd.bin", 777777}, {"/tail.bin", 5 << 20}};
    // Seeds 1 to 4 give each file its own bytes and its own host name, f1 to f4, and a rebuild
    // gives the same disk.
    uint32_t seed = 1;
    for (const auto& [name, size] : files) {
        const std::string host = tmp / ("f" + std::to_string(seed));
        WriteFileBytes(host, RandomBytes(seed++, size));
        Mcopy(volume, host, name);
    }
    CopyInto(path, 1ull << 20, volume);
    // Every pattern sector lies past 32 MiB, outside the partition copied just before, so the two
    // writes never overlap.
    for (uint64_t s : SmallDiskPatternSectors()) WriteAt(path, s * 512, SectorPattern(s, 16));
}

}  // namespace

std::vector<uint64_t> SmallDiskPatternSectors() {
    // 33 MiB (block boundary of 1 MiB), 34 MiB (2 MiB), 40 MiB (8 MiB), the end.
    std::vector<uint64_t> at;
    // Subtracting 8 centres the 16-sector pattern on the boundary: 34 MiB is sector 69632, so the
    // pattern covers sectors 69624 to 69639.
    for (uint64_t mib : {33ull, 34ull, 40ull}) at.push_back(mib * 2048 - 8);
    // The last 16 sectors of the 48 MiB disk, 98288 to 98303; BigRawDisk uses this same list, so
    // on the big disk this pattern sits at 48 MiB, not at its end.
    at.push_back(kSmallDiskBytes / 512 - 16);
    return at;
}

std::string SmallRawDisk() {
    return CachedFixture("vdisk-small-raw.img", [](const std::string& path) { BuildSmallDisk(path, kSmallDiskBytes); });
}

std::string BigRawDisk() {
    // The big disk first gets the small disk's whole layout, then two more patterns. Sector
    // 4194304 is 2 GiB, and 2200 MiB is 4505600 sectors, so the last pattern starts at 4505584.
    return CachedFixture("vdisk-big-raw.img", [](const std::string& path) {
        BuildSmallDisk(path, kBigDiskBytes);
        // Across the first extent's end (2 GiB) and near the disk's end.
        for (uint64_t s : {uint64_t{4194304 - 8}, uint64_t{kBigDiskBytes / 512 - 16}})
            WriteAt(path, s * 512, SectorPattern(s, 16));
    });
}

std::string QemuImage(const std::string& name, const std::string& raw, const std::string& format,
                      const std::vector<std::string>& options, const std::string& ext) {
    // The cache entry is a folder keyed by name, so two option sets of one format need two names;
    // qemu-img writes any extent files beside disk.<ext> in this folder.
    const std::string dir = CachedFixture("vdisk-" + name, [&](const std::string& path) {
        fs::create_directories(path);
        // The options go between the output format and the two paths, because qemu-img takes
        // options before its positional arguments.
        std::vector<std::string> argv{"qemu-img", "convert", "-q", "-f", "raw", "-O", format};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(raw);
        argv.push_back(path + "/disk." + ext);
        RunToolOrThrow(argv);
        // Parallels output is rewritten in place before the fixture is kept, so cached Parallels
        // images are already in the older header form.
        if (format == "parallels") ConvertParallelsToWithoutFreeSpace(path + "/disk." + ext);
    });
    return dir + "/disk." + ext;
}

// The raw file is qemu-img's own reading of image, the reference a reader's output is compared
// with.
std::string QemuRawOf(const std::string& name, const std::string& image, const std::string& format) {
    return CachedFixture("vdisk-" + name + ".raw", [&](const std::string& path) {
        RunToolOrThrow({"qemu-img", "convert", "-q", "-f", format, "-O", "raw", image, path});
    });
}

// The 64-byte header holds the magic in its first 16 bytes, sectors per block at 28 and the entry
// count at 32, and the table follows at 64. Each entry is multiplied by sectors per block, so with
// 2048 sectors per block an entry of 3 becomes 6144. The magic check throws on a file that is
// already converted, so a second call cannot multiply the entries twice.
void ConvertParallelsToWithoutFreeSpace(const std::string& path) {
    std::string header = ReadFileBytes(path, 0, 64);
    if (header.compare(0, 16, "WithouFreSpacExt") != 0) throw std::runtime_error("not a qemu Parallels image");
    const uint32_t sectorsPerBlock = GetLE32(header, 28);
    const uint32_t entries = GetLE32(header, 32);
    std::string bat = ReadFileBytes(path, 64, static_cast<uint64_t>(entries) * 4);
    for (uint32_t i = 0; i < entries; ++i) PutLE32(bat, i * 4, GetLE32(bat, i * 4) * sectorsPerBlock);
    header.replace(0, 16, "WithoutFreeSpace");
    WriteAt(path, 0, header);
    WriteAt(path, 64, bat);
}

// The destructor clears the two flags but leaves g_SourceEndSector at the 0 set here.
VirtualSource::VirtualSource(char type) {
    g_SourceIsVirtualDisk = 1;
    g_VirtualDiskType = type;
    g_SourceEndSector = 0;
}

VirtualSource::~VirtualSource() {
    g_SourceIsVirtualDisk = 0;
    g_VirtualDiskType = VirtualDiskNone;
}

// Expected and actual bytes are compared before the return code, so a data mismatch is reported
// ahead of a bad return value. The last request can be short: 98304 sectors in requests of 7 leave
// 3. A file shorter than 512 bytes gives a total of 0, and the function returns "" at once.
std::string CompareThroughReadSectors(char type, const std::string& expectedRaw, uint32_t requestSectors) {
    VirtualSource source(type);
    std::ifstream in(expectedRaw, std::ios::binary);
    if (!in) return "cannot read " + expectedRaw;
    const uint64_t total = FileSize(expectedRaw) / 512;
    std::vector<char> want(static_cast<size_t>(requestSectors) * 512), got(want.size());
    for (uint64_t sector = 0; sector < total; sector += requestSectors) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(requestSectors, total - sector));
        in.read(want.data(), static_cast<std::streamsize>(n) * 512);
        // Filling with 0xCC before each read makes any sector that ReadSectors leaves untouched
        // differ from the expected data, unless the expected data is itself 0xCC.
        std::memset(got.data(), 0xCC, got.size());
        const int r = ReadSectors("virtual", sector, n, got.data());
        if (std::memcmp(want.data(), got.data(), static_cast<size_t>(n) * 512) != 0) {
            // The whole-chunk compare failed, so each sector is compared in turn to name the first
            // one that differs.
            for (uint32_t i = 0; i < n; ++i)
                if (std::memcmp(want.data() + i * 512, got.data() + i * 512, 512) != 0)
                    return "sector " + std::to_string(sector + i) + " differs";
        }
        if (r != 1) return "ReadSectors at " + std::to_string(sector) + " returned " + std::to_string(r);
    }
    return {};
}

// The little-endian puts write the lowest byte at at, and the big-endian puts write the highest
// byte first, so PutBE32(s, 0, 1) gives 00 00 00 01. No bounds are checked: s must already hold at
// plus the width in bytes.
void PutLE16(std::string& s, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void PutLE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void PutLE64(std::string& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void PutBE16(std::string& s, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>(v >> (8 * (1 - i)));
}
void PutBE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}
void PutBE64(std::string& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * (7 - i)));
}
// The getters build the value from the most significant byte down, so the little-endian ones start
// at the highest index. s must hold at plus the width in bytes.
uint32_t GetLE32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
uint64_t GetLE64(const std::string& s, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
uint32_t GetBE32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
uint64_t GetBE64(const std::string& s, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

std::string CopyFile(const std::string& from, const std::string& to) {
    // --sparse=always keeps holes, so copies of the large sparse images take little space;
    // returning to lets a caller patch the copy in the same expression.
    RunToolOrThrow({"cp", "--sparse=always", from, to});
    return to;
}

}  // namespace velm::test
