#pragma once
// Lost-folder reconstruction: the end of every signature scan. The folder and
// file candidates that a scan collected become found folders and files, and
// folders whose parent is not among the folders of the chosen file system are
// hung under the "Lost" folder. The lost pass and the re-sorting pass that
// follows it are shared with the FAT formatted scan.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/analysis_host.h"

namespace velm {

struct FolderRecord;

constexpr uint32_t kLostFolderId = 0x0FFFFFFF;
constexpr uint32_t kNtfsRootId = 5;
constexpr uint32_t kFatRootId = 0;

// The lost pass: every folder record of volume whose parent is not rootId and
// is no folder of volume's own id gets the "Lost" folder as parent (it stays
// where it is in the list). step(done, total) after each folder; false ends
// the pass. One look-up per folder, whatever the list's length.
void MarkLostFolders(int16_t volume, uint32_t rootId, const std::function<bool(int done, int total)>& step = {});
// The same over every folder of the list, whatever its volume.
void MarkLostFoldersOfAllVolumes(uint32_t rootId, const std::function<bool(int done, int total)>& step = {});

// The re-sorting pass: walks the folder list from its head and moves each
// folder that the lost pass gave the "Lost" parent to that parent's place by
// inserting it again (same names, ids, sector, times and volume), as many
// steps as the list has folders.
void ResortLostFolders();

// Replaces a folder record's name: a non-empty 8-bit name wins, else the
// UTF-16 one.
void RenameFolderRecord(FolderRecord* record, const char* ansiName, const char16_t* wideName);

// RecoveryAnalysis::DumpSelectedFileSystem: turns the candidates into the
// result lists for file system n (FAT when g_ScanFileSystem is "FAT12",
// "FAT16" or "FAT32", otherwise NTFS) and frees them.
void DumpSelectedFileSystem(AnalysisHost& host, int16_t n);

// "Dir" + number, the name of a FAT folder found by its cluster signature.
std::string DirFolderName(int number);

}  // namespace velm
