#pragma once
// NTFS run lists (mapping pairs): decoding, the $MFT's own run list, the
// translation of an MFT record number into its place on the source, reading
// MFT records along that list, and gathering a file's complete run list over
// its attribute list. All positions are absolute sectors of the source,
// 64-bit; run lists are vectors without a fixed limit.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ntfs/records.h"
#include "engine/ntfs/scan_record_places.h"
#include "platform/file.h"

namespace velm {

// One extent: length sectors from start; a sparse run has no sectors on the
// medium (it reads as zeros) and start 0.
struct DataRun {
    uint64_t start = 0;
    uint64_t length = 0;
    bool sparse = false;
};
using RunList = std::vector<DataRun>;

// What an NTFS volume's routines need to know about it.
struct NtfsVolume {
    std::string devicePath;
    uint64_t volumeStart = 0;  // first sector of the volume
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerCluster = 0;
    uint32_t recordBytes = 1024;  // MFT record size
    uint32_t indexRecordBytes = 4096;
    uint64_t mftStart = 0;       // first sector of the $MFT
    uint64_t mftMirrStart = 0;   // first sector of the $MFTMirr, 0 unknown
    uint64_t volumeSectors = 0;  // sectors of the volume, 0 unknown (no limit)

    uint64_t ClusterBytes() const { return uint64_t(bytesPerSector) * sectorsPerCluster; }
    // The first sector after the volume, or UINT64_MAX when unknown.
    uint64_t EndSector() const { return volumeSectors ? volumeStart + volumeSectors : UINT64_MAX; }
};

// Reads the NTFS boot sector at volumeStart and fills volume from it; false
// when it is not a usable NTFS boot sector. bytesPerSector is the source's.
bool ReadNtfsVolume(const std::string& devicePath, uint64_t volumeStart, uint32_t bytesPerSector, NtfsVolume& volume);

// Decodes one attribute segment's run list: the first run's offset counts
// from baseSector (the volume start), each later one from the run before it
// (sparse runs do not move that reference). Appends to runs. Decoding stops
// at the end marker or the end of the bytes, and cuts the list off at a run
// that is malformed (a field wider than 8 bytes, a zero length) or would
// start before the volume or past endSector; a run that ends past endSector
// is cut there (to whole clusters) and ends the list. Returns false when it
// cut something off, true when the list ended cleanly.
bool DecodeDataRuns(RecordBytes runList, uint64_t baseSector, uint32_t sectorsPerCluster, RunList& runs,
                    uint64_t endSector = UINT64_MAX);

// Sum of the run lengths (sectors), saturating.
uint64_t RunListSectors(const RunList& runs);
// Cuts runs so that they hold at most sectors sectors.
void TrimRunList(RunList& runs, uint64_t sectors);
// Sectors of the runs that lie on the medium (sparse runs left out), saturating.
uint64_t MediumSectors(const RunList& runs);
// Cuts runs so that at most sectors of them lie on the medium.
void TrimToMediumSectors(RunList& runs, uint64_t sectors);

// The $MFT's run list, loaded before an NTFS deleted-data analysis and read
// by MftRecordToLba in the scan, the saver and the preview.
struct MftRunList {
    RunList runs;
    uint32_t recordBytes = 0;
    uint32_t bytesPerSector = 512;
    uint64_t recordCount = 0;  // records the $MFT holds (by its data size and its runs)
    void Clear() { *this = MftRunList{}; }
};
extern MftRunList g_MftRunList;

// Loads the $MFT run list of volume into list: record 0's unnamed $DATA, and
// when the $MFT has an attribute list, the segments in the records it names,
// in VCN order. Falls back to the $MFTMirr copy of record 0 when the $MFT's
// copy is damaged. Returns false (list empty or partial) on a damaged volume.
bool LoadMftRunList(const NtfsVolume& volume, MftRunList& list);
// LoadMftRunList into g_MftRunList.
bool LoadMftRunList(const NtfsVolume& volume);

// Where an MFT record lies: its first byte is at byte offset within sector.
struct MftRecordPlace {
    uint64_t sector = 0;
    uint32_t offset = 0;
};
// The place of record number along list; false when the record lies beyond
// it or in a sparse run.
bool LocateMftRecord(const MftRunList& list, uint64_t number, MftRecordPlace& place);
// The sector that holds the first byte of record number along g_MftRunList,
// or 0 when the record lies beyond it.
void MftRecordToLba(uint64_t number, uint64_t& sector);

// Reads MFT records along a run list: sequential reads are served from one
// larger read, records that straddle two runs or share a sector are put
// together. Read answers false (record zeroed) when the record lies beyond
// the list or the medium could not deliver it.
class MftRecordReader {
public:
    MftRecordReader(const NtfsVolume& volume, const MftRunList& list, uint32_t chunkBytes = 256 * 1024);
    bool Read(uint64_t number, uint8_t* record);
    // The same for a walk that takes each record once, in ascending order:
    // the record's bytes where they lie whole in the reader's own buffer,
    // there to be read and changed (its fixups applied) until the next call;
    // else what Read put into record. Null where Read answers false.
    uint8_t* Place(uint64_t number, uint8_t* record);
    uint64_t RecordCount() const { return list_.recordCount; }

private:
    bool Fill(uint64_t mftOffset, uint8_t* out, size_t bytes);

    const NtfsVolume& volume_;
    const MftRunList& list_;
    std::vector<uint64_t> runOffsets_;  // byte offset of each run within the $MFT
    IoBuffer cache_;
    uint64_t cacheStart_ = 0;  // $MFT byte offset of the cache's first byte
    uint64_t cacheBytes_ = 0;
    uint32_t chunkBytes_;
};

// Reads a record (record bytes) whose first byte is at sector and applies the
// fixups. false when it is not a sound FILE record.
bool ReadRecordAt(const NtfsVolume& volume, uint64_t sector, uint32_t offsetInSector, std::vector<uint8_t>& record);
// Reads MFT record number along list and applies the fixups.
bool ReadMftRecord(const NtfsVolume& volume, const MftRunList& list, uint64_t number, std::vector<uint8_t>& record);

// The value of a non-resident attribute, read through its runs (at most
// maxBytes); false when its runs could not be decoded or read.
bool ReadNonResidentValue(const NtfsVolume& volume, RecordBytes record, const Attribute& attribute,
                          std::vector<uint8_t>& value, size_t maxBytes = 4u << 20);
// The entries of the record's attribute list, resident or not; false when it
// has none.
bool ReadAttributeListEntries(const NtfsVolume& volume, RecordBytes record, std::vector<AttributeListEntry>& entries);
// The record itself followed by the records its attribute list names (each once).
std::vector<uint32_t> ExtensionRecordsOf(const NtfsVolume& volume, RecordBytes record, uint32_t ownNumber);

// A file's unnamed $DATA stream, as the saver reads it.
struct FileDataRuns {
    bool found = false;
    bool resident = false;
    std::vector<uint8_t> residentData;
    RunList runs;           // non-resident: every segment's runs in VCN order
    uint64_t dataSize = 0;  // bytes of the stream
    bool complete = true;   // false when a segment could not be found, read or decoded
    // A compressed stream (flag 0x0001 of its first segment's header) is
    // stored in compression units of 2^compressionUnitShift clusters.
    bool compressed = false;
    uint8_t compressionUnitShift = 0;
};
// Gathers the unnamed $DATA of the file whose base record is record (already
// read and fixed up), following its attribute list through list.
void ReadFileDataRuns(const NtfsVolume& volume, const MftRunList& list, RecordBytes record, FileDataRuns& data);
// The same for the record at a sector that a signature scan found: its
// extension records are looked for beside it and among the places the scan
// met (places may be null). False when no FILE record lies there.
bool ReadFileDataRuns(const NtfsVolume& volume, const ScanRecordPlaces* places, uint64_t recordSector,
                      FileDataRuns& data);

}  // namespace velm
