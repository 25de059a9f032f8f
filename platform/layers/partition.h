#pragma once
// A partition is a range of its whole disk: the kernel's start and size of
// it (sysfs), so that two partitions of one disk meet only where they overlap.
#include <cstdint>
#include <optional>
#include <vector>

namespace velm {

struct PartitionPlace {
    uint64_t disk = 0;    // the whole disk's device number
    uint64_t offset = 0;  // where the partition starts on it, in bytes
    uint64_t length = 0;  // its size in bytes; 0 when unknown (taken as up to the disk's end)
};

// Where the partition numbered device lies; none when it is no partition.
std::optional<PartitionPlace> PartitionOfDevice(uint64_t device);
// The partitions of the whole disk numbered disk whose place the kernel
// knows, in no particular order; none for a partition or a device that has
// no partitions.
std::vector<PartitionPlace> PartitionsOfDisk(uint64_t disk);

}  // namespace velm
