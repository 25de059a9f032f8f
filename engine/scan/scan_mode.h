#pragma once
// The wizard's choices that the scan workers read: whether the run is a
// partition search over a typed range and which pass of it, whether a scan
// log is replayed instead of scanning, the partition-list item chosen for
// the second pass, and the file system whose records the result shows.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "engine/scan/analysis_host.h"

namespace velm {

struct SourceFootprint;  // storage/source_files.h

extern std::atomic<int> g_RangeScan;         // "Partition Data Recovery": the area is a typed sector range
extern std::atomic<int> g_PartitionPass;     // 0 the search, 1 the chosen file system
extern std::atomic<int> g_ReplayingScanLog;  // the lists come from a scan log
// The text of the partition-list item the user chose (GUI thread writes it
// before the second pass starts).
extern std::u16string g_SourcePartitionName;
// The file system whose records the result browser shows and saves (a folder
// record's volumeIndex).
extern std::atomic<int> g_CurrentVolumeIndex;

// What the source reads in this run, for the check of every write: the
// range picked (a partition, a drive, a scan log's volume) or, in a
// partition search, the whole disk, since a file system found there may
// reach past the range on either side.
SourceFootprint RunSourceFootprint();

// Forgets the result of a run: both found lists, the candidates and file
// systems of a signature scan (outside a partition search, whose file
// systems the partition list still offers), the file system the result
// showed and the replay flag. Every way out of a result ends here, so that
// the next run lists what its own source and mode hold.
void ClearScanResult();

// RecoveryAnalysis::ReplayScanLog, which rebuilds the lists (or candidates)
// from the scan log that Load Log committed (engine/scan_log/scan_log.h). False, after
// its message, when the log could not be opened or did not read whole.
bool ReplayScanLog(AnalysisHost& host);

// The file-system number in a partition-list item's text: the decimal number
// before " -" after its first 12 characters; 0 when there is none or when
// it does not fit the records' 16-bit volume number.
int FileSystemNumberFromPartitionName(std::u16string_view text);

// What a deleted-data scan says when the volume's own structures are too
// damaged and it goes on with the formatted scan instead.
extern const char16_t kSwitchToFormattedText[];

// The worker that a deleted-data scan which found nothing hands over to; a
// test may put another in (null: none).
class HandOverWorker {
public:
    explicit HandOverWorker(ScanWorker worker) : worker_(std::move(worker)) {}
    void Set(ScanWorker worker);
    ScanWorker Get() const;

private:
    mutable std::mutex mutex_;
    ScanWorker worker_;
};

// The hand-over of a deleted-data scan that found nothing: it says so, starts
// the elapsed-time clock again with totalSizeCaption on the page, and the
// analysis goes on with next. setFormattedFlag: the run counts as a formatted
// scan from now on (g_FormattedScan). why, when given, is said first: why the
// volume's own structures could not be read. Without next the scan ends at
// once as a finished deleted-data scan (the stop flag).
void HandOverToFormattedScan(AnalysisHost& host, ScanWorker next, const char16_t* totalSizeCaption,
                             bool setFormattedFlag, const char16_t* why = nullptr);

// A step's count text: format with "%lld" for done and for total.
std::u16string CountedText(const char* format, long long done, long long total);

}  // namespace velm
