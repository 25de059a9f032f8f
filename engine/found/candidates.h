#pragma once
// What the signature scans collect before anything becomes a found record:
// folders and files found as NTFS "FILE" records or FAT directory clusters,
// NTFS and FAT boot sectors, NTFS "INDX" records and the file systems
// assembled from them; and two small lists of the NTFS and FAT code, the
// cluster list of a FAT chain and the sector runs of an NTFS file.
//
// Every node is a plain structure (fields in order, naturally aligned) with a
// trailing `next`, freed by the functions below; names are malloc'd UTF-16
// copies owned by their node (an empty folder-candidate name is shared). Appending never walks a list:
// the folder and file candidates keep their program-wide tails, the other
// lists are a NodeList that keeps its own.
#include <cstddef>
#include <cstdint>

namespace velm {

constexpr int kTypeNameUnits = 10;

struct FolderCandidate {
    char16_t* name;   // NTFS: from $FILE_NAME; FAT: empty
    uint8_t deleted;  // 'y' / 'n'
    uint32_t modified[2];
    uint32_t created[2];
    uint32_t accessed[2];
    uint32_t parentId;            // NTFS: parent record number; FAT: the ".." cluster
    uint32_t ownId;               // NTFS: own MFT number as far as known (0 unknown); FAT: the folder's cluster
    uint32_t recordSector;        // where the record or directory cluster was found
    uint32_t indexAllocationLcn;  // NTFS: first LCN of $INDEX_ALLOCATION $I30, 0 without one
    uint32_t fileSystemNumber;    // 1, 2, ...; 0 none yet; 0xFFFFFFFF no file system fits
    FolderCandidate* next;
};

struct FileCandidate {
    char16_t* name;
    uint8_t deleted;
    uint32_t modified[2];
    uint32_t created[2];
    uint32_t accessed[2];
    uint32_t fileCountAtAppend;  // g_FileCount when appended
    uint64_t size;
    uint32_t parentId;
    uint32_t mftNumber;  // system files by name, else as given (0 until the scan numbers it)
    uint32_t recordSector;
    FileCandidate* next;
};

struct NtfsBootCandidate {
    uint32_t sector;
    uint32_t sectorsPerCluster;
    uint32_t indexRecordSectors;
    uint32_t mftRecordSectors;
    uint32_t totalSectors;
    uint32_t mftLcn;
    uint32_t mftMirrLcn;
    NtfsBootCandidate* next;
};

struct FatBootCandidate {
    uint32_t sector;
    uint32_t sectorsPerFat;
    uint32_t sectorsPerCluster;
    uint32_t rootDirSectors;
    uint32_t reservedSectors;
    uint32_t rootDirectory;
    uint32_t clusterZeroSector;
    uint32_t fat1Start;
    uint32_t fat2Start;
    uint32_t endSector;
    char16_t typeName[kTypeNameUnits];  // "FAT16" / "FAT32"
    FatBootCandidate* next;
};

struct IndexRecordNode {
    uint32_t sector;
    uint32_t ownerMftNumber;
    uint32_t vcn;
    uint32_t fileSystemNumber;  // 0xFFFFFFFF on append
    IndexRecordNode* next;
};

struct FileSystemCandidate {
    char16_t typeName[kTypeNameUnits];  // "NTFS", "FAT16", "FAT32"
    uint32_t sectorsPerCluster;
    uint64_t startSector;
    uint64_t endSector;
    uint32_t sectorsPerFat;
    uint32_t rootDirSectors;
    uint32_t reservedSectors;
    uint32_t rootDirectory;
    uint32_t clusterZeroSector;
    uint32_t fat1Start;
    uint32_t fat2Start;
    uint32_t mftRecordSectors;
    uint32_t indexRecordSectors;
    FileSystemCandidate* next;
};

struct ClusterListNode {
    uint32_t cluster;
    ClusterListNode* next;
};

struct SectorRun {
    uint32_t startSector;
    uint32_t sectorCount;
    SectorRun* next;
};

// A list owned by one operation, with its last node so that appending does
// not walk it. `head` is the list as the Part's walkers see it.
template <typename Node>
struct NodeList {
    Node* head = nullptr;
    Node* tail = nullptr;
    size_t size = 0;
};
using NtfsBootCandidateList = NodeList<NtfsBootCandidate>;
using FatBootCandidateList = NodeList<FatBootCandidate>;
using IndexRecordList = NodeList<IndexRecordNode>;
using ClusterList = NodeList<ClusterListNode>;
using SectorRunList = NodeList<SectorRun>;

extern FolderCandidate* g_FolderCandidateHead;
extern FolderCandidate* g_FolderCandidateTail;
extern int g_FolderCandidateCount;
extern FileCandidate* g_FileCandidateHead;
extern FileCandidate* g_FileCandidateTail;
extern int g_FileCandidateCount;
extern int g_BootCandidateCount;  // NTFS and FAT boot candidates together
extern int g_IndexRecordCount;
extern FileSystemCandidate* g_FileSystemListHead;
extern int g_FileSystemCount;  // kept by the scans, not by the appender

// head is &g_FolderCandidateHead. Links after the global list's last node,
// sets g_FolderCandidateTail and adds 1 to g_FolderCandidateCount.
void AppendFolderCandidate(FolderCandidate** head, const char16_t* name, uint8_t deleted, uint32_t parentId,
                           uint32_t ownId, uint32_t recordSector, uint32_t modifiedLow, uint32_t modifiedHigh,
                           uint32_t createdLow, uint32_t createdHigh, uint32_t accessedLow, uint32_t accessedHigh,
                           uint32_t indexAllocationLcn, uint32_t fileSystemNumber);
// A second folder-candidate list in the caller's head, built in one run after
// the last AppendFolderCandidate: its first node becomes *head, every node
// becomes g_FolderCandidateTail, later nodes link after it. No count.
void AppendFolderCandidateTo(FolderCandidate** head, const char16_t* name, uint8_t deleted, uint32_t parentId,
                             uint32_t ownId, uint32_t recordSector, uint32_t modifiedLow, uint32_t modifiedHigh,
                             uint32_t createdLow, uint32_t createdHigh, uint32_t accessedLow, uint32_t accessedHigh,
                             uint32_t indexAllocationLcn, uint32_t fileSystemNumber);
// head is &g_FileCandidateHead; stores g_FileCount in fileCountAtAppend.
void AppendFileCandidate(FileCandidate** head, const char16_t* name, uint8_t deleted, uint32_t sizeLow,
                         uint32_t sizeHigh, uint32_t parentId, uint32_t mftNumber, uint32_t recordSector,
                         uint32_t modifiedLow, uint32_t modifiedHigh, uint32_t createdLow, uint32_t createdHigh,
                         uint32_t accessedLow, uint32_t accessedHigh);
void AppendNtfsBootCandidate(NtfsBootCandidateList* list, uint32_t sector, uint32_t sectorsPerCluster,
                             uint32_t indexRecordSectors, uint32_t mftRecordSectors, uint32_t totalSectors,
                             uint32_t mftLcn, uint32_t mftMirrLcn);
void AppendFatBootCandidate(FatBootCandidateList* list, uint32_t sector, uint32_t sectorsPerFat,
                            uint32_t sectorsPerCluster, uint32_t rootDirSectors, uint32_t reservedSectors,
                            uint32_t rootDirectory, uint32_t clusterZeroSector, uint32_t fat1Start, uint32_t fat2Start,
                            uint32_t endSector, const char16_t* typeName);
void AppendIndexRecordNode(IndexRecordList* list, uint32_t sector, uint32_t ownerMftNumber, uint32_t vcn,
                           uint32_t fileSystemNumber);
// head is &g_FileSystemListHead (a short list: one node per file system found).
void AppendFileSystemCandidate(FileSystemCandidate** head, uint32_t startLow, uint32_t startHigh, uint32_t endLow,
                               uint32_t endHigh, uint32_t sectorsPerCluster, const char16_t* typeName,
                               uint32_t sectorsPerFat, uint32_t rootDirSectors, uint32_t rootDirectory,
                               uint32_t reservedSectors, uint32_t clusterZeroSector, uint32_t fat1Start,
                               uint32_t fat2Start, uint32_t mftRecordSectors, uint32_t indexRecordSectors);
void AppendClusterNode(ClusterList* list, uint32_t cluster);
void AppendSectorRun(SectorRunList* list, uint32_t startSector, uint32_t sectorCount);

// The MFT number a system file has by its name ("$MFT" and "$MFTMirr" 1,
// "$LogFile" 2, ... "$UpCase" 10), or 0 for any other name.
uint32_t SystemFileMftNumber(const char16_t* name);

// The values of a boot sector found at `sector` as the signature scans
// collect them. False (nothing filled) when a value the candidate records
// would not fit in 32 bits.
bool ReadNtfsBootCandidate(const uint8_t* boot, size_t size, uint32_t sector, NtfsBootCandidate& out);
bool ReadFatBootCandidate(const uint8_t* boot, size_t size, uint32_t sector, bool fat32, FatBootCandidate& out);
// ReadFatBootCandidate reads no byte at or past this offset: two boot
// sectors alike up to it make the same candidate at the same sector.
constexpr size_t kFatBootCandidateBytes = 0x30;

// Freeing. The global lists also reset their tails and counts; freeing the
// caller's second folder list puts g_FolderCandidateTail back on the global
// list's last node.
void FreeFolderCandidates(FolderCandidate** head);
// One node taken off its list, with its name.
void FreeCandidateNode(FolderCandidate* node);
void FreeCandidateNode(FileCandidate* node);
void FreeFileCandidates(FileCandidate** head);
void FreeFileSystemCandidates(FileSystemCandidate** head);
template <typename Node>
void FreeNodeList(NodeList<Node>* list);
// Everything the scans collected: candidates and file systems.
void FreeAllCandidates();

}  // namespace velm
