#pragma once
// The deleted-data scan of an NTFS volume: walks every MFT record along the
// $MFT run list, lists every folder and file record that still has a name (in
// use or deleted) in the found-item lists, and hangs folders and files whose
// parent folder no longer exists under the "Lost" folder.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/scan/analysis_host.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/runs.h"
#include "engine/scan/scan_mode.h"

namespace velm {

extern const char16_t kSearchingLostFoldersText[];
// What the scan says before it hands over when the $MFT's own record could
// be read neither from the $MFT nor from the $MFTMirr.
extern const char16_t kMftUnreadableText[];

// What the analysis page does before it starts the worker: loads the $MFT run
// list of the scan's volume into g_MftRunList. False when it is damaged (the
// list then holds what could be read).
bool PrepareNtfsDeletedScan();

// The worker: the scan of the scan's volume along g_MftRunList.
void NtfsDeletedScanThreadProc(AnalysisHost& host);
// The same over a given volume and $MFT run list.
void RunNtfsDeletedScan(AnalysisHost& host, const NtfsVolume& volume, const MftRunList& mft);

// The worker that a scan which finds nothing hands over to: the signature
// scan, unless a test sets another (null: the scan then ends as if it had
// found the empty "Lost" folder).
void SetNtfsSignatureScanWorker(ScanWorker worker);

// The scan's lost-folder step: the lost pass over the folders of volume 0 with
// its texts ("Assigning Lost Folders : %d/%d") and bar, then the re-sorting
// pass. parentKnown(folder) may refuse a parent that is listed (a folder
// whose record was reused); it is asked only for folders whose parent is
// listed. The host's stop flag ends the lost pass early and is cleared.
struct FolderRecord;
void SearchLostFolders(AnalysisHost& host, const std::function<bool(const FolderRecord&)>& parentKnown = {});

}  // namespace velm
