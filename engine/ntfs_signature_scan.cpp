/*
 * Runs the NTFS signature scan as a worker in five steps that share the state SignatureScan keeps,
 * so Run must call them in order. Step 1 reads the source area block by block and keeps "FILE"
 * records as folder and file candidates, "INDX" records as index record nodes and NTFS boot
 * sectors as boot candidates. Step 2 rereads each index record and hands its folder entries to
 * IndexEntryMatcher, giving folders their own ids; step 3 numbers the files and folders still
 * without one. Step 4 turns the boot candidates that are not backup copies (or the scan's volume
 * geometry when none were found) into ranges, and lists as a file system each range that proves at
 * least one folder; step 5 places the folders left over.
 */
#include "engine/ntfs_signature_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "engine/candidates.h"
#include "engine/dump_selected_file_system.h"
#include "engine/ntfs_runs.h"
#include "engine/scan_mode.h"
#include "engine/sector_search.h"
#include "engine/volume_geometry.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// ---- what single sectors and records yield ----

bool IsNtfsBootSector(const uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA && std::memcmp(sector + 3, "NTFS", 4) == 0;
}

bool LooksLikeFileRecord(const uint8_t* bytes) {
    if (std::memcmp(bytes, "FILE", 4) != 0) return false;
    const uint32_t size = LoadLE16(bytes + 0x1C);
    // The working size is the 16-bit field at 0x1C: 1024 or 4096 pass, while 1000 (not a multiple
    // of 512) and 32768 fail.
    if (size < 512 || size > 16384 || size % 512) return false;
    // For a 512-byte record this still compares bytes 1022/1023, which lie past the record; that
    // is why the caller must always supply 1024 bytes.
    return bytes[510] == bytes[1022] && bytes[511] == bytes[1023];
}

ScannedRecord ExamineFileRecord(uint8_t* record, size_t length) {
    ScannedRecord r;
    uint32_t parent = 0;
    // GetScanRecordName fills times, parent and name; its result alone decides whether the record
    // yields anything, apart from the root case below.
    const int named = GetScanRecordName(record, length, r.times, parent, r.name);
    // 0 is also the answer for the root folder ("." under itself), which is
    // kept: its index allocation ties its volume's folders to a boot sector.
    if (!named && !(r.name == u"." && parent == 5)) return r;
    r.parentId = parent;
    const RecordBytes bytes(record, RecordWorkingSize(record, length));
    const uint8_t flags = record[0x16];
    // The flags at 0x16 are the record's in-use bit (1) and directory bit (2): 3 is a live folder
    // and 2 a deleted one; every other value is taken as a file, counted as deleted only when the
    // flags are 0.
    if (flags == 3 || flags == 2) {
        r.kind = ScannedRecord::Kind::Folder;
        r.deleted = flags == 2 ? 'y' : 'n';
        r.ownId = GetFolderOwnId(bytes);
        const uint64_t lcn = GetIndexAllocationLcn(bytes.size(), bytes);
        // An LCN beyond 32 bits is stored as 0, which step 4 treats as a folder without an index
        // allocation.
        r.indexAllocationLcn = lcn <= UINT32_MAX ? uint32_t(lcn) : 0;
        return r;
    }
    uint64_t size = 0;
    GetDataSize(bytes, size);
    // A size that is negative read as a signed 64-bit number makes the record yield nothing.
    if (int64_t(size) < 0) return r;
    r.kind = ScannedRecord::Kind::File;
    r.deleted = flags == 0 ? 'y' : 'n';
    r.size = size;
    // A 0 from SystemFileMftNumber leaves the file for step 3 to number.
    r.mftNumber = SystemFileMftNumber(r.name.c_str());
    return r;
}

void ForEachIndexFolderEntry(std::span<const uint8_t> record,
                             const std::function<void(const IndexFolderEntry&)>& visit) {
    // The 32-bit value at 0x20 counts bytes in use from the index header at 0x18, hence the +
    // 0x18: 0x3E8 in use gives 0x400, clamped to the span's length.
    const size_t size = std::min<uint64_t>(record.size(), uint64_t(ReadU32(record, 0x20)) + 0x18);
    uint64_t entry = 0x18 + uint64_t(ReadU32(record, 0x18));
    // Keeps the name-length byte at 0x50 inside the used size before it is read.
    while (entry + 0x50 < size) {
        const uint8_t* e = record.data() + entry;
        // Only entries whose 32-bit flags at 0x48 have bit 0x10000000 set count as folder entries;
        // the others are stepped over.
        if (LoadLE32(e + 0x48) & 0x10000000) {
            const size_t units = e[0x50];
            // The name is units UTF-16 units from 0x52: 8 units need entry + 0x52 + 16 to lie
            // within the used size.
            if (units == 0 || entry + 0x52 + 2 * units > size) return;
            const std::u16string name = ReadNtfsName(record, size_t(entry) + 0x52, units);
            IndexFolderEntry folder;
            // Only the low 32 bits of the 64-bit references are kept, so the sequence number is
            // dropped.
            folder.mftReference = LoadLE32(e);
            folder.parentId = LoadLE32(e + 0x10);
            folder.created = LoadLE64(e + 0x18);
            // The view points into the local name, which lives only until this entry's visit
            // returns; visit must copy anything it keeps.
            folder.name = name;
            visit(folder);
        }
        // The walk follows entry lengths without checking the last-entry flag, which is how stale
        // entries behind the end entry are reached.
        const uint16_t step = LoadLE16(e + 8);
        if (step == 0) return;
        entry += step;
    }
}

}  // namespace velm

namespace velm {

bool IndexAllocationProvesOwner(const FileSystemRange& range, uint32_t lcn, uint32_t ownId,
                                std::vector<uint8_t>& sector, const SectorSource& read) {
    // The cluster is counted from the range's start: start 2048, 8 sectors per cluster and LCN 100
    // read sector 2848. sector must hold at least one sector.
    const uint64_t at = range.start + uint64_t(range.sectorsPerCluster) * lcn;
    read(at, sector.data());
    const RecordBytes bytes(sector);
    if (!IsIndexRecord(bytes)) return false;
    uint32_t owner = 0, vcn = 0;
    return GetIndexRecordOwner(bytes, owner, vcn) && owner == ownId;
}

int InnermostRange(const std::vector<FileSystemRange>& systems, uint64_t sector) {
    int best = -1;
    for (size_t k = 0; k < systems.size(); ++k)
        if (systems[k].Holds(sector) && (best < 0 || systems[k].start > systems[size_t(best)].start)) best = int(k);
    return best;
}

}  // namespace velm

// ---- the worker ----

namespace velm {

// Texts shown in the step label as each step begins.
const char16_t kNtfsStep1Text[] = u"Step 1/5 :- Searching MFTs, Index Allocations signatures. Please Wait...";
const char16_t kNtfsStep2Text[] = u"Step 2/5 :- Assigning MFT Numbers to Folders. Please Wait...  ";
const char16_t kNtfsStep3Text[] = u"Step 3/5 :- Assigning MFT Numbers to Files. Please Wait...  ";
const char16_t kNtfsStep4Text[] = u"Step 4.1/5 :- Analysing File System. Please Wait...  ";

namespace {

// One request per MiB: the medium, not the request count, sets the pace.
constexpr uint32_t kBlockBytes = 2048 * 512;
// Step 2's first read of an index record: 4096 bytes, or one sector when sectors are larger; a
// longer record is read again whole.
constexpr uint32_t kIndexReadBytes = 8 * 512;
// Index records claiming more than 64 KiB in use are skipped.
constexpr uint32_t kMaxIndexRecordBytes = 0x10000;

template <class Node>
std::vector<Node*> ToVector(Node* head) {
    std::vector<Node*> nodes;
    for (Node* n = head; n; n = n->next) nodes.push_back(n);
    return nodes;
}

class SignatureScan {
public:
    explicit SignatureScan(AnalysisHost& host)
        : host_(host), device_(SelectedDevicePath()), sectorBytes_(SourceSectorSize()) {
        progress_.callCounter = &counter_;
        progress_.kind = 'e';
    }

    // Each step's stop is cleared before the next starts, so a stop cuts short only the step it
    // came in; the later steps still run on what was gathered.
    void Run() {
        ResetScanCandidates();
        g_CurrentVolumeIndex = 1;
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep1Text);
        Search();
        ClearStop();
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep2Text);
        // Taken after step 1 so it holds every folder candidate; steps 2 to 5 share this vector.
        folders_ = ToVector(g_FolderCandidateHead);
        AssignFolderIds();
        ClearStop();
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep3Text);
        NumberAll();
        ClearStop();
        FileSystems();
        ClearStop();
        AssignLeftoverFolders(folders_, systems_);
    }

private:
    bool Stopped() const { return host_.flags.stopRequested.load() != 0; }
    void ClearStop() { host_.flags.stopRequested = 0; }
    void Bar(uint64_t done, uint64_t total) {
        // Percent is capped at 100 and is 100 for a total of 0: done 3 of 7 gives 42. Only a
        // changed percent reaches the host.
        const int percent = total ? int(std::min<uint64_t>(100, done * 100 / total)) : 100;
        if (percent != lastPercent_) host_.SetProgressBar(lastPercent_ = percent);
    }
    // One count text per percent of the bar, and the last one.
    void CountText(const char* format, long long done, long long total) {
        const int percent = total > 0 ? int(std::min<long long>(100, done * 100 / total)) : 100;
        // Repeats within one percent are dropped, but the final count (done == total) is always
        // shown.
        if (percent == lastTextPercent_ && done != total) return;
        lastTextPercent_ = percent;
        host_.SetControlText(AnalysisControl::SectorText, CountedText(format, done, total));
    }
    void ReadAt(uint64_t sector, uint32_t count, uint8_t* buffer) {
        ReadSectors(device_.c_str(), sector, count, buffer);
    }

    // Step 1: every sector of the area.
    void Search() {
        SearchSourceArea(host_, sectorBytes_, kBlockBytes, progress_,
                         [&](const uint8_t* p, size_t available, uint64_t sector) {
                             if (!Examine(p, available, sector)) return;
                             progress_.detailsHidden = host_.DetailsHidden();
                             progress_.position = sector;
                             progress_.folders = uint32_t(g_FolderCandidateCount);
                             progress_.files = uint32_t(g_FileCandidateCount);
                             progress_.indexRecords = uint32_t(g_IndexRecordCount);
                             host_.UpdateProgress(progress_);
                         });
    }

    // One sector; false when it is skipped without a progress report (a
    // "FILE" signature that fails the record test).
    bool Examine(const uint8_t* p, size_t available, uint64_t sector) {
        // Candidates keep 32-bit sectors; what lies beyond cannot be recorded.
        const bool recordable = sector <= UINT32_MAX;
        // A "FILE" signature never falls through to the "INDX" or boot-sector tests.
        if (std::memcmp(p, "FILE", 4) == 0) return recordable ? TakeFileRecord(p, available, sector) : false;
        if (std::memcmp(p, "INDX", 4) == 0) {
            uint32_t owner = 0, vcn = 0;
            // The owner and VCN are read from at most the first 512 bytes that the block holds.
            if (recordable && GetIndexRecordOwner(RecordBytes(p, std::min<size_t>(512, available)), owner, vcn)) {
                indexes_.push_back({uint32_t(sector), owner, vcn, 0xFFFFFFFF, nullptr});
                ++g_IndexRecordCount;
            }
        } else if (recordable && IsNtfsBootSector(p)) {
            NtfsBootCandidate boot{};
            if (ReadNtfsBootCandidate(p, sectorBytes_, uint32_t(sector), boot)) {
                boots_.push_back(boot);
                ++g_BootCandidateCount;
            }
        }
        return true;
    }

    bool TakeFileRecord(const uint8_t* p, size_t available, uint64_t sector) {
        const size_t size = LoadLE16(p + 0x1C);
        // Checked before the full record test because the size sets how many bytes are copied.
        if (size < 512 || size > 16384 || size % 512) return false;
        // The record and the second stride's end that the test compares.
        const size_t need = std::max<size_t>(size, 1024);
        record_.assign(need, 0);
        if (need <= available) {
            std::memcpy(record_.data(), p, need);
        } else {
            // When the block ends before the record does, whole sectors are read from the device:
            // with 512-byte sectors, 1024 bytes need 2.
            const uint32_t count = uint32_t((need + sectorBytes_ - 1) / sectorBytes_);
            readBuffer_.assign(size_t(count) * sectorBytes_, 0);
            ReadAt(sector, count, readBuffer_.data());
            std::memcpy(record_.data(), readBuffer_.data(), need);
        }
        if (!LooksLikeFileRecord(record_.data())) return false;
        // Given size rather than need, so fixups and parsing stay inside the record's working size
        // even when 1024 bytes were copied.
        const ScannedRecord r = ExamineFileRecord(record_.data(), size);
        // Each 64-bit time is split into low and high halves, the form the candidate appenders
        // take.
        const uint32_t t[6] = {uint32_t(r.times.modified), uint32_t(r.times.modified >> 32),
                               uint32_t(r.times.created),  uint32_t(r.times.created >> 32),
                               uint32_t(r.times.accessed), uint32_t(r.times.accessed >> 32)};
        if (r.kind == ScannedRecord::Kind::Folder) {
            AppendFolderCandidate(&g_FolderCandidateHead, r.name.c_str(), uint8_t(r.deleted), r.parentId, r.ownId,
                                  uint32_t(sector), t[0], t[1], t[2], t[3], t[4], t[5], r.indexAllocationLcn, 0);
        } else if (r.kind == ScannedRecord::Kind::File) {
            AppendFileCandidate(&g_FileCandidateHead, r.name.c_str(), uint8_t(r.deleted), uint32_t(r.size),
                                uint32_t(r.size >> 32), r.parentId, r.mftNumber, uint32_t(sector), t[0], t[1], t[2],
                                t[3], t[4], t[5]);
        } else {
            // A record that yields nothing still reports progress, just without a name.
            return true;
        }
        progress_.lastName = r.name;
        return true;
    }

    // Step 2: own ids from the folder entries of the index records.
    void AssignFolderIds() {
        IndexEntryMatcher<FolderCandidate> matcher(folders_);
        // 512-byte sectors read 8 at first, 4096-byte sectors 1, and 8192-byte sectors still 1
        // because of the max.
        const uint32_t first = std::max<uint32_t>(1, kIndexReadBytes / sectorBytes_);
        std::vector<uint8_t> buffer;
        lastPercent_ = lastTextPercent_ = -1;
        long long handled = 0;
        const long long total = static_cast<long long>(indexes_.size());
        for (const IndexRecordNode& node : indexes_) {
            CheckInWorker();
            buffer.assign(size_t(first) * sectorBytes_, 0);
            ReadAt(node.sector, first, buffer.data());
            const uint64_t size = uint64_t(LoadLE32(buffer.data() + 0x20)) + 0x18;
            if (size > 0x18 && size <= kMaxIndexRecordBytes) {
                // A record of 0x1018 bytes with 512-byte sectors needs 9 sectors, more than the 8
                // read first, so it is read again whole.
                const uint32_t sectors = uint32_t((size + sectorBytes_ - 1) / sectorBytes_);
                if (sectors > first) {
                    buffer.assign(size_t(sectors) * sectorBytes_, 0);
                    ReadAt(node.sector, sectors, buffer.data());
                }
                // A torn index record could pair entries with wrong bytes.
                if (ApplyMftFixups(buffer.data(), size_t(size)))
                    ForEachIndexFolderEntry(std::span<const uint8_t>(buffer.data(), size_t(size)),
                                            [&](const IndexFolderEntry& e) { matcher.Offer(e); });
            }
            // Records that are skipped still count, so the bar and count text reach the total.
            ++handled;
            Bar(uint64_t(handled), uint64_t(total));
            CountText("Assigning Folders Mft Number's : %lld/%lld", handled, total);
            // A stop leaves the folders not yet matched without an own id; step 3 then numbers
            // them.
            if (Stopped()) break;
        }
    }

    // Step 3: running numbers for the rest.
    void NumberAll() {
        const std::vector<FileCandidate*> files = ToVector(g_FileCandidateHead);
        const long long total = static_cast<long long>(folders_.size() + files.size() + indexes_.size());
        lastPercent_ = lastTextPercent_ = -1;
        NumberCandidates(files, folders_, [&](size_t done) {
            Bar(done, uint64_t(total));
            CountText("Assigning File Mft Number's : %lld/%lld", static_cast<long long>(done), total);
            return !Stopped();
        });
    }

    // A boot candidate lying where an earlier one keeps its backup (the
    // volume's last sector) describes that volume again.
    bool IsBackupCopy(size_t b) const {
        // Compares against every earlier candidate: a boot at 2048 with 1000000 total sectors
        // makes a later one at 1002048 with the same total, cluster size and $MFT LCN its backup.
        for (size_t a = 0; a < b; ++a) {
            const NtfsBootCandidate& p = boots_[a];
            const NtfsBootCandidate& q = boots_[b];
            if (uint64_t(q.sector) == uint64_t(p.sector) + p.totalSectors && q.totalSectors == p.totalSectors &&
                q.sectorsPerCluster == p.sectorsPerCluster && q.mftLcn == p.mftLcn)
                return true;
        }
        return false;
    }

    // Step 4: the file systems that the folders' index allocations prove.
    void FileSystems() {
        size_t firstVcn = 0;
        // Only index records with VCN 0, the first of an index allocation, are counted in the
        // published total.
        for (const IndexRecordNode& node : indexes_) firstVcn += node.vcn == 0;
        g_IndexRecordCount = int(firstVcn);
        host_.SetProgressBar(100);
        host_.SetControlText(AnalysisControl::StepText, kNtfsStep4Text);
        struct Source {
            uint64_t start, end;
            uint32_t spc, mftRecordSectors, indexRecordSectors;
        };
        std::vector<Source> sources;
        // With no boot candidates the whole source area, with the scan's volume geometry, is the
        // single range.
        if (!boots_.empty()) {
            for (size_t b = 0; b < boots_.size(); ++b) {
                const NtfsBootCandidate& boot = boots_[b];
                // A boot sector without a cluster size proves nothing; the
                // ones after it still may.
                if (boot.sectorsPerCluster == 0 || IsBackupCopy(b)) continue;
                // The range holds sectors after the boot sector up to start + total, so a backup
                // copy in the volume's last sector falls inside it.
                sources.push_back({boot.sector, uint64_t(boot.sector) + boot.totalSectors, boot.sectorsPerCluster,
                                   boot.mftRecordSectors, boot.indexRecordSectors});
            }
        } else {
            const VolumeGeometry& g = g_ScanVolumeGeometry;
            const int64_t end = g_SourceEndSector.load();
            // Negative area bounds are clamped to 0.
            sources.push_back({uint64_t(std::max<int64_t>(0, g_SourceStartSector.load())),
                               uint64_t(std::max<int64_t>(0, end)), g.sectorsPerCluster, g.mftRecordSectors,
                               g.indexRecordSectors});
        }
        std::vector<FileSystemRange> ranges;
        for (const Source& s : sources) ranges.push_back({s.start, s.end, s.spc});
        lastPercent_ = lastTextPercent_ = -1;
        const std::vector<int> owner = ProveFileSystems(
            folders_, ranges, sectorBytes_, [&](uint64_t sector, uint8_t* buffer) { ReadAt(sector, 1, buffer); },
            [&](size_t counted, size_t total) {
                Bar(counted, total);
                CountText("Assigning File system : %lld/%lld", static_cast<long long>(counted),
                          static_cast<long long>(total));
                return !Stopped();
            });
        // First marks the ranges that prove any folder, then replaces each mark with its
        // file-system number; ranges proving nothing get no number and no candidate.
        std::vector<uint32_t> numberOf(sources.size(), 0);
        for (size_t i = 0; i < folders_.size(); ++i)
            if (owner[i] >= 0 && !numberOf[size_t(owner[i])]) numberOf[size_t(owner[i])] = 1;
        for (size_t r = 0; r < sources.size(); ++r) {
            if (!numberOf[r]) continue;
            // Numbers follow the order of sources, which is boot-candidate order: if sources 0 and
            // 2 prove folders, they get the next two numbers.
            numberOf[r] = uint32_t(++g_FileSystemCount);
            const Source& s = sources[r];
            AppendFileSystemCandidate(&g_FileSystemListHead, uint32_t(s.start), uint32_t(s.start >> 32),
                                      uint32_t(s.end), uint32_t(s.end >> 32), s.spc, u"NTFS", 0, 0, 0, 0, 0, 0, 0,
                                      s.mftRecordSectors, s.indexRecordSectors);
            // systems_ grows in the order numbers are handed out, which step 5 reads as
            // systems_[k] being file system k + 1.
            systems_.push_back(ranges[r]);
            char count[16];
            std::snprintf(count, sizeof count, "%d", g_FileSystemCount);
            host_.SetControlText(AnalysisControl::StepText, std::u16string(kNtfsStep4Text) +
                                                                u"    File System Enumerated :- " +
                                                                std::u16string(count, count + std::strlen(count)));
        }
        // Folders with no proving range keep the number they had, for step 5.
        for (size_t i = 0; i < folders_.size(); ++i)
            if (owner[i] >= 0) folders_[i]->fileSystemNumber = numberOf[size_t(owner[i])];
    }

    AnalysisHost& host_;
    const std::string device_;
    const uint32_t sectorBytes_;
    AnalysisProgress progress_;
    int counter_ = 0;
    int lastPercent_ = -1;
    int lastTextPercent_ = -1;
    // Reused for every record; readBuffer_ is used only when a record runs past the end of the
    // block.
    std::vector<uint8_t> record_, readBuffer_;
    std::vector<NtfsBootCandidate> boots_;
    std::vector<IndexRecordNode> indexes_;
    std::vector<FolderCandidate*> folders_;
    std::vector<FileSystemRange> systems_;
};

// A partition search ends its first pass and stops the clock; a formatted scan ends the analysis.
void EndPass(AnalysisHost& host) {
    if (g_RangeScan) {
        host.StopTimer(AnalysisTimer::Clock);
        EndAnalysis(host, AnalysisEnd::PartitionPassDone);
    } else {
        EndAnalysis(host, AnalysisEnd::AnalysisDone);
    }
}

}  // namespace

void NtfsSignatureScanThreadProc(AnalysisHost& host) {
    host.flags.stopRequested = 0;
    host.ShowControl(AnalysisControl::StepText, true);
    host.ShowControl(AnalysisControl::SectorText, true);
    // A replayed log takes the place of both the scan and the dump of file system 1.
    if (g_ReplayingScanLog) {
        ReplayScanLog(host);
        EndPass(host);
        return;
    }
    SignatureScan(host).Run();
    if (!g_RangeScan) {
        DumpSelectedFileSystem(host, 1);
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
    }
    EndPass(host);
}

void NtfsPartitionDumpThreadProc(AnalysisHost& host) {
    // The file system chosen for the partition pass becomes the current volume.
    const int n = FileSystemNumberFromPartitionName(g_SourcePartitionName);
    g_CurrentVolumeIndex = n;
    // A replayed log's records are that file system's result already: a
    // second dump would list its "Lost" file twice.
    if (!g_ReplayingScanLog) DumpSelectedFileSystem(host, int16_t(n));
    host.StopTimer(AnalysisTimer::ActivityBar);
    host.StopTimer(AnalysisTimer::Clock);
    EndAnalysis(host, AnalysisEnd::AnalysisDone);
}

}  // namespace velm
