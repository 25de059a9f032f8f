// Formatted and partition recovery on volumes made and filled by the real
// tools: an NTFS volume formatted again with mkntfs -Q, FAT16 and FAT32
// volumes formatted again with mkfs.fat, a disk whose partition table was
// zeroed, and an NTFS volume image nested in a file of another NTFS volume.
// What the scans find is checked against what was put on the volumes and
// against fls of the volume before it was formatted; the save engine gets the
// files' bytes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/volume/boot_sector.h"
#include "engine/found/candidates.h"
#include "engine/save/copy_progress.h"
#include "engine/fat/deleted_scan.h"
#include "engine/fat/formatted_scan.h"
#include "engine/volume/file_system_choice.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/fat_saver.h"
#include "engine/save/ntfs_saver.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/formatted/found_tree.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::PlacedItem;

// The program state one analysis starts from, and its end.
class Analysis {
public:
    Analysis(const std::string& image, uint64_t start, uint64_t end, const std::u16string& fileSystem)
        : source_(image, 512, start), useBridge_(&bridge_) {
        g_SourceEndSector = int64_t(end);
        g_SourceFileSystem = fileSystem;
        g_RangeScan = 0;
        g_PartitionPass = 0;
        g_ReplayingScanLog = 0;
        g_FoundDataSize = 0;
    }
    ~Analysis() {
        FreeAllCandidates();
        FreeFolderList();
        FreeFileList();
        g_RangeScan = 0;
        g_PartitionPass = 0;
        g_FormattedScan = 0;
    }
    // What the analysis page does before a volume's worker starts.
    bool SelectVolume() {
        if (!ReadVolumeGeometry()) return false;
        CopySelection();
        return true;
    }
    static void CopySelection() {
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
        g_ScanFileSystem = g_SourceFileSystem;
    }
    HeadlessAnalysisHost& Run(ScanWorker worker) {
        host_ = std::make_unique<HeadlessAnalysisHost>();
        host_->Run(std::move(worker));
        return *host_;
    }
    ScriptedBridge& bridge() { return bridge_; }

private:
    test::ScopedImageSource source_;
    ScriptedBridge bridge_;
    ScopedBridge useBridge_;
    std::unique_ptr<HeadlessAnalysisHost> host_;
};

using test::FoundTree;

// Folder inodes of a volume as fls lists them.
std::map<std::string, uint64_t> FlsFolders(const std::string& image) {
    std::map<std::string, uint64_t> inodes;
    for (const test::FlsEntry& e : test::ListWithFls(image, false))
        if (e.type == "d/d") inodes[e.path] = e.inode;
    return inodes;
}

// NTFS volume `volume` ticked at its root and saved into a fresh folder: the
// save says it completed and writes the expected files (by path), byte for
// byte, and no other but the volume's own ($MFT, ...); every file of the
// lists lies in a folder of the result tree.
void ExpectNtfsVolumeSaves(Analysis& a, int16_t volume, const std::map<std::string, std::string>& expected) {
    ResultTree tree;
    const TreeItem root = FillResultTree(tree, FileSystemKind::Ntfs, volume);
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        EXPECT_TRUE(f->parentId == kNtfsRootId || tree.ItemOfFolder(f->parentId) != 0)
            << test::RecordName(f->ansiName, f->wideName);
    }
    TickTreeItem(tree, root, true, volume);
    test::TempDir target;
    HeadlessCopyProgress progress;
    ResetSaveRequest();
    ResetCopyErrorFlags();
    SaveRequest request = CurrentSaveRequest(tree, &progress, target.path(), volume, true);
    CalculateSelectionSize(request);
    a.bridge().Clear();
    SaveFilesThreadProc(request);
    const auto messages = a.bridge().Asked(PromptKind::Message);
    EXPECT_TRUE(!messages.empty() && messages.back().text == kSaveCompletedText);
    std::set<std::string> paths, expectedPaths;
    for (const auto& [path, bytes] : expected) expectedPaths.insert(path);
    for (const auto& [path, bytes] : test::FilesBelow(target.path())) {
        if (path.substr(path.rfind('/') + 1)[0] == '$') continue;
        paths.insert(path);
        EXPECT_TRUE(expected.count(path) && bytes == expected.at(path)) << path;
    }
    EXPECT_EQ(paths, expectedPaths);
}

class FormattedRecovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {}
    test::TempDir out_;
    bool SavedNtfsEquals(const FileRecord* f, const std::string& expected) {
        return test::SavedNtfsEquals(f, expected, out_.path());
    }
    bool SavedFatEquals(const FileRecord* f, const std::string& expected) {
        return test::SavedFatEquals(f, expected, out_.path());
    }
};

bool NtfsAvailable() { return test::NtfsMountUnavailableReason().empty(); }

TEST_F(FormattedRecovery, NtfsFormattedAgainGivesBackTheOldTree) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::FormattedVolume v = test::FormattedNtfs();
    const std::map<std::string, uint64_t> flsFolders = FlsFolders(v.before);
    Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"NTFS");
    ASSERT_TRUE(a.SelectVolume());
    g_FormattedScan = 1;
    HeadlessAnalysisHost& host = a.Run(NtfsSignatureScanThreadProc);
    EXPECT_EQ(host.flags.analysisDone.load(), 1);
    EXPECT_EQ(g_CurrentVolumeIndex.load(), 1);
    EXPECT_EQ(g_FileSystemCount, 1);

    const FoundTree found(1, kNtfsRootId);
    for (const PlacedItem& item : v.items) {
        SCOPED_TRACE(item.path);
        if (item.folder) {
            ASSERT_TRUE(found.folders.count(item.path));
            // The folders keep the MFT numbers they had before the format.
            EXPECT_EQ(+(found.folders.at(item.path)->ownId), flsFolders.at(item.path));
            continue;
        }
        ASSERT_TRUE(found.files.count(item.path));
        const FileRecord* f = found.files.at(item.path);
        EXPECT_EQ(+(f->size), item.size);
        EXPECT_NE(+(f->recordSector), 0u);
        EXPECT_TRUE(SavedNtfsEquals(f, test::ContentOf(item.path, item.size)));
    }
    // Every record once: the $MFTMirr's copies of the first records are not
    // listed again, and no file stands beside the "Lost" folder.
    std::multiset<std::pair<uint32_t, std::string>> files;
    for (const FileRecord* f = g_FileListHead; f; f = f->next)
        files.insert({f->parentId, test::RecordName(f->ansiName, f->wideName)});
    for (const char* name : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$UpCase"})
        EXPECT_EQ(files.count({kNtfsRootId, name}), 1u) << name;
    EXPECT_EQ(files.count({kNtfsRootId, "Lost"}), 0u);
    for (const auto& file : files) EXPECT_EQ(files.count(file), 1u) << file.second;
    // The candidates were consumed; the result shows file system 1.
    EXPECT_EQ(g_FolderCandidateHead, nullptr);
    EXPECT_EQ(g_FolderCandidateTail, nullptr);
    EXPECT_EQ(g_FolderCandidateCount, 0);
    EXPECT_EQ(g_FileCandidateHead, nullptr);
}

TEST_F(FormattedRecovery, TornRecordsAreSkippedAndABootSectorWithoutClustersEndsNoSearch) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::FormattedVolume v = test::FormattedNtfs();
    // The formatted volume at sector 2048 of a disk; before it, at sector
    // 100, a copy of its boot sector that says 0 sectors per cluster.
    constexpr uint64_t kStart = 2048;
    test::TempDir dir;
    const std::string disk = dir / "disk.img";
    test::MakeSparseFile(disk, kStart * 512 + test::FileSize(v.after));
    test::CopyInto(disk, kStart * 512, v.after);
    std::string boot = test::ReadFileBytes(v.after, 0, 512);
    boot[0x0D] = 0;
    test::WriteAt(disk, 100 * 512, boot);
    const uint64_t end = test::FileSize(disk) / 512;

    // The files found, by path, with the sector of their record (read before
    // the analysis frees its lists).
    auto search = [&](std::map<std::string, uint32_t>* files) {
        Analysis a(disk, 0, end, u"NTFS");
        g_RangeScan = 1;
        g_PartitionPass = 1;
        a.Run(NtfsSignatureScanThreadProc);
        EXPECT_EQ(g_BootCandidateCount, 3);  // the copy, the volume's own and its backup
        ASSERT_EQ(g_FileSystemCount, 1);
        EXPECT_EQ(+(g_FileSystemListHead->startSector), kStart);
        g_SourcePartitionName = FoundFileSystemText(1);
        ASSERT_TRUE(SelectFoundFileSystem(1));
        Analysis::CopySelection();
        a.Run(NtfsPartitionDumpThreadProc);
        for (const auto& [path, f] : FoundTree(1, kNtfsRootId).files) (*files)[path] = f->recordSector;
    };
    std::map<std::string, uint32_t> clean;
    search(&clean);
    ASSERT_TRUE(clean.count("Alpha/a.bin"));
    ASSERT_TRUE(clean.count("Alpha/Beta/b.bin"));
    const uint64_t sector = clean.at("Alpha/a.bin");
    // A torn write: the record's second sector does not carry its sequence number.
    std::string end2 = test::ReadFileBytes(disk, sector * 512 + 1022, 2);
    end2[0] = char(end2[0] ^ 0x5A);
    test::WriteAt(disk, sector * 512 + 1022, end2);
    std::map<std::string, uint32_t> torn;
    search(&torn);
    EXPECT_FALSE(torn.count("Alpha/a.bin"));
    EXPECT_TRUE(torn.count("Alpha/Beta/b.bin"));
}

class FatFormatted : public FormattedRecovery, public ::testing::WithParamInterface<bool> {};

TEST_P(FatFormatted, OldDirectoriesComeBackAsDirFoldersWithTheirFiles) {
    const test::FormattedVolume v = test::FormattedFat(GetParam());
    Analysis a(v.after, 0, test::FileSize(v.after) / 512, GetParam() ? u"FAT32" : u"FAT16");
    ASSERT_TRUE(a.SelectVolume());
    g_FormattedScan = 1;
    // An NTFS formatted scan before it showed file system 1; this result
    // lists its folders as volume 0 and shows that one.
    g_CurrentVolumeIndex = 1;
    HeadlessAnalysisHost& host = a.Run(FatFormattedScanThreadProc);
    EXPECT_EQ(host.flags.analysisDone.load(), 1);
    EXPECT_EQ(g_CurrentVolumeIndex.load(), 0);

    const FoundTree found(0, kFatRootId);
    // The root directory was cleared: the top-level folders are "Dir" + a
    // number, everything below them has its names.
    std::map<std::string, std::string> topLevel;  // old name -> Dir name
    for (const PlacedItem& item : v.items) {
        const size_t slash = item.path.find('/');
        if (slash == std::string::npos) continue;
        const std::string top = item.path.substr(0, slash), rest = item.path.substr(slash + 1);
        SCOPED_TRACE(item.path);
        if (!topLevel.count(top)) {
            for (const auto& [path, folder] : found.folders)
                if (path.rfind("Dir", 0) == 0 && path.find('/') == std::string::npos &&
                    (found.folders.count(path + "/" + rest) || found.files.count(path + "/" + rest)))
                    topLevel[top] = path;
        }
        ASSERT_TRUE(topLevel.count(top));
        const std::string path = topLevel[top] + "/" + rest;
        if (item.folder) {
            EXPECT_TRUE(found.folders.count(path));
            continue;
        }
        ASSERT_TRUE(found.files.count(path));
        const FileRecord* f = found.files.at(path);
        EXPECT_EQ(+(f->size), item.size);
        EXPECT_TRUE(SavedFatEquals(f, test::ContentOf(item.path, item.size)));
    }
    // Empty folders come back too, as Dir folders under the root.
    int dirs = 0;
    for (const auto& [path, folder] : found.folders) dirs += path.rfind("Dir", 0) == 0 && folder->parentId == 0;
    EXPECT_EQ(dirs, 3);  // ALPHA, EMPTY, MANY
}

INSTANTIATE_TEST_SUITE_P(Fat16AndFat32, FatFormatted, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FAT32" : "FAT16"; });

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

// The deleted-data scans that find nothing hand over to the signature scans.
TEST_F(FormattedRecovery, DeletedScansThatFindNothingSwitchToFormattedRecovery) {
    {
        const test::FormattedVolume v = test::FormattedFat(false);
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        HeadlessAnalysisHost& host = a.Run(FatDeletedScanThreadProc);
        EXPECT_EQ(host.Recorded().handOvers, 1);
        ASSERT_FALSE(a.bridge().Asked().empty());
        EXPECT_EQ(a.bridge().Asked()[0].text,
                  u"Switching to Formatted data recovery for Lost files && folders. This will take long time.");
        EXPECT_EQ(host.flags.analysisDone.load(), 1);
        const FoundTree found(0, kFatRootId);
        EXPECT_EQ(found.folders.count("Lost"), 1u);
        bool beta = false;
        for (const auto& [path, folder] : found.folders)
            beta |= path.size() > 11 && path.substr(path.size() - 11) == "/BETA/GAMMA";
        EXPECT_TRUE(beta);
    }
    if (!NtfsAvailable()) return;
    {
        const test::FormattedVolume v = test::FormattedNtfs();
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"NTFS");
        ASSERT_TRUE(a.SelectVolume());
        NtfsVolume volume;
        ASSERT_TRUE(ScanNtfsVolume(volume));
        // An $MFT whose run list could not be read: the walk finds nothing.
        const MftRunList empty;
        HeadlessAnalysisHost host;
        host.Run([&](AnalysisHost& h) { RunNtfsDeletedScan(h, volume, empty); });
        EXPECT_EQ(host.Recorded().handOvers, 1);
        EXPECT_EQ(g_FormattedScan.load(), 1);
        EXPECT_EQ(host.flags.analysisDone.load(), 1);
        const FoundTree found(1, kNtfsRootId);
        EXPECT_TRUE(found.files.count("Alpha/Beta/Gamma/Delta/d.bin"));
    }
}

// mtools keeps an 8.3 name whose base or extension is all in lower case in
// capitals, with the case flags of byte 0x0C and no long name. The deleted
// scan lists every name as fls lists it; once the volume is formatted again,
// the formatted scan gives the old folder's files the same names; and the
// saver writes the files under them.
TEST_F(FormattedRecovery, ShortNamesTakeTheCaseTheirFlagsGive) {
    const test::FormattedVolume v = test::CaseFlaggedFat();
    std::set<std::string> fls, flsSub;
    for (const test::FlsEntry& e : test::ListWithFls(v.before, false)) {
        if (e.type == "v/v" || e.type == "V/V") continue;
        fls.insert(e.path);
        if (e.path.rfind("sub/", 0) == 0) flsSub.insert(e.path.substr(4));
    }
    ASSERT_TRUE(fls.count("sub/readme.txt") && fls.count("sub/notes.TXT") && fls.count("sub/DATA.bin"));
    {
        Analysis a(v.before, 0, test::FileSize(v.before) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        a.Run(FatDeletedScanThreadProc);
        const FoundTree found(0, kFatRootId);
        std::set<std::string> listed;
        for (const auto& [path, folder] : found.folders) listed.insert(path);
        for (const auto& [path, file] : found.files) listed.insert(path);
        EXPECT_EQ(listed, fls);
        EXPECT_TRUE(listed.count("_one.txt")) << "a deleted name keeps its underscore";
        for (const PlacedItem& item : v.items) {
            if (item.folder || item.path == "gone.txt") continue;
            SCOPED_TRACE(item.path);
            ASSERT_TRUE(found.files.count(item.path));
            EXPECT_TRUE(SavedFatEquals(found.files.at(item.path), test::ContentOf(item.path, item.size)));
        }
    }
    {
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        g_FormattedScan = 1;
        a.Run(FatFormattedScanThreadProc);
        const FoundTree found(0, kFatRootId);
        std::set<std::string> inDir;
        for (const auto& [path, file] : found.files) {
            const size_t slash = path.find('/');
            if (path.rfind("Dir", 0) == 0 && slash != std::string::npos) inDir.insert(path.substr(slash + 1));
        }
        EXPECT_EQ(inDir, flsSub);
    }
}

// ---- folders whose parents run in a circle ----

uint32_t Le16At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t Le32At(const std::string& b, size_t at) { return Le16At(b, at) | Le16At(b, at + 2) << 16; }
std::string Le64Bytes(uint64_t value) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[size_t(i)] = char(value >> (8 * i));
    return out;
}

// ---- media of copied sectors ----

// A disk whose reads are counted, standing in for disk 0 for the object's life.
class CountedDisk {
public:
    CountedDisk(const std::string& image, uint64_t endSector) {
        auto device = std::make_shared<Counting>(OpenSourceFile(image));
        device_ = device.get();
        ResetDevicePathTable();
        path_ = g_DevicePathTable[0];
        RegisterTestDevice(path_, device);
        CloseDeviceHandle();
        g_SelectedDevice = 0;
        g_SourceIsDiskImage = 0;
        g_BytesPerSector = 512;
        g_SourceStartSector = 0;
        g_SourceEndSector = int64_t(endSector);
    }
    ~CountedDisk() {
        RegisterTestDevice(path_, nullptr);
        CloseDeviceHandle();
        g_SourceEndSector = 0;
    }
    uint64_t Reads() const { return device_->reads; }

private:
    struct Counting final : BlockDevice {
        explicit Counting(std::shared_ptr<BlockDevice> inner) : inner(std::move(inner)) {
            if (!this->inner) throw std::runtime_error("cannot open the image");
        }
        int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
            ++reads;
            return inner->ReadAt(buffer, length, offset);
        }
        uint64_t Size() const override { return inner->Size(); }
        uint32_t LogicalSectorSize() const override { return inner->LogicalSectorSize(); }
        std::shared_ptr<BlockDevice> inner;
        std::atomic<uint64_t> reads{0};
    };
    Counting* device_ = nullptr;
    std::string path_;
};

// Copies of the boot sector and of the root folder's record of a fresh
// mkntfs volume, every 16 sectors, then that volume: every copy holds the
// records after it, none of them proves its folders. The search reads the
// disk once (in the sector reader's pieces of 40 sectors), the index records
// it found and nothing for each copy and folder, and finds the volume alone.
TEST_F(FormattedRecovery, SearchOverCopiesOfABootSectorAndAFolderRecordReadsTheDiskOnce) {
    const std::string volume = test::CachedFixture("ntfs-16m-fresh.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeNtfs(p, {"-Q", "-s", "512", "-c", "4096"});
    });
    const std::string bytes = test::ReadFileBytes(volume);
    const uint64_t rootSector = uint64_t(Le32At(bytes, 0x30)) * 8 + 5 * 2;  // record 5 of 1 KiB records
    ASSERT_EQ(bytes.compare(rootSector * 512, 4, "FILE"), 0);
    constexpr uint64_t kCopies = 512, kVolumeStart = kCopies * 16;
    test::TempDir dir;
    const std::string disk = dir / "copies.img";
    test::MakeSparseFile(disk, kVolumeStart * 512 + bytes.size());
    for (uint64_t i = 0; i < kCopies; ++i) {
        test::WriteAt(disk, i * 16 * 512, bytes.substr(0, 512));
        test::WriteAt(disk, (i * 16 + 1) * 512, bytes.substr(rootSector * 512, 1024));
    }
    test::CopyInto(disk, kVolumeStart * 512, volume);
    const uint64_t end = test::FileSize(disk) / 512;

    CountedDisk source(disk, end);
    g_SourceFileSystem = u"NTFS";
    g_RangeScan = 1;
    g_PartitionPass = 1;
    g_ReplayingScanLog = 0;
    HeadlessAnalysisHost host;
    host.Run(NtfsSignatureScanThreadProc);
    EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
    EXPECT_GE(g_BootCandidateCount, int(kCopies + 1));
    ASSERT_EQ(g_FileSystemCount, 1);
    EXPECT_EQ(+(g_FileSystemListHead->startSector), kVolumeStart);
    EXPECT_EQ(+(g_FileSystemListHead->endSector), kVolumeStart + Le32At(bytes, 0x28));
    int copiedRoots = 0;
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next) {
        copiedRoots += f->recordSector < kVolumeStart;
        EXPECT_EQ(+(f->fileSystemNumber), 1u);
    }
    EXPECT_EQ(copiedRoots, int(kCopies));
    EXPECT_LE(source.Reads(), (end + 39) / 40 + uint64_t(g_IndexRecordCount) + 64);
    FreeAllCandidates();
    g_RangeScan = 0;
    g_PartitionPass = 0;
}

// Every 16 sectors the boot sector of a fresh mkntfs volume, its total
// sectors half the disk, a copy of the root folder's record whose index
// allocation lies at a cluster of its own (LCN 517 + 2n for copy n, 8
// sectors a cluster) and the root's index record where those clusters meet
// it: each folder a group of its own that every earlier copy may prove.
std::string RootCopiesOfOwnClusters(const test::TempDir& dir, uint64_t copies) {
    const std::string volume = test::CachedFixture("ntfs-16m-fresh.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeNtfs(p, {"-Q", "-s", "512", "-c", "4096"});
    });
    const std::string bytes = test::ReadFileBytes(volume);
    const uint64_t rootSector = uint64_t(Le32At(bytes, 0x30)) * 8 + 5 * 2;  // record 5 of 1 KiB records
    std::string root = bytes.substr(rootSector * 512, 1024);
    // The root's one run of one cluster (2-byte LCN), rewritten with 3.
    size_t runs = 0;
    for (size_t a = Le16At(root, 0x14); a + 0x28 <= 510 && !runs;) {
        const uint32_t type = Le32At(root, a), length = Le32At(root, a + 4);
        if (type == 0xFFFFFFFF || length == 0) break;
        if (type == 0xA0 && root[a + 8] == 1) runs = a + Le16At(root, a + 0x20);
        a += length;
    }
    if (!runs || runs + 6 > 510 || root[runs] != 0x21 || root[runs + 4] != 0 || root[runs + 5] != 0)
        throw std::runtime_error("the root's index allocation is not one run of one cluster");
    const uint64_t lcn = Le16At(root, runs + 2), index = lcn * 8;
    if (bytes.compare(index * 512, 4, "INDX") != 0 || index % 16 != 8)
        throw std::runtime_error("the root's index record does not lie 8 sectors into 16");
    std::string boot = bytes.substr(0, 512);
    boot.replace(0x28, 8, Le64Bytes(copies * 16 / 2));
    std::string disk(copies * 16 * 512, '\0');
    for (uint64_t n = 0; n < copies; ++n) {
        const uint64_t own = lcn + 2 * n;
        root[runs] = 0x31;
        root[runs + 2] = char(own), root[runs + 3] = char(own >> 8), root[runs + 4] = char(own >> 16);
        disk.replace(n * 16 * 512, 512, boot);
        disk.replace((n * 16 + 1) * 512, 1024, root);
        disk.replace((n * 16 + 8) * 512, 4096, bytes, index * 512, 4096);
    }
    const std::string path = dir / "root-copies.img";
    test::WriteFileBytes(path, disk);
    return path;
}

// Cancels its worker (the page's Stop) amid the search or amid the proof of
// the file systems, and counts what the worker did after it.
class CancellingHost : public HeadlessAnalysisHost {
public:
    enum class At { Never, Search, Proof };
    explicit CancellingHost(At at) : at_(at) {}
    void UpdateProgress(const AnalysisProgress& progress) override {
        HeadlessAnalysisHost::UpdateProgress(progress);
        if (cancelled_) ++after_;
        if (at_ == At::Search && ++reports_ == 1000) Cancel();
    }
    void SetProgressBar(int percent) override {
        HeadlessAnalysisHost::SetProgressBar(percent);
        if (cancelled_) ++after_;
    }
    void SetControlText(AnalysisControl control, const std::u16string& text) override {
        HeadlessAnalysisHost::SetControlText(control, text);
        if (cancelled_) ++after_;
        if (at_ == At::Proof && control == AnalysisControl::SectorText &&
            text.starts_with(u"Assigning File system : ") && !cancelled_)
            Cancel();
    }
    std::function<uint64_t()> reads;
    uint64_t readsAtCancel = 0;
    bool cancelled_ = false;
    int after_ = 0;

private:
    void Cancel() {
        cancelled_ = true;
        readsAtCancel = reads();
        CurrentWorkerControl()->Cancel();
    }
    const At at_;
    int reports_ = 0;
};

// Stop amid the NTFS partition search over a disk full of candidates ends
// it at once: amid the search with the sectors of the block at hand (no
// read after it), amid the proof of the file systems before the next report
// (none after it), with no file system listed.
TEST_F(FormattedRecovery, CancelAmidThePartitionSearchEndsItAtOnce) {
    test::TempDir dir;
    const std::string disk = RootCopiesOfOwnClusters(dir, 2048);
    const uint64_t end = test::FileSize(disk) / 512;
    using At = CancellingHost::At;
    for (const At at : {At::Never, At::Search, At::Proof}) {
        SCOPED_TRACE(at == At::Never ? "uncancelled" : at == At::Search ? "amid the search" : "amid the proof");
        CountedDisk source(disk, end);
        g_SourceFileSystem = u"NTFS";
        g_RangeScan = 1;
        g_PartitionPass = 1;
        g_ReplayingScanLog = 0;
        CancellingHost host(at);
        host.reads = [&] { return source.Reads(); };
        {
            WorkerThread worker;
            ASSERT_TRUE(worker.Start([&] { host.Run(NtfsSignatureScanThreadProc); }));
            worker.Join();
            EXPECT_EQ(worker.WasCancelled(), at != At::Never);
        }
        if (at == At::Never) {
            EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
            EXPECT_GT(g_FileSystemCount, 2048 / 4);
        } else {
            ASSERT_TRUE(host.cancelled_);
            EXPECT_EQ(source.Reads(), host.readsAtCancel);
            // The rest of the block at hand: 2048 sectors of 1 MiB.
            EXPECT_LE(host.after_, at == At::Search ? 2048 : 0);
            EXPECT_EQ(g_FileSystemCount, 0);
            EXPECT_EQ(host.flags.partitionPassDone.load(), 0);
        }
        FreeAllCandidates();
    }
    g_RangeScan = 0;
    g_PartitionPass = 0;
}

// A stop while the FAT partition search matches folders to boot sectors ends
// that step where it stands: the file systems founded before it stay, the
// later boot sectors found none. The stop is asked for when the step begins,
// and when it has founded its first file system.
class StopInBootStep : public HeadlessAnalysisHost {
public:
    explicit StopInBootStep(bool atFirstFileSystem) : atFirst_(atFirstFileSystem) {}
    void SetControlText(AnalysisControl control, const std::u16string& text) override {
        HeadlessAnalysisHost::SetControlText(control, text);
        if (control != AnalysisControl::StepText) return;
        inStep_ = text == u"Step 2/5 :- Analysing File System(Phase 1). Please Wait...  ";
        if (inStep_ && !atFirst_) flags.stopRequested = 1;
    }
    void SetProgressBar(int percent) override {
        HeadlessAnalysisHost::SetProgressBar(percent);
        if (inStep_ && atFirst_) flags.stopRequested = 1;
    }

private:
    const bool atFirst_;
    bool inStep_ = false;
};

TEST_F(FormattedRecovery, StopWhileBootSectorsFoundFileSystemsEndsThatStep) {
    // Two FAT16 volumes made by mkfs.fat, each with folders, one after the
    // other on a disk without a table.
    constexpr uint64_t kFirst = 64, kVolumeSectors = 16 << 11;
    const std::string disk = test::CachedFixture("fat16-two-volumes-disk.img", [](const std::string& p) {
        test::TempDir dir;
        test::MakeSparseFile(p, (kFirst + 2 * kVolumeSectors + 64) * 512);
        for (int v = 0; v < 2; ++v) {
            const std::string volume = dir / ("v" + std::to_string(v) + ".img");
            test::MakeSparseFile(volume, kVolumeSectors * 512);
            test::MakeFat(volume, {"-F", "16", "-s", "4"});
            for (const char* folder : {"/A", "/A/B", "/C"}) test::Mmd(volume, folder);
            test::CopyInto(p, (kFirst + v * kVolumeSectors) * 512, volume);
        }
    });
    const uint64_t end = test::FileSize(disk) / 512;
    const struct {
        const char* name;
        bool stop, atFirstFileSystem;
        std::vector<uint64_t> starts;  // of the file systems founded by boot sectors
    } cases[] = {
        {"not stopped", false, false, {kFirst, kFirst + kVolumeSectors}},
        {"stopped as the step begins", true, false, {}},
        {"stopped at its first file system", true, true, {kFirst}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a(disk, 0, end, u"FAT16");
        g_RangeScan = 1;
        std::unique_ptr<HeadlessAnalysisHost> host =
            c.stop ? std::make_unique<StopInBootStep>(c.atFirstFileSystem) : std::make_unique<HeadlessAnalysisHost>();
        host->Run(FatPartitionSearchThreadProc);
        EXPECT_EQ(host->flags.partitionPassDone.load(), 1);
        std::vector<uint64_t> starts;
        for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next)
            if (fs->startSector != 0) starts.push_back(fs->startSector);
        EXPECT_EQ(starts, c.starts);
    }
}

// The first sector of a FAT directory as the tools wrote it: where it lies in
// the image and the clusters its "." and ".." entries name.
struct FatDirectory {
    uint64_t offset = 0;
    uint32_t own = 0, parent = 0;
    std::string sector;
};

uint32_t EntryCluster(const std::string& sector, size_t entry) {
    return Le16At(sector, entry + 0x14) << 16 | Le16At(sector, entry + 0x1A);
}

std::vector<FatDirectory> FatDirectories(const std::string& image) {
    const std::string bytes = test::ReadFileBytes(image);
    std::vector<FatDirectory> found;
    for (uint64_t at = 0; at + 512 <= bytes.size(); at += 512) {
        if (bytes.compare(at, 11, ".          ") != 0 || bytes.compare(at + 32, 11, "..         ") != 0) continue;
        FatDirectory d;
        d.offset = at;
        d.sector = bytes.substr(at, 512);
        d.own = EntryCluster(d.sector, 0);
        d.parent = EntryCluster(d.sector, 32);
        found.push_back(d);
    }
    return found;
}

// The cluster of the sub-folder whose 8.3 name is name in d's first sector.
uint32_t SubFolderCluster(const FatDirectory& d, const std::string& name) {
    for (size_t e = 64; e + 32 <= d.sector.size(); e += 32)
        if (d.sector.compare(e, 11, name) == 0 && (uint8_t(d.sector[e + 11]) & 0x10)) return EntryCluster(d.sector, e);
    return 0;
}

// ALPHA, ALPHA/BETA and ALPHA/BETA/GAMMA of the filled FAT16 volume, by cluster.
std::vector<uint32_t> FatCircleFolders(const std::string& image) {
    std::map<uint32_t, FatDirectory> byOwn;
    for (const FatDirectory& d : FatDirectories(image)) byOwn[d.own] = d;
    for (const auto& [own, d] : byOwn) {
        const uint32_t beta = SubFolderCluster(d, "BETA       ");
        if (!beta || !byOwn.count(beta)) continue;
        const uint32_t gamma = SubFolderCluster(byOwn[beta], "GAMMA      ");
        if (gamma) return {own, beta, gamma};
    }
    throw std::runtime_error("no ALPHA/BETA/GAMMA on " + image);
}

// The filled FAT16 volume with ALPHA's ".." naming GAMMA: ALPHA, BETA and
// GAMMA are each other's parents in a circle.
std::string FatParentCircle() {
    return test::CachedFixture("fat16-parent-circle-v1.img", [](const std::string& path) {
        std::filesystem::copy_file(test::FormattedFat(false).before, path);
        const std::vector<uint32_t> circle = FatCircleFolders(path);
        for (const FatDirectory& d : FatDirectories(path)) {
            if (d.own != circle[0]) continue;
            const uint32_t gamma = circle[2];
            test::WriteAt(path, d.offset + 32 + 0x14, std::string{char(gamma >> 16), char(gamma >> 24)});
            test::WriteAt(path, d.offset + 32 + 0x1A, std::string{char(gamma), char(gamma >> 8)});
        }
    });
}

// An NTFS file's or folder's MFT record found on an image: its number,
// sequence and place, and where the parent references of its $FILE_NAME
// attributes lie in the image.
struct NtfsRecordOnImage {
    uint32_t number = 0;
    uint16_t sequence = 0;
    uint64_t offset = 0;
    std::vector<uint64_t> parentReferenceAt;
};

// The in-use record (1 KiB records, 512-byte sectors) of a folder or file
// that one of its $FILE_NAME attributes names name.
NtfsRecordOnImage FindNtfsRecord(const std::string& bytes, const std::u16string& name, bool folder = true) {
    for (uint64_t at = 0; at + 1024 <= bytes.size(); at += 512) {
        if (bytes.compare(at, 4, "FILE") != 0) continue;
        std::string r = bytes.substr(at, 1024);
        const uint32_t usa = Le16At(r, 4), count = Le16At(r, 6);
        if (count != 3 || usa + 6 > 512) continue;
        for (uint32_t i = 1; i < count; ++i) r.replace(i * 512 - 2, 2, r, usa + 2 * i, 2);
        if ((Le16At(r, 0x16) & 0x03) != (folder ? 0x03 : 0x01)) continue;  // in use, of its kind
        NtfsRecordOnImage found;
        bool named = false;
        for (size_t a = Le16At(r, 0x14); a + 0x18 <= r.size();) {
            const uint32_t type = Le32At(r, a), length = Le32At(r, a + 4);
            if (type == 0xFFFFFFFF || length == 0) break;
            if (type == 0x30 && r[a + 8] == 0) {
                const size_t value = a + Le16At(r, a + 0x14);
                const size_t units = uint8_t(r[value + 0x40]);
                std::u16string text;
                for (size_t u = 0; u < units; ++u) text.push_back(char16_t(Le16At(r, value + 0x42 + 2 * u)));
                named |= text == name;
                found.parentReferenceAt.push_back(at + value);
            }
            a += length;
        }
        if (!named) continue;
        found.number = Le32At(r, 0x2C);
        found.sequence = uint16_t(Le16At(r, 0x10));
        found.offset = at;
        return found;
    }
    throw std::runtime_error("no record named " + Utf16ToUtf8(name));
}

// Points every $FILE_NAME of a record at parent (its sequence given).
void SetNtfsParent(const std::string& image, const NtfsRecordOnImage& record, uint64_t parentReference) {
    for (uint64_t at : record.parentReferenceAt) {
        // The update sequence of each sector stays as it is.
        if (at % 512 + 8 > 510) throw std::runtime_error("parent reference across a sector's end");
        test::WriteAt(image, at, Le64Bytes(parentReference));
    }
}

// The filled NTFS volume with Alpha's $FILE_NAME naming Gamma as its parent.
std::string NtfsParentCircle() {
    return test::CachedFixture("ntfs-parent-circle-v1.img", [](const std::string& path) {
        std::filesystem::copy_file(test::FormattedNtfs().before, path);
        const std::string bytes = test::ReadFileBytes(path);
        const NtfsRecordOnImage gamma = FindNtfsRecord(bytes, u"Gamma");
        SetNtfsParent(path, FindNtfsRecord(bytes, u"Alpha"), uint64_t(gamma.sequence) << 48 | gamma.number);
    });
}

// After a formatted scan: the result tree shows every folder of the volume,
// the circle's folders below "Lost", exactly one of them directly under it.
void ExpectCircleUnderLost(FileSystemKind fileSystem, int16_t volume, const std::vector<uint32_t>& circle) {
    ResultTree tree;
    const TreeItem root = FillResultTree(tree, fileSystem, volume);
    TreeItem lost = 0;
    for (TreeItem child : tree.Children(root))
        if (tree.Text(child) == u"Lost") lost = child;
    ASSERT_NE(lost, 0u);
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == volume) EXPECT_NE(+(f->treeItem), 0u) << test::RecordName(f->ansiName, f->wideName);
    int underLost = 0;
    for (uint32_t id : circle) {
        const TreeItem item = tree.ItemOfFolder(id);
        ASSERT_NE(item, 0u) << id;
        EXPECT_EQ(tree.PathTexts(item).front(), u"Lost") << id;
        underLost += tree.Parent(item) == lost;
    }
    EXPECT_EQ(underLost, 1);
}

TEST_F(FormattedRecovery, FoldersWhoseParentsRunInACircleEndUnderLost) {
    {
        SCOPED_TRACE("FAT16 formatted scan");
        const std::string image = FatParentCircle();
        const std::vector<uint32_t> circle = FatCircleFolders(image);
        Analysis a(image, 0, test::FileSize(image) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        g_FormattedScan = 1;
        EXPECT_EQ(a.Run(FatFormattedScanThreadProc).flags.analysisDone.load(), 1);
        ExpectCircleUnderLost(FileSystemKind::Fat16, 0, circle);
    }
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    {
        SCOPED_TRACE("NTFS signature scan");
        const std::string image = NtfsParentCircle();
        const std::string bytes = test::ReadFileBytes(image);
        std::vector<uint32_t> circle;
        for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) circle.push_back(FindNtfsRecord(bytes, name).number);
        Analysis a(image, 0, test::FileSize(image) / 512, u"NTFS");
        ASSERT_TRUE(a.SelectVolume());
        g_FormattedScan = 1;
        EXPECT_EQ(a.Run(NtfsSignatureScanThreadProc).flags.analysisDone.load(), 1);
        ExpectCircleUnderLost(FileSystemKind::Ntfs, 1, circle);
    }
}

// ---- files whose folder is gone ----

// The filled NTFS volume as a lost partition may leave it: the MFT record of
// Alpha/Beta zeroed (b.bin and the folder Gamma, with its own tree below it,
// lose their folder), Alpha/a.bin naming top.txt's record, a file's, as its
// folder, and Many/file_01_with_a_longer_name.dat a record far beyond the
// MFT; bootless, its boot sector zeroed too (the backup in its last sector
// stays).
std::string NtfsWithLostParents(bool bootless) {
    const std::string damaged = test::CachedFixture("ntfs-lost-parents-v1.img", [](const std::string& path) {
        std::filesystem::copy_file(test::FormattedNtfs().before, path);
        const std::string bytes = test::ReadFileBytes(path);
        const NtfsRecordOnImage top = FindNtfsRecord(bytes, u"top.txt", false);
        SetNtfsParent(path, FindNtfsRecord(bytes, u"a.bin", false), uint64_t(top.sequence) << 48 | top.number);
        SetNtfsParent(path, FindNtfsRecord(bytes, u"file_01_with_a_longer_name.dat", false),
                      uint64_t(1) << 48 | 0x100000);
        test::WriteAt(path, FindNtfsRecord(bytes, u"Beta").offset, std::string(1024, '\0'));
    });
    if (!bootless) return damaged;
    return test::CachedFixture("ntfs-lost-parents-bootless-v1.img", [&](const std::string& path) {
        std::filesystem::copy_file(damaged, path);
        test::WriteAt(path, 0, std::string(512, '\0'));
    });
}

// The filled NTFS volume with every folder's MFT record zeroed, the root's
// among them: only the files' records are left.
std::string NtfsWithoutFolderRecords() {
    return test::CachedFixture("ntfs-no-folder-records-v1.img", [](const std::string& path) {
        std::filesystem::copy_file(test::FormattedNtfs().before, path);
        const std::string bytes = test::ReadFileBytes(path);
        for (uint64_t at = 0; at + 1024 <= bytes.size(); at += 512)
            if (bytes.compare(at, 4, "FILE") == 0 && (Le16At(bytes, at + 0x16) & 0x03) == 0x03)
                test::WriteAt(path, at, std::string(1024, '\0'));
    });
}

// Where the result shows an item of those volumes ("" where it shows none).
// With lost parents: what lost its folder is under "Lost", Gamma with its
// tree; Alpha/Beta is gone.
std::string PathWithLostParents(const PlacedItem& item) {
    const std::string& path = item.path;
    static const std::vector<std::pair<std::string, std::string>> moved = {
        {"Alpha/a.bin", "Lost/a.bin"},
        {"Alpha/Beta/b.bin", "Lost/b.bin"},
        {"Alpha/Beta/Gamma", "Lost/Gamma"},
        {"Many/file_01_with_a_longer_name.dat", "Lost/file_01_with_a_longer_name.dat"},
        {"Alpha/Beta", ""},
    };
    for (const auto& [from, to] : moved)
        if (path == from || (!to.empty() && path.rfind(from + "/", 0) == 0)) return to + path.substr(from.size());
    return path;
}
// Without folder records: no folder, and every file outside the root under "Lost".
std::string PathWithoutFolderRecords(const PlacedItem& item) {
    if (item.folder) return "";
    const std::string& path = item.path;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : "Lost/" + path.substr(slash + 1);
}

TEST_F(FormattedRecovery, FilesWhoseFolderIsGoneAreShownAndSavedUnderLost) {
    if (!NtfsAvailable()) GTEST_SKIP() << test::NtfsMountUnavailableReason();
    const test::FormattedVolume v = test::FormattedNtfs();
    struct Case {
        const char* name;
        std::string image;
        bool partitionSearch;
        std::string (*where)(const PlacedItem&);
    };
    const Case cases[] = {
        {"formatted scan", NtfsWithLostParents(false), false, PathWithLostParents},
        {"formatted scan without boot sector", NtfsWithLostParents(true), false, PathWithLostParents},
        {"partition search", NtfsWithLostParents(false), true, PathWithLostParents},
        {"formatted scan without folder records", NtfsWithoutFolderRecords(), false, PathWithoutFolderRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a(c.image, 0, test::FileSize(c.image) / 512, u"NTFS");
        if (c.partitionSearch) {
            g_RangeScan = 1;
            g_PartitionPass = 1;
            a.Run(NtfsSignatureScanThreadProc);
            ASSERT_EQ(g_FileSystemCount, 1);
            g_SourcePartitionName = FoundFileSystemText(1);
            ASSERT_TRUE(SelectFoundFileSystem(1));
            Analysis::CopySelection();
            EXPECT_EQ(a.Run(NtfsPartitionDumpThreadProc).flags.analysisDone.load(), 1);
        } else {
            ASSERT_TRUE(a.SelectVolume());
            g_FormattedScan = 1;
            EXPECT_EQ(a.Run(NtfsSignatureScanThreadProc).flags.analysisDone.load(), 1);
        }

        const FoundTree found(1, kNtfsRootId);
        EXPECT_TRUE(found.folders.count("Lost"));
        std::map<std::string, std::string> expected;  // saved path -> bytes
        for (const PlacedItem& item : v.items) {
            const std::string path = c.where(item);
            SCOPED_TRACE(item.path + " as " + path);
            if (item.folder) {
                EXPECT_EQ(found.folders.count(path), path.empty() ? 0u : 1u);
                EXPECT_EQ(found.folders.count(item.path), path == item.path ? 1u : 0u);
                continue;
            }
            expected[path] = test::ContentOf(item.path, item.size);
            const auto file = found.files.find(path);
            EXPECT_TRUE(file != found.files.end());
            EXPECT_EQ(file == found.files.end() ? 0 : +(file->second->size), item.size);
        }
        // Ticked at the root and saved, they all come back, in those folders.
        ExpectNtfsVolumeSaves(a, 1, expected);
    }
}

}  // namespace
}  // namespace velm
