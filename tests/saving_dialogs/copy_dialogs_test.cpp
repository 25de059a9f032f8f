// The size evaluation, the target-folder dialog and the copy-progress
// dialog: their rules, texts and answers.
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <fstream>

#include "controls/gradient_progress.h"
#include "engine/save/file_copy.h"
#include "engine/save/walk.h"
#include "gui/face_button.h"
#include "results/copy_progress_dialog.h"
#include "results/size_evaluation.h"
#include "results/target_folder_dialog.h"
#include "tests/imaging/unsafe_disks.h"
#include "tests/saving_dialogs/saving_fixture.h"
#include "tests/storage/source_guard.h"

namespace velm {
namespace {

using CopyDialogTest = test::SavingTest;

TEST_F(CopyDialogTest, EvaluationCountsTheTickedFilesThatPassTheFilterAndCloses) {
    SmallLists();
    TickTreeItem(tree_, tree_.Root(), true, 0);
    g_DeletedFilter = ExcludeDeleted;
    QString files, size;
    CalculateDataSize dialog;
    test::DialogScript script;
    script.Then([](QDialog*) {});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(tree_.selectedFileCount.load(), 2);
    EXPECT_EQ(tree_.selectedByteTotal.load(), 3100u);
    EXPECT_EQ(LabelText(&dialog, IdSizeEvalFiles), QStringLiteral("2"));
    EXPECT_EQ(LabelText(&dialog, IdSizeEvalSize), QStringLiteral("0.003 MB size"));
    EXPECT_EQ(dialog.State(), 0);
}

TEST_F(CopyDialogTest, EvaluationOfAnEmptySelectionClosesWithZeroTotals) {
    SmallLists();
    tree_.selectedFileCount = 7;
    test::DialogScript script;
    script.Then([](QDialog*) {});
    CalculateDataSize dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(tree_.selectedFileCount.load(), 0);
    EXPECT_EQ(tree_.selectedByteTotal.load(), 0u);
}

TEST(CopySizes, FreeSpaceQuestionAndDurations) {
    EXPECT_EQ(FreeSpaceSizeText(1610612736), QStringLiteral("1.500 GB"));
    EXPECT_EQ(FreeSpaceSizeText(1048576), QStringLiteral("1.000 MB"));
    EXPECT_EQ(FreeSpaceSizeText(1ULL << 30), QStringLiteral("1024.000 MB"));
    EXPECT_EQ(FreeSpaceSizeText(1ULL << 40), QStringLiteral("1024.000 GB"));
    EXPECT_EQ(FreeSpaceQuestion(1048576),
              QStringLiteral("Insufficient free space on destination drive. Selected file/folder requires 1.000 MB of "
                             "free space. Press Yes if you want continue with it."));
    EXPECT_EQ(MinSecText(187), QStringLiteral("3 Min 7 Sec"));
    EXPECT_EQ(MinSecText(0), QStringLiteral("0 Min 0 Sec"));
    EXPECT_EQ(SecondsLeft(1000, 400, 100), 6);
    EXPECT_EQ(SecondsLeft(1000, 5000, 100), 0) << "more copied than counted never wraps";
    EXPECT_EQ(SecondsLeft(1000, 400, 0), 0);
}

class TargetDialogTest : public test::SavingTest {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        SmallLists();
        evaluations = copies = 0;
        DataCopyPath::SetStepsForTest(
            [](ResultTree* tree) {
                ++evaluations;
                tree->selectedFileCount = nextCount;
                tree->selectedByteTotal = nextBytes;
                return IDOK;
            },
            [](ResultTree*) {
                ++copies;
                return IDCANCEL;
            });
        nextCount = 1;
        nextBytes = 10;
    }
    void TearDown() override {
        DataCopyPath::SetStepsForTest(nullptr, nullptr);
        SavingTest::TearDown();
    }
    // Types path, presses OK and answers the boxes that follow with answers
    // (IDOK or IDCANCEL); returns the texts of those boxes.
    std::vector<QString> Ok(const QString& path, std::vector<int> answers, int* result = nullptr) {
        std::vector<QString> texts;
        test::DialogScript script;
        script.Then([path](QDialog* d) {
            FindControl<QLineEdit>(d, IdPathEdit)->setText(path);
            FindControl<QAbstractButton>(d, IDOK)->click();
        });
        for (int a : answers)
            script.Then([&texts, a](QDialog* box) {
                texts.push_back(LabelText(box, IdMessageText));
                FindControl<QAbstractButton>(box, a)->click();
            });
        DataCopyPath dialog;
        // A dialog left open is cancelled once the script has run.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &dialog, [&] {
            if (script.Done() && dialog.isVisible() && QApplication::activeModalWidget() == &dialog) dialog.reject();
        });
        closer.start(20);
        int r = dialog.DoModal();
        if (result) *result = r;
        return texts;
    }
    static inline int evaluations = 0, copies = 0, nextCount = 1;
    static inline uint64_t nextBytes = 10;
    test::TempDir dir_;
};

TEST_F(TargetDialogTest, EmptyPathAsksForAPathAndStaysOpen) {
    int result = 0;
    EXPECT_EQ(Ok(QString(), {IDOK}, &result), std::vector<QString>{QString::fromUtf16(kSelectPathMessage)});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(evaluations, 0);
}

TEST_F(TargetDialogTest, MissingLevelsAreCreatedThenTheSelectionIsCountedAndCopied) {
    const QString target = QString::fromStdString(dir_ / "A/B");
    int result = 0;
    EXPECT_TRUE(Ok(target + QStringLiteral("/"), {}, &result).empty());
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(g_SaveTargetPath, target + QStringLiteral("/"));
}

TEST_F(TargetDialogTest, AFileWhereTheFolderShouldBeIsRefusedAndLeftUntouched) {
    std::ofstream(dir_ / "A") << "keep";
    for (const std::string& path : {dir_ / "A", dir_ / "A/B"}) {
        EXPECT_EQ(Ok(QString::fromStdString(path), {IDOK}),
                  std::vector<QString>{QString::fromUtf16(kSelectPathMessage)})
            << path;
    }
    EXPECT_EQ(evaluations, 0);
    std::ifstream in(dir_ / "A");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

// A target that could reach the source is refused before any folder is
// made: the folder of the image set being read (a recovered "DiskImage1.dmg"
// would join the set), the folder of the disk image being read, a path that
// is no full one (it would be made under the working folder), a folder still
// to be made on the device being recovered.
TEST_F(TargetDialogTest, ATargetThatCouldReachTheSourceIsRefusedBeforeAFolderIsMade) {
    struct Case {
        const char* name;
        std::string path, mustNotExist;
        const char16_t* says;
    };
    test::SourceGuard guard;
    test::TempDir set;
    test::WriteFileBytes(set / "DiskImage0.dmg", std::string(4096, 'x'));
    g_SourceIsDiskImage = 1;
    g_DiskImageFolder = set.path();
    const std::string relative = "velm-relative-target-" + std::to_string(::getpid());
    for (const Case& c :
         {Case{"TheSetsFolder", set.path(), set / "DiskImage1.dmg", kTargetHoldsImageSetText},
          Case{"TheSetsFolderWithASlash", set.path() + "/", set / "DiskImage1.dmg", kTargetHoldsImageSetText},
          Case{"RelativePath", relative + "/sub", relative, kTargetRelativeText}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ok(QString::fromStdString(c.path), {IDOK}), std::vector<QString>{QString::fromUtf16(c.says)});
        EXPECT_FALSE(PathEntryExists(c.mustNotExist));
    }
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(test::FilesBelow(set.path()).size(), 1u);

    // A disk whose image file stands in the folder: the refusal names that file.
    test::SourceGuard::Reset();
    const std::string disk = sourceDir_ / "PhysicalDrive0";
    test::WriteFileBytes(disk, std::string(4096, 'x'));
    EXPECT_EQ(Ok(QString::fromStdString(sourceDir_.path()), {IDOK}),
              std::vector<QString>{QString::fromStdU16String(TargetHoldsDiskImageText(disk))});
    EXPECT_EQ(test::FilesBelow(sourceDir_.path()).size(), 1u);
    EXPECT_EQ(evaluations, 0);
    std::remove(disk.c_str());

    test::TempDir scratch;
    test::MountedLoop loop(scratch.path());
    if (!loop.why.empty()) GTEST_SKIP() << loop.why;
    test::SourceGuard::Reset();
    ASSERT_EQ(::symlink(loop.device.c_str(), (sourceDir_ / "PhysicalDrive0").c_str()), 0);
    const std::string onSource = scratch / "mnt/A/B";
    EXPECT_EQ(Ok(QString::fromStdString(onSource), {IDOK}),
              std::vector<QString>{
                  QString::fromStdU16String(SharedWithSourceText(SourceWrite::SaveFolder, onSource, loop.device))});
    EXPECT_FALSE(PathEntryExists(scratch / "mnt/A")) << "a folder was made on the device being recovered";
    EXPECT_EQ(evaluations, 0);
}

TEST_F(TargetDialogTest, NothingSelectedEndsTheDialogAfterTheEvaluation) {
    nextCount = 0;
    int result = 0;
    EXPECT_EQ(Ok(QString::fromStdString(dir_.path()), {IDOK}, &result),
              std::vector<QString>{QString::fromUtf16(kNothingSelectedMessage)});
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(copies, 0);
}

TEST_F(TargetDialogTest, TooLittleFreeSpaceAsksNoKeepsTheDialogYesCopies) {
    const uint64_t free = FreeDiskSpace(QString::fromStdString(dir_.path())).value_or(0);
    ASSERT_GT(free, 0u);
    nextBytes = free + (1ULL << 40);
    auto texts = Ok(QString::fromStdString(dir_.path()), {IDCANCEL});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], FreeSpaceQuestion(nextBytes));
    EXPECT_EQ(copies, 0);
    Ok(QString::fromStdString(dir_.path()), {IDOK});
    EXPECT_EQ(copies, 1);
}

// The free-space question comes before a missing target folder is made: No
// leaves nothing behind, Yes makes the folder and copies.
TEST_F(TargetDialogTest, AFolderStillToBeMadeIsMadeOnlyOnceTheSpaceQuestionIsAnsweredYes) {
    const uint64_t free = FreeDiskSpace(QString::fromStdString(dir_.path())).value_or(0);
    ASSERT_GT(free, 0u);
    nextBytes = free + (1ULL << 40);
    const std::string target = dir_ / "New/Deeper";
    auto texts = Ok(QString::fromStdString(target), {IDCANCEL});
    EXPECT_EQ(texts, std::vector<QString>{FreeSpaceQuestion(nextBytes)});
    EXPECT_FALSE(PathEntryExists(dir_ / "New")) << "No left a folder behind";
    EXPECT_EQ(copies, 0);
    texts = Ok(QString::fromStdString(target), {IDOK});
    EXPECT_EQ(texts, std::vector<QString>{FreeSpaceQuestion(nextBytes)});
    EXPECT_TRUE(QFileInfo(QString::fromStdString(target)).isDir());
    EXPECT_EQ(copies, 1);
    // Enough room: no question, the folder is made and the copy runs.
    nextBytes = 10;
    EXPECT_TRUE(Ok(QString::fromStdString(dir_ / "Roomy/Out"), {}).empty());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir_ / "Roomy/Out")).isDir());
    EXPECT_EQ(copies, 2);
}

TEST_F(TargetDialogTest, ConstructionResetsTheSaveRequestAndCancelWritesNothing) {
    tree_.selectedFileCount = 5;
    g_ReplaceDecision = SkipAll;
    g_BytesCopied = 99;
    g_SaveTargetPath = QStringLiteral("/before");
    test::DialogScript script;
    script.Then([](QDialog* d) {
        FindControl<QLineEdit>(d, IdPathEdit)->setText(QStringLiteral("/elsewhere"));
        FindControl<QAbstractButton>(d, IDCANCEL)->click();
    });
    DataCopyPath dialog;
    EXPECT_EQ(tree_.selectedFileCount.load(), 0);
    EXPECT_EQ(g_ReplaceDecision.load(), ReplaceThis);
    EXPECT_EQ(g_BytesCopied.load(), 0u);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(g_SaveTargetPath, QStringLiteral("/before"));
}

int64_t g_FakeNow = 0;

TEST_F(CopyDialogTest, ProgressTextsBarsPauseAndDetails) {
    DataCopyProgress::SetClockForTest([] { return g_FakeNow; });
    tree_.selectedByteTotal = 1000;
    DataCopyProgress progress(nullptr, &tree_);  // never shown: no worker
    EXPECT_EQ(g_ActiveCopyProgress.load(), static_cast<CopyProgressHost*>(&progress));
    g_SaveStartTime = 100;
    g_FakeNow = 100;
    g_BytesCopied = 500;
    int counter = 0;
    progress.UpdateProgress(50, 100, counter);
    EXPECT_EQ(counter, 1) << "texts wait for 1000 calls or the file's end";
    EXPECT_EQ(FindControl<CGradientProgressCtrl>(progress.client(), IdFileBar)->GetPos(), 50);
    EXPECT_EQ(FindControl<CGradientProgressCtrl>(progress.client(), IdTotalBar)->GetPos(), 50);
    progress.UpdateProgress(100, 100, counter);
    EXPECT_EQ(counter, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelText(&progress, IdTimeElapsed), QStringLiteral("00:00:00"));
    EXPECT_EQ(LabelText(&progress, IdDataCopied), QStringLiteral("0.000 MB size in"));
    // Paused for 30 seconds: the elapsed time leaves them out. Pause wears
    // the program's bitmap faces of its two states.
    auto painted = [&](int id) {
        return FindControl(progress.client(), id)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto resource = [](int id) { return QImage(BitmapResourceFile(id)).convertToFormat(QImage::Format_RGB32); };
    ASSERT_FALSE(resource(BmpPause).isNull());
    EXPECT_TRUE(painted(IdCopyPauseButton) == resource(BmpPause));
    EXPECT_TRUE(painted(IdCopyDetailsButton) == resource(BmpHideDetails));
    g_FakeNow = 110;
    progress.OnPauseResume();
    EXPECT_TRUE(painted(IdCopyPauseButton) == resource(BmpResume));
    g_FakeNow = 140;
    progress.OnPauseResume();
    EXPECT_TRUE(painted(IdCopyPauseButton) == resource(BmpPause));
    EXPECT_EQ(progress.PausedSeconds(), 30);
    g_FakeNow = 200;  // 100 s since the start, 70 of them copying: 7 bytes per second
    g_BytesCopied = 500;
    progress.UpdateProgress(100, 100, counter);
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelText(&progress, IdTimeElapsed), QStringLiteral("1 Min 10 Sec"));
    EXPECT_EQ(LabelText(&progress, IdTimeLeft), QStringLiteral("1 Min 11 Sec"));
    g_BytesCopied = 5000;  // more than counted
    progress.UpdateProgress(100, 100, counter);
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelText(&progress, IdTimeLeft), QStringLiteral("0 Min 0 Sec"));
    EXPECT_EQ(FindControl<CGradientProgressCtrl>(progress.client(), IdTotalBar)->GetPos(), 100);
    // Hidden details: no texts at all.
    progress.OnHideShowDetails();
    EXPECT_TRUE(progress.DetailsHidden());
    EXPECT_TRUE(painted(IdCopyDetailsButton) == resource(BmpShowDetails));
    EXPECT_TRUE(FindControl(progress.client(), IdTimeLeft)->isHidden());
    g_BytesCopied = 2;
    progress.UpdateProgress(100, 100, counter);
    progress.SetDetailText(CopyDetail::LastDataName, u"x.txt");
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelText(&progress, IdLastDataName), QString());
    progress.OnHideShowDetails();
    EXPECT_FALSE(FindControl(progress.client(), IdTimeLeft)->isHidden());
    EXPECT_EQ(LabelText(&progress, IdTimeLeft), QStringLiteral("0 Min 0 Sec")) << "the last refresh before hiding";
    // The end of the copying shows every byte copied and the time taken.
    progress.OnHideShowDetails();
    progress.OnHideShowDetails();
    g_BytesCopied = 1000;
    progress.CopyingEnded();
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelText(&progress, IdDataCopied), QStringLiteral("0.001 MB size in"));
    EXPECT_EQ(LabelText(&progress, IdTimeElapsed), QStringLiteral("1 Min 10 Sec"));
    EXPECT_EQ(LabelText(&progress, IdTimeLeft), QStringLiteral("0 Min 0 Sec"));
    // Sizes near the 64-bit ceiling (a scan log's size field) still give
    // their share, not a product that wrapped round.
    tree_.selectedByteTotal = UINT64_MAX;
    g_BytesCopied = UINT64_MAX / 2;
    progress.UpdateProgress(UINT64_MAX / 4 * 3, UINT64_MAX, counter);
    EXPECT_EQ(FindControl<CGradientProgressCtrl>(progress.client(), IdFileBar)->GetPos(), 74);
    EXPECT_EQ(FindControl<CGradientProgressCtrl>(progress.client(), IdTotalBar)->GetPos(), 49);
    // Skip asks the savers to end the current file.
    progress.OnSkip();
    EXPECT_EQ(g_CopySkipCurrent.load(), 1);
    DataCopyProgress::SetClockForTest(nullptr);
}

// The dialog as the savers reach it, with what "Data Copied" showed after
// each report.
class WatchedProgress final : public CopyProgressHost {
public:
    explicit WatchedProgress(DataCopyProgress& dialog) : dialog_(dialog) {}
    void UpdateProgress(uint64_t fileBytesDone, uint64_t fileSize, int& callCounter) override {
        dialog_.UpdateProgress(fileBytesDone, fileSize, callCounter);
        QCoreApplication::processEvents();
        if (fileBytesDone < fileSize) midFile.push_back(test::ControlText(&dialog_, IdDataCopied));
    }
    void SetDetailText(CopyDetail detail, const std::u16string& text) override { dialog_.SetDetailText(detail, text); }
    uint64_t SelectionByteTotal() const override { return dialog_.SelectionByteTotal(); }
    std::vector<QString> midFile;  // the texts while the file was still being copied

private:
    DataCopyProgress& dialog_;
};

// A large file is copied in long steps (ReadSectors in 1 MiB, an image set's
// kernel copy growing to 8 MiB): the texts, refreshed every 1000th report,
// still follow the file while it is copied instead of staying empty until
// its end, on either path.
TEST_F(CopyDialogTest, TheCopiedSizeFollowsALargeFileWhileItIsCopied) {
    constexpr uint64_t kSize = 48ull << 20;
    const std::string disk = sourceDir_ / "PhysicalDrive0";
    {
        std::ofstream out(disk, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (uint64_t m = 0; m < kSize >> 20; ++m) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((m * 131 + i * 7) >> 3);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    tree_.selectedByteTotal = kSize;
    struct Case {
        const char* path;
        bool imageSet;
    };
    for (const Case& c : {Case{"device", false}, Case{"image set", true}}) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<test::ScopedImageSource> set;
        if (c.imageSet) set = std::make_unique<test::ScopedImageSource>(disk, 512);
        test::TempDir target;
        g_BytesCopied = 0;
        DataCopyProgress dialog(nullptr, &tree_);  // never shown: the test is the save worker
        WatchedProgress progress(dialog);
        const Folder folder = OpenFolder(target.path());
        SaveItem item;
        item.targetPath = target / "large.bin";
        item.name = u"large.bin";
        item.size = kSize;
        item.folder = &folder;
        FileCopy copy(&progress, item);
        ASSERT_TRUE(copy.Settle());
        ASSERT_TRUE(copy.Create());
        ASSERT_TRUE(copy.CopyExtents({SectorExtent{0, kSize / 512}}, 512, "\\\\.\\PhysicalDrive0"));
        copy.Finish();
        EXPECT_EQ(test::ReadFileBytes(item.targetPath), test::ReadFileBytes(disk));
        std::vector<QString> shown;
        for (const QString& t : progress.midFile)
            if (!t.isEmpty() && (shown.empty() || shown.back() != t)) shown.push_back(t);
        EXPECT_GE(shown.size(), 2u) << "texts shown before the file's end: " << shown.size();
    }
}

TEST_F(CopyDialogTest, ProgressRunsTheSaveWorkerShowsItsEndAndClosesItself) {
    SmallLists();  // nothing ticked: the save has nothing to copy
    test::TempDir target;
    g_SaveTargetPath = QString::fromStdString(target.path());
    QString message;
    DataCopyProgress progress(nullptr, &tree_);
    // Beside the end message the dialog shows where the save ended, whatever
    // the texts showed before.
    std::vector<QString> lastFrame;
    test::DialogScript script;
    script.Then([](QDialog* d) { EXPECT_EQ(d->windowTitle(), g_WindowCaption); }).Then([&](QDialog* done) {
        message = LabelText(done, IdMessageText);
        QCoreApplication::processEvents();
        for (int id : {IdDataCopied, IdTimeElapsed, IdTimeLeft}) lastFrame.push_back(LabelText(&progress, id));
        FindControl<QAbstractButton>(done, IDOK)->click();
    });
    FindControl<QLabel>(progress.client(), IdDataCopied)->setText(QStringLiteral("12.235 MB size in"));
    progress.DoModal();
    EXPECT_TRUE(progress.Done());
    EXPECT_EQ(message, QStringLiteral("Saving completed successfully."));
    // The time elapsed is the clock's (a loaded machine may take a second
    // to get here); what was copied and what is left are the save's end.
    ASSERT_EQ(lastFrame.size(), 3u);
    EXPECT_EQ(lastFrame[0], QStringLiteral("0.000 MB size in"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ Min \\d+ Sec$")).match(lastFrame[1]).hasMatch())
        << lastFrame[1].toStdString();
    EXPECT_EQ(lastFrame[2], QStringLiteral("0 Min 0 Sec"));
    EXPECT_EQ(script.unexpected, 0);
}

}  // namespace
}  // namespace velm
