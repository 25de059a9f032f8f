#pragma once
// Disks that must never take an image, made real for a test: the block
// device that holds "/", and a loop device with a mounted file system.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/fixtures.h"

namespace velm::test {

// The whole-disk block device that holds "/" (its sysfs name), or "".
inline std::string RootDiskNode() {
    struct stat st {};
    if (::stat("/", &st) != 0) return {};
    std::error_code ec;
    const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::filesystem::path real = std::filesystem::canonical(link, ec);
    if (ec) return {};
    if (std::filesystem::exists(real / "partition")) real = real.parent_path();
    const std::string node = "/dev/" + real.filename().string();
    return FileExists(node) ? node : std::string();
}

// A loop device with a mounted ext4 file system, made and mounted here.
class MountedLoop {
public:
    explicit MountedLoop(const std::string& folder) {
        if (::geteuid() != 0 || !HaveTool("losetup") || !HaveTool("mkfs.ext4")) {
            why = "needs root, losetup and mkfs.ext4";
            return;
        }
        backing_ = folder + "/loop.img";
        MakeSparseFile(backing_, 8 << 20);
        ToolResult lo = RunTool({"losetup", "-f", "--show", backing_});
        if (lo.exitCode != 0) {
            why = "no loop device: " + lo.output;
            return;
        }
        device = lo.output.substr(0, lo.output.find('\n'));
        mountPoint_ = folder + "/mnt";
        ::mkdir(mountPoint_.c_str(), 0755);
        if (RunTool({"mkfs.ext4", "-q", device}).exitCode != 0 || RunTool({"mount", device, mountPoint_}).exitCode != 0) {
            why = "this machine does not mount a loop device";
            return;
        }
        mounted_ = true;
    }
    ~MountedLoop() {
        if (mounted_) RunTool({"umount", mountPoint_});
        if (!device.empty()) RunTool({"losetup", "-d", device});
    }
    std::string why, device;

private:
    std::string backing_, mountPoint_;
    bool mounted_ = false;
};

// A loop device attached read-only (losetup -r) over a file of bytes.
class ReadOnlyLoop {
public:
    ReadOnlyLoop(const std::string& folder, const std::string& bytes) {
        if (::geteuid() != 0 || !HaveTool("losetup")) {
            why = "needs root and losetup";
            return;
        }
        backing = folder + "/readonly.img";
        WriteFileBytes(backing, bytes);
        ToolResult lo = RunTool({"losetup", "-f", "--show", "-r", backing});
        if (lo.exitCode != 0) {
            why = "no loop device: " + lo.output;
            return;
        }
        device = lo.output.substr(0, lo.output.find('\n'));
    }
    ~ReadOnlyLoop() {
        if (!device.empty()) RunTool({"losetup", "-d", device});
    }
    std::string why, device, backing;
};

}  // namespace velm::test
