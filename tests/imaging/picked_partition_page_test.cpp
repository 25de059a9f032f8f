// The source page's pick of a partition under its disk, over a loop disk of
// two partitions side by side (NTFS on partition 1, ext4 on partition 2,
// mounted after the pick): the source is partition 1's range of the disk,
// so the target folder's check and the save worker take a save into
// partition 2 and the files come out whole; the disk picked whole reaches
// partition 2, and the same save is refused with nothing made and the
// disk's bytes unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/save/copy_progress.h"
#include "engine/save/request.h"
#include "engine/save/walk.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "gui/tree_control.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "tests/imaging/storage_stack.h"
#include "tests/source_page/wizard_sources.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

class PickedPartitionTest : public WizardSourceTest {};

// Everything the analysis of the picked volume found, ticked and saved into
// target by the save worker, as the result page's Save runs it; the
// worker's messages.
std::vector<std::u16string> SaveEverythingInto(const std::string& target) {
    ScriptedBridge bridge;
    ScopedBridge useBridge(&bridge);
    ResultTree tree;
    TickTreeItem(tree, FillFolderTree(tree, FileSystemKind::Ntfs, 0), true, 0);
    HeadlessCopyProgress progress;
    SaveRequest request = CurrentSaveRequest(tree, &progress, target, 0, false);
    CalculateSelectionSize(request);
    SaveFilesThreadProc(request);
    std::vector<std::u16string> said;
    for (const Prompt& p : bridge.Asked(PromptKind::Message)) said.push_back(p.text);
    return said;
}

TEST_F(PickedPartitionTest, ASaveIntoTheOtherPartitionIsTakenAndRefusedWhenTheWholeDiskIsPicked) {
    std::string why = StackUnavailableReason();
    if (why.empty() && !HaveTool("mkfs.ext4")) why = "needs mkfs.ext4";
    if (!why.empty()) GTEST_SKIP() << why;
    Stack stack(scratch_.path());
    const SideBySideDisk d = SideBySide(512);
    const std::string disk = CopyOf(d.image, scratch_ / "disk.img");
    const std::string loop = AttachPartitionedLoop(stack, disk);
    ASSERT_FALSE(loop.empty()) << "no partition nodes for the loop device";
    RunToolOrThrow({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", loop + "p2"});
    // The loop disk stands in the device folder as disk 0.
    const std::string drive = devices_ / "PhysicalDrive0";
    ASSERT_EQ(::symlink(loop.c_str(), drive.c_str()), 0);
    WriteFileBytes(drive + ".model", "Loop Disk");

    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    CFolderTreeCtrl* tree = page->Tree();
    const QString partition = QStringLiteral("Partition - 1 ( NTFS )");
    ASSERT_TRUE(SpinUntil([&] { return !CFolderTreeCtrl::DiscoveryRunning() && FindItem(tree, partition) != 0; }));
    ASSERT_TRUE(ClickItem(tree, partition));
    EXPECT_EQ(g_SourceStartSector.load(), static_cast<int64_t>(d.p1));
    EXPECT_EQ(g_SourceEndSector.load(), static_cast<int64_t>(d.p2)) << "the table's end: the sector after it";

    // Partition 2 mounted after the pick; the picked volume analysed as Next has it.
    const std::string mount = stack.Mount({"-o", "noatime", loop + "p2"});
    ASSERT_EQ(ReadVolumeGeometry(), 1);
    TakeSelectedVolumeForScan();
    ASSERT_TRUE(PrepareNtfsDeletedScan());
    HeadlessAnalysisHost host;
    host.Run(NtfsDeletedScanThreadProc);

    const std::string p1 = Md5(disk, d.p1 * 512, d.p1Sectors * 512);
    const std::string out = mount + "/out";
    EXPECT_EQ(Utf16ToUtf8(TargetFolderProblem(out)), "");
    EXPECT_EQ(SaveEverythingInto(out), std::vector<std::u16string>{u"Saving completed successfully."});
    ASSERT_TRUE(IsRegularFile(out + "/NOTE.TXT"));
    EXPECT_EQ(RunToolOrThrow({"md5sum", out + "/NOTE.TXT"}).substr(0, 32),
              RunToolOrThrow({"md5sum"}, SideBySideNote()).substr(0, 32));
    EXPECT_EQ(Md5(disk, d.p1 * 512, d.p1Sectors * 512), p1) << "partition 1 was written";

    // The disk picked whole: from sector 63 to its end, partition 2 too.
    ASSERT_TRUE(ClickItem(tree, QStringLiteral("Disk0")));
    EXPECT_EQ(g_SourceStartSector.load(), 63);
    const std::string whole = Md5(disk);
    const std::string again = mount + "/again";
    const std::u16string problem = TargetFolderProblem(again);
    EXPECT_EQ(Utf16ToUtf8(problem).rfind("The recovery folder " + again + " lies on " + loop + ", which ", 0), 0u)
        << Utf16ToUtf8(problem);
    EXPECT_EQ(SaveEverythingInto(again), std::vector<std::u16string>{problem});
    EXPECT_FALSE(PathEntryExists(again)) << "a folder was made on the source";
    EXPECT_EQ(Md5(disk), whole) << "the source was written";

    // A partition search is the whole disk's, whatever its range: the file
    // systems it finds may reach past it.
    ASSERT_TRUE(ClickItem(tree, partition));
    g_RangeScan = 1;
    EXPECT_NE(Utf16ToUtf8(TargetFolderProblem(again)), "");
    g_RangeScan = 0;
    page.reset();
    FreeFolderList();
    FreeFileList();
}

}  // namespace
}  // namespace velm::test
