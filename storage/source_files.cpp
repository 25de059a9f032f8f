#include "storage/source_files.h"

#include <algorithm>

#include "platform/devices.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk_choice.h"
#include "storage/vdisk/vmdk_reader.h"

namespace velm {
namespace {

// The folder path names its entry in: "/" for an entry of the root, "." for
// a bare name.
std::string ParentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// path, or the nearest folder above it that exists.
std::string NearestExisting(std::string path) {
    for (int depth = 0; depth < 4096 && !FileExists(path); ++depth) {
        const std::string parent = ParentOf(path);
        if (parent == path) break;
        path = parent;
    }
    return path;
}

template <typename T>
bool Holds(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void AddFolder(std::vector<FileIdentity>& folders, const std::string& path) {
    FileIdentity folder;
    if (IdentityOfPath(path, folder) && !Holds(folders, folder)) folders.push_back(folder);
}

// A file the source reads: its identity, its folder, and its disk when it is
// a device node.
void AddSourcePath(SourceFootprint& f, const std::string& path) {
    StoragePlace place;
    if (!PlaceOf(path, place)) return;
    if (!Holds(f.files, place.file)) f.files.push_back(place.file);
    if (place.diskNode) {
        if (place.disk && !Holds(f.disks, place.disk)) f.disks.push_back(place.disk);
        return;  // "/dev" holds no file of the source's
    }
    AddFolder(f.folders, ParentOf(path));
}

void AddVirtualDisk(SourceFootprint& f) {
    for (const std::string& path : OpenImageFilePaths()) AddSourcePath(f, path);
    AddSourcePath(f, g_VirtualDiskPath);
    AddSourcePath(f, g_VboxPath);
    // A VMDK opens its extents one at a time as they are read: every one of
    // them counts, read yet or not.
    const VmdkImageReader& vmdk = g_VmdkReader;
    if (FormatForType(g_VirtualDiskType.load()).reader == &g_VmdkReader && vmdk.DiskBytes() > 0)
        for (const SPLITTED_FILEPATH_SIZE& extent : vmdk.extents())
            AddSourcePath(f, ContainedPath(vmdk.descriptorFolder(), extent.path));
}

void AddImageSet(SourceFootprint& f) {
    const std::string folder = g_DiskImageFolder;
    // Every piece there is, also past a gap: a set grows by name.
    for (uint64_t n = 0;; ++n) {
        const std::string piece = ImagePiecePath(folder, n);
        if (!FileExists(piece)) break;
        AddSourcePath(f, piece);
    }
    AddSourcePath(f, ImageSetFolder(ImagePiecePath(folder, 0)) + kImageSetSectorSizeFile);
    AddFolder(f.folders, folder);
    AddFolder(f.namedFolders, folder);
}

void AddDevice(SourceFootprint& f) {
    const char* name = SelectedDevicePath();
    std::string path;
    if (std::shared_ptr<BlockDevice> device = OpenSourceDevice(name)) path = device->Path();
    if (path.empty()) path = ResolveDevicePath(name);
    AddSourcePath(f, path);
}

}  // namespace

SourceFootprint CurrentSourceFootprint() {
    SourceFootprint f;
    if (g_SourceIsVirtualDisk.load())
        AddVirtualDisk(f);
    else if (g_SourceIsDiskImage.load())
        AddImageSet(f);
    else
        AddDevice(f);
    return f;
}

SourceClash ClashWithSource(const SourceFootprint& footprint, const std::string& path, SourceWrite kind) {
    if (kind != SourceWrite::Disk && (path.empty() || path.front() != '/')) return SourceClash::RelativePath;
    StoragePlace place;
    const bool exists = PlaceOf(path, place);
    if (exists && Holds(footprint.files, place.file)) return SourceClash::SourceFile;
    if (exists && place.diskNode && place.disk && Holds(footprint.disks, place.disk)) return SourceClash::OnSourceDisk;
    if (kind == SourceWrite::Disk) {
        // A loop device writes into its backing file: that file, or the disk
        // it lies on, may be what the source reads.
        StoragePlace backing;
        if (exists && place.diskNode && PlaceOf(LoopBackingFile(path), backing)) {
            if (Holds(footprint.files, backing.file)) return SourceClash::SourceFile;
            if (backing.disk && Holds(footprint.disks, backing.disk)) return SourceClash::OnSourceDisk;
        }
        // A file standing in for a disk meets the source only as the same file.
        return SourceClash::None;
    }
    // Where the data would go: the file system of the nearest folder that exists.
    StoragePlace where;
    const std::string folder = kind == SourceWrite::ImageFile ? ParentOf(path) : path;
    if (PlaceOf(NearestExisting(folder), where) && where.disk && Holds(footprint.disks, where.disk))
        return SourceClash::OnSourceDisk;
    FileIdentity identity;
    if (IdentityOfPath(folder, identity)) {
        if (Holds(footprint.namedFolders, identity)) return SourceClash::SourceFolder;
        if (kind == SourceWrite::SaveFolder && Holds(footprint.folders, identity)) return SourceClash::SourceFolder;
    }
    return SourceClash::None;
}

}  // namespace velm
