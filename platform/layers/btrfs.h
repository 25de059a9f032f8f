#pragma once
// The devices a btrfs file system lies on (one or many): its ID asked of
// the file system through a descriptor in it (BTRFS_IOC_FS_INFO), and the
// devices sysfs lists for that ID (/sys/fs/btrfs/<fsid>/devices/).
#include <cstdint>
#include <vector>

namespace velm {

// False when they cannot be told.
bool BtrfsDevices(int fd, std::vector<uint64_t>& devices);

}  // namespace velm
