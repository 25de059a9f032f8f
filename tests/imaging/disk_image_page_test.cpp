// The disk-image settings page over disks that image files (and, where the
// machine allows, real block devices) stand in for: which disks it offers,
// the checks and questions of Next, and a disk-to-disk copy through the real
// analysis page.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "controls/pie_chart_wnd.h"
#include "engine/scan/analysis_host.h"
#include "engine/imaging/disk_image.h"
#include "engine/volume/partition_discovery.h"
#include "gui/page_factories.h"
#include "storage/geometry_cache.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/imaging/unsafe_disks.h"
#include "tests/source_page/wizard_sources.h"
#include "wizard/analysis_page.h"
#include "wizard/disk_image_page.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

class SettingsPageTest : public WizardSourceTest {
protected:
    // The base SetUp can skip the test (IsSkipped), and then no global wizard state is changed.
    // Otherwise the globals select a whole-disk image of disk 0, sectors 0 to 2000.
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        g_RecoveryKind = RecoveryKind::DiskImage;
        g_WholeDiskMode = 1;
        g_DiskImageMode = 1;
        // These are 2000 patterned sectors of 512 bytes, 1,024,000 bytes in all. The same count
        // appears as the range end below, as "2000/2000" in the copy test and as the cached size
        // in the chart test.
        source_ = SectorPattern(0, 2000);
        WriteText(devices_ / "PhysicalDrive0", source_);
        g_SourceName = u"Disk0";
        g_SelectedDevice = 0;
        g_SourceStartSector = 0;
        g_SourceEndSector = 2000;
        // A stand-in for the analysis page that counts its runs.
        SetAnalysisPageFactory([this]() -> std::unique_ptr<QDialog> {
            // Each call counts one run. The zero-delay timer ends the dialog with result 0 as soon
            // as its event loop turns, so Next never waits for a person.
            ++analysisRuns_;
            auto page = std::make_unique<QDialog>();
            QTimer::singleShot(0, page.get(), [p = page.get()] { p->done(0); });
            return page;
        });
    }
    void TearDown() override {
        // A test's folder chooser captures that test's scratch folder, so it is cleared here to
        // keep it from reaching later tests.
        CreateDiskImage::SetFolderChooser(nullptr);
        WizardSourceTest::TearDown();
    }
    static void WriteText(const std::string& path, const std::string& bytes) { WriteFileBytes(path, bytes); }
    // Disk n is made of 0xEE bytes so that anything written over it shows, and its ".model" side
    // file supplies the model text. For example, AddTarget(1, 4000) gives a 2,048,000-byte file.
    void AddTarget(int n, uint64_t sectors) {
        WriteText(devices_ / ("PhysicalDrive" + std::to_string(n)), std::string(sectors * 512, '\xEE'));
        WriteText(devices_ / ("PhysicalDrive" + std::to_string(n) + ".model"), "Target " + std::to_string(n));
    }
    std::unique_ptr<CreateDiskImage> OpenPage() {
        auto page = std::make_unique<CreateDiskImage>();
        page->show();
        return page;
    }
    // Returns the target combo's item texts in list order, which is what the page offers.
    static QStringList Targets(CreateDiskImage& page) {
        QStringList out;
        for (int i = 0; i < page.TargetList()->count(); ++i) out << page.TargetList()->itemText(i);
        return out;
    }

    std::string source_;
    int analysisRuns_ = 0;
};

TEST_F(SettingsPageTest, OnlyDisksThatMaySafelyTakeTheCopyAreOffered) {
    AddTarget(1, 4000);
    const std::string root = RootDiskNode();
    // Each unsafe candidate is linked in only when this machine has it: disk 2 when "/" lies on a
    // block device, and disks 3 and 4 when their loop setup left why empty.
    if (!root.empty()) ASSERT_EQ(::symlink(root.c_str(), (devices_ / "PhysicalDrive2").c_str()), 0);
    TempDir scratch;
    MountedLoop loop(scratch.path());
    if (loop.why.empty()) ASSERT_EQ(::symlink(loop.device.c_str(), (devices_ / "PhysicalDrive3").c_str()), 0);
    // The read-only loop holds 4000 sectors of 0xEE, the same as Disk1, so only its read-only
    // state can set it apart.
    ReadOnlyLoop readOnly(scratch.path(), std::string(4000 * 512, '\xEE'));
    if (readOnly.why.empty()) ASSERT_EQ(::symlink(readOnly.device.c_str(), (devices_ / "PhysicalDrive4").c_str()), 0);
    auto page = OpenPage();
    EXPECT_EQ(Targets(*page), QStringList{QStringLiteral("Disk1")})
        << "never the source disk 0, the disk of \"/\" (2), a mounted disk (3) or a read-only one (4)";
    EXPECT_EQ(page->ControlText(IdModelValue), QStringLiteral("Target 1"));
    // The size shown is 4000 sectors × 512 = 2,048,000 bytes, rounded to one decimal.
    EXPECT_EQ(page->ControlText(IdDiskSizeValue), QStringLiteral("2.0 MB"));
    if (root.empty()) std::printf("note: the disk of \"/\" is no block device here\n");
    if (!loop.why.empty()) std::printf("note: mounted-disk case skipped: %s\n", loop.why.c_str());
    if (!readOnly.why.empty()) std::printf("note: read-only-disk case skipped: %s\n", readOnly.why.c_str());
}

// Next's checks and questions, in the order the page asks them.
struct NextCase {
    const char* name;
    bool image;
    // With 0, AddTarget is not called, so no disk besides the source exists.
    uint64_t targetSectors;  // 0: no second disk
    const char* path;        // image targets: %s stands for a folder that exists
    // This answer is given to every question Next asks in the case.
    int questionAnswer;
    // The expected message texts, in the order they are shown.
    std::vector<const char16_t*> messages;
    int questions;
    int analysisRuns;
};

class NextCheckTest : public SettingsPageTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(NextCheckTest, NextChecksTheTargetBeforeAnythingRuns) {
    const NextCase& c = GetParam();
    if (c.targetSectors) AddTarget(1, c.targetSectors);
    dialogs_.questionAnswer = c.questionAnswer;
    bool noWasDefault = false;
    // Records whether any question shown was a ViewQuestionMsg with No as its default.
    dialogs_.onShown = [&](QDialog* d) {
        if (auto* q = qobject_cast<ViewQuestionMsg*>(d)) noWasDefault = noWasDefault || q->NoIsDefault();
        return false;
    };
    auto page = OpenPage();
    if (c.image) {
        page->TypeList()->setCurrentIndex(1);
        page->PathEdit()->setText(
            QString::fromUtf8(c.path).replace(QStringLiteral("%s"), QString::fromStdString(scratch_.path())));
    }
    page->OnNext();
    std::vector<QString> expected;
    for (const char16_t* m : c.messages) expected.push_back(QString::fromUtf16(m));
    EXPECT_EQ(dialogs_.messages, expected);
    EXPECT_EQ(static_cast<int>(dialogs_.questions.size()), c.questions);
    EXPECT_EQ(analysisRuns_, c.analysisRuns);
    // Only disk targets larger than the 2000-sector source skip the space question, so for these
    // the last question is the overwrite one, naming Disk1 and its model.
    if (!c.image && c.questions > 0 && c.targetSectors > 2000) {
        EXPECT_EQ(dialogs_.questions.back(), TargetDiskQuestion(QStringLiteral("Disk1"), QStringLiteral("Target 1")));
        EXPECT_TRUE(noWasDefault) << "No is the default before a disk is overwritten";
    }
}

// The cases trace Next against the 2000-sector source. A 1000-sector disk asks the space question,
// and No stops at 1 question. A 2000-sector disk asks it anyway, and two Yes answers give one run.
// A 4000-sector disk asks only the overwrite question. An image path whose folder, or whose file
// name without ".dmg", does not exist gets the missing-path message.
const NextCase kNextCases[] = {
    {"NoTargetDisk", false, 0, "", IDOK, {kChooseTargetDiskMessage}, 0, 0},
    {"SmallDiskAnsweredNo", false, 1000, "", IDCANCEL, {}, 1, 0},
    // Equal sizes still ask about the space; then the overwrite question.
    {"EqualDiskAnsweredYes", false, 2000, "", IDOK, {}, 2, 1},
    {"DiskOverwriteAnsweredNo", false, 4000, "", IDCANCEL, {}, 1, 0},
    {"DiskOverwriteAnsweredYes", false, 4000, "", IDOK, {}, 1, 1},
    {"MissingFolder", true, 0, "%s/missing/DiskImage.dmg", IDOK, {kTargetPathMissingMessage}, 0, 0},
    {"PathWithoutDmgThatDoesNotExist", true, 0, "%s/image", IDOK, {kTargetPathMissingMessage}, 0, 0},
    {"ImageIntoAFolder", true, 0, "%s/DiskImage.dmg", IDOK, {}, 0, 1},
};
// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, NextCheckTest, ::testing::ValuesIn(kNextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Next refuses an image target that the source is under another name, and
// a path that is no full one, before anything runs.
TEST_F(SettingsPageTest, ATargetThatIsTheSourceOrNoFullPathIsRefused) {
    struct Case {
        const char* name;
        std::string path;
        // A piece of text that the single message shown must contain.
        const char* says;
    };
    const std::string linked = scratch_ / "linked";
    ASSERT_EQ(::mkdir(linked.c_str(), 0755), 0);
    // DiskImage0.dmg is piece 0 of the target DiskImage.dmg, so writing that piece would write the
    // source disk 0 through the hard link.
    ASSERT_EQ(::link((devices_ / "PhysicalDrive0").c_str(), (linked + "/DiskImage0.dmg").c_str()), 0);
    const std::string ahead = scratch_ / "ahead";
    ASSERT_EQ(::mkdir(ahead.c_str(), 0755), 0);
    // DiskImage1.dmg would be piece 1 of the same target. A run can overwrite or remove such a
    // left-over piece, and here that piece is the source disk.
    ASSERT_EQ(::link((devices_ / "PhysicalDrive0").c_str(), (ahead + "/DiskImage1.dmg").c_str()), 0);
    for (const Case& c : {Case{"HardLinkOfTheDisk", linked + "/DiskImage.dmg", "is a file of the source being read"},
                          Case{"ALeftOverPieceIsTheDisk", ahead + "/DiskImage.dmg", "is a file of the source"},
                          Case{"RelativePath", "./DiskImage.dmg", "full path"}}) {
        SCOPED_TRACE(c.name);
        dialogs_.messages.clear();
        auto page = OpenPage();
        page->TypeList()->setCurrentIndex(1);
        page->PathEdit()->setText(QString::fromStdString(c.path));
        page->OnNext();
        ASSERT_EQ(dialogs_.messages.size(), 1u);
        EXPECT_TRUE(dialogs_.messages[0].contains(QString::fromUtf8(c.says))) << dialogs_.messages[0].toStdString();
        EXPECT_EQ(analysisRuns_, 0);
    }
    // After all three refusals the source still holds exactly its pattern.
    EXPECT_TRUE(ReadFileBytes(devices_ / "PhysicalDrive0") == source_);
}

// A target folder with less room than the source: the space question comes
// before anything is made for the image, so that No leaves the folder as it
// was; Yes runs the analysis page.
TEST_F(SettingsPageTest, TooLittleRoomForTheImageAnsweredNoLeavesNothing) {
    const std::string small = scratch_ / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    // A 256 KiB tmpfs is smaller than the 1,024,000-byte source, which forces the space question.
    if (RunTool({"mount", "-t", "tmpfs", "-o", "size=256k", "velm-small-target", small}).exitCode != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    struct Unmount {
        std::string at;
        // The destructor unmounts even when an assertion leaves the test early.
        ~Unmount() { RunTool({"umount", at}); }
    } unmount{small};
    // This covers both a full file path and the bare folder, which takes the usual image name
    // inside it.
    for (const std::string& typed : {small + "/DiskImage.dmg", small}) {
        SCOPED_TRACE(typed);
        dialogs_.questions.clear();
        dialogs_.questionAnswer = IDCANCEL;
        auto page = OpenPage();
        page->TypeList()->setCurrentIndex(1);
        page->PathEdit()->setText(QString::fromStdString(typed));
        // Even with the image split into pieces, the space question comes before any piece is
        // made.
        page->Multifile()->setChecked(true);
        page->OnNext();
        ASSERT_EQ(dialogs_.questions.size(), 1u);
        EXPECT_EQ(dialogs_.questions[0], QString::fromUtf16(kNoSpaceQuestion));
        EXPECT_EQ(analysisRuns_, 0);
        // After No, FilesBelow must find nothing, proving nothing was created ahead of the
        // question.
        EXPECT_TRUE(FilesBelow(small).empty()) << "No left something in the target folder";
    }
    dialogs_.questionAnswer = IDOK;
    auto page = OpenPage();
    page->TypeList()->setCurrentIndex(1);
    page->PathEdit()->setText(QString::fromStdString(small + "/DiskImage.dmg"));
    page->OnNext();
    EXPECT_EQ(analysisRuns_, 1);
}

TEST_F(SettingsPageTest, BrowseAndTheSettingsLeftForTheWorker) {
    const std::string folder = scratch_.path();
    // The stubbed chooser returns the scratch folder without showing a dialog.
    CreateDiskImage::SetFolderChooser([folder](QWidget*) { return QString::fromStdString(folder); });
    auto page = OpenPage();
    page->TypeList()->setCurrentIndex(1);
    EXPECT_EQ(page->ControlText(IdTargetCaption), QStringLiteral("Target Image :"));
    EXPECT_TRUE(page->Multifile()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->TargetList()->isVisibleTo(page.get()));
    page->OnBrowse();
    EXPECT_EQ(page->PathEdit()->text(), QString::fromStdString(folder + "/DiskImage.dmg"));
    // A root folder gives "/DiskImage.dmg", with no doubled slash.
    EXPECT_EQ(BrowsedImagePath(QStringLiteral("/")), QStringLiteral("/DiskImage.dmg"));
    page->Multifile()->setChecked(true);
    page->OnNext();
    EXPECT_EQ(analysisRuns_, 1);
    EXPECT_EQ(g_ImageToDisk.load(), 0);
    EXPECT_EQ(g_ImageTargetPath, folder + "/DiskImage.dmg");
    // The Multifile box sets the target's split flag, and g_DiskImageSplit is left alone.
    EXPECT_EQ(g_ImageTargetSplit.load(), 1);
    EXPECT_EQ(g_DiskImageSplit.load(), 0) << "the reader's flag describes the source, not the target";
    // A folder typed without a file name takes the usual name inside it.
    page->PathEdit()->setText(QString::fromStdString(folder));
    page->OnNext();
    EXPECT_EQ(g_ImageTargetPath, folder + "/DiskImage.dmg");
}

// The chart shows the disk's partitions as shares of the disk's cached size,
// the chosen one marked, in the colours that follow the source page's.
TEST_F(SettingsPageTest, TheChartShowsThePartitionsOfTheDisk) {
    GeometryCacheEntry entry;
    entry.kind = u"HDD";
    // 1,024,000 bytes is 2000 sectors of 512 bytes. The entries span 0–500 and 500–2000, giving
    // 500/2000 = 25 and 1500/2000 = 75 as chart values.
    entry.size = u"1024000";  // 2000 sectors
    WriteGeometryCacheEntry(0, entry);
    DiskPartitionTable& table = g_DiskPartitionTables[0];
    // g_DiskPartitionTables is shared by every test, so its entry for disk 0 is saved here and
    // restored at the end.
    const DiskPartitionTable kept = table;
    table.partitionCount = 2;
    table.entries[0] = PartitionEntry{0, 0, 0, 500};
    table.entries[1] = PartitionEntry{1, 0, 500, 2000};
    // Index 1 marks the second partition as the chosen one, so its label starts with "Selected".
    g_SourcePartitionIndex = 1;
    auto page = OpenPage();
    const PieChartItem* first = page->Chart()->FindItem(QStringLiteral("Partition 1"));
    const PieChartItem* chosen = page->Chart()->FindItem(QStringLiteral("Selected Partition 2"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_DOUBLE_EQ(first->value, 25);
    EXPECT_DOUBLE_EQ(chosen->value, 75);
    EXPECT_EQ(first->color, PartitionChartColour(4));
    EXPECT_EQ(chosen->color, PartitionChartColour(5));
    // The page is destroyed first, so it no longer reads the table while the table is put back.
    page.reset();
    table = kept;
    g_SourcePartitionIndex = -1;
}

// Disk to disk through the real analysis page: the target's first sectors
// are the source range, and the page comes back.
TEST_F(SettingsPageTest, ADiskCopiedOntoASecondDiskThroughTheAnalysisPage) {
    InstallAnalysisPage();
    // The 3000-sector target is 1000 sectors longer than the source, so sector 2000 must still
    // hold 0xEE after the copy.
    AddTarget(1, 3000);
    // An image made earlier in this run of the program stays as it is.
    const std::string earlier = ImagePiecePath(scratch_.path(), 0);
    WriteText(earlier, source_);
    g_ImageTargetPath = scratch_ / "DiskImage.dmg";
    auto page = OpenPage();
    ASSERT_EQ(Targets(*page), QStringList{QStringLiteral("Disk1")});
    // Beside the end message the figures show the whole copy: the last
    // sector reached of the end sector, and every byte copied.
    QString sectors, copied;
    dialogs_.onShown = [&](QDialog* d) {
        if (qobject_cast<ViewMsgBox*>(d) && g_AnalysisDialog) {
            // Pending events are handled first, so the end figures have reached the analysis
            // dialog's controls before they are read.
            QCoreApplication::processEvents();
            sectors = g_AnalysisDialog->ControlText(static_cast<int>(AnalysisControl::TotalSizeValue));
            copied = g_AnalysisDialog->ControlText(static_cast<int>(AnalysisControl::FoldersFoundValue));
        }
        return false;
    };
    page->OnNext();
    dialogs_.onShown = nullptr;
    EXPECT_EQ(sectors, QStringLiteral("2000/2000"));
    // Every byte is copied: 2000 × 512 = 1,024,000 bytes, written as AnalysisSizeText shows it.
    EXPECT_EQ(copied, AnalysisSizeText(2000.0 * 512));
    EXPECT_EQ(g_ImageToDisk.load(), 1);
    EXPECT_EQ(g_ImageTargetDisk.load(), 1);
    EXPECT_EQ(g_ImageTargetDescription, u"Disk1 - Target 1");
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{QString::fromUtf16(kImageCreatedMessage)});
    const std::string target = ReadFileBytes(devices_ / "PhysicalDrive1");
    ASSERT_EQ(target.size(), 3000u * 512);
    EXPECT_TRUE(target.substr(0, source_.size()) == source_);
    // Sector 2000, the first one past the copied range, keeps its fill byte.
    EXPECT_EQ(target.substr(source_.size(), 512), std::string(512, '\xEE'));
    // When the copy ends, the wizard is back on the disk-image settings page.
    EXPECT_EQ(g_WizardPage.load(), WizardPageKind::DiskImageSettings);
    EXPECT_TRUE(g_ImageTargetPath.empty()) << "a disk target leaves no image path";
    EXPECT_TRUE(FileExists(earlier) && ReadFileBytes(earlier) == source_) << "the earlier image was touched";
}

}  // namespace
}  // namespace velm::test
