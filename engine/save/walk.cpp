#include "engine/save/walk.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "engine/found/byte_total.h"
#include "engine/found/found_lists.h"
#include "engine/save/recovery_filter.h"
#include "engine/scan/scan_mode.h"
#include "engine/save/state.h"
#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/source_files.h"
#include "storage/source_state.h"

namespace velm {

const char16_t kSaveCompletedText[] = u"Saving completed successfully.";
const char16_t kSaveNotCompletedText[] = u"Saving not completed successfully.";
const char16_t kTargetHoldsImageSetText[] =
    u"The recovery folder holds the files of the source that is being recovered (its image set). "
    u"Saving there could overwrite them. Please choose another folder.";
const char16_t kTargetHoldsVirtualDiskText[] =
    u"The recovery folder holds the files of the source that is being recovered (its virtual disk). "
    u"Saving there could overwrite them. Please choose another folder.";

std::u16string TargetHoldsDiskImageText(const std::string& file) {
    return u"The recovery folder holds the disk image file that is being recovered (" + Utf8ToUtf16(file) +
           u"). Saving there could overwrite it. Please choose another folder.";
}

std::u16string TargetHoldsSourceText() {
    if (g_SourceIsVirtualDisk.load()) return kTargetHoldsVirtualDiskText;
    if (g_SourceIsDiskImage.load()) return kTargetHoldsImageSetText;
    // A disk (or drive) whose folder holds a file: the image standing for it.
    const char* name = SelectedDevicePath();
    std::string file = SourceDevicePath(name);
    if (file.empty())
        if (std::shared_ptr<BlockDevice> device = OpenSourceDevice(name)) file = device->Path();
    return TargetHoldsDiskImageText(file);
}
const char16_t kTargetRelativeText[] = u"Please type the full path of the recovery folder, beginning with \"/\".";

bool RootFolderId(FileSystemKind fileSystem, uint32_t& id) {
    switch (FilterTimeKindOf(fileSystem)) {
        case FilterTimeKind::Fat: id = 0; return true;
        case FilterTimeKind::Ntfs: id = 5; return true;
        default: return false;
    }
}

void CreateFolderPath(const std::string& path) { OpenFolder(path, /*create=*/true); }

void SetRecordName(std::u16string& name, const char* ansiName, const char16_t* wideName) {
    if (ansiName && ansiName[0]) {
        const size_t length = std::min<size_t>(std::strlen(ansiName), 100);
        name.resize(length);
        for (size_t i = 0; i < length; ++i) name[i] = static_cast<unsigned char>(ansiName[i]);
        return;
    }
    if (wideName)
        name.assign(wideName);
    else
        name.clear();
}

std::u16string RecordName(const char* ansiName, const char16_t* wideName) {
    std::u16string name;
    SetRecordName(name, ansiName, wideName);
    return name;
}

std::u16string RecordName(const FileRecord& record) { return RecordName(record.ansiName, record.wideName); }

namespace {

bool Taken(int state) {
    switch (g_SelectionMode) {
        case SelectAll: return true;
        case SelectUnticked: return state == TickUnticked;
        default: return state == TickTicked;
    }
}

bool Pruned(int state) { return g_SelectionMode == SelectTicked && state == TickUnticked; }

// Visits the items below the root depth first, each child before its own
// children, as the tree shows them, passing over the subtrees of unticked
// items in the ticked-items mode; visit(item, depth, state) returns false to
// stop (the root's children have depth 1). An explicit stack, so that a very
// deep tree cannot exhaust the worker's stack.
template <class Visit>
void WalkBelowRoot(const ResultTree& tree, TreeItem root, Visit&& visit) {
    std::vector<std::pair<TreeItem, size_t>> pending;
    auto pushChildren = [&](TreeItem item, size_t depth) {
        std::vector<TreeItem> children = tree.Children(item);
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.emplace_back(*child, depth);
    };
    pushChildren(root, 1);
    while (!pending.empty()) {
        auto [child, depth] = pending.back();
        pending.pop_back();
        int state = tree.State(child);
        if (!visit(child, depth, state)) return;
        if (!Pruned(state)) pushChildren(child, depth + 1);
    }
}

bool SavesFiles(FileSystemKind scanFileSystem) { return FilterTimeKindOf(scanFileSystem) != FilterTimeKind::None; }

// The record's times, read member by member from the packed record.
bool PassesDateTestOf(FilterTimeKind kind, const FileRecord& r) {
    return PassesDateTest(kind, {r.modified[0], r.modified[1]}, {r.created[0], r.created[1]},
                          {r.accessed[0], r.accessed[1]});
}

bool PassesSelectionAndDate(const SaveRequest& request, const FileRecord& record) {
    return PassesSelectionTest(record.checked) && PassesDateTestOf(FilterTimeKindOf(request.sourceFileSystem), record);
}

// The id of the folder an item shows; none for an item without a record.
// Id 0 below the root would be the root's own files again.
bool ItemFolderId(const SaveRequest& request, TreeItem item, uint32_t& id) {
    std::optional<uint32_t> mapped = request.tree->FolderId(item);
    if (!mapped || *mapped == 0) return false;
    id = *mapped;
    return true;
}

void SaveOneFile(SaveRequest& request, const Folder& folder, const std::string& folderPath, const FileRecord& record) {
    std::u16string name = RecordName(record);
    std::string path = folderPath + SafeNameComponent(name);
    bool deleted = record.deleted == 'y';
    if (FilterTimeKindOf(request.sourceFileSystem) == FilterTimeKind::Fat) {
        SaveFatFile(request.progress, request.fat, folder, path, name, static_cast<uint32_t>(record.size),
                    record.dataRef, true, deleted, static_cast<uint16_t>(record.modified[1]),
                    static_cast<uint16_t>(record.modified[0]));
    } else {
        std::optional<uint64_t> sector;
        if (request.recordSectorsFromScan) sector = record.recordSector;
        uint64_t filetime = (static_cast<uint64_t>(record.modified[1]) << 32) | record.modified[0];
        SaveNtfsFile(request.progress, request.ntfs, folder, path, name, record.size, sector, record.dataRef, true,
                     deleted, filetime);
    }
}

}  // namespace

void SaveFolderFiles(SaveRequest& request, const Folder& folder, const std::string& folderPath,
                     uint32_t folderArgument) {
    if (g_CopyAbort) return;
    uint32_t id = folderArgument;
    if (g_FolderArgIsTreeItem && !ItemFolderId(request, folderArgument, id)) return;
    if (FilterTimeKindOf(request.sourceFileSystem) == FilterTimeKind::None) return;
    std::string path = folderPath;
    if (path.empty() || path.back() != '/') path += '/';
    // The list is ordered by parent id: the folder's files lie together.
    for (FileRecord* record = FileWalkStart(id); record && record->parentId <= id; record = record->next) {
        if (record->parentId != id) continue;
        CheckInWorker();
        if (PassesSelectionAndDate(request, *record)) SaveOneFile(request, folder, path, *record);
        if (g_CopyAbort || (request.guard && request.guard->refusal() != WriteGuard::Refusal::None)) return;
    }
}

void RecoverCheckedFolders(SaveRequest& request) {
    ResultTree& tree = *request.tree;
    TreeItem root = tree.Root();
    if (!root || Pruned(tree.State(root))) return;
    if (request.targetFolder.empty() || request.targetFolder.back() != '/') request.targetFolder += '/';
    if (!request.footprint) request.footprint = RunSourceFootprint();
    const SourceFootprint& footprint = *request.footprint;
    if (!request.guard) request.guard = SourceWriteGuard(footprint, SourceWrite::SaveFolder);
    WriteGuard* guard = &*request.guard;
    // A hard link of a file the source reads may stand in the target under a
    // found file's name: it is never cut.
    request.fat.sourceFiles = request.ntfs.sourceFiles = footprint.files;
    request.fat.guard = request.ntfs.guard = guard;
    // A save into a folder above the source's own folder meets that folder
    // under a found folder's name: nothing is made in it or below it, so that
    // no found file joins an image set or lands beside the files the source
    // reads. Its files fail.
    std::vector<FolderIdentity> sourceFolders = footprint.folders;
    sourceFolders.insert(sourceFolders.end(), footprint.namedFolders.begin(), footprint.namedFolders.end());
    // Every folder below the target is made once, from its parent's
    // descriptor, and never through a link that stands in the target.
    FolderChain chain(OpenFolder(request.targetFolder, /*create=*/true, guard), request.targetFolder,
                      std::move(sourceFolders), guard);
    if (guard->refusal() != WriteGuard::Refusal::None) return;
    uint32_t rootId = 0;
    if (RootFolderId(request.sourceFileSystem, rootId)) {
        g_FolderArgIsTreeItem = 0;
        SaveFolderFiles(request, chain.Open(), request.targetFolder, rootId);
        g_FolderArgIsTreeItem = 1;
    }
    WalkBelowRoot(tree, root, [&](TreeItem child, size_t depth, int state) {
        if (g_CopyAbort || guard->refusal() != WriteGuard::Refusal::None) return false;
        chain.Name(depth, SafeNameComponent(tree.Text(child)));
        if (Taken(state)) {
            // The untaken folders above it are made too.
            const Folder& folder = chain.Open();
            if (SavesFiles(request.scanFileSystem)) SaveFolderFiles(request, folder, chain.Path(), child);
        }
        return true;
    });
}

namespace {

void CollectFolderFiles(SaveRequest& request, uint32_t id, const SizeEvaluationLabels& labels) {
    ResultTree& tree = *request.tree;
    FilterTimeKind kind = FilterTimeKindOf(request.sourceFileSystem);
    for (FileRecord* record = FileWalkStart(id); record && record->parentId <= id; record = record->next) {
        if (record->parentId != id) continue;
        CheckInWorker();
        if (!PassesSelectionTest(record->checked) || !PassesDateTestOf(kind, *record) ||
            !PassesDeletedTest(record->deleted) || !PassesExtensionTest(RecordName(*record)))
            continue;
        int count = ++tree.selectedFileCount;
        uint64_t total = AddSaturating(tree.selectedByteTotal, record->size);
        if (labels.files) labels.files(Utf8ToUtf16(std::to_string(count)));
        if (labels.size) labels.size(CopySizeText(total, /*withIn=*/false));
    }
}

}  // namespace

void CalculateSelectionSize(SaveRequest& request, const SizeEvaluationLabels& labels) {
    ResultTree& tree = *request.tree;
    tree.selectedFileCount = 0;
    tree.selectedByteTotal = 0;
    TreeItem root = tree.Root();
    if (!root || Pruned(tree.State(root))) return;
    // Only the files the save walk hands to a saver are counted, so that a
    // complete save always matches its evaluation.
    uint32_t rootId = 0;
    if (!RootFolderId(request.sourceFileSystem, rootId)) return;
    CollectFolderFiles(request, rootId, labels);
    WalkBelowRoot(tree, root, [&](TreeItem child, size_t, int state) {
        uint32_t id = 0;
        if (Taken(state) && SavesFiles(request.scanFileSystem) && ItemFolderId(request, child, id))
            CollectFolderFiles(request, id, labels);
        return true;
    });
}

std::u16string TargetFolderProblem(const std::string& targetFolder) {
    return TargetFolderProblem(targetFolder, RunSourceFootprint());
}

std::u16string TargetFolderProblem(const std::string& targetFolder, const SourceFootprint& footprint) {
    SharedStorage shared;
    switch (ClashWithSource(footprint, targetFolder, SourceWrite::SaveFolder, &shared)) {
        case SourceClash::None: return {};
        case SourceClash::RelativePath: return kTargetRelativeText;
        case SourceClash::Shared: return SharedWithSourceText(SourceWrite::SaveFolder, targetFolder, shared);
        case SourceClash::SourceFolder: return TargetHoldsSourceText();
    }
    return {};
}

void SaveFilesThreadProc(SaveRequest& request) {
    g_SaveStartTime = static_cast<int64_t>(std::time(nullptr));
    request.footprint = RunSourceFootprint();
    request.guard = SourceWriteGuard(*request.footprint, SourceWrite::SaveFolder);
    std::u16string problem = TargetFolderProblem(request.targetFolder, *request.footprint);
    Prompt message;
    message.kind = PromptKind::Message;
    if (!problem.empty()) {
        message.text = problem;
        Bridge().Ask(message);
    } else {
        RecoverCheckedFolders(request);
        if (request.progress) request.progress->CopyingEnded();
        // A folder or file found, as it was opened, to rest on the source
        // (swapped in after the check above) stopped the walk: that is said,
        // never a success.
        const WriteGuard& guard = *request.guard;
        // A total at its ceiling no longer tells what was selected (a size
        // field claimed more than any volume holds): never complete then.
        const uint64_t total = request.tree->selectedByteTotal.load();
        bool complete = total != kByteTotalCeiling && g_BytesCopied.load() == total && g_SaveFailures.load() == 0;
        message.text = complete ? kSaveCompletedText : kSaveNotCompletedText;
        if (guard.refusal() == WriteGuard::Refusal::Folder) message.text = TargetHoldsSourceText();
        if (guard.refusal() == WriteGuard::Refusal::Shared)
            message.text = GuardSharedText(SourceWrite::SaveFolder, guard);
        Bridge().Ask(message);
    }
    if (request.progress) request.progress->SaveEnded();
}

}  // namespace velm
