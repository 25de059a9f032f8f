#pragma once
// The save walk over the ticked folders of the result tree: it recreates the
// folders under the target folder and hands every file that passes the
// recovery filter to the saver of its file system. The size evaluation walks
// the same selection without writing and counts what the save will copy.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/save/copy_progress.h"
#include "engine/volume/file_system_kind.h"
#include "engine/found/lost_folders.h"
#include "engine/found/result_tree.h"
#include "engine/save/fat_saver.h"
#include "engine/save/ntfs_saver.h"
#include "storage/source_files.h"

namespace velm {

struct FileRecord;
class Folder;

// One save (or evaluation) request: the tree, the volume and the target.
struct SaveRequest {
    ResultTree* tree = nullptr;
    CopyProgressHost* progress = nullptr;
    std::string targetFolder;                                // the user's folder, a Linux path
    FileSystemKind sourceFileSystem = FileSystemKind::None;  // root id and dates
    FileSystemKind scanFileSystem =
        FileSystemKind::None;            // the analysed file system: whether a folder's files are saved
    int16_t volumeIndex = 0;             // the file system whose folders are shown and saved
    bool recordSectorsFromScan = false;  // formatted or range scan: NTFS records lie at their found sectors
    NtfsSaveSource ntfs;
    FatSaveSource fat;
    // What the source reads, taken once when the save starts: the walk cuts
    // none of its files and enters none of its folders.
    std::optional<SourceFootprint> footprint;
    // Holds every folder and file the walk opens for writing against the
    // footprint, by its descriptor; its first refusal stops the walk.
    std::optional<WriteGuard> guard;
};

// The id of the root folder: 0 on FAT, 5 on NTFS, none on anything else.
bool RootFolderId(FileSystemKind fileSystem, uint32_t& id);
// Every missing folder along path is created; failures are not reported
// (the savers then fail to create their files and ask).
void CreateFolderPath(const std::string& path);
// A record's name: the 8-bit name (at most 100 units) or the UTF-16 name.
std::u16string RecordName(const char* ansiName, const char16_t* wideName);
// The same into name (what it held is replaced), for a walk that reuses one
// buffer for every record.
void SetRecordName(std::u16string& name, const char* ansiName, const char16_t* wideName);
std::u16string RecordName(const FileRecord& record);

// CFolderTreeCtrl::RecoverCheckedFolders(0): the whole walk from the root.
void RecoverCheckedFolders(SaveRequest& request);
// Saves the files of one folder (a tree item when g_FolderArgIsTreeItem is
// 1, else a folder id) into folder, whose path the user sees as folderPath.
void SaveFolderFiles(SaveRequest& request, const Folder& folder, const std::string& folderPath,
                     uint32_t folderArgument);

// Size evaluation: the files and bytes the save will copy, counted into the
// tree's selection totals; the labels are told after every counted file.
struct SizeEvaluationLabels {
    std::function<void(const std::u16string&)> files;  // "%d"
    std::function<void(const std::u16string&)> size;   // "%.3f GB size" ...
};
void CalculateSelectionSize(SaveRequest& request, const SizeEvaluationLabels& labels = {});

// The save worker: the walk, then "Saving completed successfully." or
// "Saving not completed successfully." through the bridge, then the
// progress object's end. Refuses (with a message) a target on the source.
void SaveFilesThreadProc(SaveRequest& request);
extern const char16_t kSaveCompletedText[];
extern const char16_t kSaveNotCompletedText[];
extern const char16_t kTargetRelativeText[];
// Why a save into a folder that holds the source's files is refused, naming
// what the folder holds: the image set, the virtual disk, or the disk image
// file that stands for the disk being recovered (file: its path).
extern const char16_t kTargetHoldsImageSetText[];
extern const char16_t kTargetHoldsVirtualDiskText[];
std::u16string TargetHoldsDiskImageText(const std::string& file);
// The one of them that fits the selected source.
std::u16string TargetHoldsSourceText();
// A plain sentence when the target folder cannot take the save, else empty:
// it rests on a device or file the source reads (the disk being recovered, a
// file system mounted from a loop over the source's file or by FUSE from it),
// it is a folder that holds the source's files (an image set's, a virtual
// disk's, a disk image's), or it is no full path.
// A folder still to be made is judged by the nearest folder above it.
std::u16string TargetFolderProblem(const std::string& targetFolder);
std::u16string TargetFolderProblem(const std::string& targetFolder, const SourceFootprint& footprint);

}  // namespace velm
