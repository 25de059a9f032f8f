#include "engine/ntfs_signature_scan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "engine/ntfs_runs.h"

namespace velm {

// ---- what single sectors and records yield ----

uint32_t SystemFileMftNumber(std::u16string_view name) {
    static const struct {
        const char16_t* name;
        uint32_t number;
    } kSystemFiles[] = {
        {u"$MFT", 1},    {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3}, {u"$AttrDef", 4},
        {u"$Bitmap", 6}, {u"$Boot", 7},    {u"$BadClus", 8}, {u"$Secure", 9}, {u"$UpCase", 10},
    };
    for (const auto& f : kSystemFiles)
        if (name == f.name) return f.number;
    return 0;
}

bool IsNtfsBootSector(const uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA && std::memcmp(sector + 3, "NTFS", 4) == 0;
}

NtfsBootValues ReadNtfsBootValues(const uint8_t* sector, uint32_t absoluteSector, uint32_t sectorBytes) {
    NtfsBootValues v;
    v.sector = absoluteSector;
    v.sectorsPerCluster = sector[0x0D];
    const uint64_t clusterBytes = uint64_t(v.sectorsPerCluster) * sectorBytes;
    // The size codes are bytes (negative: a power of two) or clusters; the
    // scan keeps them in the source's sectors.
    const uint32_t mftCode = LittleEndian32(sector + 0x40);
    const uint32_t indexCode = LittleEndian32(sector + 0x44);
    const uint32_t mftBytes = DecodeNtfsRecordSizeCode(uint8_t(mftCode), clusterBytes);
    uint32_t mft = mftBytes / sectorBytes;
    if (mft != 1 && mft != 2 && mft != 4 && mft != 6 && mft != 8) mft = 2;
    v.mftRecordSectors = mft;
    const uint32_t indexBytes = DecodeNtfsRecordSizeCode(uint8_t(indexCode), clusterBytes);
    v.indexRecordSectors = indexBytes >= sectorBytes ? indexBytes / sectorBytes
                           : indexCode == 0xF4        ? 8
                                                      : indexCode * v.sectorsPerCluster;
    v.totalSectors = LittleEndian32(sector + 0x28);
    v.mftLcn = LittleEndian32(sector + 0x30);
    v.mftMirrLcn = LittleEndian32(sector + 0x38);
    return v;
}

bool LooksLikeFileRecord(const uint8_t* bytes) {
    if (std::memcmp(bytes, "FILE", 4) != 0) return false;
    const uint32_t size = LittleEndian16(bytes + 0x1C);
    if (size < 512 || size > 16384 || size % 512) return false;
    return bytes[510] == bytes[1022] && bytes[511] == bytes[1023];
}

ScannedRecord ExamineFileRecord(uint8_t* record, size_t length) {
    ScannedRecord r;
    uint32_t parent = 0;
    const int named = GetScanRecordName(record, length, r.times, parent, r.name);
    // 0 is also the answer for the root folder ("." under itself), which is
    // kept: its index allocation ties its volume's folders to a boot sector.
    if (!named && !(r.name == u"." && parent == 5)) return r;
    r.parentId = parent;
    const RecordBytes bytes(record, RecordWorkingSize(record, length));
    const uint8_t flags = record[0x16];
    if (flags == 3 || flags == 2) {
        r.kind = ScannedRecord::Kind::Folder;
        r.deleted = flags == 2 ? 'y' : 'n';
        r.ownId = GetFolderOwnId(bytes);
        const uint64_t lcn = GetIndexAllocationLcn(bytes.size(), bytes);
        r.indexAllocationLcn = lcn <= UINT32_MAX ? uint32_t(lcn) : 0;
        return r;
    }
    uint64_t size = 0;
    GetDataSize(bytes, size);
    if (int64_t(size) < 0) return r;
    r.kind = ScannedRecord::Kind::File;
    r.deleted = flags == 0 ? 'y' : 'n';
    r.size = size;
    r.mftNumber = SystemFileMftNumber(r.name);
    return r;
}

void ForEachIndexFolderEntry(std::span<const uint8_t> record,
                             const std::function<void(const IndexFolderEntry&)>& visit) {
    const size_t size = std::min<uint64_t>(record.size(), uint64_t(ReadU32(record, 0x20)) + 0x18);
    uint64_t entry = 0x18 + uint64_t(ReadU32(record, 0x18));
    while (entry + 0x50 < size) {
        const uint8_t* e = record.data() + entry;
        if (LittleEndian32(e + 0x48) & 0x10000000) {
            const size_t units = e[0x50];
            if (units == 0 || entry + 0x52 + 2 * units > size) return;
            // The name is unaligned in the record; it is copied out unit by unit.
            std::u16string name(units, u'\0');
            for (size_t i = 0; i < units; ++i) name[i] = char16_t(LittleEndian16(e + 0x52 + 2 * i));
            IndexFolderEntry folder;
            folder.mftReference = LittleEndian32(e);
            folder.parentId = LittleEndian32(e + 0x10);
            folder.created = LittleEndian64(e + 0x18);
            folder.name = name;
            visit(folder);
        }
        const uint16_t step = LittleEndian16(e + 8);
        if (step == 0) return;
        entry += step;
    }
}

}  // namespace velm
