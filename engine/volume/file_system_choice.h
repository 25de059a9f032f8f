#pragma once
// Making a file system that a partition search found the selected volume:
// its layout goes into g_SelectedVolumeGeometry (and g_SourceFileSystem), as
// the partition list does when the user clicks it. A FAT file system found
// without a boot sector has its FATs looked for first: the partition list
// runs that search on a worker (FindFatPositions) and keeps what it found in
// the candidate, so that a second click does not search again.
#include <cstdint>
#include <string>

#include "engine/volume/file_system_kind.h"

namespace velm {

struct FileSystemCandidate;

// The n-th file system of g_FileSystemListHead (from 1), or null.
FileSystemCandidate* FoundFileSystem(int n);
// The partition-list text of file system n: "File System n - NTFS", or
// "File System n - " + its type name on a FAT search.
std::u16string FoundFileSystemText(int n);

// The sectors [from, to) in which the FATs of a FAT file system without FAT
// positions are looked for: 550 sectors before its cluster zero for FAT16,
// 30,000 for FAT32 (from sector 63 when cluster zero lies closer to the
// start). Empty for an NTFS search, for a candidate that has its FATs and for
// any other type name.
struct FatSearchWindow {
    FileSystemKind type = FileSystemKind::None;
    uint32_t from = 0;
    uint32_t to = 0;
    bool Empty() const { return from >= to; }
};
FatSearchWindow FatSearchWindowOf(const FileSystemCandidate& fs);

// The first two sectors of the window that begin with F8 FF FF (0 when not
// found). Reads the window in large requests through ReadSectors, checking in
// with the worker between them; reads nothing but the source.
struct FatPositions {
    uint32_t fat1 = 0;
    uint32_t fat2 = 0;
};
FatPositions FindFatPositions(const FatSearchWindow& window);
// Keeps what the search found in the candidate: the first FAT alone, or both
// with the FAT size and the root (cluster 2 on FAT32, the sector after the
// second FAT on FAT16).
void StoreFatPositions(FileSystemCandidate& fs, const FatSearchWindow& window, const FatPositions& found);

// Copies file system fs into the selected volume without searching (its FATs
// were searched for already, or need not be).
void ApplyFoundFileSystem(FileSystemCandidate& fs);
// Searches the FATs of file system n on this thread when it needs it, then
// copies it into the selected volume; false when there is none.
bool SelectFoundFileSystem(int n);

}  // namespace velm
