// Scan logs as the loader and the replay meet them: whatever the bytes say,
// nothing is read outside them, and a log that loads replays into lists that
// are freed again. The first byte picks what the rest is: a log of its own,
// a prefix of a valid log made by the program's writer, or that valid log
// with the rest's bytes written over it at places the rest chooses.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/candidates.h"
#include "engine/found_lists.h"
#include "engine/headless_analysis_host.h"
#include "engine/scan_log.h"
#include "engine/scan_mode.h"
#include "platform/file.h"
#include "storage/source_state.h"

using namespace velm;

namespace {

constexpr char16_t kModel[] = u"Fuzz";

// A log of a partition search saved from the partition list: every block
// is there.
std::vector<uint8_t> MakeValidLog() {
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
    ScanLogHeader header = CaptureScanLogHeader(ScanLogStage::SavedFromPartitionList);
    header.diskModel = kModel;
    char folder[] = "/tmp/fuzz-scan-log-XXXXXX";
    std::vector<uint8_t> bytes;
    if (::mkdtemp(folder)) {
        const std::string path = std::string(folder) + "/seed.zvrt";
        if (WriteScanLog(path, header)) {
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

const std::vector<uint8_t>& ValidLog() {
    static const std::vector<uint8_t> log = MakeValidLog();
    return log;
}

std::vector<uint8_t> LogOf(const uint8_t* data, size_t size) {
    const uint8_t control = data[0];
    ++data;
    --size;
    const std::vector<uint8_t>& valid = ValidLog();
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
    // Both blocks of the other kind too: a replay must hold whatever it reads.
    plan.candidates = !plan.candidates;
    ReplayScanLogFrom(host, input, plan);
    FreeFolderList();
    FreeFileList();
    FreeAllCandidates();
    g_ReplayingScanLog = 0;
    return 0;
}
