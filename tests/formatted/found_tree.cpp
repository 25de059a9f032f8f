/*
 * Maps one volume's found folders and files by their slash-joined path below a given root id, and
 * saves a found file through the save engine to compare its bytes. FoundTree indexes that volume's
 * folders by their own id, walks each one up its parents to build its path, then places each file
 * under its parent folder's path. The savers read the volume through g_ScanVolumeGeometry, so a
 * scan must have set it and g_ScanFileSystem first.
 */
#include "tests/formatted/found_tree.h"

#include <gtest/gtest.h>

#include "engine/save/copy_progress.h"
#include "engine/save/fat_saver.h"
#include "engine/save/ntfs_saver.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace velm::test {

std::string RecordName(const char* ansi, const char16_t* wide) {
    if (ansi && *ansi) return ansi;
    return wide ? Utf16ToUtf8(wide) : std::string();
}

FoundTree::FoundTree(int16_t volume, uint32_t rootId) {
    std::map<uint32_t, FolderRecord*> byId;
    for (FolderRecord* f = g_FolderListHead; f; f = f->next)
        if (f->volumeIndex == volume) byId.emplace(uint32_t{f->ownId}, f);
    for (auto& [id, f] : byId) {
        std::string path;
        FolderRecord* at = f;
        // The guard stops after 64 steps, so a circle of parents cannot loop forever. For example,
        // folder C with parent B, whose parent is rootId, gives "B/C".
        for (int guard = 0; at && guard < 64; ++guard) {
            path = path.empty() ? RecordName(at->ansiName, at->wideName)
                                : RecordName(at->ansiName, at->wideName) + "/" + path;
            if (at->parentId == rootId) break;
            auto parent = byId.find(uint32_t{at->parentId});
            at = parent == byId.end() ? nullptr : parent->second;
            // A parent that is not in the map ends the walk, and "?/" marks the path as cut off.
            if (!at) path = "?/" + path;
        }
        pathOfId[id] = path;
        // When two folders have the same path, the later one in ascending id order replaces the
        // earlier.
        folders[path] = f;
    }
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        const std::string name = RecordName(f->ansiName, f->wideName);
        // A file whose parent is neither the root nor a mapped folder is left out, and a
        // same-named file that comes later replaces the earlier one.
        if (f->parentId == rootId)
            files[name] = f;
        else if (pathOfId.count(uint32_t{f->parentId}))
            files[pathOfId[uint32_t{f->parentId}] + "/" + name] = f;
    }
}

bool SavedNtfsEquals(const FileRecord* f, const std::string& expected, const std::string& folder) {
    HeadlessCopyProgress progress;
    NtfsSaveSource source;
    EXPECT_TRUE(ReadNtfsVolume(SelectedDevicePath(), g_ScanVolumeGeometry.dataBaseSector, 512, source.volume));
    // The "n" here and the "f" in the FAT saver keep each saved file's name unique per file id.
    std::string target = folder + "/n" + std::to_string(f->fileId);
    std::u16string name = u"x";
    if (!SaveNtfsFile(&progress, source, target, name, f->size, uint64_t{f->recordSector}, f->dataRef, false, false, 0))
        return false;
    return ReadFileBytes(target) == expected;
}

bool SavedFatEquals(const FileRecord* f, const std::string& expected, const std::string& folder) {
    HeadlessCopyProgress progress;
    FatSaveSource source;
    ScanFatLayout(source.layout);
    source.fat2Start = g_ScanVolumeGeometry.fat2Start;
    std::string target = folder + "/f" + std::to_string(f->fileId);
    std::u16string name = u"x";
    // The size is cut to 32 bits, and the two halves of modified are passed high index first.
    if (!SaveFatFile(&progress, source, target, name, uint32_t(f->size), f->dataRef, false, false,
                     uint16_t(f->modified[1]), uint16_t(f->modified[0])))
        return false;
    return ReadFileBytes(target) == expected;
}

bool SavedFileEquals(const FileRecord* f, const std::string& expected, const std::string& folder) {
    return g_ScanFileSystem.IsNtfs() ? SavedNtfsEquals(f, expected, folder) : SavedFatEquals(f, expected, folder);
}

}  // namespace velm::test
