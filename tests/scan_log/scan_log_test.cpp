// The scan log: its bytes against an encoder of the test's own (a Python
// struct script written from the format's tables), reading it back whole,
// the checks that refuse a damaged or foreign log before anything changes,
// the replay with its stop and its damaged file, and a writer that never
// leaves a truncated log behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/fat/deleted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/scan_log/scan_log.h"
#include "engine/scan_log/format.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// ---- The state a log is written from ----

constexpr char16_t kModel[] = u"ABCDEFGHIJKLMNOPQRST";  // 20 units: the device byte lands at 108

// Builds count UTF-16 units that step through 26 successive values from first and then wrap, so
// Units(3, u'a') gives "abc" and unit 26 is first again; Units(255, ...) gives the longest names
// the state uses.
std::u16string Units(size_t count, char16_t first) {
    std::u16string s;
    for (size_t i = 0; i < count; ++i) s += char16_t(first + i % 26);
    return s;
}

// Every field of a volume a value of its own, so that their order shows.
VolumeGeometry DistinctGeometry(uint32_t base) {
    // Value-initialised so fields not set here are zero; the read-back test memcmps a fresh
    // DistinctGeometry(200) against the loaded geometry, and that only matches if both start
    // zeroed the same way.
    VolumeGeometry g{};
    // Fields offset from base differ between the selected (100) and scan (200) geometries, so
    // writing one in place of the other, or swapping two such fields, changes the bytes.
    g.sectorsPerFat = base + 1;
    g.sectorsPerCluster = 8;
    g.rootDirSectors = base + 3;
    g.rootDirectory = base + 4;
    g.reservedSectors = base + 5;
    g.dataBaseSector = 2048;  // the NTFS volume's start
    g.fat1Start = base + 7;
    g.fat2Start = base + 8;
    // With base 200 this is 4296, inside the source's 2048..200000; the damage test moves it to
    // 300000 and to 100 to push it outside that range.
    g.mftStart = 4096 + base;
    g.mftMirrStart = 9000 + base;
    g.mftRecordSectors = 2;
    g.indexRecordSectors = 1;
    return g;
}

// One parameterisation: range goes into g_RangeScan and stage into the captured header.
struct LogCase {
    const char* name;
    uint32_t range;
    ScanLogStage stage;
};
// The first entry is the deleted-scan case; Layout and the damage, resume and replay tests are
// built on its bytes.
const LogCase kLogCases[] = {
    {"DeletedScanFromResult", 0, ScanLogStage::SavedFromResultView},
    {"RangeScanFromResult", 1, ScanLogStage::SavedFromResultView},
    {"RangeScanFromPartitionList", 1, ScanLogStage::SavedFromPartitionList},
};

// Empties both found lists and every candidate list; BuildState and the fixture's destructor call
// it so no test sees another's records.
void FreeEverything() {
    FreeFolderList();
    FreeFileList();
    FreeAllCandidates();
}

// The source values and lists of a run: NTFS on disk 3 at sector 2048.
void BuildState(const LogCase& c) {
    // Starting from empty lists leaves the records inserted below as the only ones written.
    FreeEverything();
    g_SelectedDevice = 3;
    g_SourceDriveLetter = 0;
    g_BytesPerSector = 512;
    g_SourceFileSystem = u"NTFS";
    g_SourcePartitionName = u"File System 2 - NTFS";
    g_SourceStartSector = 2048;
    g_SourceEndSector = 200000;
    g_SelectedVolumeGeometry = DistinctGeometry(100);
    g_ScanVolumeGeometry = DistinctGeometry(200);
    g_ScanFileSystem = u"NTFS";
    g_FormattedScan = 1;
    // A non-zero range makes the log carry the file-system candidates: the read-back test expects
    // two of them for range 1 and none for range 0.
    g_RangeScan = int(c.range);
    g_PartitionPass = 1;
    g_CurrentVolumeIndex = 2;

    // Folders: names of 0, 1 and 255 units, an 8-bit name, a volume of -1.
    InsertFolderRecord(&g_FolderListHead, "", u"Lost", 'n', 5, 0x0FFFFFFF, 0, 1, 2, 3, 4, 5, 6, 2);
    // Empty ANSI and empty wide name: a name of zero units.
    InsertFolderRecord(&g_FolderListHead, "", u"", 'y', 5, 40, 7001, 11, 12, 13, 14, 15, 16, 2);
    InsertFolderRecord(&g_FolderListHead, "", u"A", 'n', 5, 41, 7002, 21, 22, 23, 24, 25, 26, 2);
    // A 255-unit wide name and, in the last argument, the volume index -1.
    InsertFolderRecord(&g_FolderListHead, "", Units(255, u'a').c_str(), 'n', 41, 42, 7003, 31, 32, 33, 34, 35, 36, -1);
    // An 8-bit name with an empty wide name, so both name fields are exercised.
    InsertFolderRecord(&g_FolderListHead, "DIR7", u"", 'y', 41, 43, 0, 41, 42, 43, 44, 45, 46, 2);
    // A surrogate pair: two units that the writer and the JSON both carry unit by unit.
    const std::u16string smile = u"face \xD83D\xDE00";
    InsertFileRecord(&g_FileListHead, "", smile.c_str(), 'n', 0x89ABCDEF, 0x12, 41, 77, 8001, 51, 52, 53, 54, 55, 56);
    InsertFileRecord(&g_FileListHead, "README.TXT", u"", 'y', 10, 0, 5, 78, 8002, 61, 62, 63, 64, 65, 66);
    // A file with no name in either form.
    InsertFileRecord(&g_FileListHead, "", u"", 'n', 0, 0, 42, 79, 0, 71, 72, 73, 74, 75, 76);
    InsertFileRecord(&g_FileListHead, "", Units(255, u'K').c_str(), 'n', 1, 0, 42, 80, 8003, 81, 82, 83, 84, 85, 86);
    // What the result page leaves in them: ticks and tree items.
    int n = 0;
    // Odd-numbered folders are ticked and each gets tree item 1000 + n; the replay restores
    // neither, so ListRows leaves them out and the replay check expects every tick to be 'n'.
    for (FolderRecord* f = g_FolderListHead; f; f = f->next, ++n) {
        f->checked = n % 2 ? 'y' : 'n';
        f->treeItem = 1000 + n;
    }
    for (FileRecord* f = g_FileListHead; f; f = f->next) f->checked = 'y';

    // Two file-system candidates; only a range-scan log keeps them, and the read-back compares
    // their start, end, type name and cluster-zero sector.
    AppendFileSystemCandidate(&g_FileSystemListHead, 2048, 0, 0x10, 1, 8, u"NTFS", 1, 2, 3, 4, 5, 6, 7, 2, 1);
    AppendFileSystemCandidate(&g_FileSystemListHead, 9, 0, 10, 0, 4, u"FAT32", 11, 12, 13, 14, 15, 16, 17, 0, 0);
    // Deliberately not the list's length of 2: after loading, g_FileSystemCount must equal the
    // number of candidates actually in the list.
    g_FileSystemCount = 7;  // the scans' own count: what is written is what is there
    // The last argument is the file-system number: 0xFFFFFFFF here and 0x00010002 (65538) next,
    // which come back after replay as 0xFFFFFFFF and 2 because only 16 signed bits are kept.
    AppendFolderCandidate(&g_FolderCandidateHead, u"Cand", 'y', 5, 60, 3000, 1, 2, 3, 4, 5, 6, 123, 0xFFFFFFFF);
    AppendFolderCandidate(&g_FolderCandidateHead, u"", 'n', 60, 61, 3001, 7, 8, 9, 10, 11, 12, 0, 0x00010002);
    AppendFileCandidate(&g_FileCandidateHead, u"$MFT", 'n', 4096, 0, 5, 1, 3002, 13, 14, 15, 16, 17, 18);
    AppendFileCandidate(&g_FileCandidateHead, Units(255, u'f').c_str(), 'y', 5, 1, 60, 99, 3003, 19, 20, 21, 22, 23,
                        24);
}

// Starts from the captured globals and overrides the disk fields; StateJson hands the encoder 255
// for the partition index of -1 set here.
ScanLogHeader StateHeader(const LogCase& c) {
    ScanLogHeader h = CaptureScanLogHeader(c.stage);
    h.diskModel = kModel;
    h.diskNumber = 3;
    h.partitionIndex = -1;
    return h;
}

// ---- The test's own encoding: the state as JSON for encode_log.py ----

class Json {
public:
    // Writes a comma unless this is the first item, then the quoted key and a colon, and sets
    // fresh_ so the value that follows gets no comma.
    Json& Key(const char* k) {
        Comma();
        out_ += '"';
        out_ += k;
        out_ += "\":";
        fresh_ = true;
        return *this;
    }
    Json& Num(long long v) {
        Comma();
        out_ += std::to_string(v);
        return *this;
    }
    // Nothing is escaped, so a text containing a quote or backslash would produce broken JSON.
    Json& Text(const std::string& s) {
        Comma();
        out_ += '"' + s + '"';  // the texts here are plain ASCII
        return *this;
    }
    // Writes each unit as an unsigned number until the terminating zero, so an 8-bit char above
    // 127 prints as 128..255 rather than a negative value; a null pointer gives []. fresh_ is set
    // before the first number and cleared after the bracket so the next item is preceded by a
    // comma.
    template <typename Unit>
    Json& UnitList(const Unit* s) {
        Comma();
        out_ += '[';
        fresh_ = true;
        for (size_t i = 0; s && s[i]; ++i) Num(static_cast<std::make_unsigned_t<Unit>>(s[i]));
        out_ += ']';
        fresh_ = false;
        return *this;
    }
    // Like Key, it leaves fresh_ set so the first member gets no comma.
    Json& Open(char c) {
        Comma();
        out_ += c;
        fresh_ = true;
        return *this;
    }
    // No comma before a closing bracket; clearing fresh_ makes the next sibling get one.
    Json& Close(char c) {
        out_ += c;
        fresh_ = false;
        return *this;
    }
    const std::string& str() const { return out_; }

private:
    // fresh_ is true right after an opening bracket or a key, the two places a comma must not
    // appear.
    void Comma() {
        if (!fresh_) out_ += ',';
        fresh_ = false;
    }
    std::string out_;
    bool fresh_ = true;
};

// Narrows each unit to one byte, which keeps the text only when every unit is below 128.
std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Writes the twelve geometry fields as one object, named as the encoder reads them.
void GeometryJson(Json& j, const VolumeGeometry& g) {
    j.Open('{');
    j.Key("sectorsPerFat").Num(g.sectorsPerFat).Key("sectorsPerCluster").Num(g.sectorsPerCluster);
    j.Key("rootDirSectors").Num(g.rootDirSectors).Key("rootDirectory").Num(g.rootDirectory);
    j.Key("reservedSectors").Num(g.reservedSectors).Key("dataBaseSector").Num(g.dataBaseSector);
    j.Key("fat1Start").Num(g.fat1Start).Key("fat2Start").Num(g.fat2Start).Key("mftStart").Num(g.mftStart);
    j.Key("mftMirrStart").Num(g.mftMirrStart).Key("mftRecordSectors").Num(g.mftRecordSectors);
    j.Key("indexRecordSectors").Num(g.indexRecordSectors);
    j.Close('}');
}

// Six numbers in order: modified, created and accessed, two halves each.
template <typename Item>
void TimesJson(Json& j, const Item& i) {
    j.Key("times").Open('[');
    for (uint32_t v : {i.modified[0], i.modified[1], i.created[0], i.created[1], i.accessed[0], i.accessed[1]})
        j.Num(v);
    j.Close(']');
}

// Header scalars are written here as literals matching BuildState and StateHeader, while the
// geometries and lists are read from the globals. A change to one of those literals must therefore
// be made in both places, or the golden bytes will differ.
std::string StateJson(const LogCase& c) {
    Json j;
    j.Open('{');
    j.Key("stage").Num(int(c.stage)).Key("model").Text(Ascii(kModel)).Key("device").Num(3).Key("letter").Num(0);
    j.Key("bytesPerSector").Num(512).Key("diskNumber").Num(3).Key("partitionIndex").Num(255);
    j.Key("sourceFileSystem").Text("NTFS").Key("partitionName").Text("File System 2 - NTFS");
    j.Key("start").Num(2048).Key("end").Num(200000);
    j.Key("selected");
    GeometryJson(j, g_SelectedVolumeGeometry);
    j.Key("scan");
    GeometryJson(j, g_ScanVolumeGeometry);
    j.Key("scanFileSystem").Text("NTFS").Key("formatted").Num(1).Key("range").Num(c.range);
    j.Key("partitionPass").Num(1).Key("volume").Num(2);
    j.Key("fileSystems").Open('[');
    // Lists are walked in their own order, so the encoder emits records in the order the writer is
    // expected to.
    for (const FileSystemCandidate* f = g_FileSystemListHead; f; f = f->next) {
        j.Open('{')
            .Key("endSector")
            .Num(static_cast<long long>(f->endSector))
            .Key("startSector")
            .Num(static_cast<long long>(f->startSector));
        j.Key("sectorsPerCluster").Num(f->sectorsPerCluster).Key("clusterZeroSector").Num(f->clusterZeroSector);
        j.Key("fat1Start").Num(f->fat1Start).Key("reservedSectors").Num(f->reservedSectors);
        j.Key("rootDirSectors").Num(f->rootDirSectors).Key("rootDirectory").Num(f->rootDirectory);
        j.Key("fat2Start").Num(f->fat2Start).Key("sectorsPerFat").Num(f->sectorsPerFat);
        j.Key("typeName").Text(Ascii(f->typeName)).Key("mftRecordSectors").Num(f->mftRecordSectors);
        j.Key("indexRecordSectors").Num(f->indexRecordSectors).Close('}');
    }
    j.Close(']').Key("folderCandidates").Open('[');
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next) {
        j.Open('{');
        TimesJson(j, *f);
        j.Key("fileSystemNumber").Num(f->fileSystemNumber).Key("indexAllocationLcn").Num(f->indexAllocationLcn);
        j.Key("parentId").Num(f->parentId).Key("recordSector").Num(f->recordSector).Key("ownId").Num(f->ownId);
        j.Key("deleted").Text(std::string(1, char(f->deleted))).Key("wide").UnitList(f->name).Close('}');
    }
    j.Close(']').Key("fileCandidates").Open('[');
    for (const FileCandidate* f = g_FileCandidateHead; f; f = f->next) {
        j.Open('{');
        TimesJson(j, *f);
        j.Key("fileCountAtAppend").Num(f->fileCountAtAppend).Key("size").Num(static_cast<long long>(f->size));
        j.Key("parentId").Num(f->parentId).Key("recordSector").Num(f->recordSector);
        j.Key("mftNumber").Num(f->mftNumber).Key("deleted").Text(std::string(1, char(f->deleted)));
        j.Key("wide").UnitList(f->name).Close('}');
    }
    j.Close(']').Key("folders").Open('[');
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
        j.Open('{').Key("treeItem").Num(f->treeItem);
        TimesJson(j, *f);
        j.Key("volumeIndex").Num(f->volumeIndex).Key("checked").Text(std::string(1, char(f->checked)));
        j.Key("parentId").Num(f->parentId).Key("recordSector").Num(f->recordSector).Key("ownId").Num(f->ownId);
        j.Key("deleted").Text(std::string(1, char(f->deleted))).Key("wide").UnitList(f->wideName);
        j.Key("ansi").UnitList(f->ansiName).Close('}');
    }
    j.Close(']').Key("files").Open('[');
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        j.Open('{');
        TimesJson(j, *f);
        j.Key("fileId")
            .Num(f->fileId)
            .Key("size")
            .Num(static_cast<long long>(f->size))
            .Key("parentId")
            .Num(f->parentId);
        j.Key("recordSector").Num(f->recordSector).Key("checked").Text(std::string(1, char(f->checked)));
        j.Key("dataRef").Num(f->dataRef).Key("deleted").Text(std::string(1, char(f->deleted)));
        j.Key("wide").UnitList(f->wideName).Key("ansi").UnitList(f->ansiName).Close('}');
    }
    j.Close(']').Close('}');
    return j.str();
}

// Runs encode_log.py with python3, taking the script from VELM_TEST_SOURCE_DIR or else from the
// current directory, feeding it the state JSON and reading back the file it writes into the
// temporary folder.
std::string GoldenEncoding(const LogCase& c, const TempDir& dir) {
    const char* source = std::getenv("VELM_TEST_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/scan_log/encode_log.py";
    const std::string out = dir / "golden.bin";
    test::RunToolOrThrow({"python3", script, out}, StateJson(c));
    return test::ReadFileBytes(out);
}

// ---- What the lists hold, for comparing a replay with its original ----

std::string Name(const char* ansi, const char16_t* wide) {
    // "a:" plus the ANSI name, or "w:" when it is null, then each wide unit in decimal followed by
    // '.'; a null ANSI name with u"A" gives "w:65.". An empty ANSI name still yields "a:", so
    // empty and missing stay distinct.
    std::string s = ansi ? std::string("a:") + ansi : "w:";
    for (size_t i = 0; wide && wide[i]; ++i) s += std::to_string(unsigned(wide[i])) + ".";
    return s;
}

template <typename Item>
std::string Times(const Item& i) {
    // Each of the six time halves followed by a comma, in the same order as TimesJson.
    std::string s;
    for (uint32_t v : {i.modified[0], i.modified[1], i.created[0], i.created[1], i.accessed[0], i.accessed[1]})
        s += std::to_string(v) + ",";
    return s;
}

// Every field a replay gives back: not the tree items, ticks and file ids,
// which are the result page's and the inserters' own.
std::vector<std::string> ListRows() {
    // One row per record, folders then files in list order, so comparing two vectors also checks
    // that the replay keeps the order.
    std::vector<std::string> rows;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next)
        rows.push_back("D " + Name(f->ansiName, f->wideName) + " " + char(f->deleted) + " " + Times(*f) + " " +
                       std::to_string(f->parentId) + " " + std::to_string(f->ownId) + " " +
                       std::to_string(f->recordSector) + " " + std::to_string(f->volumeIndex));
    for (const FileRecord* f = g_FileListHead; f; f = f->next)
        rows.push_back("F " + Name(f->ansiName, f->wideName) + " " + char(f->deleted) + " " + Times(*f) + " " +
                       std::to_string(f->size) + " " + std::to_string(f->parentId) + " " + std::to_string(f->dataRef) +
                       " " + std::to_string(f->recordSector));
    return rows;
}

// Rows are only compared with each other, so parts run together without separators; the
// '/'-separated tail ends with the file-system number that the read-back test rewrites.
std::vector<std::string> CandidateRows() {
    std::vector<std::string> rows;
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next)
        rows.push_back("C " + Name(nullptr, f->name) + char(f->deleted) + Times(*f) + std::to_string(f->parentId) +
                       "/" + std::to_string(f->ownId) + "/" + std::to_string(f->recordSector) + "/" +
                       std::to_string(f->indexAllocationLcn) + "/" + std::to_string(f->fileSystemNumber));
    for (const FileCandidate* f = g_FileCandidateHead; f; f = f->next)
        rows.push_back("c " + Name(nullptr, f->name) + char(f->deleted) + Times(*f) + std::to_string(f->size) + "/" +
                       std::to_string(f->parentId) + "/" + std::to_string(f->mftNumber) + "/" +
                       std::to_string(f->recordSector));
    return rows;
}

// ---- Fixture ----

class ScanLogTest : public ::testing::Test {
protected:
    // Restores the globals the tests change, so every test starts with no lists, no replay or
    // range flag, a clean device table, device 0 and 512-byte sectors.
    ~ScanLogTest() override {
        FreeEverything();
        g_ReplayingScanLog = 0;
        g_RangeScan = 0;
        g_FormattedScan = 0;
        ResetDevicePathTable();
        g_SelectedDevice = 0;
        g_BytesPerSector = 512;
    }

    // Writes the log of c's state and returns its path.
    std::string WriteCase(const LogCase& c) {
        // Uses EXPECT rather than ASSERT because this is not a void function; a failed write is
        // still reported and the path is returned.
        BuildState(c);
        const std::string path = dir_ / "scan.zvrt";
        EXPECT_TRUE(WriteScanLog(path, StateHeader(c)));
        return path;
    }

    // Only the model is filled in; the tests that need a drive letter or a volume check set those
    // fields themselves.
    static ScanLogSource Source() {
        ScanLogSource source;
        source.diskModel = kModel;
        return source;
    }

    TempDir dir_;
    // Records every message the code under test shows; the tests read it through Asked().
    ScriptedBridge bridge_;
    // Declared after bridge_, so the bridge exists before its address is installed and is still
    // alive when it is uninstalled.
    ScopedBridge installed_{&bridge_};
};

class ScanLogCaseTest : public ScanLogTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ScanLogCaseTest, BytesEqualAnEncodingMadeFromTheTables) {
    const LogCase& c = GetParam();
    const std::string path = WriteCase(c);
    const std::string written = test::ReadFileBytes(path);
    // Only the log is left in the folder: its temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
    const std::string golden = GoldenEncoding(c, dir_);
    // Sizes are compared first so the byte loop cannot index past the shorter string.
    ASSERT_EQ(written.size(), golden.size());
    // ASSERT stops at the first differing byte and reports its offset.
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(uint8_t(written[i]), uint8_t(golden[i])) << "offset " << i;
    // The model of 20 units puts the device byte at 108.
    EXPECT_EQ(uint8_t(written[108]), 3);
}

TEST_P(ScanLogCaseTest, ReadsBackWholeAndReplaysUnticked) {
    const LogCase& c = GetParam();
    const std::string path = WriteCase(c);
    const std::vector<std::string> records = ListRows();
    std::vector<std::string> candidates = CandidateRows();
    // A folder candidate's file-system number comes back from its low 16 bits.
    const size_t at = candidates[1].rfind("/65538");
    ASSERT_NE(at, std::string::npos);
    candidates[1].replace(at, 6, "/2");
    std::vector<FileSystemCandidate> systems;
    for (const FileSystemCandidate* f = g_FileSystemListHead; f; f = f->next) systems.push_back(*f);
    FreeEverything();
    // Both are clobbered before loading, so the checks after the commit show which values come
    // from the log (the file system) and which are left alone (the selected device).
    g_SelectedDevice = 0;
    g_SourceFileSystem = u"FAT16";

    LoadedScanLog log;
    ASSERT_EQ(ReadScanLogFile(path, Source(), log), ScanLogStatus::Loaded);
    EXPECT_EQ(log.header.diskModel, kModel);
    EXPECT_EQ(log.header.diskNumber, 3);
    EXPECT_EQ(log.header.partitionIndex, -1);
    EXPECT_EQ(log.folders, 5u);
    EXPECT_EQ(log.files, 4u);
    // The load only reads; the globals change here, at the commit.
    CommitScanLog(log, path);
    EXPECT_EQ(g_SelectedDevice.load(), 0) << "the replay reads the device selected, not the logged one";
    EXPECT_EQ(g_SourceFileSystem.Text(), u"NTFS");
    EXPECT_EQ(g_SourcePartitionName, u"File System 2 - NTFS");
    EXPECT_EQ(g_SourceStartSector.load(), 2048);
    EXPECT_EQ(g_SourceEndSector.load(), 200000);
    const VolumeGeometry scan = DistinctGeometry(200);
    EXPECT_EQ(std::memcmp(&g_ScanVolumeGeometry, &scan, sizeof scan), 0);
    EXPECT_EQ(g_PartitionPass.load(), 0) << "a load starts the search's passes again";
    EXPECT_EQ(g_CurrentVolumeIndex.load(), 2);
    // A range scan's file systems, as many as there are.
    size_t n = 0;
    for (const FileSystemCandidate* f = g_FileSystemListHead; f; f = f->next, ++n) {
        ASSERT_LT(n, systems.size());
        EXPECT_EQ(f->startSector, systems[n].startSector);
        EXPECT_EQ(f->endSector, systems[n].endSector);
        EXPECT_EQ(std::u16string(f->typeName), std::u16string(systems[n].typeName));
        EXPECT_EQ(f->clusterZeroSector, systems[n].clusterZeroSector);
    }
    // A deleted-scan log carries no file systems, while each range-scan case carries both.
    EXPECT_EQ(n, c.range ? 2u : 0u);
    EXPECT_EQ(g_FileSystemCount, int(n));

    // ReplayScanLog is entered with the replay flag set; the partition-list branch expects the
    // replay to clear it and the result-view branch expects it to stay 1.
    g_ReplayingScanLog = 1;
    HeadlessAnalysisHost host;
    ASSERT_TRUE(ReplayScanLog(host));
    if (c.stage == ScanLogStage::SavedFromPartitionList) {
        EXPECT_EQ(CandidateRows(), candidates);
        EXPECT_EQ(g_FolderCandidateHead->fileSystemNumber, 0xFFFFFFFFu) << "kept in 16 bits, signed";
        EXPECT_EQ(g_FolderCandidateHead->next->fileSystemNumber, 2u);
        EXPECT_EQ(g_ReplayingScanLog.load(), 0) << "the search goes on from its candidates";
        EXPECT_EQ(g_FolderListHead, nullptr);
    } else {
        EXPECT_EQ(ListRows(), records);
        // Ids are sorted before the check, so it holds whatever order the inserters number in, as
        // long as the ids are 0, 1, 2 and so on without gaps.
        uint32_t id = 0;
        for (const FileRecord* f = g_FileListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n');
        for (const FolderRecord* f = g_FolderListHead; f; f = f->next) EXPECT_EQ(f->checked, 'n');
        std::vector<uint32_t> ids;
        for (const FileRecord* f = g_FileListHead; f; f = f->next) ids.push_back(f->fileId);
        std::sort(ids.begin(), ids.end());
        for (uint32_t i : ids) EXPECT_EQ(i, id++) << "file ids are numbered afresh";
        EXPECT_EQ(g_ReplayingScanLog.load(), 1);
        EXPECT_EQ(host.Recorded().bar, 100);
    }
    EXPECT_TRUE(bridge_.Asked().empty());
}

// Each instance is named after its case, for example
// Stages/ScanLogCaseTest.RangeScanFromResult/...
INSTANTIATE_TEST_SUITE_P(Stages, ScanLogCaseTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanLogFileNameTest, TheExtensionIsAppendedOnlyWhenMissing) {
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/tmp/scan", "/tmp/scan.zvrt"},
        {"/tmp/Scan.zvrt", "/tmp/Scan.zvrt"},
        {"/tmp/SCAN.ZVRT", "/tmp/SCAN.ZVRT"},
        {"/tmp/scan.ZvRt", "/tmp/scan.ZvRt"},
        {"/tmp/scan.zvrt.old", "/tmp/scan.zvrt.old.zvrt"},
        {"/tmp/x.zvr", "/tmp/x.zvr.zvrt"},
        {"/tmp/Mixed/Case", "/tmp/Mixed/Case.zvrt"},
    };
    // The extension check ignores case and looks only at the final suffix, so ".zvrt.old" and
    // ".zvr" still get ".zvrt" appended.
    for (const auto& c : cases) EXPECT_EQ(ScanLogFileName(c.chosen), c.saved) << c.chosen;
}

// ---- Damaged and foreign logs ----

// Where the fields of the deleted-scan case's log lie.
struct Layout {
    // The model's length sits at 64 and its 20 units start at 68, so P = 68 + 40 = 108 is the
    // device byte and P + 1 the drive letter.
    static constexpr size_t P = 68 + 2 * 20;
    // 110: the sector size follows the device and letter bytes.
    static constexpr size_t bytesPerSector = P + 2;
    // 116: a length byte of 4 and then 4 units, 9 bytes in all, as the test's first assertion
    // checks.
    static constexpr size_t sourceFs = P + 8;                      // str16 "NTFS"
    // 116 + 9 = 125; the partition name "File System 2 - NTFS" is 20 units.
    static constexpr size_t partitionName = sourceFs + 1 + 2 * 4;  // str16 of 20 units
    // 125 + 1 + 40 = 166.
    static constexpr size_t start = partitionName + 1 + 2 * 20;
    // 166 + 16 bytes of start and end, then the selected geometry's 48 bytes (12 fields of 4),
    // giving 230.
    static constexpr size_t scanGeometry = start + 16 + 48;
    // mftStart is the ninth geometry field, so 230 + 8 * 4 = 262.
    static constexpr size_t scanMftStart = scanGeometry + 8 * 4;
    // 230 + 48, then the scan file system's str16 (1 + 8 bytes), then 16 more bytes, giving 303,
    // where the folder count of 5 lies.
    static constexpr size_t headerEnd = scanGeometry + 48 + 1 + 2 * 4 + 16;  // the folder count
};

// Overwrites four bytes in host byte order.
void Put32(std::string& bytes, size_t offset, uint32_t v) { std::memcpy(&bytes[offset], &v, 4); }

TEST_F(ScanLogTest, DamagedOrForeignLogsAreRefusedAndChangeNothing) {
    const LogCase& c = kLogCases[0];
    const std::string path = WriteCase(c);
    const std::string valid = test::ReadFileBytes(path);
    // Checks Layout against the actual bytes before any damage relies on its offsets.
    ASSERT_EQ(valid.substr(Layout::sourceFs, 9), std::string("\x04N\0T\0F\0S\0", 9));
    uint32_t folders = 0;
    std::memcpy(&folders, &valid[Layout::headerEnd], 4);
    ASSERT_EQ(folders, 5u);

    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        ScanLogStatus expected;
    };
    // Stage byte 62: 2 is unknown, while 1 (partition list) is refused here because this log was
    // made without a range scan. Sector sizes 1000, 131072 and 256 are refused, whereas the
    // sector-size test loads 0, 0xFFFFFFFF and 4096.
    const Damage damages[] = {
        {"stage 2", [](std::string& b) { b[62] = 2; }, ScanLogStatus::UnknownStage},
        {"another disk's model", [](std::string& b) { b[68] = 'X'; }, ScanLogStatus::WrongDevice},
        {"a model longer than the file", [](std::string& b) { Put32(b, 64, 0x7FFFFFFF); }, ScanLogStatus::Invalid},
        {"drive letter '/'", [](std::string& b) { b[Layout::P + 1] = '/'; }, ScanLogStatus::WrongDevice},
        {"sector size 1000", [](std::string& b) { Put32(b, Layout::bytesPerSector, 1000); }, ScanLogStatus::Invalid},
        {"sector size 128 KiB", [](std::string& b) { Put32(b, Layout::bytesPerSector, 131072); },
         ScanLogStatus::Invalid},
        {"sector size 256", [](std::string& b) { Put32(b, Layout::bytesPerSector, 256); }, ScanLogStatus::Invalid},
        {"the $MFT beyond the source's end", [](std::string& b) { Put32(b, Layout::scanMftStart, 300000); },
         ScanLogStatus::Invalid},
        {"the $MFT before the source's start", [](std::string& b) { Put32(b, Layout::scanMftStart, 100); },
         ScanLogStatus::Invalid},
        {"candidates without a range scan", [](std::string& b) { b[62] = 1; }, ScanLogStatus::Invalid},
        {"more folders than the file holds", [](std::string& b) { Put32(b, Layout::headerEnd, 0x40000000); },
         ScanLogStatus::Invalid},
        {"a name running past the end", [](std::string& b) { b[b.size() - 1] = 5; }, ScanLogStatus::Invalid},
    };
    // The program's state before: the found lists of another run.
    InsertFolderRecord(&g_FolderListHead, "", u"Other", 'n', 5, 77, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::vector<std::string> before = ListRows();
    // The selected device is the other piece of state each refusal must leave untouched.
    g_SelectedDevice = 1;
    for (const Damage& d : damages) {
        std::string bytes = valid;
        d.apply(bytes);
        const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        LoadedScanLog log;
        EXPECT_EQ(ReadScanLog(input, Source(), log), d.expected) << d.what;
        EXPECT_EQ(ListRows(), before) << d.what;
        EXPECT_EQ(g_SelectedDevice.load(), 1) << d.what;
    }
    // Every prefix of the log is short somewhere: none loads.
    for (size_t n = 0; n < valid.size(); ++n) {
        // Every length from 0 up to one byte short of the whole log must be refused as Invalid,
        // the empty input included.
        const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(valid.data()), n);
        LoadedScanLog log;
        ASSERT_EQ(ReadScanLog(input, Source(), log), ScanLogStatus::Invalid) << n << " bytes";
    }
    // A selected disk of the model on which the logged volume is not found;
    // the message says so.
    ScanLogSource elsewhere = Source();
    // The model matches but the volume hook reports the volume is absent, which yields WrongVolume
    // rather than WrongDevice.
    elsewhere.volumeThere = [](const LoadedScanLog&) { return false; };
    LoadedScanLog log;
    EXPECT_EQ(ReadScanLogFile(path, elsewhere, log), ScanLogStatus::WrongVolume);
    EXPECT_EQ(std::u16string(ScanLogStatusText(ScanLogStatus::WrongVolume)),
              u"Please select proper device. The selected disk does not hold the volume this log was made on.");
    EXPECT_EQ(ReadScanLogFile(dir_ / "missing.zvrt", Source(), log), ScanLogStatus::CannotOpen);
    EXPECT_EQ(std::u16string(ScanLogStatusText(ScanLogStatus::WrongDevice)), u"Please select proper device.");
    EXPECT_EQ(std::u16string(ScanLogStatusText(ScanLogStatus::Invalid)), u"Log file is not valid. Invalid seeking. .");
}

TEST_F(ScanLogTest, TheReplayResumesAfterTheHeaderAndThePartitionLogRecords) {
    for (const LogCase& c : kLogCases) {
        // The loop reuses one fixture, so each case's trace names it in any failure.
        SCOPED_TRACE(c.name);
        const std::string path = WriteCase(c);
        LoadedScanLog log;
        ASSERT_EQ(ReadScanLogFile(path, Source(), log), ScanLogStatus::Loaded);
        // Zeroed first so the value checked can only come from the commit.
        g_ScanLogResumeOffset = 0;
        CommitScanLog(log, path);
        // Two file systems of a range scan: their count and two records.
        const uint64_t records = c.range ? 4 + 2 * scan_log::PartitionLogRecord::kBytes : 0;
        // A deleted-scan log resumes at 303; a range-scan log resumes after a 4-byte count and two
        // partition records.
        EXPECT_EQ(g_ScanLogResumeOffset.load(), Layout::headerEnd + records);
    }
}

TEST_F(ScanLogTest, ASectorSizeOfZeroOrLessLoadsAs512) {
    const std::string path = WriteCase(kLogCases[0]);
    // 0 and 0xFFFFFFFF (-1 read as signed) both load as 512; 4096 is kept as written.
    for (uint32_t field : {0u, 0xFFFFFFFFu, 4096u}) {
        std::string bytes = test::ReadFileBytes(path);
        Put32(bytes, Layout::bytesPerSector, field);
        const MemoryScanLogInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        LoadedScanLog log;
        ASSERT_EQ(ReadScanLog(input, Source(), log), ScanLogStatus::Loaded) << field;
        CommitScanLog(log, path);
        EXPECT_EQ(g_BytesPerSector.load(), field == 4096 ? 4096 : 512) << field;
    }
}

// A log is replayed on the source selected, whatever device index and
// letter it names (another run's): a drive's log on a drive, a disk's on a
// disk, and only where its volume is found.
TEST_F(ScanLogTest, ALogReplaysOnTheSelectedSourceOfItsKind) {
    // Each case writes a log naming one device, letter and model, then selects either disk 1 or
    // drive 'D' before loading it.
    struct Case {
        const char* what;
        int loggedDevice;
        char loggedLetter;
        const char16_t* loggedModel;
        char selectedLetter;  // 0: a disk is selected (disk 1)
        ScanLogStatus expected;
        const char16_t* message;  // WrongDevice only
    };
    // The logged device index or letter never has to match the selection: only its kind (drive or
    // disk) and its model do.
    const Case cases[] = {
        {"a drive's log on another letter", 0, 'E', kModel, 'D', ScanLogStatus::Loaded, nullptr},
        {"a disk's log of another number", 3, 0, kModel, 0, ScanLogStatus::Loaded, nullptr},
        {"an image set's log", 10, 0, kModel, 0, ScanLogStatus::Loaded, nullptr},
        {"a drive's log on a disk", 0, 'E', kModel, 0, ScanLogStatus::WrongDevice,
         u"Please select proper device."},
        {"a drive's log of no model on a disk", 0, 'E', u"", 0, ScanLogStatus::WrongDevice,
         u"Please select proper device."},
        {"a disk's log on a drive", 3, 0, kModel, 'D', ScanLogStatus::WrongDevice,
         u"Please select proper device."},
        {"a log of another model", 3, 0, u"Other", 0, ScanLogStatus::WrongDevice,
         u"Please select proper device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildState(kLogCases[0]);
        ScanLogHeader header = StateHeader(kLogCases[0]);
        header.device = c.loggedDevice;
        header.driveLetter = c.loggedLetter;
        header.diskModel = c.loggedModel;
        const std::string path = dir_ / "log.zvrt";
        ASSERT_TRUE(WriteScanLog(path, header));
        // What the tree's click left: disk 1, or the drive in entry 0.
        ResetDevicePathTable();
        g_SelectedDevice = c.selectedLetter ? 0 : 1;
        g_SourceDriveLetter = c.selectedLetter;
        if (c.selectedLetter) SetDevicePath(0, std::string("\\\\.\\") + c.selectedLetter + ":");
        const std::string selectedPath = SelectedDevicePath();
        ScanLogSource source;
        // For the "Other" case the selected source reports kModel, so the logged model differs
        // from the selected one.
        source.diskModel = c.loggedModel == std::u16string(u"Other") ? kModel : c.loggedModel;
        source.driveLetter = c.selectedLetter;
        LoadedScanLog log;
        ASSERT_EQ(ReadScanLogFile(path, source, log), c.expected);
        // A refused case checks only its message; there is nothing to commit.
        if (c.message) {
            EXPECT_EQ(std::u16string(ScanLogStatusText(c.expected)), c.message);
            continue;
        }
        CommitScanLog(log, path);
        // The commit leaves the selection and its device path as they were.
        EXPECT_EQ(g_SelectedDevice.load(), c.selectedLetter ? 0 : 1);
        EXPECT_EQ(g_SourceDriveLetter.load(), c.selectedLetter);
        EXPECT_EQ(std::string(SelectedDevicePath()), selectedPath);
    }
    g_SourceDriveLetter = 0;
}

// ---- The replay ----

// A host whose Stop is pressed at the stopAt-th record reported.
class StoppingHost : public HeadlessAnalysisHost {
public:
    // Counts every progress report; stopAt past the number of records means Stop is never pressed.
    explicit StoppingHost(int stopAt) : stopAt_(stopAt) {}
    void UpdateProgress(const AnalysisProgress& p) override {
        HeadlessAnalysisHost::UpdateProgress(p);
        // The counter passes stopAt exactly once, so the stop flag is set only once.
        if (++reported_ == stopAt_) flags.stopRequested = 1;
    }

private:
    int stopAt_;
    int reported_ = 0;
};

TEST_F(ScanLogTest, StopEndsTheReplayWithTheRecordsReadSoFar) {
    // The log holds 5 folders and then 4 files, one report each, so a stop at 2 keeps 2 folders,
    // at 7 keeps all 5 folders and 2 files, and at 100 keeps everything.
    const struct {
        int stopAt;
        int folders, files;
    } cases[] = {{2, 2, 0}, {5, 5, 0}, {7, 5, 2}, {100, 5, 4}};
    for (const auto& c : cases) {
        const std::string path = WriteCase(kLogCases[0]);
        LoadedScanLog log;
        ASSERT_EQ(ReadScanLogFile(path, Source(), log), ScanLogStatus::Loaded);
        CommitScanLog(log, path);
        g_ReplayingScanLog = 1;
        StoppingHost host(c.stopAt);
        EXPECT_TRUE(ReplayScanLog(host));
        EXPECT_EQ(g_FolderCount, c.folders) << c.stopAt;
        EXPECT_EQ(g_FileCount, c.files) << c.stopAt;
        // The replay clears the stop request once it has ended the block.
        EXPECT_EQ(host.flags.stopRequested.load(), 0) << "cleared after the block";
    }
}

// A file record whose size field says 2^64 - 1: the found data's total stays
// at that ceiling instead of wrapping round below the sizes it sums.
TEST_F(ScanLogTest, ASizeOfTwoToTheSixtyFourMinusOneWrapsNoFoundTotal) {
    // The four files of BuildState plus the one inserted below, whose size fields are both
    // 0xFFFFFFFF.
    BuildState(kLogCases[0]);
    InsertFileRecord(&g_FileListHead, "", u"huge.bin", 'n', 0xFFFFFFFF, 0xFFFFFFFF, 42, 81, 8004, 1, 2, 3, 4, 5, 6);
    const std::string path = dir_ / "scan.zvrt";
    ASSERT_TRUE(WriteScanLog(path, StateHeader(kLogCases[0])));
    FreeEverything();
    LoadedScanLog log;
    ASSERT_EQ(ReadScanLogFile(path, Source(), log), ScanLogStatus::Loaded);
    CommitScanLog(log, path);
    g_ReplayingScanLog = 1;
    // Zeroed so the total reflects only this replay.
    g_FoundDataSize = 0;
    HeadlessAnalysisHost host;
    ASSERT_TRUE(ReplayScanLog(host));
    // Four files from BuildState and the one inserted above.
    EXPECT_EQ(g_FileCount, 5);
    EXPECT_EQ(g_FoundDataSize.load(), UINT64_MAX);
}

TEST_F(ScanLogTest, ALogDamagedAfterItsLoadEndsTheReplayWithItsMessage) {
    const std::string path = WriteCase(kLogCases[0]);
    LoadedScanLog log;
    ASSERT_EQ(ReadScanLogFile(path, Source(), log), ScanLogStatus::Loaded);
    CommitScanLog(log, path);
    g_ReplayingScanLog = 1;
    // Cut in the middle of the file records.
    fs::resize_file(path, fs::file_size(path) - 300);

    // The NTFS deleted scan replays inline: it ends without an end flag.
    HeadlessAnalysisHost ntfs;
    // The NTFS scan reports the damage once, sets neither flag, invalidates nothing and keeps the
    // 5 folders it had already read.
    ntfs.Run(NtfsDeletedScanThreadProc);
    ASSERT_EQ(bridge_.Asked().size(), 1u);
    EXPECT_EQ(bridge_.Asked()[0].text, u"Log file is not valid. Invalid seeking. .");
    EXPECT_EQ(ntfs.flags.stopRequested.load() + ntfs.flags.analysisDone.load(), 0);
    EXPECT_EQ(ntfs.Recorded().invalidations, 0);
    EXPECT_EQ(g_FolderCount, 5) << "what was read stays";

    // The FAT deleted scan ends as after its replay, with what was read.
    FreeFolderList();
    // With the log removed, the FAT scan cannot open it at all: it shows one message, sets the
    // stop flag and invalidates once, as it does after a finished replay.
    FreeFileList();
    fs::remove(path);
    // Cleared so the FAT scan's message is the only one counted.
    bridge_.Clear();
    HeadlessAnalysisHost fat;
    fat.Run(FatDeletedScanThreadProc);
    ASSERT_EQ(bridge_.Asked().size(), 1u);
    EXPECT_EQ(bridge_.Asked()[0].text, u"Unable to open file.");
    EXPECT_EQ(fat.flags.stopRequested.load(), 1);
    EXPECT_EQ(fat.Recorded().invalidations, 1);
}

// ---- Writing that fails ----

TEST_F(ScanLogTest, AFailedWriteLeavesNoTruncatedLogAndTheOldOneStands) {
    BuildState(kLogCases[0]);
    const std::string path = dir_ / "scan.zvrt";
    test::WriteFileBytes(path, "the log saved before");
    // A disk that is full after 100 bytes: writes beyond them fail.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above so that going past the limit makes the write fail instead of ending
    // the process.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // A 100-byte file size limit: the log is longer than that, so its write fails partway.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteScanLog(path, StateHeader(kLogCases[0]));
    // Restored before any EXPECT so a failure cannot leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(test::ReadFileBytes(path), "the log saved before");
    // The only entry is the old log: the temporary file was removed after the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << "no file left over";
    // A folder that is not there.
    EXPECT_FALSE(WriteScanLog(dir_ / "no/such/folder/scan.zvrt", StateHeader(kLogCases[0])));
}

// A log is never written over a file the source reads: not over the image
// itself nor over a hard link of it, whose name the rename would take. It is
// refused with the reason, the image keeps its bytes and its names, and
// nothing is left beside it. A log beside the image, or among the pieces of
// the set (no piece has a log's name), is written.
TEST_F(ScanLogTest, ALogNeverReplacesAFileOfTheSource) {
    // The image and its hard link share one file, so writing or renaming over either would change
    // the source.
    BuildState(kLogCases[0]);
    const std::string image = dir_ / "case.zvrt", link = dir_ / "link.zvrt";
    const std::string bytes = test::SectorPattern(7, 64);
    test::WriteFileBytes(image, bytes);
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    // Makes the image the source being read, with 512-byte sectors; g_DiskImageFolder is then the
    // set's folder.
    test::ScopedImageSource source(image, 512);
    const std::string set = g_DiskImageFolder;
    for (const std::string& path : {image, link}) {
        SCOPED_TRACE(path);
        std::u16string refusal;
        EXPECT_FALSE(WriteScanLog(path, StateHeader(kLogCases[0]), &refusal));
        const std::string said = Utf16ToUtf8(refusal);
        // rfind(..., 0) == 0 checks that the refusal starts with this text.
        EXPECT_EQ(said.rfind("The log file " + path + " is a file of the source being read", 0), 0u) << said;
        EXPECT_TRUE(test::ReadFileBytes(image) == bytes) << "the image was written";
        EXPECT_TRUE(test::ReadFileBytes(link) == bytes) << "the link was replaced";
        // Two entries, the image and its link, so nothing was left beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
            << "a file left over";
    }
    // A new name beside the image and a log inside the set's folder both share no file with the
    // source, so both are written.
    for (const std::string& path : {dir_ / "beside.zvrt", set + "/scan.zvrt"}) {
        SCOPED_TRACE(path);
        std::u16string refusal;
        EXPECT_TRUE(WriteScanLog(path, StateHeader(kLogCases[0]), &refusal)) << Utf16ToUtf8(refusal);
        EXPECT_TRUE(IsRegularFile(path));
    }
    EXPECT_TRUE(test::ReadFileBytes(image) == bytes);
}

}  // namespace
}  // namespace velm
