// The deleted-data scans beside the formatted ones, on volumes made and filled
// by the real tools: a deleted scan that finds nothing hands over to formatted
// recovery, and the deleted and the formatted scan give a FAT volume's short
// names the case their flags give.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/fat/deleted_scan.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "tests/formatted/formatted_fixtures.h"
#include "tests/formatted/formatted_recovery_support.h"
#include "tests/formatted/found_tree.h"
#include "tests/ntfs/ntfs_test_volume.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

using test::FoundTree;
using test::PlacedItem;
using test::formatted::Analysis;
using test::formatted::FormattedRecovery;
using test::formatted::NtfsAvailable;

// The deleted-data scans that find nothing hand over to the signature scans.
TEST_F(FormattedRecovery, DeletedScansThatFindNothingSwitchToFormattedRecovery) {
    {
        const test::FormattedVolume v = test::FormattedFat(false);
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        HeadlessAnalysisHost& host = a.Run(FatDeletedScanThreadProc);
        EXPECT_EQ(host.Recorded().handOvers, 1);
        ASSERT_FALSE(a.bridge().Asked().empty());
        EXPECT_EQ(a.bridge().Asked()[0].text,
                  u"Switching to Formatted data recovery for Lost files && folders. This will take long time.");
        EXPECT_EQ(host.flags.analysisDone.load(), 1);
        const FoundTree found(0, kFatRootId);
        EXPECT_EQ(found.folders.count("Lost"), 1u);
        bool beta = false;
        for (const auto& [path, folder] : found.folders)
            beta |= path.size() > 11 && path.substr(path.size() - 11) == "/BETA/GAMMA";
        EXPECT_TRUE(beta);
    }
    if (!NtfsAvailable()) return;
    {
        const test::FormattedVolume v = test::FormattedNtfs();
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"NTFS");
        ASSERT_TRUE(a.SelectVolume());
        NtfsVolume volume;
        ASSERT_TRUE(ScanNtfsVolume(volume));
        // An $MFT whose run list could not be read: the walk finds nothing.
        const MftRunList empty;
        HeadlessAnalysisHost host;
        host.Run([&](AnalysisHost& h) { RunNtfsDeletedScan(h, volume, empty); });
        EXPECT_EQ(host.Recorded().handOvers, 1);
        EXPECT_EQ(g_FormattedScan.load(), 1);
        EXPECT_EQ(host.flags.analysisDone.load(), 1);
        const FoundTree found(1, kNtfsRootId);
        EXPECT_TRUE(found.files.count("Alpha/Beta/Gamma/Delta/d.bin"));
    }
}

// A volume whose $MFT cannot be walked: the first run of record 0's $DATA
// points at zeros, or record 0 is lost in the $MFT and in the $MFTMirr (also
// with the first boot sector lost). The formatted scan starts on the boot
// sector's layout alone; the deleted scan finds nothing (saying why when not
// even the $MFT's record could be read) and hands over to a signature scan
// that lists and saves what the formatted scan alone does.
struct DamagedMftCase {
    const char* name;
    std::string test::DamagedMftVolume::*image;
    bool recordLost;
};
const DamagedMftCase kDamagedMftCases[] = {
    {"MovedMftRun", &test::DamagedMftVolume::movedMftRun, false},
    {"LostMftRecord", &test::DamagedMftVolume::lostMftRecord, true},
    {"LostMftRecordAndBoot", &test::DamagedMftVolume::lostMftRecordAndBoot, true},
};

// A volume's files as the result tree shows them: path, size, deleted mark.
std::map<std::string, std::pair<uint64_t, char>> FoundFilesOf(const FoundTree& found) {
    std::map<std::string, std::pair<uint64_t, char>> files;
    for (const auto& [path, f] : found.files) files[path] = {f->size, char(f->deleted)};
    return files;
}

TEST_F(FormattedRecovery, ADamagedMftIsRecoveredByTheFormattedScanAndByTheHandOver) {
    if (!NtfsAvailable()) GTEST_SKIP() << "ntfs-3g cannot mount here";
    const test::DamagedMftVolume v = test::NtfsWithDamagedMft();
    // What was written, as icat reads it from the volume before the damage.
    std::map<std::string, std::string> written;
    std::map<std::string, uint64_t> inodes;
    for (const test::FlsEntry& e : test::ListWithFls(v.sound, false)) inodes[e.path] = e.inode;
    for (const PlacedItem& item : v.items) {
        if (item.folder) continue;
        ASSERT_TRUE(inodes.count(item.path)) << item.path;
        written[item.path] = test::RunToolOrThrow({"icat", v.sound, std::to_string(inodes[item.path])});
        ASSERT_EQ(written[item.path], test::ContentOf(item.path, item.size)) << item.path;
    }
    for (const DamagedMftCase& c : kDamagedMftCases) {
        SCOPED_TRACE(c.name);
        const std::string image = v.*c.image;
        std::map<std::string, std::pair<uint64_t, char>> alone;
        std::set<std::string> aloneFolders;
        {
            Analysis a(image, 0, v.sectors, u"NTFS");
            ASSERT_TRUE(a.SelectVolume()) << "the source page's Next refuses the volume";
            g_FormattedScan = 1;
            a.Run(NtfsSignatureScanThreadProc);
            const FoundTree found(1, kNtfsRootId);
            for (const PlacedItem& item : v.items) {
                if (item.folder) {
                    EXPECT_TRUE(found.folders.count(item.path)) << item.path;
                } else {
                    ASSERT_TRUE(found.files.count(item.path)) << item.path;
                    EXPECT_EQ(found.files.at(item.path)->size, item.size) << item.path;
                }
            }
            alone = FoundFilesOf(found);
            for (const auto& [path, folder] : found.folders) aloneFolders.insert(path);
            test::formatted::ExpectNtfsVolumeSaves(a, 1, written);
        }
        Analysis a(image, 0, v.sectors, u"NTFS");
        ASSERT_TRUE(a.SelectVolume());
        // The moved run loads: it is where it leads that holds nothing.
        EXPECT_EQ(PrepareNtfsDeletedScan(), !c.recordLost);
        HeadlessAnalysisHost& host = a.Run(NtfsDeletedScanThreadProc);
        EXPECT_EQ(host.Recorded().handOvers, 1);
        EXPECT_EQ(g_FormattedScan.load(), 1);
        EXPECT_EQ(host.flags.analysisDone.load(), 1);
        std::vector<std::u16string> said;
        for (const Prompt& p : a.bridge().Asked(PromptKind::Message)) said.push_back(p.text);
        std::vector<std::u16string> expected = {kSwitchToFormattedText};
        if (c.recordLost) expected.insert(expected.begin(), kMftUnreadableText);
        EXPECT_EQ(said, expected);
        const FoundTree found(1, kNtfsRootId);
        EXPECT_EQ(FoundFilesOf(found), alone);
        std::set<std::string> folders;
        for (const auto& [path, folder] : found.folders) folders.insert(path);
        EXPECT_EQ(folders, aloneFolders);
        test::formatted::ExpectNtfsVolumeSaves(a, 1, written);
    }
}

// mtools keeps an 8.3 name whose base or extension is all in lower case in
// capitals, with the case flags of byte 0x0C and no long name. The deleted
// scan lists every name as fls lists it; once the volume is formatted again,
// the formatted scan gives the old folder's files the same names; and the
// saver writes the files under them.
TEST_F(FormattedRecovery, ShortNamesTakeTheCaseTheirFlagsGive) {
    const test::FormattedVolume v = test::CaseFlaggedFat();
    std::set<std::string> fls, flsSub;
    for (const test::FlsEntry& e : test::ListWithFls(v.before, false)) {
        if (e.type == "v/v" || e.type == "V/V") continue;
        fls.insert(e.path);
        if (e.path.rfind("sub/", 0) == 0) flsSub.insert(e.path.substr(4));
    }
    ASSERT_TRUE(fls.count("sub/readme.txt") && fls.count("sub/notes.TXT") && fls.count("sub/DATA.bin"));
    {
        Analysis a(v.before, 0, test::FileSize(v.before) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        a.Run(FatDeletedScanThreadProc);
        const FoundTree found(0, kFatRootId);
        std::set<std::string> listed;
        for (const auto& [path, folder] : found.folders) listed.insert(path);
        for (const auto& [path, file] : found.files) listed.insert(path);
        EXPECT_EQ(listed, fls);
        EXPECT_TRUE(listed.count("_one.txt")) << "a deleted name keeps its underscore";
        for (const PlacedItem& item : v.items) {
            if (item.folder || item.path == "gone.txt") continue;
            SCOPED_TRACE(item.path);
            ASSERT_TRUE(found.files.count(item.path));
            EXPECT_TRUE(SavedFatEquals(found.files.at(item.path), test::ContentOf(item.path, item.size)));
        }
    }
    {
        Analysis a(v.after, 0, test::FileSize(v.after) / 512, u"FAT16");
        ASSERT_TRUE(a.SelectVolume());
        g_FormattedScan = 1;
        a.Run(FatFormattedScanThreadProc);
        const FoundTree found(0, kFatRootId);
        std::set<std::string> inDir;
        for (const auto& [path, file] : found.files) {
            const size_t slash = path.find('/');
            if (path.rfind("Dir", 0) == 0 && slash != std::string::npos) inDir.insert(path.substr(slash + 1));
        }
        EXPECT_EQ(inDir, flsSub);
    }
}

}  // namespace
}  // namespace velm
