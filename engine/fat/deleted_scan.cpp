#include "engine/fat/deleted_scan.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/fat/entries.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/volume/scan_volume.h"
#include "platform/bridge.h"
#include "platform/file.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"

namespace velm {

const char16_t kRecoveryNotPossibleText[] =
    u"Recovery is not possible using this option. Choose other mode for data recovery.";

namespace {

constexpr uint32_t kSectorsPerRead = 8;

HandOverWorker g_FatFormattedScan{FatFormattedScanThreadProc};

class FatDeletedScan {
public:
    FatDeletedScan(AnalysisHost& host, const FatLayout& layout)
        : host_(host),
          layout_(layout),
          perRead_(std::min(kSectorsPerRead, layout.sectorsPerCluster)),
          buffer_(size_t(perRead_) * layout.sectorSize),
          folderClusters_(layout) {}

    void Run() {
        ReadRoot();
        WalkFolders();
    }

private:
    // How a directory's zero first byte is taken: the root goes on with its
    // next sector, a sub-directory ends there.
    enum class ZeroEntry { EndsSector, EndsDirectory };

    void ReadRoot() {
        if (layout_.type == FatType::Fat32) {
            auto dir = FatDirectorySectors::Chain(layout_, ReadFatChain(layout_, layout_.rootDirectory));
            ReadDirectory(dir, 0, 'n', ZeroEntry::EndsSector, false);
        } else {
            ReadDirectory(FatDirectorySectors::FixedRoot(layout_), 0, 'n', ZeroEntry::EndsSector, true);
        }
    }

    // Walks the folder list from its head and reads every folder not read yet.
    // A folder inserted ahead of the walk's position is picked up by the next
    // walk; the walks end when one reads nothing new. Each folder cluster is
    // read at most once, so a tree that leads back into itself ends.
    void WalkFolders() {
        bool readAny = true;
        while (readAny) {
            readAny = false;
            for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
                CheckInWorker();
                const uint32_t id = f->ownId;
                if (id == kLostFolderId || !read_.insert(id).second) continue;
                readAny = true;
                ReadFolder(id, f->deleted == 'y' ? 'y' : 'n');
            }
        }
    }

    void ReadFolder(uint32_t cluster, char deleted) {
        // Cluster 0 is the root, the FAT32 root cluster is the root too, and
        // clusters outside the volume hold no directory of it.
        if (!layout_.IsDataCluster(cluster)) return;
        if (layout_.type == FatType::Fat32 && cluster == layout_.rootDirectory) return;
        ReadChunk(layout_.ClusterSector(cluster), perRead_);
        if (!IsDirectoryClusterStart(buffer_.data())) return;
        // A deleted folder's chain may lead into clusters used again since:
        // a chain is followed no further than 26 clusters. One whose chain
        // the delete freed is read from its clusters on the disk.
        const uint32_t maxClusters = deleted == 'y' ? kFatDeletedFolderMaxClusters : 0;
        auto dir = FatDirectorySectors::Chain(layout_, folderClusters_.Of(cluster, maxClusters));
        ReadDirectory(dir, cluster, deleted, ZeroEntry::EndsDirectory, false);
    }

    // Reads count sectors from first into the buffer; zeros where the medium
    // gave nothing.
    void ReadChunk(uint64_t first, uint32_t count) {
        ReadSectors(layout_.devicePath.c_str(), first, count, buffer_.data());
    }

    void ReadDirectory(const FatDirectorySectors& dir, uint32_t parent, char deleted, ZeroEntry zero,
                       bool lowWordOnly) {
        WalkFatDirectory(layout_, dir, zero == ZeroEntry::EndsSector, lowWordOnly, [&](FatShortEntry entry) {
            if (deleted == 'y') entry.deleted = 'y';
            List(entry, parent);
        });
    }

    void List(const FatShortEntry& e, uint32_t parent) {
        const uint32_t* t = e.times;
        if (e.IsDirectory()) {
            InsertFolderRecord(&g_FolderListHead, e.ansiName.c_str(), e.wideName.c_str(), uint8_t(e.deleted), parent,
                               e.firstCluster, 0, t[0], t[1], t[2], t[3], t[4], t[5], 0);
        } else {
            InsertFileRecord(&g_FileListHead, e.ansiName.c_str(), e.wideName.c_str(), uint8_t(e.deleted), e.size, 0,
                             parent, e.firstCluster, 0, t[0], t[1], t[2], t[3], t[4], t[5]);
            AddSaturating(g_FoundDataSize, e.size);
        }
        AnalysisProgress progress;
        progress.detailsHidden = host_.DetailsHidden();
        progress.position = g_FoundDataSize.load();
        progress.folders = uint32_t(g_FolderCount);
        progress.files = uint32_t(g_FileCount);
        progress.lastName = e.wideName;
        progress.callCounter = &progressCounter_;
        progress.kind = 'n';
        host_.UpdateProgress(progress);
    }

    AnalysisHost& host_;
    const FatLayout& layout_;
    const uint32_t perRead_;
    IoBuffer buffer_;
    FatFolderClusters folderClusters_;
    std::unordered_set<uint32_t> read_;
    int progressCounter_ = 0;
};

}  // namespace

void SetFatFormattedScanWorker(ScanWorker worker) { g_FatFormattedScan.Set(std::move(worker)); }

void FatDeletedScanThreadProc(AnalysisHost& host) {
    if (g_ReplayingScanLog) {
        ReplayScanLog(host);
        EndAnalysis(host, AnalysisEnd::StopRequested);
        return;
    }
    host.StartTimer(AnalysisTimer::ActivityBar, 2000);
    FreeFolderList();
    FreeFileList();
    g_IndexRecordCount = 0;

    FatLayout layout;
    if (!ScanFatLayout(layout)) {
        // No clusters (or no FAT) to read: nothing here can be walked.
        TellUser(kRecoveryNotPossibleText);
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
        EndAnalysis(host, AnalysisEnd::NothingRecoverable);
        return;
    }
    FatDeletedScan(host, layout).Run();

    if (g_FolderCount == 0 && g_FileCount == 0) {
        HandOverToFormattedScan(host, g_FatFormattedScan.Get(), u"Current Sector               ", false);
        return;
    }
    EndAnalysis(host, AnalysisEnd::StopRequested);
}

}  // namespace velm
