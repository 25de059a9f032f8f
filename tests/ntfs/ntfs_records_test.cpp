// MFT and index records, run lists and the $MFT run list, on volumes made by
// mkntfs and filled through ntfs-3g, checked against The Sleuth Kit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/volume/boot_sector.h"
#include "engine/found/candidates.h"
#include "engine/ntfs/records.h"
#include "engine/ntfs/runs.h"
#include "storage/sector_reader.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::FlsEntry;
using test::NtfsLayout;

// Fixture parameterised by layout. SetUp builds, in order, the filled image, its image source, the
// parsed volume, the $MFT run list and the fls listing keyed by path, and every test reads through
// these.
class NtfsVolumeTest : public ::testing::TestWithParam<NtfsLayout> {
protected:
    void SetUp() override {
        // An empty reason means volumes can be filled here; any other text skips the test before
        // an image is built.
        if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
        image_ = test::FilledNtfsImage(GetParam());
        // source_ is created before the first read that names SourcePath() and lives as long as
        // the fixture.
        source_ = std::make_unique<test::ScopedImageSource>(image_, GetParam().sectorBytes);
        ASSERT_TRUE(ReadNtfsVolume(SourcePath(), 0, GetParam().sectorBytes, volume_));
        ASSERT_TRUE(LoadMftRunList(volume_, mft_));
        // The listing with times also carries sizes and creation times for later checks; a later
        // duplicate path overwrites an earlier one.
        for (const FlsEntry& e : test::ListWithFls(image_, true)) byPath_[e.path] = e;
    }
    static std::string SourcePath() { return "\\\\.\\PhysicalDrive0"; }

    // An unknown path records a failure and yields 0, so the test goes on with record 0 instead of
    // dereferencing end().
    uint64_t Inode(const std::string& path) {
        auto it = byPath_.find(path);
        EXPECT_NE(it, byPath_.end()) << path;
        return it == byPath_.end() ? 0 : it->second.inode;
    }
    // Returns the record after ReadMftRecord; a failed read is reported with its number and the
    // vector comes back as it stands.
    std::vector<uint8_t> Record(uint64_t number) {
        std::vector<uint8_t> record;
        EXPECT_TRUE(ReadMftRecord(volume_, mft_, number, record)) << number;
        return record;
    }
    // The record as it lies on the medium, before fixups.
    std::vector<uint8_t> RawRecord(uint64_t number) {
        // Sized to exactly one record, the size the fixup test later divides into 512-byte
        // strides.
        std::vector<uint8_t> record(volume_.recordBytes);
        MftRecordReader reader(volume_, mft_);
        EXPECT_TRUE(reader.Read(number, record.data()));
        return record;
    }

    std::string image_;
    std::unique_ptr<test::ScopedImageSource> source_;
    NtfsVolume volume_;
    MftRunList mft_;
    std::map<std::string, FlsEntry> byPath_;
};

// Sizes come from the layout the image was made with. The $MFT sizes come from the fls listing.
TEST_P(NtfsVolumeTest, VolumeAndMftRunListMatchTheSleuthKit) {
    const NtfsLayout& layout = GetParam();
    EXPECT_EQ(volume_.ClusterBytes(), layout.clusterBytes);
    // mkntfs makes records of 1 KiB, or of one sector when sectors are larger.
    EXPECT_EQ(volume_.recordBytes, std::max<uint32_t>(1024, layout.sectorBytes));
    // volumeSectors counts sectors of the layout's own size, so a 4096-byte-sector layout counts
    // 4096-byte units.
    EXPECT_EQ(volume_.volumeSectors, layout.VolumeBytes() / layout.sectorBytes);
    // The run list covers the whole $MFT as fls reports its size.
    EXPECT_EQ(mft_.recordCount * mft_.recordBytes, byPath_.at("$MFT").size);
    // Runs are whole sectors, so together they may cover more than the $MFT's byte size but never
    // less.
    EXPECT_GE(RunListSectors(mft_.runs) * layout.sectorBytes, byPath_.at("$MFT").size);
}

TEST_P(NtfsVolumeTest, FixupsRestoreEveryStrideAndRefuseATornRecord) {
    std::vector<uint8_t> raw = RawRecord(Inode("Docs/Sub/big.bin"));
    // The update sequence array's offset is at byte 4 and its entry count at byte 6. Entry 0 is
    // the sequence number; each further entry is the saved tail of one stride.
    const size_t usa = LoadLE16(&raw[4]);
    const size_t count = LoadLE16(&raw[6]);
    // A 1 KiB record holds two strides and has a count of 3; a 4 KiB record holds 8 strides and
    // has a count of 9.
    ASSERT_EQ(count - 1, raw.size() / 512);
    std::vector<uint8_t> fixed = raw;
    ASSERT_TRUE(ApplyMftFixups(fixed.data(), fixed.size()));
    // After fixups the last two bytes of stride k equal array entry k+1; for example, bytes 510
    // and 511 get the entry at usa+2 and usa+3.
    for (size_t k = 0; k + 1 < count; ++k) {
        EXPECT_EQ(fixed[512 * (k + 1) - 2], raw[usa + 2 + 2 * k]);
        EXPECT_EQ(fixed[512 * (k + 1) - 1], raw[usa + 3 + 2 * k]);
    }
    // A stride whose end does not carry the sequence number: torn, untouched.
    std::vector<uint8_t> torn = raw;
    // Flipping the final byte breaks the sequence number at the end of the last stride.
    torn[raw.size() - 1] ^= 0x5A;
    std::vector<uint8_t> before = torn;
    EXPECT_FALSE(ApplyMftFixups(torn.data(), torn.size()));
    // A refused record must be left exactly as it was, not half fixed.
    EXPECT_EQ(torn, before);
    // An array that claims more strides than the record holds.
    std::vector<uint8_t> oversized = raw;
    // Only the count's low byte changes; count+1 entries claim one stride beyond the record's end.
    oversized[6] = static_cast<uint8_t>(count + 1);
    EXPECT_FALSE(ApplyMftFixups(oversized.data(), oversized.size()));
}

TEST_P(NtfsVolumeTest, IndexRecordOfTheRootIsFixedInEveryStrideAndOwnedByTheRoot) {
    std::vector<uint8_t> root = Record(5);
    // Zero means the root has no index allocation, hence the assertion.
    const uint64_t lcn = GetIndexAllocationLcn(root.size(), root);
    ASSERT_NE(lcn, 0u) << "the root of a filled volume keeps its index in INDX records";
    const uint32_t bytes = volume_.indexRecordBytes;
    const uint32_t sector = volume_.bytesPerSector;
    // Index records are read in whole sectors: 4096 bytes on 512-byte sectors are 8 sectors. The
    // buffer is then cut back to the record's size.
    std::vector<uint8_t> index((bytes + sector - 1) / sector * sector);
    // The LCN becomes a sector number through sectorsPerCluster. The read's result is not checked;
    // IsIndexRecord below is the first check on what came back.
    ReadSectors(SourcePath().c_str(), lcn * volume_.sectorsPerCluster, index.size() / sector, index.data());
    index.resize(bytes);
    ASSERT_TRUE(IsIndexRecord(index));
    const std::vector<uint8_t> raw = index;
    ASSERT_TRUE(ApplyMftFixups(index.data(), index.size()));
    const size_t usa = LoadLE16(&raw[4]);
    // For 4096 bytes there are 8 strides; the last stride's entry is entry 8, 16 bytes past the
    // array start, because entry 0 is the sequence number.
    const size_t strides = bytes / 512;
    // The last stride is restored too.
    EXPECT_EQ(index[bytes - 2], raw[usa + 2 * strides]);
    EXPECT_EQ(index[bytes - 1], raw[usa + 2 * strides + 1]);
    // vcn starts at 99 so that a call leaving it untouched cannot pass as VCN 0.
    uint32_t owner = 0, vcn = 99;
    EXPECT_EQ(GetIndexRecordOwner(index, owner, vcn), 1);
    EXPECT_EQ(owner, 5u);
    EXPECT_EQ(vcn, 0u);
}

TEST_P(NtfsVolumeTest, NamesFollowTheNamespaceOrder) {
    std::vector<uint8_t> record = Record(Inode("LongFileName.txt"));
    FileNameEntry entry;
    // With both a Win32 and a DOS name present, GetRecordName picks the Win32 one.
    ASSERT_EQ(GetRecordName(record, entry), 1);
    EXPECT_EQ(entry.name, u"LongFileName.txt");
    EXPECT_EQ(entry.nameSpace, kNamespaceWin32);
    EXPECT_EQ(ReferenceRecordNumber(entry.parentReference), 5u);
    // The DOS name was set through the system.ntfs_dos_name attribute when the volume was filled.
    ASSERT_EQ(GetFileNameByNamespace(record, kNamespaceDos, entry), 1);
    EXPECT_EQ(entry.name, u"LONGFI~1.TXT");
    // Hide the long name: the 8.3 name is what is left.
    WalkAttributes(RecordBytes(record), [&](const Attribute& a) {
        if (a.type == kAttrFileName && ResidentValue(record, a)[0x41] == kNamespaceWin32)
            std::memcpy(&record[a.offset], "\x40\0\0\0", 4);
        return false;
    });
    // With only the DOS name left, that name is chosen.
    ASSERT_EQ(GetRecordName(record, entry), 1);
    EXPECT_EQ(entry.name, u"LONGFI~1.TXT");
    // ntfs-3g's own names are POSIX names; Unicode comes through unchanged.
    ASSERT_EQ(GetRecordName(Record(Inode("\xC3\x9Cn\xC3\xAF"
                                         "c\xC3\xB8"
                                         "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt")),
                            entry),
              1);
    // The UTF-8 path given to Inode must come back as the same code points in UTF-16.
    EXPECT_EQ(entry.name, u"\u00DCn\u00EFc\u00F8d\u00E9 \u65E5\u672C\u8A9E.txt");
    EXPECT_EQ(entry.nameSpace, kNamespacePosix);
}

TEST_P(NtfsVolumeTest, ScanRecordNameWorksOnTheRawRecordAndRefusesTheRoot) {
    // GetScanRecordName is handed the record as it lies on the medium, before fixups.
    std::vector<uint8_t> raw = RawRecord(Inode("Docs/Sub/Deep/leaf.txt"));
    NtfsTimes times;
    uint32_t parent = 0;
    std::u16string name;
    EXPECT_EQ(GetScanRecordName(raw.data(), raw.size(), times, parent, name), 1);
    EXPECT_EQ(name, u"leaf.txt");
    EXPECT_EQ(parent, Inode("Docs/Sub/Deep"));
    // A nonzero time shows that the timestamps were read along with the name.
    EXPECT_NE(times.modified, 0u);
    std::vector<uint8_t> root = RawRecord(5);
    // The root returns 0, yet it still fills in its name "." and gives itself, record 5, as
    // parent.
    EXPECT_EQ(GetScanRecordName(root.data(), root.size(), times, parent, name), 0);
    EXPECT_EQ(name, u".");
    EXPECT_EQ(parent, 5u);
}

TEST_P(NtfsVolumeTest, DataSizeAndTimesComeFromTheUnnamedStream) {
    std::vector<uint8_t> record = Record(Inode("Docs/small.txt"));
    uint64_t size = 0;
    // The named stream made from the user.ads attribute must not be the one measured.
    ASSERT_EQ(GetDataSize(record, size), 1);
    EXPECT_EQ(size, 20u);  // not the 11-byte stream "ads"
    size_t offset = 0;
    // The codes differ between files: 1 for small.txt's resident 20-byte stream, 2 for the
    // 200000-byte big.bin.
    EXPECT_EQ(FindDataAttribute(record, offset), 1);
    EXPECT_EQ(FindDataAttribute(Record(Inode("Docs/Sub/big.bin")), offset), 2);
    NtfsTimes times;
    ASSERT_EQ(GetStandardInformationTimes(record, times), 1);
    // The manifest holds the exact FILETIME values set through utimensat, so equality holds to 100
    // ns.
    for (const auto& item : test::FilledNtfsManifest(GetParam()))
        if (item.path == "Docs/small.txt") {
            EXPECT_EQ(times.modified, item.modified);
            EXPECT_EQ(times.accessed, item.accessed);
        }
    // The creation time is set by ntfs-3g itself, so it is compared only at whole seconds, through
    // fls's text.
    EXPECT_EQ(test::FileTimeText(times.created), byPath_.at("Docs/small.txt").created);
}

TEST_P(NtfsVolumeTest, FolderOwnIdComesFromItsIndexRoot) {
    // A folder with entries yields its own record number; Empty, made with no children, yields 0.
    EXPECT_EQ(GetFolderOwnId(Record(Inode("Docs/Sub"))), Inode("Docs/Sub"));
    EXPECT_EQ(GetFolderOwnId(Record(Inode("Empty"))), 0u);
    // A folder has an $I30 index root and a plain file does not.
    EXPECT_NE(FindIndexRootI30(Record(Inode("Docs")), kAttrIndexRoot, volume_.recordBytes), 0u);
    EXPECT_EQ(FindIndexRootI30(Record(Inode("Docs/small.txt")), kAttrIndexRoot, volume_.recordBytes), 0u);
}

TEST_P(NtfsVolumeTest, HardLinksOverflowIntoExtensionRecordsNamedByTheAttributeList) {
    const uint64_t target = Inode("Links/target.bin");
    std::vector<uint8_t> base = Record(target);
    // 40 hard links with 207-character names plus the original name make 41 FILE_NAME attributes.
    std::vector<uint32_t> records = ExtensionRecordsOf(volume_, base, static_cast<uint32_t>(target));
    ASSERT_GT(records.size(), 1u) << "41 long names do not fit one record";
    // The base record comes first in the list.
    EXPECT_EQ(records[0], target);
    size_t names = 0;
    for (uint32_t number : records) {
        std::vector<uint8_t> r = Record(number);
        if (number != target) {
            // Each extension record points back to the base record through its base reference.
            EXPECT_EQ(ReferenceRecordNumber(BaseRecordReference(r)), target);
        }
        WalkAttributes(RecordBytes(r), [&](const Attribute& a) {
            names += a.type == kAttrFileName;
            return false;
        });
    }
    // Each of the 41 names is counted once across the base and extension records.
    EXPECT_EQ(names, 41u);
}

TEST_P(NtfsVolumeTest, FileRunsReadBackWhatTheSleuthKitReads) {
    // The three paths are a fragmented file, a large file and a file whose record is crowded with
    // names.
    for (const char* path : {"frag.bin", "Docs/Sub/big.bin", "Links/target.bin"}) {
        SCOPED_TRACE(path);
        FileDataRuns data;
        ReadFileDataRuns(volume_, mft_, Record(Inode(path)), data);
        ASSERT_TRUE(data.found);
        EXPECT_TRUE(data.complete);
        // icat's output for the record number is the reference content.
        const std::string expected = test::RunToolOrThrow({"icat", image_, std::to_string(Inode(path))});
        if (data.resident) {
            // ntfs-3g may move a stream of a record full of names into an extension record.
            EXPECT_TRUE(std::string(data.residentData.begin(), data.residentData.end()) == expected);
            continue;
        }
        if (std::string(path).rfind("frag", 0) == 0) {
            EXPECT_GE(data.runs.size(), 4u) << "written into holes";
        }
        std::string bytes;
        std::vector<uint8_t> sectors;
        for (const DataRun& run : data.runs) {
            // Each run is read whole, in sectors; sparse runs stay zero-filled.
            sectors.assign(run.length * volume_.bytesPerSector, 0);
            if (!run.sparse) ReadSectors(SourcePath().c_str(), run.start, run.length, sectors.data());
            bytes.append(sectors.begin(), sectors.end());
        }
        // Runs end on cluster boundaries, so the gathered bytes are cut back to the stream's size.
        ASSERT_GE(bytes.size(), data.dataSize);
        bytes.resize(data.dataSize);
        EXPECT_TRUE(bytes == expected);
    }
    FileDataRuns small;
    ReadFileDataRuns(volume_, mft_, Record(Inode("Docs/small.txt")), small);
    // A 20-byte stream stays inside its record.
    EXPECT_TRUE(small.resident);
    EXPECT_EQ(small.dataSize, 20u);
}

TEST_P(NtfsVolumeTest, RecordsStraddlingRunsReadLikeContiguousOnes) {
    // The same $MFT cut into runs of three sectors: records now straddle runs.
    MftRunList cut = mft_;
    // Each run is rebuilt as pieces of at most three sectors; a 16-sector run becomes 3,3,3,3,3,1.
    // With 1 KiB records on 512-byte sectors, many records then span two pieces.
    cut.runs.clear();
    for (const DataRun& run : mft_.runs)
        for (uint64_t at = 0; at < run.length; at += 3)
            cut.runs.push_back({run.start + at, std::min<uint64_t>(3, run.length - at), false});
    MftRecordReader whole(volume_, mft_), pieces(volume_, cut, 4096);
    std::vector<uint8_t> a(volume_.recordBytes), b(volume_.recordBytes);
    // Every record, read through both run lists, must come back byte for byte equal.
    for (uint64_t n = 0; n < mft_.recordCount; ++n) {
        ASSERT_TRUE(whole.Read(n, a.data()));
        ASSERT_TRUE(pieces.Read(n, b.data()));
        ASSERT_EQ(a, b) << "record " << n;
    }
    // Number recordCount lies past the last record and is refused.
    EXPECT_FALSE(pieces.Read(mft_.recordCount, b.data()));
}

// Test names come from TestName, for example s512c4096.
INSTANTIATE_TEST_SUITE_P(Layouts, NtfsVolumeTest, ::testing::ValuesIn(test::FilledNtfsLayouts()),
                         [](const auto& info) { return info.param.TestName(); });

TEST(NtfsScatteredFile, ADataStreamSplitOverExtensionRecordsIsGatheredInVcnOrder) {
    if (const std::string why = test::NtfsFillUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string image = test::ScatteredNtfsImage();
    test::ScopedImageSource source(image, 512);
    NtfsVolume volume;
    MftRunList mft;
    ASSERT_TRUE(ReadNtfsVolume("\\\\.\\PhysicalDrive0", 0, 512, volume));
    ASSERT_TRUE(LoadMftRunList(volume, mft));
    uint64_t inode = 0;
    // No times are needed here, so the untimed listing is used.
    for (const FlsEntry& e : test::ListWithFls(image, false))
        if (e.path == "scattered.bin") inode = e.inode;
    ASSERT_NE(inode, 0u);
    std::vector<uint8_t> record;
    ASSERT_TRUE(ReadMftRecord(volume, mft, inode, record));
    Attribute list;
    ASSERT_TRUE(FindAttributeList(record, list)) << "the runs did not overflow the record";
    FileDataRuns data;
    ReadFileDataRuns(volume, mft, record, data);
    ASSERT_TRUE(data.found);
    EXPECT_TRUE(data.complete);
    EXPECT_GE(data.runs.size(), size_t(test::kScatteredHoles / 2));
    // With 512-byte clusters each hole is max(2, 16) = 16 clusters, 8192 bytes, and the file was
    // written as kScatteredHoles holes' worth of bytes.
    EXPECT_EQ(data.dataSize, uint64_t(test::kScatteredHoles) * 8192);
    std::string bytes;
    std::vector<uint8_t> sectors;
    for (const DataRun& run : data.runs) {
        sectors.assign(run.length * 512, 0);
        ReadSectors("\\\\.\\PhysicalDrive0", run.start, run.length, sectors.data());
        bytes.append(sectors.begin(), sectors.end());
    }
    bytes.resize(data.dataSize);
    EXPECT_TRUE(bytes == test::RunToolOrThrow({"icat", image, std::to_string(inode)}));
    uint64_t size = 0;
    EXPECT_EQ(GetDataSize(record, size), 1);
    // The base record's GetDataSize agrees with the size gathered over the extension records.
    EXPECT_EQ(size, data.dataSize);
}

// ---- run lists on their own ----

struct RunCase {
    // Case name, also used for the test's name.
    const char* what;
    std::vector<uint8_t> bytes;
    // First sector past the volume; UINT64_MAX sets no bound.
    uint64_t endSector;
    // Expected return value: false whenever decoding stops early or drops part of a run.
    bool clean;
    std::vector<DataRun> runs;  // with base sector 1000 and 8 sectors per cluster
};

// In the sparse case, header 0x01 has no offset field: 4 clusters of hole (32 sectors, start 0)
// follow. The next offset, +16, counts from LCN 32, the last real run, giving sector 1000+384. For
// "minus 128", 0x7F is +127 (LCN 127, then 254) and 0x80 is -128, giving LCN 126.
class DecodeRunsTest : public ::testing::TestWithParam<RunCase> {};

// In the past-the-volume cases the second run starts at LCN 17, sector 1136, for 32 sectors. With
// endSector 1160 three whole clusters (24 sectors) remain; with 1140 not even the first cluster
// fits. Offset 0xE0 is -32, giving LCN -16, before the volume.
TEST_P(DecodeRunsTest, Decodes) {
    const RunCase& c = GetParam();
    RunList runs;
    // Base sector 1000 and 8 sectors per cluster: LCN n maps to sector 1000 + 8n and c clusters to
    // 8c sectors.
    EXPECT_EQ(DecodeDataRuns(c.bytes, 1000, 8, runs, c.endSector), c.clean);
    // Runs decoded before a refusal are kept and compared too; "zero length" stops with none.
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].start, c.runs[i].start) << i;
        EXPECT_EQ(runs[i].length, c.runs[i].length) << i;
        EXPECT_EQ(runs[i].sparse, c.runs[i].sparse) << i;
    }
}

// Each header byte holds the length field's size in its low nibble and the offset field's size in
// its high nibble; offsets are signed and relative to the previous run. For example,
// 0x21,0x10,0x00,0x01 gives length 16 and offset 256, so start 1000+2048 and 128 sectors.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRunsTest,
    ::testing::Values(
        RunCase{
            "16 clusters at LCN 256", {0x21, 0x10, 0x00, 0x01, 0x00}, UINT64_MAX, true, {{1000 + 2048, 128, false}}},
        RunCase{"minus one cluster",
                {0x11, 0x01, 0x10, 0x11, 0x01, 0xFF, 0x00},
                UINT64_MAX,
                true,
                {{1000 + 128, 8, false}, {1000 + 120, 8, false}}},
        RunCase{"minus 128 clusters",
                {0x11, 0x01, 0x7F, 0x11, 0x01, 0x7F, 0x11, 0x01, 0x80, 0},
                UINT64_MAX,
                true,
                {{1000 + 127 * 8, 8, false}, {1000 + 254 * 8, 8, false}, {1000 + 126 * 8, 8, false}}},
        RunCase{"sparse keeps the reference",
                {0x11, 0x02, 0x20, 0x01, 0x04, 0x11, 0x01, 0x10, 0},
                UINT64_MAX,
                true,
                {{1000 + 256, 16, false}, {0, 32, true}, {1000 + 384, 8, false}}},
        RunCase{"starts before the volume",
                {0x11, 0x01, 0x10, 0x11, 0x01, 0xE0, 0},
                UINT64_MAX,
                false,
                {{1000 + 128, 8, false}}},
        // What lies inside the volume stays, in whole clusters.
        RunCase{"ends past the volume",
                {0x11, 0x01, 0x10, 0x11, 0x04, 0x01, 0},
                1000 + 160,
                false,
                {{1000 + 128, 8, false}, {1000 + 136, 24, false}}},
        RunCase{"ends past the volume within its first cluster there",
                {0x11, 0x01, 0x10, 0x11, 0x04, 0x01, 0},
                1000 + 140,
                false,
                {{1000 + 128, 8, false}}},
        RunCase{"field wider than 8 bytes",
                {0x11, 0x01, 0x10, 0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                UINT64_MAX,
                false,
                {{1000 + 128, 8, false}}},
        RunCase{"cut short by the attribute's end",
                {0x11, 0x01, 0x10, 0x32, 0x01},
                UINT64_MAX,
                false,
                {{1000 + 128, 8, false}}},
        RunCase{"zero length", {0x11, 0x00, 0x10, 0}, UINT64_MAX, false, {}}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(MftRecordToLba, MapsAlongTheRunsAndAnswersZeroBeyondThem) {
    // g_MftRunList is global state; it is saved here and restored at the end so later tests see it
    // unchanged.
    MftRunList saved = g_MftRunList;
    g_MftRunList.runs = {{100, 4, false}, {200, 4, false}};
    g_MftRunList.recordBytes = 1024;
    g_MftRunList.bytesPerSector = 512;
    g_MftRunList.recordCount = 4;
    // 1024-byte records on 512-byte sectors take two sectors each, so record 1 lies 2 sectors into
    // the first run: 102.
    uint64_t sector = 1;
    MftRecordToLba(1, sector);
    EXPECT_EQ(sector, 102u);
    // Record 2 is 4 sectors in, exactly the first run's length, so it maps to the second run's
    // start.
    MftRecordToLba(2, sector);  // exactly at the end of the first run
    EXPECT_EQ(sector, 200u);
    // Record 4 is 8 sectors in, past both runs and equal to recordCount, and maps to 0.
    MftRecordToLba(4, sector);
    EXPECT_EQ(sector, 0u);
    g_MftRunList = saved;
}

TEST(FindNextUnassignedCandidate, FindsTheNextFolderWithoutAFileSystem) {
    // Candidates 0 to 4 get the last arguments 1, 0, 2, 0 and 0xFFFFFFFF; only indexes 1 and 3
    // carry 0.
    for (uint32_t number : {1u, 0u, 2u, 0u, 0xFFFFFFFFu})
        AppendFolderCandidate(&g_FolderCandidateHead, u"c", 'n', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, number);
    // The answer is the first index at or after the argument whose candidate carries 0, or -1 if
    // there is none.
    EXPECT_EQ(FindNextUnassignedCandidate(0), 1);
    EXPECT_EQ(FindNextUnassignedCandidate(1), 1);
    EXPECT_EQ(FindNextUnassignedCandidate(2), 3);
    // Index 4's 0xFFFFFFFF does not count.
    EXPECT_EQ(FindNextUnassignedCandidate(4), -1);
    EXPECT_EQ(FindNextUnassignedCandidate(99), -1);
    // The global list is freed, so the next append starts a fresh list at index 0.
    FreeFolderCandidates(&g_FolderCandidateHead);
    AppendFolderCandidate(&g_FolderCandidateHead, u"c", 'n', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);
    EXPECT_EQ(FindNextUnassignedCandidate(0), -1);
    FreeFolderCandidates(&g_FolderCandidateHead);
}

// One decoder serves the NTFS volume reader (bytes) and the geometry reader
// (sectors). The cases below include those on which two earlier copies of the
// rule disagreed: a record is a whole number of 512-byte update-sequence
// strides (less than one can never pass its fixups; three clusters of 512
// bytes are six sectors, a size the geometry has always taken), at most
// 64 KiB, and the code is the signed byte at 0x40 or 0x44 whatever the three
// unused bytes after it hold.
TEST(RecordSizeCodes, OneDecoderForBytesAndSectors) {
    // field is the raw 32-bit boot-sector value; clusters are sectorsPerCluster × sectorBytes.
    struct Case {
        const char* what;
        uint32_t field;
        uint32_t sectorsPerCluster, sectorBytes;
        uint32_t bytes;  // 0: refused
    } cases[] = {
        {"1 KiB records", 0xF6, 128, 512, 1024},
        {"4 KiB index records", 0xF4, 128, 512, 4096},
        {"one 4 KiB cluster", 0x01, 8, 512, 4096},
        {"two 512-byte clusters", 0x02, 1, 512, 1024},
        {"4 KiB records on 4096-byte sectors", 0xF4, 1, 4096, 4096},
        {"64 KiB, the largest", 0xF0, 1, 512, 65536},
        {"256 bytes: less than one fixup stride", 0xF8, 1, 512, 0},
        {"3 clusters of 512 bytes", 0x03, 1, 512, 1536},
        {"6 sectors", 0x03, 2, 512, 3072},
        {"128 KiB: too large", 0xEF, 1, 4096, 0},
        {"a 64 KiB cluster per record is the most", 0x01, 128, 512, 65536},
        {"two 64 KiB clusters: too large", 0x02, 128, 512, 0},
        {"unused upper bytes are not part of the code", 0x00000101, 8, 512, 4096},
        {"code 0", 0x00, 8, 512, 0},
        {"code -128", 0x80, 8, 512, 0},
    };
    // A negative code means 2^-code bytes (0xF6 = -10 gives 1024); a positive one means that many
    // clusters (0x03 with 1024-byte clusters gives 3072). Results must be whole 512-byte strides
    // and at most 64 KiB.
    for (const Case& c : cases) {
        const uint64_t clusterBytes = uint64_t{c.sectorsPerCluster} * c.sectorBytes;
        // The byte decoder gets only the low byte; the sector decoder gets the whole field, so
        // 0x101 must still decode as code 1.
        EXPECT_EQ(DecodeNtfsRecordSizeCode(static_cast<uint8_t>(c.field), clusterBytes), c.bytes) << c.what;
        // Expected sectors are bytes / sectorBytes, so refused cases expect 0 sectors as well.
        EXPECT_EQ(NtfsRecordSectors(c.field, c.sectorsPerCluster, c.sectorBytes), c.bytes / c.sectorBytes) << c.what;
    }
    // A 1 KiB record is no whole number of 4096-byte sectors.
    EXPECT_EQ(NtfsRecordSectors(0xF6, 1, 4096), 0u);
}

}  // namespace
}  // namespace velm
