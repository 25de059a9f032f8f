#include "engine/scan_log/scan_log.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/volume/boot_sector.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/scan_log/format.h"
#include "engine/scan/scan_mode.h"
#include "platform/file.h"
#include "storage/sector_reader.h"
#include "storage/source_files.h"
#include "storage/source_state.h"

namespace velm {

namespace {

using namespace scan_log;

// ---- Writing ----

void WriteGeometry(LogWriter& w, const VolumeGeometry& g) {
    for (uint32_t VolumeGeometry::*field : kGeometryFileOrder) w.U32(g.*field);
}

void WriteHeader(LogWriter& w, const ScanLogHeader& h) {
    w.Units(kScanLogTitle, kTitleUnits);
    w.U16(static_cast<uint16_t>(h.stage));
    w.U32(static_cast<uint32_t>(h.diskModel.size()));
    w.Units(h.diskModel.data(), h.diskModel.size());
    w.U8(static_cast<uint8_t>(h.device));
    w.U8(static_cast<uint8_t>(h.driveLetter));
    w.U32(static_cast<uint32_t>(h.bytesPerSector));
    w.U8(static_cast<uint8_t>(h.diskNumber));
    w.U8(static_cast<uint8_t>(h.partitionIndex));
    w.Str16(h.sourceFileSystem);
    w.Str16(h.sourcePartitionName);
    w.U64(h.sourceStartSector);
    w.U64(static_cast<uint64_t>(h.sourceEndSector));
    WriteGeometry(w, h.selectedVolume);
    WriteGeometry(w, h.scanVolume);
    w.Str16(h.scanFileSystem);
    w.U32s({h.formattedScan, h.rangeScan, h.partitionPass, h.currentVolumeIndex});
}

// What every record ends in: the deleted mark (after the kind of the found
// records) and the two names.
void WriteEnd(LogWriter& w, uint8_t deleted, const char16_t* wideName, const char* ansiName) {
    w.U8(deleted);
    w.Str16(wideName);
    w.Str8(ansiName);
}

void WriteFolderCandidate(LogWriter& w, const FolderCandidate& c) {
    w.U32s({c.accessed[0], c.accessed[1], c.created[0], c.created[1], c.fileSystemNumber, c.modified[0], c.modified[1],
            c.indexAllocationLcn, c.parentId, c.recordSector, c.indexAllocationLcn, c.ownId});
    WriteEnd(w, c.deleted, c.name, nullptr);
}

void WriteFileCandidate(LogWriter& w, const FileCandidate& c) {
    w.U32s(
        {c.accessed[0], c.accessed[1], c.created[0], c.created[1], c.fileCountAtAppend, c.modified[0], c.modified[1]});
    w.U64(c.size);
    w.U32s({c.parentId, c.recordSector, 0, c.mftNumber});
    WriteEnd(w, c.deleted, c.name, nullptr);
}

// The 4-byte field of a folder: its volume (16 bits), its tick, a spare byte.
uint32_t VolumeAndTick(const FolderRecord& f) { return uint32_t(uint16_t(f.volumeIndex)) | uint32_t(f.checked) << 16; }

void WriteFolderRecord(LogWriter& w, const FolderRecord& f) {
    w.U32s({f.treeItem, f.accessed[0], f.accessed[1], f.created[0], f.created[1], VolumeAndTick(f), f.modified[0],
            f.modified[1], f.parentId, f.recordSector, VolumeAndTick(f), f.ownId});
    w.U8(f.kind);
    WriteEnd(w, f.deleted, f.wideName, f.ansiName);
}

void WriteFileRecord(LogWriter& w, const FileRecord& f) {
    w.U32s({f.accessed[0], f.accessed[1], f.created[0], f.created[1], f.fileId, f.modified[0], f.modified[1]});
    w.U64(f.size);
    // The tick in the low byte of the word after the sector, three spare bytes.
    w.U32s({f.parentId, f.recordSector, f.checked, f.dataRef});
    w.U8(f.kind);
    WriteEnd(w, f.deleted, f.wideName, f.ansiName);
}

// One block: a count, then a record per node of the list. The count is the
// number of nodes written, so that a reader finds exactly what is there.
template <typename Node, typename WriteOne>
void WriteBlock(LogWriter& w, const Node* head, WriteOne&& writeOne) {
    const uint64_t countAt = w.Position();
    w.U32(0);
    uint32_t count = 0;
    for (const Node* n = head; n && count < UINT32_MAX; n = n->next, ++count) writeOne(w, *n);
    w.PatchU32(countAt, count);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The log's refusal for the caller to show; false, the writer's answer.
bool LogRefused(std::u16string* refusal, std::u16string text) {
    if (refusal) *refusal = std::move(text);
    return false;
}

// Why the file that stands at path, as it is opened now, may not lose its
// name to the log; empty when it may, or when nothing stands there.
std::u16string ReplacedByLogRefusal(const std::string& path, const SourceFootprint& footprint, WriteGuard& guard) {
    FileIdentity identity;
    if (!IdentityOfPath(path, identity)) return {};
    const File replaced = OpenReadOnly(path, FileKinds::Regular);
    if (!guard.Allows(replaced.Descriptor(), path)) return GuardSharedText(SourceWrite::ScanLog, guard);
    if (std::find(footprint.files.begin(), footprint.files.end(), identity) != footprint.files.end())
        return SharedWithSourceText(SourceWrite::ScanLog, path, path);
    return {};
}

// ---- Reading ----

bool SectorInside(uint64_t sector, uint64_t start, int64_t end) {
    if (sector == 0) return true;  // a value the volume did not have
    return sector >= start && (end <= 0 || sector <= static_cast<uint64_t>(end));
}

// A record size of 0 (not known) or a whole number of sectors up to 64 KiB.
bool RecordSectorsSane(uint32_t sectors, uint32_t sectorBytes) {
    return sectors == 0 || uint64_t(sectors) * sectorBytes <= 65536;
}

// The values of a volume that its kind reads lie inside the source range,
// as they do when its boot sector put them there; the other fields may hold
// what an earlier volume left and are not read for this one. A range scan's
// volumes may reach beyond the typed range, so only their sizes are checked.
bool VolumeInsideSource(const VolumeGeometry& g, FileSystemKind kind, const ScanLogHeader& h, uint32_t sectorBytes) {
    if (g.sectorsPerCluster != 0 && !IsClusterSectorCount(g.sectorsPerCluster)) return false;
    if (kind == FileSystemKind::Ntfs) {
        if (!RecordSectorsSane(g.mftRecordSectors, sectorBytes) ||
            !RecordSectorsSane(g.indexRecordSectors, sectorBytes))
            return false;
    }
    if (!FatRootSizeSane(g, kind, sectorBytes)) return false;
    if (h.rangeScan) return true;
    const uint64_t start = h.sourceStartSector;
    const int64_t end = h.sourceEndSector;
    if (kind == FileSystemKind::Ntfs)
        return SectorInside(g.dataBaseSector, start, end) && SectorInside(g.mftStart, start, end) &&
               SectorInside(g.mftMirrStart, start, end);
    if (IsFat(kind)) {
        // Cluster 2 is the first that exists; the base may lie below the volume.
        const uint32_t firstCluster = g.sectorsPerCluster ? g.dataBaseSector + 2 * g.sectorsPerCluster : 0;
        // The FATs and the root folder end inside the volume too.
        const uint64_t valuesEnd = VolumeValuesEnd(g, kind);
        return SectorInside(g.fat1Start, start, end) && SectorInside(g.fat2Start, start, end) &&
               SectorInside(firstCluster, start, end) &&
               (kind == FileSystemKind::Fat32 || SectorInside(g.rootDirectory, start, end)) &&
               (valuesEnd == 0 || SectorInside(valuesEnd - 1, start, end));
    }
    return true;
}

bool ReadGeometry(LogReader& r, VolumeGeometry& g) {
    for (uint32_t VolumeGeometry::*field : kGeometryFileOrder)
        if (!r.U32(g.*field)) return false;
    return true;
}

ScanLogStatus ReadHeader(LogReader& r, const ScanLogSource& source, ScanLogHeader& h) {
    uint16_t stage = 0;
    if (!r.Seek(kStageOffset) || !r.U16(stage)) return ScanLogStatus::Invalid;
    if (stage > 1) return ScanLogStatus::UnknownStage;
    h.stage = static_cast<ScanLogStage>(stage);
    uint32_t modelUnits = 0;
    if (!r.U32(modelUnits) || !r.Units(h.diskModel, modelUnits)) return ScanLogStatus::Invalid;
    uint8_t device = 0, letter = 0, diskNumber = 0, partition = 0;
    uint32_t bytesPerSector = 0;
    if (!r.U8(device) || !r.U8(letter) || !r.U32(bytesPerSector) || !r.U8(diskNumber) || !r.U8(partition))
        return ScanLogStatus::Invalid;
    h.device = device;
    h.driveLetter = static_cast<char>(letter);
    // A log belongs to the disk it was made from.
    if (h.diskModel != source.diskModel) return ScanLogStatus::WrongDevice;
    const bool letterValid = letter == 0 || (letter >= 'A' && letter <= 'Z');
    if (!letterValid) return ScanLogStatus::WrongDevice;
    // A drive's log holds sectors of that drive, a disk's of that disk: the
    // one cannot be replayed on the other.
    if ((h.driveLetter != 0) != (source.driveLetter != 0)) return ScanLogStatus::WrongDevice;
    const int32_t sectorBytes = static_cast<int32_t>(bytesPerSector);
    h.bytesPerSector = sectorBytes <= 0 ? 512 : sectorBytes;
    if (h.bytesPerSector < 512 || h.bytesPerSector > 65536 || !IsPowerOfTwo(uint64_t(h.bytesPerSector)))
        return ScanLogStatus::Invalid;
    h.diskNumber = diskNumber;
    h.partitionIndex = partition == 0xFF ? -1 : partition;
    uint64_t end = 0;
    if (!r.Str16(h.sourceFileSystem) || !r.Str16(h.sourcePartitionName) || !r.U64(h.sourceStartSector) || !r.U64(end) ||
        !ReadGeometry(r, h.selectedVolume) || !ReadGeometry(r, h.scanVolume) || !r.Str16(h.scanFileSystem) ||
        !r.U32(h.formattedScan) || !r.U32(h.rangeScan) || !r.U32(h.partitionPass) || !r.U32(h.currentVolumeIndex))
        return ScanLogStatus::Invalid;
    h.sourceEndSector = static_cast<int64_t>(end);
    if (h.sourceStartSector > static_cast<uint64_t>(INT64_MAX)) return ScanLogStatus::Invalid;
    // Only the partition list saves candidates, and only of a range scan.
    if (h.stage == ScanLogStage::SavedFromPartitionList && !h.rangeScan) return ScanLogStatus::Invalid;
    const uint32_t bytes = static_cast<uint32_t>(h.bytesPerSector);
    if (!VolumeInsideSource(h.selectedVolume, ParseFileSystemKind(h.sourceFileSystem), h, bytes) ||
        !VolumeInsideSource(h.scanVolume, ParseFileSystemKind(h.scanFileSystem), h, bytes))
        return ScanLogStatus::Invalid;
    return ScanLogStatus::Loaded;
}

// Takes a few items of each block, spread over it, that a look at the
// medium can find again (see ScanLogVolumeOnSource).
class Sampler {
public:
    Sampler(const ScanLogHeader& h, std::vector<ScanLogSample>& out)
        : ntfs_(h.ItemsAreNtfs()), volume_(int16_t(h.currentVolumeIndex)), out_(out) {}

    void StartBlock(uint64_t count) {
        count_ = count;
        taken_ = 0;
    }
    template <typename Record>
    void Offer(uint64_t index, const Record& record) {
        if (taken_ >= kScanLogSamplesPerBlock || index < taken_ * count_ / kScanLogSamplesPerBlock) return;
        ScanLogSample sample;
        if (!Take(record, sample)) return;
        sample.wideName = record.wideName;
        sample.ansiName = record.ansiName;
        out_.push_back(std::move(sample));
        ++taken_;
    }

private:
    // An item with a name, and on NTFS not one of the volume's own files
    // ("$MFT", "$Extend", ...), which every volume made by one tool holds
    // alike and so tell nothing of which volume it is.
    bool Named(const LoggedItem& r) const {
        if (ntfs_) return !r.wideName.empty() && r.wideName[0] != u'$';
        return !r.wideName.empty() || !r.ansiName.empty();
    }

    bool Take(const FolderLogRecord& r, ScanLogSample& s) const {
        // "Lost" and the folders of other volumes of a search are nowhere to look.
        if (r.ownId == kLostFolderId || !Named(r)) return false;
        if (ntfs_ ? (r.recordSector == 0 && r.ownId == 0) : (r.ownId < 2 || r.volumeIndex != volume_)) return false;
        s = {ScanLogSample::Kind::Folder, {}, {}, r.ownId, r.parentId, r.recordSector};
        return true;
    }
    bool Take(const FileLogRecord& r, ScanLogSample& s) const {
        if (!Named(r)) return false;
        // A FAT file is found through its folder, which "Lost" is not.
        if (ntfs_ ? (r.recordSector == 0 && r.dataRef == 0) : r.parentId == kLostFolderId) return false;
        s = {ScanLogSample::Kind::File, {}, {}, r.dataRef, r.parentId, r.recordSector};
        return true;
    }
    bool Take(const FolderCandidateRecord& r, ScanLogSample& s) const {
        if (r.recordSector == 0 || (ntfs_ && !Named(r))) return false;  // FAT's have no names
        s = {ScanLogSample::Kind::FolderCandidate, {}, {}, r.ownId, r.parentId, r.recordSector};
        const uint32_t times[6] = {r.modified[0], r.modified[1], r.created[0],
                                   r.created[1],  r.accessed[0], r.accessed[1]};
        std::copy(std::begin(times), std::end(times), s.times);
        return true;
    }
    bool Take(const FileCandidateRecord& r, ScanLogSample& s) const {
        if (r.recordSector == 0 || !Named(r)) return false;
        s = {ScanLogSample::Kind::FileCandidate, {}, {}, r.mftNumber, r.parentId, r.recordSector};
        return true;
    }

    bool ntfs_;
    int16_t volume_;
    std::vector<ScanLogSample>& out_;
    uint64_t count_ = 0;
    uint64_t taken_ = 0;
};

// Walks a block's records, parsing each; false when one does not read whole.
template <typename Record>
bool CheckBlock(LogReader& r, uint64_t& count, Sampler& sampler) {
    uint32_t n = 0;
    if (!r.U32(n) || !r.CountFits(n, Record::kMinimumBytes)) return false;
    count = n;
    sampler.StartBlock(n);
    Record record;
    for (uint32_t i = 0; i < n; ++i) {
        if (!record.Read(r)) return false;
        sampler.Offer(i, record);
    }
    return true;
}

// ---- The plan of the replay ----

// The log whose records the analysis worker replays (its path as the user
// chose it) and which of its blocks it takes; both guarded by g_PlanMutex.
std::mutex g_PlanMutex;
std::string g_ScanLogPath;
bool g_ScanLogReplaysCandidates = false;

}  // namespace

std::atomic<uint64_t> g_ScanLogResumeOffset{0};

ScanLogHeader CaptureScanLogHeader(ScanLogStage stage) {
    ScanLogHeader h;
    h.stage = stage;
    h.device = g_SelectedDevice.load();
    h.driveLetter = g_SourceDriveLetter.load();
    h.bytesPerSector = g_BytesPerSector.load();
    h.sourceFileSystem = g_SourceFileSystem.Text();
    h.sourcePartitionName = g_SourcePartitionName;
    h.sourceStartSector = static_cast<uint64_t>(g_SourceStartSector.load());
    h.sourceEndSector = g_SourceEndSector.load();
    h.selectedVolume = g_SelectedVolumeGeometry;
    h.scanVolume = g_ScanVolumeGeometry;
    h.scanFileSystem = g_ScanFileSystem.Text();
    h.formattedScan = static_cast<uint32_t>(g_FormattedScan.load());
    h.rangeScan = static_cast<uint32_t>(g_RangeScan.load());
    h.partitionPass = static_cast<uint32_t>(g_PartitionPass.load());
    h.currentVolumeIndex = static_cast<uint32_t>(g_CurrentVolumeIndex.load());
    return h;
}

std::string ScanLogFileName(const std::string& chosen) {
    const size_t n = sizeof kScanLogExtension - 1;
    if (chosen.size() >= n) {
        bool ends = true;
        for (size_t i = 0; i < n; ++i) {
            const char c = chosen[chosen.size() - n + i];
            ends = ends && (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == kScanLogExtension[i];
        }
        if (ends) return chosen;
    }
    return chosen + kScanLogExtension;
}

bool WriteScanLog(const std::string& path, const ScanLogHeader& header, std::u16string* refusal) {
    if (path.empty() || NameOf(path).empty()) return false;
    // A log is a write like any other: nothing is made where it could reach
    // what the source reads. (A log's name ends in ".zvrt", which no piece of
    // an image set has, so the folder of a set may hold one.)
    const SourceFootprint footprint = RunSourceFootprint();
    SharedStorage shared;
    const SourceClash clash = ClashWithSource(footprint, path, SourceWrite::ScanLog, &shared);
    if (clash == SourceClash::RelativePath) return false;
    if (clash == SourceClash::Shared)
        return LogRefused(refusal, SharedWithSourceText(SourceWrite::ScanLog, path, shared));
    WriteGuard guard = SourceWriteGuard(footprint, SourceWrite::ScanLog);
    std::string temporary;
    File file(CreateUniqueFileIn(FolderOf(path), "." + NameOf(path), temporary));
    if (!file.IsOpen()) return false;
    if (!guard.Allows(file.Descriptor(), path)) {
        file.Close();
        RemoveEntry(temporary);
        return LogRefused(refusal, GuardSharedText(SourceWrite::ScanLog, guard));
    }
    LogWriter w(file);
    WriteHeader(w, header);
    if (header.HasFileSystems()) WriteBlock(w, g_FileSystemListHead, PartitionLogRecord::Write);
    if (header.HasCandidates()) {
        WriteBlock(w, g_FolderCandidateHead, WriteFolderCandidate);
        WriteBlock(w, g_FileCandidateHead, WriteFileCandidate);
    }
    WriteBlock(w, g_FolderListHead, WriteFolderRecord);
    WriteBlock(w, g_FileListHead, WriteFileRecord);
    bool written = w.Finish() && file.Flush();
    written = file.Close() && written;
    // The rename takes the name from what stands there: never from a file
    // the source reads (the source itself, or a hard link of it), which would
    // lose its bytes or leave a loop device reading a removed file.
    const std::u16string replacing = written ? ReplacedByLogRefusal(path, footprint, guard) : std::u16string();
    if (written && replacing.empty() && RenameEntry(temporary, path)) return true;
    RemoveEntry(temporary);
    return replacing.empty() ? false : LogRefused(refusal, replacing);
}

bool MemoryScanLogInput::ReadAt(void* buffer, size_t length, uint64_t offset) const {
    if (!RangeInside(offset, length, size_)) return false;
    if (length) std::memcpy(buffer, data_ + offset, length);
    return true;
}

const char16_t* ScanLogStatusText(ScanLogStatus status) {
    switch (status) {
        case ScanLogStatus::CannotOpen: return kScanLogOpenErrorText;
        case ScanLogStatus::WrongDevice: return kScanLogWrongDeviceText;
        case ScanLogStatus::WrongVolume: return kScanLogWrongVolumeText;
        case ScanLogStatus::Invalid: return kScanLogInvalidText;
        default: return u"";
    }
}

namespace {

// The blocks after the header, each checked whole.
ScanLogStatus ReadBlocks(LogReader& r, LoadedScanLog& log) {
    if (log.header.HasFileSystems()) {
        uint32_t count = 0;
        if (!r.U32(count) || !r.CountFits(count, PartitionLogRecord::kBytes)) return ScanLogStatus::Invalid;
        log.fileSystems.resize(count);
        const uint32_t sectorBytes = static_cast<uint32_t>(log.header.bytesPerSector);
        for (FileSystemCandidate& fs : log.fileSystems) {
            if (!PartitionLogRecord::Read(r, fs)) return ScanLogStatus::Invalid;
            VolumeGeometry root{};
            root.rootDirSectors = fs.rootDirSectors;
            if (!FatRootSizeSane(root, ParseFileSystemKind(fs.typeName), sectorBytes)) return ScanLogStatus::Invalid;
            // A file system that names its end holds its root folder.
            if (fs.endSector > fs.startSector && FatRootEnd(fs) > fs.endSector + 1) return ScanLogStatus::Invalid;
        }
    }
    log.scanLogResumeOffset = r.Position();
    Sampler sampler(log.header, log.samples);
    if (log.header.HasCandidates() && (!CheckBlock<FolderCandidateRecord>(r, log.folderCandidates, sampler) ||
                                       !CheckBlock<FileCandidateRecord>(r, log.fileCandidates, sampler)))
        return ScanLogStatus::Invalid;
    if (!CheckBlock<FolderLogRecord>(r, log.folders, sampler) || !CheckBlock<FileLogRecord>(r, log.files, sampler))
        return ScanLogStatus::Invalid;
    return ScanLogStatus::Loaded;
}

}  // namespace

ScanLogStatus ReadScanLog(const ScanLogInput& input, const ScanLogSource& source, LoadedScanLog& out) {
    LoadedScanLog log;
    LogReader r(input);
    ScanLogStatus status = ReadHeader(r, source, log.header);
    if (status == ScanLogStatus::Loaded) status = ReadBlocks(r, log);
    // Only a log that reads whole is worth a look at the medium.
    if (status == ScanLogStatus::Loaded && source.volumeThere && !source.volumeThere(log))
        status = ScanLogStatus::WrongVolume;
    if (status == ScanLogStatus::Loaded)
        out = std::move(log);
    else if (status == ScanLogStatus::WrongDevice || status == ScanLogStatus::WrongVolume)
        out.header = std::move(log.header);
    return status;
}

ScanLogStatus ReadScanLogFile(const std::string& path, const ScanLogSource& source, LoadedScanLog& out) {
    const File file = OpenReadOnly(path, FileKinds::Regular);
    if (!file.IsOpen()) return ScanLogStatus::CannotOpen;
    return ReadScanLog(FileScanLogInput(file), source, out);
}

void CommitScanLog(const LoadedScanLog& log, const std::string& path) {
    const ScanLogHeader& h = log.header;
    // The device is the one selected, which the log was checked against.
    g_BytesPerSector = h.bytesPerSector;
    g_SourceFileSystem = h.sourceFileSystem;
    g_SourcePartitionName = h.sourcePartitionName;
    g_SourceStartSector = static_cast<int64_t>(h.sourceStartSector);
    g_SourceEndSector = h.sourceEndSector;
    g_SelectedVolumeGeometry = h.selectedVolume;
    g_ScanVolumeGeometry = h.scanVolume;
    g_ScanFileSystem = h.scanFileSystem;
    g_FormattedScan = static_cast<int>(h.formattedScan);
    g_RangeScan = static_cast<int>(h.rangeScan);
    g_PartitionPass = 0;
    g_CurrentVolumeIndex = static_cast<int>(h.currentVolumeIndex);

    // The log's result stands alone: nothing of an earlier run mixes into it.
    FreeFolderList();
    FreeFileList();
    FreeAllCandidates();
    for (const FileSystemCandidate& fs : log.fileSystems)
        AppendFileSystemCandidate(&g_FileSystemListHead, uint32_t(fs.startSector), uint32_t(fs.startSector >> 32),
                                  uint32_t(fs.endSector), uint32_t(fs.endSector >> 32), fs.sectorsPerCluster,
                                  fs.typeName, fs.sectorsPerFat, fs.rootDirSectors, fs.rootDirectory,
                                  fs.reservedSectors, fs.clusterZeroSector, fs.fat1Start, fs.fat2Start,
                                  fs.mftRecordSectors, fs.indexRecordSectors);
    g_FileSystemCount = static_cast<int>(log.fileSystems.size());

    std::lock_guard lock(g_PlanMutex);
    g_ScanLogPath = path;
    g_ScanLogResumeOffset = log.scanLogResumeOffset;
    g_ScanLogReplaysCandidates = h.HasCandidates();
}

ScanLogReplayPlan CurrentScanLogReplay() {
    std::lock_guard lock(g_PlanMutex);
    return ScanLogReplayPlan{g_ScanLogPath, g_ScanLogReplaysCandidates};
}

int LoggedFileSystemToAnalyse() {
    if (!g_ReplayingScanLog.load() || !g_RangeScan.load() || CurrentScanLogReplay().candidates) return 0;
    return FileSystemNumberFromPartitionName(g_SourcePartitionName);
}

}  // namespace velm
