#include "engine/ntfs/deleted_scan.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/found/found_lists.h"
#include "engine/ntfs/file_records.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/worker.h"
#include "storage/source_state.h"

namespace velm {

const char16_t kSearchingLostFoldersText[] = u"Searching lost directories. Please Wait...  ";
const char16_t kMftUnreadableText[] =
    u"The MFT of the selected volume could not be read: its first record, which says where the MFT lies, is "
    u"damaged both in the MFT and in the MFT mirror.";

namespace {

HandOverWorker g_signatureScan{NtfsSignatureScanThreadProc};

// What the walk keeps about each folder record beside the list: the lists
// hold no sequence numbers, and a parent reference is only good when its
// sequence number is that of the parent's record.
struct FolderIdentity {
    uint16_t sequence = 0;
    bool inUse = false;
    uint16_t parentSequence = 0;
};

// A reference names a record when their sequence numbers agree. Deleting a
// record raises its sequence number by one, so a deleted record is still
// named by the references made before it was deleted.
bool SequenceNames(const FolderIdentity& folder, uint16_t referenceSequence) {
    if (referenceSequence == 0) return true;  // volumes without sequence numbers
    if (folder.sequence == referenceSequence) return true;
    if (folder.inUse) return false;
    uint16_t raised = static_cast<uint16_t>(referenceSequence + 1);
    if (raised == 0) raised = 1;
    return folder.sequence == raised;
}

// A file found by the walk, listed once every folder is known (its parent
// may lie later in the MFT or be gone). Its name lies in the walk's names,
// ended by a NUL, from nameAt on.
struct WalkedFile {
    size_t nameAt = 0;
    uint8_t deleted = 'n';
    uint64_t size = 0;
    uint32_t parentId = 0;
    uint16_t parentSequence = 0;
    uint32_t dataRef = 0;
    NtfsTimes times;
};

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

void InsertFolder(const std::u16string& name, uint8_t deleted, uint32_t parentId, uint32_t ownId,
                  const NtfsTimes& times) {
    InsertFolderRecord(&g_FolderListHead, "", name.c_str(), deleted, parentId, ownId, 0, Low(times.modified),
                       High(times.modified), Low(times.created), High(times.created), Low(times.accessed),
                       High(times.accessed), 0);
}

class DeletedScan {
public:
    DeletedScan(AnalysisHost& host, const NtfsVolume& volume, const MftRunList& mft)
        : host_(host), volume_(volume), mft_(mft) {}

    void Run();

private:
    void Walk();
    void ListRecord(uint64_t number, RecordBytes record);
    bool HandOverIfEmpty();
    void ResolveLostFolders();
    void ListFiles();
    void Report(std::u16string_view name);
    bool ParentKnown(uint32_t parentId, uint16_t parentSequence) const;

    AnalysisHost& host_;
    const NtfsVolume& volume_;
    const MftRunList& mft_;
    std::unordered_map<uint32_t, FolderIdentity> folders_;
    std::vector<WalkedFile> files_;
    std::u16string names_;  // the files' names, one after the other
    uint32_t foldersFound_ = 0;
    AnalysisProgress progress_;
    int progressCounter_ = 0;
    uint64_t processed_ = 0;
    uint64_t total_ = 0;
    int lastBar_ = -1;
};

void DeletedScan::Report(std::u16string_view name) {
    // One record for every report, its name's memory kept from one to the next.
    AnalysisProgress& progress = progress_;
    progress.detailsHidden = host_.DetailsHidden();
    progress.position = g_FoundDataSize.load();
    progress.folders = static_cast<uint32_t>(g_FolderCount);
    progress.files = static_cast<uint32_t>(files_.size());
    progress.lastName.assign(name);
    progress.callCounter = &progressCounter_;
    progress.kind = 'n';
    host_.UpdateProgress(progress);
    const int bar = total_ ? static_cast<int>(std::min<uint64_t>(processed_ * 100 / total_, 100)) : 100;
    if (bar != lastBar_) host_.SetProgressBar(lastBar_ = bar);
}

bool DeletedScan::ParentKnown(uint32_t parentId, uint16_t parentSequence) const {
    if (parentId == kNtfsRootId || parentId == kLostFolderId) return true;
    auto found = folders_.find(parentId);
    return found != folders_.end() && SequenceNames(found->second, parentSequence);
}

void DeletedScan::ListRecord(uint64_t number, RecordBytes base) {
    // An extension record belongs to the file of its base record.
    if (BaseRecordReference(base) != 0) return;
    const uint8_t flags = static_cast<uint8_t>(RecordFlags(base));
    const bool folder = flags == 2 || flags == 3;
    const uint8_t deleted = (folder ? flags == 2 : flags == 0) ? 'y' : 'n';
    const uint32_t ownId = static_cast<uint32_t>(number);

    // The records that hold the file's attributes: itself, and those its
    // attribute list names (which must name it as their base).
    const FileRecordSet records = ReadFileRecordSet(volume_, base, ownId, MftFileRecordReader(volume_, mft_));
    FileNameEntry name;
    if (!records.Name(name)) return;
    NtfsTimes times;
    records.Times(times);
    const uint32_t parentId = ReferenceRecordNumber(name.parentReference);
    const uint16_t parentSequence = ReferenceSequence(name.parentReference);

    if (folder) {
        InsertFolder(name.name, deleted, parentId, ownId, times);
        folders_[ownId] = FolderIdentity{RecordSequenceNumber(base), (flags & kRecordInUse) != 0, parentSequence};
        ++foldersFound_;
        Report(name.name);
    } else {
        WalkedFile file;
        file.nameAt = names_.size();
        names_.append(name.name).push_back(u'\0');
        file.deleted = deleted;
        records.DataSize(file.size);
        file.parentId = parentId;
        file.parentSequence = parentSequence;
        file.dataRef = ownId;
        file.times = times;
        AddSaturating(g_FoundDataSize, file.size);
        files_.push_back(file);
        Report(name.name);
    }
}

void DeletedScan::Walk() {
    MftRecordReader reader(volume_, mft_);
    const uint64_t count = reader.RecordCount();
    total_ = count * mft_.recordBytes;
    // Room for the files of the records the $MFT holds (of a very large one,
    // for the first million; the rest as they come): the walk seldom waits
    // for the list of them to move.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(count, uint64_t(1) << 20));
    files_.reserve(room);
    names_.reserve(room * 16);
    std::vector<uint8_t> copy(mft_.recordBytes);
    for (uint64_t number = 0; number < count; ++number) {
        CheckInWorker();
        processed_ += mft_.recordBytes;
        if (number == kNtfsRootId) continue;  // the root is the tree's top, not a record of it
        uint8_t* record = reader.Place(number, copy.data());
        if (!record || !IsFileRecord(RecordBytes(record, copy.size()))) continue;
        // A record whose sectors do not all carry its update sequence is torn.
        if (!ApplyMftFixups(record, copy.size())) continue;
        ListRecord(number, RecordBytes(record, copy.size()));
    }
}

bool DeletedScan::HandOverIfEmpty() {
    if (!files_.empty() || foldersFound_ != 0) return false;
    // Without a run list there was nothing to walk: the user learns why the
    // volume's own structures gave nothing before the long scan starts.
    HandOverToFormattedScan(host_, g_signatureScan.Get(), u"Indexes Found               ", true,
                            mft_.runs.empty() ? kMftUnreadableText : nullptr);
    return true;
}

void DeletedScan::ResolveLostFolders() {
    SearchLostFolders(host_, [this](const FolderRecord& folder) {
        auto identity = folders_.find(uint32_t{folder.ownId});
        return identity == folders_.end() || ParentKnown(folder.parentId, identity->second.parentSequence);
    });
}

void DeletedScan::ListFiles() {
    // A file whose folder is gone is shown under "Lost" like such a folder,
    // or the user could never reach it.
    for (WalkedFile& file : files_) {
        CheckInWorker();
        const uint32_t parent = ParentKnown(file.parentId, file.parentSequence) ? file.parentId : kLostFolderId;
        InsertFileRecord(&g_FileListHead, "", names_.c_str() + file.nameAt, file.deleted, Low(file.size), High(file.size), parent,
                         file.dataRef, 0, Low(file.times.modified), High(file.times.modified), Low(file.times.created),
                         High(file.times.created), Low(file.times.accessed), High(file.times.accessed));
    }
}

void DeletedScan::Run() {
    FreeFolderList();
    FreeFileList();
    InsertFolder(u"Lost", 'n', kNtfsRootId, kLostFolderId, NtfsTimes{});
    Walk();
    if (HandOverIfEmpty()) return;
    ResolveLostFolders();
    ListFiles();
    host_.ShowControl(AnalysisControl::StepText, false);
    host_.ShowControl(AnalysisControl::SectorText, false);
    host_.SetProgressBar(100);
    host_.StopTimer(AnalysisTimer::ActivityBar);
    host_.StopTimer(AnalysisTimer::Clock);
    EndAnalysis(host_, AnalysisEnd::StopRequested);
}

}  // namespace

void SearchLostFolders(AnalysisHost& host, const std::function<bool(const FolderRecord&)>& parentKnown) {
    host.ShowControl(AnalysisControl::StepText, true);
    host.ShowControl(AnalysisControl::SectorText, true);
    host.SetControlText(AnalysisControl::StepText, kSearchingLostFoldersText);
    const int total = g_FolderCount;
    int handled = 0;
    auto show = [&] {
        host.SetControlText(AnalysisControl::SectorText,
                            CountedText("Assigning Lost Folders : %lld/%lld", handled, total));
        host.SetProgressBar(total ? static_cast<int>(std::min<int64_t>(int64_t(handled) * 100 / total, 100)) : 100);
    };
    LostFolderPass pass(0, kNtfsRootId);
    pass.parentKnown = parentKnown;
    pass.stopped = [&host] { return host.flags.stopRequested.load() != 0; };
    pass.step = [&](int done, int) {
        handled = done;
        if (handled % 256 == 0) show();
    };
    MarkLostFolders(pass);
    show();
    host.flags.stopRequested = 0;
    ResortLostFolders();
}

void SetNtfsSignatureScanWorker(ScanWorker worker) { g_signatureScan.Set(std::move(worker)); }

bool PrepareNtfsDeletedScan() {
    g_MftRunList.Clear();
    NtfsVolume volume;
    return ScanNtfsVolume(volume) && LoadMftRunList(volume);
}

void NtfsDeletedScanThreadProc(AnalysisHost& host) {
    if (g_ReplayingScanLog) {
        // A log that cannot be read whole ends the worker without an end:
        // the page waits for Back.
        if (ReplayScanLog(host)) EndAnalysis(host, AnalysisEnd::StopRequested);
        return;
    }
    NtfsVolume volume;
    if (!ScanNtfsVolume(volume)) volume.devicePath = SelectedDevicePath();
    RunNtfsDeletedScan(host, volume, g_MftRunList);
}

void RunNtfsDeletedScan(AnalysisHost& host, const NtfsVolume& volume, const MftRunList& mft) {
    DeletedScan scan(host, volume, mft);
    scan.Run();
}

}  // namespace velm
