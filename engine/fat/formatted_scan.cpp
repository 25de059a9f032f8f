#include "engine/fat/formatted_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/volume/boot_sector.h"
#include "engine/found/candidates.h"
#include "engine/scan/dump_selected_file_system.h"
#include "engine/fat/entries.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "engine/scan/sector_search.h"
#include "engine/volume/volume_geometry.h"
#include "platform/bridge.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/byte_order.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// ---- what single sectors yield ----

bool IsDirectoryClusterStart(const uint8_t* sector) {
    return sector[0] == '.' && sector[1] == ' ' && sector[32] == '.' && sector[33] == '.' && sector[34] == ' ';
}

DirectoryClusterIds ReadDirectoryClusterIds(const uint8_t* s) {
    auto u16 = [&](size_t at) { return uint32_t{LoadLE16(s + at)}; };
    DirectoryClusterIds ids;
    ids.ownCluster = (u16(0x14) << 16) | u16(0x1A);
    ids.parentCluster = (u16(0x34) << 16) | u16(0x3A);
    ids.times[0] = u16(0x18);
    ids.times[1] = u16(0x16);
    ids.times[2] = u16(0x10);
    ids.times[3] = u16(0x0E);
    ids.times[4] = u16(0x12);
    ids.times[5] = 0;
    return ids;
}

bool IsBackupOf(const FatBootCandidate& backup, const FatBootCandidate& primary) {
    return uint64_t{backup.sector} == uint64_t{primary.sector} + 6 &&
           ParseFileSystemKind(primary.typeName) == FileSystemKind::Fat32 &&
           ParseFileSystemKind(backup.typeName) == FileSystemKind::Fat32 &&
           backup.sectorsPerCluster == primary.sectorsPerCluster && backup.sectorsPerFat == primary.sectorsPerFat &&
           backup.reservedSectors == primary.reservedSectors && backup.rootDirectory == primary.rootDirectory &&
           backup.endSector - backup.sector == primary.endSector - primary.sector;
}

bool FatBootLayoutFits(const FatBootCandidate& boot, uint64_t rangeStart, uint64_t rangeEnd) {
    const uint64_t spf = boot.sectorsPerFat, spc = boot.sectorsPerCluster;
    const uint64_t firstCluster = uint64_t{boot.clusterZeroSector} + 2 * spc;
    return rangeStart <= boot.sector && boot.sector < boot.fat1Start && spf > 0 &&
           uint64_t{boot.fat1Start} + spf == boot.fat2Start && uint64_t{boot.fat2Start} + spf <= firstCluster &&
           firstCluster < boot.endSector && boot.endSector <= rangeEnd;
}

bool FatBeginsWithMediaByte(const uint8_t* fat1, uint8_t mediaByte, bool fat32) {
    if (fat1[0] != mediaByte || fat1[1] != 0xFF || fat1[2] != 0xFF) return false;
    return !fat32 || (fat1[3] & 0x0F) == 0x0F;
}

}  // namespace velm

namespace velm {

namespace {

const char16_t kFatStep1Text[] = u"Step 1/5 :- Searching Folders signatures. Please Wait...";
const char16_t kFatStep2Text[] = u"Step 2/5 :- Searching Lost Folders. Please Wait...  ";
const char16_t kFatStep3Text[] = u"Step 3/5 :- Inserting Root Data. Please Wait...  ";
const char16_t kFatStep4Text[] = u"Step 4/5 :- Inserting Sub Directories Data. Please Wait...  ";
const char16_t kSearchStep1Text[] = u"Step 1/5 :- Searching Boot Sectors/Sub-Directories. Please Wait...";
const char16_t kSearchStep2Text[] = u"Step 2/5 :- Analysing File System(Phase 1). Please Wait...  ";
const char16_t kSearchStep3Text[] = u"Step 3/5 :- Analysing File System(Phase 2). Please Wait...  ";
const char16_t kNotPossibleText[] = u"Recovery is not possible using this option. Choose other mode for data recovery.";

// Step 1 reads this many bytes at a time and looks at each cluster's first sector.
constexpr uint32_t kSignatureChunkBytes = 1u << 20;
constexpr uint32_t kSearchBlockBytes = 520 * 512;

bool Stopped(AnalysisHost& host) { return host.flags.stopRequested.load() != 0; }
void ClearStop(AnalysisHost& host) { host.flags.stopRequested = 0; }

void SetBar(AnalysisHost& host, int& last, uint64_t done, uint64_t total) { ShowAreaBar(host, last, 0, total, done); }

// The volume as the scan reads it: the FAT layout of the scan geometry, also
// for a file system inferred without a boot sector (no FAT: chains are then
// their first cluster alone).
FatLayout FormattedLayout() {
    FatLayout layout;
    ScanFatLayout(layout);
    return layout;
}

class FormattedScan {
public:
    explicit FormattedScan(AnalysisHost& host)
        : host_(host), layout_(FormattedLayout()), folderClusters_(layout_) {
        progress_.callCounter = &counter_;
    }

    // False when the volume has no cluster size to scan by.
    bool Run() {
        if (!g_RangeScan) {
            FreeFolderList();
            FreeFileList();
            InsertFolderRecord(&g_FolderListHead, "Lost", u"", 'n', kFatRootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 0);
            if (layout_.sectorsPerCluster == 0) return false;
            SearchSignatures();
            ClearStop(host_);
            host_.SetControlText(AnalysisControl::StepText, kFatStep2Text);
            last_ = -1;
            // Every folder so far is of volume 0; this step does not stop.
            LostFolderPass pass(0, kFatRootId);
            pass.step = [&](int done, int total) { SetBar(host_, last_, uint64_t(done), uint64_t(total)); };
            MarkLostFolders(pass);
            ResortLostFolders();
        }
        // Outside a partition search the folders are of volume 0, and the
        // result shows that volume whatever an earlier scan showed.
        volume_ = g_RangeScan ? int16_t(g_CurrentVolumeIndex.load()) : 0;
        g_CurrentVolumeIndex = volume_;
        IndexFolders();
        host_.SetControlText(AnalysisControl::TotalSizeCaption, u"Total Size                   ");
        host_.SetControlText(AnalysisControl::StepText, kFatStep3Text);
        InsertRoot();
        host_.SetControlText(AnalysisControl::StepText, kFatStep4Text);
        InsertSubdirectories();
        return true;
    }

private:
    // Step 1: a folder for every directory cluster that names itself.
    void SearchSignatures() {
        host_.SetControlText(AnalysisControl::StepText, kFatStep1Text);
        const uint32_t ss = layout_.sectorSize;
        const uint32_t spc = layout_.sectorsPerCluster;
        const int64_t endValue = g_SourceEndSector.load();
        uint64_t end = endValue > 0 ? uint64_t(endValue) : 0;
        if (!end) end = layout_.ClusterSector(std::max<uint32_t>(layout_.clusterLimit, 2));
        const uint32_t chunkSectors = std::max<uint32_t>(spc, kSignatureChunkBytes / ss / spc * spc);
        IoBuffer chunk(size_t(chunkSectors) * ss);
        progress_.kind = 'e';
        progress_.areaFirst = layout_.ClusterSector(2);
        progress_.areaEnd = end;
        last_ = -1;
        uint64_t next = progress_.areaFirst;
        uint64_t seenBelow = 0;  // clusters below it were seen whole
        // Cluster numbers are 32-bit; the first sector of cluster c is 64-bit.
        for (uint64_t c = 2; c <= 0xFFFFFFFFull && layout_.ClusterSector(uint32_t(c)) < end;) {
            CheckInWorker();
            const uint64_t first = layout_.ClusterSector(uint32_t(c));
            const uint32_t count = uint32_t(std::min<uint64_t>(chunkSectors, end - first));
            ReadSectors(layout_.devicePath.c_str(), first, count, chunk.data());
            for (uint32_t at = 0; at < count && c <= 0xFFFFFFFFull; at += spc, ++c) {
                const uint8_t* sector = chunk.data() + size_t(at) * ss;
                // What the whole cluster holds tells step 4 where folders go on.
                if (count - at >= spc) {
                    folderClusters_.Saw(uint32_t(c), sector);
                    seenBelow = c + 1;
                }
                if (IsDirectoryClusterStart(sector)) {
                    const DirectoryClusterIds ids = ReadDirectoryClusterIds(sector);
                    if (ids.ownCluster == c) {
                        const std::string name = DirFolderName(g_FolderCount);
                        const std::u16string wide(name.begin(), name.end());
                        const uint32_t* t = ids.times;
                        InsertFolderRecord(&g_FolderListHead, name.c_str(), wide.c_str(), 'n', ids.parentCluster,
                                           uint32_t(c), 0, t[0], t[1], t[2], t[3], t[4], t[5], 0);
                        progress_.lastName = wide;
                    }
                }
                Report(first + at);
            }
            next = std::min<uint64_t>(end, layout_.ClusterSector(uint32_t(std::min<uint64_t>(c, 0xFFFFFFFFull))));
            ShowAreaBar(host_, last_, progress_.areaFirst, end, next);
            if (Stopped(host_)) break;
        }
        folderClusters_.SawAllBelow(uint32_t(std::min<uint64_t>(seenBelow, 0xFFFFFFFFull)));
        ReportSearchEnd(host_, progress_, next);
        progress_.kind = 'n';
        progress_.areaFirst = progress_.areaEnd = 0;
    }

    void Report(uint64_t position) {
        progress_.detailsHidden = host_.DetailsHidden();
        progress_.position = position;
        progress_.folders = uint32_t(g_FolderCount);
        progress_.files = uint32_t(g_FileCount);
        host_.UpdateProgress(progress_);
    }

    // (own id, parent) -> the first folder of the scanned volume with them,
    // for the renames. The walks below change names only.
    void IndexFolders() {
        byIdAndParent_.clear();
        for (FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->volumeIndex == volume_) byIdAndParent_.emplace(Key(f->ownId, f->parentId), f);
    }
    static uint64_t Key(uint32_t id, uint32_t parent) { return (uint64_t(id) << 32) | parent; }

    // A directory entry names the folder at its cluster under parent; a file
    // entry becomes a file of parent.
    void Take(const FatShortEntry& e, uint32_t parent) {
        const uint32_t* t = e.times;
        if (e.IsDirectory()) {
            auto it = byIdAndParent_.find(Key(e.firstCluster, parent));
            if (it != byIdAndParent_.end()) {
                RenameFolderRecord(it->second, e.ansiName.c_str(), e.wideName.c_str());
                it->second->deleted = uint8_t(e.deleted);
            }
        } else {
            InsertFileRecord(&g_FileListHead, e.ansiName.c_str(), e.wideName.c_str(), uint8_t(e.deleted), e.size, 0,
                             parent, e.firstCluster, 0, t[0], t[1], t[2], t[3], t[4], t[5]);
            AddSaturating(g_FoundDataSize, e.size);
        }
        progress_.lastName = e.wideName;
        Report(g_FoundDataSize.load());
    }

    // Step 3: the root directory, whatever is left of it.
    void InsertRoot() {
        if (layout_.type == FatType::Fat32) {
            // An inferred file system knows no root cluster.
            if (layout_.rootDirectory < 2) return;
            const auto dir = FatDirectorySectors::Chain(layout_, ReadFatChain(layout_, layout_.rootDirectory));
            WalkFatDirectory(layout_, dir, true, false, [&](const FatShortEntry& e) { Take(e, kFatRootId); });
        } else {
            WalkFatDirectory(layout_, FatDirectorySectors::FixedRoot(layout_), true, true,
                             [&](const FatShortEntry& e) { Take(e, kFatRootId); });
        }
    }

    // Step 4: every found folder of the volume.
    void InsertSubdirectories() {
        if (layout_.type == FatType::None) return;
        std::vector<FolderRecord*> folders;
        for (FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->ownId != kLostFolderId && f->volumeIndex == volume_) folders.push_back(f);
        IoBuffer first(layout_.sectorSize);
        std::vector<uint32_t> ids;
        for (FolderRecord* f : folders) ids.push_back(f->ownId);
        folderClusters_.WorkOut(std::move(ids));
        last_ = -1;
        size_t handled = 0;
        for (FolderRecord* f : folders) {
            CheckInWorker();
            const uint32_t own = f->ownId;
            const bool deleted = f->deleted == 'y';
            ReadSectors(layout_.devicePath.c_str(), layout_.ClusterSector(own), 1, first.data());
            if (own >= 2 && IsDirectoryClusterStart(first.data())) {
                const uint32_t cap = deleted ? kFatDeletedFolderMaxClusters : 0;
                const auto dir = FatDirectorySectors::Chain(layout_, folderClusters_.Of(own, cap));
                WalkFatDirectory(layout_, dir, false, false, [&](FatShortEntry e) {
                    if (deleted) e.deleted = 'y';
                    Take(e, own);
                });
            }
            SetBar(host_, last_, ++handled, folders.size());
            if (Stopped(host_)) break;
        }
    }

    AnalysisHost& host_;
    const FatLayout layout_;
    int16_t volume_ = 0;
    AnalysisProgress progress_;
    int counter_ = 0;
    int last_ = -1;
    std::unordered_map<uint64_t, FolderRecord*> byIdAndParent_;
    // Where the folders go on past their first cluster when the new format
    // cleared their chains.
    FatFolderClusters folderClusters_;
};

}  // namespace

void FatFormattedScanThreadProc(AnalysisHost& host) {
    if (g_ReplayingScanLog) {
        ReplayScanLog(host);
        EndAnalysis(host, AnalysisEnd::AnalysisDone);
        return;
    }
    // After a deleted-data scan's hand-over too, the page shows the steps.
    host.ShowControl(AnalysisControl::StepText, true);
    if (!FormattedScan(host).Run()) {
        TellUser(kNotPossibleText);
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
        EndAnalysis(host, AnalysisEnd::NothingRecoverable);
        return;
    }
    host.StopTimer(AnalysisTimer::ActivityBar);
    host.StopTimer(AnalysisTimer::Clock);
    EndAnalysis(host, AnalysisEnd::AnalysisDone);
}

}  // namespace velm

namespace velm {

namespace {

// The boot candidates of a search. A medium may hold one at every sector,
// most of them copies of one another, so they are kept in runs: candidates
// of one shape (the values a candidate would have at sector 0, every shape
// kept once) at evenly spaced sectors.
class BootCandidates {
public:
    // Adds the boot sector p at sector unless it places nothing or is the
    // backup copy of one before it. Sectors come in ascending order.
    // True when it was added.
    bool Add(const uint8_t* p, uint32_t size, uint32_t sector, bool fat32) {
        uint32_t shape = 0;
        if (!ShapeOf(p, size, sector, fat32, shape)) return false;
        // Only FAT32 has backup copies; a primary copy is among the last few.
        if (fat32) {
            const FatBootCandidate boot = Placed(shape, sector);
            for (size_t i = count_; i-- > 0 && uint64_t{SectorAt(i)} + 6 >= sector;)
                if (uint64_t{SectorAt(i)} + 6 == sector && IsBackupOf(boot, At(i))) return false;
        }
        Append(sector, shape);
        ++g_BootCandidateCount;
        return true;
    }

    size_t Size() const { return count_; }

    // Candidate i, in the order they were found.
    FatBootCandidate At(size_t i) const {
        const Run& r = runs_[RunOf(i)];
        return Placed(r.shape, r.SectorAt(i - r.firstIndex));
    }

    // What the folders are matched by, for every candidate.
    struct Placement {
        uint32_t sectorsPerCluster, clusterZeroSector, endSector;
    };
    std::vector<Placement> Placements() const {
        std::vector<Placement> out;
        out.reserve(count_);
        for (size_t i = 0; i < count_; ++i) {
            const FatBootCandidate b = At(i);
            out.push_back({b.sectorsPerCluster, b.clusterZeroSector, b.endSector});
        }
        return out;
    }

private:
    // The shape of the candidate that boot sector p makes at sector, false
    // when it makes none. Without a cluster size a boot sector places
    // nothing. A medium of copies of one boot sector is read once: the same
    // bytes make the same shape, as long as it still fits in 32 bits at the
    // sector (the sectors ascend, so a copy that did not fit never fits
    // again).
    bool ShapeOf(const uint8_t* p, uint32_t size, uint32_t sector, bool fat32, uint32_t& shape) {
        const size_t read = std::min<size_t>(size, kFatBootCandidateBytes);
        if (haveLast_ && fat32 == lastFat32_ && std::memcmp(p, lastBytes_.data(), read) == 0) {
            if (!lastFits_ || uint64_t{sector} + lastReach_ > UINT32_MAX) return false;
            shape = lastShapeRead_;
            return true;
        }
        haveLast_ = true;
        std::memcpy(lastBytes_.data(), p, read);
        std::memset(lastBytes_.data() + read, 0, lastBytes_.size() - read);
        lastFat32_ = fat32;
        FatBootCandidate boot{};
        lastFits_ = ReadFatBootCandidate(p, size, sector, fat32, boot) && boot.sectorsPerCluster != 0;
        if (!lastFits_) return false;
        // How far past its boot sector the layout reaches: its first cluster
        // or its end, both within 32 bits here.
        const uint32_t firstCluster = boot.clusterZeroSector + 2 * boot.sectorsPerCluster;
        lastReach_ = std::max(firstCluster, boot.endSector) - sector;
        MoveLayout(boot, fat32, 0u - sector);
        boot.sector = 0;
        shape = lastShapeRead_ = ShapeIndex(boot, fat32);
        return true;
    }

    // The candidate of a shape at sector.
    FatBootCandidate Placed(uint32_t shape, uint32_t sector) const {
        FatBootCandidate b = shapes_[shape];
        b.sector = sector;
        MoveLayout(b, fat32_[shape], sector);
        return b;
    }

    // The sector numbers of a layout move with its boot sector (modulo 2^32,
    // as the reader computes them); a FAT32 root is a cluster number.
    static void MoveLayout(FatBootCandidate& b, bool fat32, uint32_t by) {
        b.fat1Start += by;
        b.fat2Start += by;
        b.clusterZeroSector += by;
        b.endSector += by;
        if (!fat32) b.rootDirectory += by;
    }

    struct Run {
        uint64_t firstIndex;  // of its first candidate
        uint32_t firstSector, step, count, shape;
        uint32_t SectorAt(uint64_t k) const { return uint32_t(firstSector + k * step); }
    };

    void Append(uint32_t sector, uint32_t shape) {
        if (!runs_.empty()) {
            Run& r = runs_.back();
            if (r.shape == shape && r.count == 1) r.step = sector - r.firstSector;
            if (r.shape == shape && uint64_t{r.firstSector} + uint64_t{r.step} * r.count == sector) {
                ++r.count;
                ++count_;
                return;
            }
        }
        runs_.push_back({count_, sector, 0, 1, shape});
        ++count_;
    }

    size_t RunOf(size_t i) const {
        if (runs_.back().firstIndex <= i) return runs_.size() - 1;
        auto it = std::upper_bound(runs_.begin(), runs_.end(), uint64_t(i),
                                   [](uint64_t index, const Run& r) { return index < r.firstIndex; });
        return size_t(it - runs_.begin()) - 1;
    }
    uint32_t SectorAt(size_t i) const {
        const Run& r = runs_[RunOf(i)];
        return r.SectorAt(i - r.firstIndex);
    }

    using Key = std::array<uint32_t, 10>;
    struct KeyHash {
        size_t operator()(const Key& k) const {
            uint64_t h = 1469598103934665603ull;
            for (uint32_t v : k) h = (h ^ v) * 1099511628211ull;
            return size_t(h);
        }
    };
    uint32_t ShapeIndex(const FatBootCandidate& s, bool fat32) {
        const Key key{s.sectorsPerFat,     s.sectorsPerCluster, s.rootDirSectors, s.reservedSectors, s.rootDirectory,
                      s.clusterZeroSector, s.fat1Start,         s.fat2Start,      s.endSector,       uint32_t(fat32)};
        if (!shapes_.empty() && key == lastKey_) return lastShape_;
        auto [it, added] = index_.emplace(key, uint32_t(shapes_.size()));
        if (added) {
            shapes_.push_back(s);
            fat32_.push_back(fat32);
        }
        lastKey_ = key;
        lastShape_ = it->second;
        return it->second;
    }

    std::vector<Run> runs_;
    size_t count_ = 0;
    std::vector<FatBootCandidate> shapes_;
    std::vector<bool> fat32_;
    std::unordered_map<Key, uint32_t, KeyHash> index_;
    Key lastKey_{};
    uint32_t lastShape_ = 0;
    // The bytes of the last boot sector read, and what they made.
    std::array<uint8_t, kFatBootCandidateBytes> lastBytes_{};
    bool haveLast_ = false, lastFat32_ = false, lastFits_ = false;
    uint32_t lastShapeRead_ = 0, lastReach_ = 0;
};

class PartitionSearch {
public:
    explicit PartitionSearch(AnalysisHost& host) : host_(host), sectorBytes_(SourceSectorSize()) {
        progress_.callCounter = &counter_;
        progress_.kind = 'e';
    }

    void Run() {
        ResetScanCandidates();
        folders_.clear();
        ClearStop(host_);
        host_.SetControlText(AnalysisControl::StepText, kSearchStep1Text);
        Search();
        ClearStop(host_);
        host_.SetControlText(AnalysisControl::StepText, kSearchStep2Text);
        FromBootSectors();
        host_.SetControlText(AnalysisControl::StepText, kSearchStep3Text);
        WithoutBootSectors();
    }

private:
    // A boot candidate's first FAT, to be checked for its media byte.
    struct PendingFat {
        uint32_t fatSector, bootSector;
        uint8_t media;
        bool fat32;
        static bool Later(const PendingFat& a, const PendingFat& b) { return a.fatSector > b.fatSector; }
    };

    // Step 1: boot sectors and directory clusters at every sector.
    void Search() {
        SearchSourceArea(host_, sectorBytes_, kSearchBlockBytes, progress_,
                         [&](const uint8_t* p, size_t left, uint64_t sector) {
                             if (sector <= UINT32_MAX) Examine(p, left, uint32_t(sector));
                             progress_.detailsHidden = host_.DetailsHidden();
                             progress_.position = sector;
                             progress_.folders = uint32_t(g_FolderCandidateCount);
                             progress_.files = uint32_t(g_FileCandidateCount);
                             host_.UpdateProgress(progress_);
                         });
    }

    // p is the sector's bytes, left the bytes of the block from there on.
    void Examine(const uint8_t* p, size_t left, uint32_t sector) {
        if (!pendingFats_.empty()) CheckPendingFats(p, sector);
        if (HasBootSignature(p, sectorBytes_)) {
            const bool fat32 = HasFat32Tag(p, sectorBytes_);
            if (!fat32 && !HasFat16Tag(p, sectorBytes_)) return;
            if (!boots_.Add(p, sectorBytes_, sector, fat32)) return;
            // Its first FAT lies after it, mostly in the same block; else the
            // search looks at that sector when it gets there, so that no
            // sector is read twice.
            const uint32_t reserved = LoadLE16(p + 0x0E);
            const uint64_t fat1 = uint64_t{sector} + reserved;
            if (reserved == 0 || fat1 > UINT32_MAX) return;
            const PendingFat boot{uint32_t(fat1), sector, p[0x15], fat32};
            if (uint64_t{reserved} * sectorBytes_ < left) {
                CheckFat(boot, p + size_t(reserved) * sectorBytes_);
            } else {
                pendingFats_.push_back(boot);
                std::push_heap(pendingFats_.begin(), pendingFats_.end(), PendingFat::Later);
            }
            return;
        }
        if (!IsDirectoryClusterStart(p)) return;
        const DirectoryClusterIds ids = ReadDirectoryClusterIds(p);
        const uint32_t* t = ids.times;
        AppendFolderCandidate(&g_FolderCandidateHead, u"", 'n', ids.parentCluster, ids.ownCluster, sector, t[0], t[1],
                              t[2], t[3], t[4], t[5], 0, 0);
        folders_.push_back(g_FolderCandidateTail);
    }

    // The boot candidates whose first FAT begins at this sector.
    void CheckPendingFats(const uint8_t* p, uint32_t sector) {
        while (!pendingFats_.empty() && pendingFats_.front().fatSector <= sector) {
            const PendingFat boot = pendingFats_.front();
            std::pop_heap(pendingFats_.begin(), pendingFats_.end(), PendingFat::Later);
            pendingFats_.pop_back();
            if (boot.fatSector == sector) CheckFat(boot, p);
        }
    }

    void CheckFat(const PendingFat& boot, const uint8_t* fat1) {
        if (FatBeginsWithMediaByte(fat1, boot.media, boot.fat32)) fatsChecked_.push_back(boot.bootSector);
    }

    // Step 2: folders that sit at their own cluster of a boot sector's layout.
    // A boot candidate that got no folder still founds a file system when its
    // layout and first FAT check out: its root files are recoverable. It takes
    // its place in boot order. The stop flag ends the step where it stands:
    // the file systems founded so far stay, the later boot candidates found
    // none.
    void FromBootSectors() {
        int last = -1;
        size_t next = 0;  // the first boot candidate not yet looked at
        bool stopped = false;
        auto going = [&] { return !(stopped = stopped || Stopped(host_)); };
        auto found = [&](size_t b) -> uint32_t {
            const FatBootCandidate B = boots_.At(b);
            ++g_FileSystemCount;
            AppendFileSystemCandidate(&g_FileSystemListHead, B.sector, 0, B.endSector, 0, B.sectorsPerCluster,
                                      B.typeName, B.sectorsPerFat, B.rootDirSectors, B.rootDirectory, B.reservedSectors,
                                      B.clusterZeroSector, B.fat1Start, B.fat2Start, 0, 0);
            SetBar(host_, last, b + 1, boots_.Size());
            return uint32_t(g_FileSystemCount);
        };
        std::sort(fatsChecked_.begin(), fatsChecked_.end());
        const uint64_t rangeStart = uint64_t(std::max<int64_t>(0, g_SourceStartSector.load()));
        const uint64_t rangeEnd = uint64_t(std::max<int64_t>(0, g_SourceEndSector.load()));
        auto withoutFolders = [&](size_t upTo) {
            for (; next < upTo && !fatsChecked_.empty() && going(); ++next) {
                const FatBootCandidate B = boots_.At(next);
                if (std::binary_search(fatsChecked_.begin(), fatsChecked_.end(), B.sector) &&
                    FatBootLayoutFits(B, rangeStart, rangeEnd))
                    found(next);
            }
        };
        if (!folders_.empty() && boots_.Size() != 0)
            AssignFoldersToFatBoots(
                folders_, boots_.Placements(),
                [&](size_t b) -> uint32_t {
                    withoutFolders(b);
                    if (!going()) return 0;
                    next = b + 1;
                    return found(b);
                },
                going);
        withoutFolders(boots_.Size());
        host_.SetProgressBar(100);
    }

    // Step 3: file systems that two directory clusters imply.
    void WithoutBootSectors() {
        int last = -1;
        const FileSystemName sourceType = g_SourceFileSystem;
        const std::vector<InferredFatSystem> systems = InferFatFileSystems(
            folders_,
            [&](uint32_t k, uint32_t clusterZero) -> uint32_t {
                ++g_FileSystemCount;
                AppendFileSystemCandidate(&g_FileSystemListHead, 0, 0, 0, 0, k, sourceType.Text().c_str(), 0, 0, 0, 0,
                                          clusterZero, 0, 0, 0, 0);
                return uint32_t(g_FileSystemCount);
            },
            [&](size_t handled) {
                SetBar(host_, last, handled, uint64_t(std::max(1, g_FolderCandidateCount)));
                return !Stopped(host_);
            });
        // Cluster numbers above 16 bits can only be FAT32.
        if (sourceType.Kind() != FileSystemKind::Fat32 && !systems.empty()) {
            std::vector<FileSystemCandidate*> numbered;  // file system n at n - 1
            for (FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next) numbered.push_back(fs);
            for (const InferredFatSystem& s : systems)
                if (s.maxOwnId > 0x10000 && s.number >= 1 && s.number <= numbered.size())
                    std::copy_n(u"FAT32", 6, numbered[s.number - 1]->typeName);
        }
    }

    AnalysisHost& host_;
    const uint32_t sectorBytes_;
    AnalysisProgress progress_;
    int counter_ = 0;
    BootCandidates boots_;
    std::vector<FolderCandidate*> folders_;
    // First-FAT sectors still ahead of the search, with their boot candidates:
    // a heap, nearest first. Nothing is allocated per candidate (a medium may
    // hold a boot sector at every sector).
    std::vector<PendingFat> pendingFats_;
    // Boot candidates whose first FAT begins with their media byte.
    std::vector<uint32_t> fatsChecked_;
};

}  // namespace

void FatPartitionSearchThreadProc(AnalysisHost& host) {
    if (g_PartitionPass >= 1) {
        const int n = FileSystemNumberFromPartitionName(g_SourcePartitionName);
        g_CurrentVolumeIndex = n;
        DumpSelectedFileSystem(host, int16_t(n));
        if (g_ReplayingScanLog) {
            EndAnalysis(host, AnalysisEnd::AnalysisDone);
            return;
        }
        host.HandOver(FatFormattedScanThreadProc);
        return;
    }
    ++g_PartitionPass;
    if (g_ReplayingScanLog) {
        ReplayScanLog(host);
    } else {
        PartitionSearch(host).Run();
    }
    host.StopTimer(AnalysisTimer::Clock);
    EndAnalysis(host, AnalysisEnd::PartitionPassDone);
}

}  // namespace velm
