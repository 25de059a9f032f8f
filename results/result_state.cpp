/*
 * Defines the result page's shared tree pointer and worker pointers, each starting null, along
 * with the save-refusal test and the event-pumping wait on a worker.
 */
#include "results/result_state.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "platform/worker.h"

namespace velm {

std::atomic<ResultTree*> g_ResultTree{nullptr};
std::atomic<WorkerThread*> g_PreviewThread{nullptr};
std::atomic<WorkerThread*> g_SearchThread{nullptr};
std::atomic<WorkerThread*> g_FillTreeThread{nullptr};
std::atomic<WorkerThread*> g_FillListThread{nullptr};
std::atomic<WorkerThread*> g_SelectFilesThread{nullptr};
std::atomic<WorkerThread*> g_DeselectFilesThread{nullptr};
std::atomic<const void*> g_CheckTreeItemThread{nullptr};
std::atomic<WorkerThread*> g_SelectAllResultsThread{nullptr};

bool SaveRefused() { return g_PreviewThread.load() != nullptr || g_SelectAllResultsThread.load() != nullptr; }

void AwaitWorker(WorkerThread& worker) {
    while (worker.Running()) {
        // Each pass handles pending events for at most 20 ms before checking the worker again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Checking again skips the 1 ms sleep once the worker has ended during event handling.
        if (worker.Running()) QThread::msleep(1);
    }
    // Join is reached only after Running turns false, so the GUI thread never blocks on a running
    // worker.
    worker.Join();
}

}  // namespace velm
