#include "platform/layers/partition.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/kernel_text.h"

namespace velm {

std::optional<PartitionPlace> PartitionOfDevice(uint64_t device) {
    const std::string folder = SysfsBlockFolder(device);
    struct stat st {};
    if (folder.empty() || ::stat((folder + "/partition").c_str(), &st) != 0) return std::nullopt;
    PartitionPlace place;
    const std::string disk = std::filesystem::path(folder).parent_path().string();
    if (!ReadKernelDeviceNumber(disk + "/dev", place.disk)) return std::nullopt;
    // sysfs counts both in 512-byte units, whatever the disk's sector size.
    uint64_t start = 0, size = 0;
    if (ReadKernelNumber(folder + "/start", start) && ReadKernelNumber(folder + "/size", size) &&
        start < (UINT64_MAX >> 10) && size < (UINT64_MAX >> 10) && size > 0) {
        place.offset = start * 512;
        place.length = size * 512;
    }
    return place;
}

}  // namespace velm
