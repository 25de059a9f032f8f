/*
 * Builds and frees the linked lists of candidates found while scanning a medium. Folder and file
 * candidates are carved from pooled blocks. Boot-sector, index-record, file-system, cluster and
 * sector-run nodes are each calloc'd and freed with std::free. Global heads, tails and counts
 * describe the main lists, while private "last" pointers let appends to the global folder and
 * file-system lists skip walking. The same append functions also serve lists owned by callers.
 * ReadNtfsBootCandidate and ReadFatBootCandidate turn a boot sector into a candidate, checking
 * that derived values fit 32 bits. Each node must be freed by the function matching how it was
 * allocated, since pooled nodes must never reach std::free.
 */
#include "engine/found/candidates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/found/found_lists.h"
#include "engine/found/item_fields.h"
#include "engine/volume/boot_sector.h"
#include "platform/allocation_failure.h"
#include "platform/memory.h"

namespace velm {

// Set to the node most recently appended to any folder list, whichever list that was.
FolderCandidate* g_FolderCandidateHead = nullptr;
FolderCandidate* g_FolderCandidateTail = nullptr;
// Raised by every AppendFolderCandidate call whatever list it extends; AppendFolderCandidateTo
// leaves it alone. Zeroed only when the global list is freed.
int g_FolderCandidateCount = 0;
FileCandidate* g_FileCandidateHead = nullptr;
FileCandidate* g_FileCandidateTail = nullptr;
// Raised by every AppendFileCandidate call, and zeroed only when the global file list is freed.
int g_FileCandidateCount = 0;
// Raised by both NTFS and FAT boot-candidate appends.
int g_BootCandidateCount = 0;
int g_IndexRecordCount = 0;
FileSystemCandidate* g_FileSystemListHead = nullptr;
int g_FileSystemCount = 0;

namespace {

// The last node of the global folder-candidate list. g_FolderCandidateTail
// leaves it while a second list is built; appends to the global list still go
// to its own end.
FolderCandidate* g_FolderCandidateLast = nullptr;

// The last node of the global file-system list: a search of a hostile medium
// may find a file system at every other sector.
FileSystemCandidate* g_FileSystemListLast = nullptr;

template <typename Node>
Node* NewNode(const char16_t* failureText, bool errorIcon) {
    // calloc gives a zeroed node, so next and every field not set by the caller start as zero.
    void* memory = std::calloc(1, sizeof(Node));
    // Failure is reported through EndOnAllocationFailure with the caller's text and icon choice.
    if (!memory) EndOnAllocationFailure(failureText, errorIcon);
    return static_cast<Node*>(memory);
}

template <typename Node>
Node* NewNode() {
    return NewNode<Node>(kOutOfMemoryText, true);
}

// Type names fill a 10-unit field; longer ones are cut, never overrun it.
void CopyTypeName(char16_t (&field)[kTypeNameUnits], const char16_t* text) {
    size_t i = 0;
    // At most kTypeNameUnits - 1 units are copied and the rest zero-filled, so the field is always
    // terminated. A null text gives an empty name. Example: a 12-unit name keeps 9 units and a
    // terminator.
    for (; text && i + 1 < kTypeNameUnits && text[i] != 0; ++i) field[i] = text[i];
    for (; i < kTypeNameUnits; ++i) field[i] = 0;
}

// Folder and file candidates come by the million from a medium full of
// directory clusters or file records. They are carved from large blocks
// (aligned to their size, so that a node finds its block, and mapped from
// the system's large pages) instead of one
// allocation each, and a block goes back when its last node is freed. A file
// candidate's name is carved with its node. Every empty folder name is one
// shared empty text, never allocated.
template <typename Node>
class CandidatePool {
public:
    // What a node may carry after it in its block.
    static constexpr size_t kMaxExtraBytes = 4096;

    // A zeroed node with extra bytes (at most kMaxExtraBytes) after it.
    Node* New(size_t extra = 0) {
        // Rounds up to the node's alignment so the next node stays aligned. Example: size 72,
        // extra 10, alignment 8 gives 82, which rounds to 88.
        const size_t bytes = (sizeof(Node) + extra + alignof(Node) - 1) / alignof(Node) * alignof(Node);
        // A full block is simply left behind: it is unmapped later by Free when its last live node
        // goes.
        if (!current_ || current_->carved + bytes > kBlockBytes) {
            void* memory = MapAlignedPages(kBlockBytes);
            if (!memory) EndOnAllocationFailure(kOutOfMemoryText, true);
            // The header is built at the block's start, and carving begins just after it.
            current_ = new (memory) Block{};
        }
        auto* node = reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(current_) + current_->carved);
        current_->carved += bytes;
        ++current_->live;
        // Only the node is cleared; the extra bytes after it are left for the caller to fill.
        std::memset(static_cast<void*>(node), 0, sizeof *node);
        return node;
    }
    void Free(Node* node) {
        Block* block = BlockOf(node);
        // Bytes are not reclaimed node by node, only when a block's live count reaches zero.
        if (--block->live != 0) return;
        // The current block is rewound for reuse rather than unmapped, so the pool keeps one block
        // mapped.
        if (block == current_)
            block->carved = kHeaderBytes;
        else
            UnmapPages(block, kBlockBytes);
    }
    // Whether p was carved in node's block.
    static bool SameBlock(const Node* node, const void* p) { return BlockOf(node) == BlockOf(p); }

private:
    // A large page each, straight from the system.
    static constexpr size_t kBlockBytes = size_t(1) << 21;
    // Room for the Block header's two size_t fields.
    static constexpr size_t kHeaderBytes = 2 * sizeof(size_t);
    // Keeps the first node carved after the header aligned.
    static_assert(kHeaderBytes % alignof(Node) == 0);
    struct Block {
        size_t live = 0, carved = kHeaderBytes;
    };
    static_assert(sizeof(Block) == kHeaderBytes);
    // The largest node with its extra bytes fits in a fresh block, so New never needs more than
    // one new block per call.
    static_assert(kHeaderBytes + sizeof(Node) + kMaxExtraBytes + alignof(Node) <= kBlockBytes);
    static Block* BlockOf(const void* p) {
        // Masks off the low 21 bits. This works only because MapAlignedPages returns a block
        // aligned to its own size; a node at base + 0x1234 maps back to base.
        return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kBlockBytes - 1));
    }
    Block* current_ = nullptr;
};
CandidatePool<FolderCandidate> g_FolderCandidatePool;
CandidatePool<FileCandidate> g_FileCandidatePool;

// One shared empty name, told apart from allocated names by its address.
char16_t g_EmptyCandidateName[1] = {0};

char16_t* CopyCandidateName(const char16_t* name) {
    // Null and empty names share g_EmptyCandidateName; any other name is copied and later released
    // with std::free by FreeCandidateName.
    return name && name[0] ? CopyItemName(name) : g_EmptyCandidateName;
}
void FreeCandidateName(char16_t* name) {
    if (name != g_EmptyCandidateName) std::free(name);
}

FolderCandidate* NewFolderCandidate(const char16_t* name, uint8_t deleted, uint32_t parentId, uint32_t ownId,
                                    uint32_t recordSector, uint32_t ml, uint32_t mh, uint32_t cl, uint32_t ch,
                                    uint32_t al, uint32_t ah, uint32_t indexAllocationLcn, uint32_t fileSystemNumber) {
    // The pool zeroes the node, so next starts null.
    auto* n = g_FolderCandidatePool.New();
    n->name = CopyCandidateName(name);
    n->deleted = deleted;
    // The six time words go to SetItemTimes unchanged.
    SetItemTimes(n, ml, mh, cl, ch, al, ah);
    n->parentId = parentId;
    n->ownId = ownId;
    n->recordSector = recordSector;
    n->indexAllocationLcn = indexAllocationLcn;
    n->fileSystemNumber = fileSystemNumber;
    return n;
}

// The FAT layout values that boot candidates and file systems share.
template <typename Node>
void SetFatLayout(Node* n, uint32_t sectorsPerFat, uint32_t rootDirSectors, uint32_t reservedSectors,
                  uint32_t rootDirectory, uint32_t clusterZeroSector, uint32_t fat1Start, uint32_t fat2Start) {
    n->sectorsPerFat = sectorsPerFat;
    n->rootDirSectors = rootDirSectors;
    n->reservedSectors = reservedSectors;
    n->rootDirectory = rootDirectory;
    n->clusterZeroSector = clusterZeroSector;
    n->fat1Start = fat1Start;
    n->fat2Start = fat2Start;
}

template <typename Node>
void Append(NodeList<Node>* list, Node* node) {
    // Every Append keeps tail and size current, so a normal list never walks.
    if (list->head == nullptr) {
        list->head = node;
    } else {
        // A list whose tail was lost (built by hand) finds its end once.
        if (list->tail == nullptr)
            for (list->tail = list->head; list->tail->next; list->tail = list->tail->next) {
            }
        list->tail->next = node;
    }
    list->tail = node;
    ++list->size;
}

template <typename Node>
Node* LastOf(Node* head) {
    // Walks the whole list, so appends that rely on it cost time in proportion to the list length.
    if (!head) return nullptr;
    while (head->next) head = head->next;
    return head;
}

}  // namespace

uint32_t SystemFileMftNumber(const char16_t* name) {
    static const struct {
        const char16_t* name;
        uint32_t number;
    } kSystemFiles[] = {{u"$MFT", 1},    {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3}, {u"$AttrDef", 4},
                        {u"$Bitmap", 6}, {u"$Boot", 7},    {u"$BadClus", 8}, {u"$Secure", 9}, {u"$UpCase", 10}};
    // Only names starting with '$' are looked up, and they must match an entry exactly. Anything
    // else gives 0, which AppendFileCandidate takes as "keep the given number".
    if (!name || name[0] != u'$') return 0;
    for (const auto& f : kSystemFiles)
        if (std::u16string_view(name) == f.name) return f.number;
    return 0;
}

void AppendFolderCandidate(FolderCandidate** head, const char16_t* name, uint8_t deleted, uint32_t parentId,
                           uint32_t ownId, uint32_t recordSector, uint32_t ml, uint32_t mh, uint32_t cl, uint32_t ch,
                           uint32_t al, uint32_t ah, uint32_t indexAllocationLcn, uint32_t fileSystemNumber) {
    FolderCandidate* n = NewFolderCandidate(name, deleted, parentId, ownId, recordSector, ml, mh, cl, ch, al, ah,
                                            indexAllocationLcn, fileSystemNumber);
    // Appends to the global list reuse g_FolderCandidateLast when it is set. Otherwise, or for any
    // other list, the end is found by walking from the head.
    if (*head == nullptr) {
        *head = n;
    } else {
        if (head != &g_FolderCandidateHead || g_FolderCandidateLast == nullptr) g_FolderCandidateLast = LastOf(*head);
        g_FolderCandidateLast->next = n;
    }
    // g_FolderCandidateLast is reassigned here only for the global list, while
    // g_FolderCandidateTail follows every append.
    if (head == &g_FolderCandidateHead) g_FolderCandidateLast = n;
    g_FolderCandidateTail = n;
    ++g_FolderCandidateCount;
}

void AppendFolderCandidateTo(FolderCandidate** head, const char16_t* name, uint8_t deleted, uint32_t parentId,
                             uint32_t ownId, uint32_t recordSector, uint32_t ml, uint32_t mh, uint32_t cl, uint32_t ch,
                             uint32_t al, uint32_t ah, uint32_t indexAllocationLcn, uint32_t fileSystemNumber) {
    FolderCandidate* n = NewFolderCandidate(name, deleted, parentId, ownId, recordSector, ml, mh, cl, ch, al, ah,
                                            indexAllocationLcn, fileSystemNumber);
    // Appends after g_FolderCandidateTail without walking, so a non-empty *head must be the list
    // that was last extended. The global count is not raised.
    if (*head == nullptr)
        *head = n;
    else
        g_FolderCandidateTail->next = n;
    g_FolderCandidateTail = n;
}

void AppendFileCandidate(FileCandidate** head, const char16_t* name, uint8_t deleted, uint32_t sizeLow,
                         uint32_t sizeHigh, uint32_t parentId, uint32_t mftNumber, uint32_t recordSector, uint32_t ml,
                         uint32_t mh, uint32_t cl, uint32_t ch, uint32_t al, uint32_t ah) {
    // A name is carved with its node unless it is longer than any a
    // volume holds.
    const size_t length = ItemNameLength(name);
    // The name is placed after the node when it fits kMaxExtraBytes, that is up to 2047 units plus
    // the terminator (4096 bytes). A 2048-unit name needs 4098 bytes and is copied separately
    // instead.
    const size_t nameBytes = (length + 1) * sizeof(char16_t);
    const bool beside = nameBytes <= CandidatePool<FileCandidate>::kMaxExtraBytes;
    FileCandidate* n = g_FileCandidatePool.New(beside ? nameBytes : 0);
    n->name = beside ? PlaceItemName(reinterpret_cast<char16_t*>(n + 1), name, length) : CopyItemName(name);
    n->deleted = deleted;
    SetItemTimes(n, ml, mh, cl, ch, al, ah);
    // Records g_FileCount as it stood at this append.
    n->fileCountAtAppend = static_cast<uint32_t>(g_FileCount);
    // Joins the halves. Example: high 1 and low 0 give 4,294,967,296.
    n->size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    n->parentId = parentId;
    const uint32_t system = SystemFileMftNumber(name);
    // A recognised system-file name overrides the number passed in.
    n->mftNumber = system != 0 ? system : mftNumber;
    n->recordSector = recordSector;
    if (*head == nullptr) {
        *head = n;
    } else {
        // Appends to the global list go after g_FileCandidateTail when it is set; any other list
        // is walked to its end.
        if (g_FileCandidateTail == nullptr || head != &g_FileCandidateHead) g_FileCandidateTail = LastOf(*head);
        g_FileCandidateTail->next = n;
    }
    g_FileCandidateTail = n;
    ++g_FileCandidateCount;
}

void AppendNtfsBootCandidate(NtfsBootCandidateList* list, uint32_t sector, uint32_t sectorsPerCluster,
                             uint32_t indexRecordSectors, uint32_t mftRecordSectors, uint32_t totalSectors,
                             uint32_t mftLcn, uint32_t mftMirrLcn) {
    auto* n = NewNode<NtfsBootCandidate>();
    *n = {sector, sectorsPerCluster, indexRecordSectors, mftRecordSectors, totalSectors, mftLcn, mftMirrLcn, nullptr};
    Append(list, n);
    ++g_BootCandidateCount;
}

void AppendFatBootCandidate(FatBootCandidateList* list, uint32_t sector, uint32_t sectorsPerFat,
                            uint32_t sectorsPerCluster, uint32_t rootDirSectors, uint32_t reservedSectors,
                            uint32_t rootDirectory, uint32_t clusterZeroSector, uint32_t fat1Start, uint32_t fat2Start,
                            uint32_t endSector, const char16_t* typeName) {
    auto* n = NewNode<FatBootCandidate>();
    n->sector = sector;
    n->sectorsPerCluster = sectorsPerCluster;
    SetFatLayout(n, sectorsPerFat, rootDirSectors, reservedSectors, rootDirectory, clusterZeroSector, fat1Start,
                 fat2Start);
    n->endSector = endSector;
    CopyTypeName(n->typeName, typeName);
    Append(list, n);
    ++g_BootCandidateCount;
}

void AppendIndexRecordNode(IndexRecordList* list, uint32_t sector, uint32_t ownerMftNumber, uint32_t vcn,
                           uint32_t fileSystemNumber) {
    auto* n = NewNode<IndexRecordNode>();
    *n = {sector, ownerMftNumber, vcn, fileSystemNumber, nullptr};
    Append(list, n);
    ++g_IndexRecordCount;
}

void AppendFileSystemCandidate(FileSystemCandidate** head, uint32_t startLow, uint32_t startHigh, uint32_t endLow,
                               uint32_t endHigh, uint32_t sectorsPerCluster, const char16_t* typeName,
                               uint32_t sectorsPerFat, uint32_t rootDirSectors, uint32_t rootDirectory,
                               uint32_t reservedSectors, uint32_t clusterZeroSector, uint32_t fat1Start,
                               uint32_t fat2Start, uint32_t mftRecordSectors, uint32_t indexRecordSectors) {
    // calloc'd, unlike folder and file candidates, so FreeFileSystemCandidates releases it with
    // std::free.
    auto* n = NewNode<FileSystemCandidate>();
    CopyTypeName(n->typeName, typeName);
    n->sectorsPerCluster = sectorsPerCluster;
    // Start and end are rebuilt as 64-bit sector numbers from their halves.
    n->startSector = (static_cast<uint64_t>(startHigh) << 32) | startLow;
    n->endSector = (static_cast<uint64_t>(endHigh) << 32) | endLow;
    SetFatLayout(n, sectorsPerFat, rootDirSectors, reservedSectors, rootDirectory, clusterZeroSector, fat1Start,
                 fat2Start);
    n->mftRecordSectors = mftRecordSectors;
    n->indexRecordSectors = indexRecordSectors;
    // For the global list, LastOf starts from the remembered last node, walking only past nodes
    // appended since. Other lists are walked from their head.
    if (*head == nullptr) {
        *head = n;
    } else if (head == &g_FileSystemListHead && g_FileSystemListLast) {
        LastOf(g_FileSystemListLast)->next = n;
    } else {
        LastOf(*head)->next = n;
    }
    // Only global appends move g_FileSystemListLast. g_FileSystemCount is not raised here.
    if (head == &g_FileSystemListHead) g_FileSystemListLast = n;
}

void AppendClusterNode(ClusterList* list, uint32_t cluster) {
    // Unlike other nodes, cluster nodes report failure with kNotEnoughMemoryText and no error
    // icon.
    auto* n = NewNode<ClusterListNode>(kNotEnoughMemoryText, false);
    n->cluster = cluster;
    Append(list, n);
}

void AppendSectorRun(SectorRunList* list, uint32_t startSector, uint32_t sectorCount) {
    // Sector runs report failure with kMemoryAllocationErrorText and the error icon.
    auto* n = NewNode<SectorRun>(kMemoryAllocationErrorText, true);
    n->startSector = startSector;
    n->sectorCount = sectorCount;
    Append(list, n);
}

bool ReadNtfsBootCandidate(const uint8_t* boot, size_t size, uint32_t sector, NtfsBootCandidate& out) {
    const ByteSpan b(boot, size);
    const uint32_t spc = ReadU8(b, 0x0D);
    const uint32_t index = ReadU32(b, 0x44);
    const uint32_t mft = ReadU32(b, 0x40);
    const uint64_t total = ReadU64(b, 0x28);
    const uint64_t mftLcn = ReadU64(b, 0x30);
    const uint64_t mirrLcn = ReadU64(b, 0x38);
    // Values over 32 bits reject the sector before out is touched, so on false out keeps its old
    // contents.
    if (total > 0xFFFFFFFFull || mftLcn > 0xFFFFFFFFull || mirrLcn > 0xFFFFFFFFull) return false;
    out = {};
    out.sector = sector;
    out.sectorsPerCluster = spc;
    // Record sizes in the volume's own sectors, whatever size code it uses
    // (0xF4 is 4096 bytes, 0xF6 1024 bytes: 8 and 2 sectors of 512 bytes).
    const uint32_t bps = ReadU16(b, 0x0B);
    // Any bytes-per-sector value that is not a power of two from 512 to 4096 is treated as 512.
    const uint32_t sectorBytes = (bps >= 512 && bps <= 4096 && IsPowerOfTwo(bps)) ? bps : 512;
    const uint32_t indexDecoded = NtfsRecordSectors(index, spc, sectorBytes);
    const uint32_t mftDecoded = NtfsRecordSectors(mft, spc, sectorBytes);
    // When NtfsRecordSectors gives 0, the raw field times sectors per cluster is used instead.
    out.indexRecordSectors = indexDecoded != 0 ? indexDecoded : index * spc;
    uint32_t records = mftDecoded != 0 ? mftDecoded : mft * spc;
    // Only 1, 2, 4, 6 or 8 sectors are kept; any other count, such as 16, becomes 2.
    if (records != 1 && records != 2 && records != 4 && records != 6 && records != 8) records = 2;
    out.mftRecordSectors = records;
    out.totalSectors = static_cast<uint32_t>(total);
    out.mftLcn = static_cast<uint32_t>(mftLcn);
    out.mftMirrLcn = static_cast<uint32_t>(mirrLcn);
    return true;
}

bool ReadFatBootCandidate(const uint8_t* boot, size_t size, uint32_t sector, bool fat32, FatBootCandidate& out) {
    // Reads never go past kFatBootCandidateBytes, whatever size the caller passes.
    size = std::min(size, kFatBootCandidateBytes);
    const ByteSpan b(boot, size);
    const uint64_t spc = ReadU8(b, 0x0D);
    // Sums are formed in 64 bits so they cannot wrap before the range check. Example: sector 63, 1
    // reserved, 200 sectors per FAT and 512 root entries give FAT1 at 64, FAT2 at 264, root at
    // 464, 32 root sectors and the first cluster at 496.
    const uint64_t reserved = ReadU16(b, 0x0E);
    const uint64_t spf = fat32 ? ReadU32(b, 0x24) : ReadU16(b, 0x16);
    // Root entries are 32 bytes, so 16 fit a 512-byte sector; FAT32 keeps its root in clusters and
    // has no fixed root area.
    const uint64_t rootSectors = fat32 ? 0 : ReadU16(b, 0x11) / 16;
    const uint64_t fat1 = uint64_t{sector} + reserved;
    const uint64_t fat2 = fat1 + spf;
    // The layout assumes two FATs back to back.
    const uint64_t root = fat2 + spf;
    const uint64_t firstCluster = root + rootSectors;
    const uint64_t end = uint64_t{sector} + FatTotalSectors(boot, size);
    // On false out is left untouched.
    if (firstCluster > 0xFFFFFFFFull || end > 0xFFFFFFFFull) return false;
    out = {};
    out.sector = sector;
    out.sectorsPerFat = static_cast<uint32_t>(spf);
    out.sectorsPerCluster = static_cast<uint32_t>(spc);
    out.rootDirSectors = static_cast<uint32_t>(rootSectors);
    out.reservedSectors = static_cast<uint32_t>(reserved);
    // For FAT32 the field at 0x2C is stored as read; for FAT16 it is the sector computed above.
    out.rootDirectory = fat32 ? ReadU32(b, 0x2C) : static_cast<uint32_t>(root);
    // Cluster numbering starts at 2, so cluster 0 lies two clusters before the first data cluster.
    // Example: first cluster at 496 with 4 sectors per cluster gives 488.
    out.clusterZeroSector = static_cast<uint32_t>(firstCluster - 2 * spc);
    out.fat1Start = static_cast<uint32_t>(fat1);
    out.fat2Start = static_cast<uint32_t>(fat2);
    out.endSector = static_cast<uint32_t>(end);
    CopyTypeName(out.typeName, fat32 ? u"FAT32" : u"FAT16");
    return true;
}

void FreeCandidateNode(FolderCandidate* node) {
    FreeCandidateName(node->name);
    g_FolderCandidatePool.Free(node);
}

void FreeCandidateNode(FileCandidate* node) {
    // A name carved beside its node lies in the node's block and goes back with the node. Only a
    // separately copied name is freed.
    if (!CandidatePool<FileCandidate>::SameBlock(node, node->name)) std::free(node->name);
    g_FileCandidatePool.Free(node);
}

namespace {
template <typename Node>
void FreeNamedNodes(Node** head) {
    for (Node* n = *head; n;) {
        // next is read before the node goes, since freeing may unmap its block.
        Node* next = n->next;
        FreeCandidateNode(n);
        n = next;
    }
    *head = nullptr;
}
}  // namespace

void FreeFolderCandidates(FolderCandidate** head) {
    // A null head pointer is ignored.
    if (!head) return;
    FreeNamedNodes(head);
    if (head == &g_FolderCandidateHead) {
        g_FolderCandidateLast = nullptr;
        g_FolderCandidateTail = nullptr;
        g_FolderCandidateCount = 0;
    } else {
        // After freeing a non-global list, the tail returns to the global list's last node, so
        // AppendFolderCandidateTo continues the global list.
        g_FolderCandidateTail = g_FolderCandidateLast;
    }
}

void FreeFileCandidates(FileCandidate** head) {
    if (!head) return;
    FreeNamedNodes(head);
    if (head == &g_FileCandidateHead) {
        // Freeing any other list leaves the global tail and count unchanged.
        g_FileCandidateTail = nullptr;
        g_FileCandidateCount = 0;
    }
}

void FreeFileSystemCandidates(FileSystemCandidate** head) {
    if (!head) return;
    for (FileSystemCandidate* n = *head; n;) {
        FileSystemCandidate* next = n->next;
        std::free(n);
        n = next;
    }
    *head = nullptr;
    // g_FileSystemCount is not touched here; FreeAllCandidates zeroes it.
    if (head == &g_FileSystemListHead) g_FileSystemListLast = nullptr;
}

template <typename Node>
void FreeNodeList(NodeList<Node>* list) {
    for (Node* n = list->head; n;) {
        Node* next = n->next;
        std::free(n);
        n = next;
    }
    *list = {};
}
// Explicit instantiations for the five node types, so callers elsewhere can link to this template.
template void FreeNodeList(NodeList<NtfsBootCandidate>*);
template void FreeNodeList(NodeList<FatBootCandidate>*);
template void FreeNodeList(NodeList<IndexRecordNode>*);
template void FreeNodeList(NodeList<ClusterListNode>*);
template void FreeNodeList(NodeList<SectorRun>*);

// Frees only the three global lists; boot-candidate, index-record, cluster and sector-run lists
// belong to their callers and go through FreeNodeList.
void FreeAllCandidates() {
    FreeFolderCandidates(&g_FolderCandidateHead);
    FreeFileCandidates(&g_FileCandidateHead);
    FreeFileSystemCandidates(&g_FileSystemListHead);
    g_FileSystemCount = 0;
}

}  // namespace velm
