#pragma once
// Files as the rest of the program uses them: descriptors that are closed on
// every path, reads and writes that carry on after an interrupted or partial
// transfer, and the few questions about paths that storage, the savers and
// the writers ask. Nothing outside platform/ calls the system for a file.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace velm {

// What OpenReadOnly accepts at a path. Regular and RegularOrBlockDevice never
// wait on a pipe or a terminal standing where a file was expected: such an
// entry is refused.
enum class FileKinds { Any, Regular, RegularOrBlockDevice };

enum class FileKind { Other, Regular, BlockDevice };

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

// Opens path for reading only; a closed File when that fails or the entry is
// not of the kinds asked for.
File OpenReadOnly(const std::string& path, FileKinds kinds = FileKinds::Any);
// Creates (or, unless exclusive, truncates) the regular file at path for
// writing, never following a symbolic link at its last component. Returns the
// descriptor, or -1 with errno set.
int CreateFileNoFollow(const std::string& path, bool exclusive = false);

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
// Creates one folder (mode 0755 before the umask); false when it could not be made.
bool CreateFolder(const std::string& path);
// Lets the owner write the regular file at path (not through a link).
bool MakeWritable(const std::string& path);
// Gives the file at path (not following a link) this last-write time; its
// access time is left alone. False when that fails.
bool SetLastWriteTime(const std::string& path, const timespec& lastWrite);

}  // namespace velm
