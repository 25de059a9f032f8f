#include "storage/source_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/devices.h"
#include "platform/layers/partition.h"
#include "platform/text.h"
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

// A folder under each of its names (an overlay's folder is also the layer
// folders it merges).
void AddFolder(std::vector<FileIdentity>& folders, const std::string& path) {
    for (const FileIdentity& folder : FolderIdentities(path))
        if (!Holds(folders, folder)) folders.push_back(folder);
}

bool HoldsAny(const std::vector<FileIdentity>& list, const std::vector<FileIdentity>& values) {
    for (const FileIdentity& value : values)
        if (Holds(list, value)) return true;
    return false;
}

// A file or device the source reads (its bytes from offset on, length of
// them; 0: up to its end): its identity, what it rests on, and the folder
// that holds a file.
void AddSourcePath(SourceFootprint& f, const std::string& path, uint64_t offset = 0, uint64_t length = 0) {
    FileIdentity identity;
    if (path.empty() || !IdentityOfPath(path, identity)) return;
    if (!Holds(f.files, identity)) f.files.push_back(identity);
    f.reads.Add(FootprintOfRange(path, offset, length));
    if (IsRegularFile(path)) AddFolder(f.folders, ParentOf(path));  // "/dev" holds no file of the source's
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

// The device as the user chose it, never looked up again in the list (or
// the file that stands in for it).
std::string SelectedDeviceFile() {
    const char* name = SelectedDevicePath();
    std::string path = SourceDevicePath(name);
    if (path.empty())
        if (std::shared_ptr<BlockDevice> device = OpenSourceDevice(name)) path = device->Path();
    return path;
}

// The bytes of the sectors [first, end): false when the range is empty or
// lies past what a file offset reaches.
bool SectorBytes(const SourceSectors& reads, uint64_t& offset, uint64_t& length) {
    const uint64_t size = reads.sectorSize;
    if (size == 0 || reads.end <= reads.first || reads.end > UINT64_MAX / size) return false;
    offset = reads.first * size;
    length = (reads.end - reads.first) * size;
    return true;
}

// A partition table gives a partition's end as the sector after its last
// one: a range picked from one that ends there holds nothing of the next
// partition. (A volume whose end was taken from its own total, NTFS's, ends
// at its last sector, which the range then keeps: the backup boot sector.)
void EndAtItsPartition(const std::string& path, SourceSectors& reads) {
    struct stat st {};
    uint64_t offset = 0, length = 0;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || !SectorBytes(reads, offset, length))
        return;
    const uint64_t endSector = offset + length - reads.sectorSize;  // the first byte of the end sector
    for (const PartitionPlace& p : PartitionsOfDisk(st.st_rdev))
        if (p.offset <= offset && p.length <= UINT64_MAX - p.offset && p.offset + p.length == endSector) {
            --reads.end;
            return;
        }
}

void AddDevice(SourceFootprint& f, const SourceSectors& reads) {
    const std::string path = SelectedDeviceFile();
    uint64_t offset = 0, length = 0;
    if (SectorBytes(reads, offset, length))
        AddSourcePath(f, path, offset, length);
    else
        AddSourcePath(f, path);
}

}  // namespace

SourceSectors PickedSourceSectors() {
    SourceSectors reads;
    reads.sectorSize = SourceSectorSize();
    const int64_t start = g_SourceStartSector.load(), end = g_SourceEndSector.load();
    // Without an end sector nothing bounds what is read, on either side.
    if (end <= 0 || start < 0 || end < start || end == INT64_MAX) return reads;
    reads.first = static_cast<uint64_t>(start);
    reads.end = static_cast<uint64_t>(end) + 1;  // ReadSectors delivers the end sector itself
    if (!g_SourceIsVirtualDisk.load() && !g_SourceIsDiskImage.load()) EndAtItsPartition(SelectedDeviceFile(), reads);
    return reads;
}

SourceFootprint CurrentSourceFootprint(const SourceSectors& reads) {
    SourceFootprint f;
    if (g_SourceIsVirtualDisk.load())
        AddVirtualDisk(f);
    else if (g_SourceIsDiskImage.load())
        AddImageSet(f);
    else
        AddDevice(f, reads);
    return f;
}

SourceClash ClashWithSource(const SourceFootprint& footprint, const std::string& path, SourceWrite kind,
                            SharedStorage* shared) {
    if (kind != SourceWrite::Disk && (path.empty() || path.front() != '/')) return SourceClash::RelativePath;
    // What a write there reaches: the entry itself when it exists (a file
    // cut, a disk written), and beneath it the file system that holds it or
    // would hold it, down to the devices and files that file system rests on.
    Footprint target;
    const std::string folder = kind == SourceWrite::ImageFile ? ParentOf(path) : path;
    if (kind != SourceWrite::SaveFolder && FileExists(path)) {
        target = FootprintOf(path);
    } else if (kind != SourceWrite::Disk) {
        target = FootprintOf(NearestExisting(folder));
        target.own.clear();  // a folder that will hold it is not written over
    }
    if (std::optional<SharedStorage> met = SharedLink(target, footprint.reads)) {
        if (shared) *shared = *met;
        return SourceClash::Shared;
    }
    if (kind == SourceWrite::Disk) return SourceClash::None;
    const std::vector<FileIdentity> identities = FolderIdentities(folder);
    if (HoldsAny(footprint.namedFolders, identities)) return SourceClash::SourceFolder;
    if (kind == SourceWrite::SaveFolder && HoldsAny(footprint.folders, identities)) return SourceClash::SourceFolder;
    return SourceClash::None;
}

std::u16string SharedWithSourceText(SourceWrite kind, const std::string& target, const SharedStorage& shared) {
    using How = SharedStorage::How;
    const char* what = kind == SourceWrite::SaveFolder  ? "The recovery folder "
                       : kind == SourceWrite::ImageFile ? "The image file "
                       : kind == SourceWrite::ScanLog   ? "The log file "
                                                        : "The target disk ";
    const std::string& name = shared.link.name;
    const std::string why = shared.link.why.empty() ? std::string() : " (" + shared.link.why + ")";
    const bool device = shared.link.kind == StorageLink::Kind::Device;
    std::string where;
    switch (shared.how) {
        case How::Is: {
            // The very file or device, under this name or another (a hard
            // link, a link, another node of the device).
            const std::string is = device ? " is the source being read" : " is a file of the source being read";
            where = target == name ? is : is + " (" + name + ")";
            break;
        }
        case How::WritesInto: where = " writes into " + name + ", which the source being recovered reads"; break;
        case How::LiesOn: where = " lies on " + name + ", which the source being recovered reads"; break;
        case How::Holds: where = " writes into " + name + ", on which the source being recovered lies"; break;
        case How::TargetUnfollowed:
            return Utf8ToUtf16(std::string(what) + target + " lies on " + name +
                               ", which cannot be followed to the disk it writes to" + why +
                               ". Writing there could reach the data that is being recovered. Please choose a place "
                               "on another disk.");
        case How::SourceUnfollowed:
            return Utf8ToUtf16("The source being recovered lies on " + name +
                               ", which cannot be followed to the disk it is stored on" + why + ": no write (" +
                               std::string(what) + target +
                               ") can be shown not to reach it. Make the source's storage known (mount it again "
                               "under its own name) or recover from an image of it.");
    }
    return Utf8ToUtf16(std::string(what) + target + where +
                       ". Writing there could overwrite the data that is being recovered. Please choose a place on "
                       "another disk.");
}

std::u16string SharedWithSourceText(SourceWrite kind, const std::string& target, const std::string& shared) {
    FileIdentity a, b;
    const bool same = target == shared || (IdentityOfPath(target, a) && IdentityOfPath(shared, b) && a == b);
    SharedStorage storage;
    storage.how = same ? SharedStorage::How::Is : SharedStorage::How::LiesOn;
    storage.link.name = shared;
    return SharedWithSourceText(kind, target, storage);
}

std::u16string GuardSharedText(SourceWrite kind, const WriteGuard& guard) {
    return guard.shared() ? SharedWithSourceText(kind, guard.refusedPath(), *guard.shared())
                          : SharedWithSourceText(kind, guard.refusedPath(), guard.refusedPath());
}

WriteGuard SourceWriteGuard(const SourceFootprint& footprint, SourceWrite kind) {
    std::vector<FileIdentity> folders = footprint.namedFolders;
    if (kind == SourceWrite::SaveFolder)
        folders.insert(folders.end(), footprint.folders.begin(), footprint.folders.end());
    return WriteGuard(footprint.reads, std::move(folders));
}

}  // namespace velm
