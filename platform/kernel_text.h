#pragma once
// The small text files of /proc and /sys, read without ever throwing: a file
// that cannot be read (gone, refused, or a value the kernel cannot print,
// such as a path longer than a page) is reported as such, never as text.
// $VELM_SYSFS_ROOT and $VELM_PROC_ROOT relocate /sys and /proc.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velm {

std::string SysfsRoot();
std::string ProcRoot();

// The whole file, up to limit bytes; false when it cannot be read.
bool ReadKernelFile(const std::string& path, std::string& text, size_t limit = size_t(1) << 24);
// The file's first line as the kernel wrote it (only its newline taken
// off: a name may end in spaces); false when it cannot be read.
bool ReadKernelLine(const std::string& path, std::string& line);
// A decimal number, or a device number written "major:minor".
bool ReadKernelNumber(const std::string& path, uint64_t& value);
bool ReadKernelDeviceNumber(const std::string& path, uint64_t& device);

// The sysfs folder of the block device numbered device (its links
// resolved), "" when it has none.
std::string SysfsBlockFolder(uint64_t device);
// "7:3", as the kernel writes a device number.
std::string DeviceNumberText(uint64_t device);

}  // namespace velm
