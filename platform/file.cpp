#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace velm {
namespace {

// One system call moves at most this much, so that a count always fits ssize_t.
constexpr size_t kMaxTransfer = size_t(1) << 30;

}  // namespace

int64_t ReadFileAt(int fd, void* buffer, size_t length, uint64_t offset) {
    if (fd < 0) return -1;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        // A position that off_t cannot hold lies past every file.
        if (offset > static_cast<uint64_t>(INT64_MAX) - done) break;
        const size_t want = std::min(length - done, kMaxTransfer);
        const ssize_t n = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool WriteFileAt(int fd, const void* buffer, size_t length, uint64_t offset) {
    if (fd < 0) return false;
    const char* data = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        if (offset > static_cast<uint64_t>(INT64_MAX) - done) return false;
        const size_t want = std::min(length - done, kMaxTransfer);
        const ssize_t n = ::pwrite(fd, data + done, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a write that makes no progress is a failure
        done += static_cast<size_t>(n);
    }
    return true;
}

size_t WriteFile(int fd, const void* buffer, size_t length) {
    if (fd < 0) return 0;
    const char* data = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, std::min(length - done, kMaxTransfer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool FlushFile(int fd) { return fd >= 0 && ::fdatasync(fd) == 0; }

bool CloseFile(int fd) { return fd >= 0 && ::close(fd) == 0; }

int64_t SeekFile64(int fd, int64_t distance, int whence) {
    const off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

File::File(int fd) : fd_(fd < 0 ? -1 : fd) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        kind_ = FileKind::Regular;
        size_ = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        kind_ = FileKind::BlockDevice;
        if (::ioctl(fd_, BLKGETSIZE64, &size_) != 0) size_ = 0;
    }
}

File::File(File&& other) noexcept : fd_(other.fd_), kind_(other.kind_), size_(other.size_) {
    other.fd_ = -1;
    other.kind_ = FileKind::Other;
    other.size_ = 0;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        std::swap(fd_, other.fd_);
        std::swap(kind_, other.kind_);
        std::swap(size_, other.size_);
    }
    return *this;
}

bool File::Skip(uint64_t bytes) const {
    return bytes <= static_cast<uint64_t>(INT64_MAX) && SeekFile64(fd_, static_cast<int64_t>(bytes), SEEK_CUR) >= 0;
}

bool SetFileLength(int fd, uint64_t length) {
    return fd >= 0 && length <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool File::Truncate(uint64_t length) const { return SetFileLength(fd_, length); }

bool File::Close() {
    if (fd_ < 0) return true;
    const bool closed = CloseFile(fd_);
    fd_ = -1;
    kind_ = FileKind::Other;
    size_ = 0;
    return closed;
}

File OpenReadOnly(const std::string& path, FileKinds kinds) {
    if (path.empty() || path.find('\0') != std::string::npos) return File();
    if (kinds == FileKinds::Any) return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const bool wanted = file.Kind() == FileKind::Regular ||
                        (file.Kind() == FileKind::BlockDevice && kinds == FileKinds::RegularOrBlockDevice);
    if (!wanted) return File();
    const int flags = ::fcntl(file.Descriptor(), F_GETFL);
    if (flags >= 0) ::fcntl(file.Descriptor(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

int CreateFileNoFollow(const std::string& path, bool exclusive) {
    // O_NONBLOCK keeps a pipe standing at path from blocking the open; it is
    // cleared again once the entry is known to be a regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (::fcntl(fd, F_SETFL, 0) != 0 || (!exclusive && ::ftruncate(fd, 0) != 0)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool PathEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool MakeWritable(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
}

bool SetLastWriteTime(const std::string& path, const timespec& lastWrite) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = lastWrite;
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace velm
