/*
 * Lists the device numbers of the entries under the device's sysfs slaves folder; a missing
 * folder, an iteration error or an unreadable dev file gives fewer or no members, never a failure.
 */
#include "platform/layers/mapped.h"

#include <filesystem>

#include "platform/kernel_text.h"

namespace velm {

std::vector<uint64_t> MemberDevices(uint64_t device) {
    std::vector<uint64_t> members;
    const std::string folder = SysfsBlockFolder(device);
    if (folder.empty()) return members;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder + "/slaves", ec), end; !ec && it != end; it.increment(ec)) {
        uint64_t member = 0;
        if (ReadKernelDeviceNumber(it->path().string() + "/dev", member)) members.push_back(member);
    }
    return members;
}

}  // namespace velm
