/*
 * Gathers a file's extension records and reads its name, times and data size across them and its
 * base record. Readers are closures: the MFT one reads by number along the run list, and the
 * scanned one works out the record's place from the base record's sector and the distance between
 * the numbers, then tries the sectors the scan met. ReadFileRecordSet keeps what a reader returns
 * that names the base, and FileRecordSet asks the records in turn for each fact.
 */
#include "engine/ntfs/file_records.h"

#include <utility>

namespace velm {
namespace {

// The record read is record number and extends baseNumber.
bool ExtendsBase(RecordBytes record, uint32_t number, uint32_t baseNumber) {
    uint32_t own = 0;
    // A record without its own number field is judged by its base reference alone; only a
    // differing number refuses it.
    if (RecordOwnNumber(record, own) && own != number) return false;
    return BaseRecordReference(record) != 0 && ReferenceRecordNumber(BaseRecordReference(record)) == baseNumber;
}

// Where record number lies when the stretch of MFT holding the base record
// at baseSector holds it too.
bool ReadBesideBase(const NtfsVolume& volume, uint64_t baseSector, uint32_t baseNumber, uint32_t number,
                    std::vector<uint8_t>& record) {
    const uint64_t sectorBytes = volume.bytesPerSector;
    // The bound keeps baseByte below 2^48, so adding a distance below 2^46 cannot overflow 64
    // bits.
    if (!sectorBytes || !volume.recordBytes || baseSector < volume.volumeStart ||
        baseSector > (UINT64_MAX >> 16) / sectorBytes)
        return false;
    const uint64_t baseByte = baseSector * sectorBytes;
    const uint64_t distance = uint64_t(number > baseNumber ? number - baseNumber : baseNumber - number) *
                              volume.recordBytes;  // below 2^46
    // Going back must not pass the volume's first byte; the check comes before the subtraction, so
    // it cannot wrap.
    if (number < baseNumber && distance > baseByte - volume.volumeStart * sectorBytes) return false;
    const uint64_t byte = number > baseNumber ? baseByte + distance : baseByte - distance;
    // A record may start inside a sector: with 4096-byte sectors and 1024-byte records, a base at
    // sector 100 (byte 409600) puts the next number at byte 410624, which is sector 100, offset
    // 1024.
    const uint64_t sector = byte / sectorBytes;
    if (sector < volume.volumeStart || sector >= volume.EndSector()) return false;
    return ReadRecordAt(volume, sector, uint32_t(byte % sectorBytes), record) &&
           ExtendsBase(record, number, baseNumber);
}

}  // namespace

FileRecordReader MftFileRecordReader(const NtfsVolume& volume, const MftRunList& list) {
    return [&volume, &list](uint32_t number, std::vector<uint8_t>& record) {
        return ReadMftRecord(volume, list, number, record);
    };
}

FileRecordReader ScannedFileRecordReader(const NtfsVolume& volume, const ScanRecordPlaces* places,
                                         uint64_t baseSector, uint32_t baseNumber) {
    return [&volume, places, baseSector, baseNumber](uint32_t number, std::vector<uint8_t>& record) {
        // The stretch beside the base is tried first, and the scan's places only when that fails.
        if (ReadBesideBase(volume, baseSector, baseNumber, number, record)) return true;
        if (!places) return false;
        for (uint64_t sector : places->SectorsOf(number, baseNumber, baseSector))
            if (ReadRecordAt(volume, sector, 0, record) && ExtendsBase(record, number, baseNumber)) return true;
        return false;
    };
}

uint32_t BaseRecordNumber(const NtfsVolume& volume, RecordBytes base) {
    uint32_t number = 0;
    if (RecordOwnNumber(base, number)) return number;
    std::vector<AttributeListEntry> entries;
    if (ReadAttributeListEntries(volume, base, entries)) {
        for (const AttributeListEntry& e : entries)
            if (e.type == kAttrStandardInformation) return ReferenceRecordNumber(e.recordReference);
    }
    // 0 when neither the field nor the list gives a number.
    return 0;
}

template <class Take>
bool FileRecordSet::Any(Take&& take) const {
    // The base record is asked first, then the extensions in list order; the first that answers
    // wins.
    if (take(base_)) return true;
    for (const std::vector<uint8_t>& extension : extensions_)
        if (take(RecordBytes(extension))) return true;
    return false;
}

bool FileRecordSet::Name(FileNameEntry& entry) const {
    // Each namespace is tried over all records before the next one, so a preferred name in an
    // extension beats a lesser one in the base.
    for (uint8_t nameSpace : kNameSearchOrder)
        if (Any([&](RecordBytes r) { return GetFileNameByNamespace(r, nameSpace, entry) == 1; })) return true;
    return false;
}

bool FileRecordSet::Times(NtfsTimes& times) const {
    return Any([&](RecordBytes r) { return GetStandardInformationTimes(r, times) == 1; });
}

bool FileRecordSet::DataSize(uint64_t& size) const {
    return Any([&](RecordBytes r) { return GetDataSize(r, size) == 1; });
}

FileRecordSet ReadFileRecordSet(const NtfsVolume& volume, RecordBytes base, uint32_t baseNumber,
                                const FileRecordReader& read) {
    std::vector<std::vector<uint8_t>> extensions;
    Attribute list;
    if (FindAttributeList(base, list)) {
        for (uint32_t number : ExtensionRecordsOf(volume, base, baseNumber)) {
            // The attribute list may name the base record itself; it is skipped so it is not read
            // twice.
            if (number == baseNumber) continue;
            std::vector<uint8_t> record;
            // A record read back must name this base, or a reused record would lend the file its
            // attributes.
            if (read(number, record) && ReferenceRecordNumber(BaseRecordReference(record)) == baseNumber)
                extensions.push_back(std::move(record));
        }
    }
    return FileRecordSet(base, std::move(extensions));
}

bool ReadSpreadFileFacts(const NtfsVolume& volume, const ScanRecordPlaces* places, uint64_t sector,
                         SpreadFileFacts& facts) {
    std::vector<uint8_t> base;
    if (!ReadRecordAt(volume, sector, 0, base)) return false;
    // A scanned record's number is not known, so it is taken from the record itself.
    const uint32_t number = BaseRecordNumber(volume, base);
    const FileRecordSet set = ReadFileRecordSet(volume, base, number, ScannedFileRecordReader(volume, places, sector, number));
    FileNameEntry name;
    if (!set.Name(name)) return false;
    facts.name = std::move(name.name);
    facts.parentId = ReferenceRecordNumber(name.parentReference);
    // Times and size are reset first, so when no record holds them they read as zero rather than
    // as what facts held before.
    facts.times = NtfsTimes{};
    set.Times(facts.times);
    facts.size = 0;
    set.DataSize(facts.size);
    return true;
}

}  // namespace velm
