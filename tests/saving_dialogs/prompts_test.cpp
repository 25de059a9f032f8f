// The replace and copy-error prompts: every answer, Esc, and the answers
// reaching the save engine from its worker through the bridge.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QTest>
#include <thread>

#include "tests/saving_dialogs/saving_fixture.h"

namespace velm {
namespace {

using PromptTest = test::SavingTest;

// Each of the three buttons, with and without the "for all" box, maps to one of six decisions.
// DoModal returns IDOK for every answer.
TEST_F(PromptTest, ReplaceAnswersWithAndWithoutTheBox) {
    struct Case {
        int button;
        bool forAll;
        int expected;
    };
    const Case cases[] = {{IdReplaceYes, false, ReplaceThis},   {IdReplaceYes, true, ReplaceAll},
                          {IdReplaceSkip, false, SkipThis},     {IdReplaceSkip, true, SkipAll},
                          {IdReplaceRename, false, RenameThis}, {IdReplaceRename, true, RenameAll}};
    // Each case gets a fresh script and a fresh prompt.
    for (const Case& c : cases) {
        test::DialogScript script;
        script.Then([&](QDialog* d) {
            auto* box = FindControl<QCheckBox>(d, IdReplaceForAll);
            ASSERT_NE(box, nullptr);
            EXPECT_FALSE(box->isChecked()) << "unchecked when the prompt opens";
            EXPECT_EQ(LabelText(d, IdSavingPromptText),
                      QStringLiteral("The destination already has this file. Please choose appropriate action."));
            EXPECT_EQ(d->windowTitle(), g_WindowCaption);
            box->setChecked(c.forAll);
            FindControl<QAbstractButton>(d, c.button)->click();
        });
        FileReplaceOptions prompt;
        EXPECT_EQ(prompt.DoModal(), IDOK);
        EXPECT_EQ(prompt.decision, c.expected) << c.button << " " << c.forAll;
    }
}

// Esc and closing the window both give SkipThis; a checked box does not turn either one into
// SkipAll.
TEST_F(PromptTest, ReplaceClosedWithoutAnAnswerSkipsEvenWithTheBoxChecked) {
    for (bool closeBox : {false, true}) {
        test::DialogScript script;
        script.Then([closeBox](QDialog* d) {
            FindControl<QCheckBox>(d, IdReplaceForAll)->setChecked(true);
            if (closeBox)
                d->close();
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        FileReplaceOptions prompt;
        prompt.DoModal();
        EXPECT_EQ(prompt.decision, SkipThis);
    }
}

TEST_F(PromptTest, CopyErrorEachAnswerSetsItsFlagAndClearsTheOthersEscChangesNothing) {
    struct Case {
        int button;  // 0: Esc
        int skip, skipAll, abort;
    };
    // The cases run in order within one test and the flags are not reset between them. The Esc
    // case therefore sees the Abort case's flags and must leave them as they are.
    const Case cases[] = {{IdCopyErrorSkip, 1, 0, 0},
                          {IdCopyErrorSkipAll, 0, 1, 0},
                          {IdCopyErrorAbort, 0, 0, 1},
                          {0, 0, 0, 1}};  // after Abort, Esc keeps the flags
    for (const Case& c : cases) {
        test::DialogScript script;
        script.Then([&](QDialog* d) {
            EXPECT_TRUE(
                LabelText(d, IdSavingPromptText).startsWith(QStringLiteral("Problem encountered while copying file.")));
            if (c.button)
                FindControl<QAbstractButton>(d, c.button)->click();
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        // The prompt is asked the way the savers ask it: from a worker.
        std::thread worker([] { AskCopyError(u"x.bin"); });
        // The worker blocks in AskCopyError until the prompt is answered on this thread. Events
        // are pumped until the script is done and no worker is waiting, because joining first
        // would stop the prompt from ever showing.
        while (!script.Done() || bridge_->HasWaitingWorker())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        EXPECT_EQ(g_CopySkipCurrent.load(), c.skip) << c.button;
        EXPECT_EQ(g_CopySkipAll.load(), c.skipAll) << c.button;
        EXPECT_EQ(g_CopyAbort.load(), c.abort) << c.button;
    }
}

// The same path as the copy-error test, for the replace prompt: the answer reaches the worker as
// AskReplace's return value and is also stored in g_ReplaceDecision.
TEST_F(PromptTest, ReplaceAnswerFromAWorkerBecomesTheDecision) {
    test::DialogScript script;
    script.Then([](QDialog* d) {
        FindControl<QCheckBox>(d, IdReplaceForAll)->setChecked(true);
        FindControl<QAbstractButton>(d, IdReplaceRename)->click();
    });
    int answer = -1;
    std::thread worker([&] { answer = AskReplace(u"a.txt"); });
    while (!script.Done() || bridge_->HasWaitingWorker()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer, RenameAll);
    EXPECT_EQ(g_ReplaceDecision.load(), RenameAll);
}

}  // namespace
}  // namespace velm
