#pragma once
// NTFS MFT ("FILE") and index ("INDX") records in memory: the update-sequence
// fixup, walks over a record's attributes, and what the scans take from them
// (times, names by namespace, data size, attribute lists, $I30 indexes).
//
// Every routine takes the record as a span and never reads outside it,
// whatever the offsets, lengths and counts inside the record say: a damaged
// record reads as "nothing found".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/byte_order.h"

namespace velm {

using RecordBytes = ByteSpan;

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;

constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint8_t kNamespaceWin32AndDos = 3;
// The order in which the scans look for a record's name: the long names
// first, the 8.3 name last.
constexpr uint8_t kNameSearchOrder[4] = {kNamespacePosix, kNamespaceWin32, kNamespaceWin32AndDos, kNamespaceDos};

constexpr uint16_t kRecordInUse = 0x01;
constexpr uint16_t kRecordIsFolder = 0x02;

inline bool IsFileRecord(RecordBytes record) { return TextAt(record, 0, "FILE"); }
inline bool IsIndexRecord(RecordBytes record) { return TextAt(record, 0, "INDX"); }

// Restores the last two bytes of every 512-byte stride of a FILE or INDX
// record from its update-sequence array. Returns false, leaving the record
// untouched, when the record is damaged: no such signature, an array that
// does not fit the record, or a stride whose last two bytes do not hold the
// update-sequence number (a torn or foreign write).
bool ApplyMftFixups(uint8_t* record, size_t length);

// The size a FILE record says it has (its allocated size at 0x1C) when that
// is a sane record size, else 1024; never more than length.
size_t RecordWorkingSize(const uint8_t* record, size_t length);

// FILE record header fields.
uint16_t RecordFlags(RecordBytes record);
uint16_t RecordSequenceNumber(RecordBytes record);
// The base record a record extends; 0 for a base record.
uint64_t BaseRecordReference(RecordBytes record);
// The record's own number, kept at 0x2C by NTFS 3.1 (whose update sequence
// begins at 0x30 or later); false for a record that does not keep it.
bool RecordOwnNumber(RecordBytes record, uint32_t& number);

inline uint32_t ReferenceRecordNumber(uint64_t reference) { return static_cast<uint32_t>(reference); }
inline uint64_t ReferenceRecordNumber48(uint64_t reference) { return reference & 0xFFFFFFFFFFFFull; }
inline uint16_t ReferenceSequence(uint64_t reference) { return static_cast<uint16_t>(reference >> 48); }

// One attribute of a record, as the walk found it (already checked to lie
// inside the record).
struct Attribute {
    size_t offset = 0;
    uint32_t type = 0;
    uint32_t length = 0;
    bool nonResident = false;
    uint8_t nameLength = 0;  // UTF-16 units
    uint16_t nameOffset = 0;
};

// Calls visit(attribute) for each attribute of the record in order until it
// returns true; returns whether it did. The walk ends at an end marker, a
// zero or oversized length, or the end of the record.
template <class Visit>
bool WalkAttributes(RecordBytes record, Visit&& visit);

// The attribute's name equals name (UTF-16 units compared in full).
bool AttributeNameIs(RecordBytes record, const Attribute& attribute, std::u16string_view name);
// A resident attribute's value, empty when it does not lie inside the attribute.
RecordBytes ResidentValue(RecordBytes record, const Attribute& attribute);

// Attribute header flags.
constexpr uint16_t kAttrFlagCompressed = 0x0001;

struct NonResidentHeader {
    uint16_t flags = 0;
    uint8_t compressionUnitShift = 0;  // a compression unit is 2^shift clusters
    uint64_t lowestVcn = 0;
    uint64_t highestVcn = 0;
    uint64_t allocatedSize = 0;
    uint64_t dataSize = 0;
    RecordBytes runList;  // from the run-list offset to the attribute's end
};
// Fills header from a non-resident attribute; false when it is not one or
// its header does not lie inside it.
bool ReadNonResidentHeader(RecordBytes record, const Attribute& attribute, NonResidentHeader& header);

// The three $STANDARD_INFORMATION times as FILETIME values.
struct NtfsTimes {
    uint64_t modified = 0;
    uint64_t created = 0;
    uint64_t accessed = 0;
};
// 1 when the record has $STANDARD_INFORMATION (times filled), 0 otherwise.
int GetStandardInformationTimes(RecordBytes record, NtfsTimes& times);

// The name of count UTF-16 units at offset of bytes (a $FILE_NAME value or an
// index entry), whole: a NUL unit inside it becomes the name sanitiser's
// stand-in, as the found lists keep names as NUL-terminated text. Units that
// do not lie inside bytes read as 0.
std::u16string ReadNtfsName(ByteSpan bytes, size_t offset, size_t count);

struct FileNameEntry {
    std::u16string name;
    uint64_t parentReference = 0;  // record number (48 bits) and sequence number (16 bits)
    uint8_t nameSpace = 0;
};
// 1 when the record has a $FILE_NAME of the namespace (entry filled), else 0.
int GetFileNameByNamespace(RecordBytes record, uint8_t nameSpace, FileNameEntry& entry);
// The record's name in the scans' namespace order; 0 when it has none.
int GetRecordName(RecordBytes record, FileNameEntry& entry);

// The signature scan's name lookup on a record in place: applies the fixups,
// then takes the name in namespace order within the record's working size.
// 0 when the name is "." under the root (the root itself) or when the record
// is damaged; the name is empty and the parent 0 when it has none.
int GetScanRecordName(uint8_t* record, size_t length, NtfsTimes& times, uint32_t& parent, std::u16string& name);

// The data size of the unnamed $DATA attribute (for a non-resident one, the
// size kept in its first segment). 1 found, 0 not.
int GetDataSize(RecordBytes record, uint64_t& size);
// The unnamed $DATA attribute's offset: 1 resident, 2 non-resident, 0 none.
int FindDataAttribute(RecordBytes record, size_t& offset);
// The record's $ATTRIBUTE_LIST attribute, if any.
bool FindAttributeList(RecordBytes record, Attribute& attribute);

// One entry of an attribute list.
struct AttributeListEntry {
    uint32_t type = 0;
    uint64_t lowestVcn = 0;
    uint64_t recordReference = 0;
    uint8_t nameLength = 0;
};
// Parses an attribute list's value (resident, or read from its runs).
std::vector<AttributeListEntry> ParseAttributeList(RecordBytes value);
// Appends to records the numbers of the records that a resident attribute
// list names, once each, in list order (base record numbers included as the
// list has them). Returns false when the list is non-resident (the caller
// reads its value through its runs, see ntfs_runs.h) or absent.
bool CollectExtensionRecords(RecordBytes record, std::vector<uint32_t>& records);
// Appends the record numbers that entries name, skipping numbers already
// present, up to kMaxFileRecords numbers in all (a file of real volumes
// spans a few hundred records at the most).
constexpr size_t kMaxFileRecords = 4096;
void AppendListedRecords(const std::vector<AttributeListEntry>& entries, std::vector<uint32_t>& records);

// $I30 index attributes of a folder record: the offset of the first
// attribute of type (0x90 or 0xA0) named "$I30" within size bytes, or 0.
size_t FindIndexRootI30(RecordBytes record, uint32_t type, size_t size);
size_t FindIndexAllocationI30(RecordBytes record, uint32_t type, size_t size);
// The first cluster of the folder's $I30 $INDEX_ALLOCATION, or 0.
uint64_t GetIndexAllocationLcn(size_t recordSize, RecordBytes record);
// The folder's own record number, read from the parent reference of the
// first entry of its $INDEX_ROOT; 0 when it has none (an empty folder).
uint32_t GetFolderOwnId(RecordBytes record);
// The folder that owns an index record (the parent reference of its first
// entry) and the record's VCN. 1 when the owner is usable (at least 5).
int GetIndexRecordOwner(RecordBytes indexRecord, uint32_t& owner, uint32_t& vcn);

// The index (counted from the head of g_FolderCandidateHead) of the first
// folder candidate from start on that no file system has been assigned to
// yet (file-system number 0), or -1.
int FindNextUnassignedCandidate(int start);

// ---- implementation of the walk ----

template <class Visit>
bool WalkAttributes(RecordBytes record, Visit&& visit) {
    const size_t bound = record.size();
    if (bound < 0x18) return false;
    size_t offset = ReadU16(record, 0x14);
    // Each step moves forward by a non-zero length, so the walk ends.
    while (offset + 0x10 <= bound) {
        Attribute attribute;
        attribute.offset = offset;
        attribute.type = ReadU32(record, offset);
        if (attribute.type == 0 || attribute.type == 0xFFFFFFFF) return false;
        attribute.length = ReadU32(record, offset + 4);
        if (attribute.length < 0x10 || attribute.length > bound - offset) return false;
        attribute.nonResident = ReadU8(record, offset + 8) != 0;
        attribute.nameLength = ReadU8(record, offset + 9);
        attribute.nameOffset = ReadU16(record, offset + 0x0A);
        if (visit(static_cast<const Attribute&>(attribute))) return true;
        offset += attribute.length;
    }
    return false;
}

}  // namespace velm
