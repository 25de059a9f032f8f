// The NTFS deleted-data scan on volumes made by mkntfs and filled through
// ntfs-3g: every found name, parent, deleted flag, size and time is what the
// test made and what The Sleuth Kit's fls reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <set>

#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/volume/volume_geometry.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/source_state.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::CreatedItem;
using test::FlsEntry;
using test::NtfsLayout;

// A record of either list copied out of the global linked lists; id is a folder's ownId or a
// file's dataRef, and fileId is set only for files (0 for folders).
struct Found {
    bool folder = false;
    uint32_t id = 0;
    uint32_t parent = 0;
    bool deleted = false;
    uint64_t size = 0;
    uint64_t modified = 0, created = 0, accessed = 0;
    std::string name;
    uint32_t fileId = 0;
};

// Joins the two 32-bit halves of a stored time into one value, high half on top; for example, low
// 0x1 and high 0x2 give 0x200000001.
uint64_t Time(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

// A non-empty ANSI name wins; otherwise the UTF-16 name is converted, and with neither the result
// is empty, so a nameless record compares unequal to every real name.
std::string NameOf(const char* ansi, const char16_t* wide) {
    if (ansi && *ansi) return ansi;
    return wide ? Utf16ToUtf8(std::u16string_view(wide)) : std::string();
}

// The lists as plain values, folders first, in list order.
std::vector<Found> Listed() {
    std::vector<Found> all;
    // Folders carry no size, so 0 is stored; the deleted flag is kept as the character 'y' in the
    // record.
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        all.push_back({true, f->ownId, f->parentId, f->deleted == 'y', 0, Time(f->modified[0], f->modified[1]),
                       Time(f->created[0], f->created[1]), Time(f->accessed[0], f->accessed[1]),
                       NameOf(f->ansiName, f->wideName), 0});
    // A file's id is its dataRef, the number that fls reports as the inode in the tests below.
    for (const FileRecord* f = g_FileListHead; f; f = f->next)
        all.push_back({false, f->dataRef, f->parentId, f->deleted == 'y', f->size, Time(f->modified[0], f->modified[1]),
                       Time(f->created[0], f->created[1]), Time(f->accessed[0], f->accessed[1]),
                       NameOf(f->ansiName, f->wideName), f->fileId});
    return all;
}

// Everything after the last slash, e.g. "a/b/c.txt" gives "c.txt"; a path without a slash is
// returned whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Everything before the last slash, e.g. "a/b/c.txt" gives "a/b"; a top-level path gives an empty
// string, which the tests read as the root.
std::string ParentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Runs the scan of an image as the analysis page does.
struct ScanRun {
    // Members are built in the order declared (bridge, host, prepared, source), not in the order
    // of the initializer list.
    ScriptedBridge bridge;
    HeadlessAnalysisHost host;
    // The result of PrepareNtfsDeletedScan, which SetUp asserts before reading the lists.
    bool prepared = false;

    // The whole scan runs inside the constructor: geometry is read, copied into the scan's
    // globals, the counters reset, the scan prepared and run, so the caller can read the global
    // lists as soon as construction ends.
    explicit ScanRun(const std::string& image, uint32_t sectorBytes) : source(image, sectorBytes) {
        // The scripted bridge answers any question the scan asks only while this scope lasts, that
        // is, during the constructor body.
        ScopedBridge use(&bridge);
        g_SourceFileSystem = u"NTFS";
        EXPECT_TRUE(ReadVolumeGeometry());
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
        g_ScanFileSystem = g_SourceFileSystem;
        // Both globals outlive a run; they are reset so that the found-size sum and the
        // formatted-scan flag checked by the tests count this run alone.
        g_FoundDataSize = 0;
        g_FormattedScan = 0;
        prepared = PrepareNtfsDeletedScan();
        host.Run(NtfsDeletedScanThreadProc);
    }
    // The folder and file lists are globals, so they are freed here to leave the next case with
    // empty lists.
    ~ScanRun() {
        FreeFolderList();
        FreeFileList();
    }
    // Declared last, so it is constructed after the bridge and host and destroyed before them.
    test::ScopedImageSource source;
};

class NtfsDeletedScanTest : public ::testing::TestWithParam<NtfsLayout> {
protected:
    void SetUp() override {
        // A non-empty reason means the volume cannot be made and filled on this machine, and the
        // whole case is skipped.
        if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
        image_ = test::FilledNtfsImage(GetParam());
        run_ = std::make_unique<ScanRun>(image_, GetParam().sectorBytes);
        ASSERT_TRUE(run_->prepared);
        // Ids are keyed separately for folders and files; should two records of one kind share an
        // id, the later one in list order wins.
        found_ = Listed();
        for (const Found& f : found_) (f.folder ? folders_ : files_)[f.id] = f;
        // Entries of type V/V and paths holding a ':' are not compared with the scan's lists.
        for (const FlsEntry& e : test::ListWithFls(image_, true)) {
            if (e.type == "V/V" || e.path.find(':') != std::string::npos) continue;
            if (e.path.rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;  // records without a name
            fls_.push_back(e);
            byPath_[e.path] = e;
        }
    }
    // Destroying the run frees the global lists before the next case.
    void TearDown() override { run_.reset(); }

    // The path of a found item from the root, "Lost" for the lost folder.
    std::string PathOf(const Found& item) {
        std::string path = item.name;
        uint32_t parent = item.parent;
        for (int guard = 0; parent != kNtfsRootId && guard < 1000; ++guard) {
            auto it = folders_.find(parent);
            if (it == folders_.end()) return "?/" + path;
            path = it->second.name + "/" + path;
            parent = it->second.parent;
        }
        return path;
    }

    std::string image_;
    std::unique_ptr<ScanRun> run_;
    std::vector<Found> found_;
    // Found items keyed by record number; fls_ and byPath_ hold the fls view, byPath_ serving to
    // look up a parent's inode by its path.
    std::map<uint32_t, Found> folders_, files_;
    std::vector<FlsEntry> fls_;
    std::map<std::string, FlsEntry> byPath_;
};

TEST_P(NtfsDeletedScanTest, EveryItemOfFlsIsFoundWithItsParentFlagsSizeAndTimes) {
    for (const FlsEntry& e : fls_) {
        SCOPED_TRACE(e.path);
        // An fls type such as "d/d" ends in 'd' for a folder; anything else is looked up among the
        // files.
        const bool folder = e.type.size() == 3 && e.type[2] == 'd';
        const auto& list = folder ? folders_ : files_;
        auto it = list.find(static_cast<uint32_t>(e.inode));
        ASSERT_NE(it, list.end()) << "record " << e.inode << " not found";
        const Found& f = it->second;
        EXPECT_EQ(f.deleted, e.deleted);
        // Hard links: the scan lists the record once, under one of its names.
        if (f.name != BaseName(e.path)) {
            bool otherLink = false;
            // Accepted if any fls entry with the same inode bears the name the scan chose.
            for (const FlsEntry& o : fls_) otherLink |= o.inode == e.inode && BaseName(o.path) == f.name;
            EXPECT_TRUE(otherLink) << "found as " << f.name;
            continue;
        }
        const std::string parentPath = ParentPath(e.path);
        // A top-level path must hang under the root, a path directly inside $OrphanFiles under the
        // scan's lost folder, and anything deeper under the inode fls gives its parent path.
        if (parentPath.empty())
            EXPECT_EQ(f.parent, kNtfsRootId);
        else if (parentPath.rfind("$OrphanFiles", 0) == 0 && parentPath.find('/') == std::string::npos)
            EXPECT_EQ(f.parent, kLostFolderId);
        else
            EXPECT_EQ(f.parent, byPath_.at(parentPath).inode);
        if (!folder) {
            EXPECT_EQ(f.size, e.size);
        }
        // fls shows a time of 0 (mkntfs leaves some so) as a wrapped 32-bit date.
        if (f.modified) {
            EXPECT_EQ(test::FileTimeText(f.modified), e.modified);
        }
        if (f.accessed) {
            EXPECT_EQ(test::FileTimeText(f.accessed), e.accessed);
        }
        if (f.created) {
            EXPECT_EQ(test::FileTimeText(f.created), e.created);
        }
    }
    // And nothing that fls does not know of.
    std::set<uint64_t> known;
    // The lost folder is made by the scan and has no record, so it alone is exempt from the check
    // against fls.
    for (const FlsEntry& e : test::ListWithFls(image_, false)) known.insert(e.inode);
    for (const Found& f : found_)
        if (f.id != kLostFolderId) {
            EXPECT_TRUE(known.count(f.id)) << f.name << " " << f.id;
        }
}

TEST_P(NtfsDeletedScanTest, WhatTheTestMadeIsFoundWhereItWasMade) {
    std::map<std::string, const Found*> byPath;
    // Items keyed by their path from the root, so a lost item is found as "Lost/...".
    for (const Found& f : found_) byPath[PathOf(f)] = &f;
    for (const CreatedItem& item : test::FilledNtfsManifest(GetParam())) {
        SCOPED_TRACE(item.path);
        // This folder's record was reused, so no item may still carry its name.
        if (item.path == "Trash") {
            // Its record now holds Reuser.txt.
            for (const Found& f : found_) EXPECT_NE(f.name, "Trash");
            continue;
        }
        std::string expected = item.path;
        // An orphaned item is expected directly under Lost; items inside Trash/Inner lose Trash
        // and are expected under Lost/Inner, Inner keeping its own name.
        if (item.orphaned) expected = "Lost/" + BaseName(item.path);
        if (item.path.rfind("Trash/Inner/", 0) == 0) expected = "Lost/Inner/" + BaseName(item.path);
        const Found* found = nullptr;
        // The scan may list this file under any of its names, so it is found by the inode fls
        // reports for this path.
        if (item.path == "Links/target.bin") {
            // Listed under one of its 41 names.
            auto it = files_.find(static_cast<uint32_t>(byPath_.at(item.path).inode));
            if (it != files_.end()) found = &it->second;
        } else if (auto it = byPath.find(expected); it != byPath.end()) {
            found = it->second;
        }
        // An assertion, not an expectation: the first item not found ends the test.
        ASSERT_NE(found, nullptr) << "expected at " << expected;
        const Found& f = *found;
        EXPECT_EQ(f.folder, item.folder);
        EXPECT_EQ(f.deleted, item.deleted);
        // Sizes and times are checked for files only, and a size only where the manifest knows it.
        if (!item.folder) {
            if (item.sizeKnown) {
                EXPECT_EQ(f.size, item.size);
            }
            EXPECT_EQ(f.modified, item.modified);
            EXPECT_EQ(f.accessed, item.accessed);
        }
    }
    // The file with 41 names is listed once, under one of them.
    int links = 0;
    // Counts files that are not deleted and sit directly under the Links folder; the 41 names must
    // collapse to one entry.
    for (const Found& f : found_) links += f.parent == byPath_.at("Links").inode && !f.folder && !f.deleted;
    EXPECT_EQ(links, 1);
}

TEST_P(NtfsDeletedScanTest, ListsAreInOrderWithTheLostFolderFirstAndNoRoot) {
    ASSERT_NE(g_FolderListHead, nullptr);
    // The lost folder heads the folder list, hangs under the root and is named Lost.
    EXPECT_EQ(uint32_t{g_FolderListHead->ownId}, kLostFolderId);
    EXPECT_EQ(uint32_t{g_FolderListHead->parentId}, kNtfsRootId);
    EXPECT_EQ(NameOf(g_FolderListHead->ansiName, g_FolderListHead->wideName), "Lost");
    uint32_t last = 0;
    std::set<uint32_t> ids;
    int folders = 0;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next, ++folders) {
        // Parent ids never decrease along the list; the same holds for files below.
        EXPECT_GE(uint32_t{f->parentId}, last);
        last = f->parentId;
        EXPECT_NE(uint32_t{f->ownId}, kNtfsRootId);
        EXPECT_TRUE(ids.insert(uint32_t{f->ownId}).second);
        // Every folder of this scan is on volume 0 and keeps a record sector of 0.
        EXPECT_EQ(int16_t{f->volumeIndex}, 0);
        EXPECT_EQ(uint32_t{f->recordSector}, 0u);
    }
    EXPECT_EQ(folders, g_FolderCount);
    last = 0;
    std::vector<uint32_t> fileIds;
    std::map<uint32_t, uint32_t> dataRefById;
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        EXPECT_GE(uint32_t{f->parentId}, last);
        last = f->parentId;
        fileIds.push_back(uint32_t{f->fileId});
        dataRefById[uint32_t{f->fileId}] = f->dataRef;
        // Every file hangs under a listed folder or the root.
        EXPECT_TRUE(f->parentId == kNtfsRootId || ids.count(uint32_t{f->parentId})) << uint32_t{f->dataRef};
    }
    // After sorting, file ids must be exactly 0, 1, 2, ..., so none is skipped or repeated.
    std::sort(fileIds.begin(), fileIds.end());
    for (size_t i = 0; i < fileIds.size(); ++i) ASSERT_EQ(fileIds[i], i);
    // File ids follow the MFT order.
    uint32_t previous = 0;
    // The map walks the files in fileId order; dataRef must not decrease along it, so ids are
    // handed out in MFT record order.
    for (const auto& [id, ref] : dataRefById) {
        EXPECT_GE(ref, previous);
        previous = ref;
    }
    uint64_t total = 0;
    for (const FileRecord* f = g_FileListHead; f; f = f->next) total += f->size;
    // The global found-data size equals the sum of all file sizes, which holds only because
    // ScanRun reset it to 0.
    EXPECT_EQ(g_FoundDataSize.load(), total);
}

TEST_P(NtfsDeletedScanTest, EndsByTheStopFlagWithTheBarFullAndTheTimersStopped) {
    const auto r = run_->host.Recorded();
    // A scan that ends normally leaves the stop flag at 1, the bar at 100 and no timer running.
    EXPECT_EQ(run_->host.flags.stopRequested.load(), 1);
    EXPECT_GE(r.invalidations, 1);
    EXPECT_EQ(r.bar, 100);
    EXPECT_TRUE(r.runningTimers.empty());
    EXPECT_FALSE(r.visible.at(AnalysisControl::StepText));
    EXPECT_EQ(r.texts.at(AnalysisControl::StepText), kSearchingLostFoldersText);
    // No hand-over to the signature scan and no question put to the user on a volume where items
    // were found.
    EXPECT_EQ(r.handOvers, 0);
    EXPECT_GT(r.progressCalls, 0);
    EXPECT_EQ(r.lastProgress.kind, 'n');
    EXPECT_EQ(run_->bridge.Asked().size(), 0u);
}

// Each layout gives its own name to the instance of every case above.
INSTANTIATE_TEST_SUITE_P(Layouts, NtfsDeletedScanTest, ::testing::ValuesIn(test::FilledNtfsLayouts()),
                         [](const auto& info) { return info.param.TestName(); });

TEST(NtfsDeletedScanDamage, AVolumeWithADamagedBootSectorIsScannedThroughItsBackup) {
    if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const NtfsLayout layout{512, 4096};
    test::TempDir dir;
    const std::string image = dir / "damaged.img";
    std::string bytes = test::ReadFileBytes(test::FilledNtfsImage(layout));
    // Zeroes the first 512 bytes, the primary boot sector; the geometry must then come from the
    // backup.
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    test::WriteFileBytes(image, bytes);
    ScriptedBridge bridge;
    ScopedBridge use(&bridge);
    test::ScopedImageSource source(image, 512);
    // The source's last sector, where NTFS keeps its backup boot sector; it is reset at the end so
    // later cases do not see it.
    g_SourceEndSector = static_cast<int64_t>(bytes.size() / 512 - 1);
    g_SourceFileSystem = u"NTFS";
    ASSERT_TRUE(ReadVolumeGeometry());
    g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    ASSERT_TRUE(PrepareNtfsDeletedScan());
    HeadlessAnalysisHost host;
    host.Run(NtfsDeletedScanThreadProc);
    bool found = false;
    // Passes if any listed item is leaf.txt with a size of 1.
    for (const Found& f : Listed()) found |= f.name == "leaf.txt" && f.size == 1;
    EXPECT_TRUE(found);
    g_SourceEndSector = 0;
    FreeFolderList();
    FreeFileList();
}

// ---- pause and cancel ----

// Pauses its worker at the first progress report and tells the test.
class PausingHost : public HeadlessAnalysisHost {
public:
    // The exchange lets only the first report through; a second call of set_value on the promise
    // would throw.
    void UpdateProgress(const AnalysisProgress& progress) override {
        HeadlessAnalysisHost::UpdateProgress(progress);
        if (!paused_.exchange(true)) {
            // The worker is paused before the test is told, so it is already paused when the
            // future's get returns.
            CurrentWorkerControl()->Pause();
            pausedAt_.set_value(progress.lastName);
        }
    }
    // A promise gives its future once; a second call would throw.
    std::future<std::u16string> PausedAt() { return pausedAt_.get_future(); }

private:
    std::atomic<bool> paused_{false};
    std::promise<std::u16string> pausedAt_;
};

TEST(NtfsDeletedScanWorker, PausesAndUnwindsCleanlyWhenCancelled) {
    if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const NtfsLayout layout{512, 4096};
    const std::string image = test::FilledNtfsImage(layout);
    test::ScopedImageSource source(image, layout.sectorBytes);
    g_SourceFileSystem = u"NTFS";
    ASSERT_TRUE(ReadVolumeGeometry());
    g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    ASSERT_TRUE(PrepareNtfsDeletedScan());
    PausingHost host;
    std::future<std::u16string> pausedAt = host.PausedAt();
    {
        WorkerThread worker;
        ASSERT_TRUE(worker.Start([&] { host.Run(NtfsDeletedScanThreadProc); }));
        // Blocks until the first progress report.
        EXPECT_EQ(pausedAt.get(), u"$MFT");  // the first record with a name
        EXPECT_TRUE(worker.Running());
        // Stopping a paused worker cancels it; the scan unwinds without ending normally, so the
        // stop flag stays 0 and no invalidation is recorded.
        worker.Stop();
        EXPECT_TRUE(worker.WasCancelled());
    }
    EXPECT_EQ(host.flags.stopRequested.load(), 0);
    EXPECT_EQ(host.Recorded().invalidations, 0);
    FreeFolderList();
    FreeFileList();
}

// ---- a volume whose records are all damaged ----

// A fresh volume on which every MFT record but the first is torn and the
// first has lost its name: the walk finds nothing.
std::string NamelessVolume() {
    // The image is built only when the cache lacks this name; the lambda writes it at the path it
    // is given.
    return test::CachedFixture("ntfs-nameless-v1.img", [](const std::string& path) {
        // An 8 MiB image formatted quickly (-Q) with 4096-byte clusters (-c 4096).
        test::MakeSparseFile(path, 8 << 20);
        test::MakeNtfs(path, {"-Q", "-c", "4096"});
        std::string image = test::ReadFileBytes(path);
        // Boot-sector fields at 0x30 and 0x38 hold the cluster numbers of the MFT and its mirror;
        // times the 4096-byte cluster they become byte offsets.
        const uint64_t mft = 4096ull * *reinterpret_cast<const uint64_t*>(&image[0x30]);
        const uint64_t mirror = 4096ull * *reinterpret_cast<const uint64_t*>(&image[0x38]);
        for (uint64_t base : {mft, mirror}) {
            // Records 1 to 63 of 1024 bytes each; the mirror keeps only records 0 to 3, hence the
            // stop at 4.
            for (uint64_t n = 1; n < 64; ++n) {
                if (base == mirror && n >= 4) break;
                const uint64_t at = base + n * 1024;
                // Only slots that start with FILE are changed; one flipped byte near the record's
                // end is what tears it.
                if (image.compare(at, 4, "FILE") == 0) image[at + 1022] ^= 0x55;
            }
            // Record 0 keeps its runs but its $FILE_NAME becomes another type.
            const uint64_t at = base;
            // The byte at 0x14 of the record header is the offset of its first attribute.
            uint64_t offset = at + static_cast<uint8_t>(image[at + 0x14]);
            // Each attribute begins with a 4-byte type and a 4-byte length; the end marker stops
            // the walk, and a zero length must too or the offset would never advance.
            while (offset + 8 < at + 1024) {
                uint32_t type, length;
                std::memcpy(&type, &image[offset], 4);
                std::memcpy(&length, &image[offset + 4], 4);
                if (type == 0xFFFFFFFF || length == 0) break;
                // Type 0x30 becomes 0x40, so record 0 keeps its runs but no longer has that
                // attribute.
                if (type == 0x30) image[offset] = 0x40;
                offset += length;
            }
        }
        test::WriteFileBytes(path, image);
    });
}

TEST(NtfsDeletedScanHandOver, NothingFoundHandsOverToTheSignatureScan) {
    const std::string image = NamelessVolume();
    int signatureRuns = 0;
    // The real signature scan comes back for the cases after this one, even
    // when this one stops at a failed assertion.
    struct RestoreSignatureScan {
        ~RestoreSignatureScan() { SetNtfsSignatureScanWorker(NtfsSignatureScanThreadProc); }
    } restore;
    SetNtfsSignatureScanWorker([&](AnalysisHost& host) {
        ++signatureRuns;
        EndAnalysis(host, AnalysisEnd::AnalysisDone);
    });
    {
        ScanRun run(image, 512);
        EXPECT_EQ(signatureRuns, 1);
        EXPECT_EQ(g_FormattedScan.load(), 1);
        // Exactly one question is asked, the one offering the switch to the formatted scan.
        ASSERT_EQ(run.bridge.Asked().size(), 1u);
        EXPECT_EQ(run.bridge.Asked()[0].text, kSwitchToFormattedText);
        const auto r = run.host.Recorded();
        EXPECT_EQ(r.handOvers, 1);
        // The caption keeps its trailing spaces, and the Clock timer reads 1000 with the activity
        // bar stopped.
        EXPECT_EQ(r.texts.at(AnalysisControl::TotalSizeCaption), u"Indexes Found               ");
        EXPECT_EQ(r.runningTimers.at(AnalysisTimer::Clock), 1000);
        EXPECT_EQ(r.runningTimers.count(AnalysisTimer::ActivityBar), 0u);
        EXPECT_EQ(r.clockRestarts, 1);
        EXPECT_EQ(run.host.flags.analysisDone.load(), 1);
        EXPECT_EQ(run.host.flags.stopRequested.load(), 0);
        // The "Lost" folder stays for the signature scan.
        ASSERT_EQ(g_FolderCount, 1);
        EXPECT_EQ(uint32_t{g_FolderListHead->ownId}, kLostFolderId);
        EXPECT_EQ(g_FileCount, 0);
    }
    // With no signature scan set, the same volume ends the analysis through the stop flag and no
    // hand-over.
    SetNtfsSignatureScanWorker(nullptr);
    {
        // Without a signature scan the analysis ends with what it has.
        ScanRun run(image, 512);
        EXPECT_EQ(run.host.flags.stopRequested.load(), 1);
        EXPECT_EQ(run.host.Recorded().handOvers, 0);
    }
}

// ---- the lost-folder passes on generated lists ----

struct Generated {
    // A folder's own id and its parent id.
    uint32_t own, parent;
};

// Folders with random parents among the earlier ones, some of them missing.
std::vector<Generated> GenerateFolders(size_t count, uint32_t seed) {
    // Own ids are even from 16 upward; with about 6 picks in 10 the parent is an earlier even
    // folder, with 2 an odd id that is never listed, otherwise the root, and folder 0 always gets
    // the root. For example, i = 3, pick 2 and random() % 3 == 1 give parent 18.
    std::mt19937 random(seed);
    std::vector<Generated> folders;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t own = 16 + 2 * i;  // odd numbers are never listed
        uint32_t parent = kNtfsRootId;
        const int pick = random() % 10;
        if (pick < 6 && i > 0)
            parent = 16 + 2 * (random() % i);
        else if (pick < 8 && i > 0)
            parent = 17 + 2 * (random() % (i + 1));
        folders.push_back({own, parent});
    }
    // Shuffled so that list order does not follow creation order.
    std::shuffle(folders.begin(), folders.end(), random);
    return folders;
}

void ListFolders(const std::vector<Generated>& folders) {
    FreeFolderList();
    // The lost folder is inserted first; the final argument, the volume, is 0 for all of these.
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', kNtfsRootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 0);
    for (const Generated& g : folders)
        InsertFolderRecord(&g_FolderListHead, "", u"f", 'n', g.parent, g.own, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The (own, parent) pairs in list order, so a comparison also checks the order.
std::vector<std::pair<uint32_t, uint32_t>> Snapshot() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        out.emplace_back(uint32_t{f->ownId}, uint32_t{f->parentId});
    return out;
}

// Pass 1 as a plain search of the whole list per folder.
void LiteralPassOne() {
    // The lost folder and folders at the root are skipped; any other folder of volume 0 whose
    // parent is not listed on volume 0 goes under Lost, and the list is told of each change.
    for (FolderRecord* f = g_FolderListHead; f; f = f->next) {
        if (f->parentId == kNtfsRootId || f->volumeIndex != 0) continue;
        bool found = false;
        for (const FolderRecord* o = g_FolderListHead; o && !found; o = o->next)
            found = o->ownId == f->parentId && o->volumeIndex == 0;
        if (!found) {
            f->parentId = kLostFolderId;
            FolderRecordChanged(f);
        }
    }
}

TEST(LostFolders, PassOneMovesWhatTheLiteralSearchMovesAndPassTwoRestoresTheOrder) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<Generated> folders = GenerateFolders(3000, seed);
        ListFolders(folders);
        const auto before = Snapshot();
        LiteralPassOne();
        const auto literal = Snapshot();
        // Guards against a seed that would leave nothing to move and make the next comparison
        // empty.
        EXPECT_NE(literal, before);

        ListFolders(folders);
        // The real pass must make the same moves and leave the same order as the literal search.
        MarkLostFolders(LostFolderPass(0, kNtfsRootId));
        EXPECT_EQ(Snapshot(), literal);

        // The re-sort orders by parent id while keeping every (own, parent) pair, which the two
        // sorted copies confirm.
        ResortLostFolders();
        auto after = Snapshot();
        EXPECT_EQ(after.size(), literal.size());
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
        auto sortedLiteral = literal;
        std::sort(sortedLiteral.begin(), sortedLiteral.end());
        auto sortedAfter = after;
        std::sort(sortedAfter.begin(), sortedAfter.end());
        EXPECT_EQ(sortedAfter, sortedLiteral);
        int count = 0;
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next) ++count;
        EXPECT_EQ(count, g_FolderCount);

        // The scan's step is the same two passes, with its texts.
        ListFolders(folders);
        HeadlessAnalysisHost host;
        SearchLostFolders(host);
        EXPECT_EQ(Snapshot(), after);
        int atRoot = 0;
        for (const Generated& g : folders) atRoot += g.parent == kNtfsRootId;
        // The counted folders exclude the lost folder and those at the root; with 3000 folders,
        // 300 of them at the root, the text reads "2700/3001".
        EXPECT_EQ(host.Recorded().texts.at(AnalysisControl::SectorText),
                  Utf8ToUtf16("Assigning Lost Folders : " + std::to_string(g_FolderCount - 1 - atRoot) + "/" +
                              std::to_string(g_FolderCount)));
    }
    FreeFolderList();
}

// Every folder of volume 0 reaches the root or "Lost" by its parents, within
// as many steps as there are folders.
bool EveryFolderReachesTheTop(uint32_t rootId) {
    // Walks each folder up its parents until Lost, the root or an id not in the map; more steps
    // than there are folders means a circle was never broken.
    std::map<uint32_t, uint32_t> parent;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == 0) parent.emplace(uint32_t{f->ownId}, uint32_t{f->parentId});
    for (const auto& [id, p] : parent) {
        uint32_t at = id;
        size_t steps = 0;
        while (at != kLostFolderId && parent.count(at) && parent[at] != rootId && steps <= parent.size())
            at = parent[at], ++steps;
        if (steps > parent.size()) return false;
    }
    return true;
}

TEST(LostFolders, EveryCircleOfParentsIsBrokenOnceUnderLost) {
    struct Case {
        const char* name;
        uint32_t rootId;
        std::vector<Generated> folders;  // (own, parent)
        std::vector<std::set<uint32_t>> circles;
        std::set<uint32_t> missingParent;  // folders whose parent is not listed
    };
    // Each case lists its circles and the folders whose parent is missing; both kinds must end up
    // under Lost.
    const Case cases[] = {
        {"three in a circle and a folder below them",
         kNtfsRootId,
         {{100, 102}, {102, 104}, {104, 100}, {106, 104}, {108, kNtfsRootId}},
         {{100, 102, 104}},
         {}},
        {"a folder that is its own parent", kNtfsRootId, {{100, 100}, {102, 100}}, {{100}}, {}},
        {"two circles", kFatRootId, {{3, 4}, {4, 3}, {5, 6}, {6, 7}, {7, 5}, {8, 0}}, {{3, 4}, {5, 6, 7}}, {}},
        {"a circle beside a missing parent", kFatRootId, {{3, 4}, {4, 3}, {5, 3}, {6, 99}}, {{3, 4}}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeFolderList();
        InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', c.rootId, kLostFolderId, 0, 0, 0, 0, 0, 0, 0, 0);
        for (const Generated& g : c.folders)
            InsertFolderRecord(&g_FolderListHead, "", u"f", 'n', g.parent, g.own, 0, 0, 0, 0, 0, 0, 0, 0);
        // A circle in another file system is left to that one's pass.
        InsertFolderRecord(&g_FolderListHead, "", u"o", 'n', 201, 200, 0, 0, 0, 0, 0, 0, 0, 1);
        InsertFolderRecord(&g_FolderListHead, "", u"o", 'n', 200, 201, 0, 0, 0, 0, 0, 0, 0, 1);

        MarkLostFolders(LostFolderPass(0, c.rootId));
        ResortLostFolders();

        EXPECT_TRUE(EveryFolderReachesTheTop(c.rootId));
        std::set<uint32_t> underLost;
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
            if (f->parentId != kLostFolderId) continue;
            // Only folders of volume 0 may have been moved under Lost.
            EXPECT_EQ(+(f->volumeIndex), 0) << uint32_t{f->ownId};
            underLost.insert(uint32_t{f->ownId});
        }
        // Each folder with a missing parent must be under Lost exactly once.
        for (uint32_t id : c.missingParent) EXPECT_EQ(underLost.erase(id), 1u) << id;
        // What is left under "Lost" is one folder of each circle.
        for (const std::set<uint32_t>& circle : c.circles) {
            size_t members = 0;
            for (uint32_t id : circle) members += underLost.erase(id);
            // Exactly one member of each circle is moved, which is enough to break it.
            EXPECT_EQ(members, 1u);
        }
        EXPECT_TRUE(underLost.empty());
        // The count is the case's folders plus Lost plus the two folders of the other volume.
        EXPECT_EQ(g_FolderCount, int(c.folders.size()) + 3);
    }
    FreeFolderList();
}

TEST(LostFolders, StopEndsPassOneEarlyAndIsCleared) {
    ListFolders(GenerateFolders(500, 9));
    HeadlessAnalysisHost host;
    // A stop requested before the step leaves the list as it was and is cleared by the step.
    host.flags.stopRequested = 1;
    const auto before = Snapshot();
    SearchLostFolders(host);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(host.flags.stopRequested.load(), 0);
    FreeFolderList();
}

}  // namespace
}  // namespace velm
