// Create Disk Image on the main road: the disk imaged into files, the image
// as the next run's source, and a set written onto a second disk.
#include <QComboBox>
#include <QLineEdit>

#include <filesystem>
#include <string>

#include "gui/tree_control.h"
#include "results/result_page.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "tests/main_road/main_road_support.h"
#include "tests/save/save_test_support.h"
#include "wizard/disk_image_page.h"
#include "wizard/source_page.h"

namespace velm::test::main_road {
namespace {

namespace fs = std::filesystem;

// ---- Create Disk Image, and the image as the next run's source ----

// "Create Disk Image" -> the disk -> the settings page (Image, Browse) -> the
// analysis page -> "Disk Image created successfully." -> back to the main
// dialog; then "Deleted Data Recovery" finds the new set under "Disk Image"
// and its NTFS partition is analysed from the copy.
TEST_F(MainRoadTest, ADiskImagedOnTheRoadIsTheSourceOfTheNextRun) {
    AddDisk(0, RoadDisk(), "Road Disk");
    TempDir images;
    const std::string set = images.path();
    ImageDiskIntoFolder(set, [](CreateDiskImage& page) {
        EXPECT_EQ(page.TargetList()->count(), 0) << "the source disk is never a target";
    });
    OnImageWritten("the image written", [] { ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack); });
    script_.Then(
        "the source page again", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
        [this] {
            // The failing disk is taken away: its copy stands in for it.
            fs::remove(devices_ / "PhysicalDrive0");
            ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
        });
    CFolderTreeCtrl::SetFolderPicker([set](QWidget*) { return QString::fromStdString(set); });
    ChooseMode();
    OnSourcePage(QStringLiteral("Disk Image"), [](DeletedFilesRecovery& page) {
        ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk Image")));
        EXPECT_EQ(g_SourceIsDiskImage.load(), 1);
        EXPECT_EQ(g_DiskImageSplit.load(), 0);
    });
    script_.Then(
        "the set's partitions found",
        [] {
            auto* page = OnTop<DeletedFilesRecovery>();
            return page && !CFolderTreeCtrl::DiscoveryRunning() && FindItem(page->Tree(), PartitionText(1, "NTFS"));
        },
        [] { ChooseAndNext(*OnTop<DeletedFilesRecovery>(), PartitionText(1, "NTFS")); });
    AwaitResultPage([this](ViewDataInControls& page) {
        ExpectRoadFilesFound(kSaveRoads[0]);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage();
    RunProgram();
    CreateDiskImage::SetFolderChooser(nullptr);
    EXPECT_TRUE(ReadFileBytes(ImagePiecePath(set, 0)) == ReadFileBytes(RoadDisk())) << "the copy differs from the disk";
    EXPECT_FALSE(fs::exists(ImagePiecePath(set, 1)));
}

// Create Disk Image of the whole disk into files, then that very set onto a
// second disk in the same run of the program (the set's piece stands in for
// disk 0, the first run's image path still set), then "Deleted Data
// Recovery" over the copy: every image file keeps its md5, the copy equals
// the disk byte for byte, and the copy's NTFS volume lists the road's files.
TEST_F(MainRoadTest, ADiskImagedToFilesThenThatSetOntoADiskKeepsTheSetAndTheCopyIsTheDisk) {
    if (!HaveTool("md5sum")) GTEST_SKIP() << "md5sum is missing";
    AddDisk(0, RoadDisk(), "Road Disk");
    const std::string copy = devices_ / "PhysicalDrive1";
    MakeSparseFile(copy, kDiskSectors * 512);
    WriteFileBytes(copy + ".model", "Empty Disk");
    TempDir images;
    const std::string set = images.path(), piece = ImagePiecePath(set, 0);
    auto md5 = [](const std::string& path) { return RunToolOrThrow({"md5sum", path}).substr(0, 32); };
    std::string pieceMd5;
    ImageDiskIntoFolder(set);
    OnImageWritten("the image files written", [&, this] {
        pieceMd5 = md5(piece);
        EXPECT_EQ(pieceMd5, md5(RoadDisk())) << "the image is not the disk";
        // The set's piece stands in for disk 0 from now on.
        fs::remove(devices_ / "PhysicalDrive0");
        fs::create_symlink(piece, devices_ / "PhysicalDrive0");
        dialogs_.messages.clear();
        ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack);
    });
    // Another disk's click, then disk 0's: its reads now go to the set.
    OnSourcePage(QStringLiteral("Disk1"),
                 [](DeletedFilesRecovery& page) { ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk1"))); });
    script_.Then(
        "disk 1 read", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { ASSERT_TRUE(ClickItem(OnTop<DeletedFilesRecovery>()->Tree(), QStringLiteral("Disk0"))); });
    script_.Then(
        "disk 0 read again", [] { return !CFolderTreeCtrl::DiscoveryRunning(); },
        [] { PressNext(OnTop<DeletedFilesRecovery>()); });
    script_.Then(
        "the settings page again", [] { return OnTop<CreateDiskImage>() != nullptr; },
        [] {
            CreateDiskImage& page = *OnTop<CreateDiskImage>();
            ASSERT_EQ(page.TargetList()->currentText(), QStringLiteral("Disk1"));
            EXPECT_EQ(page.ControlText(IdTargetCaption), QStringLiteral("Target Disk :"));
            ClickButton(page.client(), IdImageNext);  // the space and overwrite questions are answered Yes
        });
    OnImageWritten("the copy written", [] { ClickButton(OnTop<CreateDiskImage>()->client(), IdImageBack); });
    script_.Then(
        "the source page after the copy", [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
        [this] {
            // Only the copy is left to scan.
            fs::remove(devices_ / "PhysicalDrive0");
            ClickButton(OnTop<DeletedFilesRecovery>()->client(), IdSourceBack);
        });
    AnalysePartition(PartitionText(1, "NTFS"));
    AwaitResultPage([this](ViewDataInControls& page) {
        EXPECT_EQ(g_SelectedDevice.load(), 1) << "the copy is scanned";
        ExpectRoadFilesFound(kSaveRoads[0]);
        BackFromResultPage(page);
    });
    LeaveFromSourcePage();
    RunProgram();
    CreateDiskImage::SetFolderChooser(nullptr);
    EXPECT_TRUE(fs::exists(piece)) << "the set was removed";
    if (fs::exists(piece)) EXPECT_EQ(md5(piece), pieceMd5) << "the set was changed";
    EXPECT_EQ(FilesBelow(set).size(), 1u);
    EXPECT_EQ(md5(copy), md5(RoadDisk())) << "the copy is not the disk";
}

}  // namespace
}  // namespace velm::test::main_road
