#pragma once
// Save Log and Load Log as the pages start them: the file chooser, the
// messages, the writer's worker and what the pages own of a log's state.
//
// A page that offers Save Log calls SaveScanLogThreadProc(this) and, before it lets the
// lists change or frees them (ticks, renames, Back, exit), waits with
// AwaitScanLogWriter() or refuses while ScanLogWriterRunning(): the writer
// reads the lists on its worker. The result page saves as
// SavedFromResultView, any other page (the partition list) as
// SavedFromPartitionList, which also makes g_WizardPage PartitionList.
//
// Load Log: the source page sets g_ReplayingScanLog, calls
// LoadScanLog(this, ...) and, when it returns true, runs the analysis page
// (and, for a range scan, g_RangeScan, the partition list after it) as if an
// analysis had been started; the scan worker then replays the log. For a
// range scan the partition list finds the logged item text in
// g_SourcePartitionName and its file systems in g_FileSystemListHead. A log
// saved from the partition list replays its candidates, and the list waits
// for the user's choice as after a search. A log saved from the result page
// replays its records in the first pass and holds no candidates: the list
// chooses the item LoggedFileSystemToAnalyse() (engine/scan_log/scan_log.h) names and
// starts pass 1 by itself, without selecting the volume again (the log
// restored it), which ends on the result page. The list's Back clears
// g_ReplayingScanLog, as the result page's does.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace velm {

// The file chooser: Qt's save or open dialog with the "*.zvrt" filter. A
// test may put its own; nullopt means cancelled.
using ScanLogPicker = std::function<std::optional<QString>(QWidget* parent, bool save)>;
void SetScanLogPicker(ScanLogPicker picker);

// Asks for a file name and writes the log on a worker
// of its own; the owner is repainted when it ends. Does nothing while a log
// is being written.
void SaveScanLogThreadProc(QWidget* owner);
bool ScanLogWriterRunning();
// Waits, the windows answering, until no log is being written. GUI thread.
void AwaitScanLogWriter();

// Load Log up to the analysis: asks for a log, reads and checks all of
// it against the source selected on the source page (sourceSelected: a disk,
// one of its partitions or a drive is chosen, and the device path names it):
// the disk's model, a drive for a drive's log, and the logged volume found on
// it (ScanLogVolumeOnSource: its place, its layout and a sample of its items). Only then it makes the log the program's
// state, including the wizard's mode (g_RecoveryKind) and g_WholeDiskMode, with the selected device as the one the
// replay reads. False (after its message, if any) when nothing was loaded; nothing changed then.
bool LoadScanLog(QWidget* owner, bool sourceSelected);

}  // namespace velm
