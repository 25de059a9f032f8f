/*
 * Reads the small text files of /proc and /sys into strings using raw open and read, so every
 * failure comes back as false rather than an exception. The number readers build on
 * ReadKernelLine, which builds on ReadKernelFile. SysfsBlockFolder turns a device number into its
 * sysfs folder under the root that can be relocated.
 */
#include "platform/kernel_text.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/process.h"

namespace velm {

std::string SysfsRoot() { return EnvironmentOr("VELM_SYSFS_ROOT", "/sys"); }
std::string ProcRoot() { return EnvironmentOr("VELM_PROC_ROOT", "/proc"); }

bool ReadKernelFile(const std::string& path, std::string& text, size_t limit) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    bool ok = true;
    // The limit is checked before each read, so the text can run past it by up to one buffer (8192
    // bytes) before the loop stops.
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried. Any other error marks failure, and zero bytes means the
        // end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Partial text is dropped on failure, so a caller never sees half a value.
    if (!ok) text.clear();
    return ok;
}

bool ReadKernelLine(const std::string& path, std::string& line) {
    if (!ReadKernelFile(path, line, 65536)) return false;
    const size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    return true;
}

bool ReadKernelNumber(const std::string& path, uint64_t& value) {
    std::string text;
    if (!ReadKernelLine(path, text) || text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Digits are read up to the first character that is not one, so "42 kB" gives 42. No digits at
    // all, or a value too large for the type, fails.
    if (errno != 0 || end == text.c_str()) return false;
    value = v;
    return true;
}

bool ReadKernelDeviceNumber(const std::string& path, uint64_t& device) {
    std::string text;
    unsigned ma = 0, mi = 0;
    // "259:3" gives major 259 and minor 3. Text without the colon or the second number fails.
    if (!ReadKernelLine(path, text) || std::sscanf(text.c_str(), "%u:%u", &ma, &mi) != 2) return false;
    device = makedev(ma, mi);
    return true;
}

std::string DeviceNumberText(uint64_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string SysfsBlockFolder(uint64_t device) {
    std::error_code ec;
    // canonical follows the dev/block link to the device's real folder. A missing entry sets ec
    // and yields "".
    const std::filesystem::path folder =
        std::filesystem::canonical(SysfsRoot() + "/dev/block/" + DeviceNumberText(device), ec);
    return ec ? std::string() : folder.string();
}

}  // namespace velm
