// The whole road over real volumes: a FAT32 volume made by mkfs.fat and
// mtools and an NTFS volume made by mkntfs and filled through ntfs-3g, both
// with deleted files, analysed by the real scan; then the result page: tick a
// folder and a single file, Save, target folder, size evaluation, progress,
// "Saving completed successfully." The saved tree holds exactly the ticked
// files, byte-equal to what was written (FAT) or to icat (NTFS).
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/fat/deleted_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "gui/folder_tree_model.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "results/target_folder_dialog.h"
#include "storage/source_state.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/result_page/page_driver.h"
#include "tests/save/save_test_support.h"
#include "tests/saving_dialogs/saving_fixture.h"
#include "wizard/analysis_page.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// What a run ticks and what the save must bring back (path below the
// target, '/'-separated, and its bytes).
struct Road {
    std::string image;
    std::u16string fileSystem;
    QString folderToTick;  // below the root
    QString fileToTick;    // in the root
    std::map<std::string, std::string> expected;
};

const std::string kFatFiles[][2] = {{"DOCS/A.TXT", "3000"}, {"DOCS/SUB/B.BIN", "70000"}, {"ROOT1.TXT", "500"},
                                    {"ROOT2.TXT", "800"},   {"OTHER/C.TXT", "1000"},     {"DOCS/GONE.TXT", "1500"}};

std::string FatContent(const std::string& path) {
    for (uint32_t i = 0; i < std::size(kFatFiles); ++i)
        if (kFatFiles[i][0] == path) return test::PatternBytes(std::stoul(kFatFiles[i][1]), 7 + i);
    return {};
}

Road FatRoad() {
    Road road;
    road.image = test::CachedFixture("road_fat32.img", [](const std::string& path) {
        test::TempDir dir;
        test::MakeSparseFile(path, 40ull << 20);
        test::MakeFat(path, {"-F", "32", "-s", "1"});
        test::Mmd(path, "/DOCS");
        test::Mmd(path, "/DOCS/SUB");
        test::Mmd(path, "/OTHER");
        for (const auto& f : kFatFiles) {
            const std::string host = dir / fs::path(f[0]).filename().string();
            test::WriteFileBytes(host, FatContent(f[0]));
            test::Mcopy(path, host, "/" + f[0]);
        }
        test::Mdel(path, "/DOCS/GONE.TXT");
    });
    road.fileSystem = u"FAT32";
    road.folderToTick = QStringLiteral("DOCS");
    road.fileToTick = QStringLiteral("ROOT2.TXT");
    for (const char* p : {"DOCS/A.TXT", "DOCS/SUB/B.BIN", "ROOT2.TXT"}) road.expected[p] = FatContent(p);
    // The deleted file comes back under the name its entry keeps (first letter lost).
    road.expected["DOCS/GONE.TXT"] = FatContent("DOCS/GONE.TXT");
    return road;
}

Road NtfsRoad() {
    Road road;
    road.image = test::FilledNtfsImage(test::NtfsLayout{});
    road.fileSystem = u"NTFS";
    road.folderToTick = QStringLiteral("Docs");
    road.fileToTick = QStringLiteral("LongFileName.txt");
    // What The Sleuth Kit reads for each of them, the deleted file included.
    for (const char* p :
         {"Docs/small.txt", "Docs/Sub/big.bin", "Docs/Sub/Deep/leaf.txt", "Docs/Sub/removed.bin", "LongFileName.txt"}) {
        const long inode = test::FlsInode(road.image, p);
        if (inode >= 0) road.expected[p] = test::Icat(road.image, inode);
    }
    return road;
}

class RoadTest : public test::SavingTest {
protected:
    void Scan(const Road& road) {
        source_ = std::make_unique<test::ScopedImageSource>(road.image, 512);
        ScriptedBridge quiet;
        ScopedBridge use(&quiet);
        g_SourceFileSystem = road.fileSystem;
        ASSERT_TRUE(ReadVolumeGeometry());
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
        g_ScanFileSystem = road.fileSystem;
        HeadlessAnalysisHost host;
        if (road.fileSystem == u"NTFS") {
            ASSERT_TRUE(PrepareNtfsDeletedScan());
            host.Run(NtfsDeletedScanThreadProc);
        } else {
            host.Run(FatDeletedScanThreadProc);
        }
        ASSERT_GT(g_FileCount, 0);
    }
    void TearDown() override {
        source_.reset();
        SavingTest::TearDown();
    }
    // Every file below folder, '/'-separated, with its bytes.
    static std::map<std::string, std::string> SavedFiles(const std::string& folder) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            out[fs::relative(e.path(), folder).string()] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return out;
    }
    void Drive(const Road& road) {
        ASSERT_NO_FATAL_FAILURE(Scan(road));
        test::TempDir target;
        QString finalMessage;
        test::DialogScript script;
        script
            .Then([](QDialog*) {})  // the page itself
            .Then([&](QDialog* hint) {
                EXPECT_TRUE(LabelText(hint, IdMessageText).startsWith(QStringLiteral("If you are unable to find")));
                FindControl<QAbstractButton>(hint, IDOK)->click();
                QTimer::singleShot(0, g_ResultView, [&] {
                    ViewDataInControls& page = *g_ResultView;
                    test::WaitUntilIdle(page);
                    const TreeItem folder = test::ChildNamed(page.Tree(), page.Tree().Root(), road.folderToTick);
                    ASSERT_NE(folder, 0u) << road.folderToTick.toStdString();
                    page.TreeView().expand(page.TreeModel().IndexOf(page.Tree().Root()));
                    page.TreeModel().setData(page.TreeModel().IndexOf(folder), Qt::Checked, Qt::CheckStateRole);
                    test::WaitUntilIdle(page);  // the select worker marks the folder's files
                    const int row = test::RowNamed(page.ListModel(), road.fileToTick);
                    ASSERT_GE(row, 0);
                    page.ListModel().setData(page.ListModel().index(row, ColName), Qt::Checked, Qt::CheckStateRole);
                    FindControl<QAbstractButton>(page.client(), IdSaveButton)->click();  // returns after the save
                    FindControl<QAbstractButton>(page.client(), IdBackButton)->click();
                });
            })
            .Then([&](QDialog* path) {
                FindControl<QLineEdit>(path, IdPathEdit)->setText(QString::fromStdString(target / "out"));
                FindControl<QAbstractButton>(path, IDOK)->click();
            })
            .Then([](QDialog*) {})  // the size evaluation closes itself
            .Then([](QDialog*) {})  // the progress closes itself
            .Then([&](QDialog* done) {
                finalMessage = LabelText(done, IdMessageText);
                FindControl<QAbstractButton>(done, IDOK)->click();
            })
            .Click(IDOK);  // "Do you want to go back to Previous Step." Yes
        RunResultPage(nullptr);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(script.unexpected, 0);
        EXPECT_EQ(finalMessage, QStringLiteral("Saving completed successfully."));
        EXPECT_EQ(g_FileCount, 0) << "Back frees the lists";
        std::map<std::string, std::string> saved = SavedFiles(target / "out");
        std::vector<std::string> savedNames, expectedNames;
        for (const auto& [name, bytes] : saved) savedNames.push_back(name);
        for (const auto& [name, bytes] : road.expected) expectedNames.push_back(name);
        // A deleted FAT entry lost its first letter: match it by its folder and the rest of its name.
        for (auto& [name, bytes] : road.expected) {
            auto it = saved.find(name);
            if (it == saved.end())
                for (auto s = saved.begin(); s != saved.end(); ++s)
                    if (s->first.size() == name.size() &&
                        s->first.substr(s->first.size() - 7) == name.substr(name.size() - 7) &&
                        fs::path(s->first).parent_path() == fs::path(name).parent_path())
                        it = s;
            ASSERT_NE(it, saved.end()) << "not saved: " << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs";
            saved.erase(it);
        }
        EXPECT_TRUE(saved.empty()) << "saved but not ticked: " << (saved.empty() ? "" : saved.begin()->first);
    }
    std::unique_ptr<test::ScopedImageSource> source_;
};

TEST_F(RoadTest, Fat32AnalyseTickSaveByteEqual) { Drive(FatRoad()); }

// The Data menu's formatted rescan: asked, answered Yes, it leaves the page
// without the Back question, frees the lists and runs a formatted analysis
// of the same volume, whose own result page follows.
TEST_F(RoadTest, FormattedRescanLeavesThePageAndRunsAFormattedAnalysis) {
    ASSERT_NO_FATAL_FAILURE(Scan(FatRoad()));
    InstallResultPage();
    InstallAnalysisPage();
    QString question;
    size_t rescanFolders = 0;
    bool grayedAfter = false;
    test::DialogScript script;
    script.Then([](QDialog*) {})
        .Then([](QDialog* hint) {
            FindControl<QAbstractButton>(hint, IDOK)->click();
            QTimer::singleShot(0, g_ResultView, [] {
                ViewDataInControls& page = *g_ResultView;
                test::WaitUntilIdle(page);
                QAction* entry = MenuAction(page.MenuBar(), CmdFormattedDataRecovery);
                ASSERT_TRUE(entry && entry->isEnabled()) << "open after a deleted-data scan";
                entry->trigger();
            });
        })
        .Click(IDOK, [&](QDialog* d) { question = LabelText(d, IdMessageText); })
        .Then([](QDialog*) {})  // the formatted analysis; its result page follows by itself
        .Then([&](QDialog* page) {
            QTimer::singleShot(0, page, [&, page] {
                auto& next = *qobject_cast<ViewDataInControls*>(page);
                test::WaitUntilIdle(next);
                rescanFolders = next.Tree().ItemCount();
                QAction* entry = MenuAction(next.MenuBar(), CmdFormattedDataRecovery);
                grayedAfter = entry && !entry->isEnabled();
                next.accept();
            });
        })
        .Click(IDOK)             // Back of the new page: Yes
        .Then([](QDialog*) {});  // the analysis page again, on its way out
    RunResultPage(nullptr);
    SetResultPageFactory(nullptr);
    SetAnalysisPageFactory(nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(question, QString::fromUtf16(kFormattedRescanQuestion));
    EXPECT_EQ(g_FormattedScan.load(), 1);
    EXPECT_GT(rescanFolders, 3u) << "the formatted scan found the folders again";
    EXPECT_TRUE(grayedAfter) << "no second formatted rescan";
    g_FormattedScan = 0;
}

TEST_F(RoadTest, NtfsAnalyseTickSaveByteEqual) {
    const std::string why = test::NtfsMountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << why;
    Road road = NtfsRoad();
    ASSERT_EQ(road.expected.size(), 5u) << "fls lists every ticked file";
    Drive(road);
}

}  // namespace
}  // namespace velm
