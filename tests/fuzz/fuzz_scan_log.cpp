// Scan logs as the loader and the replay meet them: whatever the bytes say,
// nothing is read outside them, a log that loads replays into lists that
// are freed again, and the result tree filled from them shows every folder
// the log holds. The first byte picks what the rest is: a log of its own,
// a prefix of a valid log made by the program's writer (of a partition
// list, or of a FAT or an NTFS result), or that valid log with the rest's
// bytes written over it at places the rest chooses.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/found/result_tree.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/walk.h"
#include "engine/scan_log/scan_log.h"
#include "engine/scan/scan_mode.h"
#include "platform/file.h"
#include "storage/source_state.h"

using namespace velm;

namespace {

constexpr char16_t kModel[] = u"Fuzz";

// The bytes of a log that the program's writer makes of the lists as they
// stand; the lists are emptied again.
std::vector<uint8_t> WrittenLog(ScanLogStage stage) {
    ScanLogHeader header = CaptureScanLogHeader(stage);
    header.diskModel = kModel;
    char folder[] = "/tmp/fuzz-scan-log-XXXXXX";
    std::vector<uint8_t> bytes;
    if (::mkdtemp(folder)) {
        const std::string path = std::string(folder) + "/seed.zvrt";
        // The writer holds the log against the source's disk like every
        // write: no disk stands for the source here (an empty folder of
        // stand-ins), so that the machine's own first disk is not it.
        ::setenv("VELM_DEVICE_DIR", folder, 1);
        const bool written = WriteScanLog(path, header);
        ::unsetenv("VELM_DEVICE_DIR");
        if (written) {
            const File file = OpenReadOnly(path);
            bytes.resize(file.Size());
            file.ReadAt(bytes.data(), bytes.size(), 0);
        }
        RemoveEntry(path);
        ::rmdir(folder);
    }
    FreeFolderList();
    FreeFileList();
    FreeAllCandidates();
    if (bytes.empty()) std::abort();
    return bytes;
}

// A log of a partition search saved from the partition list: every block
// is there.
std::vector<uint8_t> MakePartitionListLog() {
    g_SourceFileSystem = u"NTFS";
    g_ScanFileSystem = u"NTFS";
    g_SourceStartSector = 0;
    g_SourceEndSector = 100000;
    g_RangeScan = 1;
    AppendFileSystemCandidate(&g_FileSystemListHead, 0, 0, 100000, 0, 8, u"NTFS", 0, 0, 0, 0, 0, 0, 0, 2, 8);
    AppendFolderCandidate(&g_FolderCandidateHead, u"Folder", 'n', 5, 64, 1000, 1, 2, 3, 4, 5, 6, 100, 1);
    AppendFileCandidate(&g_FileCandidateHead, u"file.txt", 'y', 10, 0, 64, 70, 1002, 1, 2, 3, 4, 5, 6);
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 1);
    InsertFileRecord(&g_FileListHead, "A.TXT", u"", 'n', 3, 0, 5, 9, 0, 0, 0, 0, 0, 0, 0);
    return WrittenLog(ScanLogStage::SavedFromPartitionList);
}

// A log of a deleted scan saved from the result page: a few folders deep,
// files in them, "Lost" and a folder below it, whose parents the overwrites
// turn into what no scan writes.
std::vector<uint8_t> MakeResultLog(bool ntfs) {
    g_SourceFileSystem = ntfs ? u"NTFS" : u"FAT32";
    g_ScanFileSystem = g_SourceFileSystem;
    g_SourceStartSector = 0;
    g_SourceEndSector = 100000;
    g_RangeScan = 0;
    g_CurrentVolumeIndex = 0;
    const uint32_t root = ntfs ? 5 : 0;
    const struct {
        const char16_t* name;
        uint32_t parent, own;
    } folders[] = {
        {u"Lost", root, 0x0FFFFFFF}, {u"A", root, 30}, {u"B", 30, 40}, {u"C", 40, 60}, {u"D", 0x0FFFFFFF, 90}};
    for (const auto& f : folders)
        InsertFolderRecord(&g_FolderListHead, "", f.name, 'n', f.parent, f.own, 0, 0, 0, 0, 0, 0, 0, 0);
    const struct {
        const char16_t* name;
        uint32_t parent;
    } files[] = {{u"r.txt", root}, {u"a.txt", 30}, {u"b.txt", 40}, {u"c.txt", 60}, {u"d.txt", 90}};
    uint32_t data = 200;
    for (const auto& f : files)
        InsertFileRecord(&g_FileListHead, "", f.name, 'n', 5, 0, f.parent, data++, 0, 0, 0, 0, 0, 0, 0);
    return WrittenLog(ScanLogStage::SavedFromResultView);
}

// The valid logs the inputs start from.
const std::vector<uint8_t>& ValidLog(uint8_t which) {
    static const std::vector<uint8_t> logs[] = {MakePartitionListLog(), MakeResultLog(false), MakeResultLog(true)};
    return logs[which % 3];
}

std::vector<uint8_t> LogOf(const uint8_t* data, size_t size) {
    const uint8_t control = data[0];
    ++data;
    --size;
    const std::vector<uint8_t>& valid = ValidLog(control / 3);
    switch (control % 3) {
        case 0: return std::vector<uint8_t>(data, data + size);
        case 1: {
            const size_t length = size >= 2 ? (size_t(data[0]) | size_t(data[1]) << 8) % (valid.size() + 1) : 0;
            return std::vector<uint8_t>(valid.begin(), valid.begin() + length);
        }
        default: {
            // Pairs of (offset, byte): overwrites of the valid log.
            std::vector<uint8_t> log = valid;
            for (size_t i = 0; i + 2 < size; i += 3)
                log[(size_t(data[i]) | size_t(data[i + 1]) << 8) % log.size()] = data[i + 2];
            return log;
        }
    }
}

// Whatever parents the log names, every folder of the shown volume gets an
// item in the result tree (but one that names the root's id or 0, which is
// no folder of its own), and every file below the root or such a folder is
// met by the walk for its folder's children.
void CheckEverythingIsShown() {
    const FileSystemKind kind = g_ScanFileSystem.Kind();
    uint32_t root = 0;
    if (!RootFolderId(kind, root)) return;
    const int16_t volume = int16_t(g_CurrentVolumeIndex.load());
    ResultTree tree;
    FillFolderTree(tree, kind, volume);
    std::unordered_set<uint32_t> shown{root};
    for (TreeItem item = 1; item <= TreeItem(tree.ItemCount()); ++item)
        if (auto id = tree.FolderId(item)) shown.insert(*id);
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == volume && f->ownId != 0 && !shown.count(uint32_t{f->ownId})) std::abort();
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        const uint32_t parent = f->parentId;
        if (!shown.count(parent)) continue;
        const FileRecord* r = FileWalkStart(parent);
        while (r && r != f && r->parentId <= parent) r = r->next;
        if (r != f) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> log = LogOf(data, size);
    const MemoryScanLogInput input(log.data(), log.size());
    LoadedScanLog loaded;
    ScanLogSource source;
    source.diskModel = kModel;
    if (ReadScanLog(input, source, loaded) != ScanLogStatus::Loaded) return 0;
    CommitScanLog(loaded, std::string());
    ScanLogReplayPlan plan = CurrentScanLogReplay();
    HeadlessAnalysisHost host;
    ReplayScanLogFrom(host, input, plan);
    if (!plan.candidates) CheckEverythingIsShown();
    // Both blocks of the other kind too: a replay must hold whatever it reads.
    plan.candidates = !plan.candidates;
    ReplayScanLogFrom(host, input, plan);
    if (!plan.candidates) CheckEverythingIsShown();
    FreeFolderList();
    FreeFileList();
    FreeAllCandidates();
    g_ReplayingScanLog = 0;
    return 0;
}
