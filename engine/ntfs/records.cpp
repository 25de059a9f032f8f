/*
 * Reads NTFS FILE and INDX records held in memory. ApplyMftFixups must run on a raw record before
 * any other routine here reads it, because until then the last two bytes of each 512-byte stride
 * hold the update-sequence number instead of data. The attribute readers all go through
 * WalkAttributes with a callback that stops at the first match, then cut the value out with
 * ResidentValue or ReadNonResidentHeader. The name, size, attribute-list and $I30 lookups are
 * built from these pieces. GetScanRecordName chains the fixup, working size, times and name steps
 * for the signature scan, and FindNextUnassignedCandidate reads the shared folder-candidate list.
 */
#include "engine/ntfs/records.h"

#include <algorithm>
#include <cstring>

#include "engine/found/candidates.h"
#include "platform/safe_name.h"

namespace velm {

namespace {
// The update-sequence array protects the last two bytes of every 512-byte
// stride of a record, whatever the medium's sector size.
constexpr size_t kFixupStride = 512;
}  // namespace

bool ApplyMftFixups(uint8_t* record, size_t length) {
    RecordBytes bytes(record, length);
    if (!IsFileRecord(bytes) && !IsIndexRecord(bytes)) return false;
    const size_t arrayOffset = ReadU16(bytes, 4);
    const size_t count = ReadU16(bytes, 6);  // the sequence number plus one entry per stride
    // count includes the sequence number itself, so fewer than 2 entries protect nothing. The
    // array must start past the 8-byte signature and count fields and must fit in the record.
    if (count < 2 || arrayOffset < 8 || arrayOffset + 2 * count > length) return false;
    const size_t strides = count - 1;
    // Every stride the array names must lie inside length. A 4096-byte record with count 3 passes
    // this check and has only its first 1024 bytes restored.
    if (strides * kFixupStride > length) return false;
    // The array must not overlap the bytes it restores.
    if (arrayOffset < kFixupStride && arrayOffset + 2 * count > kFixupStride - 2) return false;
    const uint8_t* sequence = record + arrayOffset;
    // All strides are compared before any is restored, so a record that fails is left exactly as
    // it was read. Example: in a 1024-byte record with count 3, bytes 510-511 and 1022-1023 must
    // both equal the two bytes at arrayOffset.
    for (size_t k = 0; k < strides; ++k) {
        const uint8_t* end = record + (k + 1) * kFixupStride - 2;
        if (end[0] != sequence[0] || end[1] != sequence[1]) return false;
    }
    for (size_t k = 0; k < strides; ++k) {
        uint8_t* end = record + (k + 1) * kFixupStride - 2;
        // Array entry k+1 holds the original last two bytes of stride k; entry 0 is the sequence
        // number.
        end[0] = sequence[2 + 2 * k];
        end[1] = sequence[3 + 2 * k];
    }
    return true;
}

// Falls back to 1024 when the record is too short to hold the field at 0x1C, or when that field is
// not a multiple of 512 between 512 and 16384. Example: length 4096 with 1024 at 0x1C gives 1024,
// and length 20 gives 20.
size_t RecordWorkingSize(const uint8_t* record, size_t length) {
    size_t size = 1024;
    if (length >= 0x20) {
        const size_t allocated = LoadLE16(record + 0x1C);
        if (allocated >= 512 && allocated <= 16384 && allocated % 512 == 0) size = allocated;
    }
    return std::min(size, length);
}

uint16_t RecordFlags(RecordBytes record) { return ReadU16(record, 0x16); }
uint16_t RecordSequenceNumber(RecordBytes record) { return ReadU16(record, 0x10); }
uint64_t BaseRecordReference(RecordBytes record) { return ReadU64(record, 0x20); }

bool RecordOwnNumber(RecordBytes record, uint32_t& number) {
    // The word at 4 is the update-sequence array's offset. The 32-bit number at 0x2C exists only
    // when that array starts at 0x30 or later, and the span must also reach 0x30.
    if (ReadU16(record, 4) < 0x30 || record.size() < 0x30) return false;
    number = ReadU32(record, 0x2C);
    return true;
}

bool AttributeNameIs(RecordBytes record, const Attribute& attribute, std::u16string_view name) {
    // Comparing lengths first rejects most attributes without reading name bytes. The name must
    // then fit inside the attribute, so "$I30" needs 8 bytes from nameOffset on.
    if (attribute.nameLength != name.size()) return false;
    const size_t start = attribute.offset + attribute.nameOffset;
    if (attribute.nameOffset >= attribute.length || attribute.length - attribute.nameOffset < 2 * name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (ReadU16(record, start + 2 * i) != name[i]) return false;
    return true;
}

RecordBytes ResidentValue(RecordBytes record, const Attribute& attribute) {
    // A resident header needs 0x18 bytes to reach its value length (0x10) and its value offset
    // (0x14).
    if (attribute.nonResident || attribute.length < 0x18) return {};
    const size_t valueLength = ReadU32(record, attribute.offset + 0x10);
    const size_t valueOffset = ReadU16(record, attribute.offset + 0x14);
    // The check is written as a subtraction so that a huge valueLength cannot overflow a sum. A
    // value running past its attribute yields an empty span, which callers then see as too short.
    if (valueOffset > attribute.length || valueLength > attribute.length - valueOffset) return {};
    return record.subspan(attribute.offset + valueOffset, valueLength);
}

bool ReadNonResidentHeader(RecordBytes record, const Attribute& attribute, NonResidentHeader& header) {
    // 0x40 bytes cover every field read below; the data size at 0x30 is the last of them.
    if (!attribute.nonResident || attribute.length < 0x40) return false;
    const size_t base = attribute.offset;
    header.flags = ReadU16(record, base + 0x0C);
    header.compressionUnitShift = ReadU8(record, base + 0x22);
    header.lowestVcn = ReadU64(record, base + 0x10);
    header.highestVcn = ReadU64(record, base + 0x18);
    header.allocatedSize = ReadU64(record, base + 0x28);
    header.dataSize = ReadU64(record, base + 0x30);
    const size_t runOffset = ReadU16(record, base + 0x20);
    // A run-list offset at or past the attribute's end gives an empty run list, while the header
    // still counts as read.
    if (runOffset >= attribute.length) {
        header.runList = {};
    } else {
        header.runList = record.subspan(base + runOffset, attribute.length - runOffset);
    }
    return true;
}

int GetStandardInformationTimes(RecordBytes record, NtfsTimes& times) {
    bool found = false;
    WalkAttributes(record, [&](const Attribute& a) {
        // The first $STANDARD_INFORMATION whose resident value reaches 0x20 bytes supplies the
        // times; a shorter one is skipped and the walk goes on. The field at 0x10 is not read.
        // times is left unchanged when no attribute qualifies.
        if (a.type != kAttrStandardInformation) return false;
        RecordBytes value = ResidentValue(record, a);
        if (value.size() < 0x20) return false;
        times.created = ReadU64(value, 0x00);
        times.modified = ReadU64(value, 0x08);
        times.accessed = ReadU64(value, 0x18);
        found = true;
        return true;
    });
    return found ? 1 : 0;
}

std::u16string ReadNtfsName(ByteSpan bytes, size_t offset, size_t count) {
    std::u16string name(count, u'\0');
    // Units are read one at a time, so a count running past bytes yields zero units rather than a
    // read outside. WithoutNulUnits then keeps NUL units from cutting the name short.
    for (size_t i = 0; i < count; ++i) name[i] = static_cast<char16_t>(ReadU16(bytes, offset + 2 * i));
    return WithoutNulUnits(std::move(name));
}

namespace {

// Reads a $FILE_NAME value; false when it does not hold its own name.
bool ReadFileName(RecordBytes value, FileNameEntry& entry) {
    // 0x42 bytes reach the name-length byte (0x40), the namespace byte (0x41) and the start of the
    // name. The name then needs two bytes per unit.
    if (value.size() < 0x42) return false;
    const size_t units = value[0x40];
    if (value.size() - 0x42 < 2 * units) return false;
    entry.parentReference = ReadU64(value, 0);
    entry.nameSpace = value[0x41];
    entry.name = ReadNtfsName(value, 0x42, units);
    return true;
}

}  // namespace

int GetFileNameByNamespace(RecordBytes record, uint8_t nameSpace, FileNameEntry& entry) {
    bool found = false;
    WalkAttributes(record, [&](const Attribute& a) {
        // Only unnamed $FILE_NAME attributes count, and the first resident one in the requested
        // namespace wins. entry is written only after the whole value has parsed, so a failed
        // parse leaves it untouched and the walk continues.
        if (a.type != kAttrFileName || a.nameLength != 0) return false;
        RecordBytes value = ResidentValue(record, a);
        if (value.size() < 0x42 || value[0x41] != nameSpace) return false;
        FileNameEntry candidate;
        if (!ReadFileName(value, candidate)) return false;
        entry = std::move(candidate);
        found = true;
        return true;
    });
    return found ? 1 : 0;
}

int GetRecordName(RecordBytes record, FileNameEntry& entry) {
    // Each namespace in kNameSearchOrder gets its own walk, stopping at the first one that yields
    // a name. A record with only a DOS name is found on the fourth walk.
    for (uint8_t nameSpace : kNameSearchOrder)
        if (GetFileNameByNamespace(record, nameSpace, entry)) return 1;
    return 0;
}

int GetScanRecordName(uint8_t* record, size_t length, NtfsTimes& times, uint32_t& parent, std::u16string& name) {
    // The outputs are reset first so that a damaged record reports an empty name and parent 0. The
    // fixups change the caller's buffer in place.
    name.clear();
    parent = 0;
    if (!ApplyMftFixups(record, length)) return 0;
    // The walk is limited to the record's stated size, so attributes are not read from whatever
    // follows the record in the buffer.
    RecordBytes bytes(record, RecordWorkingSize(record, length));
    // The result is ignored: times keeps its previous values when the record has no usable
    // $STANDARD_INFORMATION.
    GetStandardInformationTimes(bytes, times);
    FileNameEntry entry;
    if (!GetRecordName(bytes, entry)) return 1;
    name = entry.name;
    parent = ReferenceRecordNumber(entry.parentReference);
    // Record 5 named "." is the root folder itself, which the scan reports as 0, the same as a
    // damaged record. Every other record, named or not, gives 1.
    return name == u"." && parent == 5 ? 0 : 1;
}

int FindDataAttribute(RecordBytes record, size_t& offset) {
    int kind = 0;
    WalkAttributes(record, [&](const Attribute& a) {
        // Only the first unnamed $DATA in this record counts. For a stream split over records,
        // that is whichever segment this record holds. offset is untouched when none is found.
        if (a.type != kAttrData || a.nameLength != 0) return false;
        offset = a.offset;
        kind = a.nonResident ? 2 : 1;
        return true;
    });
    return kind;
}

int GetDataSize(RecordBytes record, uint64_t& size) {
    bool found = false;
    WalkAttributes(record, [&](const Attribute& a) {
        if (a.type != kAttrData || a.nameLength != 0) return false;
        if (a.nonResident) {
            NonResidentHeader header;
            // Only the first segment of a stream split over records holds its sizes.
            if (!ReadNonResidentHeader(record, a, header) || header.lowestVcn != 0) return false;
            size = header.dataSize;
        } else {
            if (a.length < 0x18) return false;
            // A resident value's length is the 32-bit field at 0x10 of the attribute.
            size = ReadU32(record, a.offset + 0x10);
        }
        found = true;
        return true;
    });
    return found ? 1 : 0;
}

bool FindAttributeList(RecordBytes record, Attribute& attribute) {
    return WalkAttributes(record, [&](const Attribute& a) {
        if (a.type != kAttrAttributeList) return false;
        attribute = a;
        return true;
    });
}

std::vector<AttributeListEntry> ParseAttributeList(RecordBytes value) {
    std::vector<AttributeListEntry> entries;
    size_t offset = 0;
    // 0x1A bytes cover every field read below. A shorter length would stall the loop, so it ends
    // the parse, as do a zero or end-marker type and an entry running past the value. The entries
    // read so far are returned.
    while (offset + 0x1A <= value.size()) {
        AttributeListEntry entry;
        entry.type = ReadU32(value, offset);
        const size_t length = ReadU16(value, offset + 4);
        if (entry.type == 0 || entry.type == 0xFFFFFFFF || length < 0x1A || length > value.size() - offset) break;
        entry.nameLength = ReadU8(value, offset + 6);
        entry.lowestVcn = ReadU64(value, offset + 8);
        entry.recordReference = ReadU64(value, offset + 0x10);
        entries.push_back(entry);
        offset += length;
    }
    return entries;
}

void AppendListedRecords(const std::vector<AttributeListEntry>& entries, std::vector<uint32_t>& records) {
    for (const AttributeListEntry& entry : entries) {
        // The limit is checked before each entry, so records never grows past kMaxFileRecords when
        // it starts below it. The linear search keeps the first occurrence of each number, in list
        // order.
        if (records.size() >= kMaxFileRecords) return;
        const uint32_t number = ReferenceRecordNumber(entry.recordReference);
        if (std::find(records.begin(), records.end(), number) == records.end()) records.push_back(number);
    }
}

bool CollectExtensionRecords(RecordBytes record, std::vector<uint32_t>& records) {
    Attribute list;
    // A non-resident list is left to the caller, which reads its value from the volume.
    if (!FindAttributeList(record, list) || list.nonResident) return false;
    AppendListedRecords(ParseAttributeList(ResidentValue(record, list)), records);
    return true;
}

namespace {

size_t FindI30(RecordBytes record, uint32_t type, size_t size) {
    size_t found = 0;
    // Only attributes that start within size bytes are walked, but names are compared against the
    // whole record. Offset 0 doubles as "not found".
    WalkAttributes(record.first(std::min(size, record.size())), [&](const Attribute& a) {
        if (a.type != type || !AttributeNameIs(record, a, u"$I30")) return false;
        found = a.offset;
        return true;
    });
    return found;
}

}  // namespace

size_t FindIndexRootI30(RecordBytes record, uint32_t type, size_t size) {
    const size_t offset = FindI30(record, type, size);
    // A root shorter than this cannot hold a single index entry.
    if (offset && ReadU32(record, offset + 4) < 144) return 0;
    return offset;
}

size_t FindIndexAllocationI30(RecordBytes record, uint32_t type, size_t size) { return FindI30(record, type, size); }

uint64_t GetIndexAllocationLcn(size_t recordSize, RecordBytes record) {
    RecordBytes bytes = record.first(std::min(recordSize, record.size()));
    // A second walk looks up the found offset again to get the Attribute that starts there.
    const size_t offset = FindIndexAllocationI30(bytes, kAttrIndexAllocation, bytes.size());
    if (!offset) return 0;
    Attribute a;
    bool found = WalkAttributes(bytes, [&](const Attribute& each) {
        if (each.offset != offset) return false;
        a = each;
        return true;
    });
    NonResidentHeader header;
    if (!found || !ReadNonResidentHeader(bytes, a, header) || header.runList.empty()) return 0;
    const uint8_t head = header.runList[0];
    // Only the first run is decoded. The low nibble gives the size of its length field and the
    // high nibble the size of its cluster field, which is read unsigned here. Example: head 0x31
    // means one length byte, then a three-byte LCN at runList[2..4]. A first run with no cluster
    // field (a hole) gives 0.
    const size_t lengthBytes = head & 0x0F, offsetBytes = head >> 4;
    if (head == 0 || offsetBytes == 0 || offsetBytes > 8 || 1 + lengthBytes + offsetBytes > header.runList.size())
        return 0;
    return LoadLE(header.runList.data() + 1 + lengthBytes, offsetBytes);
}

uint32_t GetFolderOwnId(RecordBytes record) {
    RecordBytes bytes = record.first(RecordWorkingSize(record.data(), record.size()));
    const size_t offset = FindIndexRootI30(bytes, kAttrIndexRoot, bytes.size());
    if (!offset) return 0;
    Attribute root;
    WalkAttributes(bytes, [&](const Attribute& each) {
        if (each.offset != offset) return false;
        root = each;
        return true;
    });
    RecordBytes value = ResidentValue(bytes, root);
    // Index root header (0x10 bytes), then the node header whose first field
    // is the offset of the first entry, counted from the node header.
    const size_t entry = 0x10 + static_cast<size_t>(ReadU32(value, 0x10));
    // The entry's 0x10-byte header and a key of at least 0x42 bytes must fit in the value. An
    // empty value fails here as well.
    if (entry + 0x10 + 0x42 > value.size()) return 0;
    const uint16_t flags = ReadU16(value, entry + 0x0C);
    if (flags & 0x02) return 0;  // only the end entry: an empty folder
    const size_t key = entry + 0x10;
    // Byte 0x40 of the key is the name length; a nameless key gives 0.
    if (ReadU8(value, key + 0x40) == 0) return 0;
    // The key begins with the parent reference. Its low 32 bits are the folder's record number,
    // and all ones counts as none.
    const uint32_t owner = ReadU32(value, key);
    return owner == 0xFFFFFFFF ? 0 : owner;
}

int GetIndexRecordOwner(RecordBytes indexRecord, uint32_t& owner, uint32_t& vcn) {
    // The 32-bit field at 0x20, plus 0x18, bounds the entries measured from the record start.
    // Anything over 64 KiB is rejected.
    const uint64_t total = static_cast<uint64_t>(ReadU32(indexRecord, 0x20)) + 0x18;
    if (total > 0x10000) return 0;
    // The first entry lies at 0x18 plus the offset stored at 0x18. Example: 0x28 there puts the
    // entry at 0x40 and the owner at 0x50. The 64-bit sums cannot wrap.
    const uint64_t entry = 0x18 + static_cast<uint64_t>(ReadU32(indexRecord, 0x18));
    if (entry + 0x2C > total || entry + 0x14 > indexRecord.size()) return 0;
    // Only the low 32 bits of the VCN at 0x10 are kept.
    vcn = ReadU32(indexRecord, 0x10);
    owner = ReadU32(indexRecord, static_cast<size_t>(entry) + 0x10);
    // Owners below 5, and all ones, give 0, but vcn and owner are written either way.
    return owner >= 5 && owner != 0xFFFFFFFF ? 1 : 0;
}

int FindNextUnassignedCandidate(int start) {
    int index = 0;
    // index counts every candidate walked, assigned or not, so the result is a position in the
    // list that can be compared with start.
    for (const FolderCandidate* c = g_FolderCandidateHead; c; c = c->next, ++index)
        if (index >= start && c->fileSystemNumber == 0) return index;
    return -1;
}

}  // namespace velm
