// The search dialog on a live result page: its criteria and their defaults,
// the result list (newest first, deleted rows red, the count), Stop answered
// No and Yes, ticks mirrored into the records and the tree exactly as the
// page's own ticks would, Select/Unselect All over more than 10,000 rows,
// Open of a folder row, and on a real FAT32 scan Open of a file row and Save
// of the ticked results.
#include <gtest/gtest.h>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <filesystem>
#include <map>

#include "controls/hover_button.h"
#include "engine/found/found_lists.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/walk.h"
#include "engine/search/walk.h"
#include "gui/face_button.h"
#include "gui/qt_text.h"
#include "gui/tree_control.h"
#include "platform/text.h"
#include "results/result_page.h"
#include "results/result_ticks.h"
#include "results/search_dialog.h"
#include "results/search_results.h"
#include "results/target_folder_dialog.h"
#include "tests/preview/preview_volumes.h"
#include "tests/result_page/generated_lists.h"
#include "tests/result_page/page_driver.h"
#include "tests/saving_dialogs/saving_fixture.h"
#include "tests/support/held_device.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// Every record's tick and every tree item's state and bold mark.
struct TickState {
    std::vector<uint8_t> folders, files;
    std::vector<std::pair<int, bool>> items;
    bool operator==(const TickState&) const = default;
};

TickState Ticks(const ResultTree& tree) {
    TickState s;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) s.folders.push_back(f->checked);
    for (FileRecord* f = g_FileListHead; f; f = f->next) s.files.push_back(f->checked);
    for (TreeItem i = 1; i <= tree.ItemCount(); ++i) s.items.push_back({tree.State(i), tree.Bold(i)});
    return s;
}

void Restore(ResultTree& tree, const TickState& s) {
    size_t k = 0;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) f->checked = s.folders[k++];
    k = 0;
    for (FileRecord* f = g_FileListHead; f; f = f->next) f->checked = s.files[k++];
    for (TreeItem i = 1; i <= tree.ItemCount(); ++i) {
        tree.SetState(i, s.items[i - 1].first);
        tree.SetBold(i, s.items[i - 1].second);
    }
}

class SearchDialogTest : public test::SavingTest {
protected:
    void TearDown() override {
        g_FormattedScan = 0;
        SavingTest::TearDown();
    }
    // The result page over the found lists, and on it the search dialog;
    // body runs on the shown dialog, which is closed after it unless body
    // ended it. The page leaves with Back answered Yes.
    void OnSearchDialog(std::function<void(ViewDataInControls&, AdvanceSearchFile&)> body, bool hint = false) {
        auto onPage = [this, body] {
            ViewDataInControls& page = *g_ResultView;
            test::WaitUntilIdle(page);
            script_.Then([this, &page, body](QDialog* d) {
                auto* dialog = qobject_cast<AdvanceSearchFile*>(d);
                ASSERT_NE(dialog, nullptr);
                body(page, *dialog);
                if (dialog->isVisible()) dialog->reject();
            });
            page.RunSearch();
            script_.Click(IDOK);  // Back: Yes
            page.accept();
        };
        script_.Then([](QDialog*) {});
        if (hint)
            script_.Then([onPage](QDialog* box) {
                FindControl<QAbstractButton>(box, IDOK)->click();
                QTimer::singleShot(0, g_ResultView, onPage);
            });
        else
            QTimer::singleShot(0, qApp, [onPage] {
                test::SpinUntil([] { return g_ResultView != nullptr; });
                onPage();
            });
        RunResultPage(nullptr);
        EXPECT_TRUE(script_.Done());
        EXPECT_EQ(script_.unexpected, 0);
    }
    // Generated lists, shown without the hint box.
    void Generated(int folders, int files) {
        g_FormattedScan = 1;
        test::GenerateFoundLists(folders, files, 11);
    }
    static void Search(AdvanceSearchFile& dialog, const QString& pattern) {
        FindControl<QLineEdit>(dialog.client(), IdSearchNameEdit)->setText(pattern);
        dialog.OnStartButton();
        ASSERT_TRUE(test::SpinUntil([&] { return !dialog.Searching(); }));
    }
    static void Tick(AdvanceSearchFile& dialog, int row, bool ticked) {
        SearchResultModel& m = dialog.Results();
        ASSERT_TRUE(m.setData(m.index(row, SearchColName), ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }

    test::DialogScript script_;
};

TEST_F(SearchDialogTest, DefaultsAndTheCriteriaBoxes) {
    Generated(20, 50);
    OnSearchDialog([](ViewDataInControls&, AdvanceSearchFile& d) {
        QWidget* c = d.client();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Search Data "));
        EXPECT_TRUE(FindControl<QCheckBox>(c, IdTypeBox)->isChecked());
        EXPECT_TRUE(FindControl<QRadioButton>(c, IdIncludeDeletedRadio)->isChecked());
        EXPECT_TRUE(FindControl<QRadioButton>(c, IdOnlyDeletedRadio)->isEnabled());
        for (int id : {IdDateKindCombo, IdFromDayCombo, IdToYearCombo, IdLowerSizeEdit, IdSizeUnitCombo})
            EXPECT_FALSE(FindControl(c, id)->isEnabled()) << id;
        EXPECT_EQ(FindControl<QComboBox>(c, IdDateKindCombo)->currentText(), QStringLiteral("Created Date"));
        EXPECT_EQ(FindControl<QComboBox>(c, IdSizeUnitCombo)->currentText(), QStringLiteral("GB"));
        EXPECT_EQ(FindControl<QLineEdit>(c, IdUpperSizeEdit)->text(), QStringLiteral("2"));
        const SearchCriteria defaults = d.Criteria();
        EXPECT_EQ(defaults.deletedState, DeletedState::Include);
        EXPECT_FALSE(defaults.dateEnabled);
        EXPECT_FALSE(defaults.sizeEnabled);
        EXPECT_EQ(defaults.dateRange.fromYear, 1970);
        EXPECT_EQ(defaults.dateRange.toDay, 31);
        EXPECT_EQ(defaults.dateRange.toMonth, 12);
        EXPECT_EQ(defaults.dateRange.toYear, 2030);
        EXPECT_EQ(defaults.upperBytes, 2ull << 30);

        // Ticking Size enables its group and sets the unit to bytes.
        FindControl<QCheckBox>(c, IdSizeBox)->click();
        EXPECT_TRUE(FindControl(c, IdLowerSizeEdit)->isEnabled());
        EXPECT_EQ(d.Criteria().upperBytes, 2u);
        // An unticked Type only disables its radios: the one checked still counts.
        FindControl<QRadioButton>(c, IdExcludeDeletedRadio)->click();
        FindControl<QCheckBox>(c, IdTypeBox)->click();
        EXPECT_FALSE(FindControl(c, IdExcludeDeletedRadio)->isEnabled());
        EXPECT_EQ(d.Criteria().deletedState, DeletedState::Exclude);
        // Ticking it again goes back to Include.
        FindControl<QCheckBox>(c, IdTypeBox)->click();
        EXPECT_EQ(d.Criteria().deletedState, DeletedState::Include);
        FindControl<QCheckBox>(c, IdDateBox)->click();
        FindControl<QComboBox>(c, IdDateKindCombo)->setCurrentIndex(1);
        FindControl<QComboBox>(c, IdFromYearCombo)->setCurrentText(QStringLiteral("2001"));
        EXPECT_EQ(d.Criteria().dateKind, SearchDateKind::Modified);
        EXPECT_EQ(d.Criteria().dateRange.fromYear, 2001);
        // The search worker works on this copy, never on the controls.
        FindControl<QLineEdit>(c, IdSearchNameEdit)->setText(QStringLiteral("doc*"));
        EXPECT_EQ(d.Criteria().pattern, u"DOC*");

        // The toggle wears the program's bitmap faces: ">>" collapsed, "<<"
        // expanded, each with its pressed face.
        auto* toggle = FindControl<QAbstractButton>(c, IdExpandToggle);
        const auto faceIs = [toggle](int normal, int pressed) {
            const auto resource = [](int id) {
                return QImage(BitmapResourceFile(id)).convertToFormat(QImage::Format_RGB32);
            };
            const auto painted = [toggle] { return toggle->grab().toImage().convertToFormat(QImage::Format_RGB32); };
            if (resource(normal).isNull() || resource(pressed).isNull()) return false;
            const bool up = painted() == resource(normal);
            toggle->setDown(true);
            const bool down = painted() == resource(pressed);
            toggle->setDown(false);
            return up && down;
        };
        EXPECT_TRUE(faceIs(BmpExpand, BmpExpandPressed)) << "\">>\"";

        // The toggle before any search: the dialog grows upward to twice its height.
        auto* criteria = FindControl(c, IdTypeBox);
        auto* list = FindControl(c, IdSearchResultList);
        const QRect initial = d.geometry();
        d.OnToggle();
        EXPECT_TRUE(d.Expanded());
        EXPECT_EQ(FindControl<QAbstractButton>(c, IdExpandToggle)->text(), QStringLiteral("<<"));
        EXPECT_TRUE(faceIs(BmpCollapse, BmpCollapsePressed)) << "\"<<\"";
        EXPECT_GT(d.geometry().height(), initial.height());
        EXPECT_LT(d.geometry().top(), initial.top());
        d.OnToggle();
        EXPECT_EQ(d.geometry(), initial);
        EXPECT_FALSE(list->isVisible());
        EXPECT_TRUE(faceIs(BmpExpand, BmpExpandPressed)) << "\">>\" again";
        // After a search the results take the criteria's place; expanded, both show.
        Search(d, QStringLiteral("*"));
        EXPECT_TRUE(list->isVisible());
        EXPECT_FALSE(criteria->isVisible());
        d.OnToggle();
        EXPECT_TRUE(list->isVisible());
        EXPECT_TRUE(criteria->isVisible());
        EXPECT_EQ(FindControl<QAbstractButton>(c, IdExpandToggle)->text(), QStringLiteral("<<"));
    });
}

TEST_F(SearchDialogTest, ResultsComeNewestFirstWithTheirCountAndDeletedRowsRed) {
    Generated(300, 3000);
    OnSearchDialog([](ViewDataInControls& page, AdvanceSearchFile& d) {
        Search(d, QStringLiteral("*"));
        SearchCriteria all = d.Criteria();
        struct Kept {
            FolderRecord* folder;
            FileRecord* file;
            std::u16string path;
        };
        std::vector<Kept> found;
        const auto keep = [&](SearchMatch&& m) { found.push_back({m.folder, m.file, std::u16string(m.path)}); };
        SearchFolders(all, page.Tree(), 0, keep);
        SearchFiles(all, page.Tree(), 0, keep);
        SearchResultModel& m = d.Results();
        ASSERT_EQ(m.rowCount(), int(found.size()));
        EXPECT_EQ(d.MatchCount(), m.rowCount());
        EXPECT_EQ(FindControl<QLabel>(d.client(), IdMatchCount)->text(), QString::number(m.rowCount()));
        int red = 0;
        for (int r = 0; r < m.rowCount(); ++r) {
            const Kept& match = found[found.size() - 1 - size_t(r)];
            ASSERT_EQ(m.RowAt(r)->row.folder, match.folder) << r;
            ASSERT_EQ(m.RowAt(r)->row.file, match.file) << r;
            EXPECT_EQ(m.data(m.index(r, SearchColPath), Qt::DisplayRole).toString(), Q(match.path));
            const bool deleted = (match.folder ? match.folder->deleted : match.file->deleted) == 'y';
            const QColor colour =
                CColoredListCtrl::RowTextColour(m.data(m.index(r, SearchColType), Qt::DisplayRole).toString());
            EXPECT_EQ(colour, deleted ? QColor(255, 0, 0) : QColor(0, 0, 0)) << r;
            red += deleted;
        }
        EXPECT_GT(red, 0);
        // With Size ticked only files are listed.
        FindControl<QCheckBox>(d.client(), IdSizeBox)->click();
        FindControl<QLineEdit>(d.client(), IdUpperSizeEdit)->setText(QStringLiteral("0"));
        Search(d, QStringLiteral("*"));
        ASSERT_GT(m.rowCount(), 0);
        for (int r = 0; r < m.rowCount(); ++r) EXPECT_FALSE(m.RowAt(r)->IsFolder());
    });
}

// The results show whole: every column as wide as its widest text (names
// of 20,000 files that differ only at their end, accented names, dates),
// the size in view without scrolling where the list is wide enough, and
// ">>" with results keeps the dialog, its title bar included, on the screen.
TEST_F(SearchDialogTest, ResultColumnsFitTheirTextsAndTheExpandedDialogFitsTheScreen) {
    g_FormattedScan = 1;
    InsertFolderRecord(&g_FolderListHead, "", u"Caf\u00e9 Paris Fotos", 'n', 0, 100, 0, 0x5C8E0000, 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "file_199_" + std::to_string(100000 + i) + ".txt";
        InsertFileRecord(&g_FileListHead, name.c_str(), u"", i % 7 ? 'n' : 'y', 1000000000ull + uint64_t(i), 0, 100, 0,
                         0, 0x5C8E, 0x6000, 0, 0, 0, 0);
    }
    OnSearchDialog([](ViewDataInControls&, AdvanceSearchFile& d) {
        Search(d, QStringLiteral("*"));
        SearchResultModel& m = d.Results();
        ASSERT_EQ(m.rowCount(), 20001);
        d.resize(700, d.height());  // as wide as on a 1280 x 1024 desktop
        QCoreApplication::processEvents();
        auto* list = FindControl<QTreeView>(d.client(), IdSearchResultList);
        ASSERT_NE(list, nullptr);
        const QFontMetrics fm(list->font());
        for (int c : {SearchColName, SearchColType, SearchColSize, SearchColCreated, SearchColModified,
                      SearchColAccessed, SearchColId}) {
            int widest = 0;
            for (int r = 0; r < m.rowCount(); r += r < 50 ? 1 : 97)
                widest = std::max(widest, fm.horizontalAdvance(m.data(m.index(r, c), Qt::DisplayRole).toString()));
            const int before = c == SearchColName ? 16 + 13 : 0;  // the icon and the tick box
            EXPECT_GE(list->columnWidth(c), widest + before) << "column " << c;
        }
        EXPECT_LE(list->header()->sectionViewportPosition(SearchColSize) + list->columnWidth(SearchColSize),
                  list->viewport()->width())
            << "the size in view";

        QWidget* toggle = FindControl(d.client(), IdExpandToggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCoreApplication::processEvents();
        const QRect screen = d.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(d.frameGeometry())) << "frame " << d.frameGeometry().y() << "+"
                                                        << d.frameGeometry().height();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen.contains(d.frameGeometry()));
    });
}

// Dragged smaller than it was placed, the dialog keeps its placed size, so
// that no control is cut off or drawn over another.
TEST_F(SearchDialogTest, TheDialogIsNeverSmallerThanItWasPlaced) {
    Generated(2, 10);
    OnSearchDialog([](ViewDataInControls&, AdvanceSearchFile& d) {
        const QSize placed = d.size();
        for (bool withResults : {false, true}) {
            SCOPED_TRACE(withResults);
            if (withResults) Search(d, QStringLiteral("*"));
            d.resize(120, 60);
            QCoreApplication::processEvents();
            EXPECT_GE(d.width(), placed.width());
            EXPECT_GE(d.height(), placed.height());
            const QRect inside = d.client()->rect();
            for (int id : {IdStartSearch, IdExpandToggle, IdSearchNameEdit})
                EXPECT_TRUE(inside.contains(FindControl(d.client(), id)->geometry())) << id;
        }
    });
}

TEST_F(SearchDialogTest, StopAnsweredNoGoesOnAndYesKeepsWhatWasFound) {
    Generated(1000, 150000);
    QString question;
    OnSearchDialog([&](ViewDataInControls& page, AdvanceSearchFile& d) {
        FindControl<QLineEdit>(d.client(), IdSearchNameEdit)->setText(QStringLiteral("*"));
        std::vector<SearchMatch> all;
        const auto keep = [&](SearchMatch&& m) { all.push_back(std::move(m)); };
        SearchFolders(d.Criteria(), page.Tree(), 0, keep);
        SearchFiles(d.Criteria(), page.Tree(), 0, keep);
        // No: the search goes on to the end.
        d.OnStartButton();
        ASSERT_TRUE(d.Searching());
        script_.Then([&](QDialog* box) {
            question = LabelText(box, IdMessageText);
            box->reject();
        });
        d.accept();
        EXPECT_TRUE(d.Searching()) << "No lets it go on";
        ASSERT_TRUE(test::SpinUntil([&] { return !d.Searching(); }));
        EXPECT_EQ(d.Results().rowCount(), int(all.size()));
        EXPECT_EQ(d.MatchCount(), int(all.size()));
        // Yes: it ends; the rows found so far and their count stay.
        d.OnStartButton();
        script_.Click(IDOK);
        d.accept();
        EXPECT_FALSE(d.Searching());
        EXPECT_EQ(FindControl<CHoverButton>(d.client(), IdStartSearch)->text(), QStringLiteral("&Start Search"));
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(d.MatchCount(), d.Results().rowCount());
        EXPECT_LT(d.Results().rowCount(), int(all.size()));
        EXPECT_TRUE(FindControl(d.client(), IdSelectAllBox)->isEnabled());

        // Esc while a search runs asks too; Yes ends the search, not the dialog.
        QString cancelQuestion;
        d.OnStartButton();
        script_.Click(IDOK, [&](QDialog* box) { cancelQuestion = LabelText(box, IdMessageText); });
        d.reject();
        EXPECT_EQ(cancelQuestion, QString::fromUtf16(kStopSearchOnCancelQuestion));
        EXPECT_FALSE(d.Searching());
        EXPECT_TRUE(d.isVisible());
    });
    EXPECT_EQ(question, QString::fromUtf16(kStopSearchQuestion));
}

TEST_F(SearchDialogTest, TicksMarkWhatThePagesOwnTicksMark) {
    Generated(400, 4000);
    OnSearchDialog([&](ViewDataInControls& page, AdvanceSearchFile& d) {
        ResultTree& tree = page.Tree();
        Search(d, QStringLiteral("*"));
        SearchResultModel& m = d.Results();
        const TickState clean = Ticks(tree);
        int checkedFolders = 0, checkedFiles = 0;
        for (int r = 0; r < m.rowCount() && (checkedFolders < 3 || checkedFiles < 3); ++r) {
            SearchRow row = *m.RowAt(r);
            if (row.IsFolder()) {
                // A folder with folders below it, ticked in the results...
                if (tree.ChildCount(row.item) == 0 || checkedFolders >= 3) continue;
                ++checkedFolders;
                Tick(d, r, true);
                const TickState fromSearch = Ticks(tree);
                EXPECT_NE(fromSearch, clean);
                Tick(d, r, false);
                EXPECT_EQ(Ticks(tree), clean) << "unticked again";
                // ... and its box in the page's tree.
                page.CheckTreeItemThreadProc(row.item);
                test::WaitUntilIdle(page);
                EXPECT_EQ(Ticks(tree), fromSearch) << "folder row " << r;
                page.CheckTreeItemThreadProc(row.item);
                test::WaitUntilIdle(page);
                Restore(tree, clean);
            } else {
                if (checkedFiles >= 3 || row.item == tree.Root()) continue;
                ++checkedFiles;
                Tick(d, r, true);
                const TickState fromSearch = Ticks(tree);
                EXPECT_EQ(row.row.file->checked, 'y');
                EXPECT_EQ(tree.State(row.item), TickTicked);
                EXPECT_EQ(tree.State(tree.Root()), TickTicked);
                Restore(tree, clean);
                // The page's list row of the same file, with its folder shown.
                page.OpenFolderItem(row.item);
                test::WaitUntilIdle(page);
                const int listRow = test::RowNamed(page.ListModel(), RowName(row.row));
                ASSERT_GE(listRow, 0);
                page.ListModel().setData(page.ListModel().index(listRow, ColName), Qt::Checked, Qt::CheckStateRole);
                EXPECT_EQ(Ticks(tree), fromSearch) << "file row " << r;
                Restore(tree, clean);
            }
        }
        EXPECT_EQ(checkedFolders, 3);
        EXPECT_EQ(checkedFiles, 3);
    });
}

TEST_F(SearchDialogTest, SelectAndUnselectAllOverTenThousandRows) {
    Generated(300, 16000);
    OnSearchDialog([&](ViewDataInControls& page, AdvanceSearchFile& d) {
        ResultTree& tree = page.Tree();
        Search(d, QStringLiteral("*"));
        SearchResultModel& m = d.Results();
        ASSERT_GE(m.rowCount(), 10000);
        auto* box = FindControl<QCheckBox>(d.client(), IdSelectAllBox);
        const TickState clean = Ticks(tree);
        // Row by row, as ticking each one would: the reference.
        auto oneByOne = [&](bool ticked) {
            for (int r = 0; r < m.rowCount(); ++r) {
                SearchRow& row = *m.RowAt(r);
                (row.IsFolder() ? row.row.folder->checked : row.row.file->checked) = ticked ? 'y' : 'n';
                MirrorListRowTick(tree, row.item, row.row, ticked, g_SourceFileSystem.Kind(), 0);
            }
            return Ticks(tree);
        };
        const TickState selectedOneByOne = oneByOne(true);
        const TickState unselectedOneByOne = oneByOne(false);
        Restore(tree, clean);

        box->click();
        EXPECT_TRUE(d.SelectingAll());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(FindControl(d.client(), IdSelectAllWait)->isVisible());
        ASSERT_TRUE(test::SpinUntil([&] { return !d.SelectingAll(); }));
        EXPECT_FALSE(FindControl(d.client(), IdSelectAllWait)->isVisible());
        for (int r = 0; r < m.rowCount(); ++r) {
            ASSERT_TRUE(m.RowAt(r)->ticked) << r;
            const SearchRow& row = *m.RowAt(r);
            ASSERT_EQ(row.IsFolder() ? row.row.folder->checked : row.row.file->checked, 'y') << r;
        }
        EXPECT_TRUE(Ticks(tree) == selectedOneByOne);

        Restore(tree, selectedOneByOne);
        box->click();
        ASSERT_TRUE(test::SpinUntil([&] { return !d.SelectingAll(); }));
        for (int r = 0; r < m.rowCount(); ++r) ASSERT_FALSE(m.RowAt(r)->ticked) << r;
        EXPECT_TRUE(Ticks(tree) == unselectedOneByOne);
    });
}

TEST_F(SearchDialogTest, OpenOfAFolderRowShowsThatFolder) {
    Generated(200, 1000);
    uint32_t opened = 0;
    OnSearchDialog([&](ViewDataInControls& page, AdvanceSearchFile& d) {
        Search(d, QStringLiteral("*"));
        SearchResultModel& m = d.Results();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.RowAt(r)->IsFolder() && page.Tree().Parent(m.RowAt(r)->item) != page.Tree().Root()) {
                opened = m.RowAt(r)->row.folder->ownId;
                d.ResultList().setCurrentIndex(m.index(r, 0));
                d.OpenRow(r);
                break;
            }
        ASSERT_NE(opened, 0u);
        EXPECT_FALSE(d.isVisible()) << "the dialog ends";
        test::WaitUntilIdle(page);
        EXPECT_EQ(page.CurrentFolderId(), opened);
        EXPECT_EQ(page.Tree().FolderId(page.CurrentItem()), opened);
        for (int r = 0; r < page.ListModel().rowCount(); ++r) {
            const ListRow& row = *page.ListModel().RowAt(r);
            EXPECT_EQ(row.IsFolder() ? row.folder->parentId : row.file->parentId, opened);
        }
    });
    EXPECT_NE(opened, 0u);
}

// On a real FAT32 scan: a file row opens its copy, and Save writes exactly
// the ticked results.
class SearchRealScanDialogTest : public SearchDialogTest {
protected:
    void SetUp() override {
        SearchDialogTest::SetUp();
        ASSERT_TRUE(test::ScanPreviewVolume(test::PreviewFatImage(), "FAT32", sourceDir_.path()));
    }
    // The row of a name as mtools wrote it (a lower-case 8.3 name too).
    static int RowNamed(SearchResultModel& m, const QString& name) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (RowName(m.RowAt(r)->row) == name) return r;
        return -1;
    }
    void TearDown() override {
        test::HeldDevice::Uninstall(kDisk0);
        SearchDialogTest::TearDown();
    }
    static constexpr char kDisk0[] = "\\\\.\\PhysicalDrive0";
    test::RecordingOpener opener_;
};

TEST_F(SearchRealScanDialogTest, OpenAFileRowAndSaveTheTickedResults) {
    test::TempDir target;
    QString finalMessage;
    OnSearchDialog(
        [&](ViewDataInControls&, AdvanceSearchFile& d) {
            Search(d, QStringLiteral("*.txt"));
            SearchResultModel& m = d.Results();
            // Open: the copy goes to the desktop's program.
            const int notes = RowNamed(m, QStringLiteral("notes.txt"));
            ASSERT_GE(notes, 0);
            d.OpenRow(notes);
            ASSERT_TRUE(test::SpinUntil([&] { return !d.Busy() && opener_.Opened().size() == 1; }));
            EXPECT_TRUE(test::ReadFileBytes(opener_.Opened()[0]) == test::PreviewFileAt("Docs/notes.txt").bytes);

            // Tick the two files of the same name and notes.txt, then Save.
            for (int r = 0; r < m.rowCount(); ++r)
                if (RowName(m.RowAt(r)->row) == QStringLiteral("same.txt") || r == notes) Tick(d, r, true);
            script_
                .Then([&](QDialog* pathDialog) {
                    FindControl<QLineEdit>(pathDialog, IdPathEdit)->setText(QString::fromStdString(target / "out"));
                    FindControl<QAbstractButton>(pathDialog, IDOK)->click();
                })
                .Then([](QDialog*) {})  // the size evaluation closes itself
                .Then([](QDialog*) {})  // the progress closes itself
                .Then([&](QDialog* done) {
                    finalMessage = LabelText(done, IdMessageText);
                    FindControl<QAbstractButton>(done, IDOK)->click();
                });
            FindControl<QAbstractButton>(d.client(), IdSearchSave)->click();
        },
        true);
    EXPECT_EQ(finalMessage, QStringLiteral("Saving completed successfully."));
    std::map<std::string, std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(target / "out"))
        if (e.is_regular_file()) saved[fs::relative(e.path(), target / "out").string()] = test::ReadFileBytes(e.path());
    // Under the names the files have on the volume.
    const std::map<std::string, std::string> expected = {
        {"Docs/notes.txt", test::PreviewFileAt("Docs/notes.txt").bytes},
        {"A/same.txt", test::PreviewFileAt("A/same.txt").bytes},
        {"B/same.txt", test::PreviewFileAt("B/same.txt").bytes}};
    EXPECT_TRUE(saved == expected) << saved.size() << " files saved";
}

// The dialog's Save opens nothing while its Open copies a file (held at a
// read of the source: the copy and a save would share the byte count, Skip
// and Stop) or while Select/Unselect All still writes the ticks that a save
// would count; the page's own Save waits for them too.
TEST_F(SearchRealScanDialogTest, SaveDoesNothingWhileAnOpenCopiesOrSelectAllRuns) {
    std::shared_ptr<test::HeldDevice> device = test::HeldDevice::Install(kDisk0);
    ASSERT_TRUE(device);
    QStringList titles;
    OnSearchDialog(
        [&](ViewDataInControls& page, AdvanceSearchFile& d) {
            Search(d, QStringLiteral("*.txt"));
            SearchResultModel& m = d.Results();
            const int notes = RowNamed(m, QStringLiteral("notes.txt"));
            ASSERT_GE(notes, 0);
            auto* save = FindControl<QAbstractButton>(d.client(), IdSearchSave);
            const size_t shown = script_.shown.size();

            device->HoldWhen();
            d.OpenRow(notes);
            ASSERT_TRUE(test::SpinUntil([&] { return device->Holding(); }));
            EXPECT_TRUE(d.Opening());
            save->click();
            page.RunSave();
            EXPECT_EQ(script_.shown.size(), shown) << "a dialog opened beside the Open copy";
            device->Release();
            ASSERT_TRUE(test::SpinUntil([&] { return !d.Busy() && opener_.Opened().size() == 1; }));
            EXPECT_TRUE(test::ReadFileBytes(opener_.Opened()[0]) == test::PreviewFileAt("Docs/notes.txt").bytes);

            // The select-all worker's end reaches the dialog through the event
            // loop, which these clicks do not run: it still counts as running.
            FindControl<QAbstractButton>(d.client(), IdSelectAllBox)->click();
            ASSERT_TRUE(d.SelectingAll());
            save->click();
            page.RunSave();
            EXPECT_EQ(script_.shown.size(), shown) << "a dialog opened beside Select/Unselect All";
            ASSERT_TRUE(test::SpinUntil([&] { return !d.SelectingAll(); }));

            // Both have ended: Save opens the target-folder dialog.
            script_.Then([&](QDialog* pathDialog) {
                titles << pathDialog->windowTitle();
                pathDialog->reject();
            });
            save->click();
        },
        true);
    EXPECT_EQ(titles.size(), 1);
    EXPECT_FALSE(device->TimedOut());
}

}  // namespace
}  // namespace velm
