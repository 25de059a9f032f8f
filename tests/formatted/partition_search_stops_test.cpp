// The partition search over media of copied sectors made from the real
// tools' volumes, and its stops: a search over copies of a boot sector and a
// folder record reads the disk once, a cancel amid the NTFS search ends it at
// once, and a stop amid the FAT search's boot sector step ends that step
// where it stands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/fat/formatted_scan.h"
#include "engine/found/candidates.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/formatted/formatted_recovery_support.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// Fields of the packed records and candidates are compared by value (+x):
// the test macros would bind a reference to an unaligned field.

using test::formatted::Analysis;
using test::formatted::FormattedRecovery;
using test::formatted::Le16At;
using test::formatted::Le32At;
using test::formatted::Le64Bytes;

// A disk whose reads are counted, standing in for disk 0 for the object's life.
class CountedDisk {
public:
    CountedDisk(const std::string& image, uint64_t endSector) {
        auto device = std::make_shared<Counting>(OpenSourceFile(image));
        device_ = device.get();
        ResetDevicePathTable();
        path_ = g_DevicePathTable[0];
        RegisterTestDevice(path_, device);
        CloseDeviceHandle();
        g_SelectedDevice = 0;
        g_SourceIsDiskImage = 0;
        g_BytesPerSector = 512;
        g_SourceStartSector = 0;
        g_SourceEndSector = int64_t(endSector);
    }
    ~CountedDisk() {
        RegisterTestDevice(path_, nullptr);
        CloseDeviceHandle();
        g_SourceEndSector = 0;
    }
    uint64_t Reads() const { return device_->reads; }

private:
    struct Counting final : BlockDevice {
        explicit Counting(std::shared_ptr<BlockDevice> inner) : inner(std::move(inner)) {
            if (!this->inner) throw std::runtime_error("cannot open the image");
        }
        int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
            ++reads;
            return inner->ReadAt(buffer, length, offset);
        }
        uint64_t Size() const override { return inner->Size(); }
        uint32_t LogicalSectorSize() const override { return inner->LogicalSectorSize(); }
        std::shared_ptr<BlockDevice> inner;
        std::atomic<uint64_t> reads{0};
    };
    Counting* device_ = nullptr;
    std::string path_;
};

// Copies of the boot sector and of the root folder's record of a fresh
// mkntfs volume, every 16 sectors, then that volume: every copy holds the
// records after it, none of them proves its folders. The search reads the
// disk once (in the sector reader's pieces of 40 sectors), the index records
// it found and nothing for each copy and folder, and finds the volume alone.
TEST_F(FormattedRecovery, SearchOverCopiesOfABootSectorAndAFolderRecordReadsTheDiskOnce) {
    const std::string volume = test::CachedFixture("ntfs-16m-fresh.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeNtfs(p, {"-Q", "-s", "512", "-c", "4096"});
    });
    const std::string bytes = test::ReadFileBytes(volume);
    const uint64_t rootSector = uint64_t(Le32At(bytes, 0x30)) * 8 + 5 * 2;  // record 5 of 1 KiB records
    ASSERT_EQ(bytes.compare(rootSector * 512, 4, "FILE"), 0);
    constexpr uint64_t kCopies = 512, kVolumeStart = kCopies * 16;
    test::TempDir dir;
    const std::string disk = dir / "copies.img";
    test::MakeSparseFile(disk, kVolumeStart * 512 + bytes.size());
    for (uint64_t i = 0; i < kCopies; ++i) {
        test::WriteAt(disk, i * 16 * 512, bytes.substr(0, 512));
        test::WriteAt(disk, (i * 16 + 1) * 512, bytes.substr(rootSector * 512, 1024));
    }
    test::CopyInto(disk, kVolumeStart * 512, volume);
    const uint64_t end = test::FileSize(disk) / 512;

    CountedDisk source(disk, end);
    g_SourceFileSystem = u"NTFS";
    g_RangeScan = 1;
    g_PartitionPass = 1;
    g_ReplayingScanLog = 0;
    HeadlessAnalysisHost host;
    host.Run(NtfsSignatureScanThreadProc);
    EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
    EXPECT_GE(g_BootCandidateCount, int(kCopies + 1));
    ASSERT_EQ(g_FileSystemCount, 1);
    EXPECT_EQ(+(g_FileSystemListHead->startSector), kVolumeStart);
    EXPECT_EQ(+(g_FileSystemListHead->endSector), kVolumeStart + Le32At(bytes, 0x28));
    int copiedRoots = 0;
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next) {
        copiedRoots += f->recordSector < kVolumeStart;
        EXPECT_EQ(+(f->fileSystemNumber), 1u);
    }
    EXPECT_EQ(copiedRoots, int(kCopies));
    EXPECT_LE(source.Reads(), (end + 39) / 40 + uint64_t(g_IndexRecordCount) + 64);
    FreeAllCandidates();
    g_RangeScan = 0;
    g_PartitionPass = 0;
}

// Every 16 sectors the boot sector of a fresh mkntfs volume, its total
// sectors half the disk, a copy of the root folder's record whose index
// allocation lies at a cluster of its own (LCN 517 + 2n for copy n, 8
// sectors a cluster) and the root's index record where those clusters meet
// it: each folder a group of its own that every earlier copy may prove.
std::string RootCopiesOfOwnClusters(const test::TempDir& dir, uint64_t copies) {
    const std::string volume = test::CachedFixture("ntfs-16m-fresh.img", [](const std::string& p) {
        test::MakeSparseFile(p, 16 << 20);
        test::MakeNtfs(p, {"-Q", "-s", "512", "-c", "4096"});
    });
    const std::string bytes = test::ReadFileBytes(volume);
    const uint64_t rootSector = uint64_t(Le32At(bytes, 0x30)) * 8 + 5 * 2;  // record 5 of 1 KiB records
    std::string root = bytes.substr(rootSector * 512, 1024);
    // The root's one run of one cluster (2-byte LCN), rewritten with 3.
    size_t runs = 0;
    for (size_t a = Le16At(root, 0x14); a + 0x28 <= 510 && !runs;) {
        const uint32_t type = Le32At(root, a), length = Le32At(root, a + 4);
        if (type == 0xFFFFFFFF || length == 0) break;
        if (type == 0xA0 && root[a + 8] == 1) runs = a + Le16At(root, a + 0x20);
        a += length;
    }
    if (!runs || runs + 6 > 510 || root[runs] != 0x21 || root[runs + 4] != 0 || root[runs + 5] != 0)
        throw std::runtime_error("the root's index allocation is not one run of one cluster");
    const uint64_t lcn = Le16At(root, runs + 2), index = lcn * 8;
    if (bytes.compare(index * 512, 4, "INDX") != 0 || index % 16 != 8)
        throw std::runtime_error("the root's index record does not lie 8 sectors into 16");
    std::string boot = bytes.substr(0, 512);
    boot.replace(0x28, 8, Le64Bytes(copies * 16 / 2));
    std::string disk(copies * 16 * 512, '\0');
    for (uint64_t n = 0; n < copies; ++n) {
        const uint64_t own = lcn + 2 * n;
        root[runs] = 0x31;
        root[runs + 2] = char(own), root[runs + 3] = char(own >> 8), root[runs + 4] = char(own >> 16);
        disk.replace(n * 16 * 512, 512, boot);
        disk.replace((n * 16 + 1) * 512, 1024, root);
        disk.replace((n * 16 + 8) * 512, 4096, bytes, index * 512, 4096);
    }
    const std::string path = dir / "root-copies.img";
    test::WriteFileBytes(path, disk);
    return path;
}

// Cancels its worker (the page's Stop) amid the search or amid the proof of
// the file systems, and counts what the worker did after it.
class CancellingHost : public HeadlessAnalysisHost {
public:
    enum class At { Never, Search, Proof };
    explicit CancellingHost(At at) : at_(at) {}
    void UpdateProgress(const AnalysisProgress& progress) override {
        HeadlessAnalysisHost::UpdateProgress(progress);
        if (cancelled_) ++after_;
        if (at_ == At::Search && ++reports_ == 1000) Cancel();
    }
    void SetProgressBar(int percent) override {
        HeadlessAnalysisHost::SetProgressBar(percent);
        if (cancelled_) ++after_;
    }
    void SetControlText(AnalysisControl control, const std::u16string& text) override {
        HeadlessAnalysisHost::SetControlText(control, text);
        if (cancelled_) ++after_;
        if (at_ == At::Proof && control == AnalysisControl::SectorText &&
            text.starts_with(u"Assigning File system : ") && !cancelled_)
            Cancel();
    }
    std::function<uint64_t()> reads;
    uint64_t readsAtCancel = 0;
    bool cancelled_ = false;
    int after_ = 0;

private:
    void Cancel() {
        cancelled_ = true;
        readsAtCancel = reads();
        CurrentWorkerControl()->Cancel();
    }
    const At at_;
    int reports_ = 0;
};

// Stop amid the NTFS partition search over a disk full of candidates ends
// it at once: amid the search with the sectors of the block at hand (no
// read after it), amid the proof of the file systems before the next report
// (none after it), with no file system listed.
TEST_F(FormattedRecovery, CancelAmidThePartitionSearchEndsItAtOnce) {
    test::TempDir dir;
    const std::string disk = RootCopiesOfOwnClusters(dir, 2048);
    const uint64_t end = test::FileSize(disk) / 512;
    using At = CancellingHost::At;
    for (const At at : {At::Never, At::Search, At::Proof}) {
        SCOPED_TRACE(at == At::Never ? "uncancelled" : at == At::Search ? "amid the search" : "amid the proof");
        CountedDisk source(disk, end);
        g_SourceFileSystem = u"NTFS";
        g_RangeScan = 1;
        g_PartitionPass = 1;
        g_ReplayingScanLog = 0;
        CancellingHost host(at);
        host.reads = [&] { return source.Reads(); };
        {
            WorkerThread worker;
            ASSERT_TRUE(worker.Start([&] { host.Run(NtfsSignatureScanThreadProc); }));
            worker.Join();
            EXPECT_EQ(worker.WasCancelled(), at != At::Never);
        }
        if (at == At::Never) {
            EXPECT_EQ(host.flags.partitionPassDone.load(), 1);
            EXPECT_GT(g_FileSystemCount, 2048 / 4);
        } else {
            ASSERT_TRUE(host.cancelled_);
            EXPECT_EQ(source.Reads(), host.readsAtCancel);
            // The rest of the block at hand: 2048 sectors of 1 MiB.
            EXPECT_LE(host.after_, at == At::Search ? 2048 : 0);
            EXPECT_EQ(g_FileSystemCount, 0);
            EXPECT_EQ(host.flags.partitionPassDone.load(), 0);
        }
        FreeAllCandidates();
    }
    g_RangeScan = 0;
    g_PartitionPass = 0;
}

// A stop while the FAT partition search matches folders to boot sectors ends
// that step where it stands: the file systems founded before it stay, the
// later boot sectors found none. The stop is asked for when the step begins,
// and when it has founded its first file system.
class StopInBootStep : public HeadlessAnalysisHost {
public:
    explicit StopInBootStep(bool atFirstFileSystem) : atFirst_(atFirstFileSystem) {}
    void SetControlText(AnalysisControl control, const std::u16string& text) override {
        HeadlessAnalysisHost::SetControlText(control, text);
        if (control != AnalysisControl::StepText) return;
        inStep_ = text == u"Step 2/5 :- Analysing File System(Phase 1). Please Wait...  ";
        if (inStep_ && !atFirst_) flags.stopRequested = 1;
    }
    void SetProgressBar(int percent) override {
        HeadlessAnalysisHost::SetProgressBar(percent);
        if (inStep_ && atFirst_) flags.stopRequested = 1;
    }

private:
    const bool atFirst_;
    bool inStep_ = false;
};

TEST_F(FormattedRecovery, StopWhileBootSectorsFoundFileSystemsEndsThatStep) {
    // Two FAT16 volumes made by mkfs.fat, each with folders, one after the
    // other on a disk without a table.
    constexpr uint64_t kFirst = 64, kVolumeSectors = 16 << 11;
    const std::string disk = test::CachedFixture("fat16-two-volumes-disk.img", [](const std::string& p) {
        test::TempDir dir;
        test::MakeSparseFile(p, (kFirst + 2 * kVolumeSectors + 64) * 512);
        for (int v = 0; v < 2; ++v) {
            const std::string volume = dir / ("v" + std::to_string(v) + ".img");
            test::MakeSparseFile(volume, kVolumeSectors * 512);
            test::MakeFat(volume, {"-F", "16", "-s", "4"});
            for (const char* folder : {"/A", "/A/B", "/C"}) test::Mmd(volume, folder);
            test::CopyInto(p, (kFirst + v * kVolumeSectors) * 512, volume);
        }
    });
    const uint64_t end = test::FileSize(disk) / 512;
    const struct {
        const char* name;
        bool stop, atFirstFileSystem;
        std::vector<uint64_t> starts;  // of the file systems founded by boot sectors
    } cases[] = {
        {"not stopped", false, false, {kFirst, kFirst + kVolumeSectors}},
        {"stopped as the step begins", true, false, {}},
        {"stopped at its first file system", true, true, {kFirst}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a(disk, 0, end, u"FAT16");
        g_RangeScan = 1;
        std::unique_ptr<HeadlessAnalysisHost> host =
            c.stop ? std::make_unique<StopInBootStep>(c.atFirstFileSystem) : std::make_unique<HeadlessAnalysisHost>();
        host->Run(FatPartitionSearchThreadProc);
        EXPECT_EQ(host->flags.partitionPassDone.load(), 1);
        std::vector<uint64_t> starts;
        for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next)
            if (fs->startSector != 0) starts.push_back(fs->startSector);
        EXPECT_EQ(starts, c.starts);
    }
}

}  // namespace
}  // namespace velm
