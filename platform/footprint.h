#pragma once
// What a path's data rests on, followed to the end, so that a write can be
// told to reach what the source reads however many layers lie between them:
// the mount that holds a file (from the mount table: its device, or for a
// FUSE file system the file or device it reads), a partition's whole disk
// and a whole disk's partitions, a loop device's backing file (the part of it
// the loop maps), the members of a device-mapper or md device, and each of
// those again. $VELM_SYSFS_ROOT and $VELM_PROC_ROOT relocate /sys and /proc.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velm {

// One thing data rests on: a file (by identity) or a block device (by number).
struct StorageLink {
    enum class Kind { File, Device };
    Kind kind = Kind::File;
    FileIdentity file;    // a File
    uint64_t device = 0;  // a Device: its number (major:minor)
    // A File reached through a loop device: the bytes of it the loop maps,
    // from offset on, length of them (0: up to its end).
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string name;  // as the user knows it: a path, "/dev/loop3"
};

struct Footprint {
    // The path's own data: the file itself, or a device with everything it
    // reads and writes through (its whole disk and partitions, a loop
    // device's backing file, the members of a mapped device, and theirs).
    std::vector<StorageLink> own;
    // What holds the files among them: the file systems they lie in, from
    // their mounts down the same chain. A write into another file of such a
    // file system does not reach them; a write onto its device does.
    std::vector<StorageLink> beneath;

    void Add(const Footprint& other);
    bool Empty() const { return own.empty() && beneath.empty(); }
};

// The footprint of what path names (links followed); empty when nothing is
// there. Where the chain cannot be followed (a FUSE or network file system
// whose source is no local file or device, a memory file system, a loop
// device whose backing file is gone), it ends there.
Footprint FootprintOf(const std::string& path);
// The footprint of what fd is open on.
Footprint FootprintOfDescriptor(int fd);
// The footprint of the block device numbered device (major:minor).
Footprint FootprintOfDevice(uint64_t device);

// Whether a write through target could change what source reads, and where:
// the source's link that they share, or none. A write reaches its own data
// and the file systems and devices beneath it; what the source reads is its
// own data, and its files also through a write onto a device or file
// beneath them (a write into a file system beside them does not reach them).
std::optional<StorageLink> SharedLink(const Footprint& target, const Footprint& source);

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

    Refusal refusal() const { return refusal_; }
    const std::string& refusedPath() const { return refusedPath_; }
    const std::string& sharedName() const { return sharedName_; }

private:
    Footprint source_;
    std::vector<FileIdentity> folders_;
    // What lies beneath each file system met, learnt once per job.
    std::map<uint64_t, std::vector<StorageLink>> beneath_;
    Refusal refusal_ = Refusal::None;
    std::string refusedPath_, sharedName_;
};

}  // namespace velm
