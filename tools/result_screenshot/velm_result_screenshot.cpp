// Shows the result page over a small generated result (folders and files, some
// of them deleted) with a deleted file selected, and the copy-progress dialog
// in the middle of a save, and saves a picture of each window as it draws
// itself (QWidget::grab), so that it also runs on the offscreen platform.
//   velm_result_screenshot <output folder>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "engine/found_lists.h"
#include "engine/save_state.h"
#include "engine/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/folder_tree_model.h"
#include "gui/page_look.h"
#include "gui/tree_control.h"
#include "results/copy_progress_dialog.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "tools/screenshot/screen_capture.h"

using velm::shots::Settle;

namespace {

uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
uint16_t DosTime(int h, int m) { return static_cast<uint16_t>((h << 11) | (m << 5)); }

void MakeResult() {
    using namespace velm;
    g_SourceFileSystem = u"FAT32";
    g_ScanFileSystem = u"FAT32";
    const struct {
        const char* name;
        char deleted;
        uint32_t parent, id;
    } folders[] = {{"Documents", 'n', 0, 10}, {"Photos", 'n', 0, 11}, {"Old Projects", 'y', 0, 12},
                   {"Letters", 'n', 10, 13},  {"2019", 'n', 11, 14},  {"Drafts", 'y', 10, 15}};
    for (const auto& f : folders)
        InsertFolderRecord(&g_FolderListHead, f.name, u"", uint8_t(f.deleted), f.parent, f.id, 0, DosDate(2019, 3, 7),
                           DosTime(14, 5), DosDate(2018, 11, 2), DosTime(9, 30), DosDate(2020, 1, 15), 0, 0);
    const struct {
        const char* name;
        char deleted;
        uint32_t size, parent;
    } files[] = {{"budget.xls", 'n', 48128, 0},    {"notes.txt", 'y', 2311, 0},  {"report.doc", 'n', 182272, 0},
                 {"holiday.jpg", 'y', 1204853, 0}, {"readme.rtf", 'n', 5120, 0}, {"archive.zip", 'y', 3407872, 0},
                 {"letter1.doc", 'n', 24576, 13},  {"scan.png", 'n', 840000, 14}};
    for (const auto& f : files)
        InsertFileRecord(&g_FileListHead, f.name, u"", uint8_t(f.deleted), f.size, 0, f.parent, 100, 0,
                         DosDate(2021, 6, 12), DosTime(18, 42), DosDate(2021, 5, 1), DosTime(8, 0),
                         DosDate(2021, 6, 20), 0);
}

}  // namespace

int main(int argc, char** argv) {
    velm::shots::Session session(argc, argv);
    if (!session.Started()) return 2;
    const QString& folder = session.folder;
    velm::g_FormattedScan = 1;  // no hint box over the page
    MakeResult();
    int status = 0;
    velm::SetDialogShownHook([&](QDialog* dialog) {
        auto* page = qobject_cast<velm::ViewDataInControls*>(dialog);
        if (!page) return;
        velm::SetDialogShownHook(nullptr);
        QTimer::singleShot(0, page, [&, page] {
            while (page->Busy()) QApplication::processEvents(QEventLoop::AllEvents, 10);
            page->TreeView().expandAll();
            // A deleted file of the root folder, selected.
            for (int r = 0; r < page->ListModel().rowCount(); ++r)
                if (velm::RowName(*page->ListModel().RowAt(r)) == QStringLiteral("holiday.jpg"))
                    page->List().setCurrentIndex(page->ListModel().index(r, 0));
            page->List().setFocus();
            Settle();
            if (!page->grab().save(folder + QStringLiteral("/result-page.png"), "PNG")) status = 1;

            velm::ResultTree tree;
            tree.selectedByteTotal = 5u << 20;
            velm::DataCopyProgress progress(nullptr, &tree);
            progress.show();
            velm::g_SaveStartTime = static_cast<int64_t>(std::time(nullptr)) - 75;
            velm::g_BytesCopied = 3u << 20;
            progress.SetDetailText(velm::CopyDetail::DataSize, u"1204853");
            progress.SetDetailText(velm::CopyDetail::LastDataName, u"holiday.jpg");
            progress.SetDetailText(velm::CopyDetail::FolderName, u"/home/user/Recovered/Photos");
            int counter = 999;
            progress.UpdateProgress(802000, 1204853, counter);
            Settle();
            if (!progress.grab().save(folder + QStringLiteral("/copy-progress.png"), "PNG")) status = 1;
            progress.hide();
            page->done(velm::IDCANCEL);
        });
    });
    velm::RunResultPage(nullptr);
    return status;
}
