// The result page over small found lists: the fill, the list of the root,
// ticks from tree and list, sorting, rename through the tree, Back's question
// and what it frees, the exit question.
#include <gtest/gtest.h>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include "controls/hover_button.h"
#include "gui/folder_tree_model.h"
#include "gui/page_look.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "tests/controls/hover_faces.h"
#include "tests/result_page/page_driver.h"
#include "tests/saving_dialogs/saving_fixture.h"

namespace velm {
namespace {

class ResultPageTest : public test::SavingTest {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        SmallLists();
        g_ResultTree = nullptr;
    }
    void WithPage(std::function<void(ViewDataInControls&)> body, bool answerBack = true) {
        test::RunPageWith(std::move(body), answerBack);
    }
};

TEST_F(ResultPageTest, FillShowsTheTreeAndTheRootListAndBackFreesTheLists) {
    // Times of 16-Dec-2026 02:18:12 on every file, as a scan finds them.
    for (FileRecord* f = g_FileListHead; f; f = f->next)
        for (uint32_t* t : {f->modified, f->created, f->accessed}) {
            t[0] = 0x5D90;  // the DOS date
            t[1] = 0x1246;  // the DOS time
        }
    WithPage([](ViewDataInControls& page) {
        EXPECT_EQ(page.windowTitle(), g_WindowCaption);
        EXPECT_EQ(page.TreeModel().rowCount(), 1);
        const QModelIndex root = page.TreeModel().index(0, 0);
        EXPECT_EQ(root.data().toString(), QStringLiteral("This PC"));
        EXPECT_EQ(page.TreeModel().index(0, 0, root).data().toString(), QStringLiteral("DOCS"));
        EXPECT_EQ(page.ListModel().rowCount(), 3) << "DOCS, a.txt, b.doc";
        EXPECT_EQ(page.ListModel().index(0, ColType).data().toString(), QStringLiteral("Folder"));
        EXPECT_EQ(page.ListModel().index(2, ColType).data().toString(), QStringLiteral("Deleted File"));
        EXPECT_EQ(page.ListModel().headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("ID"));
        EXPECT_EQ(g_ResultView, &page);
        // Placed as every page, before its window exists: its frame starts
        // where the source page's does, not a title bar's height above.
        EXPECT_TRUE(page.PlacedBeforeItsWindow());
        // SetListFonts: the list, the tree and the status line.
        for (QWidget* w : {static_cast<QWidget*>(&page.List()), static_cast<QWidget*>(&page.TreeView()),
                           FindControl(page.client(), IdResultStatus)}) {
            EXPECT_EQ(w->font().family().toStdString(), "MS Sans Sarif");
            EXPECT_EQ(w->font().pointSize(), 12);
            EXPECT_EQ(w->font().weight(), QFont::Normal);
        }
        // In that font every text of the list fits its column, and no column
        // is narrower than the page's own width for it.
        const QFontMetrics fm(page.List().font());
        // The cell's text keeps the style's margin on both sides.
        const int margins = 2 * (page.List().style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        const int pageWidths[] = {210, 100, 95, 160, 160, 160, 80};
        for (int c = 0; c < kListColumns; ++c) {
            EXPECT_GE(page.List().columnWidth(c), pageWidths[c]) << c;
            for (int r = 0; r < page.ListModel().rowCount(); ++r) {
                const QString text = page.ListModel().index(r, c).data().toString();
                EXPECT_GE(page.List().columnWidth(c), fm.horizontalAdvance(text) + margins + (c == ColName ? 29 : 0))
                    << c << " " << text.toStdString();
            }
        }
        EXPECT_EQ(page.frameGeometry().topLeft(), page.screen()->geometry().topLeft() + QPoint(100, 50));
    });
    EXPECT_EQ(g_FolderListHead, nullptr);
    EXPECT_EQ(g_FileListHead, nullptr);
    EXPECT_EQ(g_FileCount, 0);
}

// The page lays itself out again as it is resized: made as small as it
// lets itself be, and as large as the screen, its controls stay inside it,
// keep a size and do not cover one another (a narrow page once wrapped the
// save hint a word a line over the toolbar and Back, with the tree and the
// list squeezed to nothing).
TEST_F(ResultPageTest, TheLayoutHoldsFromTheSmallestPageToTheWholeScreen) {
    WithPage([](ViewDataInControls& page) {
        const QSize screen = page.screen()->availableGeometry().size();
        for (const QSize asked : {QSize(1, 1), QSize(400, 300), screen}) {
            SCOPED_TRACE(std::to_string(asked.width()) + "x" + std::to_string(asked.height()));
            page.resize(asked);
            QCoreApplication::processEvents();
            QWidget* c = page.client();
            const QRect area(QPoint(0, 0), c->size());
            struct Part {
                const char* name;
                QWidget* widget;
            };
            const Part parts[] = {
                {"tree", &page.TreeView()},
                {"list", &page.List()},
                {"preview strip", FindControl(c, IdPreviewStrip)},
                {"save hint", FindControl(c, IdSaveHint)},
                {"Back", FindControl(c, IdBackButton)},
                {"Save", FindControl(c, IdSaveButton)},
                {"toolbar", FindControl(c, IdSaveLogToolbarButton)},
                {"help button", FindControl(c, IdHelpToolbarButton)},
            };
            for (const Part& a : parts) {
                ASSERT_NE(a.widget, nullptr) << a.name;
                const QRect g = a.widget->geometry();
                EXPECT_GE(g.width(), 20) << a.name;
                EXPECT_GE(g.height(), 15) << a.name;
                EXPECT_TRUE(area.contains(g)) << a.name << " " << g.x() << "," << g.y() << " " << g.width() << "x"
                                              << g.height() << " in " << area.width() << "x" << area.height();
                for (const Part& b : parts)
                    if (&a < &b)
                        EXPECT_FALSE(g.intersects(b.widget->geometry())) << a.name << " covers " << b.name;
            }
            // The hint is read in a few lines, not a word a line.
            QWidget* hint = FindControl(c, IdSaveHint);
            EXPECT_LE(hint->height(), 5 * hint->fontMetrics().height());
        }
    });
}

// After a partition search, Back keeps what the partition list shows again
// (both lists of an NTFS volume, a FAT volume's folders) but none of the
// ticks: the next page's tree starts unticked, and so must its list.
TEST_F(ResultPageTest, BackToThePartitionListKeepsTheRecordsWithoutTheirTicks) {
    const struct {
        const char16_t* fileSystem;
        bool filesKept;
    } cases[] = {{u"NTFS", true}, {u"FAT32", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.fileSystem).toStdString());
        if (!g_FolderListHead) SmallLists();
        g_RangeScan = 1;
        g_SourceFileSystem = c.fileSystem;
        WithPage([](ViewDataInControls& page) {
            const QModelIndex docs = page.TreeModel().index(0, 0, page.TreeModel().index(0, 0));
            page.TreeModel().setData(docs, Qt::Checked, Qt::CheckStateRole);
            test::WaitUntilIdle(page);
            ASSERT_EQ(g_FolderListHead->checked, 'y');
        });
        ASSERT_NE(g_FolderListHead, nullptr);
        EXPECT_EQ(g_FileListHead != nullptr, c.filesKept);
        for (FolderRecord* f = g_FolderListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n') << f->ansiName;
        for (FileRecord* f = g_FileListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n') << f->ansiName;
        if (c.filesKept) {
            WithPage([](ViewDataInControls& page) {
                EXPECT_EQ(page.ListModel().index(0, ColName).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
            });
        }
        FreeFolderList();
        FreeFileList();
    }
    g_RangeScan = 0;
    g_SourceFileSystem.clear();
}

TEST_F(ResultPageTest, GrayedToolbarButtonsKeepTheirFaceUnderTheMouse) {
    WithPage([](ViewDataInControls& page) {
        auto button = [&](int id) { return FindControl<CHoverButton>(&page, id); };
        test::ExpectHoverFaces({{button(IdSaveLogToolbarButton), false},
                                {button(IdLoadLogToolbarButton), true},
                                {button(IdSearchToolbarButton), false},
                                {button(IdSaveToolbarButton), false},
                                {button(IdHelpToolbarButton), false}});
    });
}

TEST_F(ResultPageTest, TreeTickReachesRecordsAndListRowsAndSortFlipsDirection) {
    WithPage([](ViewDataInControls& page) {
        const QModelIndex root = page.TreeModel().index(0, 0);
        const QModelIndex docs = page.TreeModel().index(0, 0, root);
        page.TreeModel().setData(docs, Qt::Checked, Qt::CheckStateRole);
        test::WaitUntilIdle(page);
        EXPECT_EQ(docs.data(Qt::CheckStateRole).toInt(), Qt::Checked);
        EXPECT_EQ(root.data(Qt::CheckStateRole).toInt(), Qt::Checked);
        EXPECT_EQ(page.ListModel().index(0, ColName).data(Qt::CheckStateRole).toInt(), Qt::Checked) << "DOCS row";
        EXPECT_EQ(page.ListModel().index(1, ColName).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        // c.txt in DOCS is ticked.
        for (FileRecord* f = g_FileListHead; f; f = f->next) EXPECT_EQ(f->checked == 'y', f->parentId == 10);
        page.SortByColumn(ColName);
        EXPECT_TRUE(page.SortDescending()) << "the first click sorts descending";
        EXPECT_EQ(RowName(*page.ListModel().RowAt(0)), QStringLiteral("DOCS"));
        page.SortByColumn(ColSize);
        EXPECT_FALSE(page.SortDescending());
        EXPECT_EQ(RowName(*page.ListModel().RowAt(2)), QStringLiteral("b.doc"));
        // Opening the folder row lists DOCS.
        page.OpenListRow(page.ListModel().RowOfFolderItem(page.Tree().ItemOfFolder(10)));
        test::WaitUntilIdle(page);
        EXPECT_EQ(page.CurrentFolderId(), 10u);
        ASSERT_EQ(page.ListModel().rowCount(), 1);
        EXPECT_EQ(RowName(*page.ListModel().RowAt(0)), QStringLiteral("c.txt"));
    });
}

TEST_F(ResultPageTest, TreeRenameRenamesTheRecordAndRefusesBadNames) {
    WithPage([](ViewDataInControls& page) {
        const QModelIndex docs = page.TreeModel().index(0, 0, page.TreeModel().index(0, 0));
        EXPECT_FALSE(page.TreeModel().setData(docs, QStringLiteral(".."), Qt::EditRole));
        EXPECT_EQ(docs.data().toString(), QStringLiteral("DOCS"));
        // An 8-bit record takes at most 200 bytes: the record refuses a longer
        // name, and the tree (whose text names the saved folder) keeps its own.
        EXPECT_FALSE(page.TreeModel().setData(docs, QString(230, QLatin1Char('n')), Qt::EditRole));
        EXPECT_EQ(docs.data().toString(), QStringLiteral("DOCS"));
        EXPECT_STREQ(g_FolderListHead->ansiName, "DOCS");
        EXPECT_EQ(QString::fromStdU16String(page.Tree().Text(page.Tree().Children(page.Tree().Root()).front())),
                  QStringLiteral("DOCS"));
        EXPECT_TRUE(page.TreeModel().setData(docs, QStringLiteral("Papers"), Qt::EditRole));
        EXPECT_STREQ(g_FolderListHead->ansiName, "Papers");
        EXPECT_EQ(RowName(*page.ListModel().RowAt(0)), QStringLiteral("Papers")) << "the list row follows";
    });
}

// A double click whose first click ticks the row's box opens nothing; one
// on the name opens the folder.
TEST_F(ResultPageTest, ADoubleClickThatTicksARowOpensNothing) {
    WithPage([](ViewDataInControls& page) {
        CColoredListCtrl& list = page.List();
        ASSERT_EQ(RowName(*page.ListModel().RowAt(0)), QStringLiteral("DOCS"));
        const QRect cell = list.visualRect(page.ListModel().index(0, 0));
        auto ticked = [&] { return page.ListModel().RowAt(0)->folder->checked == 'y'; };
        // Where the box is: the point whose click ticks the row.
        int boxX = -1;
        for (int x = cell.left() + 1; x < cell.left() + 60 && boxX < 0; x += 2) {
            const bool before = ticked();
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
            test::WaitUntilIdle(page);
            if (ticked() != before) {
                boxX = x;
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
                test::WaitUntilIdle(page);
            }
        }
        ASSERT_GE(boxX, 0);
        const uint32_t root = page.CurrentFolderId();
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(boxX, cell.center().y()));
        test::WaitUntilIdle(page);
        EXPECT_EQ(page.CurrentFolderId(), root) << "the folder did not open";
        EXPECT_EQ(RowName(*page.ListModel().RowAt(0)), QStringLiteral("DOCS"));
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 5, cell.center().y()));
        test::WaitUntilIdle(page);
        EXPECT_EQ(page.CurrentFolderId(), 10u) << "a double click on the name opens it";
    });
}

// A file system the page cannot show: no tree, and still the hint to the
// formatted scan.
TEST_F(ResultPageTest, AnUnknownFileSystemStillGivesTheHintToTheFormattedScan) {
    g_ScanFileSystem = u"exFAT";
    std::vector<QString> boxes;
    test::DialogScript script;
    script.Then([](QDialog*) {});  // the page
    script.Then([&](QDialog* box) {
        boxes.push_back(LabelText(box, IdMessageText));
        FindControl<QAbstractButton>(box, IDOK)->click();
    });
    script.Click(IDOK);  // Back: Yes
    QTimer::singleShot(0, qApp, [&] {
        test::SpinUntil([] { return g_ResultView != nullptr; });
        test::SpinUntil([&] { return !boxes.empty(); }, 300);
        if (g_ResultView) g_ResultView->accept();
    });
    RunResultPage(nullptr);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), QString::fromUtf16(kFormattedHint));
}

TEST_F(ResultPageTest, BackAndExitAnsweredNoKeepEverythingEscAsksOnce) {
    test::DialogScript script;
    script.Then([](QDialog*) {})
        .Then([](QDialog* hint) {
            FindControl<QAbstractButton>(hint, IDOK)->click();
            QTimer::singleShot(0, g_ResultView, [] { g_ResultView->accept(); });
        })
        .Then([](QDialog* back) {
            EXPECT_EQ(LabelText(back, IdMessageText), QString::fromUtf16(kBackQuestion));
            FindControl<QAbstractButton>(back, IDCANCEL)->click();
            QTimer::singleShot(0, g_ResultView, [] {
                EXPECT_NE(g_FileListHead, nullptr) << "No keeps the lists";
                g_ResultView->reject();
            });
        })
        .Then([](QDialog* exit) {
            EXPECT_EQ(LabelText(exit, IdMessageText), QStringLiteral("Do you want to exit."));
            g_ResultView->reject();  // a second Esc while the question is up asks nothing more
            FindControl<QAbstractButton>(exit, IDCANCEL)->click();
            QTimer::singleShot(0, g_ResultView, [] { g_ResultView->accept(); });
        })
        .Click(IDOK);
    RunResultPage(nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(g_FileListHead, nullptr);
}

TEST_F(ResultPageTest, FormattedRescanAnsweredNoKeepsThePageAndIsGrayedAfterAFormattedScan) {
    test::DialogScript script;
    script.Then([](QDialog*) {})
        .Then([](QDialog* hint) {
            FindControl<QAbstractButton>(hint, IDOK)->click();
            QTimer::singleShot(0, g_ResultView, [] {
                test::WaitUntilIdle(*g_ResultView);
                MenuAction(g_ResultView->MenuBar(), CmdFormattedDataRecovery)->trigger();
            });
        })
        .Click(IDCANCEL,
               [](QDialog* question) {
                   EXPECT_EQ(LabelText(question, IdMessageText), QString::fromUtf16(kFormattedRescanQuestion));
                   QTimer::singleShot(0, g_ResultView, [] {
                       EXPECT_NE(g_FileListHead, nullptr) << "No keeps the lists";
                       EXPECT_EQ(g_FormattedScan.load(), 0);
                       g_ResultView->accept();
                   });
               })
        .Click(IDOK);  // Back: Yes
    RunResultPage(nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.unexpected, 0);

    SmallLists();
    g_FormattedScan = 1;
    WithPage([](ViewDataInControls& page) {
        EXPECT_FALSE(MenuAction(page.MenuBar(), CmdFormattedDataRecovery)->isEnabled());
    });
    g_FormattedScan = 0;
}

TEST_F(ResultPageTest, ExitAnsweredYesEndsTheProcessWithCodeZero) {
    EXPECT_EXIT(
        {
            test::DialogScript script;
            script.Then([](QDialog*) {})
                .Then([](QDialog* hint) {
                    FindControl<QAbstractButton>(hint, IDOK)->click();
                    QTimer::singleShot(0, g_ResultView, [] { g_ResultView->reject(); });
                })
                .Click(IDOK);
            RunResultPage(nullptr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velm
