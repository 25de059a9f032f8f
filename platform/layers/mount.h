#pragma once
// The mount table as the kernel keeps it (/proc/self/mountinfo), and which
// mount a descriptor lies in, by the mount's ID: a file system's device
// number does not identify it (btrfs gives every subvolume a number of its
// own, which the table never lists).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {

struct MountEntry {
    uint64_t id = 0;
    uint64_t device = 0;   // the file system's number (major:minor)
    std::string root;      // the folder of the file system mounted there
    std::string point;     // where it is mounted
    std::string type;      // "ext4", "btrfs", "overlay", "fuse.sshfs" ...
    std::string source;    // what the file system says it reads (a name only)
    std::string options;   // the file system's own options, as the table escapes them
};

// The table; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();
// The table's octal escapes ("\040" for a space) undone.
std::string UnescapeMountText(const std::string& text);

// The ID of the mount fd lies in (statx, else the descriptor's fdinfo).
std::optional<uint64_t> MountIdOfDescriptor(int fd);
const MountEntry* FindMount(const std::vector<MountEntry>& table, uint64_t id);

}  // namespace velm
