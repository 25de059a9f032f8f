#pragma once
// The lost-folder pass that ends every scan: folders whose parent is not among
// the folders of their file system are hung under the "Lost" folder, and so is
// the folder that closes a circle of parents, so that every folder can be
// reached from the root. The re-sorting pass that follows it puts the moved
// folders in their parent id's place again. The NTFS deleted scan, the
// candidate dump of the signature scans and the FAT formatted scan all use
// these two passes.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

namespace velm {

struct FolderRecord;

constexpr uint32_t kLostFolderId = 0x0FFFFFFF;
constexpr uint32_t kNtfsRootId = 5;
constexpr uint32_t kFatRootId = 0;

struct LostFolderPass {
    LostFolderPass(int16_t volume, uint32_t rootId) : volume(volume), rootId(rootId) {}
    int16_t volume;   // the file system whose folders are looked at (their volumeIndex)
    uint32_t rootId;  // kNtfsRootId or kFatRootId
    // May refuse a parent that is listed (an NTFS folder whose parent's record
    // was reused since); asked only for folders whose parent is listed.
    std::function<bool(const FolderRecord&)> parentKnown;
    // Asked before each folder; true ends the pass early.
    std::function<bool()> stopped;
    // After each folder looked at: how many so far, and the list's length.
    std::function<void(int done, int total)> step;
};

// The lost pass: every folder of the pass's volume whose parent is not the
// root and is no folder of that volume (or is refused by parentKnown) gets the
// "Lost" folder as parent; it stays where it is in the list. Then every chain
// of parents that runs in a circle is broken: the folder that closes it goes
// under "Lost" too; and a "Lost" folder whose parents do not lead to the root
// is moved to the root (both also after a stop). One look-up per folder,
// whatever the list's length.
void MarkLostFolders(const LostFolderPass& pass);

// The re-sorting pass: walks the folder list from its head and moves each
// folder that has the "Lost" parent (unless it is the last) to that parent's
// place by inserting it again, as many steps as the list has folders. Then
// the folders under "Lost" that still lie behind a folder with a larger
// parent id (in lists with parent ids above "Lost"'s) move there too.
void ResortLostFolders();

// Files are listed under their folder's id and shown only in that folder: a
// file whose folder is neither the root nor a listed folder (its record is
// gone, or its parent reference names a file or a record the volume never
// had) goes under "Lost", as a folder whose parent is gone does, or no one
// could see or save it.
class LostFileParents {
public:
    explicit LostFileParents(uint32_t rootId) : rootId_(rootId) {}
    // A folder that files may name as theirs.
    void AddFolder(uint32_t id) { folders_.insert(id); }
    // The folder a file that names parentId is listed under.
    uint32_t ParentOf(uint32_t parentId);
    // Whether some file was given "Lost".
    bool AnyLost() const { return anyLost_; }

private:
    uint32_t rootId_;
    std::unordered_set<uint32_t> folders_;
    bool anyLost_ = false;
};

// Lists the "Lost" folder of a volume as the scans make it (NTFS: the UTF-16
// name "Lost" under the root 5; FAT: the 8-bit name "Lost" under the root 0);
// nothing when that volume lists it already.
void InsertLostFolder(int16_t volume, bool ntfs);

// "Dir" + number, the name of a FAT folder found by its cluster signature.
std::string DirFolderName(int number);

}  // namespace velm
