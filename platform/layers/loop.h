#pragma once
// What a loop device reads and writes, as the kernel holds it
// (LOOP_GET_STATUS64): its backing file's identity, the offset it maps from
// and its size limit. The name sysfs prints for the file is only a name: a
// file renamed, replaced, removed or with a path longer than a page is
// still known by its identity, and the name is used only where it still
// leads to that very file.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"

namespace velm {

struct LoopBacking {
    FileIdentity file;        // the backing file's device and inode
    uint64_t offset = 0;      // the byte of the file the loop's first byte is
    uint64_t sizeLimit = 0;   // bytes it maps; 0 for up to the file's end
    std::string name;         // the file's path, "" when no name leads to it now
    bool blockDevice = false; // the backing file is a block device node...
    uint64_t device = 0;      // ...numbered this
    std::optional<uint64_t> mountId;  // the mount the named file lies in, when the name leads to it
};

enum class LoopState {
    NotLoop,     // no loop device
    Detached,    // a loop device with no backing file
    Backed,      // the backing is known
    Unreadable,  // a loop device whose status cannot be asked (no access to its node)
};

LoopState ReadLoopBacking(uint64_t device, LoopBacking& backing);
// The name sysfs prints for a loop device's backing file, for display
// ("" when it has none or the name cannot be read).
std::string LoopBackingName(uint64_t device);

}  // namespace velm
