// The source page over image files standing in for disks and drives: the
// tree's texts and order, what a click on each kind of item chooses and shows,
// disk-image sets, Next's checks and messages, and the route per mode.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <optional>

#include <unistd.h>

#include "controls/pie_chart_wnd.h"
#include "engine/volume/partition_discovery.h"
#include "engine/volume/volume_geometry.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "storage/geometry_cache.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/controls/hover_faces.h"
#include "tests/source_page/wizard_sources.h"
#include "tests/support/held_device.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

// Reads back the text of one of the page's info labels, picked by its control id, so that a test
// can compare a pane line with the exact string the page shows.
QString Line(DeletedFilesRecovery* page, int id) { return page->InfoLine(id)->text(); }

// A page that records that it ran and ends at once.
class RecordingPage : public QDialog {
public:
    // Stands in for a wizard page that Next would open: it bumps the caller's counter once, when
    // it is constructed, so the counter tells how many analysis pages were made.
    explicit RecordingPage(int& runs) {
        ++runs;
        // The zero-delay timer fires only once the dialog's event loop is running, so exec()
        // returns on its own with result 0 and the test never blocks waiting for input.
        QTimer::singleShot(0, this, [this] { done(0); });
    }
};

// Fixture with two disks numbered 0 and 2 and two drive letters. Disk 2 and both drives are copies
// of the drive image. Drive D carries a label and drive E has none, so the tree must fall back to
// a default name for E.
class SourcePageTest : public WizardSourceTest {
protected:
    void SetUp() override {
        WizardSourceTest::SetUp();
        // The base fixture may already have skipped the test; adding devices after that would
        // touch a setup that was never made.
        if (IsSkipped()) return;
        AddDisk(0, WizardDiskImage(), "Velm Test Disk");
        AddDisk(2, WizardDriveImage(), "Second Disk");  // no disk 1: numbers with a gap
        AddDrive('D', WizardDriveImage(), "Disk2Backup", "vfat");
        AddDrive('E', WizardDriveImage(), "", "vfat");
    }
    // Builds the tree label of a partition item. For example, PartitionText(1, "NTFS") gives
    // "Partition - 1 ( NTFS )", the form the tree, the partition name and the chart lookups are
    // all compared against.
    QString PartitionText(int n, const char* fs) { return QStringLiteral("Partition - %1 ( %2 )").arg(n).arg(fs); }
};

// Checks the headings under This PC, the disks in number order with no entry for the missing disk
// 1, each disk's partitions, and the drives named by label or by "Local Disk" when a drive has
// none.
TEST_F(SourcePageTest, TreeListsRootsDisksWithTheirPartitionsAndDrives) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), QStringLiteral("This PC"));
    EXPECT_EQ(ChildTexts(tree, tree->thisPcItem),
              (QStringList{QStringLiteral("Virtual Disk"), QStringLiteral("Physical Disks"),
                           QStringLiteral("Logical Drives"), QStringLiteral("Disk Image")}));
    EXPECT_EQ(ChildTexts(tree, tree->rootItem), (QStringList{QStringLiteral("Disk0"), QStringLiteral("Disk2")}));
    EXPECT_EQ(ChildTexts(tree, FindItem(tree, QStringLiteral("Disk0"))),
              (QStringList{PartitionText(1, "NTFS"), PartitionText(2, "FAT32")}));
    EXPECT_EQ(ChildTexts(tree, tree->logicalDrivesItem),
              (QStringList{QStringLiteral("Disk2Backup (D:)"), QStringLiteral("Local Disk (E:)")}));
    // Every heading item is drawn in bold, and the disk, partition and drive items are left out of
    // this check.
    for (quint32 h :
         {tree->thisPcItem, tree->virtualDiskItem, tree->rootItem, tree->logicalDrivesItem, tree->diskImageItem})
        EXPECT_TRUE(tree->IsBold(h));
    // On opening, the selection rests on the This PC heading, and the page counts two listed disks
    // even though the numbers skip 1.
    EXPECT_EQ(tree->GetSelectedItem(), tree->thisPcItem);
    EXPECT_EQ(page->ListedDisks(), 2);
}

// In Create Disk Image mode the Disk Image heading is left out of the tree. The range fields are
// shown but stay disabled until the Select Range box is ticked.
TEST_F(SourcePageTest, CreateDiskImageModeHasNoDiskImageRootAndShowsTheRangeFields) {
    auto page = OpenSourcePage(RecoveryKind::DiskImage);
    CFolderTreeCtrl* tree = page->Tree();
    EXPECT_EQ(ChildTexts(tree, tree->thisPcItem),
              (QStringList{QStringLiteral("Virtual Disk"), QStringLiteral("Physical Disks"),
                           QStringLiteral("Logical Drives")}));
    EXPECT_TRUE(page->StartEdit()->isVisible());
    // The start field is shown but not yet editable; ticking the box below enables it.
    EXPECT_FALSE(page->StartEdit()->isEnabled());  // "Select Range" unticked
    page->SelectRange()->setChecked(true);
    EXPECT_TRUE(page->StartEdit()->isEnabled());
}

// In each mode, every named toolbar button is checked against the flag it is paired with. Save
// Log, Search and Settings take true in both modes, Help and Next take false, and Load log takes
// true only in Create Disk Image.
TEST_F(SourcePageTest, GrayedToolbarButtonsKeepTheirFaceUnderTheMouse) {
    // Load log is grayed only where no scan log can be loaded: in Create Disk Image.
    for (RecoveryKind kind : {RecoveryKind::DeletedData, RecoveryKind::DiskImage}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto page = OpenSourcePage(kind);
        auto button = [&](const char* name) { return page->findChild<CHoverButton*>(QString::fromLatin1(name)); };
        ExpectHoverFaces({{button("Save Log"), true},
                          {button("Load log"), kind == RecoveryKind::DiskImage},
                          {button("Search"), true},
                          {button("Settings"), true},
                          {button("Help"), false},
                          {button("Next"), false}});
    }
}

// A whole-disk click starts the source at sector 63. The static_assert pins the fixture's shape:
// the disk is no whole number of 16065-sector cylinders, and its FAT32 partition ends past the
// last whole one. An end field rounded down to cylinders would therefore fail the check below.
TEST_F(SourcePageTest, ClickOnADiskChoosesTheWholeDiskAndShowsItsPane) {
    // The disk is 7 cylinders and 8,377 sectors long and its FAT32 partition
    // ends beyond the last whole cylinder: the range reaches the last sector.
    static_assert(kDiskSectors % 16065 != 0 && kFatStart + kFatSectors > kDiskSectors / 16065 * 16065);
    auto page = OpenSourcePage(RecoveryKind::PartitionData);
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk0")));
    EXPECT_EQ(g_SourceName, u"Disk0");
    EXPECT_EQ(g_SourceStartSector.load(), 63);
    GeometryCacheEntry entry;
    ASSERT_TRUE(ReadGeometryCacheEntry(0, entry));
    // The geometry cache keeps the size in bytes and the cylinder count as decimal text. The
    // cylinder count is a floor division, so the trailing part-cylinder is dropped from the count
    // but not from the range.
    EXPECT_EQ(entry.size, QString::number(kDiskSectors * 512).toStdU16String());
    EXPECT_EQ(entry.cylinder, QString::number(kDiskSectors / 16065).toStdU16String());
    // A whole disk has no single file system, so both the global choice and the combo read
    // UNKNOWN.
    EXPECT_EQ(g_SourceFileSystem.Text(), u"UNKNOWN");
    EXPECT_EQ(Line(page.get(), IdInfoLine1), QStringLiteral("Physical Disk Number : 0"));
    EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("Model   : Velm Test Disk"));
    EXPECT_EQ(Line(page.get(), IdInfoLine7), QStringLiteral("Disk Size  : 59.0 MB"));
    // The disk's model is kept for the scan log as well as shown in the pane.
    EXPECT_EQ(g_SourceDiskModel, u"Velm Test Disk");
    // The range fields of the whole-disk mode take the selection.
    EXPECT_EQ(page->StartEdit()->text(), QStringLiteral("63"));
    EXPECT_EQ(page->EndEdit()->text(), QString::number(kDiskSectors));
    EXPECT_EQ(page->FileSystemCombo()->currentText(), QStringLiteral("UNKNOWN"));
    // Both partitions are slices of the chart.
    EXPECT_EQ(page->Chart()->ItemCount(), 2);
}

// Each partition item sets the disk's name, its own label, its zero-based index (its number minus
// one), its file system and its start sector. The device it reads from stays disk 0.
TEST_F(SourcePageTest, ClickOnAPartitionChoosesItsSectorsAndFileSystem) {
    struct Case {
        int number;
        const char* fs;
        uint64_t start, sectors;
    };
    for (const Case& c : {Case{1, "NTFS", kNtfsStart, kNtfsSectors}, Case{2, "FAT32", kFatStart, kFatSectors}}) {
        SCOPED_TRACE(c.fs);
        auto page = OpenSourcePage(RecoveryKind::PartitionData);
        ASSERT_TRUE(ClickItem(page->Tree(), PartitionText(c.number, c.fs)));
        EXPECT_EQ(g_SourceName, u"Disk0");
        EXPECT_EQ(g_SourcePartitionName, PartitionText(c.number, c.fs).toStdU16String());
        EXPECT_EQ(g_SourcePartitionIndex.load(), c.number - 1);
        EXPECT_EQ(g_SourceFileSystem.Text(), QString::fromLatin1(c.fs).toStdU16String());
        EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), c.start);
        // The NTFS end is the boot sector's own count, the FAT one the table's.
        EXPECT_GE(static_cast<uint64_t>(g_SourceEndSector.load()), c.start + c.sectors - 1);
        EXPECT_LE(static_cast<uint64_t>(g_SourceEndSector.load()), c.start + c.sectors);
        EXPECT_EQ(g_SelectedDevice.load(), 0);
        // The scan log names this disk, though its own pane was never shown.
        EXPECT_EQ(g_SourceDiskModel, u"Velm Test Disk");
        EXPECT_EQ(Line(page.get(), IdInfoLine1), QStringLiteral("Partition Type   : ") + QString::fromLatin1(c.fs));
        EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("Start Sector     : %1").arg(c.start));
        EXPECT_EQ(page->FileSystemCombo()->currentText(), QString::fromLatin1(c.fs));
        // The chart marks the chosen partition.
        EXPECT_NE(page->Chart()->FindItem(QStringLiteral("Selected Partition %1").arg(c.number)), nullptr);
    }
}

// Disk0 is clicked first, so the test shows that the drive's click replaces every disk-bound
// value, not only the ones it sets itself.
TEST_F(SourcePageTest, ClickOnADriveChoosesItsVolumeAndNeverADiskOfTheSameName) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk0")));
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk2Backup (D:)")));
    EXPECT_EQ(g_SourceName, u"Disk2Backup (D:)");
    // The model is cleared, so a log written after choosing the drive carries no disk model left
    // over from Disk0.
    EXPECT_TRUE(g_SourceDiskModel.empty()) << "a log of the drive names no disk";
    EXPECT_EQ(std::string(g_DevicePathTable[0]), "\\\\.\\D:");
    EXPECT_EQ(g_SourceDriveLetter.load(), 'D');
    // The global file system reads FAT16 while the pane line only says FAT, so the two texts come
    // from different places.
    EXPECT_EQ(g_SourceFileSystem.Text(), u"FAT16");
    // A drive is read as its own volume, so its range starts at sector 0 and only its end is taken
    // from the drive's size.
    EXPECT_EQ(g_SourceStartSector.load(), 0);
    EXPECT_GT(g_SourceEndSector.load(), 0);
    // The volume name keeps a trailing space before the end of the line, and the test matches it
    // exactly.
    EXPECT_EQ(Line(page.get(), IdInfoLine1), QStringLiteral("Volume Name : Disk2Backup "));
    EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("File System : FAT"));
    EXPECT_TRUE(Line(page.get(), IdInfoLine3).startsWith(QStringLiteral("Capacity : ")));
    // Next builds the path of the drive, not of Disk2.
    BuildDevicePath();
    EXPECT_EQ(g_SelectedDevice.load(), 0);
    EXPECT_EQ(std::string(SelectedDevicePath()), "\\\\.\\D:");

    // With no label, drive E is listed and shown as "Local Disk".
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Local Disk (E:)")));
    EXPECT_EQ(Line(page.get(), IdInfoLine1), QStringLiteral("Volume Name : Local Disk "));
}

// The shown lines of a pane, top to bottom, with their places.
std::vector<std::pair<QString, QRect>> ShownLines(DeletedFilesRecovery* page) {
    std::vector<std::pair<QString, QRect>> out;
    for (int id : {IdInfoLine1, IdInfoLine2, IdInfoLine3, IdInfoLine4, IdInfoLine5, IdInfoLine6, IdInfoLine7}) {
        QLabel* l = page->InfoLine(id);
        if (!l->isHidden()) out.emplace_back(l->text(), l->geometry());
    }
    return out;
}

// Each pane's lines stand one below the other, every text fitting its line,
// whichever pane was shown before; a drive shows its own pane even when its
// space cannot be asked, never the disk's that was shown before it.
TEST_F(SourcePageTest, EveryPaneShowsItsOwnLinesOneBelowTheOther) {
    // A drive whose mount point does not exist: its space cannot be asked, so its capacity, used
    // and free lines must show 0. Its pane must not be the Disk0 pane that was shown just before
    // it.
    WriteFileBytes(devices_ / "DriveF.mount", "/nonexistent/velm-mount");
    RunToolOrThrow({"cp", "--sparse=always", WizardDriveImage(), devices_ / "DriveF"});
    WriteFileBytes(devices_ / "DriveF.fs", "vfat");
    WriteFileBytes(devices_ / "DriveF.label", "Loose");
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    // The panes come in an order that switches kinds: disk, drive, disk again, the unmountable
    // drive, then a partition. A line left over from the pane before would break the line count or
    // one of the prefixes.
    const struct {
        const char* item;
        std::vector<QString> starts;  // the shown lines begin so
    } panes[] = {
        {"Disk0", {"Physical Disk Number : 0", "Model ", "Media Type ", "Disk Size "}},
        {"Disk2Backup (D:)", {"Volume Name : Disk2Backup ", "File System : FAT", "Capacity : ", "Used Space : ",
                              "Free Space : "}},
        {"Disk0", {"Physical Disk Number : 0", "Model ", "Media Type ", "Disk Size "}},
        {"Loose (F:)", {"Volume Name : Loose ", "File System : FAT", "Capacity : 0", "Used Space : 0",
                        "Free Space : 0"}},
        {"Partition - 1 ( NTFS )", {"Partition Type ", "Start Sector ", "End Sector ", "Partition Size "}},
    };
    for (const auto& p : panes) {
        SCOPED_TRACE(p.item);
        ASSERT_TRUE(ClickItem(page->Tree(), QString::fromLatin1(p.item)));
        const auto lines = ShownLines(page.get());
        ASSERT_EQ(lines.size(), p.starts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].first.startsWith(p.starts[i])) << lines[i].first.toStdString();
            // Each label must be at least as wide as its text in the pane's font, and each must
            // start below the one above it. The last label must end inside the client area.
            const QFontMetrics metrics(page->InfoLine(IdInfoLine1)->font());
            EXPECT_GE(lines[i].second.width(), metrics.horizontalAdvance(lines[i].first)) << i;
            if (i > 0) EXPECT_GT(lines[i].second.top(), lines[i - 1].second.bottom()) << i;
        }
        EXPECT_LE(lines.back().second.bottom(), page->client()->height());
    }
}

// Made as small as it may be, the page keeps Back and Next whole inside it,
// and its title ends before them.
TEST_F(SourcePageTest, AtItsMinimumSizeThePageKeepsItsBottomButtonsInside) {
    // The page is shrunk to its minimum of 280 by 250. Back and Next must stay whole inside the
    // client area, must not overlap, and the title's right edge must come no later than Back's
    // left edge.
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    page->resize(page->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(page->size(), QSize(280, 250));
    const QRect client = page->client()->rect();
    QWidget* back = FindControl(page->client(), IdSourceBack);
    QWidget* next = FindControl(page->client(), IdSourceNext);
    EXPECT_TRUE(client.contains(back->geometry())) << back->x() << "," << back->y();
    EXPECT_TRUE(client.contains(next->geometry())) << next->x() << "," << next->y();
    EXPECT_FALSE(back->geometry().intersects(next->geometry()));
    EXPECT_LE(FindControl(page->client(), IdSourceTitle)->geometry().right(), back->x());
    // Back at its size the page shows them where it first did.
    page->resize(1080, 668);
    QCoreApplication::processEvents();
    // After the page grows back to full size, Next sits 21 pixels from the client's right edge
    // again, so the minimum-size layout leaves no lasting offset.
    EXPECT_EQ(next->geometry().right(), page->client()->width() - 21);
}

// A heading click clears the source: its name becomes the heading's text, and the file system and
// end sector are reset. The info pane still shows the partition that was clicked before.
TEST_F(SourcePageTest, ClickOnAHeadingClearsTheChoiceAndKeepsThePane) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ASSERT_TRUE(ClickItem(page->Tree(), PartitionText(1, "NTFS")));
    const QString pane = Line(page.get(), IdInfoLine1);
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Physical Disks")));
    EXPECT_EQ(g_SourceName, u"Physical Disks");
    EXPECT_TRUE(g_SourceFileSystem.Text().empty());
    EXPECT_EQ(g_SourceEndSector.load(), 0);
    EXPECT_EQ(Line(page.get(), IdInfoLine1), pane);
}

// Moving with the arrow keys chooses each item as it becomes current, just as a click does. Two
// Down presses from Disk0 reach the NTFS partition and then the FAT32 one, whose start sector is
// then chosen.
TEST_F(SourcePageTest, ArrowKeysChooseTheItemThatBecomesCurrent) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    ASSERT_TRUE(ClickItem(tree, QStringLiteral("Disk0")));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), PartitionText(1, "NTFS"));
    EXPECT_EQ(g_SourceFileSystem.Text(), u"NTFS");
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(g_SourceFileSystem.Text(), u"FAT32");
    EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), kFatStart);
}

// Partition discovery for disk 0 must not block the GUI thread. The zero-interval timer runs only
// while the event loop is turning. It notes whether discovery is still running while the read is
// held, and only then releases the read. A page that blocked on the read would never let the timer
// fire.
TEST_F(SourcePageTest, ADiskThatAnswersSlowlyDoesNotFreezeTheWindowWhileItsPartitionsAreFound) {
    // The first read of disk 0 is held until the window has shown that it
    // still answers; a window that waited for the disk would never release it.
    auto disk = HeldDevice::Install("\\\\.\\PhysicalDrive0");
    ASSERT_TRUE(disk);
    // Holds the first read of the device, as the test's opening comment describes.
    disk->HoldAt(1);
    bool answeredWhileHeld = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!disk->Holding()) return;
        answeredWhileHeld = CFolderTreeCtrl::DiscoveryRunning();
        watch.stop();
        disk->Release();
    });
    watch.start(0);
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    HeldDevice::Uninstall("\\\\.\\PhysicalDrive0");
    EXPECT_TRUE(answeredWhileHeld);
    // TimedOut false means the read was let go by the timer's Release, not by the held device
    // giving up on its own.
    EXPECT_FALSE(disk->TimedOut());
    // The disk's partitions are listed all the same.
    EXPECT_EQ(ChildTexts(page->Tree(), FindItem(page->Tree(), QStringLiteral("Disk0"))),
              (QStringList{PartitionText(1, "NTFS"), PartitionText(2, "FAT32")}));
}

// Adds an image-set folder, and a hook that replaces the folder dialog so that clicking Disk Image
// picks the given folder at once.
class ImageSetTest : public SourcePageTest {
protected:
    void PickFolder(const std::string& folder) {
        CFolderTreeCtrl::SetFolderPicker([folder](QWidget*) { return QString::fromStdString(folder); });
    }
    TempDir set_;
};

// One copied piece, number 0, makes a set that is not split. The set gets its own item, labelled
// with the piece's path, and its own disk number, 10, above the listed disks 0 and 2. Its geometry
// cache entry and partitions are read from the piece.
TEST_F(ImageSetTest, AFolderWithTheFirstPieceBecomesASetWithAnEntryOfItsOwn) {
    RunToolOrThrow({"cp", "--sparse=always", WizardDiskImage(), ImagePiecePath(set_.path(), 0)});
    PickFolder(set_.path());
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    ASSERT_TRUE(ClickItem(tree, QStringLiteral("Disk Image")));
    const QString setPath = QString::fromStdString(ImagePiecePath(set_.path(), 0));
    EXPECT_EQ(ChildTexts(tree, tree->diskImageItem), QStringList{setPath});
    EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
    EXPECT_EQ(g_DiskImageSplit.load(), 0);
    // The set's folder is stored with a trailing slash.
    EXPECT_EQ(g_DiskImageFolder, set_.path() + "/");
    // Disks 0 and 2 are listed: the set's entry is above every disk's number.
    EXPECT_EQ(g_SourceName, u"Disk10");
    GeometryCacheEntry entry;
    ASSERT_TRUE(ReadGeometryCacheEntry(10, entry));
    EXPECT_EQ(entry.kind, u"Image");
    EXPECT_EQ(entry.model, u"Disk Image");
    EXPECT_EQ(entry.mediaType, u"Image");
    EXPECT_EQ(entry.size, QString::number(kDiskSectors * 512).toStdU16String());
    EXPECT_EQ(entry.cylinder, QString::number(kDiskSectors / 16065).toStdU16String());
    EXPECT_EQ(ChildTexts(tree, tree->imageSetItem), (QStringList{PartitionText(1, "NTFS"), PartitionText(2, "FAT32")}));

    ASSERT_TRUE(ClickItem(tree, setPath));
    EXPECT_EQ(g_SourceName, u"Disk10");
    EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("Model   : Disk Image"));
    EXPECT_EQ(Line(page.get(), IdInfoLine7), QStringLiteral("Disk Size  : ") + DeviceSizeText(kDiskSectors * 512.0));

    // A partition of the set reads from the set.
    const quint32 fat = tree->GetNextSiblingItem(tree->GetChildItem(tree->imageSetItem));
    const QRect r = tree->ItemLabelRect(fat);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
    EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
    EXPECT_EQ(g_SourceFileSystem.Text(), u"FAT32");
    EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), kFatStart);
}

// Each case builds a fresh folder. With pieces 0 and 1 the set is split (1). With pieces 0 and 2
// piece 1 is missing, so only one piece counts and the split is 0. A side file holding 4096 sets
// 4096-byte sectors; with no side file the size is 512.
TEST_F(ImageSetTest, PiecesAndTheSideFileSetSplitAndSectorSize) {
    struct Case {
        std::vector<int> pieces;
        uint32_t sideFile;  // 0: none
        int split;
        int bytesPerSector;
    };
    const Case cases[] = {
        {{0, 1}, 0, 1, 512},
        {{0, 2}, 0, 0, 512},  // no piece 1: one piece
        {{0}, 4096, 0, 4096},
    };
    for (const Case& c : cases) {
        TempDir folder;
        for (int p : c.pieces) MakeSparseFile(ImagePiecePath(folder.path(), p), 1 << 20);
        if (c.sideFile) {
            const uint32_t v = c.sideFile;
            // The side file holds the 32-bit value as four raw bytes in the host's byte order,
            // with no text or header.
            WriteFileBytes(folder / kImageSetSectorSizeFile, std::string(reinterpret_cast<const char*>(&v), 4));
        }
        PickFolder(folder.path());
        auto page = OpenSourcePage(RecoveryKind::DeletedData);
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk Image")));
        EXPECT_EQ(g_DiskImageSplit.load(), c.split);
        EXPECT_EQ(g_BytesPerSector.load(), c.bytesPerSector);
        // Leave as the user does: the next page lists the disks as disks, not
        // through this set.
        page->OnBack();
    }
}

// The set holds a disk other than disk 0. The factory records whether each analysis run was still
// reading from the set. In DeletedData mode the run comes from the set's first partition; in
// PartitionData mode it comes from the set item itself.
TEST_F(ImageSetTest, AFurtherRunFromASetAsksForTheSetAgainAndNeverReadsDisk0) {
    // The set holds another disk than disk 0: FAT16 and NTFS partitions.
    RunToolOrThrow({"cp", "--sparse=always", FormattedDiskImage(), ImagePiecePath(set_.path(), 0)});
    PickFolder(set_.path());
    std::vector<int> runsFromTheSet;  // per analysis run: whether it read the set
    SetAnalysisPageFactory([&runsFromTheSet] {
        runsFromTheSet.push_back(g_SourceIsDiskImage.load());
        int ignored = 0;
        return std::make_unique<RecordingPage>(ignored);
    });
    const struct {
        RecoveryKind kind;
        bool partition;  // the set's first partition, else the set itself
    } cases[] = {
        {RecoveryKind::DeletedData, true},
        {RecoveryKind::PartitionData, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        runsFromTheSet.clear();
        auto page = OpenSourcePage(c.kind);
        CFolderTreeCtrl* tree = page->Tree();
        ASSERT_TRUE(ClickItem(tree, QStringLiteral("Disk Image")));
        const quint32 item = c.partition ? tree->GetChildItem(tree->imageSetItem) : tree->imageSetItem;
        ASSERT_NE(item, 0u);
        auto run = [&] {
            const QRect r = tree->ItemLabelRect(item);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
            // Range mode needs a file system chosen in the combo before Next will go on, so index
            // 0 is picked after every click.
            if (c.kind == RecoveryKind::PartitionData) page->FileSystemCombo()->setCurrentIndex(0);
            PressNext(page.get());
        };
        run();
        ASSERT_EQ(runsFromTheSet, std::vector<int>{1});
        // Back on the page the set is no source until it is clicked again.
        dialogs_.messages.clear();
        PressNext(page.get());
        EXPECT_EQ(dialogs_.messages, std::vector<QString>{QStringLiteral("Please select Disk Image.")});
        EXPECT_EQ(runsFromTheSet, std::vector<int>{1}) << "a second run without the set would read disk 0";
        run();
        EXPECT_EQ(runsFromTheSet, (std::vector<int>{1, 1}));
        page->OnBack();
    }
}

// An empty folder has no piece 0. The message is shown, no source is chosen, and the selection
// falls back to the disks' heading.
TEST_F(ImageSetTest, AFolderWithoutTheFirstPieceIsRefused) {
    PickFolder(set_.path());
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk Image")));
    EXPECT_EQ(dialogs_.messages,
              std::vector<QString>{QStringLiteral("Image path not found. Please specify image path.")});
    EXPECT_TRUE(g_SourceName.empty());
    EXPECT_EQ(page->Tree()->GetSelectedItem(), page->Tree()->rootItem);
}

// Each case makes its entry a named pipe or a link to /dev/zero, next to a valid piece 0. The
// refusal message must name that entry and no source must be chosen. The optional keeps the pipe
// alive for the iteration.
TEST_F(ImageSetTest, APieceOrSideFileThatIsNoRegularFileIsRefusedByName) {
    struct Case {
        const char* name;
        bool pipe;  // else a link to /dev/zero
    };
    for (const Case& c : {Case{"DiskImage1.dmg", true}, Case{"bps.dmg", true}, Case{"DiskImage1.dmg", false}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        RunToolOrThrow({"cp", "--sparse=always", WizardDiskImage(), ImagePiecePath(folder.path(), 0)});
        const std::string entry = folder / c.name;
        std::optional<HeldPipe> pipe;
        if (c.pipe)
            pipe.emplace(entry);
        else
            ASSERT_EQ(::symlink("/dev/zero", entry.c_str()), 0);
        PickFolder(folder.path());
        auto page = OpenSourcePage(RecoveryKind::DeletedData);
        // Messages from opening the page are cleared, so only the Disk Image click's messages are
        // compared.
        dialogs_.messages.clear();
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk Image")));
        EXPECT_EQ(dialogs_.messages, std::vector<QString>{QString::fromStdU16String(ImageSetRefusalText(entry))});
        EXPECT_TRUE(g_SourceName.empty());
        page->OnBack();
    }
}

// ---- Next ----

class NextTest : public SourcePageTest {
protected:
    // Every Next that gets as far as the analysis page adds one to analysisRuns_, so a test can
    // tell a refused Next from one that ran.
    void SetUp() override {
        SourcePageTest::SetUp();
        SetAnalysisPageFactory([this] { return std::make_unique<RecordingPage>(analysisRuns_); });
    }
    // Presses Next and returns the last message shown, or an empty string when Next showed none.
    QString NextMessage(DeletedFilesRecovery* page) {
        dialogs_.messages.clear();
        PressNext(page);
        return dialogs_.messages.empty() ? QString() : dialogs_.messages.back();
    }
    int analysisRuns_ = 0;
};

// With nothing chosen in DeletedData mode, Next asks for a logical drive. Heading items and a
// whole disk are refused with messages of their own. Setting the name by hand to "Disk Image"
// stands for the image heading. No refused choice starts an analysis.
TEST_F(NextTest, ChoicesThatAreNoSourceAreRefused) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Please select Logical Drive."));
    ClickItem(page->Tree(), QStringLiteral("Logical Drives"));
    EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Please select Logical Drive."));
    ClickItem(page->Tree(), QStringLiteral("Physical Disks"));
    EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Please select Physical Disk."));
    g_SourceName = u"Disk Image";
    EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Please select Disk Image."));
    ClickItem(page->Tree(), QStringLiteral("Disk0"));
    EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Select partition type"));
    EXPECT_EQ(analysisRuns_, 0);
}

// Next on an NTFS partition runs one analysis without a message, then comes back to the source
// page. Not a range scan. The geometry starts at the partition and has a non-zero MFT start, so
// the boot sector was read.
TEST_F(NextTest, APartitionRunsTheAnalysisAndTheSourcePageComesBack) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ClickItem(page->Tree(), PartitionText(1, "NTFS"));
    EXPECT_EQ(NextMessage(page.get()), QString());
    EXPECT_EQ(analysisRuns_, 1);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(g_WizardPage.load(), WizardPageKind::SourceSelection);
    EXPECT_EQ(g_RangeScan.load(), 0);
    EXPECT_EQ(g_SelectedVolumeGeometry.dataBaseSector, kNtfsStart);
    EXPECT_NE(g_SelectedVolumeGeometry.mftStart, 0u);
}

// After E: is clicked, its backing file is renamed away and a fresh copy is put in its place, so
// the letter now names another device. Next must refuse with a message, both without and with the
// range combo. A new click accepts the device that is there now.
TEST_F(NextTest, ADriveThatNamesAnotherDeviceSinceTheClickIsRefused) {
    struct Case {
        RecoveryKind kind;
        int fsIndex;  // the range modes' combo, -1 for none
    };
    // The range mode sets its combo before each Next, because without a file system it would be
    // refused for that reason instead.
    for (const Case c : {Case{RecoveryKind::DeletedData, -1}, Case{RecoveryKind::PartitionData, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        analysisRuns_ = 0;
        auto page = OpenSourcePage(c.kind);
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Local Disk (E:)")));
        // Between the click and Next the letter comes to name another device.
        const std::string drive = devices_ / "DriveE";
        ASSERT_EQ(std::rename(drive.c_str(), (devices_ / "DriveE.before").c_str()), 0);
        RunToolOrThrow({"cp", "--sparse=always", WizardDriveImage(), drive});
        if (c.fsIndex >= 0) page->FileSystemCombo()->setCurrentIndex(c.fsIndex);
        EXPECT_TRUE(NextMessage(page.get()).startsWith(QStringLiteral("The drive E: is no longer the device")));
        EXPECT_EQ(analysisRuns_, 0);
        // Chosen again, the drive is the device that is there now.
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Local Disk (E:)")));
        if (c.fsIndex >= 0) page->FileSystemCombo()->setCurrentIndex(c.fsIndex);
        NextMessage(page.get());
        EXPECT_EQ(analysisRuns_, 1);
        std::remove((devices_ / "DriveE.before").c_str());
    }
}

// Return on the tree and a direct accept() both leave without starting the analysis; only the Next
// button starts it.
TEST_F(NextTest, EnterOutsideTheNextButtonStartsNothing) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ClickItem(page->Tree(), PartitionText(1, "NTFS"));
    page->Tree()->setFocus();
    QTest::keyClick(page->Tree(), Qt::Key_Return);
    page->accept();
    EXPECT_EQ(analysisRuns_, 0);
}

// Pointing the range at sectors 100 to 2000 of the disk, where no volume starts, makes the
// boot-sector read fail. Next shows a message and starts nothing.
TEST_F(NextTest, ABootSectorThatCannotBeReadStopsNext) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ClickItem(page->Tree(), PartitionText(1, "NTFS"));
    // The range now points at sectors without a volume.
    g_SourceStartSector = 100;
    g_SourceEndSector = 2000;
    EXPECT_TRUE(NextMessage(page.get()).startsWith(QStringLiteral("The boot sector of the selected volume")));
    EXPECT_EQ(analysisRuns_, 0);
}

TEST_F(NextTest, RangeFieldsAreCheckedInTheirOrder) {
    struct Case {
        const char* start;
        const char* end;
        int fsIndex;
        const char* message;
    };
    // The range ends before its end sector: the disk's sector count is the
    // end of a range that reaches its last sector.
    const std::string sectors = std::to_string(kDiskSectors), last = std::to_string(kDiskSectors - 1);
    const std::string endPast = "End sector should not be bigger than " + sectors +
                                ", the sector after the last sector of the device (" + last + ").";
    const std::string startPast =
        "Start sector should not be bigger than the last sector of the device (" + last + ").";
    // Each row breaks one more check than the one before it, so the message shows which check
    // comes first. An empty or negative start fails first. An end of 4294967296 is 2^32 and is
    // refused as not valid. An end equal to the start is refused next. Combo index 3 fails the
    // file-system check. Only then are the ends compared with the disk's size.
    const struct {
        std::string start, end;
        int fsIndex;
        std::string message;
    } cases[] = {
        {"", "100", 2, "Start lSectorNoRead is not valid."},
        {"-5", "100", 2, "Start lSectorNoRead is not valid."},
        {"63", "4294967296", 2, "End lSectorNoRead is not valid."},
        {"63", "63", 2, "End lSectorNoRead should be bigger than start lSectorNoRead."},
        {"63", "1000", 3, "Select partition type."},
        {"63", "4294967295", 2, endPast},
        {"63", std::to_string(kDiskSectors + 1), 2, endPast},
        {sectors, std::to_string(kDiskSectors + 8), 2, startPast},
    };
    // PartitionData mode with Disk0 chosen and Select Range ticked, so the typed fields are the
    // ones Next checks.
    auto page = OpenSourcePage(RecoveryKind::PartitionData);
    ClickItem(page->Tree(), QStringLiteral("Disk0"));
    page->SelectRange()->setChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " " + c.end);
        page->StartEdit()->setText(QString::fromStdString(c.start));
        page->EndEdit()->setText(QString::fromStdString(c.end));
        page->FileSystemCombo()->setCurrentIndex(c.fsIndex);
        EXPECT_EQ(NextMessage(page.get()), QString::fromStdString(c.message));
    }
    EXPECT_EQ(analysisRuns_, 0);
}

// The disk is 2^32 + 2048 sectors. A 32-bit end would keep only 2048, so the field must show
// 4294967295 instead. Next must warn that the sectors beyond it are left out, then still run once
// with that end. A file system that cannot hold the sparse file skips the test.
TEST_F(NextTest, ADiskLargerThanTheRangeFieldsAddressIsNotCutDownSilently) {
    // 2^32 + 2048 sectors: the low 32 bits of its size would be 2048.
    const uint64_t sectors = (1ull << 32) + 2048;
    try {
        MakeSparseFile(devices_ / "PhysicalDrive3", sectors * 512);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no sparse file of 2 TiB here: " << e.what();
    }
    auto page = OpenSourcePage(RecoveryKind::PartitionData);
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk3")));
    EXPECT_EQ(page->EndEdit()->text(), QStringLiteral("4294967295"));
    page->FileSystemCombo()->setCurrentIndex(2);
    dialogs_.messages.clear();
    PressNext(page.get());
    ASSERT_FALSE(dialogs_.messages.empty());
    EXPECT_EQ(dialogs_.messages.front(),
              QStringLiteral("The range can reach sector 4294967295 at most: the sectors of the device from there up "
                             "to its last sector (%1) are left out.")
                  .arg(sectors - 1));
    // The search still runs, over what the range reaches.
    EXPECT_EQ(analysisRuns_, 1);
    EXPECT_EQ(g_SourceEndSector.load(), 4294967295);
}

// In PartitionData range mode, combo index 2 chooses NTFS. The analysis runs once from sector 63
// to the disk's sector count, flagged as a range scan, and then the partition-list message
// follows.
TEST_F(NextTest, RoutesOfTheRangeModes) {
    {
        auto page = OpenSourcePage(RecoveryKind::PartitionData);
        ClickItem(page->Tree(), QStringLiteral("Disk0"));
        page->SelectRange()->setChecked(true);
        page->FileSystemCombo()->setCurrentIndex(2);
        // The search runs on the analysis page; the partition list is still to come.
        EXPECT_EQ(NextMessage(page.get()), QStringLiteral("The partition list is not available in this version."));
        EXPECT_EQ(analysisRuns_, 1);
        EXPECT_EQ(g_RangeScan.load(), 1);
        EXPECT_EQ(g_SourceFileSystem.Text(), u"NTFS");
        EXPECT_EQ(g_SourceStartSector.load(), 63);
        EXPECT_EQ(static_cast<uint64_t>(g_SourceEndSector.load()), kDiskSectors) << "the search reaches the end";
    }
    {
        // Create Disk Image mode fills the fields with 0 and the disk's sector count, so the whole
        // disk is covered. Its Next shows only a message. analysisRuns_ stays at 1 from the block
        // above, so no analysis runs here.
        auto page = OpenSourcePage(RecoveryKind::DiskImage);
        ClickItem(page->Tree(), QStringLiteral("Disk0"));
        EXPECT_EQ(page->FileSystemCombo()->currentText(), QStringLiteral("UNKNOWN"));
        // The whole disk, its partition table included, so that the image equals the disk.
        EXPECT_EQ(page->StartEdit()->text(), QStringLiteral("0")) << "the image starts at the disk's first sector";
        EXPECT_EQ(page->EndEdit()->text(), QString::number(kDiskSectors)) << "the image reaches the end";
        EXPECT_EQ(NextMessage(page.get()), QStringLiteral("Create Disk Image is not available in this version."));
        EXPECT_EQ(analysisRuns_, 1);
        EXPECT_EQ(g_SourceStartSector.load(), 0);
    }
}

// Back finishes the dialog with IDCANCEL and clears the chosen source name.
TEST_F(NextTest, BackLeavesWithoutAChoice) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    ClickItem(page->Tree(), PartitionText(1, "NTFS"));
    int result = -1;
    QObject::connect(page.get(), &QDialog::finished, [&](int r) { result = r; });
    page->OnBack();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(g_SourceName.empty());
}

// ---- Sector sizes ----

// Disks of 512- and 4096-byte sectors side by side, and an image set of
// 4096-byte sectors: each is listed, shown and read in its own size, which
// every choice of a source sets, whatever was chosen before.
class SectorSizeTest : public WizardSourceTest {
protected:
    // Disk 0 has 512-byte sectors and disk 1 has 4096-byte ones. The set is a copy of the 4096
    // image, with a side file saying 4096. The factory records the sector size in force at each
    // analysis, so a size left over from an earlier choice would show up.
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        AddDisk(0, WizardDiskImage(), "Disk Of 512");
        AddDisk(1, Disk4096Image(), "Disk Of 4096", 4096);
        RunToolOrThrow({"cp", "--sparse=always", Disk4096Image(), ImagePiecePath(set_.path(), 0)});
        const uint32_t bps = 4096;
        WriteFileBytes(set_ / kImageSetSectorSizeFile, std::string(reinterpret_cast<const char*>(&bps), 4));
        CFolderTreeCtrl::SetFolderPicker([this](QWidget*) { return QString::fromStdString(set_.path()); });
        SetAnalysisPageFactory([this] {
            analysedInSectorsOf_.push_back(g_BytesPerSector.load());
            int ignored = 0;
            return std::make_unique<RecordingPage>(ignored);
        });
    }
    TempDir set_;
    std::vector<int> analysedInSectorsOf_;
};

TEST_F(SectorSizeTest, EveryDiskAndSetIsListedShownAndReadInItsOwnSectorSize) {
    // One click and what it must set: the sector size, the start, the size line, the range end,
    // and the cluster size Next reads from the boot sector.
    struct Step {
        const char* name;
        const char* disk;  // the disk item, or the set's item; null: pick the image set
        int partition;     // the disk's partition item (from 0), -1 the disk itself
        int bytesPerSector;
        uint32_t start;
        uint64_t sectors;  // the range: a disk's ends at its size in its sectors, a partition's at least here
        QString sizeLine;
        uint32_t sectorsPerCluster;  // of the volume Next reads (a partition)
    };
    const QString ntfs4k = QStringLiteral("Partition Size   : ") + DeviceSizeText(64.0 * 1024 * 1024);
    // The steps alternate between sector sizes: set, 512 disk, set partition, 512 partition, 4096
    // partition. A sector size kept from the step before would show up in the next step's checks.
    const Step steps[] = {
        {"Disk1", "Disk1", -1, 4096, 63, k4kDiskBytes / 4096,
         QStringLiteral("Disk Size  : ") + DeviceSizeText(double(k4kDiskBytes)), 0},
        {"Disk1Ntfs", "Disk1", 0, 4096, k4kNtfsStart, k4kNtfsSectors, ntfs4k, 1},
        {"TheSet", nullptr, -1, 4096, 0, 0, QString(), 0},
        {"Disk0", "Disk0", -1, 512, 63, kDiskSectors,
         QStringLiteral("Disk Size  : ") + DeviceSizeText(kDiskSectors * 512.0), 0},
        {"Disk0Fat32", "Disk0", 1, 512, kFatStart, kFatSectors,
         QStringLiteral("Partition Size   : ") + DeviceSizeText(kFatSectors * 512.0), 1},
        {"TheSetsNtfs", "set", 0, 4096, k4kNtfsStart, k4kNtfsSectors, ntfs4k, 1},
        {"Disk0Ntfs", "Disk0", 0, 512, kNtfsStart, kNtfsSectors,
         QStringLiteral("Partition Size   : ") + DeviceSizeText(kNtfsSectors * 512.0), 8},
        {"Disk1NtfsAgain", "Disk1", 0, 4096, k4kNtfsStart, k4kNtfsSectors, ntfs4k, 1},
    };
    const QString ntfs = QStringLiteral("Partition - 1 ( NTFS )"), fat = QStringLiteral("Partition - 2 ( FAT32 )");
    // Next runs a partition's analysis; the range fields show what is chosen.
    for (RecoveryKind kind : {RecoveryKind::DeletedData, RecoveryKind::PartitionData}) {
        const bool range = kind == RecoveryKind::PartitionData;
        auto page = OpenSourcePage(kind);
        CFolderTreeCtrl* tree = page->Tree();
        const quint32 disk1 = FindItem(tree, QStringLiteral("Disk1"));
        ASSERT_NE(disk1, 0u);
        EXPECT_EQ(ChildTexts(tree, FindItem(tree, QStringLiteral("Disk0"))), (QStringList{ntfs, fat}));
        EXPECT_EQ(ChildTexts(tree, disk1), QStringList{ntfs}) << "the disk of 4096-byte sectors lists its partition";
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.name) + (range ? " range" : ""));
            dialogs_.messages.clear();
            analysedInSectorsOf_.clear();
            // A null disk means the Disk Image heading is clicked. Picking the set must list its
            // single NTFS partition and switch to 4096-byte sectors before any set item is
            // clicked.
            if (!s.disk) {
                ASSERT_TRUE(ClickItem(tree, QStringLiteral("Disk Image")));
                EXPECT_EQ(ChildTexts(tree, tree->imageSetItem), QStringList{ntfs});
                EXPECT_EQ(g_BytesPerSector.load(), s.bytesPerSector);
                continue;
            }
            // The set's entries use the set item. For a partition, the loop goes to the first
            // child and then walks siblings: partition 1 means child, then next sibling. Partition
            // -1 skips the loop and keeps the disk item.
            quint32 item = std::string(s.disk) == "set" ? tree->imageSetItem : FindItem(tree, QString::fromLatin1(s.disk));
            for (int i = 0; i <= s.partition && item; ++i)
                item = i == 0 ? tree->GetChildItem(item) : tree->GetNextSiblingItem(item);
            ASSERT_NE(item, 0u);
            ClickHandle(tree, item);
            EXPECT_EQ(g_BytesPerSector.load(), s.bytesPerSector);
            EXPECT_EQ(g_SourceStartSector.load(), s.start);
            EXPECT_EQ(Line(page.get(), IdInfoLine7), s.sizeLine);
            // The chart shows the disk's partitions, each as its share of the disk.
            EXPECT_GE(page->Chart()->ItemCount(), 1);
            EXPECT_EQ(dialogs_.messages, std::vector<QString>{});
            // In range mode only the fields are checked. A disk's end is its full sector count; a
            // partition's end is at least its last sector. Next is not pressed.
            if (range) {
                EXPECT_EQ(page->StartEdit()->text(), QString::number(s.start));
                const uint64_t end = page->EndEdit()->text().toULongLong();
                if (s.partition < 0)
                    EXPECT_EQ(end, s.sectors);
                else
                    EXPECT_GE(end, s.start + s.sectors - 1);
                continue;
            }
            // Whole disks are not taken to Next outside range mode, since a whole disk is refused
            // there with the partition-type message.
            if (s.partition < 0) continue;
            PressNext(page.get());
            EXPECT_EQ(dialogs_.messages, std::vector<QString>{}) << "the volume's boot sector is read";
            // Exactly one analysis ran, in the step's sector size. The boot sector gave the
            // expected cluster size: 1 for the 4096-byte NTFS and FAT32 volumes, 8 for the
            // 512-byte NTFS one.
            EXPECT_EQ(analysedInSectorsOf_, std::vector<int>{s.bytesPerSector});
            EXPECT_EQ(g_SelectedVolumeGeometry.sectorsPerCluster, s.sectorsPerCluster);
        }
        page->OnBack();
    }
}

TEST(SourcePageTexts, SizeTextsAndDiskItemNames) {
    EXPECT_EQ(DeviceSizeText(500107862016.0), QStringLiteral("465.8 GB"));
    EXPECT_EQ(DeviceSizeText(1099511627776.0), QStringLiteral("1.0 TB"));
    EXPECT_EQ(DeviceSizeText(0), QStringLiteral("0"));
    EXPECT_EQ(DeviceSizeText(1536), QStringLiteral("1.5 KB"));
    EXPECT_TRUE(IsDiskItemText(u"Disk2"));
    EXPECT_TRUE(IsDiskItemText(u"disk12"));
    EXPECT_FALSE(IsDiskItemText(u"Disk2Backup (D:)"));
    EXPECT_FALSE(IsDiskItemText(u"Disk"));
}

}  // namespace
}  // namespace velm::test
