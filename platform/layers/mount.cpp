/*
 * Parses mountinfo into entries, undoing its octal escapes in root, point and source, and finds
 * the mount a descriptor lies in by its mount ID, from statx first and the descriptor's fdinfo
 * after. FindMount then looks that ID up in a table ReadMountTable gave.
 */
#include "platform/layers/mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/kernel_text.h"

namespace velm {

std::string UnescapeMountText(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash followed by three digits is read as octal: "\040" gives 32, a space; any
        // other backslash is kept as it is.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> table;
    std::string text;
    if (!ReadKernelFile(ProcRoot() + "/self/mountinfo", text)) return table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        // The optional fields vary in number, so the "-" separator is sought from index 6 on; a
        // line with no type and source after it, or an unreadable major:minor, is skipped.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        unsigned ma = 0, mi = 0;
        if (dash + 2 >= f.size() || std::sscanf(f[2].c_str(), "%u:%u", &ma, &mi) != 2) continue;
        MountEntry e;
        e.id = std::strtoull(f[0].c_str(), nullptr, 10);
        e.device = makedev(ma, mi);
        e.root = UnescapeMountText(f[3]);
        e.point = UnescapeMountText(f[4]);
        e.type = f[dash + 1];
        e.source = UnescapeMountText(f[dash + 2]);
        // The super options may be absent, leaving options empty.
        if (dash + 3 < f.size()) e.options = f[dash + 3];
        table.push_back(std::move(e));
    }
    return table;
}

std::optional<uint64_t> MountIdOfDescriptor(int fd) {
    if (fd < 0) return std::nullopt;
    // The kernel's statx layout, whichever header defines the structure
    // here (the C library's predates the mount ID): the mask is the first
    // word, the mount ID the 64-bit field at byte 144.
    constexpr unsigned kMountIdMask = 0x1000;  // STATX_MNT_ID
    alignas(8) unsigned char sx[256] = {};
    // An empty path with AT_EMPTY_PATH stats fd itself; the mask is checked because a kernel
    // without mount IDs in statx leaves that bit clear.
    if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kMountIdMask, sx) == 0) {
        uint32_t mask = 0;
        uint64_t id = 0;
        std::memcpy(&mask, sx, sizeof mask);
        std::memcpy(&id, sx + 144, sizeof id);
        if (mask & kMountIdMask) return id;
    }
    std::string info;
    if (!ReadKernelFile(ProcRoot() + "/self/fdinfo/" + std::to_string(fd), info, 65536)) return std::nullopt;
    const size_t at = info.find("mnt_id:");
    if (at == std::string::npos) return std::nullopt;
    // strtoull skips the blanks after the key.
    return std::strtoull(info.c_str() + at + 7, nullptr, 10);
}

const MountEntry* FindMount(const std::vector<MountEntry>& table, uint64_t id) {
    // The first entry with the ID wins; the pointer lives only as long as table does.
    for (const MountEntry& e : table)
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace velm
