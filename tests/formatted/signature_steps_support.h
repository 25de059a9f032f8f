#pragma once
// What the signature-step tests share: the folder candidates the steps run
// over, a medium of index records standing in for the source, and the
// candidate lists of hostile media with the plain walk that proves their
// folders' file systems.
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ntfs/signature_scan.h"

namespace velm::test::formatted {

struct Folder {
    const char16_t* name = u"";
    uint32_t created[2] = {};
    uint32_t parentId = 0;
    uint32_t ownId = 0;
    uint32_t recordSector = 0;
    uint32_t indexAllocationLcn = 0;
    uint32_t fileSystemNumber = 0;
};

std::vector<Folder*> Pointers(std::vector<Folder>& folders);

// A medium of index records: sector -> owner of the INDX record there; from
// zerosFrom on it reads as zeros, as ReadSectors past the source's end.
struct FakeMedium {
    std::map<uint64_t, uint32_t> owners;
    uint64_t zerosFrom = UINT64_MAX;
    int reads = 0;
    std::set<uint64_t> read;
    void Fill(uint64_t sector, uint8_t* b) const;
    SectorSource Source();
    // What a search over the sectors [first, end) saw of it.
    IndexRecordOwners Seen(uint64_t first, uint64_t end);
};

FileSystemRanges RangesOf(const std::vector<FileSystemRange>& ranges);

inline auto NoStop() {
    return [](size_t, size_t) { return true; };
}

// Step 4 as the scan defines it, as a plain walk: every folder against every
// range, reading the sector at the folder's LCN of each range that holds it;
// of the ranges that prove it the one starting last wins.
std::vector<int64_t> LiteralInnermostProofs(const std::vector<Folder>& folders,
                                            const std::vector<FileSystemRange>& ranges, FakeMedium& medium);

// Candidate lists of hostile media: the ranges of copied boot sectors, folder
// records that most of them hold, index records of the folders' owners, some
// where a range proves a folder and many where none does.
struct ProofCase {
    std::string name;
    std::vector<FileSystemRange> ranges;
    std::vector<Folder> folders;
    FakeMedium medium;
};

std::vector<ProofCase> MakeProofCases(std::mt19937& rng, uint32_t n);

}  // namespace velm::test::formatted
