/*
 * Test support for formatted recovery. Analysis points the program's source at an image and resets
 * the global scan state before a case, then frees the found lists afterwards. SelectVolume reads
 * the geometry and copies it into the scan globals that the worker run by Run reads.
 * ExpectNtfsVolumeSaves rebuilds the result tree from the found lists, saves the ticked volume
 * into a temporary folder, and compares the files on disk with the expected map.
 */
#include "tests/formatted/formatted_recovery_support.h"

#include <set>
#include <utility>

#include "engine/found/candidates.h"
#include "engine/found/lost_folders.h"
#include "engine/found/result_tree_fill.h"
#include "engine/save/copy_progress.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "storage/source_state.h"

namespace velm::test::formatted {

// The image is read in 512-byte sectors from `start`. The range, partition and replay flags are
// cleared so that one case's settings do not carry into the next.
Analysis::Analysis(const std::string& image, uint64_t start, uint64_t end, const std::u16string& fileSystem)
    : source_(image, 512, start), useBridge_(&bridge_) {
    g_SourceEndSector = int64_t(end);
    g_SourceFileSystem = fileSystem;
    g_RangeScan = 0;
    g_PartitionPass = 0;
    g_ReplayingScanLog = 0;
    g_FoundDataSize = 0;
}

// Frees the lists the run built so the next Analysis starts empty; g_FormattedScan is set by the
// cases and reset here.
Analysis::~Analysis() {
    FreeAllCandidates();
    FreeFolderList();
    FreeFileList();
    g_RangeScan = 0;
    g_PartitionPass = 0;
    g_FormattedScan = 0;
}

// If ReadVolumeGeometry fails, the scan selection is left untouched.
bool Analysis::SelectVolume() {
    if (!ReadVolumeGeometry()) return false;
    CopySelection();
    return true;
}

// Static, so a case can call it again after choosing a found file system.
void Analysis::CopySelection() {
    g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    g_ScanFileSystem = g_SourceFileSystem;
}

// Each call replaces host_, destroying the previous host; the returned reference lasts until the
// next Run.
HeadlessAnalysisHost& Analysis::Run(ScanWorker worker) {
    host_ = std::make_unique<HeadlessAnalysisHost>();
    host_->Run(std::move(worker));
    return *host_;
}

void ExpectNtfsVolumeSaves(Analysis& a, int16_t volume, const std::map<std::string, std::string>& expected) {
    ResultTree tree;
    const TreeItem root = FillFolderTree(tree, FileSystemKind::Ntfs, volume);
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        EXPECT_TRUE(f->parentId == kNtfsRootId || tree.ItemOfFolder(f->parentId) != 0)
            << test::RecordName(f->ansiName, f->wideName);
    }
    TickTreeItem(tree, root, true, volume);
    test::TempDir target;
    HeadlessCopyProgress progress;
    ResetSaveRequest();
    ResetCopyErrorFlags();
    SaveRequest request = CurrentSaveRequest(tree, &progress, target.path(), volume, true);
    CalculateSelectionSize(request);
    a.bridge().Clear();
    SaveFilesThreadProc(request);
    const auto messages = a.bridge().Asked(PromptKind::Message);
    EXPECT_TRUE(!messages.empty() && messages.back().text == kSaveCompletedText);
    std::set<std::string> paths, expectedPaths;
    for (const auto& [path, bytes] : expected) expectedPaths.insert(path);
    for (const auto& [path, bytes] : test::FilesBelow(target.path())) {
        // Skips '$' names, the volume's own files; a path without '/' gives npos+1 == 0, the whole
        // path.
        if (path.substr(path.rfind('/') + 1)[0] == '$') continue;
        paths.insert(path);
        EXPECT_TRUE(expected.count(path) && bytes == expected.at(path)) << path;
    }
    EXPECT_EQ(paths, expectedPaths);
}

bool NtfsAvailable() { return test::NtfsMountUnavailableReason().empty(); }

uint32_t Le16At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t Le32At(const std::string& b, size_t at) { return Le16At(b, at) | Le16At(b, at + 2) << 16; }
std::string Le64Bytes(uint64_t value) {
    std::string out(8, '\0');
    // Least significant byte first: 0x0102 gives 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) out[size_t(i)] = char(value >> (8 * i));
    return out;
}

}  // namespace velm::test::formatted
