#pragma once
// Cooperative control of worker threads: pause gate, cancel flag and the
// check-in call that workers make at their loop boundaries (and ReadSectors
// makes on every call). Cancel unwinds the worker by throwing WorkerCancelled
// out of CheckIn, so whatever the worker holds is freed by its destructors.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velm {

struct WorkerCancelled {};

class WorkerControl {
public:
    void Pause();
    void Resume();
    void Cancel();  // also releases a paused worker so that it can unwind
    void Reset();   // clears pause and cancel before a new run
    bool IsPaused() const { return paused_.load(std::memory_order_acquire); }
    bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // True while the worker waits at the pause gate: it then touches nothing.
    bool IsParked() const { return parked_.load(std::memory_order_acquire); }
    // Waits while paused; throws WorkerCancelled once cancelled.
    void CheckIn();

private:
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> parked_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// The control of the worker running on this thread; null on any other thread.
WorkerControl* CurrentWorkerControl();
// CheckIn on this thread's worker control; nothing on a thread without one.
void CheckInWorker();

// One worker thread with its control. Destroying a running worker cancels it
// and waits for it to unwind.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts body on a new thread; false when a run is still going on.
    // onEnd runs on the worker thread after body, also after a cancel.
    bool Start(std::function<void()> body, std::function<void()> onEnd = {});
    bool Running() const { return running_.load(std::memory_order_acquire); }
    bool WasCancelled() const { return wasCancelled_.load(std::memory_order_acquire); }
    WorkerControl& Control() { return control_; }
    // Cancels and waits for the thread to end.
    void Stop();
    // Waits for the thread to end (it must end by itself).
    void Join();

private:
    WorkerControl control_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> wasCancelled_{false};
};

}  // namespace velm
