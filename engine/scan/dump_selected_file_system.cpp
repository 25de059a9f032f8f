#include "engine/scan/dump_selected_file_system.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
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

// The candidate after at: its next one when the candidates are kept, else
// the list's new first one once at is freed.
template <class Node, class FreeAll>
const Node* NextCandidate(const Node* at, bool keep, Node*& head, int& count, FreeAll&& freeAll) {
    if (keep) return at->next;
    FreeFront(head, count, freeAll);
    return head;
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
        // A partition search keeps its candidates until its list is left:
        // another of its file systems may be chosen after this one, and its
        // result is made from them again.
        const bool keep = g_RangeScan.load() != 0;
        const FolderCandidate* folder = g_FolderCandidateHead;
        while (folder && !Stopped()) {
            CheckInWorker();
            const FolderCandidate* c = folder;
            const char16_t* name = c->name ? c->name : u"";
            if (c->ownId != kNtfsRootId)
                InsertFolderRecord(&g_FolderListHead, "", name, c->deleted, c->parentId, c->ownId, c->recordSector,
                                   c->modified[0], c->modified[1], c->created[0], c->created[1], c->accessed[0],
                                   c->accessed[1], int16_t(c->fileSystemNumber));
            Report(name);
            folder = NextCandidate(folder, keep, g_FolderCandidateHead, g_FolderCandidateCount, FreeFolderCandidates);
            Bar(++handled, total_, format);
        }
        ClearStop();
        // No file stands beside the "Lost" folder under its name: a save
        // would put it in the folder's place.
        const FileSystemRanges ranges;
        ListedRecords listed(size_t(std::max(0, g_FileCandidateCount)));
        LostFileParents parents(kNtfsRootId);
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
            if (f->volumeIndex == n_) parents.AddFolder(f->ownId);
        SpreadFiles spread;
        // The next candidate's key is made ahead and its place in the table
        // asked for from memory while this one is listed; a candidate that
        // its other records complete gets its key made again.
        std::u16string key, nextKey;
        uint64_t hash = 0, nextHash = 0;
        bool ahead = false;
        const FileCandidate* file = g_FileCandidateHead;
        while (file && !Stopped()) {
            CheckInWorker();
            FileCandidate whole = *file;
            std::u16string spreadName;
            const bool completed = spread.Complete(whole, spreadName);
            const FileCandidate* c = &whole;
            const char16_t* name = c->name ? c->name : u"";
            if (ahead && !completed) {
                key.swap(nextKey);
                hash = nextHash;
            } else {
                hash = listed.Hash(SameRecordKey(*c, name, key));
            }
            ahead = false;
            if (const FileCandidate* next = file->next) {
                nextHash = listed.Prefetch(SameRecordKey(*next, next->name ? next->name : u"", nextKey));
                ahead = true;
            }
            if (c->parentId != 0 && ranges.Holds(uint32_t(n_), c->recordSector) && listed.Insert(key, hash)) {
                InsertFileRecord(&g_FileListHead, "", name, c->deleted, uint32_t(c->size), uint32_t(c->size >> 32),
                                 parents.ParentOf(c->parentId), c->mftNumber, c->recordSector, c->modified[0],
                                 c->modified[1], c->created[0], c->created[1], c->accessed[0], c->accessed[1]);
                AddSaturating(g_FoundDataSize, c->size);
            }
            Report(name);
            file = NextCandidate(file, keep, g_FileCandidateHead, g_FileCandidateCount, FreeFileCandidates);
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
        // Whether c was completed.
        bool Complete(FileCandidate& c, std::u16string& name) {
            // Candidates replayed from a log were met by no scan of this
            // run: one that its base record left without a name or a size
            // is read again, in case its attribute list names the records
            // that hold them.
            const bool replayed = !g_ScanRecordPlaces.Sealed() && (c.parentId == 0 || c.size == 0);
            if (!replayed && !g_ScanRecordPlaces.SpreadFile(c.recordSector)) return false;
            if (!volume_) {
                volume_.emplace();
                if (!ScanNtfsVolume(*volume_)) volume_->recordBytes = 0;
            }
            SpreadFileFacts facts;
            if (!volume_->recordBytes || !ReadSpreadFileFacts(*volume_, &g_ScanRecordPlaces, c.recordSector, facts))
                return false;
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
            return true;
        }

    private:
        std::optional<NtfsVolume> volume_;
    };

    // What tells one file record from another apart from where it lies: a
    // record found twice (the $MFTMirr's copies of the volume's first
    // records, an old copy of the $MFT) is listed once, at its first place.
    // The key is made in key, whose room the next key reuses.
    static std::u16string_view SameRecordKey(const FileCandidate& c, const char16_t* name, std::u16string& key) {
        key.assign(name);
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

    // The keys of the records listed so far, one after the other in one
    // text, found again through a table of their hashes (open addressing,
    // at most half full, eight bytes a slot so that it stays in the cache):
    // one probe and no allocation per record where a set of strings would
    // take a node and a string each.
    class ListedRecords {
    public:
        explicit ListedRecords(size_t expected) {
            size_t slots = 64;
            while (slots < expected * 2) slots *= 2;
            slots_.resize(slots);
            keys_.reserve(expected);
            // Room for names of a typical length; a longer one moves the text once more.
            text_.reserve(expected * 48);
        }
        static uint64_t Hash(std::u16string_view key) { return std::hash<std::u16string_view>{}(key); }
        // The hash of a key to be listed soon, its slot asked for from memory.
        uint64_t Prefetch(std::u16string_view key) const {
            const uint64_t hash = Hash(key);
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
            return hash;
        }
        // Whether key (whose hash is hash) was not listed before; it is from
        // now on.
        bool Insert(std::u16string_view key, uint64_t hash) {
            if ((keys_.size() + 1) * 2 > slots_.size()) Grow();
            const uint32_t tag = Tag(hash);
            for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
                const uint64_t slot = slots_[i];
                if (slot == 0) {
                    slots_[i] = uint64_t(tag) << 32 | uint32_t(keys_.size());
                    keys_.push_back({hash, text_.size(), key.size()});
                    text_.append(key);
                    return true;
                }
                if (uint32_t(slot >> 32) != tag) continue;
                const Key& listed = keys_[uint32_t(slot)];
                if (listed.hash == hash && std::u16string_view(text_).substr(listed.at, listed.length) == key)
                    return false;
            }
        }

    private:
        struct Key {
            uint64_t hash;
            size_t at, length;
        };
        // A slot holds a tag from the hash (never 0, so that 0 is a free
        // slot) and the key's number.
        static uint32_t Tag(uint64_t hash) { return uint32_t(hash >> 32) | 1; }
        void Grow() {
            std::vector<uint64_t>(slots_.size() * 2).swap(slots_);
            for (uint32_t k = 0; k < keys_.size(); ++k) {
                size_t i = keys_[k].hash & (slots_.size() - 1);
                while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
                slots_[i] = uint64_t(Tag(keys_[k].hash)) << 32 | k;
            }
        }
        std::vector<uint64_t> slots_;
        std::vector<Key> keys_;
        std::u16string text_;
    };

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
