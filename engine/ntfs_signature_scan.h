#pragma once
// The NTFS signature scan: finds NTFS folders and files without trusting the
// file system's own structures. It reads every sector of an area, collects
// "FILE" records, "INDX" records and NTFS boot sectors, gives the records MFT
// numbers and works out which file system each folder belongs to. It serves
// "Formatted Data Recovery" on an NTFS volume, the hand-over from an NTFS
// deleted-data scan that found nothing, and the first pass of "Partition Data
// Recovery" on an NTFS range; NtfsPartitionDumpThreadProc is that mode's
// second pass.
//
// The parsing half (what one sector, one record or one index record yields)
// is kept apart from the steps that walk the candidate lists, so that each
// can be tested on its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis_host.h"
#include "engine/ntfs_records.h"

namespace velm {

struct FolderCandidate;
struct FileCandidate;

// ---- what single sectors and records yield ----

// The MFT number that the scan gives a system file by its name ("$MFT" and
// "$MFTMirr" 1, "$LogFile" 2, ... "$UpCase" 10); 0 for any other name.
uint32_t SystemFileMftNumber(std::u16string_view name);

// A boot sector's values as the scan keeps them.
struct NtfsBootValues {
    uint32_t sector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t indexRecordSectors = 0;
    uint32_t mftRecordSectors = 0;
    uint32_t totalSectors = 0;
    uint32_t mftLcn = 0;
    uint32_t mftMirrLcn = 0;
};
// Bytes 510/511 0x55 0xAA and "NTFS" at 0x03.
bool IsNtfsBootSector(const uint8_t* sector);
// Record sizes come out in sectors of sectorBytes.
NtfsBootValues ReadNtfsBootValues(const uint8_t* sector, uint32_t absoluteSector, uint32_t sectorBytes);

// The first test a sector passes to count as a "FILE" record: the signature,
// a working size (0x1C) from 512 to 16384 in steps of 512, and the same
// sequence number at the end of its first two 512-byte strides. bytes must
// reach 1024 bytes into the record (the caller reads them when the block
// ends sooner).
bool LooksLikeFileRecord(const uint8_t* bytes);
// The working size of a record that passed LooksLikeFileRecord.
inline size_t ScanRecordSize(const uint8_t* bytes) { return LittleEndian16(bytes + 0x1C); }

// What a "FILE" record yields: a folder or a file candidate, or nothing.
struct ScannedRecord {
    enum class Kind { None, Folder, File } kind = Kind::None;
    std::u16string name;
    char deleted = 'n';
    NtfsTimes times;
    uint32_t parentId = 0;
    // Folders.
    uint32_t ownId = 0;
    uint32_t indexAllocationLcn = 0;
    // Files.
    uint64_t size = 0;
    uint32_t mftNumber = 0;
};
// Examines a copy of a "FILE" record (it is fixed up in place). A record
// whose update sequence does not hold (torn, or not a record at all) yields
// nothing, and so does a file whose data size reads negative.
ScannedRecord ExamineFileRecord(uint8_t* record, size_t length);

// One folder entry of an index record: the entry's MFT reference, the folder
// it lies in, its $FILE_NAME creation time and name.
struct IndexFolderEntry {
    uint32_t mftReference = 0;
    uint32_t parentId = 0;
    uint64_t created = 0;
    std::u16string_view name;
};
// Calls visit for every folder entry of a fixed-up index record of length
// bytes, the stale ones behind the end entry included, in record order. The
// walk ends at an entry of length 0, at a folder entry whose name is empty or
// does not lie inside the record, or at the end of the record.
void ForEachIndexFolderEntry(std::span<const uint8_t> record, const std::function<void(const IndexFolderEntry&)>& visit);

// ---- the steps over the candidates (exposed for the tests) ----

// Step 2: every folder candidate whose ownId is 0 takes the MFT reference of
// the first index entry (in the order given) whose name, parent and creation
// time it has; the first such candidate in list order wins each entry.
struct IndexEntryMatcher {
    explicit IndexEntryMatcher(const std::vector<FolderCandidate*>& folders);
    ~IndexEntryMatcher();
    void Offer(const IndexFolderEntry& entry);

private:
    struct Impl;
    Impl* impl_;
};

// Step 3: running numbers in order of record sector for the files without an
// MFT number and the folders without an own id.
void NumberCandidates(const std::vector<FileCandidate*>& files, const std::vector<FolderCandidate*>& folders,
                      const std::function<bool()>& stopRequested = {});

// A boot candidate's range as AssignFileSystems takes it.
struct FileSystemRange {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t sectorsPerCluster = 0;
};
// Reads one sector (bytes of the source's sector size) at a sector; the scan
// passes ReadSectors on the selected device, the tests their own.
using SectorSource = std::function<void(uint64_t sector, uint8_t* buffer)>;

// The file system (index into ranges, or -1) that each folder candidate's
// index allocation proves it belongs to: among the ranges that hold the
// folder's record (start < sector <= end) and whose cluster at the folder's
// index-allocation LCN is an "INDX" record owned by the folder, the one that
// starts last (the innermost, for a volume image nested inside another
// volume). Folders with a file-system number already, or without an index
// allocation, prove nothing.
std::vector<int> ProveFileSystems(const std::vector<FolderCandidate*>& folders, const std::vector<FileSystemRange>& ranges,
                                  uint32_t sectorBytes, const SectorSource& read,
                                  const std::function<void(size_t done, size_t total)>& progress = {});

// Step 5: folder candidates still without a file system take the one whose
// range holds their record (the innermost), else the one of the nearest
// candidate before them that has one (1 before any).
void AssignLeftoverFolders(const std::vector<FolderCandidate*>& folders, const std::vector<FileSystemRange>& systems);

// ---- the workers ----

// NtfsSignatureScanThreadProc: the scan over g_SourceStartSector ..
// g_SourceEndSector. A formatted scan ends by turning file system 1 into the
// result; a partition search leaves the candidates and the file-system list
// for the partition list.
void NtfsSignatureScanThreadProc(AnalysisHost& host);
// NtfsPartitionDumpThreadProc: the partition search's second pass; turns the
// file system chosen in g_SourcePartitionName into the result.
void NtfsPartitionDumpThreadProc(AnalysisHost& host);

// The file-system number in a partition-list item's text: the decimal number
// before " -" after its first 12 characters; 0 when there is none.
int FileSystemNumberFromPartitionName(std::u16string_view text);

// Step texts.
extern const char16_t kNtfsStep1Text[];
extern const char16_t kNtfsStep2Text[];
extern const char16_t kNtfsStep3Text[];
extern const char16_t kNtfsStep4Text[];

}  // namespace velm
