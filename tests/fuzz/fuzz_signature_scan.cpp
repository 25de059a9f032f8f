// Random sectors through what the signature scans take from single sectors
// and records: the "FILE" record test and the record's candidate values, the
// folder entries of an index record, directory clusters and FAT boot
// sectors. Nothing may read outside the bytes given, whatever they say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/candidates.h"
#include "engine/fat_formatted_scan.h"
#include "engine/ntfs_signature_scan.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks a signature so that the fuzzer need not find it.
    const uint8_t control = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    // The scans hand these routines at least one sector, a record 1024 bytes.
    bytes.resize(std::max<size_t>(bytes.size(), 1024), 0);
    if (control & 1) std::memcpy(bytes.data(), (control & 2) ? "FILE" : "INDX", 4);

    if (LooksLikeFileRecord(bytes.data())) {
        std::vector<uint8_t> record(bytes.begin(),
                                    bytes.begin() + std::min(bytes.size(), ScanRecordSize(bytes.data())));
        ExamineFileRecord(record.data(), record.size());
    }
    size_t count = 0;
    ForEachIndexFolderEntry(bytes, [&](const IndexFolderEntry& e) { count += e.name.size(); });
    if (IsDirectoryClusterStart(bytes.data())) ReadDirectoryClusterIds(bytes.data());
    FatBootCandidate boot{};
    ReadFatBootCandidate(bytes.data(), 512, 1000, (control & 4) != 0, boot);
    NtfsBootCandidate ntfs{};
    if (IsNtfsBootSector(bytes.data())) ReadNtfsBootCandidate(bytes.data(), 512, 1000, ntfs);
    return 0;
}
