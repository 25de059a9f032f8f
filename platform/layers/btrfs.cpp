/*
 * Lists the block devices a btrfs file system lies on. Its ID is fetched with an ioctl on a
 * descriptor and written as the hyphenated UUID text that names its sysfs folder. Each entry of
 * that folder's devices list then gives one device number.
 */
#include "platform/layers/btrfs.h"

#include <linux/btrfs.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <filesystem>

#include "platform/kernel_text.h"

namespace velm {

bool BtrfsDevices(int fd, std::vector<uint64_t>& devices) {
    devices.clear();
    btrfs_ioctl_fs_info_args info {};
    if (fd < 0 || ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return false;
    char id[40];
    const unsigned char* u = info.fsid;
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                  u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    std::error_code ec;
    const std::string folder = SysfsRoot() + "/fs/btrfs/" + id + "/devices";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        uint64_t device = 0;
        // A single unreadable dev file fails the whole answer, since a partial list would leave a
        // device unseen.
        if (!ReadKernelDeviceNumber(it->path().string() + "/dev", device)) return false;
        devices.push_back(device);
    }
    return !ec && !devices.empty();
}

}  // namespace velm
