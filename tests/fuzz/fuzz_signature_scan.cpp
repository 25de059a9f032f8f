// The signature scans over input of three kinds, chosen by the first byte:
//
//   sectors  random sectors through what the scans take from single sectors
//            and records: the "FILE" record test and the record's candidate
//            values, the folder entries of an index record, directory
//            clusters, FAT and NTFS boot sectors. Nothing may read outside
//            the bytes given, whatever they say.
//   medium   the NTFS signature scan or an NTFS or FAT partition search (and
//            its second pass on the first file system found) over a small disk
//            made of the input: its sectors at sector 0 and again after the
//            search's first block, so that a stop in the first block leaves
//            sectors with records for the later steps to read. A stop may be
//            asked for at any progress report or step.
//   lists    candidate lists read from the input: the file-system proof (with
//            its second look for volumes whose first boot sector is lost)
//            and the backup test of NTFS boot sectors against plain walks
//            over every pair, which they must equal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/fat/formatted_scan.h"
#include "engine/volume/file_system_choice.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

using namespace velm;

namespace {

constexpr uint32_t kSector = 512;
constexpr size_t kMaxSectors = 64;
// The second copy lies after the searches' first block (2048 sectors).
constexpr uint64_t kMirror = 2048;

// The input's sectors at 0 and at kMirror; zeros elsewhere.
class MirroredDevice final : public BlockDevice {
public:
    MirroredDevice(std::vector<uint8_t> bytes, uint64_t size) : bytes_(std::move(bytes)), size_(size) {}
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        if (offset >= size_) return 0;
        length = size_t(std::min<uint64_t>(length, size_ - offset));
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        for (const uint64_t base : {uint64_t{0}, kMirror * kSector}) {
            const uint64_t from = std::max(offset, base), to = std::min(offset + length, base + bytes_.size());
            if (from < to) std::memcpy(out + (from - offset), bytes_.data() + (from - base), size_t(to - from));
        }
        return int64_t(length);
    }
    uint64_t Size() const override { return size_; }
    uint32_t LogicalSectorSize() const override { return kSector; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t size_;
};

// Asks for a stop at the n-th progress report, or when the n-th step text
// is shown.
class StoppingHost final : public HeadlessAnalysisHost {
public:
    StoppingHost(int atReport, int atStep) : atReport_(atReport), atStep_(atStep) {}
    void UpdateProgress(const AnalysisProgress& progress) override {
        HeadlessAnalysisHost::UpdateProgress(progress);
        if (++reports_ == atReport_) flags.stopRequested = 1;
    }
    void SetControlText(AnalysisControl control, const std::u16string& text) override {
        HeadlessAnalysisHost::SetControlText(control, text);
        if (control == AnalysisControl::StepText && ++steps_ == atStep_) flags.stopRequested = 1;
    }

private:
    const int atReport_, atStep_;
    int reports_ = 0, steps_ = 0;
};

void Sectors(uint8_t control, const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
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
    IndexRecordOwnerIn(bytes);
    if (IsDirectoryClusterStart(bytes.data())) ReadDirectoryClusterIds(bytes.data());
    FatBootCandidate boot{};
    ReadFatBootCandidate(bytes.data(), 512, 1000, (control & 4) != 0, boot);
    NtfsBootCandidate ntfs{};
    if (IsNtfsBootSector(bytes.data())) ReadNtfsBootCandidate(bytes.data(), 512, 1000, ntfs);
}

// Header: 4 bytes (the scan, its stop, the area's end), then the sectors.
void Medium(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const bool fat = data[0] & 1, formatted = data[0] & 2;
    const int atReport = data[1] & 0x7F, atStep = data[1] >> 7 ? data[2] % 6 : 0;
    const size_t sectors = std::clamp<size_t>((size - 4 + kSector - 1) / kSector, 1, kMaxSectors);
    std::vector<uint8_t> bytes(sectors * kSector, 0);
    if (size > 4) std::memcpy(bytes.data(), data + 4, std::min(bytes.size(), size - 4));
    const uint64_t end = kMirror + sectors + data[3] % 8;
    RegisterTestDevice("\\\\.\\PhysicalDrive0", std::make_shared<MirroredDevice>(std::move(bytes), end * kSector));
    ResetDevicePathTable();
    g_SelectedDevice = 0;
    g_SourceIsDiskImage = 0;
    g_BytesPerSector = int(kSector);
    g_SourceStartSector = data[2] % 4;
    g_SourceEndSector = int64_t(end);
    g_BadSectorDecision = BadSectorSkipAll;
    g_ReplayingScanLog = 0;
    g_FoundDataSize = 0;
    CloseDeviceHandle();
    g_ScanVolumeGeometry = VolumeGeometry{};
    g_ScanVolumeGeometry.sectorsPerCluster = 1u << (data[3] >> 5);
    g_ScanVolumeGeometry.mftRecordSectors = 2;
    g_ScanVolumeGeometry.indexRecordSectors = 8;

    StoppingHost host(atReport, atStep);
    if (!fat) {
        g_SourceFileSystem = u"NTFS";
        g_ScanFileSystem = g_SourceFileSystem;
        g_RangeScan = formatted ? 0 : 1;
        host.Run(NtfsSignatureScanThreadProc);
        // The partition search's second pass: the dump of the first file
        // system found, whose $MFT is looked for through its boot sectors.
        if (g_RangeScan && g_FileSystemCount >= 1 && SelectFoundFileSystem(1)) {
            g_SourcePartitionName = FoundFileSystemText(1);
            g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
            HeadlessAnalysisHost second;
            second.Run(NtfsPartitionDumpThreadProc);
        }
    } else {
        g_SourceFileSystem = formatted ? u"FAT32" : u"FAT16";
        g_ScanFileSystem = g_SourceFileSystem;
        g_RangeScan = 1;
        g_PartitionPass = 0;
        host.Run(FatPartitionSearchThreadProc);
        if (g_FileSystemCount >= 1 && SelectFoundFileSystem(1)) {
            g_SourcePartitionName = FoundFileSystemText(1);
            g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
            g_ScanFileSystem = g_SourceFileSystem;
            HeadlessAnalysisHost second;
            second.Run(FatPartitionSearchThreadProc);
        }
    }
    FreeAllCandidates();
    FreeFolderList();
    FreeFileList();
    g_RangeScan = 0;
    g_PartitionPass = 0;
    RegisterTestDevice("\\\\.\\PhysicalDrive0", nullptr);
    CloseDeviceHandle();
}

// Reads small numbers off the input.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Next(uint32_t limit) {
        uint32_t v = 0;
        for (int i = 0; i < 2 && at_ < size_; ++i) v = v << 8 | data_[at_++];
        return limit ? v % limit : v;
    }
    bool Left() const { return at_ < size_; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

struct Folder {
    uint32_t ownId = 0, recordSector = 0, indexAllocationLcn = 0, fileSystemNumber = 0;
};

// Step 4 and the backup test against every pair.
void Lists(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint32_t sizes[] = {0, 1, 2, 8, 64, 255};
    std::vector<FileSystemRange> ranges;
    for (uint32_t n = in.Next(24), at = in.Next(64); n-- > 0 && in.Left();) {
        ranges.push_back({at, at + in.Next(3000), sizes[in.Next(6)]});
        at += 1 + in.Next(32);
    }
    std::vector<Folder> folders;
    for (uint32_t n = in.Next(48); n-- > 0 && in.Left();)
        folders.push_back({4 + in.Next(4), in.Next(4000), in.Next(6), in.Next(8) == 0 ? 2u : 0u});
    std::map<uint64_t, uint32_t> owners;
    for (uint32_t n = in.Next(64); n-- > 0 && in.Left();) owners[in.Next(6000)] = 4 + in.Next(4);
    const uint64_t examinedEnd = in.Next(6000), readEnd = in.Next(4) == 0 ? UINT64_MAX : in.Next(8000);

    auto fill = [&](uint64_t sector, uint8_t* b) {
        std::memset(b, 0, kSector);
        const auto it = owners.find(sector);
        if (it == owners.end() || sector >= readEnd) return;
        std::memcpy(b, "INDX", 4);
        b[0x18] = 0x28;
        b[0x21] = 0x10;
        std::memcpy(b + 0x50, &it->second, 4);
    };
    std::set<uint64_t> fastReads;
    IndexRecordOwners seen(kSector, [&](uint64_t sector, uint8_t* b) {
        if (!fastReads.insert(sector).second) __builtin_trap();  // a sector read twice
        fill(sector, b);
    });
    std::vector<uint8_t> b(kSector);
    for (const auto& [sector, owner] : owners)
        if (sector < examinedEnd) {
            fill(sector, b.data());
            if (const uint32_t o = IndexRecordOwnerIn(b)) seen.Add(sector, o);
        }
    seen.SetExamined(0, examinedEnd, readEnd);
    FileSystemRanges fast;
    for (const FileSystemRange& r : ranges) fast.Append(r.start, {r.end - r.start, r.sectorsPerCluster, 0, 0});
    std::vector<Folder*> pointers;
    for (Folder& f : folders) pointers.push_back(&f);
    const std::vector<int64_t> owner = ProveFileSystems(pointers, fast, seen, [](size_t, size_t) { return true; });
    // Of the ranges that hold folder i and prove it, the one starting last.
    auto innermost = [&](const std::vector<FileSystemRange>& among, size_t i) {
        const Folder& f = folders[i];
        int64_t best = -1;
        if (f.fileSystemNumber == 0 && f.indexAllocationLcn != 0)
            for (size_t r = 0; r < among.size(); ++r) {
                if (!among[r].Holds(f.recordSector)) continue;
                fill(among[r].start + uint64_t(among[r].sectorsPerCluster) * f.indexAllocationLcn, b.data());
                if (IndexRecordOwnerIn(b) == f.ownId && (best < 0 || among[r].start > among[size_t(best)].start))
                    best = int64_t(r);
            }
        return best;
    };
    for (size_t i = 0; i < folders.size(); ++i)
        if (owner[i] != innermost(ranges, i)) __builtin_trap();

    // With the second look: the folders left against the ranges that end
    // where an unproven range starts (none below lowest, of equal starts the
    // first); the file systems in order of their starts, a range's own first.
    const uint64_t lowest = in.Next(64);
    const std::set<int64_t> proven(owner.begin(), owner.end());
    std::map<uint64_t, FileSystemRange> before;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const uint64_t total = ranges[r].end - ranges[r].start;
        if (!proven.count(int64_t(r)) && total != 0 && ranges[r].start >= lowest + total)
            before.emplace(ranges[r].start - total,
                           FileSystemRange{ranges[r].start - total, ranges[r].start, ranges[r].sectorsPerCluster});
    }
    std::vector<FileSystemRange> lost;
    for (const auto& [start, range] : before) lost.push_back(range);
    std::set<std::tuple<uint64_t, int, int64_t>> listed;  // start, own 0 or lost 1, index
    std::vector<std::pair<int, int64_t>> of(folders.size(), {0, -1});
    for (size_t i = 0; i < folders.size(); ++i) {
        of[i] = {0, owner[i]};
        if (owner[i] < 0) of[i] = {1, innermost(lost, i)};
        if (of[i].second >= 0)
            listed.insert({(of[i].first ? lost : ranges)[size_t(of[i].second)].start, of[i].first, of[i].second});
    }
    IndexRecordOwners seenAgain(kSector, [&](uint64_t sector, uint8_t* b) { fill(sector, b); });
    for (const auto& [sector, o] : owners)
        if (sector < examinedEnd) {
            fill(sector, b.data());
            if (const uint32_t x = IndexRecordOwnerIn(b)) seenAgain.Add(sector, x);
        }
    seenAgain.SetExamined(0, examinedEnd, readEnd);
    const ProvenFileSystems both = ProveFileSystemsOrLostStarts(
        pointers, fast, seenAgain, lowest, [](size_t, size_t) { return true; }, [] { return true; });
    if (both.systems.size() != listed.size()) __builtin_trap();
    std::vector<std::tuple<uint64_t, int, int64_t>> order(listed.begin(), listed.end());
    for (size_t k = 0; k < order.size(); ++k) {
        const auto& [start, kind, r] = order[k];
        const FileSystemRange& expected = (kind ? lost : ranges)[size_t(r)];
        const ProvenFileSystem& got = both.systems[k];
        if (got.start != expected.start || got.shape.totalSectors != expected.end - expected.start ||
            got.shape.sectorsPerCluster != expected.sectorsPerCluster)
            __builtin_trap();
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        int64_t expected = -1;
        if (of[i].second >= 0) {
            const FileSystemRange& r = (of[i].first ? lost : ranges)[size_t(of[i].second)];
            expected = int64_t(std::distance(listed.begin(), listed.find({r.start, of[i].first, of[i].second})));
        }
        if (both.of[i] != expected) __builtin_trap();
    }

    // The same ranges as boot candidates, some of them copies of others.
    std::vector<NtfsBootCandidate> boots;
    for (const FileSystemRange& r : ranges) {
        NtfsBootCandidate boot{};
        boot.sector = uint32_t(r.start);
        boot.totalSectors = uint32_t(r.end - r.start) % 7 * 3;
        boot.sectorsPerCluster = r.sectorsPerCluster;
        boot.mftLcn = uint32_t(r.end) % 2;
        boots.push_back(boot);
    }
    NtfsBootBackups backups;
    for (size_t q = 0; q < boots.size(); ++q) {
        bool backup = false;
        for (size_t p = 0; p < q; ++p)
            backup |= uint64_t(boots[q].sector) == uint64_t(boots[p].sector) + boots[p].totalSectors &&
                      boots[q].totalSectors == boots[p].totalSectors &&
                      boots[q].sectorsPerCluster == boots[p].sectorsPerCluster && boots[q].mftLcn == boots[p].mftLcn;
        if (backups.Add(boots[q]) != backup) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    switch ((control >> 3) % 3) {
        case 0:
            Sectors(control, data + 1, size - 1);
            break;
        case 1:
            Medium(data + 1, size - 1);
            break;
        default:
            Lists(data + 1, size - 1);
            break;
    }
    return 0;
}
