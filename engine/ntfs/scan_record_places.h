#pragma once
// What a signature scan remembers of the "FILE" records it met beyond its
// candidates, for the files whose attributes spread over several records:
// where it met each extension record (by its own number and its base
// record's), and the base records of files with an attribute list, whose
// name or $DATA may lie in another record (they are read across their
// records when the candidates become found files). The
// savers find a file's extension records here when its $MFT is not known.
//
// Kept from one signature scan to the next (a partition search's second pass
// and every save and preview of its result read it); bounded: a medium that
// holds more extension records than kMaxExtensionRecords has the rest found
// only near their base record.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm {

class ScanRecordPlaces {
public:
    static constexpr size_t kMaxExtensionRecords = size_t(1) << 21;  // 32 MiB

    void Clear();
    // During the search, in ascending order of sectors.
    void AddExtensionRecord(uint32_t number, uint32_t baseNumber, uint64_t sector);
    void AddSpreadFile(uint64_t baseSector);
    // After the search: makes the lookups below ready.
    void Seal();

    // The sectors at which record number extending baseNumber was met,
    // nearest to near first, at most max of them.
    std::vector<uint64_t> SectorsOf(uint32_t number, uint32_t baseNumber, uint64_t near, size_t max = 8) const;
    // Whether the file whose base record lies at sector has an attribute list.
    bool SpreadFile(uint64_t baseSector) const;
    // Whether a search filled the places (not so after a log was loaded).
    bool Sealed() const { return sealed_; }
    size_t ExtensionRecordCount() const { return extensions_.size(); }

private:
    struct Extension {
        uint32_t number;
        uint32_t base;
        uint64_t sector;
    };
    std::vector<Extension> extensions_;
    std::vector<uint64_t> spreadFiles_;
    bool sealed_ = false;
};

// The places the last signature scan met.
extern ScanRecordPlaces g_ScanRecordPlaces;

}  // namespace velm
