#pragma once
// Files as the rest of the program uses them: descriptors that are closed on
// every path, reads and writes that carry on after an interrupted or partial
// transfer, and the few questions about paths that storage, the savers and
// the writers ask. Nothing outside platform/ calls the system for a file.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace velm {

class WriteGuard;

// What OpenReadOnly accepts at a path. Regular and RegularOrBlockDevice never
// wait on a pipe or a terminal standing where a file was expected: such an
// entry is refused.
enum class FileKinds { Any, Regular, RegularOrBlockDevice };

enum class FileKind { Other, Regular, BlockDevice };

// The memory that reads from and writes to files and devices go through
// (sector reads, image and virtual-disk file reads, image and saved-file
// writes): it starts on a page boundary and its room is a whole number of
// pages. The kernel copies into and out of such a buffer several times as
// fast as into one that starts a few bytes past a boundary (where the
// allocator puts large blocks), and a read that passes the page cache by
// (O_DIRECT) takes it as it is, at any sector offset inside it. Made and
// grown with zeros. No caller allocates such a buffer of its own.
class IoBuffer {
public:
    static constexpr size_t kAlignment = 4096;

    IoBuffer() = default;
    // bytes of zeros; throws std::bad_alloc when memory is short, as a vector does.
    explicit IoBuffer(size_t bytes);
    // The same, empty when memory is short, for a caller that can do with less.
    IoBuffer(size_t bytes, const std::nothrow_t&) noexcept;
    ~IoBuffer();
    IoBuffer(IoBuffer&& other) noexcept;
    IoBuffer& operator=(IoBuffer&& other) noexcept;
    IoBuffer(const IoBuffer&) = delete;
    IoBuffer& operator=(const IoBuffer&) = delete;

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_[i]; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }

    // Makes it bytes long: what it holds up to the smaller length stays,
    // and every byte past that is zero.
    void resize(size_t bytes);
    // Makes it bytes long with every byte zero (a vector's assign(bytes, 0)).
    void Reset(size_t bytes);
    // Every byte zero.
    void Zero();

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0;  // bytes allocated: a whole number of pages
};

// Reads at offset until length bytes are in or the file ends; the bytes read,
// or -1 when an error came before any byte.
int64_t ReadFileAt(int fd, void* buffer, size_t length, uint64_t offset);
// Writes all length bytes at offset; false when any of them could not be written.
bool WriteFileAt(int fd, const void* buffer, size_t length, uint64_t offset);
// Writes length bytes at the descriptor's position; the bytes written (fewer
// when the target is full or failed).
size_t WriteFile(int fd, const void* buffer, size_t length);
// Flushes written data to the medium; false when that fails.
bool FlushFile(int fd);
// Closes fd; false when closing reports an error (a delayed write error of a
// full network or FUSE target shows only here).
bool CloseFile(int fd);
// Sets the length of the regular file open at fd (a longer file reads as
// zeros past its old end); false when that fails.
bool SetFileLength(int fd, uint64_t length);
// 64-bit positioning of a descriptor: the new position, or -1.
int64_t SeekFile64(int fd, int64_t distance, int whence);
// Copies length bytes of the file `from` at offset to `to` at its position
// inside the kernel (copy_file_range; sendfile where that cannot copy between
// the two, from a block device or onto another file system), until all are
// copied or the source
// ends; the bytes copied, or -1 when an error came before any byte (the
// kernel or the file systems cannot copy between these files, a read or a
// write failed). The environment variable VELM_NO_KERNEL_COPY (non-empty)
// turns it off: every call then fails, and callers take their buffered path.
int64_t CopyFileRange(int from, uint64_t offset, int to, uint64_t length);

// An open file, closed when the object goes.
class File {
public:
    File() = default;
    // Takes fd over (a negative fd gives a closed File) and learns its kind and size.
    explicit File(int fd);
    ~File() { Close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    FileKind Kind() const { return kind_; }
    // A regular file's length or a block device's size when it was opened; 0 for anything else.
    uint64_t Size() const { return size_; }

    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) const {
        return ReadFileAt(fd_, buffer, length, offset);
    }
    bool WriteAt(const void* buffer, size_t length, uint64_t offset) const {
        return WriteFileAt(fd_, buffer, length, offset);
    }
    size_t Write(const void* buffer, size_t length) const { return WriteFile(fd_, buffer, length); }
    // CopyFileRange from source at offset to this file's position.
    int64_t CopyFrom(const File& source, uint64_t offset, uint64_t length) const {
        return CopyFileRange(source.fd_, offset, fd_, length);
    }
    // Moves the position on by bytes without writing them (a hole).
    bool Skip(uint64_t bytes) const;
    bool Truncate(uint64_t length) const;
    bool Flush() const { return FlushFile(fd_); }
    // False when closing reported an error; true on a closed File.
    bool Close();

private:
    int fd_ = -1;
    FileKind kind_ = FileKind::Other;
    uint64_t size_ = 0;
};

// Which file or folder a path or descriptor stands for: two names of one
// file (a hard link, a symbolic link) have one identity.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Which folder a descriptor stands for, to tell it again after a reopen.
using FolderIdentity = FileIdentity;

// The identity of what path names, links followed; false when nothing is there.
bool IdentityOfPath(const std::string& path, FileIdentity& identity);
// The identity of an open file; all zero for a closed one.
FileIdentity IdentityOf(const File& file);

// Opens path for reading only; a closed File when that fails or the entry is
// not of the kinds asked for.
File OpenReadOnly(const std::string& path, FileKinds kinds = FileKinds::Any);
// True when another open of the file holds a lock on it (a record lock or a
// whole-file lock, as programs that keep a disk image in use take them): the
// platform's way of saying that another program is using the file.
bool LockedByAnotherOpen(const File& file);
// Creates (or, unless exclusive, truncates) the regular file at path for
// writing, never following a symbolic link at its last component. Returns the
// descriptor, or -1 with errno set.
int CreateFileNoFollow(const std::string& path, bool exclusive = false);
// CreateFileNoFollow for a file that must never be one of keep: a file
// found at path with one of their identities (as the open found it, so a
// name swapped meanwhile is caught too) is neither cut nor kept open, and
// the result is -1 with errno EPERM.
int CreateFileNoFollowExcept(const std::string& path, const std::vector<FileIdentity>& keep);

// Creates a new regular file for writing in folder whose name begins with
// prefix and that no entry had before (never following a link); its path goes
// to path. Returns the descriptor, or -1 when no such file could be made.
int CreateUniqueFileIn(const std::string& folder, const std::string& prefix, std::string& path);
// Moves the entry at from to the name to, in one step, replacing what stands
// at to (a link there is replaced, not followed). False when that fails.
bool RenameEntry(const std::string& from, const std::string& to);
// Removes the entry at path (a link itself, not what it leads to).
bool RemoveEntry(const std::string& path);

// True when path names something, following links (a dangling link is nothing).
bool FileExists(const std::string& path);
// True when something (a file, a folder, a link, dangling or not) is at path.
bool PathEntryExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);
// The names in folder, "." and ".." left out, in the order the system gives them.
std::vector<std::string> FolderEntryNames(const std::string& folder);
// path with every link and "." or ".." resolved; "" when it does not exist.
std::string RealPath(const std::string& path);
// Lets the owner write the regular file at path (not through a link).
bool MakeWritable(const std::string& path);
// Gives the file at path (not following a link) this last-write time; its
// access time is left alone. False when that fails.
bool SetSavedFileTime(const std::string& path, const timespec& lastWrite);

// A folder held by its descriptor. A save or an extraction makes every folder
// and file relative to one, one name at a time and never through a link, so
// that links already standing in the target lead nowhere. Each name is one
// path component (the savers' names come from platform/safe_name.h).
class Folder {
public:
    Folder() = default;
    // Takes fd over (a negative fd gives a closed Folder).
    explicit Folder(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~Folder() { Close(); }
    Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    void Close();

    // The folder name in this one, made (mode 0755 before the umask) when
    // nothing stands there and create is set. A closed Folder when a link, a
    // file or anything but a folder stands at name, or it cannot be made.
    Folder Child(const std::string& name, bool create = true) const;
    // This folder's parent (".."), when it is still the folder identity names:
    // a folder moved away meanwhile gives a closed Folder.
    Folder Parent(const FolderIdentity& identity) const;
    // True when anything (a link too, dangling or not) stands at name.
    bool Has(const std::string& name) const;
    // True when the entry at name (itself, not what a link leads to) is one
    // of files: a hard link of one of them, say.
    bool HoldsOneOf(const std::string& name, const std::vector<FileIdentity>& files) const;
    // CreateFileNoFollow for name in this folder; with keep, a file found
    // there that is one of them is left whole, as CreateFileNoFollowExcept
    // leaves it (-1, errno EPERM). With a guard, so is a file the guard does
    // not allow, as it was opened (a mount or a hard link standing at name);
    // path is how the user knows it.
    int CreateFile(const std::string& name, bool exclusive = false, const std::vector<FileIdentity>& keep = {},
                   WriteGuard* guard = nullptr, const std::string& path = {}) const;
    // Removes the regular file at name (never what a link leads to), unless
    // it is one of keep. False when nothing was removed.
    bool RemoveFile(const std::string& name, const std::vector<FileIdentity>& keep = {}) const;
    // MakeWritable and SetSavedFileTime for name in this folder; a file that
    // is one of keep keeps its mode.
    bool MakeWritable(const std::string& name, const std::vector<FileIdentity>& keep = {}) const;
    bool SetSavedFileTime(const std::string& name, const timespec& lastWrite) const;
    // Removes the file at name when it is still the file of identity (a
    // name that now stands for something else is left alone). False when
    // nothing was removed.
    bool RemoveFile(const std::string& name, const FileIdentity& identity) const;

private:
    int fd_ = -1;
};

// The identity of an open folder; all zero for a closed one.
FolderIdentity IdentityOf(const Folder& folder);

// Opens the folder at path, which the user (or the program, for its own
// temporary folder) chose: links on the way there are followed. With create,
// every missing level is made; with a guard too, each folder something is
// made in, and the folder opened, must be allowed by it first. A closed
// Folder when it cannot be had.
Folder OpenFolder(const std::string& path, bool create = false, WriteGuard* guard = nullptr);
// The folder holding the entry at path ("." for a bare name).
Folder OpenFolderOf(const std::string& path);
// The last component of path, the name OpenFolderOf's folder holds it by.
std::string EntryNameOf(const std::string& path);

// The folders along one path below a base folder as a depth-first walk
// visits them: the walk names the folder of each depth as it comes to it,
// and a level is made (or opened) once, from its parent's descriptor, when
// something is saved in it or below it. However deep the path, only a few
// descriptors stay open: a level whose descriptor was closed is reopened from
// its child through "..", and checked to be the same folder.
class FolderChain {
public:
    // base is depth 0; basePath is how the user sees it. A level (the base
    // among them) that is one of refused, or that the guard does not allow
    // once it is open, is never entered: it counts as a level that could not
    // be had, and so does every level below it.
    FolderChain(Folder base, std::string basePath, std::vector<FolderIdentity> refused = {},
                WriteGuard* guard = nullptr);
    // The folder at depth (1 = a child of the base, at most one deeper than
    // the deepest named now) is name; the levels named below it are left.
    void Name(size_t depth, const std::string& name);
    // The deepest folder named, with every level above it made or opened; a
    // closed Folder when one of them could not be (a file or a link stands in
    // the way, or a folder was moved away meanwhile).
    const Folder& Open();
    // The path of the deepest folder named, as the user sees it.
    const std::string& Path() const { return path_; }

    // Descriptors of the chain open at once at most (the base among them).
    static constexpr size_t kOpenLimit = 16;

private:
    struct Level {
        size_t pathLength = 0;  // of path_ up to and including this level's name
        std::string name;
        Folder folder;
        FolderIdentity identity;
    };
    void Pop();
    void MarkFailed(size_t index);
    bool Refused(const FolderIdentity& identity) const;

    std::vector<Level> levels_;
    std::vector<FolderIdentity> refused_;
    WriteGuard* guard_ = nullptr;
    std::string path_;               // the path of the deepest level named
    size_t made_ = 1;                // levels 0 .. made_ - 1 were made or opened
    size_t closedUpTo_ = 0;          // levels 1 .. closedUpTo_ are closed to spare descriptors
    size_t firstFailed_ = SIZE_MAX;  // the shallowest level that could not be had
};

}  // namespace velm
