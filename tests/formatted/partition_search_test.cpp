// Partition recovery on disks made and filled by the real tools: a disk whose
// partition table was zeroed, NTFS volumes whose first boot sector is lost, a
// disk of hostile sectors before a real volume, copies of a boot sector at
// the end of 32-bit sector numbers, a FAT volume without folders, and an NTFS
// volume image nested in a file of another NTFS volume. Each file system is
// listed where it lies, its dump lists its tree and the save engine gets the
// files' bytes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/fat/formatted_scan.h"
#include "engine/found/candidates.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/boot_sector.h"
#include "engine/volume/file_system_choice.h"
#include "platform/text.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/formatted/formatted_recovery_support.h"
#include "tests/formatted/found_tree.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::FoundTree;
using test::PlacedItem;
using test::formatted::Analysis;
using test::formatted::ExpectNtfsVolumeSaves;
using test::formatted::FormattedRecovery;
using test::formatted::NtfsAvailable;

TEST_F(FormattedRecovery, PartitionSearchFindsEveryFileSystemOfADiskWithoutTable) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::PartitionedDisk d = test::DiskWithZeroedTable();
    const uint64_t end = test::FileSize(d.image) / 512;
    {
        Analysis a(d.image, 0, end, u"FAT16");
        g_RangeScan = 1;
        HeadlessAnalysisHost& host = a.Run(FatPartitionSearchThreadProc);
        EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
        EXPECT_EQ(g_PartitionPass.load(), 1);
        // The FAT16 and the FAT32 volume, each once (no second one from the
        // FAT32 backup boot sector).
        int n = 0, fat32 = 0;
        for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next) {
            ++n;
            if (fs->startSector == 0) continue;  // an inferred one would start at 0
            const auto& part = std::u16string(fs->typeName) == u"FAT32" ? d.parts[1] : d.parts[0];
            EXPECT_EQ(+(fs->startSector), part.start);
            EXPECT_EQ(+(fs->endSector), part.start + part.sectors);
            EXPECT_EQ(+(fs->sectorsPerCluster), part.type == "FAT32" ? 2u : 4u);
            if (part.type == "FAT32") fat32 = n;
        }
        EXPECT_EQ(n, 2);
        ASSERT_NE(fat32, 0);
        // The second pass over the FAT32 volume lists its whole tree, root
        // included (only the table was lost).
        g_SourcePartitionName = FoundFileSystemText(fat32);
        EXPECT_EQ(g_SourcePartitionName, u"File System " + Utf8ToUtf16(std::to_string(fat32)) + u" - FAT32");
        ASSERT_TRUE(SelectFoundFileSystem(fat32));
        Analysis::CopySelection();
        HeadlessAnalysisHost& second = a.Run(FatPartitionSearchThreadProc);
        EXPECT_EQ(second.flags.analysisDone.load(), 1);
        EXPECT_EQ(g_CurrentVolumeIndex.load(), fat32);
        const FoundTree found(int16_t(fat32), kFatRootId);
        for (const PlacedItem& item : d.items) {
            SCOPED_TRACE(item.path);
            if (item.folder) {
                EXPECT_TRUE(found.folders.count(item.path));
            } else {
                ASSERT_TRUE(found.files.count(item.path));
                EXPECT_EQ(+(found.files.at(item.path)->size), item.size);
                EXPECT_TRUE(SavedFatEquals(found.files.at(item.path), test::ContentOf(item.path, item.size)));
            }
        }
    }
    {
        Analysis a(d.image, 0, end, u"NTFS");
        g_RangeScan = 1;
        g_PartitionPass = 1;  // the analysis page counts an NTFS search's pass
        a.Run(NtfsSignatureScanThreadProc);
        ASSERT_EQ(g_FileSystemCount, 1);
        const FileSystemCandidate* fs = g_FileSystemListHead;
        EXPECT_EQ(+(fs->startSector), d.parts[2].start);
        // NTFS counts its sectors without the backup boot sector in the last one.
        EXPECT_EQ(+(fs->endSector), d.parts[2].start + d.parts[2].sectors - 1);
        EXPECT_EQ(+(fs->sectorsPerCluster), 8u);
        g_SourcePartitionName = FoundFileSystemText(1);
        ASSERT_TRUE(SelectFoundFileSystem(1));
        Analysis::CopySelection();
        a.Run(NtfsPartitionDumpThreadProc);
        const FoundTree found(1, kNtfsRootId);
        EXPECT_TRUE(found.folders.count("Alpha/Beta/Gamma/Delta"));
        ASSERT_TRUE(found.files.count("Alpha/Beta/b.bin"));
        EXPECT_TRUE(SavedNtfsEquals(found.files.at("Alpha/Beta/b.bin"), test::ContentOf("Alpha/Beta/b.bin", 70000)));
    }
}

// A volume whose first sectors were overwritten keeps the backup of its boot
// sector in its last sector: the partition search lists the volume from where
// it began, with the backup's geometry, not a volume beginning at the backup;
// its dump lists its tree and a save gets its files back. Two NTFS partitions
// one after the other, with the first boot sector of either, both or neither
// zeroed: each volume is listed once (an intact one's backup is no second).
TEST_F(FormattedRecovery, PartitionSearchFindsNtfsVolumesWhoseFirstBootSectorIsLost) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::TwoNtfsDisk d = test::DiskWithTwoNtfsVolumes();
    const struct {
        const char* name;
        std::vector<size_t> lost;  // the partitions whose first sector is zeroed
    } cases[] = {
        {"both boot sectors intact", {}},
        {"the first volume's lost", {0}},
        {"the second volume's lost", {1}},
        {"both lost", {0, 1}},
    };
    test::TempDir dir;
    const std::string image = dir / "disk.img";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(d.image, image, std::filesystem::copy_options::overwrite_existing);
        for (const size_t k : c.lost) test::WriteAt(image, d.parts[k].start * 512, std::string(512, '\0'));
        const uint64_t end = test::FileSize(image) / 512;
        // The dump consumes the candidates: one search for each volume.
        for (size_t k = 0; k < d.parts.size(); ++k) {
            SCOPED_TRACE("file system " + std::to_string(k + 1));
            const test::ThreeFileSystemDisk::Part& part = d.parts[k];
            Analysis a(image, 0, end, u"NTFS");
            g_RangeScan = 1;
            g_PartitionPass = 1;
            a.Run(NtfsSignatureScanThreadProc);
            std::vector<const FileSystemCandidate*> systems;
            for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next) systems.push_back(fs);
            ASSERT_EQ(systems.size(), d.parts.size());
            ASSERT_EQ(g_FileSystemCount, int(d.parts.size()));
            const FileSystemCandidate* fs = systems[k];
            EXPECT_EQ(+(fs->startSector), part.start);
            // NTFS counts its sectors without the backup boot sector in the last one.
            EXPECT_EQ(+(fs->endSector), part.start + part.sectors - 1);
            EXPECT_EQ(+(fs->sectorsPerCluster), 8u);
            EXPECT_EQ(+(fs->mftRecordSectors), 2u);
            EXPECT_EQ(+(fs->indexRecordSectors), 8u);

            const int n = int(k + 1);
            g_SourcePartitionName = FoundFileSystemText(n);
            ASSERT_TRUE(SelectFoundFileSystem(n));
            Analysis::CopySelection();
            EXPECT_EQ(a.Run(NtfsPartitionDumpThreadProc).flags.analysisDone.load(), 1);
            const FoundTree found(int16_t(n), kNtfsRootId);
            std::map<std::string, std::string> expected;
            for (const PlacedItem& item : part.items) {
                SCOPED_TRACE(item.path);
                if (item.folder) {
                    EXPECT_TRUE(found.folders.count(item.path));
                    continue;
                }
                ASSERT_TRUE(found.files.count(item.path));
                EXPECT_EQ(+(found.files.at(item.path)->size), item.size);
                expected[item.path] = test::ContentOf(item.path, item.size);
            }
            // Every folder found its parent: nothing hangs under "Lost".
            for (const auto& [path, folder] : found.folders) EXPECT_NE(path.rfind("Lost/", 0), 0u) << path;
            for (const auto& [path, file] : found.files) EXPECT_NE(path.rfind("Lost/", 0), 0u) << path;
            // The volume's files and no other's, byte for byte.
            ExpectNtfsVolumeSaves(a, int16_t(n), expected);
        }
    }
}

TEST_F(FormattedRecovery, PartitionSearchAmidHostileSectorsFindsTheRealVolume) {
    const test::HostileFatDisk d = test::MakeHostileFatDisk();
    const uint64_t end = test::FileSize(d.image) / 512;
    Analysis a(d.image, 0, end, u"FAT16");
    g_RangeScan = 1;
    HeadlessAnalysisHost& host = a.Run(FatPartitionSearchThreadProc);
    EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
    // Every pair is a file system of its own, in the order of the disk; the
    // copies of the real boot sector place no folder, the real one places all
    // of its own.
    std::vector<const FileSystemCandidate*> systems;
    for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next) systems.push_back(fs);
    ASSERT_EQ(systems.size(), d.pairs + 1);
    ASSERT_EQ(g_FileSystemCount, int(d.pairs + 1));
    for (uint64_t i = 0; i < d.pairs; ++i) {
        ASSERT_EQ(+(systems[i]->startSector), d.pairsStart + 2 * i) << i;
        ASSERT_EQ(+(systems[i]->sectorsPerCluster), 1u) << i;
    }
    const int real = int(d.pairs + 1);
    EXPECT_EQ(+(systems.back()->startSector), d.volumeStart);
    EXPECT_EQ(+(systems.back()->sectorsPerCluster), 4u);
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next) {
        const uint64_t sector = f->recordSector;
        if (sector >= d.volumeStart)
            EXPECT_EQ(+(f->fileSystemNumber), uint32_t(real)) << sector;
        else if (sector >= d.stairsStart)
            EXPECT_EQ(+(f->fileSystemNumber), 0xFFFFFFFFu) << sector;
        else
            EXPECT_EQ(+(f->fileSystemNumber), uint32_t((sector - d.pairsStart) / 2 + 1)) << sector;
    }
    // The second pass lists the real volume's tree and gets its file back.
    g_SourcePartitionName = FoundFileSystemText(real);
    ASSERT_TRUE(SelectFoundFileSystem(real));
    Analysis::CopySelection();
    a.Run(FatPartitionSearchThreadProc);
    const FoundTree found(int16_t(real), kFatRootId);
    EXPECT_TRUE(found.folders.count("ALPHA/BETA"));
    ASSERT_TRUE(found.files.count("ALPHA/BETA/B.BIN"));
    EXPECT_TRUE(SavedFatEquals(found.files.at("ALPHA/BETA/B.BIN"), test::ContentOf("ALPHA/BETA/B.BIN", d.fileSize)));
}

// Sector numbers of the search are 32-bit: a boot sector whose volume would
// end past them is no candidate, also when it is a copy of one that fitted.
TEST_F(FormattedRecovery, CopiesOfABootSectorEndWhereTheirVolumeLeaves32BitSectors) {
    const std::string source = test::CachedFixture("fat16-boot-copies-source.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeFat(p, {"-F", "16"});
    });
    const std::string boot = test::ReadFileBytes(source, 0, 512);
    const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
    const uint64_t total = FatTotalSectors(b, boot.size());
    // Copies at four sectors in a row: the first two volumes end at the last
    // 32-bit sector or before it, the other two after it.
    const uint64_t first = 0xFFFFFFFFull - total - 1;
    test::TempDir dir;
    const std::string image = dir / "copies.img";
    test::MakeSparseFile(image, (first + 16) * 512);
    for (uint64_t i = 0; i < 4; ++i) test::WriteAt(image, (first + i) * 512, boot);
    Analysis a(image, first - 4, first + 12, u"FAT16");
    g_RangeScan = 1;
    a.Run(FatPartitionSearchThreadProc);
    EXPECT_EQ(g_BootCandidateCount, 2);
    EXPECT_EQ(g_FileSystemListHead, nullptr);
}

// A FAT volume that holds files in its root only has no directory cluster to
// match: its boot sector still founds a file system when its layout fits the
// range and its first FAT begins with its media byte.
TEST_F(FormattedRecovery, FatBootSectorWithoutFoldersIsListedWhenItsFatChecksOut) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::ThreeFileSystemDisk d = test::DiskWithThreeFileSystems();
    const test::ThreeFileSystemDisk::Part& fat16 = d.Of("FAT16");
    // The FAT16 volume alone, as sectors [pad, pad + size) of an image. The
    // search reads 520 sectors at a time: with a pad of 519 the first FAT
    // lies in the block after the boot sector's.
    test::TempDir dir;
    const std::string volume = test::ReadFileBytes(d.image, fat16.start * 512, fat16.sectors * 512);
    const uint32_t reserved = uint8_t(volume[0x0E]) + 256u * uint8_t(volume[0x0F]);
    const struct {
        const char* name;
        uint64_t pad;
        bool changeMediaByte;
        uint64_t endCut;  // sectors left out at the range's end
        bool listed;
    } cases[] = {
        {"intact", 64, false, 0, true},
        {"FAT without the media byte", 64, true, 0, false},
        {"range ending inside the volume", 64, false, 1, false},
        {"intact, first FAT in the next block", 519, false, 0, true},
        {"FAT without the media byte in the next block", 519, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t pad = c.pad;
        const uint32_t fat1 = uint32_t(pad) + reserved;
        const std::string image = dir / (std::string(c.name) + ".img");
        test::MakeSparseFile(image, (pad + fat16.sectors + 64) * 512);
        test::WriteAt(image, pad * 512, volume);
        if (c.changeMediaByte) test::WriteAt(image, uint64_t(fat1) * 512, std::string(1, char(0xF0)));
        Analysis a(image, 0, pad + fat16.sectors - c.endCut, u"FAT16");
        g_RangeScan = 1;
        a.Run(FatPartitionSearchThreadProc);
        if (!c.listed) {
            EXPECT_EQ(g_FileSystemListHead, nullptr);
            continue;
        }
        ASSERT_NE(g_FileSystemListHead, nullptr);
        ASSERT_EQ(g_FileSystemListHead->next, nullptr);
        EXPECT_EQ(+(g_FileSystemListHead->startSector), pad);
        EXPECT_EQ(+(g_FileSystemListHead->endSector), pad + fat16.sectors);
        EXPECT_EQ(+(g_FileSystemListHead->fat1Start), fat1);
        // Its root files come back.
        g_SourcePartitionName = FoundFileSystemText(1);
        ASSERT_TRUE(SelectFoundFileSystem(1));
        Analysis::CopySelection();
        a.Run(FatPartitionSearchThreadProc);
        const FoundTree found(1, kFatRootId);
        for (const PlacedItem& item : fat16.items) {
            SCOPED_TRACE(item.path);
            ASSERT_TRUE(found.files.count(item.path));
            EXPECT_TRUE(SavedFatEquals(found.files.at(item.path), test::ContentOf(item.path, item.size)));
        }
    }
}

TEST_F(FormattedRecovery, NestedNtfsImageKeepsItsRecordsApart) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::NestedNtfs n = test::NtfsWithNestedImage();
    const uint64_t end = test::FileSize(n.image) / 512;
    for (int chosen : {1, 2}) {
        SCOPED_TRACE(chosen);
        Analysis a(n.image, 0, end, u"NTFS");
        g_RangeScan = 1;
        g_PartitionPass = 1;
        a.Run(NtfsSignatureScanThreadProc);
        ASSERT_EQ(g_FileSystemCount, 2);
        EXPECT_EQ(+(g_FileSystemListHead->startSector), 0u);
        EXPECT_GT(+(g_FileSystemListHead->next->startSector), 0u);
        g_SourcePartitionName = FoundFileSystemText(chosen);
        ASSERT_TRUE(SelectFoundFileSystem(chosen));
        Analysis::CopySelection();
        a.Run(NtfsPartitionDumpThreadProc);
        const FoundTree found(int16_t(chosen), kNtfsRootId);
        const auto& mine = chosen == 1 ? n.outerItems : n.innerItems;
        const auto& theirs = chosen == 1 ? n.innerItems : n.outerItems;
        for (const PlacedItem& item : mine) {
            SCOPED_TRACE(item.path);
            if (item.folder) {
                EXPECT_TRUE(found.folders.count(item.path));
            } else {
                ASSERT_TRUE(found.files.count(item.path));
                EXPECT_TRUE(SavedNtfsEquals(found.files.at(item.path), test::ContentOf(item.path, item.size)));
            }
        }
        for (const PlacedItem& item : theirs) {
            SCOPED_TRACE(item.path);
            EXPECT_FALSE(found.folders.count(item.path));
            EXPECT_FALSE(found.files.count(item.path));
        }
        EXPECT_EQ(found.files.count("inner.img"), chosen == 1 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace velm
