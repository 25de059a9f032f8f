/*
 * Tests GuiBridge, which lets worker threads show prompts and run posted callbacks on the GUI
 * thread. The fixture installs a bridge per test through ScopedBridge. RunWorker runs a body on a
 * std::thread while the GUI thread runs a QEventLoop until the worker posts a quit. Ask blocks its
 * worker until the GUI thread answers with the dialog, handler or default for the prompt's kind.
 * Post queues work in order, and both Ask and Post act at once when called on the GUI thread
 * itself. Dialogs are answered by a DialogScript, except the toolkit's own message box, which is
 * answered by timers.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "controls/label.h"
#include "gui/gui_bridge.h"
#include "gui/message_boxes.h"
#include "platform/scripted_bridge.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

// The application object lives on the GUI thread, so comparing against its thread tells whether
// the caller is on it.
bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

class BridgeTest : public test::WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        // Installed after the base SetUp and reset before the base TearDown, so the bridge is
        // removed before the fixture's own state goes away.
        installed = std::make_unique<ScopedBridge>(&bridge);
    }
    void TearDown() override {
        installed.reset();
        WizardTest::TearDown();
    }
    // Runs body on a worker and the GUI thread's event loop until it ends.
    void RunWorker(std::function<void()> body) {
        QEventLoop loop;
        std::thread worker([&] {
            body();
            // The quit is posted rather than called, so it runs on the GUI thread after the body's
            // earlier posts. The worker is joined only after loop.exec returns, so the captured
            // references outlive it.
            Bridge().Post([&loop] { loop.quit(); });
        });
        loop.exec();
        worker.join();
    }

    GuiBridge bridge;
    std::unique_ptr<ScopedBridge> installed;
};

// defaultAnswer stays -1 unless a caller passes one.
Prompt MakePrompt(PromptKind kind, const char16_t* text, int defaultAnswer = -1) {
    Prompt p;
    p.kind = kind;
    p.text = text;
    p.defaultAnswer = defaultAnswer;
    return p;
}

// From inside the box, the step checks that it runs on the GUI thread and that the worker's Ask
// has not yet returned. IDOK on a question then yields answer 1.
TEST_F(BridgeTest, QuestionFromAWorkerShowsOnTheGuiThreadAndBlocksUntilAnswered) {
    std::atomic<bool> returned{false};
    int answer = 0;
    bool shownOnGui = false, workerWaiting = false;
    QString text;
    test::DialogScript script;
    script.Click(IDOK, [&](QDialog* d) {
        shownOnGui = OnGuiThread() && d->thread() == QCoreApplication::instance()->thread();
        workerWaiting = !returned.load();
        text = FindControl<CLabel>(d, IdMessageText)->text();
    });
    RunWorker([&] {
        answer = Bridge().Ask(MakePrompt(PromptKind::Question, u"Do you want to go back to Previous Step."));
        returned = true;
    });
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(shownOnGui);
    EXPECT_TRUE(workerWaiting) << "the worker waits while the box is up";
    EXPECT_EQ(text, QStringLiteral("Do you want to go back to Previous Step."));
}

// Question answers come back as 1 and 2 rather than dialog ids, while Message returns IDOK and a
// rejected bad-sector box returns -1. The cases run in order and share g_BadSectorDecision.
TEST_F(BridgeTest, EachPromptKindAnswersWithItsDialog) {
    struct Case {
        PromptKind kind;
        std::function<void(test::DialogScript&)> answer;
        int expected;
    };
    const Case cases[] = {
        {PromptKind::Message, [](test::DialogScript& s) { s.Click(IDOK); }, IDOK},
        {PromptKind::Question, [](test::DialogScript& s) { s.Click(IDCANCEL); }, 2},
        {PromptKind::BadSector, [](test::DialogScript& s) { s.Click(IdRetryAll); }, BadSectorRetryAll},
        {PromptKind::BadSector, [](test::DialogScript& s) { s.Click(IdSkip); }, BadSectorSkip},
        {PromptKind::BadSector, [](test::DialogScript& s) { s.Then([](QDialog* d) { d->reject(); }); }, -1},
    };
    for (const Case& c : cases) {
        test::DialogScript script;
        c.answer(script);
        // No case expects -5, so an Ask that never assigned its result would show up as a
        // mismatch.
        int answer = -5;
        RunWorker([&] { answer = Bridge().Ask(MakePrompt(c.kind, u"text")); });
        EXPECT_EQ(answer, c.expected) << static_cast<int>(c.kind);
        EXPECT_TRUE(script.Done());
    }
    // Retry All and then Skip set the decision, and the final reject leaves Skip in place.
    EXPECT_EQ(g_BadSectorDecision.load(), BadSectorSkip) << "a closed prompt keeps the last answer";
}

// On the GUI thread, Ask shows its box at once and Post runs its callback before returning, with
// no event loop needed.
TEST_F(BridgeTest, OnTheGuiThreadTheBridgeActsDirectly) {
    test::DialogScript script;
    script.Click(IDCANCEL);
    EXPECT_EQ(Bridge().Ask(MakePrompt(PromptKind::Question, u"now?")), 2);
    bool ran = false;
    Bridge().Post([&] { ran = true; });
    EXPECT_TRUE(ran) << "a post on the GUI thread runs at once";
}

// Two hundred posts from a single worker must run in the order given, each on the GUI thread.
TEST_F(BridgeTest, PostsRunOnTheGuiThreadInOrder) {
    std::vector<int> order;
    bool allOnGui = true;
    RunWorker([&] {
        for (int i = 0; i < 200; ++i)
            Bridge().Post([&, i] {
                allOnGui = allOnGui && OnGuiThread();
                order.push_back(i);
            });
    });
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnGui);
}

// While one worker's prompt is up, the step starts a second worker. It then waits with qWaitFor,
// which processes events, until all five of that worker's posts have run.
TEST_F(BridgeTest, PostsFromOtherWorkersRunWhileAPromptIsUp) {
    std::atomic<int> progress{0};
    std::thread poster;
    bool sawProgressWhileAsking = false;
    test::DialogScript script;
    script.Click(IDOK, [&](QDialog*) {
        // Another worker reports progress while this box waits for the user.
        poster = std::thread([&] {
            for (int i = 0; i < 5; ++i) Bridge().Post([&] { progress.fetch_add(1); });
        });
        sawProgressWhileAsking = QTest::qWaitFor([&] { return progress.load() == 5; });
    });
    int answer = 0;
    RunWorker([&] { answer = Bridge().Ask(MakePrompt(PromptKind::Message, u"Saving completed successfully.")); });
    // The poster thread is started inside the dialog step, so it is joined here after Ask has
    // returned.
    poster.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(sawProgressWhileAsking);
}

// Four workers ask in whatever order they reach the GUI thread. Each box is answered from its own
// text, so the result does not depend on that order. Only the last worker to finish posts the
// quit.
TEST_F(BridgeTest, ManyWorkersAskAtOnceAndEachGetsItsOwnAnswer) {
    test::DialogScript script;
    for (int i = 0; i < 4; ++i)
        script.Then([](QDialog* d) {
            // Yes for texts that end in an even digit, No otherwise.
            const QString text = FindControl<CLabel>(d, IdMessageText)->text();
            // An even final digit clicks IDOK, giving answer 1. An odd one clicks IDCANCEL, giving
            // answer 2.
            FindControl<QAbstractButton>(d, text.back().digitValue() % 2 == 0 ? IDOK : IDCANCEL)->click();
        });
    int answers[4] = {};
    std::atomic<int> finished{0};
    QEventLoop loop;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            const std::u16string text = u"question " + std::u16string(1, char16_t(u'0' + i));
            Prompt p = MakePrompt(PromptKind::Question, text.c_str());
            answers[i] = Bridge().Ask(p);
            // fetch_add returns the count before adding, so 3 means this worker is the fourth to
            // finish.
            if (finished.fetch_add(1) == 3) Bridge().Post([&] { loop.quit(); });
        });
    loop.exec();
    for (auto& w : workers) w.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], i % 2 == 0 ? 1 : 2) << i;
}

// With no handler set, Replace returns the prompt's default of 3. A CopyError handler runs on the
// GUI thread and sees the detail field, and its return value becomes the answer. The handler is
// cleared at the end so it cannot reach later tests.
TEST_F(BridgeTest, ReplaceAndCopyErrorUseTheirHandlerOrTheDefault) {
    int answer = 0;
    RunWorker([&] { answer = Bridge().Ask(MakePrompt(PromptKind::Replace, u"a.txt", 3)); });
    EXPECT_EQ(answer, 3) << "no dialog yet: the default answer";
    bool handlerOnGui = false;
    std::u16string seenDetail;
    bridge.SetPromptHandler(PromptKind::CopyError, [&](const Prompt& p) {
        handlerOnGui = OnGuiThread();
        seenDetail = p.detail;
        return 2;
    });
    RunWorker([&] {
        Prompt p = MakePrompt(PromptKind::CopyError, u"cannot copy", 0);
        p.detail = u"b.txt";
        answer = Bridge().Ask(p);
    });
    EXPECT_EQ(answer, 2);
    EXPECT_TRUE(handlerOnGui);
    EXPECT_EQ(seenDetail, u"b.txt");
    bridge.SetPromptHandler(PromptKind::CopyError, nullptr);
}

TEST_F(BridgeTest, SystemMessageStaysOnTopWithTheProgramTitle) {
    QString caption, text;
    bool onTop = false;
    // The system box is the toolkit's own: answer it once it is the modal window.
    std::function<void()> answer = [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            QTimer::singleShot(0, answer);
            return;
        }
        caption = box->windowTitle();
        text = qobject_cast<QMessageBox*>(box)->text();
        onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
        box->close();
    };
    QTimer::singleShot(0, answer);
    int result = 0;
    RunWorker([&] { result = Bridge().Ask(MakePrompt(PromptKind::SystemMessage, u"Out Of Memory")); });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(caption, g_AppTitle);
    EXPECT_EQ(text, QStringLiteral("Out Of Memory"));
    EXPECT_TRUE(onTop);
}

// There is no fixture and no event loop here, so the queued prompt is never shown. Destroying the
// bridge must release the worker, which then receives the prompt's default of 2.
TEST(BridgeEndTest, EndingTheBridgeReleasesAWaitingWorker) {
    auto bridge = std::make_unique<GuiBridge>();
    int answer = 0;
    std::thread worker([&] { answer = bridge->Ask(MakePrompt(PromptKind::Question, u"never shown", 2)); });
    // The GUI thread never runs its loop here, so the prompt stays queued.
    while (!bridge->HasWaitingWorker()) std::this_thread::yield();
    bridge.reset();
    worker.join();
    EXPECT_EQ(answer, 2);
}

}  // namespace
}  // namespace velm
