/*
 * Follows a FUSE mount whose source is a local path to a file that its server process holds open.
 * Servers are found by scanning each process's descriptors under the proc root for the FUSE
 * device, matched to the mount's connection through fdinfo. The files, block devices and folders
 * those servers hold are then compared by identity with the mount source. Where none matches, the
 * result says why the mount cannot be followed.
 */
#include "platform/layers/fuse.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/kernel_text.h"

namespace velm {
namespace {

constexpr unsigned kMiscMajor = 10, kFuseMinor = 229;

struct ServerFiles {
    bool serverSeen = false;
    std::vector<std::string> links;  // /proc/PID/fd/N of every file the servers hold
};

// The files held by the processes that serve the FUSE connection numbered
// connection. A kernel whose fdinfo does not name the connection makes
// every process that holds /dev/fuse a server.
ServerFiles FilesOfServers(unsigned connection) {
    ServerFiles out;
    const std::string proc = ProcRoot();
    std::error_code ec;
    for (std::filesystem::directory_iterator p(proc, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        // Only entries that begin with a digit are processes, so entries such as self are skipped.
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::vector<std::string> links;
        bool serves = false;
        std::error_code fe;
        for (std::filesystem::directory_iterator f(p->path() / "fd", fe), fend; !fe && f != fend; f.increment(fe)) {
            const std::string link = f->path().string();
            struct stat st {};
            // stat follows the descriptor link to what it is open on. A descriptor closed in the
            // meantime fails here and is skipped.
            if (::stat(link.c_str(), &st) != 0) continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(kMiscMajor, kFuseMinor)) {
                std::string info;
                ReadKernelFile(p->path().string() + "/fdinfo/" + f->path().filename().string(), info, 65536);
                const size_t at = info.find("fuse_connection:");
                // 16 is the length of "fuse_connection:", so strtoul reads the number that follows
                // the key.
                if (at == std::string::npos || std::strtoul(info.c_str() + at + 16, nullptr, 10) == connection)
                    serves = true;
            } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) {
                links.push_back(link);
            }
        }
        if (!serves) continue;
        out.serverSeen = true;
        out.links.insert(out.links.end(), links.begin(), links.end());
    }
    return out;
}

}  // namespace

FuseSource FollowFuseSource(const MountEntry& mount) {
    FuseSource out;
    if (mount.source.empty() || mount.source.front() != '/') return out;  // a remote share
    struct stat named {};
    const bool found = ::stat(mount.source.c_str(), &named) == 0;
    // The mount's minor number is passed as the connection number that fdinfo reports.
    const ServerFiles server = FilesOfServers(minor(mount.device));
    if (found)
        for (const std::string& link : server.links) {
            struct stat held {};
            // The same device and inode means the server holds the very file the source names. The
            // /proc link is kept as the path because it still reaches that file if the name is
            // later replaced.
            if (::stat(link.c_str(), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                out.kind = FuseSource::Kind::Local;
                out.path = link;
                return out;
            }
        }
    out.kind = FuseSource::Kind::Unfollowed;
    // The reasons are: no server was seen; the source exists but no held file is it; or the source
    // path is gone.
    out.why = !server.serverSeen ? "the program that serves it cannot be seen"
              : found            ? mount.source + " is no longer what it reads"
                                 : mount.source + " no longer leads to what it reads";
    return out;
}

}  // namespace velm
