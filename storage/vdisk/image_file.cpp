#include "storage/vdisk/image_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "storage/byte_order.h"

namespace velm {

namespace {
constexpr uint64_t kWindowBytes = 256 * 1024;

// Every open ImageFile by its path, so that what the source reads is known
// to the writers that must never write there.
struct OpenFiles {
    std::mutex mutex;
    std::map<const ImageFile*, std::string> paths;
};

// Never destroyed: the readers that hold ImageFiles are program-wide objects
// of other files, which close their files as the program ends, in an order
// no file can know, so the registry outlives them all.
OpenFiles& Registry() {
    static OpenFiles* const files = new OpenFiles;
    return *files;
}
}  // namespace

std::vector<std::string> OpenImageFilePaths() {
    OpenFiles& open = Registry();
    std::lock_guard lock(open.mutex);
    std::vector<std::string> paths;
    for (const auto& [file, path] : open.paths) paths.push_back(path);
    return paths;
}

bool ImageFile::Open(const std::string& path, bool allowBlockDevice) {
    Close();
    file_ = OpenReadOnly(path, allowBlockDevice ? FileKinds::RegularOrBlockDevice : FileKinds::Regular);
    if (!file_.IsOpen()) return false;
    if (LockedByAnotherOpen(file_)) {
        file_.Close();
        return false;
    }
    path_ = path;
    OpenFiles& open = Registry();
    std::lock_guard lock(open.mutex);
    open.paths[this] = path;
    return true;
}

void ImageFile::Close() {
    if (file_.IsOpen()) {
        OpenFiles& open = Registry();
        std::lock_guard lock(open.mutex);
        open.paths.erase(this);
    }
    file_.Close();
    path_.clear();
    // The buffers are kept for the next image; what they held is not.
    for (Window& w : windows_) w.valid = 0;
}

uint64_t ImageFile::ReadDirect(uint64_t offset, uint8_t* buffer, uint64_t length) {
    const int64_t n = file_.ReadAt(buffer, static_cast<size_t>(length), offset);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

const ImageFile::Window* ImageFile::WindowAt(uint64_t at) {
    auto holds = [at](const Window& w) { return w.valid != 0 && at >= w.offset && at - w.offset < w.valid; };
    Window* found = holds(windows_[lastWindow_]) ? &windows_[lastWindow_] : nullptr;
    for (int i = 0; !found && i < kWindowCount; ++i) {
        if (holds(windows_[i])) {
            found = &windows_[i];
            lastWindow_ = i;
        }
    }
    if (!found) {
        const uint64_t size = file_.Size();
        if (at >= size && size != 0) return nullptr;  // past the end: nothing to read
        int victim = 0;
        for (int i = 1; i < kWindowCount; ++i)
            if (windows_[i].lastUse < windows_[victim].lastUse) victim = i;
        Window& w = windows_[victim];
        // A window grows to its full size for large files.
        uint64_t want = 4096;
        while (want < kWindowBytes && want < size) want <<= 1;
        if (w.bytes.size() < want) w.bytes.resize(static_cast<size_t>(want));
        w.offset = at & ~(static_cast<uint64_t>(w.bytes.size()) - 1);
        w.valid = ReadDirect(w.offset, w.bytes.data(), w.bytes.size());
        if (!holds(w)) {
            w.valid = 0;
            return nullptr;  // at or past the end, or an error
        }
        found = &w;
        lastWindow_ = victim;
    }
    found->lastUse = ++useCount_;
    return found;
}

uint64_t ImageFile::Read(uint64_t offset, void* buffer, uint64_t length) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (length == 0) return 0;
    uint64_t done = 0;
    if (file_.IsOpen()) {
        if (length >= kWindowBytes) {
            done = ReadDirect(offset, out, length);
        } else {
            while (done < length) {
                const uint64_t at = offset + done;
                if (at < offset) break;  // wrapped
                const Window* w = WindowAt(at);
                if (!w) break;
                const uint64_t inWindow = at - w->offset;
                const uint64_t n = std::min(length - done, w->valid - inWindow);
                std::memcpy(out + done, w->bytes.data() + inWindow, static_cast<size_t>(n));
                done += n;
            }
        }
    }
    if (done < length) std::memset(out + done, 0, static_cast<size_t>(length - done));
    return done;
}

bool ImageFile::ReadLE32(uint64_t offset, uint32_t& value) {
    uint8_t b[4];
    if (!ReadExact(offset, b, 4)) return false;
    value = LoadLE32(b);
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LastComponent(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string ContainedPath(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.front() == '/') return {};
    // Every component must be a plain name.
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part == ".." || (part.empty() && end == relative.size())) return {};
        start = end + 1;
    }
    std::string path = folder + relative;
    // A link inside the folder must not lead out of it.
    std::string baseReal = RealPath(folder.empty() ? "." : folder);
    if (baseReal.empty()) return {};
    const std::string targetReal = RealPath(path);
    if (targetReal.empty()) return path;  // does not exist: the open fails on its own
    if (baseReal.back() != '/') baseReal += '/';
    if (targetReal.compare(0, baseReal.size(), baseReal) != 0) return {};
    return path;
}

}  // namespace velm
