/*
 * Runs ScanPartitions over disk images made with sfdisk, sgdisk and the mkfs tools, or written
 * byte by byte, and checks three things: what it leaves in g_DiskPartitionTables, the tree items
 * it asks for and the notes it reports. Each test builds an image and keeps an ImageSource on it
 * alive across the scan. It then compares Table() with expectations, often derived from what mmls
 * lists for the same image. The fixture resets the globals before each test, and Record installs
 * hooks that collect item texts and notes. WriteGpt lays out GUID tables by hand for 4096-byte
 * sectors, many entries and odd header fields.
 */
#include "engine/volume/partition_discovery.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "storage/source_state.h"
#include "tests/engine_core/image_source.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using namespace velm::test;

// One listed partition as name, start sector and end sector. The defaulted == lets whole vectors
// be compared with EXPECT_EQ.
struct Found {
    std::u16string name;
    uint32_t start, end;
    bool operator==(const Found&) const = default;
};

// Each UTF-16 unit is narrowed to one char, which reads right for the ASCII names used here, so
// failures print legibly.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << std::string(f.name.begin(), f.name.end()) << " " << f.start << "-" << f.end;
}

// Also checks that each entry's index field matches its place in the table.
std::vector<Found> Table(int disk = 0) {
    std::vector<Found> out;
    const DiskPartitionTable& t = g_DiskPartitionTables[disk];
    for (uint32_t i = 0; i < t.partitionCount; ++i) {
        EXPECT_EQ(t.entries[i].index, i);
        out.push_back({t.fileSystemNames[i], t.entries[i].startSector, t.entries[i].endSector});
    }
    return out;
}

struct MmlsPartition {
    uint64_t start, length;
    std::string description;
};

// The partitions mmls of The Sleuth Kit lists (tables and gaps left out).
std::vector<MmlsPartition> Mmls(const std::string& image, uint32_t sectorSize = 512) {
    const std::string out = RunToolOrThrow({"mmls", "-b", std::to_string(sectorSize), image});
    std::vector<MmlsPartition> parts;
    // Captures slot, start, end, length and description from each numbered mmls row.
    std::regex line(R"(^\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s*(.*)$)");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        // A slot column of Meta marks table rows and ------- marks unallocated gaps, so only
        // partitions remain.
        if (m[1] == "Meta" || m[1] == "-------") continue;
        // The end column is dropped. Tests form an exclusive end as start plus length, so 2048 +
        // 32768 gives 34816.
        parts.push_back({std::stoull(m[2]), std::stoull(m[4]), m[5]});
    }
    return parts;
}

// Makes a sparse file of the given size and runs the mkfs command with the path appended as its
// last argument.
std::string Volume(const TempDir& dir, const std::string& name, uint64_t bytes, const std::vector<std::string>& mkfs) {
    const std::string path = dir / name;
    MakeSparseFile(path, bytes);
    std::vector<std::string> argv = mkfs;
    argv.push_back(path);
    RunToolOrThrow(argv);
    return path;
}

// Reads the 64-bit little-endian word at 0x28 of the NTFS boot sector, the volume's total sector
// count. The loop takes byte 7 first so that byte 0 ends lowest.
uint64_t NtfsTotal(const std::string& image, uint64_t offsetBytes) {
    const std::string b = ReadFileBytes(image, offsetBytes + 0x28, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
}

// Three primaries (FAT16, NTFS, NTFS in a Linux-type partition) and an
// extended chain of three logicals (FAT32, an empty type 0x01, exFAT in 0x07).
std::string MbrDisk() {
    // The primaries start at 2048, 34816 and 67584 and the extended partition at 100352. Each
    // logical starts 2048 sectors after its extended boot record: records at 100352, 184320 and
    // 202752 and logicals at 102400, 186368 and 204800. Only the type 0x01 logical gets no volume.
    return CachedFixture("partitions-mbr.img", [](const std::string& path) {
        MakeSparseFile(path, 200u << 20);
        Sfdisk(path,
               "label: dos\n"
               "start=2048, size=32768, type=6\n"
               "size=32768, type=7\n"
               "size=32768, type=83\n"
               "type=5\n"
               "size=81920, type=c\n"
               "size=16384, type=1\n"
               "size=16384, type=7\n");
        TempDir dir;
        CopyInto(path, 2048ull * 512, Volume(dir, "p1", 32768ull * 512, {"mkfs.fat", "-F", "16"}));
        CopyInto(path, 34816ull * 512, Volume(dir, "p2", 32768ull * 512, {"mkntfs", "-F", "-q"}));
        CopyInto(path, 67584ull * 512, Volume(dir, "p3", 32768ull * 512, {"mkntfs", "-F", "-q"}));
        CopyInto(path, 102400ull * 512, Volume(dir, "l5", 81920ull * 512, {"mkfs.fat", "-F", "32", "-s", "1"}));
        CopyInto(path, 204800ull * 512, Volume(dir, "l7", 16384ull * 512, {"mkfs.exfat"}));
    });
}

class PartitionsTest : public ::testing::Test {
protected:
    // ScanPartitions writes into these globals, so each test starts from empty tables and no drive
    // letter.
    void SetUp() override {
        for (auto& t : g_DiskPartitionTables) t = DiskPartitionTable{};
        g_SourceDriveLetter = 0;
    }
    PartitionScanHooks hooks;
    std::vector<std::u16string> items;
    std::vector<PartitionNote> notes;
    // The item hook returns 1000 plus the number it is given, so a test can see which handle was
    // stored. The notes hook keeps every note in order.
    void Record() {
        hooks.addItem = [this](int, uint32_t number, const std::u16string& text) {
            items.push_back(text);
            return static_cast<TreeItemHandle>(1000 + number);
        };
        hooks.note = [this](const PartitionNote& n) { notes.push_back(n); };
    }
};

TEST_F(PartitionsTest, MbrWithExtendedChainMatchesMmls) {
    const std::string disk = MbrDisk();
    const auto mmls = Mmls(disk);
    ASSERT_EQ(mmls.size(), 6u);
    ImageSource source(disk);
    Record();
    ASSERT_EQ(ScanPartitions(0, 0, 1, &hooks), 1);
    auto end = [&](size_t i) { return static_cast<uint32_t>(mmls[i].start + mmls[i].length); };
    auto start = [&](size_t i) { return static_cast<uint32_t>(mmls[i].start); };
    const std::vector<Found> expected{
        {u"FAT16", start(0), end(0)}, {u"NTFS", start(1), end(1)},
        {u"NTFS", start(2), end(2)},   // type 0x83 holding NTFS
        {u"FAT32", start(3), end(3)},  // logicals: absolute starts
        {u"FAT16", start(4), end(4)},  // logical type 0x01
        {u"NTFS", start(5), end(5)},   // exFAT in 0x07
    };
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(items, (std::vector<std::u16string>{u"Partition - 1 ( FAT16 )", u"Partition - 2 ( NTFS )",
                                                  u"Partition - 3 ( NTFS )", u"Partition - 4 ( FAT32 )",
                                                  u"Partition - 5 ( FAT16 )", u"Partition - 6 ( NTFS )"}));
    // Entry 1, the second partition, holds 1001, so the hook got number 1 for it although its text
    // says 2.
    EXPECT_EQ(g_DiskPartitionTables[0].entries[1].treeItem, 1001u);
    EXPECT_TRUE(notes.empty());
}

// The three partitions sit at 2048, 6144 and 10240, 4096 sectors each, and hold no volumes. Only
// the type 0x06 one at 10240 is listed, while a type 0x01 logical in MbrDisk is.
TEST_F(PartitionsTest, PrimaryOfTypeOneAndUnknownTypesAreNotListed) {
    TempDir dir;
    const std::string disk = dir / "d.img";
    MakeSparseFile(disk, 16u << 20);
    Sfdisk(disk, "label: dos\nstart=2048, size=4096, type=1\nsize=4096, type=83\nsize=4096, type=6\n");
    ImageSource source(disk);
    ASSERT_EQ(ScanPartitions(0, 0, 0), 1);
    // The FAT16-typed one without a boot sector still counts by its type.
    EXPECT_EQ(Table(), (std::vector<Found>{{u"FAT16", 10240, 14336}}));
}

std::string GptDisk() {
    return CachedFixture("partitions-gpt.img", [](const std::string& path) {
        // Partitions 1, 2, 4 and 5 start at 2048, 83968, 116736 and 133120, and partition 4 gets
        // no volume.
        MakeSparseFile(path, 100u << 20);
        // Entry 3 stays empty: entries after it still count.
        Sgdisk(path, {"-n", "1:2048:+40M", "-t", "1:0700", "-n", "2:0:+16M", "-t", "2:0700", "-n", "4:0:+8M", "-t",
                      "4:8300", "-n", "5:0:+8M", "-t", "5:0700"});
        TempDir dir;
        CopyInto(path, 2048ull * 512, Volume(dir, "p1", 81920ull * 512, {"mkfs.fat", "-F", "32", "-s", "1"}));
        CopyInto(path, 83968ull * 512, Volume(dir, "p2", 32768ull * 512, {"mkntfs", "-F", "-q"}));
        CopyInto(path, 133120ull * 512, Volume(dir, "p5", 16384ull * 512, {"mkntfs", "-F", "-q"}));
    });
}

TEST_F(PartitionsTest, GptMatchesMmlsAndSkipsEmptyEntries) {
    const std::string disk = GptDisk();
    const auto mmls = Mmls(disk);
    // mmls lists all four, so mmls[3] is partition 5 and partition 4 is absent from the
    // expectation.
    ASSERT_EQ(mmls.size(), 4u);
    ImageSource source(disk);
    Record();
    ASSERT_EQ(ScanPartitions(0, 0, 1, &hooks), 1);
    // NTFS entries end where the volume's own total says, not at the partition's end.
    const std::vector<Found> expected{
        {u"FAT32", static_cast<uint32_t>(mmls[0].start), static_cast<uint32_t>(mmls[0].start + mmls[0].length)},
        {u"NTFS", static_cast<uint32_t>(mmls[1].start),
         static_cast<uint32_t>(mmls[1].start + NtfsTotal(disk, mmls[1].start * 512))},
        {u"NTFS", static_cast<uint32_t>(mmls[3].start),
         static_cast<uint32_t>(mmls[3].start + NtfsTotal(disk, mmls[3].start * 512))},
    };
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(items.size(), 3u);
    // A logical drive gets no items.
    items.clear();
    // With a drive letter set the scan fills the same table but asks for no items.
    g_SourceDriveLetter = 'C';
    ASSERT_EQ(ScanPartitions(0, 0, 1, &hooks), 1);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(Table(), expected);
}

// Each volume is the whole image with no partition table, so it starts at sector 0. The NTFS case
// ends one sector short of the image: 32768 - 1 = 32767.
TEST_F(PartitionsTest, LoneVolumes) {
    TempDir dir;
    struct Case {
        const char* what;
        uint64_t bytes;
        std::vector<std::string> mkfs;
        std::u16string name;
        uint32_t end;
    };
    const Case cases[] = {
        // Under 32 MiB the total is in the 16-bit field at 0x13.
        {"small FAT16", 20u << 20, {"mkfs.fat", "-F", "16"}, u"FAT16", (20u << 20) / 512},
        {"FAT16", 64u << 20, {"mkfs.fat", "-F", "16"}, u"FAT16", (64u << 20) / 512},
        {"FAT32", 64u << 20, {"mkfs.fat", "-F", "32", "-s", "1"}, u"FAT32", (64u << 20) / 512},
        {"NTFS", 16u << 20, {"mkntfs", "-F", "-q"}, u"NTFS", (16u << 20) / 512 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = Volume(dir, "v.img", c.bytes, c.mkfs);
        ImageSource source(image);
        items.clear();
        Record();
        ASSERT_EQ(ScanPartitions(0, 0, 1, &hooks), 1);
        EXPECT_EQ(Table(), (std::vector<Found>{{c.name, 0, c.end}}));
        EXPECT_EQ(items.size(), 1u);
        // The image is deleted before the next case makes one under the same name.
        std::remove(image.c_str());
    }
}

TEST_F(PartitionsTest, NoSignatureLeavesTheTable) {
    TempDir dir;
    const std::string disk = dir / "blank.img";
    MakeSparseFile(disk, 1u << 20);
    // The table is filled by hand first, to see that a scan finding nothing leaves it as it was.
    g_DiskPartitionTables[0].partitionCount = 1;
    g_DiskPartitionTables[0].fileSystemNames[0] = u"NTFS";
    ImageSource source(disk);
    EXPECT_EQ(ScanPartitions(0, 0, 1), 0);
    EXPECT_EQ(g_DiskPartitionTables[0].partitionCount, 1u);
    EXPECT_EQ(ScanPartitions(40, 0, 1), 0);  // no such disk
}

TEST_F(PartitionsTest, CyclicExtendedChainEnds) {
    TempDir dir;
    const std::string disk = dir / "cyclic.img";
    // A fresh copy of MbrDisk, so the cached image stays untouched.
    MakeSparseFile(disk, FileSize(MbrDisk()));
    CopyInto(disk, 0, MbrDisk());
    // The last extended record (at 202752) names the first one (offset 0) as its next.
    std::string next(16, '\0');
    // An entry with only its type byte set, to 0x05 as the sfdisk script gives the extended
    // partition. Its relative start of 0 names the first record.
    next[4] = 0x05;
    // Written as the second entry of the record at 202752, the one that links to a next record.
    WriteAt(disk, 202752ull * 512 + 0x1BE + 16, next);
    ImageSource source(disk);
    Record();
    ASSERT_EQ(ScanPartitions(0, 0, 0, &hooks), 1);
    // All six partitions are still listed once, and exactly one note reports the loop.
    EXPECT_EQ(Table().size(), 6u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].problem, PartitionProblem::ExtendedChainLoop);
}

// ---------------------------------------------------------------------------
// Hand-made GUID partition tables: 4096-byte sectors, many entries, crafted headers.

uint32_t Crc32(const std::string& data) {
    // Bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start and a final
    // inversion, as GPT uses. 0u - (crc & 1) is all ones only when the low bit is set, so the
    // polynomial is xored in only then.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes v little-endian, low byte first; Put64 does the same with eight bytes.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put64(std::string& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// First and last LBA, both inclusive.
struct GptPart {
    uint64_t first, last;
};

// A protective MBR, a GPT header at LBA 1 and its entry array at LBA 2.
void WriteGpt(const std::string& disk, uint32_t sectorSize, uint64_t diskSectors, const std::vector<GptPart>& parts,
              uint32_t entryCount = 128, uint32_t entryBytes = 128) {
    std::string mbr(512, '\0');
    // One entry of type 0xEE from LBA 1 over the rest of the disk, capped to the 32-bit size
    // field, with the 0x55 0xAA signature. It is 512 bytes at byte 0 whatever the sector size.
    mbr[0x1BE + 4] = static_cast<char>(0xEE);
    Put32(mbr, 0x1BE + 8, 1);
    Put32(mbr, 0x1BE + 12, static_cast<uint32_t>(std::min<uint64_t>(diskSectors - 1, 0xFFFFFFFFu)));
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    WriteAt(disk, 0, mbr);
    // The header keeps entryBytes as passed, but the array uses 128-byte entries when that is 0 or
    // over 4096. Crafted headers can so disagree with their array.
    const uint32_t storedBytes = (entryBytes == 0 || entryBytes > 4096) ? 128 : entryBytes;
    std::string entries(size_t{entryCount} * storedBytes, '\0');
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t at = i * storedBytes;
        // Basic data partition type, any unique id.
        const unsigned char type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
        entries.replace(at, 16, reinterpret_cast<const char*>(type), 16);
        // Unique ids differ per entry, and first and last LBA go at 0x20 and 0x28.
        Put64(entries, at + 16, 0x1122334455667788ull + i);
        Put64(entries, at + 24, 0x99AABBCCDDEEFF00ull);
        Put64(entries, at + 0x20, parts[i].first);
        Put64(entries, at + 0x28, parts[i].last);
    }
    // Rounds up: 128 entries of 128 bytes are 16384 bytes, which is 32 sectors of 512 or 4 of
    // 4096.
    const uint64_t arraySectors = (entries.size() + sectorSize - 1) / sectorSize;
    std::string header(sectorSize, '\0');
    header.replace(0, 8, "EFI PART");
    // Next come header size 92, own LBA 1, backup at the last sector, the usable range around the
    // array, disk id, array LBA 2, count, entry size and array CRC.
    Put32(header, 8, 0x00010000);
    Put32(header, 12, 92);
    Put64(header, 0x18, 1);
    Put64(header, 0x20, diskSectors - 1);
    Put64(header, 0x28, 2 + arraySectors);
    Put64(header, 0x30, diskSectors - 2 - arraySectors);
    Put64(header, 0x38, 0x0123456789ABCDEFull);
    Put64(header, 0x40, 0xFEDCBA9876543210ull);
    Put64(header, 0x48, 2);
    Put32(header, 0x50, entryCount);
    Put32(header, 0x54, entryBytes);
    Put32(header, 0x58, Crc32(entries));
    // The header CRC is taken last, over 92 bytes while its own field is still zero. Anything
    // written to the header later is not covered.
    Put32(header, 0x10, Crc32(header.substr(0, 92)));
    WriteAt(disk, sectorSize, header);
    WriteAt(disk, 2ull * sectorSize, entries);
}

// The boot sector of a 16 MiB FAT16 volume (its total in the 16-bit field).
constexpr uint32_t kFatBootTotal = 32768;
std::string FatBoot(const TempDir& dir) {
    // Only the boot sector is kept. Copied to a partition's start, it makes a FAT16 volume
    // claiming 32768 sectors however small the partition is.
    return ReadFileBytes(Volume(dir, "f.img", uint64_t{kFatBootTotal} * 512, {"mkfs.fat", "-F", "16"}), 0, 512);
}

TEST_F(PartitionsTest, GptWith4096ByteSectors) {
    TempDir dir;
    const std::string disk = dir / "g4k.img";
    const uint64_t sectors = (64u << 20) / 4096;
    MakeSparseFile(disk, sectors * 4096);
    // Six partitions: entries 4 and 5 lie past the first 512 bytes of their sector.
    std::vector<GptPart> parts;
    // Six 2048-sector partitions from LBA 256. With 32 entries per 4096-byte sector, entry 4
    // starts at byte 4 × 128 = 512.
    for (uint64_t i = 0; i < 6; ++i) parts.push_back({256 + i * 2048, 256 + i * 2048 + 2047});
    WriteGpt(disk, 4096, sectors, parts);
    // One NTFS volume with 4096-byte sectors, copied to every partition.
    const std::string ntfs = Volume(dir, "n.img", 2048ull * 4096, {"mkntfs", "-F", "-q", "-s", "4096"});
    for (const auto& p : parts) CopyInto(disk, p.first * 4096, ntfs);
    const auto mmls = Mmls(disk, 4096);
    ASSERT_EQ(mmls.size(), 6u);
    ImageSource source(disk, 4096);
    ASSERT_EQ(ScanPartitions(0, 0, 0), 1);
    const auto table = Table();
    ASSERT_EQ(table.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(table[i].name, u"NTFS");
        EXPECT_EQ(table[i].start, mmls[i].start);
        // NtfsTotal reads the volume's own count, here in 4096-byte sectors.
        EXPECT_EQ(table[i].end, mmls[i].start + NtfsTotal(disk, mmls[i].start * 4096));
    }
}

TEST_F(PartitionsTest, MoreThanTheTableHoldsIsCutAndNoted) {
    TempDir dir;
    const std::string disk = dir / "many.img";
    const uint64_t sectors = 56u << 11;  // 56 MiB: the last volume's 16 MiB end on the disk
    MakeSparseFile(disk, sectors * 512);
    std::vector<GptPart> parts;
    // Thirty 2048-sector partitions from 2048, each given only the FAT16 boot sector. Each claims
    // 32768 sectors, so the 26th, at 53248, ends at 86016.
    for (uint64_t i = 0; i < 30; ++i) parts.push_back({2048 + i * 2048, 2048 + i * 2048 + 2047});
    WriteGpt(disk, 512, sectors, parts);
    const std::string boot = FatBoot(dir);
    for (const auto& p : parts) WriteAt(disk, p.first * 512, boot);
    ImageSource source(disk);
    Record();
    ASSERT_EQ(ScanPartitions(0, 0, 1, &hooks), 1);
    // Only 26 are kept and given items, and the last note says the table is full.
    EXPECT_EQ(g_DiskPartitionTables[0].partitionCount, 26u);
    EXPECT_EQ(items.size(), 26u);
    EXPECT_EQ(Table().back(), (Found{u"FAT16", 2048 + 25 * 2048, 2048 + 25 * 2048 + kFatBootTotal}));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().problem, PartitionProblem::TableFull);
}

TEST_F(PartitionsTest, CraftedGptHeaders) {
    TempDir dir;
    const std::string boot = FatBoot(dir);
    struct Case {
        const char* what;
        uint32_t entryCount, entryBytes;
        uint64_t headerAt;  // where the protective entry says the header is
        size_t expected;
    };
    // 49152 sectors: the volume at 4096 ends at 36864, inside the disk.
    const uint64_t sectors = 24u << 11;  // the second 16 MiB volume ends on the disk
    // With entry size 1000 the array has 1000-byte entries, but the scan steps by 128 bytes. It
    // meets a zeroed second entry and lists one partition.
    const Case cases[] = {
        {"entry size 0 is taken as 128", 128, 0, 1, 2},
        {"entry size 1000 is taken as 128", 128, 1000, 1, 1},
        {"entry size 1024 steps by 1024", 128, 1024, 1, 2},
        {"entry size 0x80000000 is taken as 128", 128, 0x80000000u, 1, 2},
        {"entry count beyond what is read", 0xFFFFFFFFu, 128, 1, 2},
        {"header past the disk", 128, 128, sectors + 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir / "crafted.img";
        MakeSparseFile(disk, sectors * 512);
        // For the huge-count case the array is built for 128 entries.
        WriteGpt(disk, 512, sectors, {{2048, 4095}, {4096, 6143}}, c.entryCount == 0xFFFFFFFFu ? 128 : c.entryCount,
                 c.entryBytes);
        if (c.entryCount == 0xFFFFFFFFu) {
            // The count is overwritten after WriteGpt stored the header CRC, so that CRC no longer
            // covers it.
            std::string count(4, '\xFF');
            WriteAt(disk, 512 + 0x50, count);
        }
        std::string at(4, '\0');
        // The protective entry's start LBA is rewritten in every case; with headerAt 1 it stays as
        // written.
        Put32(at, 0, static_cast<uint32_t>(c.headerAt));
        WriteAt(disk, 0x1BE + 8, at);
        WriteAt(disk, 2048ull * 512, boot);
        WriteAt(disk, 4096ull * 512, boot);
        ImageSource source(disk);
        ASSERT_EQ(ScanPartitions(0, 0, 0), 1);
        EXPECT_EQ(Table().size(), c.expected);
        std::remove(disk.c_str());
    }
}

TEST_F(PartitionsTest, ValuesBeyond32BitsAreReportedNotWrapped) {
    TempDir dir;
    const std::string disk = dir / "far.img";
    MakeSparseFile(disk, 1u << 20);
    std::string mbr(512, '\0');
    // A primary FAT32 partition whose end lies past 2^32 sectors.
    mbr[0x1BE + 4] = 0x0C;
    std::string v(4, '\0');
    Put32(v, 0, 0xFFFFF000u);
    mbr.replace(0x1BE + 8, 4, v);
    Put32(v, 0, 0x10000u);
    mbr.replace(0x1BE + 12, 4, v);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    WriteAt(disk, 0, mbr);
    ImageSource source(disk);
    Record();
    ASSERT_EQ(ScanPartitions(0, 0, 0, &hooks), 1);
    EXPECT_TRUE(Table().empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].problem, PartitionProblem::BeyondAddressRange);
    EXPECT_EQ(notes[0].sector, 0xFFFFF000u);
}

// Table words that point past the disk: an sgdisk-made GPT and an
// sfdisk-made MBR with an extended chain, edited. A partition that starts or
// ends past the disk is not listed, and a first LBA whose byte offset wraps 64
// bits (2^55 + 2048 would be sector 2048, where a real volume starts) is not
// read as that sector: it is not read at all.
TEST_F(PartitionsTest, PartitionsThatStartOrEndPastTheDiskAreNotListed) {
    TempDir dir;
    // A 32768-sector FAT16 volume, copied to partitions 1 and 2.
    const std::string fat = Volume(dir, "fat.img", 32768ull * 512, {"mkfs.fat", "-F", "16"});
    struct Expected {
        std::vector<Found> listed;
        std::vector<std::pair<PartitionProblem, uint64_t>> notes;
    };
    constexpr uint64_t kGptSectors = 96u << 11;  // 96 MiB
    const std::string gpt = dir / "gpt.img";
    MakeSparseFile(gpt, kGptSectors * 512);
    // With 96 MiB = 196608 sectors, partitions 1 to 4 start at 2048, 34816, 67584 and 100352, each
    // 32768 sectors.
    Sgdisk(gpt, {"-n", "1:2048:+16M", "-t", "1:0700", "-n", "2:0:+16M", "-t", "2:0700", "-n", "3:0:+16M", "-t",
                 "3:0700", "-n", "4:0:+16M", "-t", "4:0700"});
    CopyInto(gpt, 2048ull * 512, fat);
    // Partition 2's volume claims 80 MiB and so reaches past the disk's end.
    CopyInto(gpt, 34816ull * 512, fat);
    std::string v(8, '\0');
    // Zeroing the 16-bit total at 0x13 and writing 163840 into the 32-bit one at 0x20 makes the
    // volume end at 34816 + 163840 = 198656, past 196608.
    WriteAt(gpt, 34816ull * 512 + 0x13, std::string(2, '\0'));
    Put32(v, 0, 80u << 11);
    WriteAt(gpt, 34816ull * 512 + 0x20, v.substr(0, 4));
    // Entries 3 and 4 (at LBA 2, 128 bytes each): past 2^55, and past the disk.
    Put64(v, 0, (1ull << 55) + 2048);
    // These entry edits come after sgdisk stored the array CRC, which then no longer matches them.
    WriteAt(gpt, 2 * 512 + 2 * 128 + 0x20, v);
    Put64(v, 0, kGptSectors + 100);
    WriteAt(gpt, 2 * 512 + 3 * 128 + 0x20, v);
    // Entries 3 and 4 name no sector of the disk: nothing is read for them.
    const Expected gptExpected{{{u"FAT16", 2048, 2048 + 32768}}, {{PartitionProblem::BeyondDiskEnd, 34816}}};

    // 32768 sectors, with partitions at 2048, 6144 and 10240 and the extended one from 14336 to
    // the end.
    constexpr uint64_t kMbrSectors = 16u << 11;  // 16 MiB
    const std::string mbr = dir / "mbr.img";
    MakeSparseFile(mbr, kMbrSectors * 512);
    Sfdisk(mbr,
           "label: dos\n"
           "start=2048, size=4096, type=6\n"
           "start=6144, size=4096, type=c\n"
           "start=10240, size=4096, type=7\n"
           "start=14336, type=5\n"
           "size=4096, type=6\n");
    // The FAT32 primary starts past the disk, the NTFS one ends past it, and
    // the logical partition of the extended boot record (at 14336, its entry
    // relative to it) ends past it.
    Put32(v, 0, kMbrSectors + 10);
    // Second entry's start becomes 32778.
    WriteAt(mbr, 0x1BE + 16 + 8, v.substr(0, 4));
    Put32(v, 0, kMbrSectors);
    // Third entry's length becomes 32768, so it ends at 43008.
    WriteAt(mbr, 0x1BE + 32 + 12, v.substr(0, 4));
    // The logical's start, relative to 14336, is read from its extended boot record rather than
    // assumed.
    const std::string at = ReadFileBytes(mbr, 14336ull * 512 + 0x1BE + 8, 4);
    uint32_t logicalStart = 0;
    for (int i = 3; i >= 0; --i) logicalStart = (logicalStart << 8) | static_cast<uint8_t>(at[i]);
    Put32(v, 0, kMbrSectors);
    WriteAt(mbr, 14336ull * 512 + 0x1BE + 12, v.substr(0, 4));
    // The FAT16 primary holds no volume and ends by its partition length. Notes come in table
    // order and carry the start of each dropped partition.
    const Expected mbrExpected{{{u"FAT16", 2048, 2048 + 4096}},
                               {{PartitionProblem::BeyondDiskEnd, kMbrSectors + 10},
                                {PartitionProblem::BeyondDiskEnd, 10240},
                                {PartitionProblem::BeyondDiskEnd, 14336 + logicalStart}}};

    // Each image gets fresh notes and hooks, and its notes are reduced to problem and sector.
    for (const auto& [disk, expected] : {std::pair{gpt, gptExpected}, std::pair{mbr, mbrExpected}}) {
        SCOPED_TRACE(disk);
        ImageSource source(disk);
        notes.clear();
        Record();
        ASSERT_EQ(ScanPartitions(0, 0, 0, &hooks), 1);
        EXPECT_EQ(Table(), expected.listed);
        std::vector<std::pair<PartitionProblem, uint64_t>> got;
        for (const PartitionNote& n : notes) got.push_back({n.problem, n.sector});
        EXPECT_EQ(got, expected.notes);
    }
}

}  // namespace
}  // namespace velm
