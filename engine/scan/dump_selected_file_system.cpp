#include "engine/scan/dump_selected_file_system.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/file_records.h"
#include "engine/ntfs/scan_record_places.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/worker.h"

namespace velm {

namespace {

const char16_t kFatDumpStepText[] =
    u"Step 4/5 :- Dumping Folders information for Selected File System. Please Wait...  ";
const char16_t kNtfsDumpStepText[] =
    u"Step 4.3/5 :- Dumping Files/Folders information for Selected File System. Please Wait...  ";
const char16_t kLostStepText[] = u"Step 5/5 :- Searching lost directories. Please Wait...  ";

// Takes the first node off a candidate list; when the list runs empty its
// tail and count are reset with it.
template <class Node, class FreeAll>
void FreeFront(Node*& head, int& count, FreeAll&& freeAll) {
    Node* node = head;
    head = node->next;
    FreeCandidateNode(node);
    --count;
    if (!head) freeAll(&head);
}

class Dump {
public:
    Dump(AnalysisHost& host, int16_t n) : host_(host), n_(n) {
        total_ = g_FolderCandidateCount + g_FileCandidateCount;
        progress_.callCounter = &counter_;
        progress_.kind = 'n';
    }

    void Run() {
        host_.SetControlText(AnalysisControl::TotalSizeCaption, u"Total Size                   ");
        host_.SetLabelFont(AnalysisControl::TotalSizeCaption, LabelFont{u"Arial", 9, true, true});
        host_.ShowControl(AnalysisControl::SectorText, true);
        if (g_ScanFileSystem.IsFat())
            Fat();
        else
            Ntfs();
    }

private:
    bool Stopped() const { return host_.flags.stopRequested.load() != 0; }
    void ClearStop() { host_.flags.stopRequested = 0; }

    void Report(const char16_t* name) {
        progress_.detailsHidden = host_.DetailsHidden();
        progress_.position = g_FoundDataSize.load();
        progress_.folders = uint32_t(g_FolderCount);
        progress_.files = uint32_t(g_FileCount);
        progress_.lastName = name ? name : u"";
        host_.UpdateProgress(progress_);
    }
    void Bar(long long done, long long total, const char* format) {
        const int percent = total > 0 ? int(std::min<long long>(100, done * 100 / total)) : 100;
        // The texts change only with the bar, or at the end: one per percent.
        if (percent == lastPercent_ && done != total) return;
        lastPercent_ = percent;
        host_.SetProgressBar(percent);
        if (format) host_.SetControlText(AnalysisControl::SectorText, CountedText(format, done, total));
    }

    // The lost pass and the re-sorting pass, with their texts.
    void Lost(uint32_t rootId, const char* format) {
        ClearStop();
        host_.SetControlText(AnalysisControl::StepText, kLostStepText);
        lastPercent_ = -1;
        LostFolderPass pass(n_, rootId);
        pass.stopped = [this] { return Stopped(); };
        pass.step = [&](int done, int total) { Bar(done, total, format); };
        MarkLostFolders(pass);
        ClearStop();
        ResortLostFolders();
    }

    void TagHeadOrInsertLost(bool ntfs) {
        if (g_FolderCandidateHead) {
            InsertLostFolder(n_, ntfs);
        } else if (g_FolderListHead) {
            g_FolderListHead->volumeIndex = n_;
            FolderRecordChanged(g_FolderListHead);
        }
    }

    void Fat() {
        host_.SetControlText(AnalysisControl::StepText, kFatDumpStepText);
        TagHeadOrInsertLost(false);
        long long handled = 0;
        while (g_FolderCandidateHead && !Stopped()) {
            CheckInWorker();
            const FolderCandidate* c = g_FolderCandidateHead;
            const std::string name = DirFolderName(g_FolderCount);
            const std::u16string wide(name.begin(), name.end());
            InsertFolderRecord(&g_FolderListHead, name.c_str(), wide.c_str(), c->deleted, c->parentId, c->ownId,
                               c->recordSector, c->modified[0], c->modified[1], c->created[0], c->created[1],
                               c->accessed[0], c->accessed[1], int16_t(c->fileSystemNumber));
            Report(wide.c_str());
            FreeFront(g_FolderCandidateHead, g_FolderCandidateCount, FreeFolderCandidates);
            Bar(++handled, total_, nullptr);
        }
        Lost(kFatRootId, nullptr);
        ClearStop();
    }

    // Whether a file candidate belongs to file system n: when several file
    // systems were found, the innermost one whose range holds its record
    // (a file of a volume image nested in another volume is that image's);
    // outside them all, or with one file system, every file does.
    class FileSystemRanges {
    public:
        FileSystemRanges() {
            for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next)
                ranges_.push_back({fs->startSector, fs->endSector});
        }
        bool Holds(uint32_t number, uint64_t sector) const {
            if (ranges_.size() < 2) return true;
            int best = -1;
            for (size_t k = 0; k < ranges_.size(); ++k)
                if (sector > ranges_[k].first && sector <= ranges_[k].second &&
                    (best < 0 || ranges_[k].first > ranges_[size_t(best)].first))
                    best = int(k);
            return best < 0 || uint32_t(best + 1) == number;
        }

    private:
        std::vector<std::pair<uint64_t, uint64_t>> ranges_;
    };

    void Ntfs() {
        host_.SetControlText(AnalysisControl::StepText, kNtfsDumpStepText);
        TagHeadOrInsertLost(true);
        long long handled = 0;
        const char* format = "Dumping Files && Folders : %lld/%lld";
        while (g_FolderCandidateHead && !Stopped()) {
            CheckInWorker();
            const FolderCandidate* c = g_FolderCandidateHead;
            const char16_t* name = c->name ? c->name : u"";
            if (c->ownId != kNtfsRootId)
                InsertFolderRecord(&g_FolderListHead, "", name, c->deleted, c->parentId, c->ownId, c->recordSector,
                                   c->modified[0], c->modified[1], c->created[0], c->created[1], c->accessed[0],
                                   c->accessed[1], int16_t(c->fileSystemNumber));
            Report(name);
            FreeFront(g_FolderCandidateHead, g_FolderCandidateCount, FreeFolderCandidates);
            Bar(++handled, total_, format);
        }
        ClearStop();
        // No file stands beside the "Lost" folder under its name: a save
        // would put it in the folder's place.
        const FileSystemRanges ranges;
        std::unordered_set<std::u16string> listed;
        LostFileParents parents(kNtfsRootId);
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->volumeIndex == n_) parents.AddFolder(f->ownId);
        SpreadFiles spread;
        while (g_FileCandidateHead && !Stopped()) {
            CheckInWorker();
            FileCandidate whole = *g_FileCandidateHead;
            std::u16string spreadName;
            spread.Complete(whole, spreadName);
            const FileCandidate* c = &whole;
            const char16_t* name = c->name ? c->name : u"";
            if (c->parentId != 0 && ranges.Holds(uint32_t(n_), c->recordSector) &&
                listed.insert(SameRecordKey(*c, name)).second) {
                InsertFileRecord(&g_FileListHead, "", name, c->deleted, uint32_t(c->size), uint32_t(c->size >> 32),
                                 parents.ParentOf(c->parentId), c->mftNumber, c->recordSector, c->modified[0],
                                 c->modified[1], c->created[0], c->created[1], c->accessed[0], c->accessed[1]);
                AddSaturating(g_FoundDataSize, c->size);
            }
            Report(name);
            FreeFront(g_FileCandidateHead, g_FileCandidateCount, FreeFileCandidates);
            Bar(++handled, total_, format);
        }
        // "Lost" was made for the folder candidates; without any (every
        // folder record gone) it is made for the files now.
        if (parents.AnyLost()) InsertLostFolder(n_, true);
        Lost(kNtfsRootId, "Assigning Lost Folders : %lld/%lld");
    }

    // Files with an attribute list take their name, parent, times and size
    // from all their records (the base record alone may hold no name, or
    // not the first segment of its data), read on the volume being dumped.
    class SpreadFiles {
    public:
        void Complete(FileCandidate& c, std::u16string& name) {
            if (!g_ScanRecordPlaces.SpreadFile(c.recordSector)) return;
            if (!volume_) {
                volume_.emplace();
                if (!ScanNtfsVolume(*volume_)) volume_->recordBytes = 0;
            }
            SpreadFileFacts facts;
            if (!volume_->recordBytes || !ReadSpreadFileFacts(*volume_, &g_ScanRecordPlaces, c.recordSector, facts))
                return;
            name = std::move(facts.name);
            c.name = name.data();
            c.parentId = facts.parentId;
            c.size = facts.size;
            const uint64_t times[3] = {facts.times.modified, facts.times.created, facts.times.accessed};
            uint32_t* fields[3] = {c.modified, c.created, c.accessed};
            for (int k = 0; k < 3; ++k) {
                fields[k][0] = uint32_t(times[k]);
                fields[k][1] = uint32_t(times[k] >> 32);
            }
        }

    private:
        std::optional<NtfsVolume> volume_;
    };

    // What tells one file record from another apart from where it lies: a
    // record found twice (the $MFTMirr's copies of the volume's first
    // records, an old copy of the $MFT) is listed once, at its first place.
    static std::u16string SameRecordKey(const FileCandidate& c, const char16_t* name) {
        std::u16string key(name);
        key += u'\0';
        auto add = [&key](uint32_t v) {
            key += char16_t(v & 0xFFFF);
            key += char16_t(v >> 16);
        };
        for (uint32_t v : {c.parentId, uint32_t(c.size), uint32_t(c.size >> 32), c.modified[0], c.modified[1],
                           c.created[0], c.created[1], c.accessed[0], c.accessed[1], uint32_t(c.deleted)})
            add(v);
        return key;
    }

    AnalysisHost& host_;
    const int16_t n_;
    long long total_ = 0;
    int counter_ = 0;
    int lastPercent_ = -1;
    AnalysisProgress progress_;
};

}  // namespace

void DumpSelectedFileSystem(AnalysisHost& host, int16_t n) { Dump(host, n).Run(); }

}  // namespace velm
