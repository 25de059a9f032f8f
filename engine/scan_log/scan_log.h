#pragma once
// The scan log: a file that keeps the result of an analysis (the source and
// volume it was made on, the file systems and candidates of a partition
// search, the found folders and files) so that it can be shown again later
// without scanning. Little-endian throughout, in the layout every version of
// the program reads:
//
//   0    62  the title, 31 UTF-16 units
//   62    2  the stage: 0 saved from the result page, 1 from the partition list
//   64    4  n, then the disk model as n UTF-16 units
//   P     1  device index, 1 drive letter (0 for a disk), 4 bytes per sector,
//            1 disk number, 1 partition index (0xFF for none)
//   then     str16 source file system, str16 partition item text, u64 start,
//            i64 end, twelve u32 of the selected volume, twelve of the scan's
//            volume (sectorsPerFat, sectorsPerCluster, rootDirSectors,
//            rootDirectory, reservedSectors, dataBaseSector, fat1Start,
//            fat2Start, mftStart, mftMirrStart, mftRecordSectors,
//            indexRecordSectors), str16 scan file system, u32 formatted,
//            u32 range, u32 partition pass, u32 current volume index
//   range scans: u32 count and that many 76-byte PartitionLogRecords
//   range scans saved from the partition list: the folder and the file
//            candidates, each block a u32 count and its records
//   always:  the folder and the file records, each block a u32 count and its
//            records
//
// A str16 is a u8 count and that many UTF-16 units, a str8 a u8 count and
// that many 8-bit bytes. Every record ends in its str16 and str8 names.
//
// Writing walks the lists on the caller's thread into a file of its own in
// the target's folder, which replaces the target only once all of it is
// written. Reading checks the whole file before anything of the program's
// state changes; the records are then replayed on the analysis worker.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/scan/analysis_host.h"
#include "engine/found/candidates.h"
#include "engine/volume/file_system_kind.h"
#include "engine/volume/volume_geometry.h"

namespace velm {

enum class ScanLogStage : uint16_t { SavedFromResultView = 0, SavedFromPartitionList = 1 };

inline constexpr char16_t kScanLogTitle[] = u"Quendrallo Olvendrimastaquerlin";
inline constexpr char kScanLogExtension[] = ".zvrt";

// The texts of the scan log's message boxes.
inline constexpr char16_t kScanLogNoPathText[] = u"You have not selected any path. Please try again.";
inline constexpr char16_t kScanLogCreateErrorText[] = u"Error found while creating log file. Please try again.";
inline constexpr char16_t kScanLogOpenErrorText[] = u"Error found while opening log file. Please try again.";
inline constexpr char16_t kScanLogInvalidText[] = u"Log file is not valid. Invalid seeking. .";
inline constexpr char16_t kScanLogWrongDeviceText[] = u"Please select proper device.";
inline constexpr char16_t kScanLogWrongVolumeText[] =
    u"Please select proper device. The selected disk does not hold the volume this log was made on.";
inline constexpr char16_t kScanLogUnableToOpenText[] = u"Unable to open file.";

// The state a log's header keeps, in the program's terms.
struct ScanLogHeader {
    ScanLogStage stage = ScanLogStage::SavedFromResultView;
    std::u16string diskModel;  // the selected disk's model
    int device = 0;            // the writing run's device index (the replay reads the one selected)
    char driveLetter = 0;      // a logical drive's letter, 0 for a disk
    int32_t bytesPerSector = 512;
    int diskNumber = 0;
    int partitionIndex = -1;  // -1: no partition chosen
    std::u16string sourceFileSystem;
    std::u16string sourcePartitionName;
    uint64_t sourceStartSector = 0;
    int64_t sourceEndSector = 0;
    VolumeGeometry selectedVolume{};
    VolumeGeometry scanVolume{};
    std::u16string scanFileSystem;
    uint32_t formattedScan = 0;
    uint32_t rangeScan = 0;
    uint32_t partitionPass = 0;
    uint32_t currentVolumeIndex = 0;

    // Whether the logged items are NTFS ones: by the scan's file system, or
    // the source's when the scan names none.
    bool ItemsAreNtfs() const {
        const FileSystemKind scan = ParseFileSystemKind(scanFileSystem);
        return (scan == FileSystemKind::None ? ParseFileSystemKind(sourceFileSystem) : scan) == FileSystemKind::Ntfs;
    }
    // Whether the log holds the file-system records, and the candidates.
    bool HasFileSystems() const { return rangeScan != 0; }
    bool HasCandidates() const { return rangeScan != 0 && stage == ScanLogStage::SavedFromPartitionList; }
};

// The header of the program's state now: the engine's and the storage
// layer's values. The caller fills in what the pages own (the disk model,
// disk number and partition index).
ScanLogHeader CaptureScanLogHeader(ScanLogStage stage);

// The name a chosen path is saved under: ".zvrt" appended unless the name
// already ends in it (in any case). The path keeps its case.
std::string ScanLogFileName(const std::string& chosen);

// Writes the log of header and the program's lists to path: the file-system
// list (range scans), the candidate lists (range scans from the partition
// list) and the found lists, each count being the number of records written.
// The file is written beside path and replaces it only once every write,
// the flush and the close succeeded; on any failure path is left as it was
// and false comes back. The lists must not change while it runs.
// A log is held against the selected source as every write is
// (storage/source_files.h): its path before anything is made, the file it
// writes before its first byte and the file it replaces before the rename;
// a refused log leaves path as it was, and *refusal says why (it stays
// untouched on any other failure). A path that is not a full one is refused.
bool WriteScanLog(const std::string& path, const ScanLogHeader& header, std::u16string* refusal = nullptr);

// Where a log's bytes come from: a file, or memory (the fuzz target).
class ScanLogInput {
public:
    virtual ~ScanLogInput() = default;
    virtual uint64_t Size() const = 0;
    // Reads length bytes at offset; false unless all of them were read.
    virtual bool ReadAt(void* buffer, size_t length, uint64_t offset) const = 0;
};

class MemoryScanLogInput : public ScanLogInput {
public:
    MemoryScanLogInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(void* buffer, size_t length, uint64_t offset) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

enum class ScanLogStatus {
    Loaded,
    CannotOpen,    // "Error found while opening log file. Please try again."
    UnknownStage,  // a stage other than 0 or 1: the load ends without a word
    WrongDevice,   // "Please select proper device."
    WrongVolume,   // the disk is of the log's model, but the logged volume is not on it (kScanLogWrongVolumeText)
    Invalid,       // "Log file is not valid. Invalid seeking. ."
};

// The message of a status; empty for Loaded and UnknownStage.
const char16_t* ScanLogStatusText(ScanLogStatus status);

struct LoadedScanLog;

// The source a log is loaded on is the one the user selected, and only when
// it is the log's: the disk of the same model (or a logical drive for a
// drive's log), on which the logged volume is found.
struct ScanLogSource {
    std::u16string diskModel;  // the selected disk's model (exact, case counts)
    char driveLetter = 0;      // the selected drive's letter, 0 when a disk is selected
    // Whether the volume the log describes is on the selected source (see
    // ScanLogVolumeOnSource); null takes it on trust.
    std::function<bool(const LoadedScanLog&)> volumeThere;
};

// One item of a log by which its volume is recognised on a disk: what the
// scan called it and where it found it. Ids as the found lists keep them (a
// folder's own id, a file's data reference: an NTFS record number or a FAT
// first cluster).
struct ScanLogSample {
    enum class Kind : uint8_t { Folder, File, FolderCandidate, FileCandidate };
    Kind kind = Kind::File;
    std::u16string wideName;
    std::string ansiName;
    uint32_t id = 0;
    uint32_t parentId = 0;
    uint32_t recordSector = 0;  // where a signature scan found the record, 0 where none did
    uint32_t times[6] = {};     // a folder candidate's: modified, created, accessed (low and high words)
};

// At most this many items of each block are sampled, spread over the block.
inline constexpr size_t kScanLogSamplesPerBlock = 8;

// Whether the volume a log describes is on the selected source, read with
// the log's sector size. The logged volume (for a range scan the range and
// every logged file system) starts on the medium and not after its end; for
// a volume, the boot sector at the logged start sector gives the logged
// layout (the values its file system reads). Then the sampled items must be
// there: an NTFS record at its logged sector or record number carries the
// logged name, a FAT folder's cluster is a directory of that cluster and the
// logged parent folder holds an entry of the logged name and first cluster.
// More of the items that could be looked at must be found than not. Reads
// the source; changes nothing of the program's state.
bool ScanLogVolumeOnSource(const LoadedScanLog& log);

// A log read and checked whole.
struct LoadedScanLog {
    ScanLogHeader header;
    std::vector<FileSystemCandidate> fileSystems;  // `next` unused
    uint64_t scanLogResumeOffset = 0;              // where the replay begins: after the header and the file systems
    uint64_t folderCandidates = 0, fileCandidates = 0, folders = 0, files = 0;
    std::vector<ScanLogSample> samples;  // at most kScanLogSamplesPerBlock of each block
};

// Reads the log and checks all of it: every field inside the file, every
// count and name length bounded by what is left of it, the stage, the disk
// model, a drive's log for a selected drive and a disk's for a disk, a
// sector size of 0 (taken as 512) or a power of two from 512 to 65536, the
// volume values inside the logged source range, every record of every
// block, and then that the volume is on the source (WrongVolume when it is
// not). Changes nothing of the program's state. On WrongDevice out.header
// holds what was read of the header (the model and drive letter at least).
ScanLogStatus ReadScanLog(const ScanLogInput& input, const ScanLogSource& source, LoadedScanLog& out);
ScanLogStatus ReadScanLogFile(const std::string& path, const ScanLogSource& source, LoadedScanLog& out);

// Makes a loaded log the program's state: the source's range, file system
// and sector size (the device stays the one selected: the log's own device
// index and letter name what the disk was in another run), the volumes, the
// mode flags (the partition pass starts again at 0), the file-system list
// in place of whatever the lists held (found lists and candidates are
// emptied), and where the replay of path begins. g_ReplayingScanLog is the
// caller's to set.
void CommitScanLog(const LoadedScanLog& log, const std::string& path);

// The file offset at which the replay of the loaded log starts: the end of
// the header, or of the file-system records when there are any. Set by
// CommitScanLog.
extern std::atomic<uint64_t> g_ScanLogResumeOffset;

// The log the replay reads, set by CommitScanLog; it starts at
// g_ScanLogResumeOffset.
struct ScanLogReplayPlan {
    std::string path;
    bool candidates = false;  // the candidate blocks, else the record blocks
};
ScanLogReplayPlan CurrentScanLogReplay();

// The partition list after a replayed log of a range scan: the number of the
// file system the log's result was made on, which the list chooses by itself
// and whose pass 1 it starts with the logged volumes as they stand (no
// selection of them); 0 when no log is being replayed or the log was saved
// from the partition list (its candidates wait for the user's choice).
int LoggedFileSystemToAnalyse();

// RecoveryAnalysis::ReplayScanLog, which every scan worker runs instead of
// scanning while a log is replayed: reads the planned blocks into the
// candidate lists or the found lists, reporting each record to host as a
// scan would and moving the bar with the file position. The stop flag ends
// the block being read (the file records are left out after a stop among
// the folders) and is cleared. False, after its message, when the log could
// not be opened or no longer reads whole; what was read stays.
bool ReplayScanLogFrom(AnalysisHost& host, const ScanLogInput& input, const ScanLogReplayPlan& plan);

}  // namespace velm
