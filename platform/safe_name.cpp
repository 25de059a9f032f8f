#include "platform/safe_name.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

namespace velm {
namespace {

// Tails longer than this are not worth keeping whole: the stem would vanish.
constexpr size_t kMaxKeptTailBytes = 64;

std::string Sanitised(std::u16string_view text) {
    std::string out = Utf16ToUtf8(text);
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

// The longest prefix of text of at most limit bytes that ends at a UTF-8
// character boundary.
std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string Finish(std::string stem, std::string tail) {
    if (stem.size() + tail.size() > kMaxNameComponentBytes) {
        if (tail.size() > kMaxKeptTailBytes) {
            stem += tail;
            tail.clear();
        }
        stem = CutUtf8(stem, kMaxNameComponentBytes - tail.size());
    }
    std::string name = stem + tail;
    if (name.empty()) return "_";
    if (name == ".") return "_";
    if (name == "..") return "__";
    return name;
}

}  // namespace

std::string SafeNameComponent(std::u16string_view name) {
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0) return Finish(Sanitised(name), {});
    return Finish(Sanitised(name.substr(0, dot)), Sanitised(name.substr(dot)));
}

std::string SafeNameComponent(std::u16string_view stem, std::u16string_view tail) {
    return Finish(Sanitised(stem), Sanitised(tail));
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

bool PathEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace velm
