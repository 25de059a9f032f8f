/*
 * Checks that ReadVolumeGeometry fills g_SelectedVolumeGeometry with the same FAT and NTFS layout
 * that fsstat reports for images made by the fixture helpers. Each test selects a volume through
 * ImageSource, resets the block, reads it and compares the fields, with sector numbers relative to
 * the volume start. Damaged copies show the fall-back to backup boot sectors and the MFT mirror,
 * and the error code each refusal leaves in LastVolumeGeometryError. The last tests check
 * FileSystemName parsing. They also check that TakeSelectedVolumeForScan copies the block into
 * g_ScanVolumeGeometry, which ScanNtfsVolume, ScanFatLayout and CurrentSaveRequest all read,
 * adding the volume's start sector to give sectors on the whole disk.
 */
#include "engine/volume/volume_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/volume/file_system_kind.h"
#include "engine/save/request.h"
#include "engine/volume/scan_volume.h"
#include "storage/source_state.h"
#include "tests/engine_core/image_source.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using namespace velm::test;

// What fsstat of The Sleuth Kit says about a volume: "name: a - b" ranges and
// "name: value" lines.
struct Fsstat {
    // Keyed by the text before the colon; the pair holds the first and last numbers as printed,
    // both inclusive, so a count is second - first + 1.
    std::map<std::string, std::pair<uint64_t, uint64_t>> ranges;
    std::map<std::string, uint64_t> values;
};

// Passes -b only for sector sizes other than 512. A key that fsstat prints twice keeps its last
// value. Tests read the maps with at(), so a key missing from the output throws and fails the
// test.
Fsstat RunFsstat(const std::string& image, uint32_t sectorSize) {
    std::vector<std::string> argv{"fsstat"};
    if (sectorSize != 512) {
        argv.push_back("-b");
        argv.push_back(std::to_string(sectorSize));
    }
    argv.push_back(image);
    const std::string out = RunToolOrThrow(argv);
    Fsstat f;
    // "* FAT 0: 32 - 95" gives ranges["FAT 0"] = {32, 95}, the leading '*' and spaces being
    // skipped. The range pattern is tried first because a line such as "Reserved: 0 - 31" would
    // also match the value pattern and be stored as just 0.
    std::regex range(R"(^\**\s*([A-Za-z0-9 ]+):\s+(\d+) - (\d+))");
    // Names may hold only letters and spaces, so "Cluster Size: 2048" becomes values["Cluster
    // Size"] = 2048, while "FAT 0: ..." can never land here.
    std::regex value(R"(^([A-Za-z ]+):\s+(\d+))");
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // The last line may lack a trailing newline; taking the string's end keeps it from being
        // dropped.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        std::smatch m;
        if (std::regex_search(line, m, range))
            f.ranges[m[1]] = {std::stoull(m[2]), std::stoull(m[3])};
        else if (std::regex_search(line, m, value))
            f.values[m[1]] = std::stoull(m[2]);
        // Steps past the newline. On the last line end equals out.size(), so at goes one past it
        // and the loop stops.
        at = end + 1;
    }
    return f;
}

// The cached file name comes only from name, so callers that share a name, as the FAT and NTFS
// tests below do, pass the same size and arguments each time.
std::string FatImage(const std::string& name, uint64_t bytes, const std::vector<std::string>& args) {
    return CachedFixture("geometry-" + name + ".img", [&](const std::string& path) {
        MakeSparseFile(path, bytes);
        MakeFat(path, args);
    });
}

std::string NtfsImage(const std::string& name, uint64_t bytes, const std::vector<std::string>& args) {
    return CachedFixture("geometry-" + name + ".img", [&](const std::string& path) {
        MakeSparseFile(path, bytes);
        MakeNtfs(path, args);
    });
}

// A test name from a case's name.
std::string ParamName(const char* name) {
    // gtest parameter names may hold only letters, digits and underscores, so "fat16-small-f0"
    // becomes "fat16_small_f0".
    std::string n = name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

struct FatCase {
    const char* name;
    uint64_t bytes;
    std::vector<std::string> args;
    // Must match any -S in args, because it both scales the volume's sector count and is passed to
    // fsstat and ImageSource.
    uint32_t sectorSize;
    // Picks the file-system name given to SelectVolume and which root-directory checks apply.
    bool fat32;
};

class FatGeometry : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatGeometry, MatchesFsstat) {
    const FatCase& c = GetParam();
    const std::string image = FatImage(c.name, c.bytes, c.args);
    const Fsstat fs = RunFsstat(image, c.sectorSize);
    ImageSource source(image, c.sectorSize);
    // The volume spans the whole image: 64 MiB at 4096-byte sectors gives an end of 16384.
    source.SelectVolume(0, c.bytes / c.sectorSize, c.fat32 ? u"FAT32" : u"FAT16");
    // Cleared so that values left by an earlier test cannot satisfy the checks below.
    g_SelectedVolumeGeometry = VolumeGeometry{};
    ASSERT_EQ(ReadVolumeGeometry(), 1) << static_cast<int>(LastVolumeGeometryError());
    const VolumeGeometry& g = g_SelectedVolumeGeometry;
    EXPECT_EQ(g.fat1Start, fs.ranges.at("FAT 0").first);
    EXPECT_EQ(g.fat2Start, fs.ranges.at("FAT 1").first);
    // An inclusive range, so FAT 0 at 32 - 95 means 64 sectors per FAT.
    EXPECT_EQ(g.sectorsPerFat, fs.ranges.at("FAT 0").second - fs.ranges.at("FAT 0").first + 1);
    // The reserved area starts at sector 0, so its size is its last sector plus one.
    EXPECT_EQ(g.reservedSectors, fs.ranges.at("Reserved").second + 1);
    EXPECT_EQ(g.sectorsPerCluster * c.sectorSize, fs.values.at("Cluster Size"));
    // Cluster 2 is the first of the cluster area.
    EXPECT_EQ(g.dataBaseSector + 2 * g.sectorsPerCluster, fs.ranges.at("Cluster Area").first);
    if (c.fat32) {
        EXPECT_EQ(g.rootDirSectors, 0u);
        EXPECT_EQ(g.dataBaseSector + g.rootDirectory * g.sectorsPerCluster, fs.ranges.at("Root Directory").first);
    } else {
        // For FAT16, rootDirectory is already a sector, and the fixed root area has its own length
        // in rootDirSectors.
        EXPECT_EQ(g.rootDirectory, fs.ranges.at("Root Directory").first);
        EXPECT_EQ(g.rootDirSectors, fs.ranges.at("Root Directory").second - fs.ranges.at("Root Directory").first + 1);
    }
    // NTFS fields stay as they were.
    EXPECT_EQ(g.mftStart, 0u);
    EXPECT_EQ(g.mftRecordSectors, 0u);
}

// Sizes are shifts of MiB. 640u << 20 is 671088640, which still fits the 32-bit unsigned literal.
// The 4096-byte cases pass -S 4096 and a sectorSize of 4096 together.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FatGeometry,
    ::testing::Values(FatCase{"fat16-small-f0", 20u << 20, {"-F", "16", "-M", "0xF0"}, 512, false},
                      FatCase{"fat16-64m", 64u << 20, {"-F", "16", "-s", "4"}, 512, false},
                      FatCase{"fat16-r500", 64u << 20, {"-F", "16", "-r", "500"}, 512, false},
                      FatCase{"fat16-4k", 64u << 20, {"-F", "16", "-S", "4096", "-s", "1"}, 4096, false},
                      FatCase{"fat32-64m", 64u << 20, {"-F", "32", "-s", "1"}, 512, true},
                      FatCase{"fat32-s16-640m", 640u << 20, {"-F", "32", "-s", "16"}, 512, true},
                      FatCase{"fat32-4k", 300u << 20, {"-F", "32", "-S", "4096", "-s", "1"}, 4096, true}),
    [](const auto& info) { return ParamName(info.param.name); });

struct NtfsCase {
    const char* name;
    uint64_t bytes;
    std::vector<std::string> args;
    uint32_t sectorSize;
};

class NtfsGeometry : public ::testing::TestWithParam<NtfsCase> {};

TEST_P(NtfsGeometry, MatchesFsstat) {
    const NtfsCase& c = GetParam();
    const std::string image = NtfsImage(c.name, c.bytes, c.args);
    const Fsstat fs = RunFsstat(image, c.sectorSize);
    ImageSource source(image, c.sectorSize);
    source.SelectVolume(0, c.bytes / c.sectorSize, u"NTFS");
    g_SelectedVolumeGeometry = VolumeGeometry{};
    g_SelectedVolumeGeometry.fat1Start = 77;  // FAT values stay as they were
    ASSERT_EQ(ReadVolumeGeometry(), 1) << static_cast<int>(LastVolumeGeometryError());
    const VolumeGeometry& g = g_SelectedVolumeGeometry;
    const uint64_t clusterBytes = fs.values.at("Cluster Size");
    // uint64_t{} widens before multiplying, so the product is taken in 64 bits.
    EXPECT_EQ(uint64_t{g.sectorsPerCluster} * c.sectorSize, clusterBytes);
    // fsstat gives MFT places in clusters and the geometry keeps sectors: cluster 4 with 4096-byte
    // clusters on 512-byte sectors is sector 4 * 4096 / 512 = 32.
    EXPECT_EQ(g.mftStart, fs.values.at("First Cluster of MFT") * clusterBytes / c.sectorSize);
    EXPECT_EQ(g.mftMirrStart, fs.values.at("First Cluster of MFT Mirror") * clusterBytes / c.sectorSize);
    EXPECT_EQ(uint64_t{g.mftRecordSectors} * c.sectorSize, fs.values.at("Size of MFT Entries"));
    EXPECT_EQ(uint64_t{g.indexRecordSectors} * c.sectorSize, fs.values.at("Size of Index Records"));
    EXPECT_EQ(g.dataBaseSector, 0u);
    EXPECT_EQ(g.fat1Start, 77u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsGeometry,
                         ::testing::Values(NtfsCase{"ntfs-c512", 16u << 20, {"-c", "512"}, 512},
                                           NtfsCase{"ntfs-c4k", 16u << 20, {"-c", "4096"}, 512},
                                           NtfsCase{"ntfs-c64k", 64u << 20, {"-c", "65536"}, 512},
                                           NtfsCase{"ntfs-s4k", 32u << 20, {"-s", "4096", "-c", "4096"}, 4096},
                                           NtfsCase{"ntfs-s4k-c64k", 64u << 20, {"-s", "4096", "-c", "65536"}, 4096}),
                         [](const auto& info) { return ParamName(info.param.name); });

// A copy of a cached image whose sectors the test may damage.
struct DamagedCopy {
    // Declared before path, because the constructor builds path from dir.
    TempDir dir;
    std::string path;
    // The copy is sparse at the cached image's size and then filled from it, so damage never
    // reaches the shared fixture.
    explicit DamagedCopy(const std::string& image) : path(dir / "copy.img") {
        MakeSparseFile(path, FileSize(image));
        CopyInto(path, 0, image);
    }
    void Zero(uint64_t sector, uint32_t count = 1, uint32_t sectorSize = 512) {
        // The byte offset is sector * sectorSize; count is widened to size_t before scaling.
        WriteAt(path, sector * sectorSize, std::string(size_t{count} * sectorSize, '\0'));
    }
};

TEST(VolumeGeometryBackups, NtfsFirstSectorDamagedUsesTheLastSector) {
    const uint64_t bytes = 16u << 20;
    const std::string image = NtfsImage("ntfs-c4k", bytes, {"-c", "4096"});
    const uint64_t sectors = bytes / 512;
    // The end as a partition table gives it (the sector after the last) and
    // as a lone volume's own total gives it (the last sector itself).
    for (uint64_t end : {sectors, sectors - 1}) {
        SCOPED_TRACE(end);
        DamagedCopy copy(image);
        copy.Zero(0);
        ImageSource source(copy.path);
        source.SelectVolume(0, end, u"NTFS");
        g_SelectedVolumeGeometry = VolumeGeometry{};
        ASSERT_EQ(ReadVolumeGeometry(), 1) << static_cast<int>(LastVolumeGeometryError());
        // 4096-byte clusters over 512-byte sectors give 8 sectors per cluster.
        EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, 8u);
        EXPECT_EQ(g_SelectedVolumeGeometry.mftStart, 4u * 8);
    }
}

TEST(VolumeGeometryBackups, NtfsWithoutMftRecordUsesTheMirrorAndWithoutEitherKeepsTheLayout) {
    const std::string image = NtfsImage("ntfs-c4k", 16u << 20, {"-c", "4096"});
    const Fsstat fs = RunFsstat(image, 512);
    DamagedCopy copy(image);
    // Eight 512-byte sectors are one 4096-byte cluster, the whole MFT start cluster.
    copy.Zero(fs.values.at("First Cluster of MFT") * 8, 8);
    ImageSource source(copy.path);
    source.SelectVolume(0, (16u << 20) / 512, u"NTFS");
    ASSERT_EQ(ReadVolumeGeometry(), 1);
    // With the MFT record gone, mftStart reads as 0 while the mirror's place is still reported.
    EXPECT_EQ(g_SelectedVolumeGeometry.mftStart, 0u);
    EXPECT_EQ(g_SelectedVolumeGeometry.mftMirrStart, fs.values.at("First Cluster of MFT Mirror") * 8);
    // Without either record the boot sector's layout still stands, with
    // both places 0: a formatted scan needs nothing else.
    copy.Zero(fs.values.at("First Cluster of MFT Mirror") * 8, 8);
    g_SelectedVolumeGeometry = VolumeGeometry{};
    ASSERT_EQ(ReadVolumeGeometry(), 1);
    EXPECT_EQ(g_SelectedVolumeGeometry.mftStart, 0u);
    EXPECT_EQ(g_SelectedVolumeGeometry.mftMirrStart, 0u);
    EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, 8u);
    EXPECT_EQ(uint64_t{g_SelectedVolumeGeometry.mftRecordSectors} * 512, fs.values.at("Size of MFT Entries"));
    EXPECT_EQ(uint64_t{g_SelectedVolumeGeometry.indexRecordSectors} * 512, fs.values.at("Size of Index Records"));
    // With the first boot sector lost as well, the backup's.
    copy.Zero(0);
    g_SelectedVolumeGeometry = VolumeGeometry{};
    ASSERT_EQ(ReadVolumeGeometry(), 1);
    EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, 8u);
    EXPECT_EQ(g_SelectedVolumeGeometry.mftStart + g_SelectedVolumeGeometry.mftMirrStart, 0u);
    // Without any boot sector nothing is read.
    copy.Zero((16u << 20) / 512 - 1);
    EXPECT_EQ(ReadVolumeGeometry(), 0);
    EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::NoBootSector);
}

TEST(VolumeGeometryBackups, Fat32BadFirstSectorOrFatUsesBackupAtSix) {
    const std::string image = FatImage("fat32-64m", 64u << 20, {"-F", "32", "-s", "1"});
    const Fsstat fs = RunFsstat(image, 512);
    {
        DamagedCopy copy(image);
        copy.Zero(0);
        ImageSource source(copy.path);
        // The end is given as 0 here. The FAT32 reads still succeed, so these cases get their
        // layout from the boot sectors.
        source.SelectVolume(0, 0, u"FAT32");
        ASSERT_EQ(ReadVolumeGeometry(), 1);
        EXPECT_EQ(g_SelectedVolumeGeometry.fat2Start, fs.ranges.at("FAT 1").first);
    }
    {
        // The first sector is valid but names the wrong FAT size: the second
        // FAT is not where it says, the backup's values are taken.
        DamagedCopy copy(image);
        // Offset 0x24 of a FAT32 boot sector holds the sectors per FAT, little-endian; 16 puts the
        // computed second FAT in the wrong place, so the expected FAT 1 start proves the backup's
        // values were used.
        WriteAt(copy.path, 0x24, std::string("\x10\x00\x00\x00", 4));
        ImageSource source(copy.path);
        source.SelectVolume(0, 0, u"FAT32");
        ASSERT_EQ(ReadVolumeGeometry(), 1);
        EXPECT_EQ(g_SelectedVolumeGeometry.fat2Start, fs.ranges.at("FAT 1").first);
    }
}

TEST(VolumeGeometryFailures, Refusals) {
    const std::string fat16 = FatImage("fat16-64m", 64u << 20, {"-F", "16", "-s", "4"});
    {
        // A FAT16 boot sector without its signature zeroes the whole block.
        DamagedCopy copy(fat16);
        // Bytes 510 and 511 hold the boot sector signature.
        WriteAt(copy.path, 510, std::string("\0\0", 2));
        ImageSource source(copy.path);
        source.SelectVolume(0, 0, u"FAT16");
        // A marker that a failed read must clear along with the rest of the block.
        g_SelectedVolumeGeometry.mftStart = 5;
        EXPECT_EQ(ReadVolumeGeometry(), 0);
        EXPECT_EQ(g_SelectedVolumeGeometry.mftStart, 0u);
        EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::NoBootSector);
    }
    {
        // A cluster size of 0 is refused rather than divided by later.
        DamagedCopy copy(fat16);
        // Offset 0x0D holds the sectors per cluster.
        WriteAt(copy.path, 0x0D, std::string("\0", 1));
        ImageSource source(copy.path);
        source.SelectVolume(0, 0, u"FAT16");
        EXPECT_EQ(ReadVolumeGeometry(), 0);
        EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::BadParameters);
    }
    {
        ImageSource source(fat16);
        // FileSystemName knows FAT12, yet ReadVolumeGeometry refuses it with UnknownFileSystem.
        source.SelectVolume(0, 0, u"FAT12");
        EXPECT_EQ(ReadVolumeGeometry(), 0);
        EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::UnknownFileSystem);
        // A 512-byte volume read as a 4096-byte source.
        source.SelectVolume(0, 0, u"FAT16");
        g_BytesPerSector = 4096;
        EXPECT_EQ(ReadVolumeGeometry(), 0);
        EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::SectorSizeMismatch);
        g_BytesPerSector = 512;
        // A start beyond 32 bits is refused, not wrapped.
        source.SelectVolume(0x100000000ull, 0, u"FAT16");
        EXPECT_EQ(ReadVolumeGeometry(), 0);
        EXPECT_EQ(LastVolumeGeometryError(), VolumeGeometryError::BeyondAddressRange);
    }
}

// ---- the file-system kind and the one volume description ----

TEST(FileSystemNames, TheKindIsParsedWhenTheNameIsSet) {
    struct Case {
        const char16_t* name;
        FileSystemKind kind;
    };
    // Parsing is exact: a lower-case name, a trailing space, a bare "FAT" or an empty name all
    // give None.
    const Case cases[] = {
        {u"FAT12", FileSystemKind::Fat12}, {u"FAT16", FileSystemKind::Fat16}, {u"FAT32", FileSystemKind::Fat32},
        {u"NTFS", FileSystemKind::Ntfs},   {u"ntfs", FileSystemKind::None},   {u"NTFS ", FileSystemKind::None},
        {u"FAT", FileSystemKind::None},    {u"exFAT", FileSystemKind::None},  {u"UNKNOWN", FileSystemKind::None},
        {u"", FileSystemKind::None},
    };
    FileSystemName name;
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to a char for the trace, which is enough for these ASCII names.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        name = c.name;
        EXPECT_EQ(name.Text(), c.name);
        EXPECT_EQ(name.Kind(), c.kind);
        EXPECT_EQ(name.IsFat(), c.kind != FileSystemKind::None && c.kind != FileSystemKind::Ntfs);
        EXPECT_EQ(name.IsNtfs(), c.kind == FileSystemKind::Ntfs);
        // Each known kind maps back to exactly the text it was parsed from.
        if (c.kind != FileSystemKind::None) EXPECT_EQ(FileSystemKindName(c.kind), c.name);
    }
    name = u"NTFS";
    // Clearing resets the kind as well as the text.
    name.clear();
    EXPECT_EQ(name.Kind(), FileSystemKind::None);
    EXPECT_TRUE(name.Text().empty());
}

// A disk image that holds the cached volume name at sector start.
std::string VolumeOnDisk(const std::string& name, const std::string& volume, uint64_t start) {
    return CachedFixture("geometry-" + name + "-at-" + std::to_string(start) + ".img", [&](const std::string& path) {
        MakeSparseFile(path, start * 512 + FileSize(volume));
        CopyInto(path, start * 512, volume);
    });
}

// Tuples let one EXPECT_EQ compare every field and print them all when they differ.
auto ValuesOf(const NtfsVolume& v) {
    return std::tuple(v.devicePath, v.volumeStart, v.bytesPerSector, v.sectorsPerCluster, v.recordBytes,
                      v.indexRecordBytes, v.mftStart, v.mftMirrStart, v.volumeSectors);
}
auto ValuesOf(const FatLayout& l) {
    return std::tuple(int(l.type), l.sectorSize, l.sectorsPerCluster, l.sectorsPerFat, l.fat1Start, l.dataBaseSector,
                      l.rootDirectory, l.rootDirSectors, l.endSector, l.devicePath, l.clusterLimit);
}

// The scan and the savers read a volume that starts inside a disk as the
// scan copy of its geometry describes it, and agree on every value.
TEST(ScanVolume, ScanAndSaversReadTheVolumeTheScanCopyDescribes) {
    constexpr uint64_t kStart = 2048;
    const uint64_t bytes = 16u << 20;
    const std::string image = NtfsImage("ntfs-c4k", bytes, {"-c", "4096"});
    const Fsstat fs = RunFsstat(image, 512);
    ImageSource source(VolumeOnDisk("ntfs-c4k", image, kStart));
    // The end is the sector after the volume's last, as a partition table gives it.
    source.SelectVolume(kStart, kStart + bytes / 512, u"NTFS");
    ASSERT_EQ(ReadVolumeGeometry(), 1);
    g_ScanVolumeGeometry = VolumeGeometry{};
    TakeSelectedVolumeForScan();
    // Checks that the scan copy is a byte-for-byte copy of the selected block.
    EXPECT_EQ(std::memcmp(&g_ScanVolumeGeometry, &g_SelectedVolumeGeometry, sizeof(VolumeGeometry)), 0);
    EXPECT_EQ(g_ScanFileSystem.Kind(), FileSystemKind::Ntfs);

    NtfsVolume scanned;
    ASSERT_TRUE(ScanNtfsVolume(scanned));
    EXPECT_EQ(scanned.volumeStart, kStart);
    EXPECT_EQ(scanned.sectorsPerCluster, 8u);
    EXPECT_EQ(scanned.recordBytes, fs.values.at("Size of MFT Entries"));
    // The scan reports absolute disk sectors: kStart plus the volume-relative MFT sector.
    EXPECT_EQ(scanned.mftStart, kStart + fs.values.at("First Cluster of MFT") * 8);
    EXPECT_EQ(scanned.mftMirrStart, kStart + fs.values.at("First Cluster of MFT Mirror") * 8);
    EXPECT_EQ(scanned.volumeSectors, bytes / 512);  // with the backup boot sector

    // A file system clicked in the partition list since changes the selected
    // block, not the volume whose records the result shows.
    g_SelectedVolumeGeometry.dataBaseSector = 0;
    ResultTree tree;
    const SaveRequest request = CurrentSaveRequest(tree, nullptr, std::string(), 0, false);
    const NtfsVolume& saved = request.ntfs.volume;
    EXPECT_EQ(request.sourceFileSystem, FileSystemKind::Ntfs);
    EXPECT_EQ(ValuesOf(saved), ValuesOf(scanned));
}

TEST(ScanVolume, FatScanAndSaverShareOneLayout) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char16_t* fileSystem;
        FatType type;
    };
    const Case cases[] = {
        {"fat16-64m", {"-F", "16", "-s", "4"}, u"FAT16", FatType::Fat16},
        {"fat32-64m", {"-F", "32", "-s", "1"}, u"FAT32", FatType::Fat32},
    };
    constexpr uint64_t kStart = 63;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = FatImage(c.name, 64u << 20, c.args);
        const Fsstat fs = RunFsstat(image, 512);
        ImageSource source(VolumeOnDisk(c.name, image, kStart));
        source.SelectVolume(kStart, kStart + (64u << 20) / 512, c.fileSystem);
        ASSERT_EQ(ReadVolumeGeometry(), 1);
        // The scan copy's NTFS fields are not the FAT volume's to change.
        g_ScanVolumeGeometry = VolumeGeometry{};
        // A marker that taking a FAT volume for the scan must leave the copy's NTFS fields as they
        // were.
        g_ScanVolumeGeometry.mftStart = 1234;
        TakeSelectedVolumeForScan();
        EXPECT_EQ(g_ScanVolumeGeometry.mftStart, 1234u);
        EXPECT_EQ(g_ScanVolumeGeometry.fat2Start, g_SelectedVolumeGeometry.fat2Start);
        EXPECT_EQ(g_ScanFileSystem.Text(), c.fileSystem);

        FatLayout layout;
        ASSERT_TRUE(ScanFatLayout(layout));
        EXPECT_EQ(layout.type, c.type);
        EXPECT_EQ(layout.fat1Start, kStart + fs.ranges.at("FAT 0").first);
        // ClusterSector(2) is the absolute first sector of the cluster area, the relative fsstat
        // value plus kStart.
        EXPECT_EQ(layout.ClusterSector(2), kStart + fs.ranges.at("Cluster Area").first);
        const auto root = fs.ranges.at("Root Directory");
        // FAT32 has no fixed root area, so its count is 0; FAT16's is fsstat's inclusive range
        // length.
        EXPECT_EQ(layout.rootDirSectors, c.type == FatType::Fat32 ? 0u : root.second - root.first + 1);

        ResultTree tree;
        const SaveRequest request = CurrentSaveRequest(tree, nullptr, std::string(), 0, false);
        EXPECT_EQ(ValuesOf(request.fat.layout), ValuesOf(layout));
        // The saver's second FAT start is also absolute, offset by kStart.
        EXPECT_EQ(request.fat.fat2Start, kStart + fs.ranges.at("FAT 1").first);
    }
}

}  // namespace
}  // namespace velm
