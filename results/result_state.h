#pragma once
// What the result page shares with the saving dialogs and their workers: the
// result tree whose ticks are saved, the file system whose records are shown,
// and waiting for a worker without blocking the GUI thread.
#include <atomic>
#include <cstdint>
#include "engine/scan/scan_mode.h"

#include "engine/found/result_tree.h"

namespace velm {

class WorkerThread;

// The tree of the live result page (or of a test); the size evaluation, the
// target dialog and the save worker read its ticks and selection totals.
extern std::atomic<ResultTree*> g_ResultTree;
// The file-system number whose folders the result page shows and saves.
// g_CurrentVolumeIndex belongs to the engine (scan_mode.h).

// The worker that copies one found file out of the source, for the preview
// pane or for the search dialog's Open, while it runs; null otherwise. The
// copy uses the save's program-wide state (its byte count, Skip, Stop), so
// nothing else that copies starts while it is set.
extern std::atomic<WorkerThread*> g_PreviewThread;
// The search dialog's search worker and its Select/Unselect All worker while
// they run, null otherwise.
extern std::atomic<WorkerThread*> g_SearchThread;
// The result page's tree fill from its start until the page has taken in the
// filled tree, null otherwise: the tree is busy meanwhile.
extern std::atomic<WorkerThread*> g_FillTreeThread;
// The result page's list filler and its select and deselect workers from
// their start until the page has taken in what they did, null otherwise; the
// clicks on the tree and the list are refused while one is set.
extern std::atomic<WorkerThread*> g_FillListThread;
extern std::atomic<WorkerThread*> g_SelectFilesThread;
extern std::atomic<WorkerThread*> g_DeselectFilesThread;
// The result page whose tree is carrying out a click on a check box
// (CheckTreeItemThreadProc), null otherwise: no other click starts meanwhile.
extern std::atomic<const void*> g_CheckTreeItemThread;
extern std::atomic<WorkerThread*> g_SelectAllResultsThread;

// True while a save request must not start: a preview or an Open copy runs
// (g_PreviewThread), or Select/Unselect All is still writing the ticks
// (g_SelectAllResultsThread). Every way to a save asks it and does nothing
// while it holds.
bool SaveRefused();

// Waits in an event loop until worker has ended, so that a worker waiting for
// a prompt still gets its answer, then joins it.
void AwaitWorker(WorkerThread& worker);

}  // namespace velm
