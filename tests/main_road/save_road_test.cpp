// The program's main road, driven by QTest from its main dialog the way a
// user drives it, over disks that image files stand in for: "Deleted Data
// Recovery", a partition (NTFS or FAT32, each with a deleted file), Next, the
// analysis by the real scan, the result page, a ticked folder and a ticked
// file, Save, the target folder, the size evaluation, the progress and
// "Saving completed successfully."; the saved tree is then compared with what
// was written and with icat. The same start over a split disk-image set, a
// virtual disk, and the partition search over a medium without its table.
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/volume/volume_geometry.h"
#include "gui/folder_tree_model.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "storage/source_state.h"
#include "tests/main_road/main_road_support.h"
#include "tests/result_page/page_driver.h"
#include "tests/save/save_test_support.h"

namespace velm::test::main_road {
namespace {

namespace fs = std::filesystem;

// What a save run ticks: a folder below the root, and a single file of the root.
constexpr char kTickedFolder[] = "Docs";
constexpr char kTickedFile[] = "Root2.txt";

// ---- The whole road with a save, from a disk and from a split image set ----

class SaveRoadTest : public MainRoadTest, public ::testing::WithParamInterface<SaveRoad> {};

TEST_P(SaveRoadTest, TickedFolderAndFileAreSavedByteEqual) {
    const SaveRoad& road = GetParam();
    TempDir target;
    const std::string out = target / "Recovered";
    const QString folderName = QString::fromStdString(road.Name(kTickedFolder));
    const QString fileName = QString::fromStdString(road.Name(kTickedFile));
    TreeItem folder = 0;

    if (road.partitionSearch) {
        SearchAndChooseFileSystem(road);
    } else if (road.imageSet) {
        // No disk in the device folder: the set's partition is the only one.
        AnalyseImageSetPartition();
    } else if (road.virtualFormat) {
        AnalyseVirtualDiskPartition(road);
    } else {
        AddDisk(0, RoadDisk(), "Road Disk");
        AnalysePartition(PartitionText(road.partition, road.fileSystem));
    }
    AwaitResultPage([&](ViewDataInControls& page) {
        EXPECT_EQ(g_SourceFileSystem.Text(), QString::fromLatin1(road.fileSystem).toStdU16String());
        ExpectRoadFilesFound(road);
        folder = ChildNamed(page.Tree(), page.Tree().Root(), folderName);
        ASSERT_NE(folder, 0u) << "no folder " << folderName.toStdString();
        ClickLabel(page.TreeView(), page.TreeModel().IndexOf(folder));
    });
    OnFolderList(script_, folder, [&](ViewDataInControls& page) {
        const QModelIndex index = page.TreeModel().IndexOf(folder);
        // A click on a folder may open it already; Right on an open item
        // would move on to its first child.
        if (!page.TreeView().isExpanded(index)) QTest::keyClick(&page.TreeView(), Qt::Key_Right);
        EXPECT_TRUE(page.TreeView().isExpanded(index));
        EXPECT_GE(RowNamed(page.ListModel(), QString::fromStdString(road.Name("a.txt"))), 0);
        ClickCheckBox(page.TreeView(), index);
        EXPECT_EQ(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    });
    // The tick marks the folder's records on a worker; the tree takes no
    // click until it is done.
    script_.Then(
        "the folder's records marked",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && !page->Busy();
        },
        [] {
            ViewDataInControls& page = *OnTop<ViewDataInControls>();
            ClickLabel(page.TreeView(), page.TreeModel().IndexOf(page.Tree().Root()));
        });
    script_.Then(
        "the root's list",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && page->CurrentItem() == page->Tree().Root() && !page->Busy();
        },
        [&] {
            ViewDataInControls& page = *OnTop<ViewDataInControls>();
            const int row = RowNamed(page.ListModel(), fileName);
            ASSERT_GE(row, 0) << "no row " << fileName.toStdString();
            const QModelIndex cell = page.ListModel().index(row, ColName);
            ClickCheckBox(page.List(), cell);
            EXPECT_EQ(cell.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        });
    SaveTickedInto(script_, out);
    script_.Then(
        "the end of the save",
        [this] { return OnTop<ViewDataInControls>() && Said(QStringLiteral("Saving completed successfully.")); },
        [this] { BackFromResultPage(*OnTop<ViewDataInControls>()); });
    if (road.partitionSearch) BackFromPartitionList();
    LeaveFromSourcePage([this] {
        EXPECT_TRUE(Asked(QString::fromUtf16(kBackQuestion)));
        EXPECT_EQ(g_SourceIsDiskImage.load(), 0) << "a set is clicked again before a further run";
        EXPECT_EQ(g_FolderListHead, nullptr) << "Back frees the lists";
        EXPECT_EQ(g_FileListHead, nullptr);
        EXPECT_EQ(g_FileSystemListHead, nullptr) << "the partition list's Back frees what the search found";
    });
    RunProgram();

    // Exactly the ticked files, with the bytes that were written.
    std::map<std::string, std::string> saved = FilesBelow(out);
    for (const RoadFile& f : kRoadFiles) {
        const std::string path = f.path;
        if (path.rfind(std::string(kTickedFolder) + "/", 0) != 0 && path != kTickedFile) continue;
        const std::string expected = road.Name(path);
        auto it = std::find_if(saved.begin(), saved.end(),
                               [&](const auto& s) { return SameFile(s.first, expected, f.deleted); });
        ASSERT_NE(it, saved.end()) << "not saved: " << expected;
        EXPECT_TRUE(it->second == Contents(f)) << expected << " differs from what was written";
        if (f.deleted) {
            long inode = FlsInode(road.volume(), it->first);
            if (inode < 0) inode = FlsInode(road.volume(), expected);
            ASSERT_GE(inode, 0) << "fls does not list " << expected;
            EXPECT_TRUE(it->second == Icat(road.volume(), inode)) << expected << " differs from icat";
        }
        saved.erase(it);
    }
    for (const auto& [name, bytes] : saved) ADD_FAILURE() << "saved but not ticked: " << name;
}

INSTANTIATE_TEST_SUITE_P(Volumes, SaveRoadTest, ::testing::ValuesIn(kSaveRoads),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace velm::test::main_road
