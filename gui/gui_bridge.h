#pragma once
// The bridge between workers and the user on the GUI thread. Post runs a task
// on the GUI thread; Ask shows the prompt's dialog there and blocks a worker
// until the user answers. Called on the GUI thread, both act directly.
// Everything a worker hands over passes through the bridge's own lock, and
// the GUI thread is woken through a file descriptor of its own, so no data
// of the program crosses threads inside the toolkit.
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bridge.h"

class QSocketNotifier;

namespace velm {

class GuiBridge final : public QObject, public UserBridge {
    Q_OBJECT
public:
    // Build it on the GUI thread.
    GuiBridge();
    // Releases workers still waiting (each gets its prompt's defaultAnswer)
    // and returns once they have left the bridge.
    ~GuiBridge() override;

    void Post(std::function<void()> task) override;
    int Ask(const Prompt& prompt) override;

    // Shows a prompt of this kind instead of the built-in dialog (the replace
    // and copy-error prompts come with the pages that raise them). Without a
    // handler those two answer their defaultAnswer. GUI thread.
    using PromptHandler = std::function<int(const Prompt&)>;
    void SetPromptHandler(PromptKind kind, PromptHandler handler);

    // The built-in dialog of a prompt, run on the GUI thread.
    int ShowPrompt(const Prompt& prompt);
    bool OnGuiThread() const { return std::this_thread::get_id() == guiThread_; }
    // True while a worker waits for an answer.
    bool HasWaitingWorker();

private slots:
    void RunNextTask();

private:
    void Enqueue(std::function<void()> task);
    void Wake();

    int wakeFd_ = -1;
    QSocketNotifier* wakeNotifier_ = nullptr;
    const std::thread::id guiThread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable left_;  // a worker left Ask
    int workersInAsk_ = 0;
    std::deque<std::function<void()>> tasks_;
    bool runPosted_ = false;
    bool closing_ = false;
    std::map<PromptKind, PromptHandler> handlers_;  // GUI thread only
    struct PendingAsk;
    std::deque<PendingAsk*> waiting_;
};

}  // namespace velm
