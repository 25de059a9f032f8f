// The recovery filter dialog: the deleted option, the add checks and their
// messages, remove, Apply, Cancel, and the date selectors per kind.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "results/filter_dialog.h"
#include "tests/saving_dialogs/saving_fixture.h"

namespace velm {
namespace {

// Filter dialog tests on the saving fixture; each test runs its own dialog or dialogs through Run
// or its own script.
class FilterDialogTest : public test::SavingTest {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        // Clears the remembered selector positions of all three date kinds, so that a test does
        // not open on positions left by an earlier one.
        g_ModifiedDateSelection = g_CreatedDateSelection = g_AccessedDateSelection = {};
    }
    // Runs the dialog; body works in it, then end (IDOK / IDCANCEL) closes it.
    int Run(std::function<void(QDialog*)> body, int end) {
        // The step is queued before DoModal, which runs the dialog until it closes. Body runs on
        // the shown dialog, and the end button is clicked only after it so that the body still
        // sees the dialog open.
        test::DialogScript script;
        script.Then([&, body, end](QDialog* d) {
            body(d);
            FindControl<QAbstractButton>(d, end)->click();
        });
        DataSavingSettings dialog;
        return dialog.DoModal();
    }
    // Adds an extension the way a user does, through the edit box and Add. A refused entry opens a
    // message box that the caller's script must answer.
    static void Type(QDialog* d, const QString& text) {
        FindControl<QLineEdit>(d, IdExtensionEdit)->setText(text);
        FindControl<QPushButton>(d, IdAddExtension)->click();
    }
    // The list's entries from top to bottom, which is newest first.
    static QStringList Listed(QDialog* d) {
        QStringList out;
        auto* list = FindControl<QListWidget>(d, IdExtensionList);
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
};

TEST_F(FilterDialogTest, AddChecksInOrderWithTheirMessages) {
    struct Case {
        const char* text;
        const char16_t* message;  // null: may be added (or, when empty, ignored silently)
    };
    // The table order follows the order of the checks. "x y." has both a blank and a dot and gets
    // the blank message, so blanks are tested before the dot. "docx" is refused as existing, but
    // "DOCX" may be added, so the duplicate test is case-sensitive.
    const Case cases[] = {
        {"jpeg2", kExtensionTooLong}, {" tmp", kExtensionBlank}, {"a b", kExtensionBlank},   {"", nullptr},
        {"a.*", kExtensionDot},       {"a*", kExtensionStar},    {"docx", kExtensionExists}, {"DOCX", nullptr},
        {"x y.", kExtensionBlank}};
    Run(
        [&](QDialog* d) {
            // Adds "docx" through the UI first, so that the "exists" case has an entry to match.
            Type(d, QStringLiteral("docx"));
            EXPECT_EQ(Listed(d), QStringList{QStringLiteral("docx")}) << "four characters are accepted";
            EXPECT_TRUE(FindControl<QLineEdit>(d, IdExtensionEdit)->text().isEmpty());
            auto* dialog = static_cast<DataSavingSettings*>(d);
            // AddRefusal only reports the message, or an empty string, and adds nothing. That is
            // why the list still holds one entry below.
            for (const Case& c : cases)
                EXPECT_EQ(dialog->AddRefusal(QString::fromLatin1(c.text)),
                          c.message ? QString::fromUtf16(c.message) : QString())
                    << '"' << c.text << '"';
            // An empty entry is ignored without a message box, so the script needs no step to
            // close one.
            Type(d, QString());  // nothing, without a message
            EXPECT_EQ(Listed(d).size(), 1);
        },
        IDOK);
}

TEST_F(FilterDialogTest, RefusalShowsItsMessageBoxAndAddsNothing) {
    test::DialogScript script;
    QString message;
    // The first step types a refused entry. The second step gets the message box that this opens,
    // reads its text and closes it.
    script.Then([](QDialog* d) { Type(d, QStringLiteral("a.*")); }).Then([&](QDialog* box) {
        message = LabelText(box, IdMessageText);
        FindControl<QAbstractButton>(box, IDOK)->click();
    });
    DataSavingSettings dialog;
    // The zero-delay timer fires once the dialog's loop is running. The nested 50 ms timer then
    // checks the list after the box and closes the dialog, because the script has no step left to
    // do it.
    QTimer::singleShot(0, &dialog, [&] {
        // After the message box, the list is still empty.
        QTimer::singleShot(50, &dialog, [&] {
            EXPECT_TRUE(Listed(&dialog).isEmpty());
            dialog.reject();
        });
    });
    dialog.DoModal();
    EXPECT_EQ(message, QString::fromUtf16(kExtensionDot));
}

TEST_F(FilterDialogTest, ThreeAddedMiddleRemovedApplyKeepsTheOtherTwoInOrder) {
    Run(
        [](QDialog* d) {
            // "xls" and "XLS" are both accepted because the duplicate check is case-sensitive. Row
            // 1 of the list is therefore "XLS".
            for (const char* e : {"xls", "XLS", "tmp"}) Type(d, QString::fromLatin1(e));
            EXPECT_EQ(Listed(d), (QStringList{"tmp", "XLS", "xls"})) << "each new entry goes on top";
            auto* list = FindControl<QListWidget>(d, IdExtensionList);
            list->setCurrentRow(1);
            FindControl<QPushButton>(d, IdRemoveExtension)->click();
            EXPECT_EQ(Listed(d), (QStringList{"tmp", "xls"}));
        },
        IDOK);
    // ASSERT so that the two indexed reads below stay within the stored entries.
    ASSERT_EQ(g_FilterExtensionCount, 2);
    // Apply stores the entries bottom to top, which is the order they were added, the reverse of
    // the list.
    EXPECT_EQ(std::u16string(g_FilterExtensions[0]), u"xls");
    EXPECT_EQ(std::u16string(g_FilterExtensions[1]), u"tmp");
    // Matching against the stored filter ignores case: "A.Xls" passes on "xls".
    EXPECT_TRUE(PassesExtensionTest(u"A.Xls"));
    EXPECT_FALSE(PassesExtensionTest(u"A.doc"));
}

TEST_F(FilterDialogTest, RemoveOnAnEmptyListDisablesItselfAndTheNextAddEnablesIt) {
    Run(
        [](QDialog* d) {
            auto* remove = FindControl<QPushButton>(d, IdRemoveExtension);
            remove->click();
            EXPECT_FALSE(remove->isEnabled());
            Type(d, QStringLiteral("bak"));
            EXPECT_TRUE(remove->isEnabled());
        },
        IDOK);
}

TEST_F(FilterDialogTest, DeletedOptionAndDatesAreLiveCancelRestoresThemAndDropsExtensions) {
    // Preset values that Cancel must bring back, and an extension that the dialog must not show.
    g_DeletedFilter = ExcludeDeleted;
    SetFilterExtensions({u"jpg"});
    Run(
        [](QDialog* d) {
            EXPECT_TRUE(FindControl<QRadioButton>(d, IdExcludeDeleted)->isChecked());
            EXPECT_TRUE(Listed(d).isEmpty()) << "every opening starts without an extension filter";
            FindControl<QRadioButton>(d, IdDeletedOnly)->click();
            EXPECT_EQ(g_DeletedFilter, DeletedOnly);
            // The day selector's index i means day i + 1, so index 4 stores fromDay 5. The kind is
            // still Modified at this point.
            FindControl<QComboBox>(d, IdFromDay)->setCurrentIndex(4);
            // Kind index 2 is Accessed, so the To Year change below goes to the accessed range.
            FindControl<QComboBox>(d, IdDateKind)->setCurrentIndex(2);
            FindControl<QComboBox>(d, IdToYear)->setCurrentIndex(50);
            EXPECT_EQ(g_ModifiedDateRange.fromDay, 5);
            // The year selector starts at 1970, so index 50 stores 1970 + 50 = 2020.
            EXPECT_EQ(g_AccessedDateRange.toYear, 2020);
            Type(d, QStringLiteral("txt"));
        },
        IDCANCEL);
    EXPECT_EQ(g_DeletedFilter, ExcludeDeleted);
    EXPECT_EQ(g_ModifiedDateRange.fromDay, 0);
    EXPECT_EQ(g_AccessedDateRange.toYear, 0);
    // The "txt" entry typed in the dialog is dropped on Cancel, and the preset "jpg" is gone as
    // well.
    EXPECT_EQ(g_FilterExtensionCount, 0);
}

TEST_F(FilterDialogTest, CreatedFromDayTwoSetsTheRangeAndOneAgainClearsIt) {
    Run(
        [](QDialog* d) {
            auto* kind = FindControl<QComboBox>(d, IdDateKind);
            EXPECT_EQ(kind->currentText(), QStringLiteral("Modified Date"));
            kind->setCurrentIndex(1);
            // The default positions span day 1 of January 1970 to day 31 of December 2030.
            EXPECT_EQ(FindControl<QComboBox>(d, IdToDay)->currentText(), QStringLiteral("31"));
            EXPECT_EQ(FindControl<QComboBox>(d, IdToYear)->currentText(), QStringLiteral("2030"));
            // Day 2 differs from the default, so the whole range is stored from the shown
            // positions.
            FindControl<QComboBox>(d, IdFromDay)->setCurrentIndex(1);
            const DateRange r = g_CreatedDateRange;
            EXPECT_EQ((std::array{r.fromDay, r.fromMonth, r.fromYear, r.toDay, r.toMonth, r.toYear}),
                      (std::array{2, 1, 1970, 31, 12, 2030}));
            // Back to day 1 every position is the default again, which stores the range as zeros.
            FindControl<QComboBox>(d, IdFromDay)->setCurrentIndex(0);
            EXPECT_EQ(g_CreatedDateRange.fromDay, 0);
            EXPECT_EQ(g_CreatedDateRange.toYear, 0);
            // Switching the kind shows its positions and changes no range.
            FindControl<QComboBox>(d, IdFromMonth)->setCurrentIndex(3);
            // Each kind keeps its own positions. Modified shows month index 0 and its range stays
            // zero, while Created keeps month index 3, stored as 4.
            kind->setCurrentIndex(0);
            EXPECT_EQ(FindControl<QComboBox>(d, IdFromMonth)->currentIndex(), 0);
            EXPECT_EQ(g_ModifiedDateRange.fromDay, 0);
            EXPECT_EQ(g_CreatedDateRange.fromMonth, 4);
        },
        IDOK);
    // Reopening shows the last choice of each kind.
    Run(
        [](QDialog* d) {
            // SetUp does not run between these two Runs, so Created's remembered month index 3 is
            // shown again as "04".
            FindControl<QComboBox>(d, IdDateKind)->setCurrentIndex(1);
            EXPECT_EQ(FindControl<QComboBox>(d, IdFromMonth)->currentText(), QStringLiteral("04"));
        },
        IDOK);
}

}  // namespace
}  // namespace velm
