#pragma once
// What the result page shares with the saving dialogs and their workers: the
// result tree whose ticks are saved, the file system whose records are shown,
// and waiting for a worker without blocking the GUI thread.
#include <atomic>
#include <cstdint>
#include "engine/scan_mode.h"

#include "engine/result_tree.h"

namespace velm {

class WorkerThread;

// The tree of the live result page (or of a test); the size evaluation, the
// target dialog and the save worker read its ticks and selection totals.
extern std::atomic<ResultTree*> g_ResultTree;
// The file-system number whose folders the result page shows and saves.
// g_CurrentVolumeIndex belongs to the engine (scan_mode.h).

// Waits in an event loop until worker has ended, so that a worker waiting for
// a prompt still gets its answer, then joins it.
void AwaitWorker(WorkerThread& worker);

}  // namespace velm
