#include "platform/layers/partition.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/kernel_text.h"

namespace velm {

namespace {

bool IsPartitionFolder(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && ::stat((folder + "/partition").c_str(), &st) == 0;
}

// The place of the partition whose sysfs folder is folder on disk; its
// length 0 when the kernel gives no usable start and size.
PartitionPlace PlaceIn(const std::string& folder, uint64_t disk) {
    PartitionPlace place;
    place.disk = disk;
    // sysfs counts both in 512-byte units, whatever the disk's sector size.
    uint64_t start = 0, size = 0;
    if (ReadKernelNumber(folder + "/start", start) && ReadKernelNumber(folder + "/size", size) &&
        start < (UINT64_MAX >> 10) && size < (UINT64_MAX >> 10) && size > 0) {
        place.offset = start * 512;
        place.length = size * 512;
    }
    return place;
}

}  // namespace

std::optional<PartitionPlace> PartitionOfDevice(uint64_t device) {
    const std::string folder = SysfsBlockFolder(device);
    if (!IsPartitionFolder(folder)) return std::nullopt;
    uint64_t disk = 0;
    if (!ReadKernelDeviceNumber(std::filesystem::path(folder).parent_path().string() + "/dev", disk))
        return std::nullopt;
    return PlaceIn(folder, disk);
}

std::vector<PartitionPlace> PartitionsOfDisk(uint64_t disk) {
    std::vector<PartitionPlace> partitions;
    const std::string folder = SysfsBlockFolder(disk);
    if (folder.empty() || IsPartitionFolder(folder)) return partitions;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string child = it->path().string();
        if (!IsPartitionFolder(child)) continue;
        const PartitionPlace place = PlaceIn(child, disk);
        if (place.length > 0) partitions.push_back(place);
    }
    return partitions;
}

}  // namespace velm
