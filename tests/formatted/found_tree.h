#pragma once
// What the recovery tests read back from the found lists: the paths of one
// volume's folders and files as the result tree shows them from its root, and
// a found file saved through the save engine of the scanned volume.
#include <cstdint>
#include <map>
#include <string>

#include "engine/found/found_lists.h"

namespace velm::test {

// A record's name: its 8-bit name when it has one, else its UTF-16 one.
std::string RecordName(const char* ansi, const char16_t* wide);

struct FoundTree {
    std::map<std::string, FolderRecord*> folders;
    std::map<std::string, FileRecord*> files;
    std::map<uint32_t, std::string> pathOfId;
    FoundTree(int16_t volume, uint32_t rootId);
};

// Saves f into folder (NTFS or FAT by g_ScanFileSystem, from the scanned
// volume g_ScanVolumeGeometry) and tells whether the saved bytes are expected.
bool SavedFileEquals(const FileRecord* f, const std::string& expected, const std::string& folder);
bool SavedNtfsEquals(const FileRecord* f, const std::string& expected, const std::string& folder);
bool SavedFatEquals(const FileRecord* f, const std::string& expected, const std::string& folder);

}  // namespace velm::test
