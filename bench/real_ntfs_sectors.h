#pragma once
// The sectors of a fresh mkntfs volume that the NTFS search benchmarks copy
// over their disks: its boot sector, its root folder's record (2 sectors) and
// the root's first index record (8 sectors), with where that index record lies.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ntfs/signature_scan.h"
#include "storage/byte_order.h"
#include "tests/support/fixtures.h"

namespace velm::bench {

struct RealNtfsSectors {
    std::vector<uint8_t> boot, root, index;
    uint32_t rootLcn = 0;
    uint64_t indexSector = 0;  // from the boot sector
};

inline RealNtfsSectors ReadRealNtfsSectors() {
    constexpr uint32_t kSector = 512;
    const std::string volume = test::CachedFixture("signature-bench-source.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeNtfs(p, {"-Q", "-s", "512", "-c", "4096"});
    });
    const std::string bytes = test::ReadFileBytes(volume);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t spc = b[0x0D];
    const uint64_t rootSector = LoadLE64(b + 0x30) * spc + 5 * 2;  // record 5, 1 KiB records
    RealNtfsSectors s;
    s.boot.assign(b, b + kSector);
    s.root.assign(b + rootSector * kSector, b + (rootSector + 2) * kSector);
    std::vector<uint8_t> record = s.root;
    const ScannedRecord root = ExamineFileRecord(record.data(), record.size());
    if (root.kind != ScannedRecord::Kind::Folder || root.indexAllocationLcn == 0)
        throw std::runtime_error("the root folder has no index allocation");
    s.rootLcn = root.indexAllocationLcn;
    s.indexSector = uint64_t(root.indexAllocationLcn) * spc;
    s.index.assign(b + s.indexSector * kSector, b + (s.indexSector + 8) * kSector);
    if (std::memcmp(s.index.data(), "INDX", 4) != 0) throw std::runtime_error("no index record at the root's LCN");
    return s;
}

}  // namespace velm::bench
