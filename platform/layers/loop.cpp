/*
 * Reads a loop device's backing through its /dev node, which is opened only once fstat shows it is
 * the same block device, and asks LOOP_GET_STATUS64 on it for the backing file's device, inode,
 * offset and size limit. The sysfs backing_file name is kept only where opening it reaches that
 * same device and inode; only then are its mount ID and block number read.
 */
#include "platform/layers/loop.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/kernel_text.h"
#include "platform/layers/mount.h"
#include "platform/process.h"

namespace velm {
namespace {

constexpr unsigned kLoopMajor = 7;

// The device number the kernel encodes into lo_device (its "huge" encoding).
uint64_t DecodeLoopDevice(uint64_t encoded) {
    // Undoes the huge encoding: major in bits 8-19, the minor's low byte in bits 0-7 and its upper
    // bits from bit 20. Major 7 minor 300 arrives as 0x10072c: ma = 7, mi = 0x2c | 0x100 = 300.
    const unsigned ma = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const unsigned mi = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(ma, mi);
}

// The device's node under /dev, opened and checked to be that device.
int OpenLoopNode(uint64_t device, const std::string& folder) {
    std::string uevent;
    if (!ReadKernelFile(folder + "/uevent", uevent, 65536)) return -1;
    const size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos) return -1;
    const size_t end = uevent.find('\n', at);
    const std::string name = uevent.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    // A name holding ".." is refused, so only a node within the /dev root (VELM_DEV_ROOT when set)
    // is opened.
    if (name.empty() || name.find("..") != std::string::npos) return -1;
    const int fd = ::open((EnvironmentOr("VELM_DEV_ROOT", "/dev") + "/" + name).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // A node that is no block device or has another number is closed; a failed open returns its
    // -1.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string LoopBackingName(uint64_t device) {
    const std::string folder = SysfsBlockFolder(device);
    std::string name;
    if (folder.empty() || !ReadKernelLine(folder + "/loop/backing_file", name)) return {};
    return name;
}

LoopState ReadLoopBacking(uint64_t device, LoopBacking& backing) {
    backing = LoopBacking{};
    const std::string folder = SysfsBlockFolder(device);
    if (major(device) != kLoopMajor ||
        (!folder.empty() && std::filesystem::path(folder).filename().string().rfind("loop", 0) != 0))
        return LoopState::NotLoop;
    const int fd = folder.empty() ? -1 : OpenLoopNode(device, folder);
    if (fd < 0) return LoopState::Unreadable;
    loop_info64 info {};
    const int result = ::ioctl(fd, LOOP_GET_STATUS64, &info);
    // errno is kept before close can change it; ENXIO is the kernel's answer for a loop with
    // nothing attached.
    const int error = errno;
    ::close(fd);
    if (result != 0) return error == ENXIO ? LoopState::Detached : LoopState::Unreadable;
    backing.file = {DecodeLoopDevice(info.lo_device), info.lo_inode};
    backing.offset = info.lo_offset;
    backing.sizeLimit = info.lo_sizelimit;
    // The name, where it still leads to the file the loop holds.
    const std::string name = LoopBackingName(device);
    // O_PATH needs no read right; the identity check keeps a renamed or replaced name out of
    // backing.
    const int file = name.empty() ? -1 : ::open(name.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    if (file >= 0 && ::fstat(file, &st) == 0 && static_cast<uint64_t>(st.st_dev) == backing.file.device &&
        static_cast<uint64_t>(st.st_ino) == backing.file.inode) {
        backing.name = name;
        backing.mountId = MountIdOfDescriptor(file);
        if (S_ISBLK(st.st_mode)) {
            backing.blockDevice = true;
            backing.device = st.st_rdev;
        }
    }
    if (file >= 0) ::close(file);
    return LoopState::Backed;
}

}  // namespace velm
