/*
 * Drives the wizard's message boxes through test::DialogScript, whose steps act on each dialog as
 * it shows while DoModal blocks in the test, then checks what DoModal returns. ViewQuestionMsg
 * answers 1 for yes and 2 for no, and ViewMsgBox answers IDOK or IDCANCEL; both take the text set
 * in their field before DoModal. SectorsBadStatusAction returns IDOK for any of its four buttons
 * and IDCANCEL when closed, and reports the choice only through the global g_BadSectorDecision.
 * Each script is declared before the box it serves, so its steps are in place when the box shows.
 */
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/message_boxes.h"
#include "storage/sector_reader.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

using BoxTest = test::WizardTest;

// The expected values are the question box's own results, not the IDOK and IDCANCEL ids of the
// buttons clicked: Enter counts as yes, and Escape or the close box count as no.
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
    // A fresh script for each case, so one case's answer cannot reach the next box.
    for (const Case& c : cases) {
        test::DialogScript script;
        script.Then(c.answer);
        ViewQuestionMsg box;
        box.text = QStringLiteral("Do you want to exit.");
        EXPECT_EQ(box.DoModal(), c.expected) << c.how;
    }
}

// The keyboard alone: Tab moves the focus from button to button, and Enter
// presses the one that has it.
TEST_F(BoxTest, EnterPressesTheFocusedButton) {
    // Zero tabs leaves yes focused (1), one reaches no (2), and two wrap back to yes (1), so the
    // tab order must cycle over just the two buttons.
    const struct {
        int tabs;
        int expected;
    } cases[] = {{0, 1}, {1, 2}, {2, 1}};
    for (const auto& c : cases) {
        test::DialogScript script;
        script.Then([&](QDialog* d) {
            // Activated first so that the key clicks reach a focused widget of the active window.
            d->activateWindow();
            QWidget* focus = d->focusWidget();
            for (int i = 0; i < c.tabs; ++i) {
                QTest::keyClick(focus, Qt::Key_Tab);
                // The focus is read again after each Tab, because the key moves it to another
                // widget.
                focus = d->focusWidget();
            }
            // With no focused widget the Return below would go nowhere, so the assertion ends this
            // step.
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, Qt::Key_Return);
        });
        ViewQuestionMsg box;
        box.text = QStringLiteral("Do you want to exit.");
        EXPECT_EQ(box.DoModal(), c.expected) << c.tabs << " tabs";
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
        // 239 by 73 is the fixed size expected for this short text; the long-text test expects the
        // same width.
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
    // Six copies of a 29-character sentence, 174 characters, which must wrap inside the fixed
    // 239-pixel label.
    const QString longText = QStringLiteral("Please select proper device. ").repeated(6);
    test::DialogScript script;
    script.Click(IDOK, [&](QDialog* d) {
        EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
        auto* label = FindControl<CLabel>(d, IdMessageText);
        EXPECT_EQ(label->text(), longText);
        EXPECT_EQ(label->width(), 239) << "the text wraps inside; nothing scrolls";
        EXPECT_TRUE(label->TextFlags() & Qt::TextWordWrap);
    });
    ViewMsgBox box;
    box.text = longText;
    EXPECT_EQ(box.DoModal(), IDOK);
    // A second box, ended by Escape, checks that a plain box returns IDCANCEL then.
    test::DialogScript esc;
    esc.Then([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    ViewMsgBox again;
    EXPECT_EQ(again.DoModal(), IDCANCEL);
}

// A box is as wide as its caption needs in the title bar and as tall as its
// text needs, its buttons below the text, all within the screen.
TEST_F(BoxTest, BoxesFitTheirCaptionAndTheirTextWithinTheScreen) {
    // The rescan text holds a CRLF break and a doubled ampersand, so the fit below is measured
    // with the label's own paint font and text flags.
    const QString rescan = QStringLiteral(
        "Switching to Formatted data recovery for Lost files && folders. This will take long time.\r\n"
        "Are you sure you want to start this process");
    const struct {
        const char* caption;
        QString text;
        bool question;
    } cases[] = {
        {"Tamsel Olvendrimastaquerlin - Partition Data Recovery", QStringLiteral("Please select proper device."),
         false},
        {"Tamsel Olvendrimastaquerlin - Formatted Data Recovery", rescan, true},
        {"Tamsel", QStringLiteral("Please select proper device. ").repeated(12), false},
        // More than any screen holds: the box stops at the screen's height.
        {"Tamsel Olvendrimastaquerlin - Deleted Data Recovery", QStringLiteral("word ").repeated(4000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // Set before the box is built, because the width check reads CaptionWidth of this caption.
        g_WindowCaption = QString::fromLatin1(c.caption);
        test::DialogScript script;
        script.Click(IDOK, [&](QDialog* d) {
            const QRect screen = d->screen()->availableGeometry();
            // The caption's need is capped at the screen width less 20, so a caption wider than
            // the screen cannot demand a box wider than the screen.
            EXPECT_GE(d->width(), std::min(CaptionWidth(g_WindowCaption), screen.width() - 20));
            EXPECT_LE(d->frameGeometry().width(), screen.width());
            EXPECT_LE(d->frameGeometry().height(), screen.height());
            auto* label = FindControl<CLabel>(d, IdMessageText);
            // The 100000-pixel-tall rectangle keeps the measured height from being clipped; the
            // width is the label's real one.
            const QRect needed = QFontMetrics(label->PaintFont())
                                     .boundingRect(QRect(0, 0, label->width(), 100000), label->TextFlags(), c.text);
            // Only texts needing under half the screen must show whole; the 4000-word case is held
            // only to the frame bounds above.
            if (needed.height() < screen.height() / 2)
                EXPECT_GE(label->height(), needed.height()) << "the whole text shows";
            for (int id : c.question ? std::vector<int>{IDOK, IDCANCEL} : std::vector<int>{IDOK}) {
                QWidget* b = FindControl(d, id);
                EXPECT_GE(b->y(), label->geometry().bottom()) << id;
                // Each button must also lie inside the dialog's client area, not just below the
                // text.
                EXPECT_TRUE(static_cast<VelmDialog*>(d)->client()->rect().contains(b->geometry())) << id;
            }
            EXPECT_TRUE(label->geometry().right() < d->width());
        });
        if (c.question) {
            ViewQuestionMsg box;
            box.text = c.text;
            box.DoModal();
        } else {
            ViewMsgBox box;
            box.text = c.text;
            box.DoModal();
        }
        // Expected true once the scripted step has run, so a box that never showed does not pass
        // unnoticed.
        EXPECT_TRUE(script.Done());
    }
}

TEST_F(BoxTest, MissingBitmapsLeaveTheBoxWorking) {
    // Resources point at a folder that does not exist, and InitAppSettings runs again so that
    // folder takes effect.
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
    // Each button paired with the decision value it must store.
    const Case cases[] = {{IdRetry, BadSectorRetry},
                          {IdRetryAll, BadSectorRetryAll},
                          {IdSkip, BadSectorSkip},
                          {IdSkipAll, BadSectorSkipAll}};
    for (const Case& c : cases) {
        // Reset before every case so the check afterwards sees this button's write, not a value
        // left by an earlier case.
        g_BadSectorDecision = -7;
        test::DialogScript script;
        script.Click(c.control, [](QDialog* d) {
            EXPECT_TRUE(
                FindControl<CLabel>(d, IdBadSectorText)->text().startsWith(QString::fromUtf16(kBadSectorPromptText)));
            EXPECT_FALSE(FindControl<QLabel>(d, IdPromptPicture)->pixmap().isNull());
        });
        SectorsBadStatusAction prompt;
        // Every button ends the prompt with IDOK; the choice shows only in the global.
        EXPECT_EQ(prompt.DoModal(), IDOK) << c.control;
        EXPECT_EQ(g_BadSectorDecision.load(), c.decision) << c.control;
    }
}

TEST_F(BoxTest, BadSectorPromptClosedWritesNothing) {
    // Preset to a real decision so that each way of closing is seen to leave it untouched.
    g_BadSectorDecision = BadSectorSkipAll;
    // The third closer presses Return before rejecting, so a decision written by Return would show
    // up as a changed value.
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
