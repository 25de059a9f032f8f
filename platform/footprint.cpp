#include "platform/footprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "platform/kernel_text.h"
#include "platform/layers/btrfs.h"
#include "platform/layers/fuse.h"
#include "platform/layers/loop.h"
#include "platform/layers/mapped.h"
#include "platform/layers/mount.h"
#include "platform/layers/overlay.h"
#include "platform/layers/partition.h"

namespace velm {
namespace {

// File systems that rest on nothing local a write could reach: memory and
// kernel file systems, and shares served from another machine.
bool RestsOnNothingLocal(const std::string& type) {
    static const std::set<std::string> kTypes = {
        "tmpfs", "ramfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
        "tracefs", "bpf", "pstore", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc", "efivarfs",
        "autofs", "rpc_pipefs", "nsfs", "nfs", "nfs4", "cifs", "smb3", "9p", "virtiofs", "ceph", "afs", "nfsd"};
    return kTypes.count(type) != 0;
}

bool IsFuse(const std::string& type) { return type == "fuse" || type.rfind("fuse.", 0) == 0; }

// The range of a parent that a child's range (offset, length) covers, where
// the child maps the parent's bytes from base on, limit of them (0: all).
// False when the child's range lies past what it maps.
bool MapRange(uint64_t base, uint64_t limit, uint64_t& offset, uint64_t& length) {
    if (limit > 0) {
        if (offset >= limit) return false;
        const uint64_t room = limit - offset;
        length = length == 0 ? room : std::min(length, room);
    }
    offset = base > UINT64_MAX - offset ? UINT64_MAX : base + offset;
    return true;
}

bool Overlap(const StorageLink& a, const StorageLink& b) {
    const uint64_t aEnd = a.length && a.offset <= UINT64_MAX - a.length ? a.offset + a.length : UINT64_MAX;
    const uint64_t bEnd = b.length && b.offset <= UINT64_MAX - b.length ? b.offset + b.length : UINT64_MAX;
    return a.offset < bEnd && b.offset < aEnd;
}

bool SameData(const StorageLink& a, const StorageLink& b) {
    if (a.kind != b.kind || a.kind == StorageLink::Kind::Unfollowed) return false;
    if (a.kind == StorageLink::Kind::Device ? a.device != b.device : !(a.file == b.file)) return false;
    return Overlap(a, b);
}

std::string DeviceName(uint64_t device) {
    const std::string folder = SysfsBlockFolder(device);
    return folder.empty() ? "device " + DeviceNumberText(device)
                          : "/dev/" + std::filesystem::path(folder).filename().string();
}

// The path a descriptor was opened by, as the kernel gives it now; "" when
// it has none (a file removed since).
std::string PathOfDescriptor(int fd) {
    std::string target(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size() || target[0] != '/') return {};
    target.resize(static_cast<size_t>(n));
    if (target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0) return {};
    return target;
}

// The name from an overlay's own root of what its mount entry shows at
// path (the mount may show a folder of it); false when path lies outside it.
bool NameInOverlay(const MountEntry& entry, const std::string& path, std::string& name) {
    const std::string& point = entry.point;
    const bool inside = !path.empty() && path.compare(0, point.size(), point) == 0 &&
                        (path.size() == point.size() || point == "/" || path[point.size()] == '/');
    if (!inside) return false;
    const std::string below = point == "/" ? path : path.substr(point.size());
    name = (entry.root == "/" ? std::string() : entry.root) + below;
    return true;
}

// The layer file of what an overlay mounted as entry shows at path.
OverlayFile OverlayFileAt(const MountEntry& entry, const std::string& path, const FileIdentity& seen) {
    std::string name;
    if (!NameInOverlay(entry, path, name)) {
        OverlayFile unknown;
        unknown.why = "the name it has there cannot be told";
        return unknown;
    }
    return OverlayLayerFile(ParseOverlayLayers(entry.options), entry.device, name, seen);
}

// A descriptor opened for the walk, closed when it goes.
class WalkFd {
public:
    explicit WalkFd(int fd) : fd_(fd) {}
    ~WalkFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    WalkFd(const WalkFd&) = delete;
    WalkFd& operator=(const WalkFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Follows one chain, each layer once: a chain that leads back to a layer
// already met (a loop device over its own partition's file, say) ends.
class ChainWalk {
public:
    Footprint footprint;

    // What fd is open on: a block device with its chain, or a file (a
    // folder) and the file system that holds it.
    // Of a file or device, only its bytes from offset on, length of them
    // (0: up to its end).
    void Descriptor(int fd, const std::string& name, bool beneath, uint64_t offset = 0, uint64_t length = 0) {
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return Unfollowed(name, "it cannot be examined", beneath);
        if (S_ISBLK(st.st_mode)) return Device(st.st_rdev, offset, length, beneath);
        const FileIdentity self{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        if (!beneath || !S_ISDIR(st.st_mode)) AddFile(self, offset, length, name, beneath);
        const std::optional<uint64_t> mount = MountIdOfDescriptor(fd);
        if (!mount) return Unfollowed(name, "the mount it lies in cannot be told", true);
        if (!S_ISDIR(st.st_mode)) LayerFileOf(*mount, PathOfDescriptor(fd), self, offset, length, name, beneath);
        MountById(*mount, fd);
    }

    // A file an overlay shows is the file of the layer that holds it: the
    // same data under two names. Where that file cannot be told, the file
    // is a layer that cannot be followed.
    void LayerFileOf(uint64_t mountId, const std::string& path, const FileIdentity& seen, uint64_t offset,
                     uint64_t length, const std::string& name, bool beneath) {
        if (const MountEntry* entry = FindMount(Mounts(), mountId))
            LayerFileIn(*entry, path, seen, offset, length, name, beneath);
    }
    void LayerFileIn(const MountEntry& entry, const std::string& path, const FileIdentity& seen, uint64_t offset,
                     uint64_t length, const std::string& name, bool beneath) {
        if (entry.type != "overlay") return;
        const OverlayFile layer = OverlayFileAt(entry, path, seen);
        if (!layer.told)
            return Unfollowed(name.empty() ? path : name,
                              "it is a file of the overlay on " + entry.point + ", and " + layer.why, beneath);
        AddFile(layer.file, offset, length, layer.path, beneath);
        // A layer may be an overlay's file in its turn.
        if (Seen('f', layer.file.device, layer.file.inode, 0)) Path(layer.path, layer.path, beneath, offset, length);
    }

    void Path(const std::string& path, const std::string& name, bool beneath, uint64_t offset = 0,
              uint64_t length = 0) {
        WalkFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (fd.get() < 0) return Unfollowed(name, "it cannot be opened", beneath);
        Descriptor(fd.get(), name, beneath, offset, length);
    }

    // Everything beneath the mount numbered id; inside: a descriptor in it, or -1.
    void MountById(uint64_t id, int inside) {
        if (!Seen('m', id, 0, 0)) return;
        const MountEntry* entry = FindMount(Mounts(), id);
        if (!entry) return Unfollowed("mount " + std::to_string(id), "the mount table does not list it", true);
        FileSystem(*entry, inside);
    }

    void Device(uint64_t device, uint64_t offset, uint64_t length, bool beneath) {
        if (!Seen('d', device, offset, length)) return;
        StorageLink link;
        link.kind = StorageLink::Kind::Device;
        link.device = device;
        link.offset = offset;
        link.length = length;
        link.name = DeviceName(device);
        Add(link, beneath);
        if (const std::optional<PartitionPlace> place = PartitionOfDevice(device)) {
            uint64_t o = offset, l = length;
            if (place->length == 0) o = 0, l = 0;  // a partition of unknown size: the whole disk
            if (place->length == 0 || MapRange(place->offset, place->length, o, l)) Device(place->disk, o, l, beneath);
        }
        LoopBacking backing;
        switch (ReadLoopBacking(device, backing)) {
            case LoopState::NotLoop:
            case LoopState::Detached: break;
            case LoopState::Unreadable:
                Unfollowed(link.name, "the kernel cannot be asked which file it reads (no access to the device)",
                           beneath);
                break;
            case LoopState::Backed: Backing(backing, link.name, offset, length, beneath); break;
        }
        for (uint64_t member : MemberDevices(device)) Device(member, 0, 0, beneath);
    }

private:
    void FileSystem(const MountEntry& entry, int inside) {
        const std::string where = entry.point;
        if (entry.type == "overlay") {
            const std::vector<std::string> layers = OverlayLayerFolders(entry.options);
            if (layers.empty()) Unfollowed(where, "the overlay names none of its folders", true);
            for (const std::string& folder : layers) {
                WalkFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (fd.get() < 0)
                    Unfollowed(where, "its folder " + folder + " cannot be opened", true);
                else
                    Descriptor(fd.get(), folder, true);
            }
        } else if (entry.type == "btrfs") {
            std::vector<uint64_t> devices;
            WalkFd fd(OpenInMount(entry, inside));
            if (!BtrfsDevices(fd.get(), devices)) return Unfollowed(where, "its btrfs devices cannot be told", true);
            for (uint64_t device : devices) Device(device, 0, 0, true);
        } else if (IsFuse(entry.type)) {
            const FuseSource source = FollowFuseSource(entry);
            if (source.kind == FuseSource::Kind::Unfollowed)
                Unfollowed(where, "it is a FUSE mount of " + entry.source + ", and " + source.why, true);
            else if (source.kind == FuseSource::Kind::Local)
                Path(source.path, entry.source, true);
        } else if (major(entry.device) != 0) {
            Device(entry.device, 0, 0, true);  // the file system's own block device (fuseblk too)
        } else if (!RestsOnNothingLocal(entry.type)) {
            Unfollowed(where, "its " + entry.type + " file system names no device that can be followed", true);
        }
    }

    // A descriptor that ioctls may be asked through, in the mount: inside
    // opened again for reading, else the mount's own folder, checked to lie
    // in that very mount. -1 when there is none.
    int OpenInMount(const MountEntry& entry, int inside) {
        const std::string again = inside >= 0 ? "/proc/self/fd/" + std::to_string(inside) : std::string();
        for (const std::string& path : {again, entry.point}) {
            if (path.empty()) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) continue;
            if (MountIdOfDescriptor(fd) == entry.id) return fd;
            ::close(fd);
        }
        return -1;
    }

    // A loop device reads and writes the part of its backing file it maps
    // (a block device node as its backing file is that device).
    void Backing(const LoopBacking& backing, const std::string& loop, uint64_t offset, uint64_t length, bool beneath) {
        uint64_t o = offset, l = length;
        if (!MapRange(backing.offset, backing.sizeLimit, o, l)) return;
        if (backing.blockDevice) return Device(backing.device, o, l, beneath);
        const std::string name = backing.name.empty() ? "the file " + loop + " reads" : backing.name;
        AddFile(backing.file, o, l, name, beneath);
        if (backing.mountId) {
            LayerFileOf(*backing.mountId, backing.name, backing.file, o, l, name, beneath);
            return MountById(*backing.mountId, -1);
        }
        // No name leads to the file any more: its file system by the
        // device number the kernel gives the file.
        bool found = false;
        for (const MountEntry& e : Mounts())
            if (e.device == backing.file.device || MountRootDevice(e) == backing.file.device) {
                found = true;
                // Which layer file an overlay's file is needs its name.
                if (e.type == "overlay")
                    Unfollowed(name, "it is a file of the overlay on " + e.point + ", and no name leads to it", beneath);
                MountById(e.id, -1);
            }
        if (!found) Unfollowed(name, "the file system that holds it cannot be told", true);
    }

    // The device number of a mount's root folder, as the mount itself
    // shows it (a btrfs subvolume's own number); 0 when it cannot be told.
    uint64_t MountRootDevice(const MountEntry& e) {
        if (e.type != "btrfs") return 0;
        WalkFd fd(::open(e.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || MountIdOfDescriptor(fd.get()) != e.id || ::fstat(fd.get(), &st) != 0) return 0;
        return st.st_dev;
    }

    void AddFile(const FileIdentity& file, uint64_t offset, uint64_t length, const std::string& name, bool beneath) {
        StorageLink link;
        link.kind = StorageLink::Kind::File;
        link.file = file;
        link.offset = offset;
        link.length = length;
        link.name = name;
        Add(link, beneath);
    }

    void Unfollowed(const std::string& name, const std::string& why, bool beneath) {
        StorageLink link;
        link.kind = StorageLink::Kind::Unfollowed;
        link.name = name;
        link.why = why;
        Add(link, beneath);
    }

    void Add(const StorageLink& link, bool beneath) {
        std::vector<StorageLink>& list = beneath ? footprint.beneath : footprint.own;
        for (const StorageLink& l : list)
            if (l.kind == link.kind && l.device == link.device && l.file == link.file && l.offset == link.offset &&
                l.length == link.length && l.name == link.name)
                return;
        list.push_back(link);
    }

    // False when this layer was met before; a chain longer than any real
    // one ends as a layer that cannot be followed.
    bool Seen(char kind, uint64_t a, uint64_t b, uint64_t c) {
        if (seen_.size() >= 1024) {
            if (!tooLong_) Unfollowed("the storage", "it is stacked deeper than can be followed", true);
            tooLong_ = true;
            return false;
        }
        return seen_.insert({kind, a, b, c}).second;
    }

    const std::vector<MountEntry>& Mounts() {
        if (!mountsRead_) {
            mounts_ = ReadMountTable();
            mountsRead_ = true;
        }
        return mounts_;
    }

    std::set<std::tuple<char, uint64_t, uint64_t, uint64_t>> seen_;
    std::vector<MountEntry> mounts_;
    bool mountsRead_ = false;
    bool tooLong_ = false;
};

const StorageLink* FirstUnfollowed(const std::vector<StorageLink>& list) {
    for (const StorageLink& l : list)
        if (l.kind == StorageLink::Kind::Unfollowed) return &l;
    return nullptr;
}

}  // namespace

void Footprint::Add(const Footprint& other) {
    own.insert(own.end(), other.own.begin(), other.own.end());
    beneath.insert(beneath.end(), other.beneath.begin(), other.beneath.end());
}

Footprint FootprintOf(const std::string& path) { return FootprintOfRange(path, 0, 0); }

Footprint FootprintOfRange(const std::string& path, uint64_t offset, uint64_t length) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    ChainWalk walk;
    walk.Path(path, path, false, offset, length);
    return std::move(walk.footprint);
}

Footprint FootprintOfDescriptor(int fd) {
    if (fd < 0) return {};
    ChainWalk walk;
    walk.Descriptor(fd, std::string(), false);
    return std::move(walk.footprint);
}

std::vector<FileIdentity> FolderIdentitiesOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    std::vector<FileIdentity> out{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
    if (!S_ISDIR(st.st_mode)) return out;
    const std::optional<uint64_t> mount = MountIdOfDescriptor(fd);
    if (!mount) return out;
    const std::vector<MountEntry> table = ReadMountTable();
    const MountEntry* entry = FindMount(table, *mount);
    if (!entry || entry->type != "overlay") return out;
    std::string name;
    if (!NameInOverlay(*entry, PathOfDescriptor(fd), name)) return out;
    for (const FileIdentity& layer : OverlayLayerFolderIdentities(ParseOverlayLayers(entry->options), name))
        if (std::find(out.begin(), out.end(), layer) == out.end()) out.push_back(layer);
    return out;
}

std::vector<FileIdentity> FolderIdentities(const std::string& path) {
    WalkFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    return FolderIdentitiesOfDescriptor(fd.get());
}

Footprint FootprintOfDevice(uint64_t device) {
    ChainWalk walk;
    walk.Device(device, 0, 0, false);
    return std::move(walk.footprint);
}

std::optional<SharedStorage> SharedLink(const Footprint& target, const Footprint& source) {
    using How = SharedStorage::How;
    for (const std::vector<StorageLink>* list : {&target.own, &target.beneath})
        if (const StorageLink* l = FirstUnfollowed(*list)) return SharedStorage{How::TargetUnfollowed, *l};
    for (const std::vector<StorageLink>* list : {&source.own, &source.beneath})
        if (const StorageLink* l = FirstUnfollowed(*list)) return SharedStorage{How::SourceUnfollowed, *l};
    for (size_t i = 0; i < target.own.size(); ++i) {
        for (const StorageLink& s : source.own)
            if (SameData(target.own[i], s)) return SharedStorage{i == 0 ? How::Is : How::WritesInto, s};
        for (const StorageLink& s : source.beneath)
            if (SameData(target.own[i], s)) return SharedStorage{How::Holds, s};
    }
    for (const StorageLink& t : target.beneath)
        for (const StorageLink& s : source.own)
            if (SameData(t, s)) return SharedStorage{How::LiesOn, s};
    return std::nullopt;
}

WriteGuard::WriteGuard(Footprint source, std::vector<FileIdentity> refusedFolders)
    : source_(std::move(source)), folders_(std::move(refusedFolders)) {}

const std::string& WriteGuard::sharedName() const {
    static const std::string kNone;
    return shared_ ? shared_->link.name : kNone;
}

bool WriteGuard::Allows(int fd, const std::string& name) { return Check(fd, name, true); }

bool WriteGuard::AllowsMakingIn(int fd, const std::string& name) { return Check(fd, name, false); }

bool WriteGuard::Check(int fd, const std::string& name, bool folderRule) {
    if (refusal_ != Refusal::None) return false;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return true;  // nothing open: nothing to write
    const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (folderRule && S_ISDIR(st.st_mode)) {
        // The folder under any of its names: an overlay's folder is also
        // the layer folders it merges.
        for (const FileIdentity& folder : FolderIdentitiesOfDescriptor(fd))
            if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) {
                refusal_ = Refusal::Folder;
                refusedPath_ = name;
                return false;
            }
    }
    Footprint target;
    if (S_ISBLK(st.st_mode)) {
        target = FootprintOfDescriptor(fd);
    } else {
        StorageLink self;
        self.file = identity;
        self.name = name;
        target.own.push_back(self);
        const std::optional<uint64_t> mount = MountIdOfDescriptor(fd);
        auto known = mount ? beneath_.find(*mount) : beneath_.end();
        if (!mount) {
            ChainWalk walk;
            walk.Descriptor(fd, name, true);  // says the mount cannot be told
            target.beneath = std::move(walk.footprint.beneath);
        } else {
            if (known == beneath_.end()) {
                ChainWalk walk;
                walk.MountById(*mount, fd);
                known = beneath_.emplace(*mount, std::move(walk.footprint.beneath)).first;
                const std::vector<MountEntry> table = ReadMountTable();
                if (const MountEntry* entry = FindMount(table, *mount); entry && entry->type == "overlay")
                    overlays_.emplace(*mount, *entry);
            }
            target.beneath = known->second;
            // A file of an overlay is also the file of the layer that holds it.
            if (auto overlay = overlays_.find(*mount); overlay != overlays_.end() && !S_ISDIR(st.st_mode)) {
                ChainWalk walk;
                walk.LayerFileIn(overlay->second, PathOfDescriptor(fd), identity, 0, 0, name, false);
                target.own.insert(target.own.end(), walk.footprint.own.begin(), walk.footprint.own.end());
                target.beneath.insert(target.beneath.end(), walk.footprint.beneath.begin(),
                                      walk.footprint.beneath.end());
            }
        }
    }
    shared_ = SharedLink(target, source_);
    if (!shared_) return true;
    refusal_ = Refusal::Shared;
    refusedPath_ = name;
    return false;
}

}  // namespace velm
