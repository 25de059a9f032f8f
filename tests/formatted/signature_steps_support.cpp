#include "tests/formatted/signature_steps_support.h"

#include <algorithm>
#include <cstring>

namespace velm::test::formatted {

std::vector<Folder*> Pointers(std::vector<Folder>& folders) {
    std::vector<Folder*> p;
    for (Folder& f : folders) p.push_back(&f);
    return p;
}

void FakeMedium::Fill(uint64_t sector, uint8_t* b) const {
    std::fill(b, b + 512, 0);
    auto it = owners.find(sector);
    if (it == owners.end() || sector >= zerosFrom) return;
    std::memcpy(b, "INDX", 4);
    b[0x18] = 0x28;  // entries from 0x40
    b[0x20] = 0x00;
    b[0x21] = 0x10;  // 4096 bytes
    std::memcpy(b + 0x40 + 0x10, &it->second, 4);
}

SectorSource FakeMedium::Source() {
    return [this](uint64_t sector, uint8_t* b) {
        ++reads;
        read.insert(sector);
        Fill(sector, b);
    };
}

IndexRecordOwners FakeMedium::Seen(uint64_t first, uint64_t end) {
    IndexRecordOwners seen(512, Source());
    std::vector<uint8_t> b(512);
    for (const auto& [sector, owner] : owners) {
        if (sector < first || sector >= end) continue;
        Fill(sector, b.data());
        if (const uint32_t o = IndexRecordOwnerIn(b)) seen.Add(sector, o);
    }
    seen.SetExamined(first, end, zerosFrom);
    return seen;
}

FileSystemRanges RangesOf(const std::vector<FileSystemRange>& ranges) {
    FileSystemRanges out;
    for (const FileSystemRange& r : ranges) out.Append(r.start, {r.end - r.start, r.sectorsPerCluster, 0, 0});
    return out;
}

std::vector<int64_t> LiteralInnermostProofs(const std::vector<Folder>& folders,
                                            const std::vector<FileSystemRange>& ranges, FakeMedium& medium) {
    std::vector<int64_t> owner(folders.size(), -1);
    std::vector<uint8_t> sector(512);
    const SectorSource read = medium.Source();
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder& f = folders[i];
        if (f.fileSystemNumber != 0 || f.indexAllocationLcn == 0) continue;
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (!ranges[r].Holds(f.recordSector)) continue;
            read(ranges[r].start + uint64_t(ranges[r].sectorsPerCluster) * f.indexAllocationLcn, sector.data());
            if (IndexRecordOwnerIn(sector) != f.ownId) continue;
            if (owner[i] < 0 || ranges[r].start > ranges[size_t(owner[i])].start) owner[i] = int64_t(r);
        }
    }
    return owner;
}

std::vector<ProofCase> MakeProofCases(std::mt19937& rng, uint32_t n) {
    std::vector<ProofCase> cases;
    auto folder = [](uint32_t sector, uint32_t own, uint32_t lcn) {
        Folder f;
        f.recordSector = sector, f.ownId = own, f.indexAllocationLcn = lcn;
        return f;
    };
    {
        // One boot sector copied to every sector, its volume 3000 sectors
        // long; the folders of a few records (own id and LCN) after them,
        // index records of their owners here and there, some where a copy
        // places a folder's index.
        ProofCase c{"copies at every sector", {}, {}, {}};
        for (uint32_t i = 0; i < n; ++i) c.ranges.push_back({1000 + i, 1000 + i + 3000, 8});
        for (uint32_t i = 0; i < n; ++i) {
            // Some of their owners have no index record at all.
            const uint32_t own = rng() % 4 ? 5 + rng() % 3 : 1000 + i, lcn = 10 + rng() % 30;
            c.folders.push_back(folder(1000 + n + i * 2, own, lcn));
            if (rng() % 16 == 0) c.medium.owners[1000 + rng() % n + 8 * lcn] = own;
        }
        for (uint32_t i = 0; i < n; ++i) c.medium.owners[1000 + rng() % (n + 4000)] = 5;
        cases.push_back(std::move(c));
    }
    {
        // Every third sector a boot sector, the next an index record of the
        // folders' owner: a folder's index falls on the record only for some
        // LCNs (8 x LCN = 1 modulo 3).
        ProofCase c{"copies and index records in turn", {}, {}, {}};
        for (uint32_t i = 0; i < n; ++i) {
            c.ranges.push_back({3 * i, 3 * i + 2000, 8});
            c.medium.owners[3 * i + 1] = 5;
        }
        for (uint32_t i = 0; i < n; ++i) c.folders.push_back(folder(3 * i + 2, 5, rng() % 8 == 0 ? 2 : 1));
        cases.push_back(std::move(c));
    }
    {
        // Boot sectors at random gaps with random volumes and cluster sizes,
        // nested and not; folders of random records, each its own or shared.
        ProofCase c{"random", {}, {}, {}};
        const uint32_t sizes[] = {1, 8, 64};
        uint32_t at = 10;
        for (uint32_t i = 0; i < n / 2; ++i) {
            at += 1 + rng() % 40;
            c.ranges.push_back({at, at + rng() % 20000, sizes[rng() % 3]});
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t own = rng() % 2 ? 5 + rng() % 4 : 100 + i, lcn = rng() % 5 == 0 ? 0 : 1 + rng() % 6;
            c.folders.push_back(folder(10 + rng() % (at + 100), own, lcn));
            if (rng() % 10 == 0) c.folders.back().fileSystemNumber = 3;
            for (int k = 0; k < 3; ++k) {
                const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
                c.medium.owners[r.start + uint64_t(r.sectorsPerCluster) * lcn] = own;
            }
        }
        std::sort(c.folders.begin(), c.folders.end(),
                  [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        cases.push_back(std::move(c));
    }
    {
        // Every 16 sectors a boot sector whose volume reaches half the
        // medium, a copy of the root folder's record and an index record of
        // the root: each copy's index allocation at an LCN of its own, most
        // of them where the clusters of the copies meet an index record
        // (8 x LCN = 8 modulo 16), some past the medium's end, and a few
        // (the first 64) never.
        ProofCase c{"an LCN per folder of one owner", {}, {}, {}};
        const uint32_t half = n * 8;
        for (uint32_t i = 0; i < n; ++i) {
            if (16 * i < half) c.ranges.push_back({16 * i, 16 * i + half, 8});
            c.medium.owners[16 * i + 8] = 5;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lcn = i < 64 ? 2 + 2 * (rng() % n) : 1 + 2 * (rng() % n);
            c.folders.push_back(folder(16 * i + 1, 5, lcn));
        }
        cases.push_back(std::move(c));
    }
    {
        // The same with volumes of two cluster sizes at random gaps, nested
        // and not, and index records of the owner at random sectors and
        // where some copy's cluster lies.
        ProofCase c{"an LCN per folder, two cluster sizes", {}, {}, {}};
        uint32_t at = 100;
        for (uint32_t i = 0; i < n / 2; ++i) {
            at += 1 + rng() % 24;
            c.ranges.push_back({at, at + 1 + rng() % (n * 8), rng() % 3 ? 8u : 1u});
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lcn = 1 + rng() % (n * 2);
            c.folders.push_back(folder(100 + rng() % (at + 50), rng() % 4 ? 5 : 6, lcn));
            const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
            if (rng() % 2) c.medium.owners[r.start + uint64_t(r.sectorsPerCluster) * lcn] = c.folders.back().ownId;
            c.medium.owners[rng() % (at + n * 16)] = 5;
        }
        std::sort(c.folders.begin(), c.folders.end(),
                  [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        cases.push_back(std::move(c));
    }
    {
        // Rows of evenly spaced boot sectors (steps of 1 to 40, each row's
        // volumes of one length and cluster size) and rows of evenly spaced
        // index records of a few owners (steps of 1 to 48, some crossing
        // others): whether a row's clusters meet a row of records hangs on
        // their steps' common divisors. Folders of shared LCNs and of their
        // own, some where a range places their index.
        ProofCase c{"rows of ranges and of index records", {}, {}, {}};
        uint32_t at = 50;
        while (c.ranges.size() < n / 2) {
            const uint32_t step = 1 + rng() % 40, count = 1 + rng() % 200, total = 1 + rng() % (n * 4);
            const uint32_t spc = rng() % 3 ? 8 : 1;
            for (uint32_t j = 0; j < count; ++j) c.ranges.push_back({at + j * step, at + j * step + total, spc});
            at += count * step + rng() % 50;
        }
        const uint32_t end = at + n * 8;
        for (uint32_t records = 0; records < n;) {
            const uint32_t own = 5 + rng() % 3, step = 1 + rng() % 48, first = rng() % end, count = 1 + rng() % 300;
            for (uint32_t j = 0; j < count; ++j) c.medium.owners[first + j * step] = own;
            records += count;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t own = 5 + rng() % 3, lcn = rng() % 2 ? 1 + rng() % 30 : 1 + rng() % n;
            if (rng() % 8 == 0) {
                const FileSystemRange& r = c.ranges[rng() % c.ranges.size()];
                c.folders.push_back(folder(uint32_t(r.start + 1 + rng() % (r.end - r.start)), own, lcn));
                c.medium.owners[r.start + uint64_t(r.sectorsPerCluster) * lcn] = own;
            } else {
                c.folders.push_back(folder(50 + rng() % at, own, lcn));
            }
        }
        std::sort(c.folders.begin(), c.folders.end(),
                  [](const Folder& a, const Folder& b) { return a.recordSector < b.recordSector; });
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace velm::test::formatted
