// Formatted recovery on volumes made and filled by the real tools: an NTFS
// volume formatted again with mkntfs -Q, FAT16 and FAT32 volumes formatted
// again with mkfs.fat. What the scans find is checked against what was put on
// the volumes and against fls of the volume before it was formatted; the save
// engine gets the files' bytes back.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/fat/formatted_scan.h"
#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/file_system_choice.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/formatted/formatted_recovery_support.h"
#include "tests/formatted/found_tree.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::FoundTree;
using test::PlacedItem;
using test::formatted::Analysis;
using test::formatted::FormattedRecovery;
using test::formatted::NtfsAvailable;

// Folder inodes of a volume as fls lists them.
std::map<std::string, uint64_t> FlsFolders(const std::string& image) {
    std::map<std::string, uint64_t> inodes;
    for (const test::FlsEntry& e : test::ListWithFls(image, false))
        if (e.type == "d/d") inodes[e.path] = e.inode;
    return inodes;
}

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

// The root directory of a FAT volume formatted again was cleared: its
// folders come back as "Dir" + a number, everything below them with its
// names. The Dir folder each old top-level folder of items became: the one
// under the root that holds what that folder held.
std::map<std::string, std::string> DirFoldersOf(const FoundTree& found, const std::vector<PlacedItem>& items) {
    std::map<std::string, std::string> topLevel;  // old name -> Dir name
    for (const PlacedItem& item : items) {
        const size_t slash = item.path.find('/');
        if (slash == std::string::npos) continue;
        const std::string top = item.path.substr(0, slash), rest = item.path.substr(slash + 1);
        if (topLevel.count(top)) continue;
        for (const auto& [path, folder] : found.folders)
            if (path.rfind("Dir", 0) == 0 && path.find('/') == std::string::npos &&
                (found.folders.count(path + "/" + rest) || found.files.count(path + "/" + rest)))
                topLevel[top] = path;
    }
    return topLevel;
}

// Where the scan lists an item below a top-level folder ("" when its top
// folder came back as no Dir folder).
std::string FoundPathOf(const std::map<std::string, std::string>& topLevel, const std::string& path) {
    const size_t slash = path.find('/');
    auto it = topLevel.find(path.substr(0, slash));
    return it == topLevel.end() ? "" : it->second + "/" + path.substr(slash + 1);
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
    const std::map<std::string, std::string> topLevel = DirFoldersOf(found, v.items);
    for (const PlacedItem& item : v.items) {
        if (item.path.find('/') == std::string::npos) continue;
        SCOPED_TRACE(item.path);
        const std::string path = FoundPathOf(topLevel, item.path);
        ASSERT_FALSE(path.empty());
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

// Folders of several clusters: the new format cleared the FAT that chained
// them, and their later clusters lie after the data of the files written
// before them (and, for Docs, after a folder of its own; for two folders
// grown side by side, after the other's). Every file comes
// back in its folder with its name, size and bytes, as mcopy reads them from
// the volume before it was formatted again, and none twice.
struct FoldersCase {
    const char* name;
    test::FormattedVolume (*volume)();
    const char16_t* fileSystem;
    size_t topFolders;
};

class FatFormattedFolders : public FormattedRecovery, public ::testing::WithParamInterface<FoldersCase> {};

TEST_P(FatFormattedFolders, ComeBackWithEveryClusterOfTheirDirectories) {
    const test::FormattedVolume v = GetParam().volume();
    test::TempDir before;
    test::RunToolOrThrow({"mcopy", "-s", "-n", "-i", v.before, "::/*", before.path()});
    Analysis a(v.after, 0, test::FileSize(v.after) / 512, GetParam().fileSystem);
    ASSERT_TRUE(a.SelectVolume());
    g_FormattedScan = 1;
    HeadlessAnalysisHost& host = a.Run(FatFormattedScanThreadProc);
    EXPECT_EQ(host.flags.analysisDone.load(), 1);

    const FoundTree found(0, kFatRootId);
    const std::map<std::string, std::string> topLevel = DirFoldersOf(found, v.items);
    ASSERT_EQ(topLevel.size(), GetParam().topFolders);
    size_t files = 0;
    for (const PlacedItem& item : v.items) {
        if (item.path.find('/') == std::string::npos) continue;
        SCOPED_TRACE(item.path);
        const std::string path = FoundPathOf(topLevel, item.path);
        if (item.folder) {
            EXPECT_TRUE(found.folders.count(path));
            continue;
        }
        ++files;
        ASSERT_TRUE(found.files.count(path));
        const FileRecord* f = found.files.at(path);
        EXPECT_EQ(+(f->size), item.size);
        const std::string written = test::ReadFileBytes(before / item.path);
        EXPECT_EQ(written, test::ContentOf(item.path, item.size));
        EXPECT_TRUE(SavedFatEquals(f, written));
    }
    EXPECT_EQ(found.files.size(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatFormattedFolders,
    ::testing::Values(
        FoldersCase{"FAT16", [] { return test::FormattedFatFolders(false); }, u"FAT16", 2},
        FoldersCase{"FAT32", [] { return test::FormattedFatFolders(true); }, u"FAT32", 2},
        FoldersCase{"Camera", [] { return test::FormattedFatCamera(); }, u"FAT32", 1},
        FoldersCase{"CameraShortTails", [] { return test::FormattedFatCamera(true); }, u"FAT32", 1},
        FoldersCase{"GrownTogetherFAT16", [] { return test::FormattedFatGrownTogether(false); }, u"FAT16", 2},
        FoldersCase{"GrownTogetherFAT32", [] { return test::FormattedFatGrownTogether(true); }, u"FAT32", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm
