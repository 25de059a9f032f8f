/*
 * Lets worker threads run work and ask questions on the GUI thread. Enqueue appends a task under
 * the mutex and wakes the GUI thread once per batch, through a descriptor watched by a
 * QSocketNotifier or, with none open, a queued invocation. RunNextTask runs one task per wake. Ask
 * blocks a worker until ShowPrompt, through a registered handler or a built-in dialog, answers its
 * prompt. The destructor answers every waiting ask with its default and waits for those workers to
 * leave.
 */
#include "gui/gui_bridge.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>

#include "gui/app_state.h"
#include "gui/message_boxes.h"
#include "gui/open_with.h"
#include "storage/source_state.h"

namespace velm {

struct GuiBridge::PendingAsk {
    Prompt prompt;
    // answer and done are read and written only under mutex_.
    int answer = -1;
    bool done = false;
};

// The constructing thread is taken as the GUI thread; OnGuiThread compares against it.
GuiBridge::GuiBridge() : guiThread_(std::this_thread::get_id()) {
    if (wake_.IsOpen()) {
        wakeNotifier_ = new QSocketNotifier(wake_.Descriptor(), QSocketNotifier::Read, this);
        connect(wakeNotifier_, &QSocketNotifier::activated, this, &GuiBridge::RunNextTask);
    }
}

GuiBridge::~GuiBridge() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    for (PendingAsk* ask : waiting_) {
        // A released worker returns the prompt's default, as if the prompt had been dismissed.
        ask->answer = ask->prompt.defaultAnswer;
        ask->done = true;
    }
    waiting_.clear();
    // Dropping the queued tasks also drops the ones that would show these prompts and that refer
    // to asks on worker stacks.
    tasks_.clear();
    answered_.notify_all();
    // The released workers still use the lock on their way out.
    left_.wait(lock, [this] { return workersInAsk_ == 0; });
    lock.unlock();
    delete wakeNotifier_;
}

void GuiBridge::Wake() {
    if (!wake_.IsOpen()) {  // no descriptor to be had: the toolkit's own queue
        // RunNextTask is invoked by name, so it must stay invokable through the meta-object
        // system.
        QMetaObject::invokeMethod(this, "RunNextTask", Qt::QueuedConnection);
        return;
    }
    wake_.Signal();
}

void GuiBridge::Enqueue(std::function<void()> task) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        tasks_.push_back(std::move(task));
        // Only the first of several Enqueue calls before a run wakes the GUI thread. RunNextTask
        // then wakes again while tasks remain.
        post = !runPosted_;
        runPosted_ = true;
    }
    if (post) Wake();
}

// One task per call, so that a task that runs a dialog (a nested event loop)
// does not hold back the tasks posted after it: the next wake is already
// pending when it starts.
void GuiBridge::RunNextTask() {
    // Cleared before the queue is read, so a signal sent afterwards stays pending.
    wake_.Clear();
    std::function<void()> task;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
            runPosted_ = false;
            return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
        more = !tasks_.empty();
        // Stays true while tasks remain, because the wake just below covers them.
        runPosted_ = more;
    }
    if (more) Wake();
    // Runs outside the lock, so the task may itself call Enqueue or Ask.
    if (task) task();
}

void GuiBridge::Post(std::function<void()> task) {
    if (!task) return;
    if (OnGuiThread()) {
        // On the GUI thread the task runs at once, ahead of any queued tasks.
        task();
        return;
    }
    Enqueue(std::move(task));
}

int GuiBridge::Ask(const Prompt& prompt) {
    // Shown directly so that the GUI thread never waits on its own queue.
    if (OnGuiThread()) return ShowPrompt(prompt);

    PendingAsk ask;
    ask.prompt = prompt;
    {
        std::lock_guard lock(mutex_);
        // Once closing has begun, the default is returned without showing anything.
        if (closing_) return prompt.defaultAnswer;
        waiting_.push_back(&ask);
        ++workersInAsk_;
    }
    // Capturing ask by reference is sound because the worker stays blocked until done is set. The
    // destructor sets done only after clearing the queue.
    Enqueue([this, &ask] {
        Prompt copy;
        {
            std::lock_guard lock(mutex_);
            copy = ask.prompt;
        }
        const int answer = ShowPrompt(copy);
        std::lock_guard lock(mutex_);
        // If the destructor has already answered, its default stands and the shown answer is
        // dropped.
        if (ask.done) return;  // released by the bridge's end meanwhile
        ask.answer = answer;
        ask.done = true;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), &ask), waiting_.end());
        answered_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups.
    answered_.wait(lock, [&] { return ask.done; });
    --workersInAsk_;
    // Wakes the destructor, which waits for this count to reach zero.
    left_.notify_all();
    return ask.answer;
}

bool GuiBridge::HasWaitingWorker() {
    std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

void GuiBridge::SetPromptHandler(PromptKind kind, PromptHandler handler) {
    // An empty handler removes the registration, restoring the built-in behaviour.
    if (handler)
        handlers_[kind] = std::move(handler);
    else
        handlers_.erase(kind);
}

int GuiBridge::ShowPrompt(const Prompt& prompt) {
    // A registered handler takes precedence over the built-in dialog for its kind.
    if (auto it = handlers_.find(prompt.kind); it != handlers_.end()) return it->second(prompt);
    const QString text = QString::fromStdU16String(prompt.text);
    switch (prompt.kind) {
        case PromptKind::Message: return ShowMessage(text);
        case PromptKind::Question: return AskQuestion(text) ? IDOK : IDCANCEL;
        case PromptKind::BadSector: {
            SectorsBadStatusAction box;
            if (box.DoModal() != IDOK) return -1;  // closed: the previous answer stays
            return g_BadSectorDecision.load();
        }
        case PromptKind::SystemMessage: {
            const QString caption = prompt.caption.empty() ? g_AppTitle : QString::fromStdU16String(prompt.caption);
            QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.exec();
            return IDOK;
        }
        case PromptKind::ChooseProgram: return ChooseProgramToOpen(QString::fromStdU16String(prompt.detail));
        case PromptKind::Replace:
        // These kinds have no built-in dialog; without a handler they return defaultAnswer.
        case PromptKind::CopyError: break;
    }
    return prompt.defaultAnswer;
}

}  // namespace velm
