#include "platform/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velm {
namespace {

// A removal never goes deeper than this: the program makes two levels.
constexpr int kMaxRemovalDepth = 32;

struct PrivateFolder {
    std::mutex mutex;
    bool made = false;
    std::string path;
    int fd = -1;
    std::atomic<unsigned> nextSubfolder{1};
};

PrivateFolder& Private() {
    static PrivateFolder folder;
    return folder;
}

std::string UserTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

void MakeFolder(PrivateFolder& f) {
    f.made = true;
    std::string pattern = UserTempFolder() + "/velm-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name no one could guess.
    if (!::mkdtemp(buffer.data())) return;
    int fd = ::open(buffer.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::rmdir(buffer.data());
        return;
    }
    f.path = buffer.data();
    f.fd = fd;
    std::atexit(RemovePrivateTempFolder);
}

// Empties the folder of fd (which it closes), never following a link.
void EmptyFolder(int fd, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxRemovalDepth) continue;
            int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) EmptyFolder(child, depth + 1);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::closedir(dir);  // closes fd
}

}  // namespace

const std::string& PrivateTempFolderPath() {
    PrivateFolder& f = Private();
    std::lock_guard lock(f.mutex);
    if (!f.made) MakeFolder(f);
    return f.path;
}

int PrivateTempFolderFd() {
    PrivateFolder& f = Private();
    std::lock_guard lock(f.mutex);
    if (!f.made) MakeFolder(f);
    return f.fd;
}

Folder MakePrivateSubfolder(std::string& path) {
    const int parent = PrivateTempFolderFd();
    const std::string& parentPath = PrivateTempFolderPath();
    if (parent < 0) return Folder();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = std::to_string(Private().nextSubfolder++);
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return Folder();
        }
        Folder folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.IsOpen()) path = parentPath + "/" + name;
        return folder;
    }
    return Folder();
}

void RemovePrivateTempFolder() {
    PrivateFolder& f = Private();
    std::lock_guard lock(f.mutex);
    if (f.fd < 0) return;
    EmptyFolder(f.fd, 0);
    f.fd = -1;
    ::rmdir(f.path.c_str());
    f.path.clear();
}

}  // namespace velm
