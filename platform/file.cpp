/*
 * Wraps Linux system calls for the program's file work: reading and writing by offset in pieces
 * that retry on EINTR, kernel-side copies, and page-aligned zeroed buffers (IoBuffer). New files
 * are made through CreateFileAt, which refuses links, non-regular files and any file listed in a
 * keep list or rejected by a WriteGuard before it cuts anything. Folder holds a folder descriptor,
 * and every name it is given must be a single entry, so each open, make or remove stays inside
 * that folder. FolderChain names a path one level at a time with Name and opens it with Open, each
 * level from its parent's descriptor and checked against its refused identities and guard, while
 * keeping only a bounded number of descriptors open.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/footprint.h"

namespace velm {
namespace {

// One system call moves at most this much, so that a count always fits ssize_t.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Opening as O_DIRECTORY makes any non-folder at the name fail, and O_CLOEXEC keeps these
// descriptors out of child processes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A name that stands for one entry of a folder: not empty, no "/" or NUL,
// neither "." nor "..".
bool IsOneComponent(const std::string& name) {
    // Functions that take a name relative to an open folder use this check, so that "..", a slash
    // or a cut-short name cannot reach outside that folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The file at path, relative to dir (AT_FDCWD: to the working folder).
int CreateFileAt(int dir, const std::string& path, bool exclusive, const std::vector<FileIdentity>* keep = nullptr,
                 WriteGuard* guard = nullptr, const std::string& shownPath = {}) {
    // An embedded NUL would end the C string early and open a shorter name than the one given, so
    // such a path fails with EINVAL.
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps a pipe standing at path from blocking the open; it is
    // cleared again once the entry is known to be a regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0);
    // O_NOFOLLOW makes a link at the last component fail instead of being followed; mode 0644
    // (less the umask) applies only when the file is created.
    int fd = ::openat(dir, path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    // A device node, pipe or socket that opened for writing is closed before anything is written,
    // and the caller sees EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Files are compared by device and inode, so a file in keep is refused under any name or hard
    // link, and it is refused before the truncation below could empty it.
    const FileIdentity found{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if ((keep && std::find(keep->begin(), keep->end(), found) != keep->end()) ||
        (guard && !guard->Allows(fd, shownPath.empty() ? path : shownPath))) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    // Only a file that holds something is cut: some file systems (ext4) write
    // a cut file out at its close, which would cost a new file its speed.
    if (::fcntl(fd, F_SETFL, 0) != 0 || (!exclusive && st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        // close can change errno, so the cause of the failure is saved and restored for the
        // caller.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Adds the owner's write bit to a regular file; a link, a folder, a missing entry or a file in
// keep returns false and is left unchanged.
bool MakeWritableAt(int dir, const std::string& path, const std::vector<FileIdentity>& keep = {}) {
    struct stat st {};
    if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    const FileIdentity found{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (std::find(keep.begin(), keep.end(), found) != keep.end()) return false;
    return ::fchmodat(dir, path.c_str(), st.st_mode | S_IWUSR, 0) == 0;
}

// Only the modification time changes: UTIME_OMIT leaves the access time as it is. At a link, the
// link itself is stamped, not its target.
bool SetLastWriteTimeAt(int dir, const std::string& path, const timespec& lastWrite) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = lastWrite;
    return ::utimensat(dir, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

namespace {

// Zeroed pages for bytes (at least one page); null when memory is short.
uint8_t* AllocatePages(size_t bytes, size_t& room) {
    // Rounds up to whole pages, as aligned_alloc needs a size that is a multiple of the alignment.
    // With a 4096 alignment, 5000 bytes give room 8192, and 0 gives 4096. The check refuses sizes
    // where the rounding would wrap.
    const size_t page = IoBuffer::kAlignment;
    if (bytes > SIZE_MAX - page) return nullptr;
    room = std::max(page, (bytes + page - 1) / page * page);
    void* memory = std::aligned_alloc(page, room);
    if (memory) std::memset(memory, 0, room);
    return static_cast<uint8_t*>(memory);
}

}  // namespace

// Throws std::bad_alloc when the memory cannot be had, through resize.
IoBuffer::IoBuffer(size_t bytes) { resize(bytes); }

// Never throws: on failure the buffer stays empty with size and room 0, and 0 bytes allocates
// nothing.
IoBuffer::IoBuffer(size_t bytes, const std::nothrow_t&) noexcept {
    if (bytes == 0) return;
    bytes_ = AllocatePages(bytes, room_);
    size_ = bytes_ ? bytes : 0;
    if (!bytes_) room_ = 0;
}

IoBuffer::~IoBuffer() { std::free(bytes_); }

// The moved-from buffer is left empty and owns nothing to free.
IoBuffer::IoBuffer(IoBuffer&& other) noexcept : bytes_(other.bytes_), size_(other.size_), room_(other.room_) {
    other.bytes_ = nullptr;
    other.size_ = other.room_ = 0;
}

IoBuffer& IoBuffer::operator=(IoBuffer&& other) noexcept {
    if (this != &other) {
        std::free(bytes_);
        bytes_ = other.bytes_;
        size_ = other.size_;
        room_ = other.room_;
        other.bytes_ = nullptr;
        other.size_ = other.room_ = 0;
    }
    return *this;
}

// Within the current room only the length changes. Past it, new zeroed pages replace the old ones
// and the kept bytes are copied over. For example, size 100 in room 4096 resized to 50 zeroes
// bytes 50..99, so a later resize back to 100 shows zeros there.
void IoBuffer::resize(size_t bytes) {
    if (bytes <= room_) {
        // Bytes past the old length were zero since they were allocated or
        // cut off; a shorter length zeroes what it drops.
        if (bytes < size_) std::memset(bytes_ + bytes, 0, size_ - bytes);
        size_ = bytes;
        return;
    }
    size_t room = 0;
    uint8_t* grown = AllocatePages(bytes, room);
    // The old memory is freed only after the new pages are in hand, so a failed growth leaves the
    // buffer as it was.
    if (!grown) throw std::bad_alloc();
    if (size_) std::memcpy(grown, bytes_, size_);
    std::free(bytes_);
    bytes_ = grown;
    size_ = bytes;
    room_ = room;
}

// Zeroing the whole old length first means every byte is zero afterwards, including any bytes kept
// when the buffer shrinks.
void IoBuffer::Reset(size_t bytes) {
    Zero();
    resize(bytes);
}

void IoBuffer::Zero() {
    if (bytes_) std::memset(bytes_, 0, size_);
}

// Returns the bytes actually read and stops early at the end of the file. For example, with 10
// bytes left at offset and length 4096, pread gives 10 and then 0, so the result is 10. An error
// after some data returns that partial count; -1 comes only when nothing was read.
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
        // A zero read is the end of the file, so the result is a short count.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// All or nothing: a failure after some pieces were written still returns false, although those
// bytes may already be in the file.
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

// Writes at the descriptor's current position, which advances. A count below length means the
// write stopped on an error.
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

// fdatasync flushes the data and only the metadata needed to read it back, such as the file
// length.
bool FlushFile(int fd) { return fd >= 0 && ::fdatasync(fd) == 0; }

bool CloseFile(int fd) { return fd >= 0 && ::close(fd) == 0; }

// Copies from offset in from to the current position of to, without passing the data through this
// process. The environment switch is read once per process; any non-empty value disables the copy
// and returns -1 so that the caller copies the data itself.
int64_t CopyFileRange(int from, uint64_t offset, int to, uint64_t length) {
    static const bool disabled = [] {
        const char* off = std::getenv("VELM_NO_KERNEL_COPY");
        return off && *off;
    }();
    if (disabled || from < 0 || to < 0) return -1;
    bool sendFile = false;
    uint64_t done = 0;
    while (done < length) {
        if (offset > static_cast<uint64_t>(INT64_MAX) - done) break;
        loff_t at = static_cast<loff_t>(offset + done);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, kMaxTransfer));
        ssize_t n = -1;
        if (!sendFile) {
            n = ::copy_file_range(from, &at, to, nullptr, want, 0);
            // A block device or a target on another file system: the same
            // copy inside the kernel goes through a pipe of its own.
            if (n < 0 && done == 0 && (errno == EINVAL || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS)) {
                sendFile = true;
                continue;
            }
        } else {
            // With an offset pointer, sendfile reads from there and leaves from's own file
            // position untouched, like copy_file_range.
            off_t from_at = static_cast<off_t>(at);
            n = ::sendfile(to, from, &from_at, want);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;  // the source ends
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t SeekFile64(int fd, int64_t distance, int whence) {
    const off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// Kind and size are taken once, when the File is made: a regular file's size from fstat, a block
// device's from BLKGETSIZE64 (0 if that ioctl fails). A size taken this way does not follow later
// changes.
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

// This File closes its own descriptor first. The swap then hands its closed state to other, which
// is left with -1.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        std::swap(fd_, other.fd_);
        std::swap(kind_, other.kind_);
        std::swap(size_, other.size_);
    }
    return *this;
}

// Moves the file position forward from where it is. A count above INT64_MAX would turn negative as
// an off_t, so it is refused.
bool File::Skip(uint64_t bytes) const {
    return bytes <= static_cast<uint64_t>(INT64_MAX) && SeekFile64(fd_, static_cast<int64_t>(bytes), SEEK_CUR) >= 0;
}

bool SetFileLength(int fd, uint64_t length) {
    return fd >= 0 && length <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool File::Truncate(uint64_t length) const { return SetFileLength(fd_, length); }

// The File is reset even when close reports an error, because the descriptor cannot be used after
// a failed close either; the result only reports it.
bool File::Close() {
    if (fd_ < 0) return true;
    const bool closed = CloseFile(fd_);
    fd_ = -1;
    kind_ = FileKind::Other;
    size_ = 0;
    return closed;
}

// FileKinds::Any opens whatever is at path without checks. The other kinds admit only a regular
// file, or a block device as well, and O_NOCTTY keeps a terminal from becoming the controlling
// terminal.
File OpenReadOnly(const std::string& path, FileKinds kinds) {
    if (path.empty() || path.find('\0') != std::string::npos) return File();
    if (kinds == FileKinds::Any) return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const bool wanted = file.Kind() == FileKind::Regular ||
                        (file.Kind() == FileKind::BlockDevice && kinds == FileKinds::RegularOrBlockDevice);
    if (!wanted) return File();
    // Once the kind is accepted, blocking reads are restored.
    const int flags = ::fcntl(file.Descriptor(), F_GETFL);
    if (flags >= 0) ::fcntl(file.Descriptor(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

bool LockedByAnotherOpen(const File& file) {
    const int fd = file.Descriptor();
    if (fd < 0) return false;
    // A write lock over the whole file conflicts with every lock that another
    // open file description holds; the test takes nothing.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // Zeroed l_start and l_len cover the whole file.
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
    // Whole-file locks can only be tested by taking one; it is given back at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    return false;
}

int CreateFileNoFollow(const std::string& path, bool exclusive) { return CreateFileAt(AT_FDCWD, path, exclusive); }

int CreateFileNoFollowExcept(const std::string& path, const std::vector<FileIdentity>& keep) {
    return CreateFileAt(AT_FDCWD, path, false, &keep);
}

// Names take the form prefix.pid.counter, for example "tmp.4321.0". The atomic counter keeps
// threads from trying the same name. Only EEXIST moves on to the next name; any other error, or
// 100 names taken, returns -1. An empty folder means the working folder.
int CreateUniqueFileIn(const std::string& folder, const std::string& prefix, std::string& path) {
    // Names that differ by a counter and the process: a name already taken
    // (by a stale file or someone else's) is skipped, never opened.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        const std::string candidate = folder.empty() ? name : folder + "/" + name;
        const int fd = CreateFileNoFollow(candidate, true);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// rename replaces an existing entry at to.
bool RenameEntry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveEntry(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Follows links, so a dangling link does not count here; PathEntryExists uses lstat and does count
// it.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

// An unopened File, or a failed fstat, gives a default-constructed identity.
FileIdentity IdentityOf(const File& file) {
    struct stat st {};
    if (!file.IsOpen() || ::fstat(file.Descriptor(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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

// An unreadable folder and an empty folder both give an empty list. Names come in readdir order,
// not sorted.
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

// Resolves links, "." and ".." into an absolute path; "" when any part of the path does not exist.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool MakeWritable(const std::string& path) { return MakeWritableAt(AT_FDCWD, path); }

bool SetSavedFileTime(const std::string& path, const timespec& lastWrite) {
    return SetLastWriteTimeAt(AT_FDCWD, path, lastWrite);
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close();
        std::swap(fd_, other.fd_);
    }
    return *this;
}

void Folder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The name must be a single entry, so the child always lies directly in this folder. With create,
// a missing folder is made and then opened. If something other than a folder appears meanwhile,
// the second open fails and an unopened Folder is returned.
Folder Folder::Child(const std::string& name, bool create) const {
    if (!IsOpen() || !IsOneComponent(name)) return Folder();
    // O_NOFOLLOW: a link standing at name is refused (ELOOP), never entered.
    constexpr int kFlags = kFolderFlags | O_NOFOLLOW;
    int fd = ::openat(fd_, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // Made by another process meanwhile is as good as made here.
        if (::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) return Folder();
        fd = ::openat(fd_, name.c_str(), kFlags);
    }
    return Folder(fd);
}

// ".." is whatever folder now holds this one. If this folder was moved, the folder found there has
// another identity, so it is refused and an unopened Folder is returned.
Folder Folder::Parent(const FolderIdentity& identity) const {
    if (!IsOpen()) return Folder();
    Folder parent(::openat(fd_, "..", kFolderFlags | O_NOFOLLOW));
    if (IdentityOf(parent) != identity) return Folder();
    return parent;
}

// Any kind of entry counts, a dangling link among them.
bool Folder::Has(const std::string& name) const {
    struct stat st {};
    return IsOpen() && IsOneComponent(name) && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::HoldsOneOf(const std::string& name, const std::vector<FileIdentity>& files) const {
    struct stat st {};
    if (!IsOpen() || !IsOneComponent(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const FileIdentity found{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return std::find(files.begin(), files.end(), found) != files.end();
}

int Folder::CreateFile(const std::string& name, bool exclusive, const std::vector<FileIdentity>& keep,
                       WriteGuard* guard, const std::string& path) const {
    if (!IsOpen() || !IsOneComponent(name)) {
        // EBADF tells an unopened folder apart from an unusable name (EINVAL).
        errno = IsOpen() ? EINVAL : EBADF;
        return -1;
    }
    return CreateFileAt(fd_, name, exclusive, keep.empty() ? nullptr : &keep, guard, path);
}

// Only regular files are removed: a link, a folder or a file in keep returns false.
bool Folder::RemoveFile(const std::string& name, const std::vector<FileIdentity>& keep) const {
    struct stat st {};
    if (!IsOpen() || !IsOneComponent(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    const FileIdentity found{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (std::find(keep.begin(), keep.end(), found) != keep.end()) return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool Folder::MakeWritable(const std::string& name, const std::vector<FileIdentity>& keep) const {
    return IsOpen() && IsOneComponent(name) && MakeWritableAt(fd_, name, keep);
}

bool Folder::SetSavedFileTime(const std::string& name, const timespec& lastWrite) const {
    return IsOpen() && IsOneComponent(name) && SetLastWriteTimeAt(fd_, name, lastWrite);
}

// Removes the entry only if it is still the very file identified earlier, so a file put at that
// name meanwhile is left in place.
bool Folder::RemoveFile(const std::string& name, const FileIdentity& identity) const {
    struct stat st {};
    if (!IsOpen() || !IsOneComponent(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const FileIdentity found{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (!S_ISREG(st.st_mode) || found != identity) return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

FolderIdentity IdentityOf(const Folder& folder) {
    struct stat st {};
    if (!folder.IsOpen() || ::fstat(folder.Descriptor(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Without create, one plain open is made. With create, the path is walked from "/" or "." one
// component at a time. For "/a/b", the guard is asked about making "a" in "/" and "b" in "/a".
Folder OpenFolder(const std::string& path, bool create, WriteGuard* guard) {
    if (path.empty() || path.find('\0') != std::string::npos) return Folder();
    if (!create) {
        Folder folder(::open(path.c_str(), kFolderFlags));
        if (guard && !guard->Allows(folder.Descriptor(), path)) return Folder();
        return folder;
    }
    // Level by level, so that a path of any length can be made.
    Folder current(::open(path[0] == '/' ? "/" : ".", kFolderFlags));
    size_t start = 0;
    while (current.IsOpen() && start < path.size()) {
        const size_t begin = start;
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string component = path.substr(start, slash - start);
        start = slash + 1;
        // Doubled and trailing slashes give empty components, which are skipped.
        if (component.empty()) continue;
        int fd = ::openat(current.Descriptor(), component.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            // Nothing is made in a folder the guard refuses.
            if (guard && !guard->AllowsMakingIn(current.Descriptor(), begin > 1 ? path.substr(0, begin - 1) : "/"))
                return Folder();
            ::mkdirat(current.Descriptor(), component.c_str(), 0755);
            fd = ::openat(current.Descriptor(), component.c_str(), kFolderFlags);
        }
        // A component that cannot be opened leaves current unopened, which ends the loop.
        current = Folder(fd);
    }
    if (guard && !guard->Allows(current.Descriptor(), path)) return Folder();
    return current;
}

// "name" gives ".", "/x" gives "/", and "a/b/c" gives "a/b".
Folder OpenFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return OpenFolder(".");
    return OpenFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
}

// A path that ends in a slash gives "".
std::string EntryNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Trailing slashes are trimmed, except for a lone "/". An unusable base sets firstFailed_ to 0, so
// every Open fails.
FolderChain::FolderChain(Folder base, std::string basePath, std::vector<FolderIdentity> refused, WriteGuard* guard)
    : refused_(std::move(refused)), guard_(guard), path_(std::move(basePath)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    Level root;
    root.pathLength = path_.size();
    root.identity = IdentityOf(base);
    root.folder = std::move(base);
    if (!root.folder.IsOpen() || Refused(root.identity) || (guard_ && !guard_->Allows(root.folder.Descriptor(), path_)))
        firstFailed_ = 0;
    levels_.push_back(std::move(root));
}

// Sets the name of level depth, after dropping that level and every deeper one. Depth 0 is the
// base and cannot be renamed; depth equal to the level count adds a child of the deepest level.
// For example, with levels base/a/b, Name(1, "c") drops b and a, leaving base/c. The new level is
// opened only by Open.
void FolderChain::Name(size_t depth, const std::string& name) {
    if (depth == 0 || depth > levels_.size()) return;
    while (levels_.size() > depth) Pop();
    path_.resize(levels_.back().pathLength);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
    Level level;
    level.name = name;
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));
}

// closedUpTo_ greater than 0 means the base is never among the closed levels, as closing starts at
// index 1.
void FolderChain::Pop() {
    const size_t top = levels_.size() - 1;
    if (top < made_) {
        // The deepest level made always holds its descriptor; a parent closed
        // to spare one comes back through it.
        if (closedUpTo_ > 0 && closedUpTo_ == top - 1) {
            Level& parent = levels_[top - 1];
            parent.folder = levels_[top].folder.Parent(parent.identity);
            if (!parent.folder.IsOpen()) MarkFailed(top - 1);
            --closedUpTo_;
        }
        made_ = top;
    }
    // A failure at the popped level no longer blocks the shallower ones; a failure at a lower
    // index stays in force.
    if (firstFailed_ == top) firstFailed_ = SIZE_MAX;
    levels_.pop_back();
}

void FolderChain::MarkFailed(size_t index) { firstFailed_ = std::min(firstFailed_, index); }

bool FolderChain::Refused(const FolderIdentity& identity) const {
    return std::find(refused_.begin(), refused_.end(), identity) != refused_.end();
}

// Levels below made_ are already open and are reused; only the newly named ones are opened, each
// from its parent. On failure the shared unopened Folder is returned and the failed index is kept.
const Folder& FolderChain::Open() {
    static const Folder kNone;
    const size_t deepest = levels_.size() - 1;
    if (firstFailed_ <= deepest) return kNone;
    for (size_t i = made_; i <= deepest; ++i) {
        Level& level = levels_[i];
        level.folder = levels_[i - 1].folder.Child(level.name);
        if (!level.folder.IsOpen()) {
            MarkFailed(i);
            return kNone;
        }
        level.identity = IdentityOf(level.folder);
        // A folder found at the name may be a mount point: it is held against
        // the guard as it was opened, before anything is made in it.
        if (Refused(level.identity) ||
            (guard_ && !guard_->Allows(level.folder.Descriptor(), path_.substr(0, level.pathLength)))) {
            level.folder.Close();
            MarkFailed(i);
            return kNone;
        }
        made_ = i + 1;
        // Open now: the base and levels closedUpTo_ + 1 .. made_ - 1.
        if (made_ - closedUpTo_ > kOpenLimit) levels_[++closedUpTo_].folder.Close();
    }
    return levels_[deepest].folder;
}

}  // namespace velm
