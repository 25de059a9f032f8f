// The result page's work on a generated result of 1,000,000 files in 100,000
// folders: the tree fill, listing a folder of 100,000 files, ticking the root
// and a folder with 10,000 descendants, and sorting that folder's rows by
// name and by size. The sort is set against `sort` over the same names.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/folder_tree_model.h"
#include "gui/tree_control.h"
#include "results/file_list.h"
#include "results/mark_workers.h"
#include "results/result_ticks.h"
#include "tests/support/fixtures.h"

using namespace velm;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the benchmark run with no display, unless the caller has already
    // chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // FAT32 here matches the FileSystemKind::Fat32 that the tree fill is given below.
    g_SourceFileSystem = u"FAT32";
    std::mt19937 rng(5);
    const uint32_t kFolders = 100000, kFiles = 1000000, kBig = 7;  // folder 7 holds 100,000 files
    auto start = std::chrono::steady_clock::now();
    // Folders 2..: folder 3 heads a chain of 10,000 descendants; the rest hang at random.
    InsertFolderRecord(&g_FolderListHead, "root0", u"", 'n', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    for (uint32_t i = 3; i < kFolders + 2; ++i) {
        // Folders 4 to 10,003 get parent 3 + (i - 4) / 10, so ids 4 to 13 hang under 3, ids 14 to
        // 23 under 4, and so on, ten children each. Folder 3 hangs under 0. Every later folder
        // picks a random parent among ids 2 to i - 1.
        uint32_t parent = i < 10004 ? (i == 3 ? 0 : 3 + (i - 4) / 10) : 2 + rng() % (i - 2);
        // A random parent that falls inside 3 to 10,003 is moved to 2. This keeps folder 3's
        // descendants at exactly ids 4 to 10,003, that is 10,000.
        if (i >= 10004 && parent >= 3 && parent < 10004) parent = 2;
        const std::string name = "dir" + std::to_string(rng());
        InsertFolderRecord(&g_FolderListHead, name.c_str(), u"", 'n', parent, i, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    InsertFileRecord(&g_FileListHead, "first", u"", 'n', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (uint32_t i = 1; i < kFiles; ++i) {
        // Files 1 to 99,999 all go to folder 7. Random parents among 2 to 100,001 can add a few
        // more to it.
        const uint32_t parent = i < 100000 ? kBig : 2 + rng() % kFolders;
        const std::string name = "file" + std::to_string(rng()) + ".dat";
        InsertFileRecord(&g_FileListHead, name.c_str(), u"", 'n', rng() % 1000000, 0, parent, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    std::printf("generated %d folders, %d files in %.2f s\n", g_FolderCount, g_FileCount, Seconds(start));

    ResultTree tree;
    start = std::chrono::steady_clock::now();
    FillFolderTree(tree, FileSystemKind::Fat32, 0);
    std::printf("tree fill: %zu items in %.3f s\n", tree.ItemCount(), Seconds(start));

    start = std::chrono::steady_clock::now();
    std::vector<ListRow> rows = FolderContentsRows(kBig, 0, false);
    std::printf("listing a folder of %zu rows: %.3f s\n", rows.size(), Seconds(start));

    start = std::chrono::steady_clock::now();
    // Each tick is toggled back at once, so the next one starts with nothing ticked.
    ToggleTreeItem(tree, tree.Root(), 0);
    std::printf("ticking the root: %.3f s\n", Seconds(start));
    ToggleTreeItem(tree, tree.Root(), 0);
    start = std::chrono::steady_clock::now();
    ToggleTreeItem(tree, tree.ItemOfFolder(3), 0);
    std::printf("ticking a folder with 10,000 descendants: %.3f s\n", Seconds(start));

    ToggleTreeItem(tree, tree.ItemOfFolder(3), 0);

    // The same tick as the result page makes it: the tree control's looks and
    // queue over the found folders, then the select worker's walk.
    {
        // The scope ends the model and the control before the sort timings.
        FolderTreeModel model(tree);
        CFolderTreeCtrl ctrl;
        ctrl.ShowFoundFolders(tree, model);
        ctrl.onMarkFolder = &MarkTreeFolder;
        g_WizardPage = WizardPageKind::ResultsView;
        const TreeItem x = tree.ItemOfFolder(3);
        start = std::chrono::steady_clock::now();
        // Marking is turned on only around checking the item and its children, and off again while
        // the parents' state and bold are updated.
        ctrl.suppressMarking = 0;
        ctrl.CheckItem(x);
        ctrl.CheckChildren(x);
        ctrl.suppressMarking = 1;
        ctrl.UpdateParents(x);
        ctrl.UpdateParentsBold(x);
        const double looks = Seconds(start);
        FolderMark mark;
        // TakeAll moves the folder ids that the tick queued into the mark, so the select worker's
        // walk is timed on its own below.
        mark.folderIds = g_SelectedFolderIds.TakeAll();
        start = std::chrono::steady_clock::now();
        SelectFolderFilesThreadProc(mark);
        std::printf("tree control tick of 10,000 descendants: looks and queue %.3f s, select worker %.3f s (%zu ids)\n",
                    looks, Seconds(start), mark.folderIds.size());
        g_WizardPage = WizardPageKind::None;
    }

    start = std::chrono::steady_clock::now();
    SortListRows(rows, ColName, true, false);
    const double byName = Seconds(start);
    start = std::chrono::steady_clock::now();
    // The rows stay in size order, so the names written below follow the size sort.
    SortListRows(rows, ColSize, false, false);
    std::printf("sorting %zu rows: by name %.3f s, by size %.3f s\n", rows.size(), byName, Seconds(start));

    test::TempDir dir;
    {
        std::ofstream out(dir / "names.txt");
        for (const ListRow& r : rows) out << RowName(r).toStdString() << '\n';
    }
    start = std::chrono::steady_clock::now();
    // LC_ALL=C makes sort compare bytes; -f folds case and -r reverses the order.
    const std::string command = "LC_ALL=C sort -f -r " + (dir / "names.txt") + " > " + (dir / "sorted.txt");
    if (std::system(command.c_str()) != 0) return 1;
    const double reference = Seconds(start);
    // At 0.30 s for our name sort and 0.15 s for sort(1), the ratio is 2.00. It prints 0 when the
    // reference took no measurable time.
    std::printf("sort(1) of the same names: %.3f s; ratio %.2f\n", reference, reference > 0 ? byName / reference : 0.0);
    FreeFolderList();
    FreeFileList();
    return 0;
}
