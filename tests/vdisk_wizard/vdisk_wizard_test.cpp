// A virtual-disk file as the wizard's source: the chooser VPath (Browse, OK
// with its messages, Cancel's exit question, a ".vbox" file shown again) and
// the source page's "Virtual Disk" entry, whose disk shows its partitions as
// sfdisk made them, switches the readers with the other sources and runs the
// analysis like a disk.
#include <sys/stat.h>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItem>
#include <QTimer>

#include <filesystem>

#include "controls/label.h"
#include "controls/transparent_static.h"
#include "engine/volume/volume_geometry.h"
#include "gui/page_factories.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "platform/text.h"
#include "storage/geometry_cache.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk_choice.h"
#include "tests/source_page/wizard_sources.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_volumes.h"
#include "wizard/disk_image_page.h"
#include "wizard/source_page.h"
#include "wizard/vpath_dialog.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

// Tests that drive the wizard's virtual-disk chooser VPath and the source page's "Virtual Disk"
// entry against images of the shared test disk. The fixture answers the file picker with chosen_,
// and its dialog hook clicks Browse and then OK on a modal chooser only while a test has asked for
// one; any other modal chooser is cancelled and counted as a failure. The reader globals
// (g_VirtualDiskPath, g_VboxPath, g_VirtualDiskType and the open readers) outlive each test, so
// they are reset before and after every test. Page factories swap in the analysis and disk-image
// settings pages, which record what the source gave and then close.
QString Q8(const std::string& s) { return QString::fromStdString(s); }
// Builds from null-terminated UTF-16 text, the form of the message constants such as
// kSelectValidFileText.
QString Q16(const char16_t* s) { return QString::fromUtf16(s); }

// Linear search by name that throws when nothing matches, so a misspelled format fails the test
// instead of falling back to some other image.
const VdFormat& Format(const std::string& name) {
    for (const VdFormat& f : VdFormats())
        if (name == f.name) return f;
    throw std::runtime_error("no format " + name);
}

// A page that records what the run it stands for would read, and ends.
class RecordingAnalysis : public QDialog {
public:
    // Copies g_SelectedVolumeGeometry when the wizard builds its analysis page, so runs grows by
    // one for each Next that reached the analysis. The zero-delay timer closes the page once its
    // event loop runs, so a modal exec returns instead of waiting.
    explicit RecordingAnalysis(std::vector<VolumeGeometry>& runs) {
        runs.push_back(g_SelectedVolumeGeometry);
        QTimer::singleShot(0, this, [this] { done(0); });
    }
};

class VirtualDiskWizardTest : public WizardSourceTest {
protected:
    // The base SetUp runs first, and a skip there returns before any reader is touched. Reset runs
    // before the picker is installed so that a disk left open by an earlier test cannot leak into
    // this one.
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        if (const std::string why = VdDiskUnavailable(); !why.empty()) GTEST_SKIP() << why;
        Reset();
        // The chooser is answered by the test: Browse picks chosen_, OK.
        VPath::SetFilePicker([this](QWidget*, const QString& filters) {
            filters_ = filters;
            return Q8(chosen_);
        });
        // Returns false for anything but a modal VPath, leaving other dialogs to the base
        // fixture's handling; true marks the dialog as handled here.
        dialogs_.onShown = [this](QDialog* d) {
            auto* chooser = qobject_cast<VPath*>(d);
            if (!chooser || !chooser->isModal()) return false;
            if (!answerChooser_) {
                // A chooser nobody asked for: closed, so that the test fails instead of waiting.
                unexpectedChoosers_++;
                // Deferred with the chooser as the timer's context, so the call runs inside its
                // exec loop and is dropped if the chooser is destroyed first.
                QTimer::singleShot(0, chooser, [chooser] { chooser->done(IDCANCEL); });
                return true;
            }
            // Browse and OK run together in one deferred call, after the chooser has been shown
            // and its exec loop is running.
            QTimer::singleShot(0, chooser, [chooser] {
                chooser->OnBnClickedBrowse();
                chooser->OnBnClickedOk();
            });
            return true;
        };
    }
    // The picker lambda captures this, so it is removed here; otherwise a later test would call
    // into a destroyed fixture.
    void TearDown() override {
        EXPECT_EQ(unexpectedChoosers_, 0);
        VPath::SetFilePicker(nullptr);
        Reset();
        WizardSourceTest::TearDown();
    }
    static void Reset() {
        // The readers are closed before the globals naming them are cleared; g_VirtualDiskType is
        // atomic, hence the plain assignment of VirtualDiskNone.
        CloseVirtualDiskReaders();
        g_VirtualDiskPath.clear();
        g_VboxPath.clear();
        g_VirtualDiskType = VirtualDiskNone;
    }
    // Clicks "Virtual Disk"; the chooser opens image.
    void OpenVirtualDisk(DeletedFilesRecovery* page, const std::string& image) {
        // answerChooser_ is true only around the click, so a chooser shown at any other time
        // counts in unexpectedChoosers_. A failed ASSERT here leaves only this helper.
        chosen_ = image;
        answerChooser_ = true;
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Virtual Disk")));
        answerChooser_ = false;
    }
    static QString Line(DeletedFilesRecovery* page, int id) { return page->InfoLine(id)->text(); }

    // The first child of parent with this text.
    static quint32 ChildNamed(CFolderTreeCtrl* tree, quint32 parent, const QString& text) {
        // Walks the direct children only and returns 0 when none matches, which callers assert
        // against.
        for (quint32 c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
            if (tree->GetItemText(c) == text) return c;
        return 0;
    }
    static void ClickHandle(CFolderTreeCtrl* tree, quint32 item) {
        // EnsureVisible puts the item's rect on the viewport before the click lands 4 px into its
        // label. Clicking by handle rather than by text matters where two disks have partitions
        // with the same text.
        tree->EnsureVisible(item);
        const QRect r = tree->ItemLabelRect(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
    }

    std::string chosen_;
    QString filters_;
    bool answerChooser_ = false;
    int unexpectedChoosers_ = 0;
};

// ---- The chooser ----

TEST_F(VirtualDiskWizardTest, TheChooserShowsItsControlsAndBrowseProbes) {
    // Shown with show(), not exec, so the chooser is not modal and the dialog hook leaves it
    // alone; the test calls Browse and OK itself.
    VPath chooser;
    chooser.show();
    EXPECT_EQ(chooser.windowTitle(), QStringLiteral(" Virtual Path Selection"));
    auto* note = FindControl<CLabel>(chooser.client(), IdVPathNote);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Please choose virtual path for data recovery"));
    auto* title = FindControl<CTransparentStatic>(chooser.client(), IdVPathTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Select Virtual File Path "));
    EXPECT_TRUE(title->font().bold());
    for (int id : {IdVPathBrowse, IdVPathOk, IdVPathCancel, IdVPathTitleBar})
        EXPECT_NE(FindControl(chooser.client(), id), nullptr) << id;
    EXPECT_TRUE(chooser.PathEdit()->text().isEmpty());
    EXPECT_TRUE(chooser.PathEdit()->isReadOnly());

    // Browse cancelled: nothing changes.
    chosen_.clear();
    chooser.OnBnClickedBrowse();
    EXPECT_EQ(filters_, QStringLiteral("Virtual Files (*);;Virtual Files (*.vbox *.vmdk *.vhd* *.avhd* *.vdi *.hdd "
                                       "*.hds *.qed *.qcow)"));
    EXPECT_TRUE(g_VirtualDiskPath.empty());

    // The probe runs during Browse: the path, the result and the type are set before OK is
    // pressed.
    chosen_ = VdImage(Format("qed"));
    chooser.OnBnClickedBrowse();
    EXPECT_EQ(chooser.PathEdit()->text(), Q8(chosen_));
    EXPECT_EQ(g_VirtualDiskPath, chosen_);
    EXPECT_EQ(chooser.ProbeResult(), Opened);
    EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskQed);
    // After a successful probe OK accepts with IDOK and hides the chooser without any message.
    chooser.OnBnClickedOk();
    EXPECT_EQ(chooser.result(), IDOK);
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(VirtualDiskWizardTest, OkRefusesWithTheMessageAndStaysOpen) {
    WriteFileBytes(scratch_ / "notes.txt", "not a disk");
    // The child is copied alone, away from its parent, so the parent lookup fails and the message
    // names "parent.vhd".
    const std::string child = CopyFile(VdImage(Format("vpc_differencing")), scratch_ / "lonely.vhd");
    VPath chooser;
    chooser.show();
    // Four refusals, one message each in order: no path, a text file, the orphaned child, and a
    // QCOW2 of version 3.
    chooser.OnBnClickedOk();
    chosen_ = scratch_ / "notes.txt";
    chooser.OnBnClickedBrowse();
    chooser.OnBnClickedOk();
    chosen_ = child;
    chooser.OnBnClickedBrowse();
    chooser.OnBnClickedOk();
    // What qemu-img makes by default.
    chosen_ = CopyFile(QemuImage("twovol-qcow2-v3", VdRawDisk(), "qcow2", {}, "qcow2"), scratch_ / "new.qcow2");
    chooser.OnBnClickedBrowse();
    chooser.OnBnClickedOk();
    EXPECT_EQ(dialogs_.messages,
              (std::vector<QString>{
                  Q16(kNoVirtualPathText), Q16(kSelectValidFileText),
                  Q16(kParentNotFoundText) + QStringLiteral("\n\nThe parent file \"parent.vhd\" is missing."),
                  Q16(kSelectValidFileText) + QStringLiteral("\n\nThis QCOW2 file is of version 3, the kind qemu-img "
                                                             "makes unless told otherwise; only versions 1 and 2 are "
                                                             "read. Convert it to version 2 with:\nqemu-img convert -O "
                                                             "qcow2 -o compat=0.10 new.qcow2 new-v2.qcow2")}));
    EXPECT_TRUE(chooser.isVisible());
    // Another choice goes through.
    chosen_ = VdImage(Format("vdi"));
    chooser.OnBnClickedBrowse();
    chooser.OnBnClickedOk();
    EXPECT_EQ(chooser.result(), IDOK);
    // Still four: the accepted vdi added no message.
    EXPECT_EQ(dialogs_.messages.size(), 4u);
}

// OK says what is wrong with a path that is no readable file, and which disk
// of a chain too deep to read needs a parent that is not opened.
TEST_F(VirtualDiskWizardTest, OkSaysWhatIsWrongWithAPathOrAChain) {
    // mkfifo returns 0 on success; the pipe carries a .vbox name but is not a regular file.
    ASSERT_EQ(::mkfifo((scratch_ / "pipe.vbox").c_str(), 0600), 0);
    const VhdChain chain = MakeFatVhdChain(scratch_ / "chain", 4);
    VPath chooser;
    chooser.show();
    // gone.vhd is never created. chain.vhds[4] is d4 over d3 over d2 over d1 over the base; only
    // d4, d3 and d2 are read, so d2's parent d1 is the one the message names.
    for (const std::string& path : {scratch_ / "pipe.vbox", scratch_ / "gone.vhd", chain.vhds[4]}) {
        chosen_ = path;
        chooser.OnBnClickedBrowse();
        chooser.OnBnClickedOk();
    }
    const QString s = QString::fromStdString(scratch_.path());
    EXPECT_EQ(dialogs_.messages,
              (std::vector<QString>{
                  QStringLiteral("The virtual file ") + s +
                      QStringLiteral("/pipe.vbox is not a regular file (it is a pipe, a socket or a device), so it "
                                     "cannot be read."),
                  QStringLiteral("The virtual file ") + s + QStringLiteral("/gone.vhd was not found."),
                  Q16(kParentNotFoundText) +
                      QStringLiteral("\n\nThe disk \"d2.vhd\" rests on its parent \"d1.vhd\", which is not opened: a "
                                     "differencing disk is read with its parent and its grandparent, and no further."),
              }));
    EXPECT_TRUE(chooser.isVisible());
    // None of the refused paths leaves a disk open.
    EXPECT_FALSE(VirtualDiskIsOpen());
    // d2 needs only d1 and the base, three disks within the limit, so this one is accepted.
    chosen_ = chain.vhds[2];
    chooser.OnBnClickedBrowse();
    chooser.OnBnClickedOk();
    EXPECT_EQ(chooser.result(), IDOK);
    EXPECT_EQ(dialogs_.messages.size(), 3u);
}

TEST_F(VirtualDiskWizardTest, CancelAsksTheExitQuestionAndNoKeepsTheChooser) {
    VPath chooser;
    chooser.show();
    // IDCANCEL is the No answer to the exit question.
    dialogs_.questionAnswer = IDCANCEL;  // No
    chooser.OnBnClickedCancel();
    // Escape takes the same path as Cancel and asks again; both answers are No, so the chooser
    // stays.
    QTest::keyClick(&chooser, Qt::Key_Escape);
    EXPECT_EQ(dialogs_.questions,
              (std::vector<QString>{QStringLiteral("Do you want to exit."), QStringLiteral("Do you want to exit.")}));
    EXPECT_TRUE(chooser.isVisible());
}

TEST_F(VirtualDiskWizardTest, AVboxFileIsShownAgainAndItsDiskProbedAtOnce) {
    const fs::path machine = scratch_ / "vm";
    fs::create_directories(machine / "Disks");
    const std::string disk = CopyFile(VdImage(Format("qcow2")), machine / "Disks" / "disk.qcow2");
    const std::string vbox = machine / "vm.vbox";
    // The location is relative to the machine file's folder, so Browse resolves it to
    // Disks/disk.qcow2 while the edit keeps showing the .vbox path.
    WriteFileBytes(vbox, "<HardDisk location=\"Disks/disk.qcow2\" format=\"qcow2\"/>");
    {
        VPath chooser;
        chooser.show();
        chosen_ = vbox;
        chooser.OnBnClickedBrowse();
        EXPECT_EQ(chooser.PathEdit()->text(), Q8(vbox));
        EXPECT_EQ(g_VirtualDiskPath, disk);
        chooser.OnBnClickedOk();
        EXPECT_EQ(chooser.result(), IDOK);
    }
    // Another source closed the readers; the chooser shows the machine file
    // again and OK alone opens its disk.
    CloseVirtualDiskReaders();
    // A new chooser picks up the g_VboxPath and g_VirtualDiskPath left by the first one and probes
    // at construction: ProbeResult is Opened before any Browse.
    VPath again;
    again.show();
    EXPECT_EQ(again.PathEdit()->text(), Q8(vbox));
    EXPECT_EQ(g_VirtualDiskPath, disk);
    EXPECT_EQ(g_VboxPath, vbox);
    EXPECT_EQ(again.ProbeResult(), Opened);
    again.OnBnClickedOk();
    EXPECT_EQ(again.result(), IDOK);
    EXPECT_TRUE(VirtualDiskIsOpen());
    EXPECT_TRUE(dialogs_.messages.empty());
}

// ---- The source page ----

TEST_F(VirtualDiskWizardTest, VirtualDiskHeadsThisPcInEveryMode) {
    for (RecoveryKind kind : {RecoveryKind::DeletedData, RecoveryKind::PartitionData, RecoveryKind::DiskImage}) {
        auto page = OpenSourcePage(kind);
        CFolderTreeCtrl* tree = page->Tree();
        // Virtual Disk has to be the first child of This PC in each of the three kinds.
        const QStringList children = ChildTexts(tree, tree->thisPcItem);
        ASSERT_FALSE(children.isEmpty());
        EXPECT_EQ(children.front(), QStringLiteral("Virtual Disk"));
        EXPECT_TRUE(tree->IsBold(tree->virtualDiskItem));
        EXPECT_NE(MenuAction(page->MenuBar(), CmdVirtualDisk), nullptr);
    }
}

// Joins the fixture with a VdFormat parameter so that each format runs the same test body.
class VirtualDiskFormatTest : public VirtualDiskWizardTest, public ::testing::WithParamInterface<VdFormat> {};

TEST_P(VirtualDiskFormatTest, TheDiskShowsItsPartitionsAsSfdiskMadeThem) {
    const VdFormat& f = GetParam();
    // VdImage builds each format's image on first use and caches it.
    const std::string image = VdImage(f);
    auto page = OpenSourcePage(RecoveryKind::PartitionData);
    OpenVirtualDisk(page.get(), image);
    CFolderTreeCtrl* tree = page->Tree();
    ASSERT_NE(tree->virtualDiskEntry, 0u);
    const QString disk = tree->GetItemText(tree->virtualDiskEntry);
    EXPECT_EQ(ChildTexts(tree, tree->virtualDiskItem), QStringList{disk});
    EXPECT_EQ(ChildTexts(tree, tree->virtualDiskEntry),
              (QStringList{QStringLiteral("Partition - 1 ( NTFS )"), QStringLiteral("Partition - 2 ( FAT32 )")}));
    // The disk is the source, as a click on it makes it.
    EXPECT_EQ(Q16(g_SourceName.c_str()), disk);
    EXPECT_EQ(g_SourceIsVirtualDisk.load(), 1);
    EXPECT_EQ(g_VirtualDiskType.load(), f.type);
    EXPECT_EQ(g_BytesPerSector.load(), 512);
    EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("Model   : ") + QString::fromLatin1(f.model));
    EXPECT_EQ(Line(page.get(), IdInfoLine3), QStringLiteral("Media Type   : Virtual File"));
    // Sizes come from the format's own reader, since a format may round the disk's size up to its
    // geometry; with no rounding, the 80896 sectors of the disk would show as "80896" in the end
    // edit.
    const uint64_t bytes = ReaderForType(f.type).DiskBytes();
    EXPECT_EQ(Line(page.get(), IdInfoLine7), QStringLiteral("Disk Size  : ") + DeviceSizeText(double(bytes)));
    EXPECT_EQ(page->EndEdit()->text(), QString::number(bytes / 512));
    EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), disk);

    // The expected partitions come from sfdisk on the raw disk, not from any virtual reader.
    const auto partitions = SfdiskPartitions(VdRawDisk());
    ASSERT_EQ(partitions.size(), 2u);
    const char* fileSystems[] = {"NTFS", "FAT32"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(fileSystems[i]);
        const auto [start, size] = partitions[i];
        ASSERT_TRUE(ClickItem(tree, QStringLiteral("Partition - %1 ( %2 )").arg(i + 1).arg(fileSystems[i])));
        EXPECT_EQ(Q16(g_SourceName.c_str()), disk);
        EXPECT_EQ(g_SourceIsVirtualDisk.load(), 1);
        EXPECT_EQ(g_SourceFileSystem.Text(), Utf8ToUtf16(fileSystems[i]));
        EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), start);
        // The NTFS end is the boot sector's own count, the FAT one the table's.
        EXPECT_GE(static_cast<uint64_t>(g_SourceEndSector.load()), start + size - 1);
        // If sfdisk gives start 2048 and size 8192, the end sector must be 10239 or 10240.
        EXPECT_LE(static_cast<uint64_t>(g_SourceEndSector.load()), start + size);
        EXPECT_EQ(Line(page.get(), IdInfoLine2), QStringLiteral("Start Sector     : %1").arg(start));
    }
    EXPECT_TRUE(dialogs_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, VirtualDiskFormatTest, ::testing::ValuesIn(VdFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualDiskWizardTest, AnotherSourceClosesTheReadersAndTheDiskOpensAgain) {
    AddDisk(0, WizardDiskImage(), "Velm Test Disk");
    std::vector<VolumeGeometry> runs;
    SetAnalysisPageFactory([&runs] { return std::make_unique<RecordingAnalysis>(runs); });
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    OpenVirtualDisk(page.get(), VdImage(Format("vmdk_split_sparse")));
    // The same partition text can sit under the physical disk too, so each lookup is limited to
    // its own disk's children.
    const quint32 virtualFat = ChildNamed(tree, tree->virtualDiskEntry, QStringLiteral("Partition - 2 ( FAT32 )"));
    const quint32 physicalNtfs =
        ChildNamed(tree, tree->FindItem(QStringLiteral("Disk0")), QStringLiteral("Partition - 1 ( NTFS )"));
    ASSERT_NE(virtualFat, 0u);
    ASSERT_NE(physicalNtfs, 0u);
    auto next = [&] {
        // Cleared before the press, so the returned list holds only the messages of this Next.
        dialogs_.messages.clear();
        PressNext(page.get());
        return dialogs_.messages;
    };

    // The physical disk's NTFS partition: the virtual disk's readers close.
    ClickHandle(tree, physicalNtfs);
    EXPECT_EQ(g_SourceName, u"Disk0");
    EXPECT_EQ(g_SourceIsVirtualDisk.load(), 0);
    EXPECT_FALSE(VirtualDiskIsOpen());
    EXPECT_EQ(next(), std::vector<QString>{});
    ASSERT_EQ(runs.size(), 1u);
    // A run on physical disk 0 reads its NTFS partition from kNtfsStart.
    EXPECT_EQ(runs.back().dataBaseSector, kNtfsStart);

    // The virtual disk's FAT32 partition: its readers open again and Next
    // reads its boot sector through them.
    ClickHandle(tree, virtualFat);
    EXPECT_EQ(g_SourceIsVirtualDisk.load(), 1);
    EXPECT_TRUE(VirtualDiskIsOpen());
    EXPECT_EQ(static_cast<uint64_t>(g_SourceStartSector.load()), kVdFatStart);
    EXPECT_EQ(next(), std::vector<QString>{});
    ASSERT_EQ(runs.size(), 2u);
    // The FAT data area lies after the reserved sectors and the FATs, so a base past kVdFatStart
    // shows that the virtual FAT32 boot sector was read.
    EXPECT_GT(runs.back().dataBaseSector, kVdFatStart);

    // The arrow keys pass over the heading without a chooser; it is no source.
    tree->SelectItem(tree->thisPcItem);
    // Down from This PC selects the heading without opening a chooser (one would count as
    // unexpected), and Next then refuses the heading.
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->GetSelectedItem(), tree->virtualDiskItem);
    EXPECT_EQ(g_SourceIsVirtualDisk.load(), 0);
    EXPECT_EQ(next(), std::vector<QString>{QStringLiteral("Please select Virtual Disk.")});
    EXPECT_EQ(runs.size(), 2u);
}

// The disk-image settings page lists the disks afresh; back on the source
// page the virtual disk is still the virtual disk, never physical disk 0.
TEST_F(VirtualDiskWizardTest, AfterTheDiskImageSettingsPageAClickOnTheDiskStillReadsIt) {
    AddDisk(0, WizardDiskImage(), "Velm Test Disk");
    // The expected FAT32 boot sector comes from the raw disk; physical disk 0 would give other
    // bytes at this sector.
    const std::string fatBoot = test::ReadFileBytes(VdRawDisk(), kVdFatStart * 512, 512);
    std::vector<std::string> readOnVisits;  // the FAT32 boot sector as each visit's source gives it
    SetDiskImageSettingsFactory([&readOnVisits]() -> std::unique_ptr<QDialog> {
        // The 0x55 fill shows a read that leaves the buffer untouched as a mismatch instead of as
        // zeros.
        std::string sector(512, '\x55');
        ReadSectors(SelectedDevicePath(), kVdFatStart, 1, sector.data());
        readOnVisits.push_back(sector);
        auto settings = std::make_unique<CreateDiskImage>();
        // Rejected on the next turn of the event loop, which returns to the source page for the
        // next visit.
        QTimer::singleShot(0, settings.get(), [page = settings.get()] { page->reject(); });
        return settings;
    });
    auto page = OpenSourcePage(RecoveryKind::DiskImage);
    CFolderTreeCtrl* tree = page->Tree();
    OpenVirtualDisk(page.get(), VdImage(Format("qcow")));
    const QString disk = tree->GetItemText(tree->virtualDiskEntry);
    // The second visit comes after the settings page has listed the disks afresh, which is where
    // the source could drift to disk 0.
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        ClickHandle(tree, tree->virtualDiskEntry);
        EXPECT_EQ(g_SourceIsVirtualDisk.load(), 1);
        EXPECT_TRUE(VirtualDiskIsOpen());
        EXPECT_EQ(Line(page.get(), IdInfoLine3), QStringLiteral("Media Type   : Virtual File"));
        PressNext(page.get());
        ASSERT_EQ(readOnVisits.size(), size_t(visit));
        EXPECT_TRUE(readOnVisits.back() == fatBoot) << "the source read another disk";
    }
    EXPECT_EQ(Q16(g_SourceName.c_str()), disk);
    EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(VirtualDiskWizardTest, TheDataMenuRunsTheChooserAndANewDiskReplacesTheLast) {
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    OpenVirtualDisk(page.get(), VdImage(Format("vhdx")));
    const quint32 entry = tree->virtualDiskEntry;
    ASSERT_NE(entry, 0u);
    const QString name = tree->GetItemText(entry);
    GeometryCacheEntry cached;
    // The geometry cache is keyed by the disk number taken from the entry's text; its model
    // records the format.
    ASSERT_TRUE(ReadGeometryCacheEntry(DiskNumberOfText(name.toStdU16String()), cached));
    EXPECT_EQ(cached.model, u"Virtual Disk VHDX");

    // The menu item, with a disk of another format: one entry, the new disk.
    chosen_ = VdImage(Format("parallels"));
    answerChooser_ = true;
    MenuAction(page->MenuBar(), CmdVirtualDisk)->trigger();
    answerChooser_ = false;
    // The same entry handle is reused: a new disk replaces the last one instead of adding a second
    // entry.
    EXPECT_EQ(tree->virtualDiskEntry, entry);
    EXPECT_EQ(ChildTexts(tree, tree->virtualDiskItem), QStringList{name});
    EXPECT_EQ(ChildTexts(tree, entry).size(), 2);
    ASSERT_TRUE(ReadGeometryCacheEntry(DiskNumberOfText(name.toStdU16String()), cached));
    EXPECT_EQ(cached.model, u"Virtual Disk Parallels");
    EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskParallels);
    // The entry's tooltip holds the path of the chosen image.
    EXPECT_EQ(tree->ItemOf(entry)->toolTip(), Q8(chosen_));
}

TEST_F(VirtualDiskWizardTest, TheReadersCloseWithThePage) {
    {
        // The page is destroyed at the end of the block, which closes the readers and clears the
        // source flag.
        auto page = OpenSourcePage(RecoveryKind::DeletedData);
        OpenVirtualDisk(page.get(), VdImage(Format("qcow")));
        EXPECT_TRUE(VirtualDiskIsOpen());
    }
    EXPECT_FALSE(VirtualDiskIsOpen());
    EXPECT_EQ(g_SourceIsVirtualDisk.load(), 0);
}

}  // namespace
}  // namespace velm::test
