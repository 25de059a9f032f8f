#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/message_boxes.h"
#include "storage/sector_reader.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

using BoxTest = test::WizardTest;

TEST_F(BoxTest, QuestionAnswersYesOneNoTwoAndEscOrCloseTwo) {
    struct Case {
        const char* how;
        std::function<void(QDialog*)> answer;
        int expected;
    };
    const Case cases[] = {
        {"Yes", [](QDialog* d) { FindControl<QAbstractButton>(d, IDOK)->click(); }, 1},
        {"No", [](QDialog* d) { FindControl<QAbstractButton>(d, IDCANCEL)->click(); }, 2},
        {"Esc", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, 2},
        {"Enter", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, 1},
        {"close box", [](QDialog* d) { d->close(); }, 2},
    };
    for (const Case& c : cases) {
        test::DialogScript script;
        script.Then(c.answer);
        ViewQuestionMsg box;
        box.text = QStringLiteral("Do you want to exit.");
        EXPECT_EQ(box.DoModal(), c.expected) << c.how;
    }
}

TEST_F(BoxTest, QuestionShowsItsTextPictureAndFaces) {
    test::DialogScript script;
    script.Click(IDOK, [](QDialog* d) {
        auto* label = FindControl<CLabel>(d, IdMessageText);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Overwrite the log?"));
        EXPECT_EQ(label->Font().faceName, QStringLiteral("Arial"));
        EXPECT_EQ(label->Font().weight, 700);
        EXPECT_TRUE(label->IsTransparent());
        EXPECT_EQ(label->size(), QSize(239, 73));
        EXPECT_FALSE(FindControl<QLabel>(d, IdPromptPicture)->pixmap().isNull());
        EXPECT_GT(FindControl<CHoverButton>(d, IDOK)->FrameWidth(), 0);
        EXPECT_GT(FindControl<CHoverButton>(d, IDCANCEL)->FrameWidth(), 0);
        EXPECT_EQ(d->windowTitle(), g_WindowCaption);
        EXPECT_FALSE(d->windowFlags() & Qt::WindowStaysOnTopHint) << "the question box does not stay on top";
    });
    ViewQuestionMsg box;
    box.text = QStringLiteral("Overwrite the log?");
    EXPECT_EQ(box.DoModal(), 1);
}

TEST_F(BoxTest, MessageBoxStaysOnTopAndWrapsLongTexts) {
    // A text that fits keeps the template's place; a longer one wraps in a
    // box made taller for it, its OK button below it, nothing cut off.
    for (int repeats : {2, 12}) {
        const QString text = QStringLiteral("Please select proper device. ").repeated(repeats);
        test::DialogScript script;
        script.Click(IDOK, [&](QDialog* d) {
            EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
            auto* label = FindControl<CLabel>(d, IdMessageText);
            EXPECT_EQ(label->text(), text);
            EXPECT_TRUE(label->TextFlags() & Qt::TextWordWrap);
            const int needed = QFontMetrics(label->PaintFont())
                                   .boundingRect(QRect(0, 0, 239, 0), label->TextFlags(), text)
                                   .height();
            EXPECT_EQ(label->size(), QSize(239, std::max(81, needed))) << repeats;
            EXPECT_EQ(d->height() - label->height(), 160 - 81) << repeats;
            EXPECT_GE(FindControl<QWidget>(d, IDOK)->y(), label->geometry().bottom()) << repeats;
        });
        ViewMsgBox box;
        box.text = text;
        EXPECT_EQ(box.DoModal(), IDOK);
    }
    test::DialogScript esc;
    esc.Then([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    ViewMsgBox again;
    EXPECT_EQ(again.DoModal(), IDCANCEL);
}

TEST_F(BoxTest, MissingBitmapsLeaveTheBoxWorking) {
    test::ScopedEnv noBitmaps("VELM_RESOURCE_DIR", "/nonexistent/velm");
    InitAppSettings();
    test::DialogScript script;
    script.Click(IDOK, [](QDialog* d) {
        EXPECT_TRUE(FindControl<QLabel>(d, IdPromptPicture)->pixmap().isNull());
        EXPECT_EQ(FindControl<CHoverButton>(d, IDOK)->FrameWidth(), 0);
    });
    ViewMsgBox box;
    box.text = QStringLiteral("text");
    EXPECT_EQ(box.DoModal(), IDOK);
}

TEST_F(BoxTest, BadSectorButtonsWriteTheirDecision) {
    struct Case {
        int control;
        int decision;
    };
    const Case cases[] = {{IdRetry, BadSectorRetry},
                          {IdRetryAll, BadSectorRetryAll},
                          {IdSkip, BadSectorSkip},
                          {IdSkipAll, BadSectorSkipAll}};
    for (const Case& c : cases) {
        g_BadSectorDecision = -7;
        test::DialogScript script;
        script.Click(c.control, [](QDialog* d) {
            EXPECT_TRUE(
                FindControl<CLabel>(d, IdBadSectorText)->text().startsWith(QString::fromUtf16(kBadSectorPromptText)));
            EXPECT_FALSE(FindControl<QLabel>(d, IdPromptPicture)->pixmap().isNull());
        });
        SectorsBadStatusAction prompt;
        EXPECT_EQ(prompt.DoModal(), IDOK) << c.control;
        EXPECT_EQ(g_BadSectorDecision.load(), c.decision) << c.control;
    }
}

TEST_F(BoxTest, BadSectorPromptClosedWritesNothing) {
    g_BadSectorDecision = BadSectorSkipAll;
    for (auto close :
         {std::function<void(QDialog*)>([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }),
          std::function<void(QDialog*)>([](QDialog* d) { d->close(); }), std::function<void(QDialog*)>([](QDialog* d) {
              QTest::keyClick(d, Qt::Key_Return);
              d->reject();
          })}) {
        test::DialogScript script;
        script.Then(close);
        SectorsBadStatusAction prompt;
        EXPECT_EQ(prompt.DoModal(), IDCANCEL);
        EXPECT_EQ(g_BadSectorDecision.load(), BadSectorSkipAll);
    }
}

}  // namespace
}  // namespace velm
