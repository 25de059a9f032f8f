/*
 * Finds, makes and checks the per-user private folder inside the temporary folder, working through
 * descriptors so that the name is looked up only once per step. OpenPrivateTempFolder opens the
 * base, opens or makes the folder without following links, then checks its type, owner and mode.
 * ClearPrivateTempName then removes an earlier file at a name inside that folder.
 */
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velm {
namespace {

std::string UserTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is not an absolute path is ignored in favour of "/tmp".
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

std::string PrivateFolderName() { return "velm-" + std::to_string(::geteuid()); }

constexpr int kPrivateFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string PrivateTempFolderPath() {
    const std::string base = UserTempFolder();
    // With a base of "/" this gives "/velm-1000" for user number 1000, not "//velm-1000".
    return (base == "/" ? "" : base) + "/" + PrivateFolderName();
}

Folder OpenPrivateTempFolder() {
    // The temporary folder itself is the user's choice: a link to it is followed.
    const Folder base(::open(UserTempFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.IsOpen()) return Folder();
    const std::string name = PrivateFolderName();
    // O_NOFOLLOW: a link planted at the name (another user may write into
    // the temporary folder) is refused, never entered.
    int fd = ::openat(base.Descriptor(), name.c_str(), kPrivateFolderFlags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means another process made the folder between the two calls; the open that
        // follows still checks it.
        if (::mkdirat(base.Descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST) return Folder();
        fd = ::openat(base.Descriptor(), name.c_str(), kPrivateFolderFlags);
    }
    Folder folder(fd);
    if (!folder.IsOpen()) return Folder();
    struct stat st {};
    // Refuses anything but a folder owned by the effective user.
    if (::fstat(folder.Descriptor(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Folder();
    // Any group or other permission bit is cleared; a folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.Descriptor(), 0700) != 0) return Folder();
    return folder;
}

bool ClearPrivateTempName(const Folder& folder, const std::string& name) {
    if (!folder.IsOpen() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    struct stat st {};
    // The link itself is examined, not its target; nothing at the name counts as already clear.
    if (::fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlinkat(folder.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace velm
