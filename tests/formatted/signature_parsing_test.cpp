// The signature scans' parsing of single sectors and records: file records,
// the folder entries of index records, FAT32 backup boot sectors, and the
// file system number of a partition list's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/fat/formatted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"

namespace velm {
namespace {

// Builds a 1024-byte record whose size field at 0x1C reads little-endian 0x0400 = 1024 and whose
// last two bytes of each 512-byte sector hold the same value, then breaks one rule at a time.
TEST(SignatureParsing, FileRecordTestWantsSaneSizesAndEqualSequenceNumbers) {
    std::vector<uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[0x1C] = 0x00;
    r[0x1D] = 0x04;  // 1024
    r[510] = r[1022] = 0x12;
    r[511] = r[1023] = 0x34;
    EXPECT_TRUE(LooksLikeFileRecord(r.data()));
    // Only the second sector's last bytes change, so they no longer match the first sector's 0x12
    // 0x34.
    r[1023] = 0x35;  // a torn write
    EXPECT_FALSE(LooksLikeFileRecord(r.data()));
    r[1023] = 0x34;
    // The size becomes 0x0401 = 1025, which is rejected though the sector bytes match again.
    r[0x1C] = 0x01;  // not a multiple of 512
    EXPECT_FALSE(LooksLikeFileRecord(r.data()));
}

TEST(SignatureParsing, IndexFolderEntriesStopAtNamesOutsideTheRecord) {
    std::vector<uint8_t> r(4096, 0);
    std::memcpy(r.data(), "INDX", 4);
    // The first-entry field is relative to 0x18, so 0x18 + 0x28 = 0x40.
    r[0x18] = 0x28;  // first entry at 0x40
    r[0x20] = 0xE8;
    r[0x21] = 0x0F;  // 4072 + 0x18 = 4096
    // Writes one entry: reference at +0, entry length at +8, parent at +0x10, flag 0x10000000 at
    // +0x48 for a folder, name length at +0x50 and UTF-16 name from +0x52, with the name cut off
    // at the buffer's end.
    auto entry = [&](size_t at, uint32_t ref, uint32_t parent, const std::u16string& name, bool folder, uint16_t len) {
        std::memcpy(&r[at], &ref, 4);
        std::memcpy(&r[at + 8], &len, 2);
        std::memcpy(&r[at + 0x10], &parent, 4);
        const uint32_t flags = folder ? 0x10000000 : 0;
        std::memcpy(&r[at + 0x48], &flags, 4);
        r[at + 0x50] = uint8_t(name.size());
        for (size_t i = 0; i < name.size() && at + 0x52 + 2 * i + 1 < r.size(); ++i) {
            r[at + 0x52 + 2 * i] = uint8_t(name[i]);
            r[at + 0x53 + 2 * i] = uint8_t(name[i] >> 8);
        }
    };
    // Entry lengths chain the entries: 0x40 + 0x68 = 0xA8 and 0xA8 + 0x70 = 0x118.
    entry(0x40, 70, 5, u"Docs", true, 0x68);
    entry(0xA8, 71, 5, u"file.txt", false, 0x70);
    entry(0x118, 72, 70, u"Sub", true, 0x68);
    entry(4096 - 0x58, 73, 5, u"TooLongForTheRecord", true, 0x68);  // its name runs past the end
    std::vector<std::pair<uint32_t, std::u16string>> seen;
    ForEachIndexFolderEntry(
        r, [&](const IndexFolderEntry& e) { seen.emplace_back(e.mftReference, std::u16string(e.name)); });
    // Only Docs and Sub are reported: file.txt lacks the folder flag, and the long name would end
    // past byte 4096.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<uint32_t, std::u16string>{70, u"Docs"}));
    EXPECT_EQ(seen[1], (std::pair<uint32_t, std::u16string>{72, u"Sub"}));
    // A zero entry length ends the walk.
    r[0x48] = r[0x49] = 0;
    seen.clear();
    ForEachIndexFolderEntry(r, [&](const IndexFolderEntry& e) { seen.emplace_back(e.mftReference, u""); });
    // Zeroing the length at 0x48, the first entry's +8, leaves Docs as the only entry seen.
    EXPECT_EQ(seen.size(), 1u);
}

TEST(SignatureParsing, Fat32BackupBootSectorIsNoSecondFileSystem) {
    FatBootCandidate a{}, b{};
    a.sector = 2048;
    b.sector = 2054;
    for (FatBootCandidate* c : {&a, &b}) {
        c->sectorsPerCluster = 8;
        c->sectorsPerFat = 1000;
        c->reservedSectors = 32;
        c->rootDirectory = 2;
        c->endSector = c->sector + 100000;
        std::copy_n(u"FAT32", 6, c->typeName);
    }
    // The candidate six sectors after another with equal geometry counts as its backup, but not
    // the reverse, and a differing cluster size breaks the match.
    EXPECT_TRUE(IsBackupOf(b, a));
    EXPECT_FALSE(IsBackupOf(a, b));
    b.sectorsPerCluster = 16;
    EXPECT_FALSE(IsBackupOf(b, a));
}

TEST(SignatureParsing, FileSystemNumberOfAPartitionListText) {
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 1 - NTFS"), 1);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 12 - FAT32"), 12);
    // A missing number, a non-digit, or one as large as 70000 all give 0.
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System"), 0);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System x - NTFS"), 0);
    EXPECT_EQ(FileSystemNumberFromPartitionName(u"File System 70000 - NTFS"), 0);
}

}  // namespace
}  // namespace velm
