#pragma once
// A file's MFT records: its base record and the extension records that its
// attribute list names, which hold what did not fit the base record (the
// names of many hard links, the runs of a fragmented or sparse file). Along
// the $MFT they are found by number. For a base record that a signature scan
// found at a sector, whose $MFT is not known, they are looked for where their
// numbers put them in the stretch of MFT that holds the base record, and then
// where the scan met them. A record found so counts only when it is the
// record of that number and names the base record as its base.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ntfs/records.h"
#include "engine/ntfs/runs.h"
#include "engine/ntfs/scan_record_places.h"

namespace velm {

// Reads record number of the file into record (fixed up); false when it is
// not found.
using FileRecordReader = std::function<bool(uint32_t number, std::vector<uint8_t>& record)>;

// The records of a file along the $MFT list, by number.
FileRecordReader MftFileRecordReader(const NtfsVolume& volume, const MftRunList& list);
// The records of the file whose base record lies at baseSector (a signature
// scan's find) and has number baseNumber; places may be null.
FileRecordReader ScannedFileRecordReader(const NtfsVolume& volume, const ScanRecordPlaces* places,
                                         uint64_t baseSector, uint32_t baseNumber);

// The base record's own number: its own field (NTFS 3.1), or what its
// attribute list says of the record that holds its $STANDARD_INFORMATION
// (which never leaves the base record).
uint32_t BaseRecordNumber(const NtfsVolume& volume, RecordBytes base);

// A file's records as far as they were found: the base record (held by
// reference: it must outlive the set), then the extension records its
// attribute list names, in list order.
class FileRecordSet {
public:
    FileRecordSet(RecordBytes base, std::vector<std::vector<uint8_t>> extensions)
        : base_(base), extensions_(std::move(extensions)) {}
    // The name in the scans' namespace order, each namespace asked of every
    // record before the next; false when no record has one.
    bool Name(FileNameEntry& entry) const;
    bool Times(NtfsTimes& times) const;
    // The size of the unnamed $DATA (kept in its first segment).
    bool DataSize(uint64_t& size) const;
    size_t ExtensionCount() const { return extensions_.size(); }

private:
    template <class Take>
    bool Any(Take&& take) const;
    RecordBytes base_;
    std::vector<std::vector<uint8_t>> extensions_;
};

// What a file whose base record a signature scan found holds across its
// records: its name (the scans' namespace order over all of them), parent,
// times and data size.
struct SpreadFileFacts {
    std::u16string name;
    uint32_t parentId = 0;
    NtfsTimes times;
    uint64_t size = 0;
};
// Reads the base record at sector again with the records its attribute list
// names; false when it is no longer a FILE record or no record holds a name.
bool ReadSpreadFileFacts(const NtfsVolume& volume, const ScanRecordPlaces* places, uint64_t sector,
                         SpreadFileFacts& facts);

// The records of the file with base record base (read and fixed up) and
// number baseNumber, the others read through read: those that cannot be
// found are left out.
FileRecordSet ReadFileRecordSet(const NtfsVolume& volume, RecordBytes base, uint32_t baseNumber,
                                const FileRecordReader& read);

}  // namespace velm
