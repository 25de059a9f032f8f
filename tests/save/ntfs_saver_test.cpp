/*
 * Saves files out of a scratch NTFS image with SaveNtfsFile and compares what lands on the host
 * with the known content, with what icat from The Sleuth Kit reads, and with the record's
 * last-write time. The fixture serves the image as a source of 512-byte sectors, reads the volume
 * and its MFT run list, and points the save source at that list. It also clears the save state and
 * swaps in a scripted user bridge, and TearDown restores both. Each test is skipped where NTFS
 * volumes cannot be filled. Further tests cover records given by sector, unreadable or overlong
 * records, compressed data, and fragmented files or runs behind an attribute list.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "engine/ntfs/records.h"
#include "engine/save/ntfs_saver.h"
#include "engine/save/state.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/save/save_test_support.h"
#include "tests/save/save_volumes.h"

namespace velm {
namespace {

using namespace test::save_volumes;
// The device path given to ReadNtfsVolume in every test here, each with an image source set up
// just before the read.
const char kDevice[] = "\\\\.\\PhysicalDrive0";

class NtfsSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = test::NtfsMountUnavailableReason();
        if (!why.empty()) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << why;
        // The image source is made before ReadNtfsVolume so it is in place for that read, and
        // ntfs_.mft must point at mft_ before any save uses ntfs_.
        image_ = NtfsVolumeImage();
        source_ = std::make_unique<test::ScopedImageSource>(image_, 512);
        ASSERT_TRUE(ReadNtfsVolume(kDevice, 0, 512, ntfs_.volume));
        ASSERT_TRUE(LoadMftRunList(ntfs_.volume, mft_));
        ntfs_.mft = &mft_;
        test::ResetSaveState();
        // The previous bridge is kept so that TearDown can put it back after the save state is
        // cleared again.
        previous_ = SetUserBridge(&bridge_);
    }
    void TearDown() override {
        SetUserBridge(previous_);
        test::ResetSaveState();
    }

    // Returns the modified time from the record's standard information, or 0 when the record
    // cannot be read or lacks those times. Save passes this value on as the time to give the saved
    // file.
    uint64_t RecordTime(uint32_t number) {
        std::vector<uint8_t> record;
        NtfsTimes times;
        if (!ReadMftRecord(ntfs_.volume, mft_, number, record) || !GetStandardInformationTimes(record, times)) return 0;
        return times.modified;
    }

    // Saves the entry that fls lists at flsPath into out_ under its sanitised last component and
    // returns the path in target. recordSector, when given, is passed to SaveNtfsFile unchanged.
    bool Save(const std::string& flsPath, uint64_t size, bool deleted, std::string& target,
              std::optional<uint64_t> recordSector = std::nullopt) {
        long inode = test::FlsInode(image_, flsPath);
        // A path fls does not list gives -1, and the failure is reported with the path.
        EXPECT_GE(inode, 0) << flsPath;
        // Each byte widens into one UTF-16 unit, and only the text after the last slash is kept.
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path stays.
        std::u16string name(flsPath.begin(), flsPath.end());
        name = name.substr(name.rfind(u'/') + 1);
        target = out_ / SafeNameComponent(name);
        return SaveNtfsFile(&progress_, ntfs_, target, name, size, recordSector, static_cast<uint32_t>(inode), true,
                            deleted, RecordTime(static_cast<uint32_t>(inode)));
    }

    std::string image_;
    std::unique_ptr<test::ScopedImageSource> source_;
    // The volume description and MFT pointer that every save in the fixture reads from.
    NtfsSaveSource ntfs_;
    MftRunList mft_;
    // Answers whatever the save asks the user; Asked() lets a test check that no question was put.
    ScriptedBridge bridge_;
    UserBridge* previous_ = nullptr;
    HeadlessCopyProgress progress_;
    test::TempDir out_;
};

TEST_F(NtfsSaverTest, FilesAreByteEqualWithTheRecordsTimeInAnyZone) {
    // Each item is saved once per zone, and the expected times are the same in both, since NTFS
    // stores UTC.
    for (const char* zone : {"Europe/Berlin", "Pacific/Auckland"}) {
        test::ScopedTimeZone tz(zone);
        for (size_t i = 0; i < kNtfsItems.size(); ++i) {
            const NtfsItem& item = kNtfsItems[i];
            std::string target;
            std::string base(item.path);
            ::unlink((out_ / base.substr(base.rfind('/') + 1)).c_str());
            // The copy from the previous zone was removed just above, so this save writes to the
            // same name again.
            ASSERT_TRUE(Save(item.path, item.size, item.deleted, target)) << item.path;
            EXPECT_EQ(test::FileSize(target), item.size) << item.path;
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, NtfsTimeOf(i).tv_sec) << item.path << " " << zone;
            EXPECT_EQ(st.st_mtim.tv_nsec, NtfsTimeOf(i).tv_nsec) << item.path;
            // The sparse file is checked in pieces: its head and tail against constants, 4 KiB at
            // 4 GiB against zeros, and its allocated blocks against 64 MiB, which shows holes were
            // skipped rather than written as zeros.
            if (std::string(item.path) == "sparse.bin") {
                EXPECT_EQ(test::ReadFileBytes(target, 0, kSparseHead.size()), kSparseHead);
                EXPECT_EQ(test::ReadFileBytes(target, kSparseTailOffset, kSparseTail.size()), kSparseTail);
                EXPECT_EQ(test::ReadFileBytes(target, 1ull << 32, 4096), std::string(4096, '\0'));
                EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "holes stay holes";
                continue;
            }
            EXPECT_EQ(test::ReadFileBytes(target), NtfsContent(item.path, item.size)) << item.path;
            // Live files must also match icat; deleted ones are compared only with the expected
            // content.
            if (!item.deleted)
                EXPECT_EQ(test::ReadFileBytes(target), test::Icat(image_, test::FlsInode(image_, item.path)));
        }
    }
    EXPECT_TRUE(bridge_.Asked().empty());
    // Every item was saved once in each of the two zones.
    EXPECT_EQ(g_SavedFileCount.load(), 2 * static_cast<int>(kNtfsItems.size()));
}

TEST_F(NtfsSaverTest, RecordsFoundAtASectorAndDamagedRecords) {
    long inode = test::FlsInode(image_, "one.bin");
    MftRecordPlace place;
    // Offset 0 means the record begins at a sector boundary, so place.sector alone can name it in
    // the save below.
    ASSERT_TRUE(LocateMftRecord(mft_, static_cast<uint64_t>(inode), place));
    ASSERT_EQ(place.offset, 0u);
    std::string target;
    ASSERT_TRUE(Save("one.bin", 300000, false, target, place.sector));
    EXPECT_EQ(test::ReadFileBytes(target), NtfsContent("one.bin", 300000));

    // No FILE record at the sector: no runs, no file, no message.
    std::u16string name = u"bad.bin";
    std::string bad = out_ / "bad.bin";
    EXPECT_FALSE(SaveNtfsFile(&progress_, ntfs_, bad, name, 5000, uint64_t{1}, 0, true, false, 0));
    // A failed save leaves no file behind.
    EXPECT_FALSE(PathEntryExists(bad));
    // An empty file is made even when its record cannot be read.
    name = u"zero.txt";
    std::string zero = out_ / "zero.txt";
    // The time comes from the argument rather than from the record, so the empty file still gets
    // 1400000000 seconds.
    EXPECT_TRUE(SaveNtfsFile(&progress_, ntfs_, zero, name, 0, std::nullopt, 0xFFFFFF, true, false,
                             test::FileTimeFromUnix(1400000000, 0)));
    EXPECT_EQ(test::FileSize(zero), 0u);
    EXPECT_EQ(test::Mtime(zero), 1400000000);
    // A resident file whose stated size runs past its record is not written.
    name = u"res.txt";
    std::string res = out_ / "res-big.txt";
    inode = test::FlsInode(image_, "res.txt");
    EXPECT_FALSE(
        SaveNtfsFile(&progress_, ntfs_, res, name, 5000, std::nullopt, static_cast<uint32_t>(inode), true, false, 0));
    EXPECT_FALSE(PathEntryExists(res));
    // None of these failures asked the user anything.
    EXPECT_TRUE(bridge_.Asked().empty());
    // A volume without a cluster or record size reads nothing and divides by nothing.
    NtfsSaveSource broken = ntfs_;
    broken.volume.sectorsPerCluster = 0;
    broken.volume.recordBytes = 0;
    name = u"one.bin";
    std::string none = out_ / "none.bin";
    EXPECT_FALSE(SaveNtfsFile(&progress_, broken, none, name, 300000, std::nullopt, 64, true, false, 0));
}

// A compressed file is saved decompressed, as icat reads it.
TEST(NtfsSaverCompressed, ACompressedFileIsSavedDecompressed) {
    std::string why = test::NtfsMountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << why;
    std::string content;
    // 300 blocks of 1000 equal bytes, cycling through the values 0 to 6, make 300000 bytes that
    // compress well.
    for (int i = 0; i < 300; ++i) content += std::string(1000, static_cast<char>(i % 7));
    // CachedFixture runs the callback only to build the image. The folder is marked compressed
    // before comp.bin is written, so the file is created compressed.
    std::string image = test::CachedFixture("save_ntfs_compressed.img", [&](const std::string& path) {
        test::MakeSparseFile(path, 16u << 20);
        // Clusters of 4096 bytes on sectors of 512 bytes.
        test::MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        test::NtfsMount mount(path);
        std::string folder = mount.path() + "/z";
        ::mkdir(folder.c_str(), 0755);
        const char compressed[4] = {0, 0, 0x08, 0};  // FILE_ATTRIBUTE_COMPRESSED, big-endian
        if (::setxattr(folder.c_str(), "system.ntfs_attrib_be", compressed, 4, 0) != 0)
            throw std::runtime_error("cannot mark the folder compressed");
        test::WriteFileBytes(folder + "/comp.bin", content);
    });
    test::ScopedImageSource source(image, 512);
    NtfsSaveSource ntfs;
    MftRunList mft;
    ASSERT_TRUE(ReadNtfsVolume(kDevice, 0, 512, ntfs.volume));
    ASSERT_TRUE(LoadMftRunList(ntfs.volume, mft));
    ntfs.mft = &mft;
    test::ResetSaveState();
    long inode = test::FlsInode(image, "z/comp.bin");
    std::vector<uint8_t> record;
    ASSERT_TRUE(ReadMftRecord(ntfs.volume, mft, static_cast<uint64_t>(inode), record));
    FileDataRuns data;
    ReadFileDataRuns(ntfs.volume, mft, RecordBytes(record), data);
    ASSERT_FALSE(data.runs.empty());
    EXPECT_TRUE(data.compressed);
    // A shift of 4 means compression units of 16 clusters. The unary plus makes the field compare
    // and print as a number.
    EXPECT_EQ(+data.compressionUnitShift, 4);
    HeadlessCopyProgress progress;
    test::TempDir out;
    std::string target = out / "comp.bin";
    std::u16string name = u"comp.bin";
    ASSERT_TRUE(SaveNtfsFile(&progress, ntfs, target, name, content.size(), std::nullopt, static_cast<uint32_t>(inode),
                             true, false, 0));
    std::string saved = test::ReadFileBytes(target);
    ASSERT_EQ(saved.size(), content.size());
    EXPECT_TRUE(saved == content);
    EXPECT_TRUE(saved == test::Icat(image, inode));
    // The bytes-copied count is that of the decompressed content, 300000 here.
    EXPECT_EQ(g_BytesCopied.load(), content.size());
}

// The fragmented file and the file whose runs sit behind an attribute list
// of the NTFS tests' volume, against what icat reads.
TEST(NtfsSaverFragments, FragmentedAndAttributeListFilesEqualIcat) {
    std::string why = test::NtfsMountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << "NTFS volumes cannot be filled here: " << why;
    test::NtfsLayout layout;
    std::string image = test::FilledNtfsImage(layout);
    test::ScopedImageSource source(image, 512);
    NtfsSaveSource ntfs;
    MftRunList mft;
    ASSERT_TRUE(ReadNtfsVolume(kDevice, 0, 512, ntfs.volume));
    ASSERT_TRUE(LoadMftRunList(ntfs.volume, mft));
    ntfs.mft = &mft;
    test::ResetSaveState();
    HeadlessCopyProgress progress;
    test::TempDir out;
    // Each file is saved to the same name f, removed before each save, and compared with icat of
    // its inode.
    for (const char* path : {"frag.bin", "Links/target.bin", "Docs/Sub/big.bin"}) {
        long inode = test::FlsInode(image, path);
        ASSERT_GE(inode, 0) << path;
        std::string expected = test::Icat(image, inode);
        std::vector<uint8_t> record;
        ASSERT_TRUE(ReadMftRecord(ntfs.volume, mft, static_cast<uint64_t>(inode), record));
        FileDataRuns data;
        ReadFileDataRuns(ntfs.volume, mft, RecordBytes(record), data);
        // Only frag.bin must have more than one run; otherwise the fixture would not exercise
        // fragmentation.
        if (std::string(path) == "frag.bin") EXPECT_GT(data.runs.size(), 1u) << "the fixture should be fragmented";
        std::string target = out / "f";
        std::u16string name = u"f";
        ::unlink(target.c_str());
        ASSERT_TRUE(SaveNtfsFile(&progress, ntfs, target, name, expected.size(), std::nullopt,
                                 static_cast<uint32_t>(inode), true, false, 0))
            << path;
        EXPECT_EQ(test::ReadFileBytes(target), expected) << path;
    }
}

}  // namespace
}  // namespace velm
