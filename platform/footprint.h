#pragma once
// What a path's data rests on, followed to the end by what the kernel says
// identifies each layer, so that a write can be told to reach what the
// source reads however many layers lie between them. One chain walk; each
// kind of layer has its reader in platform/layers/: the mount a descriptor
// lies in (by mount ID), a btrfs file system's devices, an overlay's
// folders, a FUSE mount's source held by its server, a partition's range of
// its disk, a loop device's backing file and range (LOOP_GET_STATUS64), the
// members of a mapped device. A local layer that cannot be followed is kept
// as such, and no write is allowed through it. $VELM_SYSFS_ROOT and
// $VELM_PROC_ROOT relocate /sys and /proc.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/layers/mount.h"

namespace velm {

// One thing data rests on: a file (by identity), a block device (by
// number), or a layer that could not be followed.
struct StorageLink {
    enum class Kind { File, Device, Unfollowed };
    Kind kind = Kind::File;
    FileIdentity file;    // a File
    uint64_t device = 0;  // a Device: its number (major:minor)
    // The bytes of the file or device in question: from offset on, length
    // of them (0: up to its end). A partition is a range of its disk, a loop
    // device a range of its backing file.
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string name;  // as the user knows it: a path, "/dev/loop3"
    std::string why;   // Unfollowed: why it cannot be followed
};

struct Footprint {
    // The path's own data: the file itself, or a device with everything it
    // reads and writes through (a partition's disk, a loop device's backing
    // file, the members of a mapped device, and theirs).
    std::vector<StorageLink> own;
    // What holds the files among them: the file systems they lie in, from
    // their mounts down the same chain. A write into another file of such a
    // file system does not reach them; a write onto its device does.
    std::vector<StorageLink> beneath;

    void Add(const Footprint& other);
    bool Empty() const { return own.empty() && beneath.empty(); }
};

// The footprint of what path names (links followed); empty when nothing is
// there. A remote or memory file system ends the chain (nothing local lies
// beneath it); a local layer that cannot be followed is an Unfollowed link.
Footprint FootprintOf(const std::string& path);
// The same for part of what path names: a file's or a device's bytes from
// offset on, length of them (0: up to its end), as a source that reads only
// a range of its disk (or of the file standing in for one) rests on it.
Footprint FootprintOfRange(const std::string& path, uint64_t offset, uint64_t length);
// The footprint of what fd is open on.
Footprint FootprintOfDescriptor(int fd);
// The footprint of the block device numbered device (major:minor).
Footprint FootprintOfDevice(uint64_t device);

// Where a write through a target meets what the source reads.
struct SharedStorage {
    enum class How {
        Is,          // the target's own data is what the source reads
        WritesInto,  // the target writes through its chain into what the source reads
        LiesOn,      // the target lies on what the source reads
        Holds,       // the target writes into what the source's files lie on
        TargetUnfollowed,  // the target rests on a layer that cannot be followed
        SourceUnfollowed,  // the source does
    };
    How how = How::Is;
    StorageLink link;  // the source's link (or the layer that cannot be followed)
};

// A folder's identity and, where it is an overlay's folder, those of the
// layer folders the overlay merges there: the one folder under each of its
// names (only the first where the descriptor is no folder).
std::vector<FileIdentity> FolderIdentities(const std::string& path);
std::vector<FileIdentity> FolderIdentitiesOfDescriptor(int fd);

// Whether a write through target could change what source reads, and how.
// A write reaches its own data and the file systems and devices beneath it;
// what the source reads is its own data, and its files also through a write
// onto a device or file beneath them (a write into a file system beside
// them does not reach them). Two parts of one file or device meet only
// where their ranges overlap. Where either chain has a layer that cannot be
// followed, nothing can be shown safe: that is the answer.
std::optional<SharedStorage> SharedLink(const Footprint& target, const Footprint& source);

// The check that every file and folder a save or an imaging run opens for
// writing passes by its descriptor, before its first byte: what it is open on
// shares nothing with the source, and it is none of the refused folders.
// The first refusal is kept for the message that stops the job. One guard
// serves one job on one thread.
class WriteGuard {
public:
    enum class Refusal { None, Shared, Folder };
    WriteGuard() = default;
    WriteGuard(Footprint source, std::vector<FileIdentity> refusedFolders);
    // True when fd may be written; name is the path the user knows it by.
    bool Allows(int fd, const std::string& name);
    // True when a new entry may be made in the folder fd: what it rests on
    // shares nothing with the source (a refused folder may hold new folders).
    bool AllowsMakingIn(int fd, const std::string& name);

    Refusal refusal() const { return refusal_; }
    const std::string& refusedPath() const { return refusedPath_; }
    const std::optional<SharedStorage>& shared() const { return shared_; }
    const std::string& sharedName() const;

private:
    bool Check(int fd, const std::string& name, bool folderRule);

    Footprint source_;
    std::vector<FileIdentity> folders_;
    // What lies beneath each mount met, learnt once per job, and the
    // overlays among them.
    std::map<uint64_t, std::vector<StorageLink>> beneath_;
    std::map<uint64_t, MountEntry> overlays_;
    Refusal refusal_ = Refusal::None;
    std::string refusedPath_;
    std::optional<SharedStorage> shared_;
};

}  // namespace velm
