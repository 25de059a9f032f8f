#pragma once
// Making a file system that a partition search found the selected volume:
// its layout goes into g_SelectedVolumeGeometry (and g_SourceFileSystem), as
// the partition list does when the user clicks it. A FAT file system found
// without a boot sector has its FATs looked for first.
#include <cstdint>
#include <string>

namespace velm {

struct FileSystemCandidate;

// The n-th file system of g_FileSystemListHead (from 1), or null.
FileSystemCandidate* FoundFileSystem(int n);
// The partition-list text of file system n: "File System n - NTFS", or
// "File System n - " + its type name on a FAT search.
std::u16string FoundFileSystemText(int n);
// Copies file system n into the selected volume; false when there is none.
bool SelectFoundFileSystem(int n);

}  // namespace velm
