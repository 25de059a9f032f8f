// The replay of a scan log on the analysis worker: the blocks after the
// header go into the candidate lists or the found lists as a scan would
// fill them, with the scan's progress.
#include <algorithm>
#include <optional>

#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/save/walk.h"
#include "engine/scan_log/scan_log.h"
#include "engine/scan_log/format.h"
#include "engine/scan/scan_mode.h"
#include "platform/bridge.h"
#include "platform/text.h"
#include "platform/worker.h"

namespace velm {

namespace {

using namespace scan_log;

// What a log holds is shown whatever it names as parents: records no scan
// writes (parents that run in a circle, or a parent the log does not hold)
// go under "Lost" as after a scan, in the volume the result shows.
class LostOfLog {
public:
    LostOfLog() : volume_(int16_t(g_CurrentVolumeIndex.load())), kind_(g_ScanFileSystem.Kind()) {
        rootKnown_ = RootFolderId(kind_, root_);
    }

    // The folders of a log may name each other as parents in a circle (or
    // one itself), or a parent the log does not hold: the result would list
    // them, but no walk from the root reaches them, and a save of everything
    // would leave their files out. The lost pass that ends every scan hangs
    // them under "Lost".
    void Folders() {
        if (!rootKnown_) return;
        LostFolderPass pass(volume_, root_);
        pass.parentKnown = [this](const FolderRecord& f) { return Names(f.parentId); };
        MarkLostFolders(pass);
        ResortLostFolders();
        files_.emplace(root_);
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
            if (Names(f->ownId)) files_->AddFolder(f->ownId);
            if (f->volumeIndex != volume_) continue;
            hung_ = hung_ || (f->parentId == kLostFolderId && f->ownId != kLostFolderId);
        }
    }

    // The parent a file of the log is listed under: its own when that is
    // the root or a folder of the log (files carry no volume), else "Lost",
    // as the scans list a file whose folder is gone.
    uint32_t FileParent(uint32_t parentId) { return files_ ? files_->ParentOf(parentId) : parentId; }

    // The scans list "Lost" whenever they make one; a log need not hold it.
    void ListLost() {
        if (hung_ || (files_ && files_->AnyLost())) InsertLostFolder(volume_, kind_ == FileSystemKind::Ntfs);
    }

private:
    // Whether a folder's id can name it: 0 is the FAT root's, but on NTFS
    // the $MFT's record, never a folder's (a folder found without its own id
    // carries it), so what names it as its parent has no folder.
    bool Names(uint32_t id) const { return id != 0 || root_ == 0; }

    int16_t volume_;
    FileSystemKind kind_;
    uint32_t root_ = 0;
    bool rootKnown_ = false;
    bool hung_ = false;                     // a folder of the shown volume has the "Lost" parent
    std::optional<LostFileParents> files_;  // knows the log's folders, of every volume
};

class Replay {
public:
    Replay(AnalysisHost& host, LogReader& reader) : host_(host), r_(reader) {
        progress_.callCounter = &counter_;
        progress_.kind = 'n';
    }

    // False when a record does not read whole.
    bool Records() {
        bool stopped = false;
        bool whole = Block<FolderLogRecord>(stopped, [](const FolderLogRecord& f) {
            InsertFolderRecord(&g_FolderListHead, f.ansiName.c_str(), f.wideName.c_str(), f.deleted, f.parentId,
                               f.ownId, f.recordSector, f.modified[0], f.modified[1], f.created[0], f.created[1],
                               f.accessed[0], f.accessed[1], f.volumeIndex);
            return Counts{g_FolderCount, g_FileCount};
        });
        LostOfLog lost;
        lost.Folders();
        // After a stop among the folders the file block's place is not
        // where the reader stands: the files are left out.
        if (whole && !stopped)
            whole = Block<FileLogRecord>(stopped, [&lost](const FileLogRecord& f) {
                InsertFileRecord(&g_FileListHead, f.ansiName.c_str(), f.wideName.c_str(), f.deleted, uint32_t(f.size),
                                 uint32_t(f.size >> 32), lost.FileParent(f.parentId), f.dataRef, f.recordSector,
                                 f.modified[0], f.modified[1], f.created[0], f.created[1], f.accessed[0],
                                 f.accessed[1]);
                AddSaturating(g_FoundDataSize, f.size);
                return Counts{g_FolderCount, g_FileCount};
            });
        lost.ListLost();
        return whole;
    }

    bool Candidates() {
        bool stopped = false;
        bool whole = Block<FolderCandidateRecord>(stopped, [](const FolderCandidateRecord& c) {
            // The number is kept in 16 bits (0xFFFF: no file system fits).
            const uint32_t fileSystem = uint32_t(int32_t(int16_t(c.fileSystemNumber & 0xFFFF)));
            AppendFolderCandidate(&g_FolderCandidateHead, c.wideName.c_str(), c.deleted, c.parentId, c.ownId,
                                  c.recordSector, c.modified[0], c.modified[1], c.created[0], c.created[1],
                                  c.accessed[0], c.accessed[1], c.indexAllocationLcn, fileSystem);
            return Counts{g_FolderCandidateCount, g_FileCandidateCount};
        });
        if (!whole || stopped) return whole;
        return Block<FileCandidateRecord>(stopped, [](const FileCandidateRecord& c) {
            AppendFileCandidate(&g_FileCandidateHead, c.wideName.c_str(), c.deleted, uint32_t(c.size),
                                uint32_t(c.size >> 32), c.parentId, c.mftNumber, c.recordSector, c.modified[0],
                                c.modified[1], c.created[0], c.created[1], c.accessed[0], c.accessed[1]);
            return Counts{g_FolderCandidateCount, g_FileCandidateCount};
        });
    }

private:
    struct Counts {
        int folders, files;
    };

    // One block: its count and records, each added by add and reported. A
    // stop ends the block; the stop flag is cleared after it either way.
    template <typename Record, typename Add>
    bool Block(bool& stopped, Add&& add) {
        uint32_t count = 0;
        if (!r_.U32(count)) return false;
        Record record;
        for (uint32_t i = 0; i < count; ++i) {
            CheckInWorker();
            if (!record.Read(r_)) return false;
            const Counts counts = add(record);
            Report(counts, record.ansiName.empty() ? record.wideName : AnsiToUtf16(record.ansiName));
            if (host_.flags.stopRequested.load()) {
                stopped = true;
                break;
            }
        }
        host_.flags.stopRequested = 0;
        return true;
    }

    void Report(const Counts& counts, std::u16string name) {
        progress_.detailsHidden = host_.DetailsHidden();
        progress_.position = g_FoundDataSize.load();
        progress_.folders = uint32_t(counts.folders);
        progress_.files = uint32_t(counts.files);
        progress_.lastName = std::move(name);
        host_.UpdateProgress(progress_);
        const uint64_t size = r_.Size();
        const int bar = size ? int(std::min<uint64_t>(r_.Position() * 100 / size, 100)) : 100;
        if (bar != bar_) host_.SetProgressBar(bar_ = bar);
    }

    AnalysisHost& host_;
    LogReader& r_;
    AnalysisProgress progress_;
    int counter_ = 0;
    int bar_ = -1;
};

}  // namespace

bool ReplayScanLogFrom(AnalysisHost& host, const ScanLogInput& input, const ScanLogReplayPlan& plan) {
    LogReader reader(input);
    if (!reader.Seek(g_ScanLogResumeOffset.load())) {
        TellUser(kScanLogInvalidText);
        return false;
    }
    Replay replay(host, reader);
    const bool whole = plan.candidates ? replay.Candidates() : replay.Records();
    // A partition search goes on from its candidates as after a search.
    if (plan.candidates) g_ReplayingScanLog = 0;
    if (!whole) TellUser(kScanLogInvalidText);
    return whole;
}

bool ReplayScanLog(AnalysisHost& host) {
    const ScanLogReplayPlan plan = CurrentScanLogReplay();
    const File file = OpenReadOnly(plan.path, FileKinds::Regular);
    if (!file.IsOpen()) {
        TellUser(kScanLogUnableToOpenText);
        return false;
    }
    return ReplayScanLogFrom(host, FileScanLogInput(file), plan);
}

}  // namespace velm
