/*
 * Tests the candidate lists a scan builds. File and folder candidates sit on global lists with a
 * head, a tail and a count, and a second folder list must not disturb the global one. Typed node
 * lists (boot candidates, index records, cluster chains, sector runs) are appended at their tail
 * and freed with FreeNodeList. File-system candidates are also tested, along with reading NTFS and
 * FAT boot sectors into candidates with their derived sizes and sectors. The lists and counters
 * are globals, so the fixture clears them around each test. A second block checks that
 * EndOnAllocationFailure shows a system message through a scripted bridge and then ends with code
 * 0.
 */
#include "engine/found/candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/found/found_lists.h"
#include "platform/allocation_failure.h"
#include "platform/process.h"
#include "platform/scripted_bridge.h"

namespace velm {
namespace {

class CandidatesTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Frees every list and zeroes the three counters. It runs on tear-down as well, so a failed
    // test leaves nothing for the next.
    static void Reset() {
        FreeAllCandidates();
        g_BootCandidateCount = 0;
        g_IndexRecordCount = 0;
        g_FileCount = 0;
    }
};

// own becomes ownId and 100 + own the recordSector, which the checks recompute. The fixed 7 lands
// in indexAllocationLcn and the final 0 in fileSystemNumber. toOwnList appends through
// AppendFolderCandidateTo instead.
void Folder(FolderCandidate** head, const char16_t* name, uint32_t own, bool toOwnList = false) {
    if (toOwnList)
        AppendFolderCandidateTo(head, name, 'n', 5, own, 100 + own, 1, 2, 3, 4, 5, 6, 7, 0);
    else
        AppendFolderCandidate(head, name, 'n', 5, own, 100 + own, 1, 2, 3, 4, 5, 6, 7, 0);
}

template <typename Node>
std::vector<Node*> Walk(Node* head) {
    std::vector<Node*> out;
    for (; head; head = head->next) out.push_back(head);
    return out;
}

TEST_F(CandidatesTest, FileCandidatesLinkAtTheTail) {
    g_FileCount = 17;
    // 10 and 1 are the size's low and high halves and 300 is the record sector. g_FileCount is
    // copied into the node as fileCountAtAppend.
    AppendFileCandidate(&g_FileCandidateHead, u"a.txt", 'y', 10, 1, 5, 0, 300, 1, 2, 3, 4, 5, 6);
    ASSERT_NE(g_FileCandidateHead, nullptr);
    EXPECT_EQ(g_FileCandidateHead, g_FileCandidateTail);
    EXPECT_EQ(g_FileCandidateCount, 1);
    FileCandidate* first = g_FileCandidateHead;
    EXPECT_EQ(first->fileCountAtAppend, 17u);
    EXPECT_EQ(first->size, (uint64_t{1} << 32) | 10);
    EXPECT_EQ(first->recordSector, 300u);
    EXPECT_EQ(std::u16string(first->name), u"a.txt");
    // The second node links after the first through the tail, without walking the list.
    AppendFileCandidate(&g_FileCandidateHead, u"b", 'n', 0, 0, 5, 0, 301, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(first->next, g_FileCandidateTail);
    EXPECT_EQ(g_FileCandidateCount, 2);
}

TEST_F(CandidatesTest, SystemFilesGetTheirMftNumbers) {
    // A zero mftNumber given with a system file's name is replaced by that file's fixed number,
    // and a nonzero one is kept. The match is case-sensitive, so "$mft" stays 0.
    const struct {
        const char16_t* name;
        uint32_t given, expected;
    } cases[] = {{u"$MFT", 0, 1},  {u"$MFTMirr", 0, 1}, {u"$LogFile", 0, 2}, {u"$UpCase", 0, 10},
                 {u"$Boot", 0, 7}, {u"readme", 0, 0},   {u"readme", 44, 44}, {u"$mft", 0, 0}};
    for (const auto& c : cases) {
        AppendFileCandidate(&g_FileCandidateHead, c.name, 'n', 0, 0, 5, c.given, 0, 0, 0, 0, 0, 0, 0);
        // The trace narrows the name's first three code units to bytes, enough to tell the cases
        // apart.
        EXPECT_EQ(g_FileCandidateTail->mftNumber, c.expected) << std::string(c.name, c.name + 3);
    }
}

// Folder candidates are freed one by one from the front (the dump of a chosen
// file system) while others are still listed or being added; a search may
// list millions, empty names and named ones mixed.
TEST_F(CandidatesTest, FolderCandidatesFreedFromTheFrontLeaveTheRestIntact) {
    const uint32_t count = 20000;
    // Two thirds of the names are empty (i % 3 != 0), so both kinds are mixed across the freed
    // half and the kept half.
    for (uint32_t i = 0; i < count; ++i) Folder(&g_FolderCandidateHead, i % 3 ? u"" : u"named", i);
    for (uint32_t i = 0; i < count / 2; ++i) {
        FolderCandidate* front = g_FolderCandidateHead;
        // The test unlinks the front node itself before FreeCandidateNode, as a consumer taking
        // the head would.
        g_FolderCandidateHead = front->next;
        FreeCandidateNode(front);
    }
    for (uint32_t i = count; i < count + 5000; ++i) Folder(&g_FolderCandidateHead, u"", i);
    uint32_t own = count / 2;
    // Survivors must run on from own 10000 with their fields untouched. The name is "named" only
    // for the original multiples of three.
    for (const FolderCandidate* f = g_FolderCandidateHead; f; f = f->next, ++own) {
        ASSERT_EQ(f->ownId, own);
        ASSERT_EQ(f->recordSector, 100 + own);
        ASSERT_EQ(std::u16string(f->name), own < count && own % 3 == 0 ? u"named" : u"");
        ASSERT_EQ(f->fileSystemNumber, 0u);
    }
    // Ending exactly at 25000 shows that no node was lost or repeated.
    EXPECT_EQ(own, count + 5000);
    FreeFolderCandidates(&g_FolderCandidateHead);
    // Freeing the whole global list also clears its tail.
    EXPECT_EQ(g_FolderCandidateTail, nullptr);
}

// File candidates keep their names beside them, the longest a record can
// hold too; freed from the front while more are added, across the blocks
// they are carved from, the others keep theirs.
TEST_F(CandidatesTest, FileCandidatesFreedFromTheFrontKeepTheOthersNames) {
    // Lengths include empty, the step from 2047 to 2048, and 0xFFFF. Each name's letter follows
    // its index, so neighbouring names differ.
    const size_t lengths[] = {0, 1, 12, 2047, 2048, 5000, 0xFFFF};
    auto nameOf = [&](uint32_t i) {
        const size_t length = lengths[i % std::size(lengths)];
        return std::u16string(length, char16_t(u'a' + i % 26));
    };
    const uint32_t count = 30000;
    uint32_t added = 0;
    // Each file's index goes in as its size and its record sector, so the walk can check every
    // survivor by position.
    auto add = [&](uint32_t n) {
        for (uint32_t end = added + n; added < end; ++added)
            AppendFileCandidate(&g_FileCandidateHead, nameOf(added).c_str(), 'n', added, 0, 5, 0, added, 0, 0, 0, 0, 0,
                                0);
    };
    add(count);
    for (uint32_t i = 0; i < count / 2; ++i) {
        FileCandidate* front = g_FileCandidateHead;
        g_FileCandidateHead = front->next;
        // The count is kept by hand, as the head is, because FreeFileCandidates is later expected
        // to bring it to exactly 0.
        --g_FileCandidateCount;
        FreeCandidateNode(front);
    }
    add(5000);
    // Survivors must start at index 15000 and keep their size, sector and whole name.
    uint32_t at = count / 2;
    for (const FileCandidate* f = g_FileCandidateHead; f; f = f->next, ++at) {
        ASSERT_EQ(f->recordSector, at);
        ASSERT_EQ(f->size, at);
        ASSERT_EQ(std::u16string(f->name), nameOf(at)) << at;
    }
    EXPECT_EQ(at, count + 5000);
    FreeFileCandidates(&g_FileCandidateHead);
    EXPECT_EQ(g_FileCandidateTail, nullptr);
    EXPECT_EQ(g_FileCandidateCount, 0);
}

TEST_F(CandidatesTest, SecondFolderListLeavesTheGlobalOneAlone) {
    Folder(&g_FolderCandidateHead, u"a", 1);
    Folder(&g_FolderCandidateHead, u"b", 2);
    Folder(&g_FolderCandidateHead, u"c", 3);
    EXPECT_EQ(g_FolderCandidateCount, 3);
    // mine is a second list. Appending to it leaves the global count at 3 and the global list's
    // three nodes in place.
    FolderCandidate* mine = nullptr;
    Folder(&mine, u"x", 0, true);
    Folder(&mine, u"y", 0, true);
    EXPECT_EQ(Walk(g_FolderCandidateHead).size(), 3u);
    EXPECT_EQ(g_FolderCandidateCount, 3);
    ASSERT_EQ(Walk(mine).size(), 2u);
    // The global tail points at the last node appended to either list, here y on the second one.
    EXPECT_EQ(g_FolderCandidateTail, mine->next);
    EXPECT_EQ(std::u16string(g_FolderCandidateTail->name), u"y");
    // Freeing the second list puts the tail back on the global list, so that
    // nothing is ever linked into freed nodes.
    FreeFolderCandidates(&mine);
    EXPECT_EQ(mine, nullptr);
    // d must follow c. Its fixed fields give recordSector 100 + 4 = 104 and indexAllocationLcn 7.
    Folder(&g_FolderCandidateHead, u"d", 4);
    auto all = Walk(g_FolderCandidateHead);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::u16string(all[3]->name), u"d");
    EXPECT_EQ(all[3]->recordSector, 104u);
    EXPECT_EQ(all[3]->indexAllocationLcn, 7u);
}

TEST_F(CandidatesTest, NodeListsAppendInOrderAndCount) {
    NtfsBootCandidateList ntfs;
    FatBootCandidateList fat;
    IndexRecordList index;
    // NTFS and FAT appends both raise the one boot counter, which reaches 4 after the four
    // appends.
    AppendNtfsBootCandidate(&ntfs, 63, 8, 8, 2, 1000, 4, 500);
    AppendNtfsBootCandidate(&ntfs, 2048, 8, 8, 2, 1000, 4, 500);
    AppendFatBootCandidate(&fat, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, u"FAT16");
    // The type name field keeps nine units, so this name is cut to "A-NAME-TO".
    AppendFatBootCandidate(&fat, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10, u"A-NAME-TOO-LONG-FOR-TEN");
    AppendIndexRecordNode(&index, 900, 5, 0, 0xFFFFFFFF);
    EXPECT_EQ(g_BootCandidateCount, 4);
    EXPECT_EQ(g_IndexRecordCount, 1);
    EXPECT_EQ(ntfs.head->next->sector, 2048u);
    EXPECT_EQ(ntfs.tail, ntfs.head->next);
    EXPECT_EQ(std::u16string(fat.head->typeName), u"FAT16");
    EXPECT_EQ(std::u16string(fat.tail->typeName), u"A-NAME-TO");  // cut to its field
    EXPECT_EQ(fat.tail->endSector, 10u);
    EXPECT_EQ(index.head->fileSystemNumber, 0xFFFFFFFFu);
    // FreeNodeList frees each list and clears its head.
    FreeNodeList(&ntfs);
    FreeNodeList(&fat);
    FreeNodeList(&index);
    EXPECT_EQ(ntfs.head, nullptr);
}

TEST_F(CandidatesTest, FileSystemCandidates) {
    // Start sector 2048 with high half 1 gives (1 << 32) | 2048, and the NTFS row ends with
    // mftRecordSectors 2. The FAT row carries clusterZeroSector 70 and fat2Start 195.
    AppendFileSystemCandidate(&g_FileSystemListHead, 2048, 1, 4096, 1, 8, u"NTFS", 0, 0, 0, 0, 0, 0, 0, 2, 8);
    AppendFileSystemCandidate(&g_FileSystemListHead, 63, 0, 0, 0, 4, u"FAT32", 100, 0, 2, 32, 70, 95, 195, 0, 0);
    auto all = Walk(g_FileSystemListHead);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->startSector, (uint64_t{1} << 32) | 2048);
    EXPECT_EQ(all[0]->mftRecordSectors, 2u);
    EXPECT_EQ(std::u16string(all[1]->typeName), u"FAT32");
    EXPECT_EQ(all[1]->clusterZeroSector, 70u);
    EXPECT_EQ(all[1]->fat2Start, 195u);
}

TEST_F(CandidatesTest, LongChainsAppendWithoutWalking) {
    // A million-cluster chain and as many runs: linear, so this is quick.
    ClusterList clusters;
    SectorRunList runs;
    for (uint32_t i = 0; i < 1000000; ++i) {
        // Clusters start at 2, so the millionth one is 1000001. Each run is 8 sectors long and
        // starts at i * 8.
        AppendClusterNode(&clusters, i + 2);
        AppendSectorRun(&runs, i * 8, 8);
    }
    EXPECT_EQ(clusters.size, 1000000u);
    EXPECT_EQ(clusters.tail->cluster, 1000001u);
    uint32_t expect = 2;
    bool inOrder = true;
    for (ClusterListNode* n = clusters.head; n; n = n->next) inOrder = inOrder && n->cluster == expect++;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(runs.tail->startSector, 999999u * 8);
    FreeNodeList(&clusters);
    FreeNodeList(&runs);
}

// Builds a boot sector: bytes per sector at 0x0B, sectors per cluster at 0x0D and the 64-bit total
// at 0x28 (16 sectors). MFT and mirror clusters 4 and 9 sit at 0x30 and 0x38, the record-size
// codes at 0x40 and 0x44, and the 0x55AA signature at the end.
std::vector<uint8_t> NtfsBoot(uint8_t spc, uint32_t mftCode, uint32_t indexCode, uint16_t bps = 512) {
    std::vector<uint8_t> b(512, 0);
    b[0x0B] = bps & 0xFF;
    b[0x0C] = bps >> 8;
    b[0x0D] = spc;
    b[0x40] = mftCode & 0xFF;
    b[0x44] = indexCode & 0xFF;
    b[0x28] = 0x10;  // total sectors
    b[0x30] = 4;
    b[0x38] = 9;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST_F(CandidatesTest, NtfsBootValues) {
    // A code read as a negative byte means 2 to its magnitude in bytes. 0xF6 is -10, so 1024 bytes
    // or 2 sectors of 512; 0xF4 is -12, so 4096 bytes, which is 8 sectors, or 1 of 4096. A
    // positive code counts clusters: 1 x 8 = 8 and 2 x 2 = 4. Code 3 on 8-sector clusters gives
    // 24, which is not a power of two, and 2 is expected.
    const struct {
        uint8_t spc;
        uint32_t mft, index;
        uint16_t bps;
        uint32_t mftSectors, indexSectors;
    } cases[] = {
        {8, 0xF6, 0xF4, 512, 2, 8},                                 // codes in bytes, whatever the cluster size
        {1, 0xF6, 0xF4, 512, 2, 8},  {8, 0x01, 0x01, 512, 8, 8},    // one cluster each
        {2, 0x01, 0x02, 512, 2, 4},  {128, 0xF4, 0xF4, 512, 8, 8},  // 4 KiB records on 64 KiB clusters
        {1, 0xF4, 0xF4, 4096, 1, 1},                                // 4096-byte sectors
        {8, 0x03, 0x01, 512, 2, 8},                                 // 24 sectors per record is no record size: 2
    };
    for (const auto& c : cases) {
        auto b = NtfsBoot(c.spc, c.mft, c.index, c.bps);
        NtfsBootCandidate n{};
        // 77 is the sector the boot record was found at and must come back as the candidate's
        // sector.
        ASSERT_TRUE(ReadNtfsBootCandidate(b.data(), b.size(), 77, n));
        EXPECT_EQ(n.mftRecordSectors, c.mftSectors) << int(c.spc) << " " << c.mft;
        EXPECT_EQ(n.indexRecordSectors, c.indexSectors) << int(c.spc) << " " << c.index;
        EXPECT_EQ(n.sector, 77u);
        EXPECT_EQ(n.mftLcn, 4u);
        EXPECT_EQ(n.mftMirrLcn, 9u);
        EXPECT_EQ(n.totalSectors, 0x10u);
    }
    auto b = NtfsBoot(8, 0xF6, 0xF4);
    b[0x2C] = 1;  // a total beyond 32 bits
    NtfsBootCandidate n{};
    EXPECT_FALSE(ReadNtfsBootCandidate(b.data(), b.size(), 0, n));
}

TEST_F(CandidatesTest, FatBootValues) {
    // Worked FAT16 sector: 512 root entries of 32 bytes fill 32 sectors. FAT 1 starts after 4
    // reserved sectors at 1004, FAT 2 starts 40 sectors later at 1044, the root at 1084 and the
    // data area at 1116.
    std::vector<uint8_t> b(512, 0);
    b[0x0D] = 4;
    b[0x0E] = 4;                     // reserved
    b[0x11] = 0x00, b[0x12] = 2;     // 512 root entries
    b[0x13] = 0x00, b[0x14] = 0xA0;  // 16-bit total 40960
    b[0x16] = 40;                    // sectors per FAT
    FatBootCandidate f{};
    ASSERT_TRUE(ReadFatBootCandidate(b.data(), b.size(), 1000, false, f));
    EXPECT_EQ(f.endSector, 1000u + 40960u);  // the 16-bit total when the 32-bit one is 0
    EXPECT_EQ(f.rootDirSectors, 32u);
    EXPECT_EQ(f.fat1Start, 1004u);
    EXPECT_EQ(f.fat2Start, 1044u);
    EXPECT_EQ(f.rootDirectory, 1084u);
    // Cluster numbers start at 2, so two clusters of 4 sectors before the data area put cluster
    // zero at 1108.
    EXPECT_EQ(f.clusterZeroSector + 2 * 4, 1084u + 32u);
    EXPECT_EQ(std::u16string(f.typeName), u"FAT16");
    b[0x20] = 0x00, b[0x21] = 0x00, b[0x22] = 0x01;  // 32-bit total wins when set
    ASSERT_TRUE(ReadFatBootCandidate(b.data(), b.size(), 0, false, f));
    // The 32-bit total 0x10000 in bytes 0x20 to 0x23 replaces 40960, counted from start 0.
    EXPECT_EQ(f.endSector, 0x10000u);
    // Beyond 32 bits: refused.
    EXPECT_FALSE(ReadFatBootCandidate(b.data(), b.size(), 0xFFFFFFF0u, false, f));
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// Carries the exit code out of the hook as an exception, so the test goes on instead of the
// process ending.
struct Ended {
    int code;
};

TEST(AllocationFailure, ShowsTheSystemBoxAndEnds) {
    ScriptedBridge bridge;
    // The scripted bridge records each prompt instead of showing it, and ScopedBridge installs it
    // for this test.
    ScopedBridge scoped(&bridge);
    // Throwing from the hook unwinds out of EndOnAllocationFailure, so reaching ADD_FAILURE means
    // the call returned.
    SetExitHook([](int code) { throw Ended{code}; });
    SetAllocationFailureCaption(u"Title");
    const struct {
        const char16_t* text;
        bool icon;
    } cases[] = {{kOutOfMemoryText, true}, {kNotEnoughMemoryText, false}, {kMemoryAllocationErrorText, true}};
    for (const auto& c : cases) {
        try {
            EndOnAllocationFailure(c.text, c.icon);
            ADD_FAILURE() << "did not end";
        } catch (const Ended& e) {
            EXPECT_EQ(e.code, 0);
        }
    }
    // The throwing hook is replaced by an empty one before the checks.
    SetExitHook({});
    const auto asked = bridge.Asked(PromptKind::SystemMessage);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].text, u"Out Of Memory");
    EXPECT_EQ(asked[0].caption, u"Title");
    // An icon flag of true gives the system error icon, and false gives picture 0.
    EXPECT_EQ(asked[0].picture, kSystemBoxErrorIcon);
    EXPECT_EQ(asked[1].text, u"Not Enough Memory");
    EXPECT_EQ(asked[1].picture, 0);
    EXPECT_EQ(asked[2].text, u"Memory Allocation Error");
}

}  // namespace
}  // namespace velm
