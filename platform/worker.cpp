/*
 * Lets a worker thread be paused and cancelled from another thread. WorkerControl keeps the flags,
 * which the worker reads at each CheckIn, waiting on the condition variable while paused and
 * throwing WorkerCancelled once cancelled. WorkerThread runs the body with a thread-local pointer
 * to its control set, so CheckInWorker reaches it from code that is not handed the control.
 */
#include "platform/worker.h"

namespace velm {
namespace {
thread_local WorkerControl* t_control = nullptr;
}

void WorkerControl::Pause() { paused_.store(true, std::memory_order_release); }

void WorkerControl::Resume() {
    {
        std::lock_guard lock(mutex_);
        // Storing under the mutex closes the gap between the waiting worker's test and its sleep,
        // so the notify that follows cannot be lost.
        paused_.store(false, std::memory_order_release);
    }
    wake_.notify_all();
}

void WorkerControl::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void WorkerControl::Reset() {
    std::lock_guard lock(mutex_);
    paused_.store(false, std::memory_order_release);
    cancelled_.store(false, std::memory_order_release);
}

void WorkerControl::CheckIn() {
    // The unlocked load keeps a check-in cheap while no pause is set.
    if (paused_.load(std::memory_order_acquire)) {
        std::unique_lock lock(mutex_);
        parked_.store(true, std::memory_order_release);
        wake_.wait(lock, [this] { return !paused_.load() || cancelled_.load(); });
        parked_.store(false, std::memory_order_release);
    }
    // Cancel also wakes a paused worker, which then throws here.
    if (cancelled_.load(std::memory_order_acquire)) throw WorkerCancelled{};
}

WorkerControl* CurrentWorkerControl() { return t_control; }

void CheckInWorker() {
    if (t_control) t_control->CheckIn();
}

WorkerThread::~WorkerThread() { Stop(); }

bool WorkerThread::Start(std::function<void()> body, std::function<void()> onEnd) {
    if (running_.load()) return false;
    // A thread that has finished but was never joined is joined before the next run.
    if (thread_.joinable()) thread_.join();
    control_.Reset();
    wasCancelled_.store(false);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this, body = std::move(body), onEnd = std::move(onEnd)] {
        t_control = &control_;
        // Any exception from body other than WorkerCancelled leaves the thread uncaught and ends
        // the program through std::terminate.
        try {
            body();
        } catch (const WorkerCancelled&) {
            wasCancelled_.store(true, std::memory_order_release);
        }
        t_control = nullptr;
        if (onEnd) onEnd();
        // Cleared only after onEnd, so Running stays true while onEnd runs.
        running_.store(false, std::memory_order_release);
    });
    return true;
}

void WorkerThread::Stop() {
    control_.Cancel();
    Join();
}

void WorkerThread::Join() {
    if (thread_.joinable()) {
        // When called from the worker thread itself, for example from onEnd, it returns without
        // joining, because a thread cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id()) return;
        thread_.join();
    }
}

}  // namespace velm
