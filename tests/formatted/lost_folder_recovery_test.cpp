// What the formatted and partition recovery make of folders that lost their
// place, on volumes made and filled by the real tools and then damaged: folders
// whose parents run in a circle, and files whose folder is gone, end under
// "Lost", where the save engine gets their bytes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/fat/formatted_scan.h"
#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/found/result_tree_fill.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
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
using test::formatted::Le16At;
using test::formatted::Le32At;
using test::formatted::Le64Bytes;
using test::formatted::NtfsAvailable;

// ---- folders whose parents run in a circle ----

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
    const TreeItem root = FillFolderTree(tree, fileSystem, volume);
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
