// Random MFT and index records through the record routines and the run-list
// decoder: nothing may read outside the record, whatever it says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ntfs/records.h"
#include "engine/ntfs/runs.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the signature and the record's length, so that
    // the fuzzer need not find "FILE" by itself and lengths vary.
    const uint8_t control = data[0];
    ++data;
    --size;
    const size_t length = std::min<size_t>(size, (control & 0x0E) ? size_t(256) << ((control >> 1) & 7) : size);
    std::vector<uint8_t> record(data, data + length);
    if (record.size() >= 4 && (control & 0x10)) std::memcpy(record.data(), (control & 1) ? "FILE" : "INDX", 4);

    std::vector<uint8_t> fixed = record;
    ApplyMftFixups(fixed.data(), fixed.size());
    RecordWorkingSize(fixed.data(), fixed.size());

    for (const std::vector<uint8_t>* r : {&record, &fixed}) {
        RecordBytes bytes(*r);
        NtfsTimes times;
        GetStandardInformationTimes(bytes, times);
        FileNameEntry name;
        GetRecordName(bytes, name);
        uint64_t dataSize = 0;
        GetDataSize(bytes, dataSize);
        size_t offset = 0;
        FindDataAttribute(bytes, offset);
        std::vector<uint32_t> records;
        CollectExtensionRecords(bytes, records);
        Attribute list;
        if (FindAttributeList(bytes, list)) ParseAttributeList(ResidentValue(bytes, list));
        FindIndexRootI30(bytes, kAttrIndexRoot, bytes.size());
        GetIndexAllocationLcn(bytes.size(), bytes);
        GetFolderOwnId(bytes);
        uint32_t owner = 0, vcn = 0;
        GetIndexRecordOwner(bytes, owner, vcn);
        WalkAttributes(bytes, [&](const Attribute& a) {
            NonResidentHeader header;
            if (ReadNonResidentHeader(bytes, a, header)) {
                RunList runs;
                DecodeDataRuns(header.runList, 2048, 8, runs, 1u << 30);
            }
            return false;
        });
    }
    // The whole input as one run list.
    RunList runs;
    DecodeDataRuns(RecordBytes(data, size), 0, 1 + (control & 0x7F), runs);
    TrimRunList(runs, RunListSectors(runs) / 2);

    std::vector<uint8_t> scan = record;
    NtfsTimes times;
    uint32_t parent = 0;
    std::u16string name;
    GetScanRecordName(scan.data(), scan.size(), times, parent, name);
    return 0;
}
