// The search over the found lists: against a plain literal search (every
// record tested, a file's folder found by walking the folder list) on
// generated lists for a table of criteria, and against real FAT32 and NTFS
// scans (name patterns, deleted states, date kinds and ranges, size ranges
// and units), where files of the root are listed with the root's path and a
// FAT folder at cluster 5 is a folder, not the NTFS root.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/walk.h"
#include "engine/search/walk.h"
#include "engine/volume/volume_geometry.h"
#include "platform/text.h"
#include "tests/preview/preview_volumes.h"
#include "tests/result_page/generated_lists.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

struct Found {
    const void* record;
    std::u16string path;
    bool operator==(const Found&) const = default;
};

std::vector<Found> Search(const SearchCriteria& criteria, const ResultTree& tree, int16_t volume) {
    std::vector<Found> out;
    const auto keep = [&](SearchMatch&& m) {
        out.push_back({m.folder ? static_cast<const void*>(m.folder) : m.file, std::u16string(m.path)});
    };
    if (!criteria.sizeEnabled) SearchFolders(criteria, tree, volume, keep);
    SearchFiles(criteria, tree, volume, keep);
    return out;
}

// The search as the rules read, without an index: every record in list
// order, a file's folder the first shown folder of the volume with its id.
std::vector<Found> LiteralSearch(const SearchCriteria& criteria, const ResultTree& tree, int16_t volume) {
    auto shown = [&](const FolderRecord* f) {
        return f->volumeIndex == volume && f->treeItem && f->treeItem != tree.Root() &&
               tree.FolderId(f->treeItem) == f->ownId;
    };
    std::vector<Found> out;
    if (!criteria.sizeEnabled)
        for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
            const std::u16string name = RecordName(f->ansiName, f->wideName);
            if (shown(f) && SearchAccepts(criteria, SearchCandidateOf(*f, name)))
                out.push_back({f, tree.ItemPath(f->treeItem)});
        }
    uint32_t rootId = 0;
    const bool hasRoot = RootFolderId(criteria.fileSystem, rootId);
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        const std::u16string name = RecordName(*f);
        const SearchCandidate c = SearchCandidateOf(*f, name);
        if (!SearchAccepts(criteria, c)) continue;
        if (hasRoot && f->parentId == rootId) {
            out.push_back({f, u"\\"});
            continue;
        }
        for (FolderRecord* d = g_FolderListHead; d; d = d->next)
            if (shown(d) && d->ownId == f->parentId) {
                out.push_back({f, tree.ItemPath(d->treeItem)});
                break;
            }
    }
    return out;
}

SearchCriteria Pattern(const char16_t* pattern, FileSystemKind fs) {
    SearchCriteria c;
    c.pattern = UpperCaseSearchText(pattern);
    c.fileSystem = fs;
    return c;
}

struct GeneratedCase {
    const char* what;
    SearchCriteria criteria;
};

std::vector<GeneratedCase> GeneratedCases() {
    std::vector<GeneratedCase> cases;
    for (FileSystemKind fs : {FileSystemKind::Fat32, FileSystemKind::Ntfs}) {
        cases.push_back({"everything", Pattern(u"*", fs)});
        cases.push_back({"a name part", Pattern(u"1", fs)});
        cases.push_back({"an ending", Pattern(u"*7.txt", fs)});
        cases.push_back({"a beginning and ?", Pattern(u"f2?", fs)});
        SearchCriteria excluded = Pattern(u"*", fs);
        excluded.deletedState = DeletedState::Exclude;
        cases.push_back({"deleted excluded", excluded});
        SearchCriteria only = Pattern(u"*", fs);
        only.deletedState = DeletedState::Only;
        cases.push_back({"only deleted", only});
        SearchCriteria sized = Pattern(u"*", fs);
        sized.sizeEnabled = true;
        sized.lowerBytes = 20000;
        sized.upperBytes = 60000;
        cases.push_back({"a size range", sized});
        SearchCriteria dated = Pattern(u"*", fs);
        dated.dateEnabled = true;
        dated.dateKind = SearchDateKind::Modified;
        // The generated times: FAT date words of any year, NTFS times of 1601.
        dated.dateRange = fs == FileSystemKind::Ntfs ? SearchDateRange{1, 1, 1601, 15, 1, 1601}
                                                     : SearchDateRange{1, 1, 1990, 31, 12, 2000};
        cases.push_back({"a date range", dated});
    }
    return cases;
}

TEST(SearchWalk, EqualsTheLiteralSearchOnGeneratedLists) {
    for (FileSystemKind fs : {FileSystemKind::Fat32, FileSystemKind::Ntfs}) {
        // The root's id is the file system's: 0 on FAT, 5 on NTFS; a file
        // whose parent is the other number has no folder and is left out.
        test::GenerateFoundLists(800, 8000, 7, fs == FileSystemKind::Ntfs ? 5 : 0);
        InsertFileRecord(&g_FileListHead, "stray.txt", u"", 'n', 10, 0, fs == FileSystemKind::Ntfs ? 0 : 5, 0, 0, 0, 0,
                         0, 0, 0, 0);
        ResultTree tree;
        FillFolderTree(tree, fs, 0);
        for (const GeneratedCase& c : GeneratedCases()) {
            if (c.criteria.fileSystem != fs) continue;
            const std::vector<Found> found = Search(c.criteria, tree, 0);
            EXPECT_TRUE(found == LiteralSearch(c.criteria, tree, 0)) << c.what;
            EXPECT_FALSE(found.empty()) << c.what;
        }
        const std::vector<Found> stray = Search(Pattern(u"stray", fs), tree, 0);
        EXPECT_TRUE(stray.empty()) << "a file in a folder nobody found";
        FreeFolderList();
        FreeFileList();
    }
}

// Rows of a real scan, by name and path.
struct Row {
    std::string name;
    std::string path;
    bool operator<(const Row& o) const { return std::tie(name, path) < std::tie(o.name, o.path); }
    bool operator==(const Row&) const = default;
};

std::set<Row> Rows(const std::vector<Found>& found) {
    std::set<Row> rows;
    for (const Found& f : found) {
        std::string name;
        for (FolderRecord* d = g_FolderListHead; d; d = d->next)
            if (d == f.record) name = Utf16ToUtf8(RecordName(d->ansiName, d->wideName));
        for (FileRecord* r = g_FileListHead; r && name.empty(); r = r->next)
            if (r == f.record) name = Utf16ToUtf8(RecordName(*r));
        // FAT short names read in capitals; a deleted entry lost its first letter.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        rows.insert({name, Utf16ToUtf8(f.path)});
    }
    return rows;
}

class SearchRealScan : public ::testing::TestWithParam<test::PreviewVolume> {
protected:
    void SetUp() override {
        const std::string why = test::PreviewVolumeUnavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(test::ScanPreviewVolume(GetParam().image(), GetParam().fileSystem, devices_.path()));
        FillFolderTree(tree_, g_SourceFileSystem.Kind(), 0);
        ntfs_ = g_SourceFileSystem.IsNtfs();
    }
    void TearDown() override {
        FreeFolderList();
        FreeFileList();
    }
    std::set<Row> Find(SearchCriteria criteria) {
        criteria.fileSystem = g_SourceFileSystem.Kind();
        const std::vector<Found> found = Search(criteria, tree_, 0);
        EXPECT_TRUE(found == LiteralSearch(criteria, tree_, 0));
        return Rows(found);
    }
    // A deleted FAT file's name as its entry keeps it.
    std::string Gone() const { return ntfs_ ? "gone.jpg" : FirstDeletedName(); }
    static std::string FirstDeletedName() {
        for (FileRecord* f = g_FileListHead; f; f = f->next)
            if (f->deleted == 'y') {
                std::string n = Utf16ToUtf8(RecordName(*f));
                for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return n;
            }
        return {};
    }

    test::TempDir devices_;
    test::ScopedEnv deviceEnv_{"VELM_DEVICE_DIR", devices_.path().c_str()};
    ResultTree tree_;
    bool ntfs_ = false;
};

TEST_P(SearchRealScan, NamesAndDeletedStatesWithTheRootsFiles) {
    const std::set<Row> pictures = {{"photo.jpg", "Pictures"}, {Gone(), "\\"}};
    EXPECT_EQ(Find(Pattern(u"*.jpg", {})), pictures);
    SearchCriteria excluded = Pattern(u"*.jpg", {});
    excluded.deletedState = DeletedState::Exclude;
    EXPECT_EQ(Find(excluded), (std::set<Row>{{"photo.jpg", "Pictures"}}));
    SearchCriteria only = Pattern(u"*.jpg", {});
    only.deletedState = DeletedState::Only;
    EXPECT_EQ(Find(only), (std::set<Row>{{Gone(), "\\"}}));
    // Folders too, with their own paths; the two same names in two folders.
    EXPECT_EQ(Find(Pattern(u"pict", {})), (std::set<Row>{{"pictures", "Pictures"}}));
    EXPECT_EQ(Find(Pattern(u"same.txt", {})), (std::set<Row>{{"same.txt", "A"}, {"same.txt", "B"}}));
    EXPECT_EQ(Find(Pattern(u"big.bin", {})), (std::set<Row>{{"big.bin", "\\"}}));
}

TEST_P(SearchRealScan, AFatFolderAtClusterFiveIsNoRoot) {
    // The folders were made first: A took cluster 5 on FAT (record 5 is the
    // root only on NTFS).
    uint32_t aId = 0;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (Utf16ToUtf8(RecordName(f->ansiName, f->wideName)) == "A") aId = f->ownId;
    if (!ntfs_) {
        ASSERT_EQ(aId, 5u) << "the fixture's folder A is not at cluster 5";
    }
    const std::set<Row> rows = Find(Pattern(u"same.txt", {}));
    EXPECT_EQ(rows.count({"same.txt", "\\"}), 0u);
    EXPECT_EQ(rows.count({"same.txt", "A"}), 1u);
}

TEST_P(SearchRealScan, DateKindsAndRanges) {
    SearchCriteria dated = Pattern(u"*", {});
    dated.dateEnabled = true;
    dated.dateKind = SearchDateKind::Modified;
    dated.dateRange = {1, 6, 2005, 30, 6, 2005};
    EXPECT_EQ(Find(dated), (std::set<Row>{{"photo.jpg", "Pictures"}}));
    dated.dateRange = {1, 7, 2005, 31, 12, 2005};
    EXPECT_TRUE(Find(dated).empty());
    // Day 31 counts as day 1 of the next month.
    dated.dateRange = {1, 2, 2010, 28, 2, 2010};
    EXPECT_EQ(Find(dated), (std::set<Row>{{Gone(), "\\"}}));
    // The other files' modified day: every file but the two above.
    dated.dateRange = {26, 10, 2019, 26, 10, 2019};
    const std::set<Row> day = Find(dated);
    EXPECT_EQ(day.count({"photo.jpg", "Pictures"}), 0u);
    EXPECT_EQ(day.count({"big.bin", "\\"}), 1u);
    EXPECT_EQ(day.count({"same.txt", "B"}), 1u);
    // Created and accessed times are the tools' own: a range over all years
    // holds every file.
    for (SearchDateKind kind : {SearchDateKind::Created, SearchDateKind::Accessed}) {
        SearchCriteria all = Pattern(u"*.txt", {});
        all.dateEnabled = true;
        all.dateKind = kind;
        all.dateRange = {1, 1, 1970, 31, 12, 2030};
        EXPECT_EQ(Find(all).size(), 3u) << int(kind);
    }
}

TEST_P(SearchRealScan, SizeRangesAndUnits) {
    auto sized = [](uint32_t lower, uint32_t upper, const char16_t* unit) {
        SearchCriteria c = Pattern(u"*", {});
        c.sizeEnabled = true;
        c.lowerBytes = SearchSizeInBytes(lower, unit);
        c.upperBytes = SearchSizeInBytes(upper, unit);
        return c;
    };
    // Only files: the folders have no size.
    const std::set<Row> big = {{"big.bin", "\\"}};
    EXPECT_EQ(Find(sized(5, 7, u"MB")), big);
    EXPECT_EQ(Find(sized(6144, 6144 + 1, u"KB")), big);
    EXPECT_TRUE(Find(sized(6, 6, u"MB")).empty()) << "equal bounds accept nothing";
    const uint64_t notes = test::PreviewFileAt("Docs/notes.txt").bytes.size();
    const std::set<Row> notesRow = {{"notes.txt", "Docs"}};
    EXPECT_EQ(Find(sized(uint32_t(notes), uint32_t(notes) + 1, u"Bytes")), notesRow);
    // An upper bound of 0 lets every size pass, but folders stay out.
    const std::set<Row> all = Find(sized(0, 0, u"GB"));
    EXPECT_EQ(all.count({"pictures", "Pictures"}), 0u);
    EXPECT_EQ(all.count({"big.bin", "\\"}), 1u);
    EXPECT_EQ(all.count({"notes.txt", "Docs"}), 1u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, SearchRealScan, ::testing::ValuesIn(test::PreviewVolumes()),
                         [](const auto& info) { return test::PreviewVolumeName(info.param); });

}  // namespace
}  // namespace velm
