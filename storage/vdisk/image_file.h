#pragma once
// The read-only file under a virtual-disk reader. Readers ask for small pieces
// (one sector at a time through ReadSectors), so the file keeps a few aligned
// windows of recently read bytes and serves neighbouring reads from them: one
// for the data being read, others for the tables a reader looks up between
// data reads (a VMDK grain directory and grain table), so that a look-up does
// not throw away the data window and every byte is read from the file once.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velm {

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile() { Close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens path read-only. Only regular files (and, for the image the user
    // chose, block devices) are accepted: never a FIFO, socket or terminal;
    // nor a file that another program holds locked (a running virtual
    // machine keeps its disk so), whose contents may change under the reader.
    bool Open(const std::string& path, bool allowBlockDevice = true);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    uint64_t Size() const { return file_.Size(); }
    const std::string& Path() const { return path_; }
    // Which file is open (all zero when none).
    FileIdentity Identity() const { return IdentityOf(file_); }

    // Reads length bytes at offset; the number of bytes read (less at the
    // file's end or on an error; the rest of buffer is then zeros).
    uint64_t Read(uint64_t offset, void* buffer, uint64_t length);
    // True when all length bytes were read.
    bool ReadExact(uint64_t offset, void* buffer, uint64_t length) { return Read(offset, buffer, length) == length; }
    // Reads a little- or big-endian u32 at offset; false when short.
    bool ReadLE32(uint64_t offset, uint32_t& value);

private:
    struct Window {
        IoBuffer bytes;
        uint64_t offset = 0;
        uint64_t valid = 0;    // bytes read into it; 0: holds nothing
        uint64_t lastUse = 0;  // useCount_ when it last served a read
    };
    static constexpr int kWindowCount = 4;

    uint64_t ReadDirect(uint64_t offset, uint8_t* buffer, uint64_t length);
    // The window holding the byte at, read from the file into the least
    // recently used one when none does; nullptr when at lies at or past the
    // file's end or cannot be read.
    const Window* WindowAt(uint64_t at);

    File file_;
    std::string path_;
    Window windows_[kWindowCount];
    int lastWindow_ = 0;  // the window that served the last read, looked at first
    uint64_t useCount_ = 0;
};

// The paths of the files that ImageFile objects hold open now: a virtual
// disk's file, the extent it reads, a differencing disk's parents.
std::vector<std::string> OpenImageFilePaths();

// The folder part of path, up to and including its last '/' ("" without one).
std::string FolderOf(const std::string& path);
// The last component of a name written with '/' or '\' separators.
std::string LastComponent(const std::string& name);
// folder + name when name (with '\' read as '/') is a relative path that stays
// inside folder's tree (no "..", no absolute path, no NUL, and no link that
// leads out of it); "" otherwise.
std::string ContainedPath(const std::string& folder, const std::string& name);

// Lower-case ASCII comparison of the end of text with suffix.
bool EndsWithNoCase(const std::string& text, const std::string& suffix);

}  // namespace velm
