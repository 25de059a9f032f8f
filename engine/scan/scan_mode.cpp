/*
 * Holds the run-wide scan flags and the steps that hand over or forget a scan's result.
 * HandOverToFormattedScan stops both timers, tells the user, restarts the clock under a new
 * caption and queues the next worker on the host. ClearScanResult frees the found lists and,
 * outside a range scan, the candidates. The remaining helpers parse a partition-list item's number
 * and format a step's count text.
 */
#include "engine/scan/scan_mode.h"

#include <cstdio>
#include <cstring>

#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/scan/sector_search.h"
#include "platform/bridge.h"
#include "storage/source_files.h"

namespace velm {

const char16_t kSwitchToFormattedText[] =
    u"Switching to Formatted data recovery for Lost files && folders. This will take long time.";

std::atomic<int> g_RangeScan{0};
std::atomic<int> g_PartitionPass{0};
std::atomic<int> g_ReplayingScanLog{0};
std::u16string g_SourcePartitionName;
std::atomic<int> g_CurrentVolumeIndex{0};

SourceFootprint RunSourceFootprint() {
    // In a range scan an empty SourceSectors is passed instead of the picked range, the case the
    // header describes as the whole disk.
    return CurrentSourceFootprint(g_RangeScan.load() ? SourceSectors{} : PickedSourceSectors());
}

void HandOverWorker::Set(ScanWorker worker) {
    std::lock_guard lock(mutex_);
    worker_ = std::move(worker);
}

ScanWorker HandOverWorker::Get() const {
    std::lock_guard lock(mutex_);
    return worker_;
}

void HandOverToFormattedScan(AnalysisHost& host, ScanWorker next, const char16_t* totalSizeCaption,
                             bool setFormattedFlag, const char16_t* why) {
    // With no worker to hand over to, the run ends here as a stop request and no message is shown.
    if (!next) {
        EndAnalysis(host, AnalysisEnd::StopRequested);
        return;
    }
    // The clock stands still while the messages wait for their answers: the
    // formatted scan's time starts once they are answered.
    host.StopTimer(AnalysisTimer::ActivityBar);
    host.StopTimer(AnalysisTimer::Clock);
    if (why) TellUser(why);
    TellUser(kSwitchToFormattedText);
    host.SetControlText(AnalysisControl::TotalSizeCaption, totalSizeCaption);
    host.SetLabelFont(AnalysisControl::TotalSizeCaption, LabelFont{u"Arial", 9, true, true});
    // The clock restarts with a one-second tick and a reset count only after both messages.
    host.StartTimer(AnalysisTimer::Clock, 1000);
    host.RestartClock();
    // The flag is set before HandOver, so the next worker already sees the run as a formatted
    // scan.
    if (setFormattedFlag) g_FormattedScan = 1;
    host.HandOver(std::move(next));
}

void ResetScanCandidates() {
    FreeAllCandidates();
    g_IndexRecordCount = 0;
    g_BootCandidateCount = 0;
    g_FileSystemCount = 0;
}

void ClearScanResult() {
    FreeFolderList();
    FreeFileList();
    // In a partition search the candidates and file systems stay, because the partition list still
    // offers them for the second pass.
    if (!g_RangeScan.load()) ResetScanCandidates();
    g_CurrentVolumeIndex = 0;
    g_ReplayingScanLog = 0;
}

// Example: 12 prefix characters followed by " 17 - NTFS" give rest " 17 - NTFS". dash is 3, digits
// is " 17", the leading space is skipped and 17 is returned. A space after a digit, or a non-digit
// before any digit, stops the loop.
int FileSystemNumberFromPartitionName(std::u16string_view text) {
    if (text.size() <= 12) return 0;
    const std::u16string_view rest = text.substr(12);
    const size_t dash = rest.find(u" -");
    const std::u16string_view digits = rest.substr(0, dash);
    int number = 0;
    bool any = false;
    for (char16_t c : digits) {
        if (c == u' ' && !any) continue;
        if (c < u'0' || c > u'9') break;
        any = true;
        number = number * 10 + (c - u'0');
        // Records keep the number in 16 bits.
        if (number > 32767) return 0;
    }
    return any ? number : 0;
}

std::u16string CountedText(const char* format, long long done, long long total) {
    char text[128];
    // snprintf cuts the text at 127 characters. Each byte is then widened to one UTF-16 unit.
    std::snprintf(text, sizeof text, format, done, total);
    return std::u16string(text, text + std::strlen(text));
}

}  // namespace velm
