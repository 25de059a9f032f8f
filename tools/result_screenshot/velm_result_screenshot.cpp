// Shows the result page over a small generated result (folders and files, some
// of them deleted) with a deleted file selected, the preview pane showing a
// picture, the member list of a ZIP archive and a rich-text letter (files
// made here, shown as a finished preview shows them), the search dialog with the results of "*",
// and the copy-progress dialog in the middle of a save, and saves a picture of
// each window as it draws itself (QWidget::grab), so that it also runs on the
// offscreen platform.
//   velm_result_screenshot <output folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "engine/found/found_lists.h"
#include "engine/save/state.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/folder_tree_model.h"
#include "gui/page_look.h"
#include "gui/tree_control.h"
#include "results/copy_progress_dialog.h"
#include "results/file_list.h"
#include "results/preview_pane.h"
#include "results/result_page.h"
#include "results/search_dialog.h"
#include "results/search_results.h"
#include "tools/screenshot/screen_capture.h"

using velm::shots::Settle;

namespace {

// Packs a DOS date: year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
// DosTime leaves the seconds field at zero.
uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
uint16_t DosTime(int h, int m) { return static_cast<uint16_t>((h << 11) | (m << 5)); }

void MakeResult() {
    using namespace velm;
    // Both the source and the scan file system are set, so the page shows the result as a FAT32
    // scan.
    g_SourceFileSystem = u"FAT32";
    g_ScanFileSystem = u"FAT32";
    const struct {
        const char* name;
        char deleted;
        uint32_t parent, id;
    } folders[] = {{"Documents", 'n', 0, 10}, {"Photos", 'n', 0, 11}, {"Old Projects", 'y', 0, 12},
                   {"Letters", 'n', 10, 13},  {"2019", 'n', 11, 14},  {"Drafts", 'y', 10, 15}};
    // Parent 0 is the root, and the id column lets later folders and files name a folder as their
    // parent; Letters (13) and Drafts (15) sit under Documents (10). The 'y' or 'n' character is
    // passed as the deleted marker.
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
    // Parents 13 and 14 put letter1.doc under Letters and scan.png under 2019; every other file
    // sits in the root.
    for (const auto& f : files)
        InsertFileRecord(&g_FileListHead, f.name, u"", uint8_t(f.deleted), f.size, 0, f.parent, 100, 0,
                         DosDate(2021, 6, 12), DosTime(18, 42), DosDate(2021, 5, 1), DosTime(8, 0),
                         DosDate(2021, 6, 20), 0);
}

// A holiday picture: sky, sea, sun and a sail.
QImage HolidayPicture() {
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The sky gradient fills the top 260 rows and the sea fills the remaining 160. With NoPen set,
    // the sun, sail and hull are drawn without outlines.
    QLinearGradient sky(0, 0, 0, 260);
    sky.setColorAt(0, QColor(0x4A, 0x90, 0xD9));
    sky.setColorAt(1, QColor(0xF6, 0xD3, 0x9B));
    p.fillRect(0, 0, 640, 260, sky);
    p.fillRect(0, 260, 640, 160, QColor(0x1F, 0x5F, 0x8B));
    p.setBrush(QColor(0xFF, 0xC1, 0x4D));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(470, 170), 55, 55);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(200, 300), QPointF(260, 150), QPointF(270, 300)}));
    p.setBrush(QColor(0x6B, 0x3E, 0x26));
    p.drawRect(180, 300, 110, 18);
    return image;
}

// Bitwise CRC-32 as ZIP stores it, so each header carries the right checksum for its member's
// data.
uint32_t Crc32(const QByteArray& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A ZIP archive of stored members (the preview lists, it never unpacks).
QByteArray StoredZip(const std::vector<std::pair<QByteArray, QByteArray>>& members) {
    QByteArray out, directory;
    // Both helpers append little-endian; u32 writes the low 16 bits first, as ZIP fields need.
    auto u16 = [](QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](QByteArray& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    };
    const uint16_t time = DosTime(18, 42), date = DosDate(2021, 6, 12);
    for (const auto& [name, data] : members) {
        // The offset is taken before the local header is written, so the central record points at
        // that member's signature.
        const uint32_t offset = uint32_t(out.size()), crc = Crc32(data), size = uint32_t(data.size());
        u32(out, 0x04034B50);
        // Local header after its signature: needed version 10, flags 0, method 0 (stored), time,
        // date. Compressed and uncompressed sizes are equal because nothing is compressed.
        for (uint32_t v : {10u, 0u, 0u, uint32_t(time), uint32_t(date)}) u16(out, v);
        u32(out, crc);
        u32(out, size);
        u32(out, size);
        u16(out, uint32_t(name.size()));
        u16(out, 0);
        out += name + data;
        u32(directory, 0x02014B50);
        // Central record after its signature: made-by, needed version, flags, method, time, date;
        // the later run writes the name length, zero extra and comment lengths, disk and internal
        // attributes, then zero external attributes and the local offset.
        for (uint32_t v : {0x031Eu, 10u, 0u, 0u, uint32_t(time), uint32_t(date)}) u16(directory, v);
        u32(directory, crc);
        u32(directory, size);
        u32(directory, size);
        for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u}) u16(directory, v);
        u32(directory, 0);
        u32(directory, offset);
        directory += name;
    }
    // The directory follows the last member's data, and the end record stores where it starts, how
    // long it is and how many entries it holds.
    const uint32_t start = uint32_t(out.size());
    out += directory;
    u32(out, 0x06054B50);
    for (uint32_t v : {0u, 0u, uint32_t(members.size()), uint32_t(members.size())}) u16(out, v);
    u32(out, uint32_t(directory.size()));
    u32(out, start);
    u16(out, 0);
    return out;
}

// Makes the row of name the list's current row without starting a preview
// (the generated records lie on no disk).
void SelectQuietly(velm::ViewDataInControls* page, const QString& name) {
    // Signals from the selection model are blocked while the current row changes, so nothing
    // reacts to it; the blocker lifts them when the function returns. If several rows share the
    // name, the last one ends up current.
    QSignalBlocker block(page->List().selectionModel());
    for (int r = 0; r < page->ListModel().rowCount(); ++r)
        if (velm::RowName(*page->ListModel().RowAt(r)) == name)
            page->List().setCurrentIndex(page->ListModel().index(r, 0));
}

}  // namespace

int main(int argc, char** argv) {
    velm::shots::Session session(argc, argv);
    // Exit code 2 when the session cannot start, for example with no output folder given; 1 later
    // means a picture failed to save.
    if (!session.Started()) return 2;
    const QString& folder = session.folder;
    velm::g_FormattedScan = 1;  // no hint box over the page
    MakeResult();
    int status = 0;
    // The hook sees every dialog shown. Only the result page is handled, and the hook removes
    // itself first, so the dialogs opened later do not re-enter this branch.
    velm::SetDialogShownHook([&](QDialog* dialog) {
        auto* page = qobject_cast<velm::ViewDataInControls*>(dialog);
        if (!page) return;
        velm::SetDialogShownHook(nullptr);
        // Deferring to the next event turn lets the page's modal loop start first. Locals captured
        // by reference stay alive because RunResultPage does not return until the page is closed.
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

            // The temporary folder and its files exist only until this callback returns, long
            // enough for each preview to read them.
            QTemporaryDir files;
            const QString picture = files.filePath(QStringLiteral("holiday.jpg"));
            const QString archive = files.filePath(QStringLiteral("archive.zip"));
            HolidayPicture().save(picture, "JPG");
            QFile zip(archive);
            // If the file cannot be opened the write is skipped and the preview shows whatever the
            // empty path gives.
            if (zip.open(QIODevice::WriteOnly))
                zip.write(StoredZip({{"Photos/IMG_0001.jpg", QByteArray(48213, 'a')},
                                     {"Photos/IMG_0002.jpg", QByteArray(51877, 'b')},
                                     {"Letters/invitation.rtf", QByteArray(3120, 'c')},
                                     {"budget-2021.xls", QByteArray(28160, 'd')}}));
            zip.close();
            SelectQuietly(page, QStringLiteral("holiday.jpg"));
            // Each ShowCopied call replaces the preview, and each is followed by a settle and a
            // grab, so each picture holds a single preview.
            page->Preview().ShowCopied(picture.toStdString(), velm::PreviewKind::Picture);
            Settle();
            if (!page->grab().save(folder + QStringLiteral("/preview-picture.png"), "PNG")) status = 1;
            SelectQuietly(page, QStringLiteral("archive.zip"));
            page->Preview().ShowCopied(archive.toStdString(), velm::PreviewKind::ZipList);
            Settle();
            if (!page->grab().save(folder + QStringLiteral("/preview-zip.png"), "PNG")) status = 1;
            // A letter as a word processor writes it, shown with its formatting.
            const QString letter = files.filePath(QStringLiteral("readme.rtf"));
            QFile rtf(letter);
            if (rtf.open(QIODevice::WriteOnly))
                rtf.write(
                    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
                    "{\\colortbl ;\\red192\\green0\\blue0;}\\pard\\qc\\f1\\fs36\\b Invitation\\b0\\par"
                    "\\pard\\f0\\fs24 Dear reader,\\par The caf\\'e9 opens at nine; the \\i terrace\\i0  is "
                    "\\cf1 red\\cf0 .\\par\\trowd\\cellx3000\\cellx6000\\pard\\intbl Coffee\\cell \\u8364? 2\\cell\\row"
                    "\\trowd\\cellx3000\\cellx6000\\pard\\intbl Cake\\cell \\u8364? 4\\cell\\row\\pard Yours,\\par}");
            rtf.close();
            SelectQuietly(page, QStringLiteral("readme.rtf"));
            page->Preview().ShowCopied(letter.toStdString(), velm::PreviewKind::RichText);
            Settle();
            if (!page->grab().save(folder + QStringLiteral("/preview-rich-text.png"), "PNG")) status = 1;

            // The search dialog with the results of "*".
            velm::SetDialogShownHook([&](QDialog* dialog) {
                auto* search = qobject_cast<velm::AdvanceSearchFile*>(dialog);
                if (!search) return;
                velm::SetDialogShownHook(nullptr);
                QTimer::singleShot(0, search, [&, search] {
                    velm::FindControl<QLineEdit>(search->client(), velm::IdSearchNameEdit)
                        ->setText(QStringLiteral("*"));
                    search->OnStartButton();
                    while (search->Searching()) QApplication::processEvents(QEventLoop::AllEvents, 10);
                    search->Results().setData(search->Results().index(1, 0), Qt::Checked, Qt::CheckStateRole);
                    Settle();
                    if (!search->grab().save(folder + QStringLiteral("/search-dialog.png"), "PNG")) status = 1;
                    // Rejecting the search dialog ends its modal loop so RunSearch returns and the
                    // copy-progress part can run.
                    search->reject();
                });
            });
            page->RunSearch();

            velm::ResultTree tree;
            // The selected total of 5 MiB against 3 MiB copied gives the dialog a save in its
            // middle.
            tree.selectedByteTotal = 5u << 20;
            velm::DataCopyProgress progress(nullptr, &tree);
            progress.show();
            // The save start is set 75 seconds in the past, so the dialog has a non-zero elapsed
            // time to work from.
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
            // Closing the page with IDCANCEL ends RunResultPage, after which main returns the
            // collected status.
            page->done(velm::IDCANCEL);
        });
    });
    velm::RunResultPage(nullptr);
    return status;
}
