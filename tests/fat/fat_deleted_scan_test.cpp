// The FAT deleted-data scan on volumes made by mkfs.fat and filled by mtools,
// checked against what the test put in and against fls; then damaged copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/fat/deleted_scan.h"
#include "engine/fat/entries.h"
#include "engine/found/found_lists.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "tests/fat/fat_image_builder.h"
#include "tests/fat/fat_scan_support.h"
#include "tests/fat/fat_volumes.h"
#include "tests/formatted/found_tree.h"

namespace velm::test {
namespace {

// FAT32 volumes get at least 65525 clusters (mtools and fls need them).
const FatVolumeKind kKinds[] = {
    {"fat16-s1", {"-F", "16", "-s", "1"}, 16ull << 20, u"FAT16"},
    {"fat16-s8", {"-F", "16", "-s", "8"}, 32ull << 20, u"FAT16"},
    {"fat16-s64", {"-F", "16", "-s", "64"}, 140ull << 20, u"FAT16"},
    {"fat32-s1", {"-F", "32", "-s", "1"}, 40ull << 20, u"FAT32"},
    {"fat32-s8", {"-F", "32", "-s", "8"}, 300ull << 20, u"FAT32"},
    {"fat32-s64", {"-F", "32", "-s", "64"}, 2100ull << 20, u"FAT32"},
    {"fat12-floppy", {"-F", "12"}, 1440ull << 10, u"FAT12"},
    {"fat32-4k", {"-F", "32", "-S", "4096", "-s", "1"}, 300ull << 20, u"FAT32", 4096},
    {"fat16-4k", {"-F", "16", "-S", "4096", "-s", "1"}, 128ull << 20, u"FAT16", 4096},
};

void SparseCopy(const std::string& from, const std::string& to) {
    MakeSparseFile(to, FileSize(from));
    CopyInto(to, 0, from);
}

class FatDeletedScanOnVolume : public ::testing::TestWithParam<FatVolumeKind> {};

TEST_P(FatDeletedScanOnVolume, FindsWhatWasMadeAndWhatFlsFinds) {
    const FatVolumeKind& kind = GetParam();
    const std::string image = FilledFatVolume(kind);
    FatScanRun run(image, kind.fileSystem, kind.sectorSize);
    ASSERT_TRUE(run.geometryRead);
    run.Run();
    EXPECT_EQ(run.host.flags.stopRequested.load(), 1);
    EXPECT_EQ(run.host.Recorded().handOvers, 0);

    auto found = FoundByPath();
    const auto all = FoundItems();
    EXPECT_EQ(found.size(), all.size()) << "a path is listed twice";

    // The case this tree was made for: a folder with a lower cluster than its
    // parent, whose own sub-folder must still be read.
    ASSERT_TRUE(found.count("PARENT") && found.count("PARENT/CHILD"));
    EXPECT_LT(found["PARENT/CHILD"].id, found["PARENT"].id);

    std::set<std::string> expectedPaths;
    for (const auto& want : ExpectedFatItems()) {
        SCOPED_TRACE(want.path);
        expectedPaths.insert(want.path);
        auto it = found.find(want.path);
        if (it == found.end()) {
            ADD_FAILURE() << "not found";
            continue;
        }
        const FoundItem& got = it->second;
        EXPECT_EQ(got.folder, want.folder);
        EXPECT_EQ(got.deleted, want.deleted);
        if (!want.folder) {
            EXPECT_EQ(got.size, want.size);
        }
        if (want.writeDate) {
            EXPECT_EQ(got.times[0], want.writeDate);
            EXPECT_EQ(got.times[1], want.writeTime);
            EXPECT_EQ(got.times[5], 0u);
        }
    }
    for (const auto& [path, item] : found) EXPECT_TRUE(expectedPaths.count(path)) << "unexpected " << path;
    for (const auto& path : ItemsWithoutCluster()) EXPECT_FALSE(found.count(path)) << path;

    // The same tree as fls sees it, names in the same case.
    std::set<std::string> noCluster;
    for (const auto& p : ItemsWithoutCluster()) noCluster.insert(p);
    size_t compared = 0;
    for (const auto& fls : FlsItems(image, kind.sectorSize)) {
        if (noCluster.count(fls.path)) continue;
        SCOPED_TRACE("fls: " + fls.path);
        auto it = found.find(fls.path);
        if (it == found.end()) {
            ADD_FAILURE() << "not found";
            continue;
        }
        EXPECT_EQ(it->second.folder, fls.folder);
        EXPECT_EQ(it->second.deleted, fls.deleted);
        ++compared;
    }
    EXPECT_EQ(compared, found.size());
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDeletedScanOnVolume, ::testing::ValuesIn(kKinds), [](const auto& info) {
    std::string s = info.param.name;
    for (auto& c : s)
        if (c == '-') c = '_';
    return s;
});

// The big folder's directory spans clusters that are not contiguous, so names
// cross cluster boundaries of a fragmented chain.
TEST(FatDeletedScanFixture, BigFolderIsFragmented) {
    const std::string image = FilledFatVolume(kKinds[0]);
    FatScanRun run(image, u"FAT16");
    run.Run();
    auto found = FoundByPath();
    FatLayout layout;
    ASSERT_TRUE(ScanFatLayout(layout));
    auto chain = ReadFatChain(layout, found.at("BIG").id);
    ASSERT_GT(chain.size(), 2u);
    bool gap = false;
    for (size_t i = 1; i < chain.size(); ++i) gap |= chain[i] != chain[i - 1] + 1;
    EXPECT_TRUE(gap);
}

TEST(FatDeletedScanEnd, EmptyVolumeHandsOverToTheFormattedScan) {
    const std::string image = CachedFixture("fat16-empty.img", [](const std::string& path) {
        MakeSparseFile(path, 16 << 20);
        MakeFat(path, {"-F", "16"});
    });
    FatScanRun run(image, u"FAT16");
    int formattedRuns = 0;
    SetFatFormattedScanWorker([&](AnalysisHost& host) {
        ++formattedRuns;
        EndAnalysis(host, AnalysisEnd::AnalysisDone);
    });
    run.Run();
    EXPECT_EQ(formattedRuns, 1);
    EXPECT_EQ(run.host.flags.stopRequested.load(), 0);
    EXPECT_EQ(run.host.flags.analysisDone.load(), 1);
    auto asked = run.bridge.Asked(PromptKind::Message);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, kSwitchToFormattedText);
    auto rec = run.host.Recorded();
    EXPECT_EQ(rec.texts[AnalysisControl::TotalSizeCaption], u"Current Sector               ");
    EXPECT_EQ(rec.fonts[AnalysisControl::TotalSizeCaption].family, u"Arial");
    EXPECT_EQ(rec.clockRestarts, 1);
    EXPECT_EQ(rec.runningTimers.count(AnalysisTimer::ActivityBar), 0u);
    EXPECT_EQ(rec.runningTimers[AnalysisTimer::Clock], 1000);
}

TEST(FatDeletedScanEnd, VolumeWithoutClusterSizeIsRefused) {
    const std::string image = FilledFatVolume(kKinds[0]);
    FatScanRun run(image, u"FAT16");
    g_ScanVolumeGeometry.sectorsPerCluster = 0;
    run.Run();
    EXPECT_EQ(run.host.flags.nothingRecoverable.load(), 1);
    auto asked = run.bridge.Asked(PromptKind::Message);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, kRecoveryNotPossibleText);
    EXPECT_EQ(g_FolderCount + g_FileCount, 0);
}

// Paused on its worker thread before its first read, the scan unwinds when
// cancelled: no end flag, nothing half-made left behind.
TEST(FatDeletedScanWorker, PausedScanUnwindsWhenCancelled) {
    const std::string image = FilledFatVolume(kKinds[0]);
    FatScanRun run(image, u"FAT16");
    std::promise<void> paused;
    {
        WorkerThread worker;
        ASSERT_TRUE(worker.Start([&] {
            CurrentWorkerControl()->Pause();
            paused.set_value();
            run.Run();
        }));
        paused.get_future().wait();
        EXPECT_TRUE(worker.Running());
        worker.Stop();
        EXPECT_TRUE(worker.WasCancelled());
    }
    EXPECT_EQ(run.host.flags.stopRequested.load(), 0);
    EXPECT_EQ(run.host.Recorded().invalidations, 0);
}

// Damaged copies of the FAT16 volume with 512-byte clusters.
class FatDeletedScanDamaged : public ::testing::Test {
protected:
    void SetUp() override {
        original_ = FilledFatVolume(kKinds[0]);
        image_ = dir_ / "damaged.img";
        SparseCopy(original_, image_);
        FatScanRun run(original_, u"FAT16");
        run.Run();
        healthy_ = FoundByPath();
        ASSERT_TRUE(ScanFatLayout(layout_));
        bigChain_ = ReadFatChain(layout_, healthy_.at("BIG").id);
        ASSERT_GT(bigChain_.size(), 3u);
    }
    void PutFat(uint32_t cluster, uint16_t value) {
        std::string v{char(value & 0xFF), char(value >> 8)};
        WriteAt(image_, uint64_t(layout_.fat1Start) * 512 + cluster * 2, v);
    }
    // The byte offset of the first free entry slot in a folder's first sector.
    uint64_t FreeSlot(uint32_t cluster) {
        const uint64_t at = layout_.ClusterSector(cluster) * 512;
        const std::string sector = ReadFileBytes(image_, at, 512);
        for (uint32_t off = 0; off < 512; off += 32)
            if (sector[off] == 0) return at + off;
        ADD_FAILURE() << "no free slot";
        return at;
    }
    std::map<std::string, FoundItem> Scan() {
        FatScanRun run(image_, u"FAT16");
        run.Run();
        EXPECT_EQ(run.host.flags.stopRequested.load(), 1);
        auto found = FoundByPath();
        EXPECT_EQ(found.size(), FoundItems().size()) << "a path is listed twice";
        return found;
    }

    TempDir dir_;
    std::string original_, image_;
    std::map<std::string, FoundItem> healthy_;
    FatLayout layout_;
    std::vector<uint32_t> bigChain_;
};

TEST_F(FatDeletedScanDamaged, LoopInADirectoryChainEnds) {
    PutFat(bigChain_.back(), uint16_t(bigChain_[1]));  // the last cluster leads back to the second
    auto found = Scan();
    for (const auto& [path, item] : healthy_) EXPECT_TRUE(found.count(path)) << path;
    EXPECT_EQ(found.size(), healthy_.size());
}

TEST_F(FatDeletedScanDamaged, ChainIntoTheReservedAreaOrPastTheVolumeEnds) {
    PutFat(bigChain_[0], 1);  // into the reserved entries
    const uint32_t dirCluster = healthy_.at("DOCS/Nested Folder").id;
    PutFat(dirCluster, 0xFFF0);  // past the volume's last cluster
    auto found = Scan();
    // BIG keeps what its first cluster holds, the rest of the tree is whole.
    size_t bigFiles = 0;
    for (const auto& [path, item] : found) bigFiles += path.rfind("BIG/", 0) == 0;
    EXPECT_GT(bigFiles, 0u);
    EXPECT_LT(bigFiles, 48u);
    for (const auto& [path, item] : healthy_) {
        if (path.rfind("BIG/", 0) == 0) continue;
        EXPECT_TRUE(found.count(path)) << path;
    }
}

TEST_F(FatDeletedScanDamaged, DirectoryThatLeadsBackIntoItselfEnds) {
    const uint32_t docs = healthy_.at("DOCS").id;
    const uint32_t parent = healthy_.at("PARENT").id;
    const uint32_t grand = healthy_.at("PARENT/CHILD/GRAND").id;
    // DOCS names itself, the root (cluster 0) and a cluster past the volume as
    // sub-folders; GRAND, deep down, names PARENT, its own grandparent.
    WriteAt(image_, FreeSlot(docs),
            ShortEntry("SELF       ", 0x10, docs) + ShortEntry("ROOT       ", 0x10, 0) +
                ShortEntry("FARAWAY    ", 0x10, 0xFFF0) +
                ShortEntry("NOTDIR     ", 0x10, healthy_.at("README.TXT").id));
    WriteAt(image_, FreeSlot(grand), ShortEntry("BACK       ", 0x10, parent));
    auto found = Scan();
    for (const auto& [path, item] : healthy_) EXPECT_TRUE(found.count(path)) << path;
    EXPECT_FALSE(found.count("DOCS/SELF"));  // a folder already listed is not listed again
    EXPECT_FALSE(found.count("DOCS/ROOT"));
    EXPECT_FALSE(found.count("PARENT/CHILD/GRAND/BACK"));
    EXPECT_TRUE(found.count("DOCS/FARAWAY"));  // listed, never opened
    EXPECT_TRUE(found.count("DOCS/NOTDIR"));   // listed; without "." and ".." not opened
    EXPECT_EQ(found.size(), healthy_.size() + 2);
}

// A folder of 200 long-named files on 4 KiB clusters, written by one mcopy
// and deleted with mdeltree: the delete freed the chain of its directory,
// whose eight clusters lie between the data of its files. Every file comes
// back, deleted, in the folder, with its name, size and bytes.
TEST(FatDeletedScanDeletedTree, AFolderOfManyClustersComesBackWhole) {
    auto name = [](int i) {
        const std::string n = std::to_string(i);
        return "Holiday picture number " + std::string(3 - n.size(), '0') + n + ".jpg";
    };
    auto content = [](int i) {
        std::string bytes(size_t(1500 + 97 * i), '\0');
        uint32_t x = 2654435761u * uint32_t(i + 1);
        for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    const std::string image = CachedFixture("fat32-4k-deleted-album-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 300ull << 20);
        MakeFat(path, {"-F", "32", "-s", "8"});
        Mmd(path, "/Album");
        TempDir host;
        std::vector<std::string> locals;
        for (int i = 0; i < 200; ++i) {
            locals.push_back(host / name(i));
            WriteFileBytes(locals.back(), content(i));
        }
        Mcopy(path, locals, "/Album");
        Mdeltree(path, "/Album");
    });
    FatScanRun run(image, u"FAT32");
    run.Run();
    std::map<uint32_t, const FileRecord*> records;  // by first cluster
    for (const FileRecord* f = g_FileListHead; f; f = f->next) records[f->dataRef] = f;
    auto found = FoundByPath();
    ASSERT_TRUE(found.count("Album"));
    EXPECT_TRUE(found.at("Album").deleted);
    TempDir out;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(name(i));
        auto it = found.find("Album/" + name(i));
        ASSERT_NE(it, found.end());
        EXPECT_TRUE(it->second.deleted);
        EXPECT_EQ(it->second.size, content(i).size());
        EXPECT_TRUE(SavedFatEquals(records.at(it->second.id), content(i), out.path()));
    }
    EXPECT_EQ(found.size(), 201u);
}

// Two folders that grew side by side on 4 KiB clusters (40 long-named files
// each, copied by mcopy one file to each in turn), both deleted with
// mdeltree: the clusters of each directory lie between the other's, and the
// names that a cluster cannot hold whole go on in the folder's next cluster.
// Every file comes back in its own folder, with its name, size and bytes.
TEST(FatDeletedScanDeletedTree, FoldersGrownSideBySideKeepTheirOwnFiles) {
    auto name = [](const std::string& folder, int i) {
        return folder + " file with a long name " + (i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    };
    auto content = [](const std::string& folder, int i) {
        std::string bytes(size_t(700 + (folder == "Alpha" ? 41 : 23) * i), '\0');
        uint32_t x = 2654435761u * uint32_t(i + 1) + uint32_t(folder.size());
        for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    const std::vector<std::string> folders = {"Alpha", "Beta"};
    const std::string image = CachedFixture("fat32-4k-deleted-side-by-side-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 300ull << 20);
        MakeFat(path, {"-F", "32", "-s", "8"});
        for (const std::string& folder : folders) Mmd(path, "/" + folder);
        TempDir host;
        for (int i = 1; i <= 40; ++i)
            for (const std::string& folder : folders) {
                const std::string local = host / name(folder, i);
                WriteFileBytes(local, content(folder, i));
                Mcopy(path, local, "/" + folder + "/" + name(folder, i));
            }
        for (const std::string& folder : folders) Mdeltree(path, "/" + folder);
    });
    FatScanRun run(image, u"FAT32");
    run.Run();
    std::map<uint32_t, const FileRecord*> records;  // by first cluster
    for (const FileRecord* f = g_FileListHead; f; f = f->next) records[f->dataRef] = f;
    // Each folder is known by the first file it was given.
    std::map<std::string, uint32_t> folderIds;
    for (const FolderRecord* d = g_FolderListHead; d; d = d->next)
        for (const FileRecord* f = g_FileListHead; f; f = f->next)
            for (const std::string& folder : folders)
                if (f->parentId == d->ownId && RecordName(f->ansiName, f->wideName) == name(folder, 1))
                    folderIds[folder] = d->ownId;
    ASSERT_EQ(folderIds.size(), 2u);
    std::map<std::string, const FileRecord*> byName;
    for (const FileRecord* f = g_FileListHead; f; f = f->next) byName[RecordName(f->ansiName, f->wideName)] = f;
    TempDir out;
    for (const std::string& folder : folders)
        for (int i = 1; i <= 40; ++i) {
            SCOPED_TRACE(name(folder, i));
            auto it = byName.find(name(folder, i));
            ASSERT_NE(it, byName.end());
            const FileRecord* f = it->second;
            EXPECT_EQ(+(f->parentId), folderIds.at(folder));
            EXPECT_EQ(+(f->deleted), 'y');
            EXPECT_EQ(+(f->size), content(folder, i).size());
            EXPECT_TRUE(SavedFatEquals(f, content(folder, i), out.path()));
        }
    EXPECT_EQ(byName.size(), 80u);
}

// A tree of three levels, each folder of several 512-byte clusters, copied
// folder by folder with mcopy and deleted with mdeltree. One file of Leaf,
// written before Leaf's directory grew, is a text of 2059 bytes without a
// line end: its last cluster holds 11 capitals and then zeros, the shape of
// a directory entry but for its date. Every file comes back, in its folder.
TEST(FatDeletedScanDeletedTree, ATreeOfSeveralLevelsComesBackWhole) {
    struct Folder {
        std::string path;
        int files;
    };
    const std::vector<Folder> tree = {{"Top", 25}, {"Top/Mid2", 10}, {"Top/Mid", 25}, {"Top/Mid/Leaf", 25}};
    auto name = [](const Folder& f, int i) {
        return f.path.substr(f.path.rfind('/') + 1) + " document with long name " + (i < 10 ? "0" : "") +
               std::to_string(i) + ".txt";
    };
    auto content = [](const Folder& f, int i) {
        if (f.path == "Top/Mid/Leaf" && i == 2) return std::string(2048, 'x') + "ABCDEFGHIJK";
        std::string bytes(size_t(800 + 77 * i), '\0');
        uint32_t x = 2654435761u * uint32_t(i + 1) + uint32_t(f.path.size());
        for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    const std::string image = CachedFixture("fat32-deleted-tree-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 64ull << 20);
        MakeFat(path, {"-F", "32", "-s", "1"});
        TempDir host;
        for (const Folder& f : tree) {
            Mmd(path, "/" + f.path);
            std::vector<std::string> locals;
            for (int i = 1; i <= f.files; ++i) {
                locals.push_back(host / name(f, i));
                WriteFileBytes(locals.back(), content(f, i));
            }
            Mcopy(path, locals, "/" + f.path);
            for (const std::string& local : locals) std::filesystem::remove(local);
        }
        Mdeltree(path, "/Top");
    });
    FatScanRun run(image, u"FAT32");
    run.Run();
    std::map<uint32_t, const FileRecord*> records;  // by first cluster
    for (const FileRecord* f = g_FileListHead; f; f = f->next) records[f->dataRef] = f;
    const auto found = FoundByPath();
    TempDir out;
    size_t files = 0;
    for (const Folder& f : tree) {
        ASSERT_TRUE(found.count(f.path)) << f.path;
        for (int i = 1; i <= f.files; ++i, ++files) {
            SCOPED_TRACE(f.path + "/" + name(f, i));
            auto it = found.find(f.path + "/" + name(f, i));
            ASSERT_NE(it, found.end());
            EXPECT_TRUE(it->second.deleted);
            EXPECT_EQ(it->second.size, content(f, i).size());
            EXPECT_TRUE(SavedFatEquals(records.at(it->second.id), content(f, i), out.path()));
        }
    }
    EXPECT_EQ(found.size(), tree.size() + files);
}

// A FAT12 volume is listed by the name of its family, FAT16, where a
// partition of type 0x01 holds it (in an extended partition); its FAT's
// entries are 12 bits wide all the same, as its count of clusters says. A
// floppy made by mkfs.fat and filled by mcopy: a folder of several clusters
// (20 long-named notes) and a file whose chain goes around another's.
TEST(FatDeletedScanFat12, AVolumeNamedFat16IsReadByItsTwelveBitFat) {
    auto bytesOf = [](const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        uint32_t x = 2654435761u * uint32_t(name.size() + 7 * size);
        for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    std::map<std::string, std::string> live;  // name in Docs -> bytes
    const std::string image = CachedFixture("fat12-floppy-docs-v1.img", [&](const std::string& path) {
        MakeSparseFile(path, 1440ull << 10);
        MakeFat(path, {"-F", "12"});
        Mmd(path, "/Docs");
        TempDir host;
        auto put = [&](const std::string& name, size_t size) {
            WriteFileBytes(host / name, bytesOf(name, size));
            Mcopy(path, host / name, "/Docs/" + name);
        };
        for (int i = 1; i <= 4; ++i) put("fill" + std::to_string(i) + ".bin", 20000);
        Mdel(path, "/Docs/fill2.bin");
        put("Fragmented big file.bin", 60000);
        for (int i = 1; i <= 20; ++i) put("Small note number " + std::to_string(i) + ".txt", 500 + 13 * i);
    });
    for (int i : {1, 3, 4})
        live["fill" + std::to_string(i) + ".bin"] = bytesOf("fill" + std::to_string(i) + ".bin", 20000);
    live["Fragmented big file.bin"] = bytesOf("Fragmented big file.bin", 60000);
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "Small note number " + std::to_string(i) + ".txt";
        live[name] = bytesOf(name, 500 + 13 * i);
    }
    for (const std::u16string family : {u"FAT12", u"FAT16"}) {
        SCOPED_TRACE(Utf16ToUtf8(family));
        FatScanRun run(image, family);
        ASSERT_TRUE(run.geometryRead);
        run.Run();
        const auto found = FoundByPath();
        TempDir out;
        std::map<uint32_t, const FileRecord*> records;  // by first cluster
        for (const FileRecord* f = g_FileListHead; f; f = f->next) records[f->dataRef] = f;
        for (const auto& [name, bytes] : live) {
            SCOPED_TRACE(name);
            auto it = found.find("Docs/" + name);
            ASSERT_NE(it, found.end());
            EXPECT_FALSE(it->second.deleted);
            EXPECT_EQ(it->second.size, bytes.size());
            EXPECT_TRUE(SavedFatEquals(records.at(it->second.id), bytes, out.path()));
        }
        // Docs, its files and the deleted fill2.bin: nothing read from data
        // taken for a directory.
        EXPECT_EQ(found.size(), 1 + live.size() + 1);
    }
}

// A FAT32 folder entry that names the root cluster does not list the root again.
TEST(FatDeletedScanDamagedFat32, FolderNamingTheRootClusterIsNotOpened) {
    TempDir dir;
    const std::string image = dir / "damaged.img";
    SparseCopy(FilledFatVolume(kKinds[3]), image);
    std::map<std::string, FoundItem> healthy;
    uint64_t slot = 0;
    {
        FatScanRun run(image, u"FAT32");
        run.Run();
        healthy = FoundByPath();
        FatLayout layout;
        ASSERT_TRUE(ScanFatLayout(layout));
        slot = layout.ClusterSector(healthy.at("DOCS").id) * 512;
        const std::string sector = ReadFileBytes(image, slot, 512);
        while (sector[slot % 512] != 0) slot += 32;
        WriteAt(image, slot, ShortEntry("AGAIN      ", 0x10, layout.rootDirectory));
    }
    FatScanRun run(image, u"FAT32");
    run.Run();
    auto found = FoundByPath();
    EXPECT_TRUE(found.count("DOCS/AGAIN"));
    EXPECT_FALSE(found.count("DOCS/AGAIN/README.TXT"));
    EXPECT_EQ(found.size(), healthy.size() + 1);
}

}  // namespace
}  // namespace velm::test
