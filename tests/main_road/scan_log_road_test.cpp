// Save Log and Load Log as a user goes through them, driven by QTest from
// the main dialog over a disk that an image file stands in for: a partition
// is analysed, the result page's "&Save Log" writes the log, Back returns to
// the source page, its Load Log replays the log into a result page with the
// same folders and files, all unticked, and a file ticked there is saved
// with the bytes that were written to the volume. And what Load Log says
// when the log does not fit the selected disk or cannot be read.
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "engine/found/found_lists.h"
#include "engine/scan_log/scan_log.h"
#include "engine/volume/volume_geometry.h"
#include "gui/folder_tree_model.h"
#include "gui/scan_log_commands.h"
#include "gui/tree_control.h"
#include "results/copy_progress_dialog.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "results/size_evaluation.h"
#include "results/target_folder_dialog.h"
#include "storage/source_state.h"
#include "tests/main_road/road_script.h"
#include "tests/result_page/page_driver.h"
#include "tests/source_page/wizard_sources.h"
#include "wizard/analysis_page.h"
#include "wizard/main_dialog.h"
#include "wizard/source_page.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

// The found lists as the result shows them: name, deleted mark, parent, id, size.
std::vector<std::string> ResultRows() {
    std::vector<std::string> rows;
    for (const FoundName& f : FoundFolders()) rows.push_back("D " + f.name + (f.deleted ? " y" : " n"));
    for (const FoundName& f : FoundFiles()) rows.push_back("F " + f.name + (f.deleted ? " y" : " n"));
    int n = 0;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next, ++n)
        rows[n] += " " + std::to_string(f->parentId) + " " + std::to_string(f->ownId);
    for (const FileRecord* f = g_FileListHead; f; f = f->next, ++n)
        rows[n] += " " + std::to_string(f->parentId) + " " + std::to_string(f->dataRef) + " " + std::to_string(f->size);
    return rows;
}

bool AnyTicked() {
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->checked == 'y') return true;
    for (const FileRecord* f = g_FileListHead; f; f = f->next)
        if (f->checked == 'y') return true;
    return false;
}

struct LogRoad {
    const char* name;
    int partition;
    const char* fileSystem;
    const char* folder;  // holds the file saved from the loaded result
    const char* file;
};
const LogRoad kLogRoads[] = {
    {"Ntfs", 1, "NTFS", "Docs", "keep.txt"},
    {"Fat32", 2, "FAT32", "DOCS", "KEEP.TXT"},
};

class ScanLogRoadTest : public WizardSourceTest, public ::testing::WithParamInterface<LogRoad> {
protected:
    void SetUp() override {
        WizardSourceTest::SetUp();
        if (IsSkipped()) return;
        AddDisk(0, WizardDiskImage(), "Wizard Disk");
        dialogs_.onShown = [](QDialog* d) {
            return qobject_cast<DataCopyPath*>(d) || qobject_cast<CalculateDataSize*>(d) ||
                   qobject_cast<DataCopyProgress*>(d);
        };
        SetScanLogPicker([this](QWidget*, bool save) -> std::optional<QString> {
            picks_.push_back(save);
            return QString::fromStdString(save ? logDir_ / "road" : logDir_ / "road.zvrt");
        });
    }
    ~ScanLogRoadTest() override {
        SetScanLogPicker(nullptr);
        SetSourcePageFactory(nullptr);
    }

    // "Deleted Data Recovery", the disk (its pane shows the model) unless
    // the user goes straight to the partition, the partition item and Next.
    void AnalysePartition(const QString& item, bool clickDiskFirst = true) {
        script_.Then(
            "the main dialog", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [] { ClickButton(OnTop<CRecoveryMode>()->client(), IdDeletedDataButton); });
        script_.Then(
            "the source page with the partition",
            [item] {
                // The tree is filled disk by disk: the item is there before
                // the discovery of the disks after it has ended.
                auto* page = OnTop<DeletedFilesRecovery>();
                return page && FindItem(page->Tree(), item) != 0 && !CFolderTreeCtrl::DiscoveryRunning();
            },
            [item, clickDiskFirst] {
                DeletedFilesRecovery& page = *OnTop<DeletedFilesRecovery>();
                if (clickDiskFirst) {
                    ASSERT_TRUE(ClickItem(page.Tree(), QStringLiteral("Disk0")));
                }
                ASSERT_TRUE(ClickItem(page.Tree(), item));
                PressNext(&page);
            });
    }
    // Save Log, once the page's workers have ended: a click while one runs
    // does nothing, and the step that waited for the page may act just after
    // another worker has started.
    static void ClickSaveLog(ViewDataInControls& page) {
        ASSERT_TRUE(SpinUntil([&page] { return !page.Busy(); }));
        ClickButton(page.client(), IdSaveLogToolbarButton);
    }
    // The main dialog, which ends the program; the program runs.
    void EndAtTheMainDialog() {
        script_.Then(
            "the main dialog again", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [] { OnTop<CRecoveryMode>()->done(0); });
        RunProgram();
    }
    // The one file saved into out is path, with the bytes written to the volume.
    static void ExpectTheSavedKeepFile(const std::string& out, const std::string& path) {
        const std::map<std::string, std::string> saved = FilesBelow(out);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.begin()->first, path);
        EXPECT_TRUE(saved.begin()->second == std::string(5000, 'k')) << "the saved file differs from what was written";
    }
    // The program started as its main() starts it, with the script watching.
    void RunProgram() {
        script_.Run([] {
            CQuendralloWindowsApp app;
            app.InitInstance();
        });
        EXPECT_TRUE(script_.Done());
    }
    bool Said(const QString& message) const {
        return std::find(dialogs_.messages.begin(), dialogs_.messages.end(), message) != dialogs_.messages.end();
    }
    void AwaitResultPage(const std::string& what, std::function<void(ViewDataInControls&)> act) {
        script_.Then(
            what,
            [this] {
                auto* page = OnTop<ViewDataInControls>();
                return page && !page->Busy() && page->Tree().Root() && Said(QString::fromUtf16(kFormattedHint));
            },
            [act] { act(*OnTop<ViewDataInControls>()); });
    }
    // A second run of the program: Load Log with the item `wrong` clicked is
    // refused with `refusal`, then Load Log with `right` clicked.
    void LoadLogRefusedThenLoaded(const QString& wrong, const QString& right, const QString& refusal) {
        dialogs_.messages.clear();
        script_.Then(
            "the main dialog of the second run", [] { return OnTop<CRecoveryMode>() != nullptr; },
            [] { ClickButton(OnTop<CRecoveryMode>()->client(), IdDeletedDataButton); });
        script_.Then(
            "the source page with both disks, Load Log on " + wrong.toStdString(),
            [] {
                auto* page = OnTop<DeletedFilesRecovery>();
                return page && FindItem(page->Tree(), QStringLiteral("Disk1")) != 0 &&
                       !CFolderTreeCtrl::DiscoveryRunning();
            },
            [wrong] {
                DeletedFilesRecovery& page = *OnTop<DeletedFilesRecovery>();
                ASSERT_TRUE(ClickItem(page.Tree(), wrong));
                ClickButton(page.client(), IdSourceLoadLog);
            });
        // (The click on a disk runs events while its partitions are found: the
        // step waits for what the Load Log after it said.)
        script_.Then(
            "the refusal, then Load Log on " + right.toStdString(),
            [this] { return OnTop<DeletedFilesRecovery>() && !dialogs_.messages.empty(); },
            [this, right, refusal] {
                DeletedFilesRecovery& page = *OnTop<DeletedFilesRecovery>();
                EXPECT_EQ(dialogs_.messages, std::vector<QString>{refusal});
                EXPECT_EQ(g_FolderListHead, nullptr);
                dialogs_.messages.clear();
                ASSERT_TRUE(ClickItem(page.Tree(), right));
                ClickButton(page.client(), IdSourceLoadLog);
            });
    }
    // On the result page: the folder's label clicked, the file in its list
    // ticked and saved into out, and Back once the save has ended.
    void SaveFileOfFolder(const QString& folderName, const QString& fileName, const std::string& out) {
        script_.Then(
            "the folder " + folderName.toStdString(),
            [] {
                auto* page = OnTop<ViewDataInControls>();
                return page && !page->Busy();
            },
            [this, folderName] {
                ViewDataInControls& page = *OnTop<ViewDataInControls>();
                folder_ = ChildNamed(page.Tree(), page.Tree().Root(), folderName);
                ASSERT_NE(folder_, 0u);
                ClickLabel(page.TreeView(), page.TreeModel().IndexOf(folder_));
            });
        OnFolderList(script_, folder_, [fileName](ViewDataInControls& page) {
            const int row = RowNamed(page.ListModel(), fileName);
            ASSERT_GE(row, 0);
            ClickCheckBox(page.List(), page.ListModel().index(row, ColName));
        });
        SaveTickedInto(script_, out);
        script_.Then(
            "the end of the save",
            [this] { return OnTop<ViewDataInControls>() && Said(QStringLiteral("Saving completed successfully.")); },
            [] { ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton); });
    }
    void AwaitSourcePage(const std::string& what, std::function<void(DeletedFilesRecovery&)> act) {
        script_.Then(
            what, [] { return OnTop<DeletedFilesRecovery>() != nullptr; },
            [act] { act(*OnTop<DeletedFilesRecovery>()); });
    }

    TempDir logDir_, target_;
    std::vector<bool> picks_;
    PageScript script_;
    TreeItem folder_ = 0;
};

TEST_P(ScanLogRoadTest, AnalyseSaveLogBackLoadLogAndSaveAFile) {
    const LogRoad& road = GetParam();
    const QString item = PartitionText(road.partition, road.fileSystem);
    const std::string out = target_ / "Recovered";
    std::vector<std::string> scanned;

    AnalysePartition(item);
    AwaitResultPage("the scan's result page", [&](ViewDataInControls& page) {
        scanned = ResultRows();
        ASSERT_GT(scanned.size(), 2u);
        // The folder ticked: the log keeps ticks, the load gives none back.
        const TreeItem docs = ChildNamed(page.Tree(), page.Tree().Root(), QString::fromLatin1(road.folder));
        ASSERT_NE(docs, 0u);
        ClickCheckBox(page.TreeView(), page.TreeModel().IndexOf(docs));
    });
    // (The marking starts after the click has returned: an idle page alone
    // may be one that has not begun.)
    script_.Then(
        "the folder's records marked",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && !page->Busy() && AnyTicked();
        },
        [] { ClickSaveLog(*OnTop<ViewDataInControls>()); });
    script_.Then(
        "the log written", [this] { return !ScanLogWriterRunning() && fs::exists(logDir_ / "road.zvrt"); },
        [this] {
            EXPECT_EQ(picks_, std::vector<bool>{true});
            // The name chosen got the extension; nothing else is in the folder.
            EXPECT_EQ(std::distance(fs::directory_iterator(logDir_.path()), fs::directory_iterator()), 1);
            dialogs_.messages.clear();
            ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton);
        });
    AwaitSourcePage("the source page again", [](DeletedFilesRecovery& page) {
        EXPECT_EQ(g_FolderListHead, nullptr) << "Back freed the lists";
        ClickButton(page.client(), IdSourceLoadLog);
    });
    AwaitResultPage("the loaded log's result page", [&](ViewDataInControls& page) {
        EXPECT_EQ(picks_, (std::vector<bool>{true, false}));
        EXPECT_EQ(ResultRows(), scanned);
        EXPECT_FALSE(AnyTicked()) << "a loaded result starts unticked";
        EXPECT_EQ(g_ReplayingScanLog.load(), 1);
        EXPECT_EQ(g_SourceFileSystem.Text(), QString::fromLatin1(road.fileSystem).toStdU16String());
    });
    SaveFileOfFolder(QString::fromLatin1(road.folder), QString::fromLatin1(road.file), out);
    AwaitSourcePage("the source page after the loaded result", [](DeletedFilesRecovery& page) {
        EXPECT_EQ(g_ReplayingScanLog.load(), 0) << "the result page's Back ends the load";
        EXPECT_EQ(g_FolderListHead, nullptr);
        ClickButton(page.client(), IdSourceBack);
    });
    EndAtTheMainDialog();
    ExpectTheSavedKeepFile(out, std::string(road.folder) + "/" + road.file);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ScanLogRoadTest, ::testing::ValuesIn(kLogRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// After a restart the disk a log was made on may have another number, and
// another disk the same model: the log loads on the disk selected, and only
// when the logged volume is on it.
TEST_F(ScanLogRoadTest, ALogLoadsOnItsDiskUnderAnotherNumberAndOnNoOtherDiskOfTheModel) {
    // Disk 1: a blank disk of the same model and size.
    const std::string blank = target_ / "blank.img";
    MakeSparseFile(blank, kDiskSectors * 512);
    AddDisk(1, blank, "Wizard Disk");
    const std::string out = target_ / "Recovered";

    AnalysePartition(PartitionText(2, "FAT32"));
    AwaitResultPage("the scan's result page", [](ViewDataInControls& page) { ClickSaveLog(page); });
    script_.Then(
        "the log written", [this] { return !ScanLogWriterRunning() && fs::exists(logDir_ / "road.zvrt"); },
        [] { ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton); });
    AwaitSourcePage("the source page", [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();

    // The program again, the disks' files swapped: the scanned disk is Disk1.
    const std::string disk0 = devices_ / "PhysicalDrive0", disk1 = devices_ / "PhysicalDrive1";
    fs::rename(disk0, devices_ / "swap");
    fs::rename(disk1, disk0);
    fs::rename(devices_ / "swap", disk1);
    LoadLogRefusedThenLoaded(QStringLiteral("Disk0"), QStringLiteral("Disk1"),
                             QString::fromUtf16(kScanLogWrongVolumeText));
    AwaitResultPage("the loaded log's result page", [](ViewDataInControls&) {
        EXPECT_EQ(g_SelectedDevice.load(), 1) << "the replay reads the disk selected";
    });
    SaveFileOfFolder(QStringLiteral("DOCS"), QStringLiteral("KEEP.TXT"), out);
    AwaitSourcePage("the source page after the loaded result",
                    [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();
    ExpectTheSavedKeepFile(out, "DOCS/KEEP.TXT");
}

// A disk of the same model and partition layout whose FAT32 partition was
// made by the same tool with the same values but holds other folders and
// files: the logged volume is not on it.
const std::string& LookAlikeDiskImage() {
    static const std::string path = CachedFixture("wizard-disk-look-alike-v1.img", [](const std::string& disk) {
        MakeSparseFile(disk, kDiskSectors * 512);
        CopyInto(disk, 0, WizardDiskImage());
        TempDir dir;
        const std::string fat = dir / "fat32.img";
        MakeSparseFile(fat, kFatSectors * 512);
        MakeFat(fat, {"-F", "32", "-s", "1", "-h", std::to_string(kFatStart)});
        WriteFileBytes(dir / "OTHER.TXT", std::string(5000, 'o'));
        WriteFileBytes(dir / "SPARE.TXT", std::string(7000, 's'));
        Mmd(fat, "/ELSE");
        Mcopy(fat, {dir / "OTHER.TXT", dir / "SPARE.TXT"}, "/ELSE");
        Mdel(fat, "/ELSE/SPARE.TXT");
        CopyInto(disk, kFatStart * 512, fat);
    });
    return path;
}

// A log loads on no look-alike disk of its model: the partitions are where
// the log says and of its layout, but what the logged volume held is not on
// it. The log's own disk loads it.
TEST_F(ScanLogRoadTest, ALogLoadsOnNoDiskOfTheModelWhoseVolumeOnlyLooksLikeTheLoggedOne) {
    AddDisk(1, LookAlikeDiskImage(), "Wizard Disk");
    AnalysePartition(PartitionText(2, "FAT32"));
    AwaitResultPage("the scan's result page", [](ViewDataInControls& page) { ClickSaveLog(page); });
    script_.Then(
        "the log written", [this] { return !ScanLogWriterRunning() && fs::exists(logDir_ / "road.zvrt"); },
        [] { ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton); });
    AwaitSourcePage("the source page", [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();

    LoadLogRefusedThenLoaded(QStringLiteral("Disk1"), QStringLiteral("Disk0"),
                             QString::fromUtf16(kScanLogWrongVolumeText));
    AwaitResultPage("the loaded log's result page", [](ViewDataInControls& page) {
        EXPECT_EQ(g_SelectedDevice.load(), 0);
        ClickButton(page.client(), IdBackButton);
    });
    AwaitSourcePage("the source page after the loaded result",
                    [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();
}

// The usual road never clicks the disk itself: a partition is chosen, its
// scan's log saved, and after a restart the same partition is chosen to load
// it. The log names the partition's disk and loads on it; another disk is
// refused with the program's own words, which name no disk.
TEST_F(ScanLogRoadTest, ALogOfAPartitionChosenWithoutItsDiskLoadsOnThatDisk) {
    const std::string blank = target_ / "blank.img";
    MakeSparseFile(blank, kDiskSectors * 512);
    AddDisk(1, blank, "Other Disk");
    const QString item = PartitionText(2, "FAT32");

    AnalysePartition(item, false);
    AwaitResultPage("the scan's result page", [](ViewDataInControls& page) { ClickSaveLog(page); });
    script_.Then(
        "the log written", [this] { return !ScanLogWriterRunning() && fs::exists(logDir_ / "road.zvrt"); },
        [] { ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton); });
    AwaitSourcePage("the source page", [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();

    LoadLogRefusedThenLoaded(QStringLiteral("Disk1"), item,
                             QStringLiteral("Please select proper device."));
    AwaitResultPage("the loaded log's result page", [](ViewDataInControls& page) {
        EXPECT_EQ(g_ReplayingScanLog.load(), 1);
        EXPECT_EQ(g_SelectedDevice.load(), 0);
        ClickButton(page.client(), IdBackButton);
    });
    AwaitSourcePage("the source page after the loaded result",
                    [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();
}

// Back while the writer still reads the lists: the page waits for it, and
// only then frees them. The writer here fails (its folder is missing) and
// waits on its message, which the test answers only once Back has been
// pressed.
TEST_F(ScanLogRoadTest, BackWaitsForTheWriterAndAFailedWriteSaysSo) {
    const QString item = PartitionText(2, "FAT32");
    ViewMsgBox* held = nullptr;
    dialogs_.onShown = [&held](QDialog* d) {
        auto* box = qobject_cast<ViewMsgBox*>(d);
        if (!box || box->text != QString::fromUtf16(kScanLogCreateErrorText)) return false;
        held = box;
        return true;
    };
    SetScanLogPicker(
        [this](QWidget*, bool) -> std::optional<QString> { return QString::fromStdString(logDir_ / "missing/road"); });
    AnalysePartition(item);
    AwaitResultPage("the result page", [](ViewDataInControls& page) {
        ClickButton(page.client(), IdSaveLogToolbarButton);
        EXPECT_TRUE(ScanLogWriterRunning());
        // Back at once, as a user who leaves while a long log is written;
        // returns once the page has ended.
        page.accept();
    });
    script_.Then(
        "Back waiting for the writer, whose message is held",
        [&held, this] {
            return held && std::find(dialogs_.questions.begin(), dialogs_.questions.end(),
                                     QString::fromUtf16(kBackQuestion)) != dialogs_.questions.end();
        },
        [&held] {
            EXPECT_TRUE(ScanLogWriterRunning());
            EXPECT_NE(g_FolderListHead, nullptr) << "no list is freed while the writer reads it";
            held->done(IDOK);
        });
    AwaitSourcePage("the source page again", [this](DeletedFilesRecovery& page) {
        EXPECT_FALSE(ScanLogWriterRunning());
        EXPECT_EQ(g_FolderListHead, nullptr);
        EXPECT_EQ(std::distance(fs::directory_iterator(logDir_.path()), fs::directory_iterator()), 0);
        ClickButton(page.client(), IdSourceBack);
    });
    script_.Then(
        "the main dialog again", [] { return OnTop<CRecoveryMode>() != nullptr; },
        [] { OnTop<CRecoveryMode>()->done(0); });
    RunProgram();
}

// Save Log onto the source: the name chosen is a hard link of the image file
// that stands in for the disk. The log is refused in a message box that says
// why; the image keeps its bytes and both its names, and the writer leaves
// nothing in the folder.
TEST_F(ScanLogRoadTest, ALogOverAHardLinkOfTheSourceIsRefusedWithItsMessage) {
    const std::string image = devices_ / "PhysicalDrive0", link = logDir_ / "disk.zvrt";
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    const std::string bytes = ReadFileBytes(image);
    SetScanLogPicker([&link](QWidget*, bool) -> std::optional<QString> { return QString::fromStdString(link); });
    AnalysePartition(PartitionText(2, "FAT32"));
    AwaitResultPage("the result page", [this](ViewDataInControls& page) {
        dialogs_.messages.clear();
        ClickSaveLog(page);
    });
    script_.Then(
        "the refusal", [this] { return !ScanLogWriterRunning() && !dialogs_.messages.empty(); },
        [&] {
            ASSERT_EQ(dialogs_.messages.size(), 1u);
            const std::string said = dialogs_.messages.front().toStdString();
            EXPECT_EQ(said.rfind("The log file " + link + " is a file of the source being read", 0), 0u) << said;
            EXPECT_NE(said.find("Please choose a place on another disk."), std::string::npos) << said;
            EXPECT_TRUE(ReadFileBytes(image) == bytes) << "the image was written";
            struct stat st {};
            ASSERT_EQ(::stat(image.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 2u) << "the link was replaced";
            EXPECT_EQ(std::distance(fs::directory_iterator(logDir_.path()), fs::directory_iterator()), 1);
            ClickButton(OnTop<ViewDataInControls>()->client(), IdBackButton);
        });
    AwaitSourcePage("the source page again",
                    [](DeletedFilesRecovery& page) { ClickButton(page.client(), IdSourceBack); });
    EndAtTheMainDialog();
}

// Load Log with a log that does not fit: its message, no analysis page, and
// every list as it was (empty).
class LoadLogRefusalTest : public WizardSourceTest {};

TEST_F(LoadLogRefusalTest, ALogThatDoesNotFitSaysWhyAndLoadsNothing) {
    AddDisk(0, WizardDiskImage(), "Wizard Disk");
    AddDisk(1, WizardDriveImage(), "Other Disk");
    TempDir dir;
    // A log of an NTFS scan of disk 1.
    g_SelectedDevice = 1;
    g_SourceFileSystem = u"NTFS";
    g_ScanFileSystem = u"NTFS";
    g_SourceStartSector = 2048;
    g_SourceEndSector = 34816;
    g_SelectedVolumeGeometry = g_ScanVolumeGeometry = VolumeGeometry{};
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0);
    ScanLogHeader header = CaptureScanLogHeader(ScanLogStage::SavedFromResultView);
    header.diskModel = u"Other Disk";
    ASSERT_TRUE(WriteScanLog(dir / "other.zvrt", header));
    header.device = 7;  // another run's number
    ASSERT_TRUE(WriteScanLog(dir / "gone.zvrt", header));
    header.device = 1;
    header.diskModel = u"Wizard Disk";
    ASSERT_TRUE(WriteScanLog(dir / "cut.zvrt", header));
    fs::resize_file(dir / "cut.zvrt", fs::file_size(dir / "cut.zvrt") - 3);
    // A partition search of disk 0's whole range, which disk 1 is too small for.
    g_RangeScan = 1;
    g_SourceStartSector = 63;
    g_SourceEndSector = kDiskSectors;
    header = CaptureScanLogHeader(ScanLogStage::SavedFromResultView);
    header.diskModel = u"Other Disk";
    ASSERT_TRUE(WriteScanLog(dir / "range.zvrt", header));
    g_RangeScan = 0;
    FreeFolderList();
    bool analysisRan = false;
    SetAnalysisPageFactory([&] {
        analysisRan = true;
        return std::unique_ptr<QDialog>();
    });

    const struct {
        std::optional<QString> picked;
        const char* disk;  // selected before Load Log
        const char16_t* message;
        int device;  // g_SelectedDevice afterwards: the selected disk's, the log's taken nowhere
    } cases[] = {
        {QString::fromStdString(dir / "other.zvrt"), "Disk0", u"Please select proper device.", 0},
        // Disk 1 is of the model, but the logged volume is not on it.
        {QString::fromStdString(dir / "gone.zvrt"), "Disk1", kScanLogWrongVolumeText, 1},
        {QString::fromStdString(dir / "range.zvrt"), "Disk1", kScanLogWrongVolumeText, 1},
        // No disk selected (disk 1's pane still shows): the device is missing,
        // no disk was asked for the volume.
        {QString::fromStdString(dir / "gone.zvrt"), "Physical Disks", u"Please select proper device.", 1},
        {QString::fromStdString(dir / "cut.zvrt"), "Disk0", u"Log file is not valid. Invalid seeking. .", 0},
        {QString::fromStdString(dir / "missing.zvrt"), "Disk0",
         u"Error found while opening log file. Please try again.", 0},
        {QString(), "Disk0", u"You have not selected any path. Please try again.", 0},
        {std::nullopt, "Disk0", nullptr, 0},
    };
    auto page = OpenSourcePage(RecoveryKind::DeletedData);
    for (const auto& c : cases) {
        SetScanLogPicker([&](QWidget*, bool save) {
            EXPECT_FALSE(save);
            return c.picked;
        });
        ASSERT_TRUE(ClickItem(page->Tree(), QString::fromLatin1(c.disk)));
        dialogs_.messages.clear();
        ClickButton(page->client(), IdSourceLoadLog);
        if (c.message)
            EXPECT_EQ(dialogs_.messages, std::vector<QString>{QString::fromUtf16(c.message)}) << c.disk;
        else
            EXPECT_TRUE(dialogs_.messages.empty());
        EXPECT_FALSE(analysisRan);
        EXPECT_EQ(g_ReplayingScanLog.load(), 0);
        EXPECT_EQ(g_FolderListHead, nullptr);
        EXPECT_EQ(g_FileSystemListHead, nullptr);
        EXPECT_EQ(g_SelectedDevice.load(), c.device) << "nothing of the log was taken";
    }
    SetScanLogPicker(nullptr);
}

// A page that records the mode it ran in and ends at once, as a loaded
// result's Back does (which ends the load).
class LoggedRunPage : public QDialog {
public:
    explicit LoggedRunPage(std::vector<RecoveryKind>& runs) {
        runs.push_back(g_RecoveryKind.load());
        QTimer::singleShot(0, this, [this] {
            g_ReplayingScanLog = 0;
            done(0);
        });
    }
};

// Load Log runs in the log's mode with the log's source; back on the source
// page, the page goes on with its own mode and what its tree and panes show.
TEST_F(LoadLogRefusalTest, BackFromALoadedLogLeavesThePageWithItsOwnModeAndSource) {
    AddDisk(0, WizardDiskImage(), "Wizard Disk");
    AddDisk(1, FormattedDiskImage(), "Other Disk");
    TempDir dir;
    const std::string log = dir / "fat32.zvrt";
    {
        // The log of a deleted-data scan of the FAT32 partition, from the
        // state Next leaves for it.
        auto page = OpenSourcePage(RecoveryKind::DeletedData);
        ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk0")));
        ASSERT_TRUE(ClickItem(page->Tree(), PartitionText(2, "FAT32")));
        BuildDevicePath();
        ASSERT_EQ(ReadVolumeGeometry(), 1);
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
        g_ScanFileSystem = g_SourceFileSystem;
        ScanLogHeader header = CaptureScanLogHeader(ScanLogStage::SavedFromResultView);
        header.diskModel = g_SourceDiskModel;
        ASSERT_TRUE(WriteScanLog(log, header));
        page->OnBack();
    }
    std::vector<RecoveryKind> runs;
    SetAnalysisPageFactory([&runs] { return std::make_unique<LoggedRunPage>(runs); });
    SetScanLogPicker([&log](QWidget*, bool) -> std::optional<QString> { return QString::fromStdString(log); });

    auto page = OpenSourcePage(RecoveryKind::PartitionData);
    const QString caption = page->windowTitle();
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk0")));
    ASSERT_TRUE(ClickItem(page->Tree(), PartitionText(2, "FAT32")));
    ClickButton(page->client(), IdSourceLoadLog);
    ASSERT_EQ(runs, std::vector<RecoveryKind>{RecoveryKind::DeletedData}) << "the log's mode";
    EXPECT_EQ(g_RecoveryKind.load(), RecoveryKind::PartitionData);
    EXPECT_EQ(g_WholeDiskMode.load(), 1);
    EXPECT_EQ(page->windowTitle(), caption);
    EXPECT_EQ(g_SourceFileSystem.Text(), u"FAT32");

    // Another disk shows its own range, and Next searches it.
    ASSERT_TRUE(ClickItem(page->Tree(), QStringLiteral("Disk1")));
    const uint64_t otherSectors = (kFormattedNtfsStart + kFormattedNtfsSectors + 2048);
    EXPECT_EQ(page->EndEdit()->text(), QString::number(otherSectors));
    EXPECT_EQ(page->FileSystemCombo()->currentText(), QStringLiteral("UNKNOWN"));
    page->FileSystemCombo()->setCurrentIndex(0);
    dialogs_.messages.clear();
    PressNext(page.get());
    EXPECT_EQ(runs, (std::vector<RecoveryKind>{RecoveryKind::DeletedData, RecoveryKind::PartitionData}));
    EXPECT_EQ(g_RangeScan.load(), 1);
    EXPECT_EQ(dialogs_.messages,
              std::vector<QString>{QStringLiteral("The partition list is not available in this version.")});
    SetScanLogPicker(nullptr);
}

}  // namespace
}  // namespace velm::test
