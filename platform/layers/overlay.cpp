#include "platform/layers/overlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/kernel_text.h"
#include "platform/layers/mount.h"

namespace velm {
namespace {

// A list of folders split at its colons; "\:" is a colon within a name and
// "\\" a backslash. "::" sets the data-only folders apart: no name is empty.
// dataOnly, when given, gets those after "::".
void SplitLayerList(const std::string& list, std::vector<std::string>& out,
                    std::vector<std::string>* dataOnly = nullptr) {
    std::string name;
    std::vector<std::string>* into = &out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            name.push_back(list[++i]);
        } else if (list[i] == ':') {
            if (!name.empty()) into->push_back(name);
            else if (i > 0 && dataOnly) into = dataOnly;  // the second colon of "::"
            name.clear();
        } else {
            name.push_back(list[i]);
        }
    }
    if (!name.empty()) into->push_back(name);
}

// Each option of the options field as key and value (a value unescaped).
template <typename Each>
void ForEachOption(const std::string& superOptions, Each each) {
    size_t start = 0;
    while (start <= superOptions.size()) {
        size_t comma = superOptions.find(',', start);
        if (comma == std::string::npos) comma = superOptions.size();
        const std::string option = superOptions.substr(start, comma - start);
        start = comma + 1;
        const size_t equals = option.find('=');
        if (equals == std::string::npos)
            each(option, std::string());
        else
            each(option.substr(0, equals), UnescapeMountText(option.substr(equals + 1)));
    }
}

// A descriptor of a layer's entry, closed when it goes.
class LayerFd {
public:
    LayerFd() = default;
    explicit LayerFd(int fd) : fd_(fd) {}
    LayerFd(LayerFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LayerFd& operator=(LayerFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~LayerFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The trusted.* marks are invisible to a process without CAP_SYS_ADMIN
// (the kernel answers as though none were set).
bool MayReadTrustedMarks() {
    std::string status;
    if (!ReadKernelFile(ProcRoot() + "/self/status", status, 65536)) return false;
    const size_t at = status.find("CapEff:");
    if (at == std::string::npos) return false;
    const unsigned long long effective = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    constexpr int kCapSysAdmin = 21;
    return (effective >> kCapSysAdmin) & 1;
}

// The value of the overlay's mark on what fd is open on; none when it has
// none. A value too long to hold is there all the same.
std::optional<std::string> Mark(int fd, const OverlayLayers& layers, const char* mark) {
    const std::string name = std::string(layers.userMarks ? "user.overlay." : "trusted.overlay.") + mark;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (n >= 0) return std::string(value, static_cast<size_t>(n));
    if (errno == ERANGE) return std::string();
    return std::nullopt;
}

bool IsWhiteout(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0); }

// The components of a name from the overlay's root; false for one that
// steps up or stands still, which no canonical name holds.
bool Components(const std::string& name, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string c = name.substr(start, slash - start);
        start = slash + 1;
        if (c.empty()) continue;
        if (c == "." || c == "..") return false;
        out.push_back(c);
    }
    return true;
}

// A lookup through the layers as the overlay makes it: at each place, the
// layers whose folder there takes part in the merge, from the top down to
// the first opaque folder (or to a layer where the name is a file or a
// whiteout).
class LayerLookup {
public:
    explicit LayerLookup(const OverlayLayers& layers) : layers_(layers), marks_(layers.userMarks || MayReadTrustedMarks()) {
        std::vector<std::string> roots;
        if (!layers.upper.empty()) roots.push_back(layers.upper);
        roots.insert(roots.end(), layers.lower.begin(), layers.lower.end());
        lowerFrom_ = layers.upper.empty() ? 0 : 1;
        for (const std::string& root : roots) {
            paths_.push_back(root);
            // A folder named from where the overlay was mounted from is no
            // folder here.
            dirs_.emplace_back(root.front() == '/' ? ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
            if (dirs_.back().get() < 0 && why_.empty()) why_ = "its folder " + root + " cannot be opened";
        }
        if (roots.empty()) why_ = "it names none of its folders";
        for (size_t i = 0; i < dirs_.size(); ++i) {
            struct stat st {};
            if (dirs_[i].get() < 0 || ::fstat(dirs_[i].get(), &st) != 0) oneFileSystem_ = false;
            else if (i > 0 && static_cast<uint64_t>(st.st_dev) != rootDevice_) oneFileSystem_ = false;
            else rootDevice_ = st.st_dev;
        }
    }

    bool Failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }
    size_t size() const { return dirs_.size(); }
    bool IsLower(size_t i) const { return i >= lowerFrom_; }

    // Goes down into the folder named component.
    bool Enter(const std::string& component) {
        std::vector<LayerFd> next(dirs_.size());
        bool stop = false, any = false;
        for (size_t i = 0; i < dirs_.size() && !stop; ++i) {
            if (dirs_[i].get() < 0) continue;
            struct stat st {};
            if (::fstatat(dirs_[i].get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return Fail(paths_[i] + " cannot be examined");
            }
            if (Whiteout(i, dirs_[i].get(), component, st) || !S_ISDIR(st.st_mode)) {
                stop = true;
                continue;
            }
            next[i] = LayerFd(::openat(dirs_[i].get(), component.c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next[i].get() < 0) return Fail(paths_[i] + "/" + component + " cannot be opened");
            paths_[i] += "/" + component;
            any = true;
            if (!marks_) {
                // Whether it hides the folders below it cannot be told.
                uncertainBelow_ = std::min(uncertainBelow_, i);
                continue;
            }
            if (Mark(next[i].get(), layers_, "opaque") == std::optional<std::string>("y")) stop = true;
            if (!stop && Mark(next[i].get(), layers_, "redirect"))
                return Fail("the folder " + paths_[i] + " was moved on the overlay (a mark names its lower folder)");
        }
        dirs_ = std::move(next);
        if (!any) return Fail("no folder of it holds " + component);
        return true;
    }

    // The layer whose entry named component is what the overlay shows
    // there: its index and stat; false (after why) when none is.
    bool Find(const std::string& component, size_t& layer, struct stat& st) {
        for (size_t i = 0; i < dirs_.size(); ++i) {
            if (dirs_[i].get() < 0) continue;
            if (::fstatat(dirs_[i].get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return Fail(paths_[i] + " cannot be examined");
            }
            if (i > uncertainBelow_ && uncertain_.empty())
                uncertain_ = "the marks of its folders cannot be read without the right to (" + paths_[uncertainBelow_] +
                             ")";
            if (Whiteout(i, dirs_[i].get(), component, st)) return Fail(component + " is whited out in " + paths_[i]);
            if (S_ISDIR(st.st_mode)) return Fail(paths_[i] + "/" + component + " is a folder");
            layer = i;
            return true;
        }
        return Fail("no folder of it holds " + component);
    }

    // The layer folders open at this place.
    std::vector<FileIdentity> Folders() const {
        std::vector<FileIdentity> out;
        for (const LayerFd& d : dirs_) {
            struct stat st {};
            if (d.get() >= 0 && ::fstat(d.get(), &st) == 0)
                out.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        }
        return out;
    }

    // Why the layer Find gave may be hidden by a folder above it ("" when
    // it cannot be): marks that could not be read.
    const std::string& Uncertain() const { return uncertain_; }

    int Dir(size_t i) const { return dirs_[i].get(); }
    const std::string& Path(size_t i) const { return paths_[i]; }
    bool Marks() const { return marks_; }

    // Whether all its folders lie in one file system (the kernel then gives
    // every object of the overlay the overlay's device and the layer
    // object's own inode).
    bool OneFileSystem() const { return oneFileSystem_; }

private:
    bool Fail(const std::string& why) {
        if (why_.empty()) why_ = why;
        return false;
    }

    // A whiteout: a character device 0/0, or in a lower folder an empty
    // file marked as one. Where such a file's mark cannot be read, what lies
    // below it cannot be told.
    bool Whiteout(size_t i, int dir, const std::string& component, const struct stat& st) {
        if (IsWhiteout(st)) return true;
        if (!IsLower(i) || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
        if (!marks_) {
            uncertainBelow_ = std::min(uncertainBelow_, i);
            return false;
        }
        LayerFd file(::openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return file.get() >= 0 && Mark(file.get(), layers_, "whiteout").has_value();
    }

    const OverlayLayers& layers_;
    bool marks_;
    size_t lowerFrom_ = 0;
    size_t uncertainBelow_ = SIZE_MAX;
    bool oneFileSystem_ = true;
    uint64_t rootDevice_ = 0;
    std::vector<LayerFd> dirs_;
    std::vector<std::string> paths_;
    std::string why_;
    std::string uncertain_;
};

}  // namespace

OverlayLayers ParseOverlayLayers(const std::string& superOptions) {
    OverlayLayers layers;
    std::vector<std::string> dataOnly;
    bool metacopyOption = false, metacopyGiven = false;
    ForEachOption(superOptions, [&](const std::string& key, const std::string& value) {
        if (key == "upperdir") layers.upper = value;
        else if (key == "lowerdir") SplitLayerList(value, layers.lower, &dataOnly);
        else if (key == "lowerdir+" && !value.empty()) layers.lower.push_back(value);
        else if (key == "userxattr") layers.userMarks = true;
        else if (key == "metacopy") metacopyGiven = true, metacopyOption = value == "on";
    });
    // Without the option the module's default holds.
    std::string param;
    if (!metacopyGiven)
        metacopyOption = ReadKernelLine(SysfsRoot() + "/module/overlay/parameters/metacopy", param) && param == "Y";
    layers.metacopy = metacopyOption;
    return layers;
}

std::vector<std::string> OverlayLayerFolders(const std::string& superOptions) {
    std::vector<std::string> folders;
    ForEachOption(superOptions, [&](const std::string& key, const std::string& value) {
        if (key == "upperdir" || key == "workdir" || key == "lowerdir+" || key == "datadir+") {
            if (!value.empty()) folders.push_back(value);
        } else if (key == "lowerdir" || key == "datadir") {
            SplitLayerList(value, folders);
        }
    });
    return folders;
}

OverlayFile OverlayLayerFile(const OverlayLayers& layers, uint64_t overlayDevice, const std::string& name,
                             const FileIdentity& seen) {
    OverlayFile out;
    std::vector<std::string> components;
    if (!Components(name, components) || components.empty()) {
        out.why = "its name there cannot be told";
        return out;
    }
    LayerLookup lookup(layers);
    for (size_t c = 0; c + 1 < components.size() && !lookup.Failed(); ++c) lookup.Enter(components[c]);
    size_t layer = 0;
    struct stat st {};
    if (lookup.Failed() || !lookup.Find(components.back(), layer, st)) {
        out.why = lookup.why();
        return out;
    }
    const std::string path = lookup.Path(layer) + "/" + components.back();
    // An upper file (or a middle one) may hold only its metadata.
    if (layer + 1 < lookup.size() && S_ISREG(st.st_mode)) {
        if (lookup.Marks()) {
            LayerFd file(::openat(lookup.Dir(layer), components.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (file.get() < 0 || Mark(file.get(), layers, "metacopy")) {
                out.why = "the data of " + path + " is kept in a lower folder";
                return out;
            }
        } else if (layers.metacopy) {
            out.why = "whether " + path + " holds its data cannot be told without the right to read its marks";
            return out;
        }
    }
    const FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    // The kernel's rule where all its folders lie in one file system: an
    // object of the overlay shows the overlay's device and its layer
    // object's inode (a file copied up keeps the inode of the lower file it
    // was copied from, so only an upper file may differ by it); an older
    // kernel shows the layer file's own numbers. Across file systems the
    // numbers are the kernel's own making and tell nothing.
    const bool contradicts = lookup.OneFileSystem() && !(seen == file) &&
                             (seen.device != overlayDevice || (lookup.IsLower(layer) && seen.inode != file.inode));
    if (contradicts) {
        out.why = "the numbers the overlay gives it are not those of " + path;
        return out;
    }
    // A lower file that an unread mark might hide is the file only where the
    // rule shows it is: one file system, whose inodes are one file's each.
    if (!lookup.Uncertain().empty() &&
        !(lookup.OneFileSystem() && seen.device == overlayDevice && seen.inode == file.inode)) {
        out.why = lookup.Uncertain();
        return out;
    }
    out.told = true;
    out.file = file;
    out.path = path;
    return out;
}

std::vector<FileIdentity> OverlayLayerFolderIdentities(const OverlayLayers& layers, const std::string& name) {
    std::vector<std::string> components;
    if (!Components(name, components)) return {};
    LayerLookup lookup(layers);
    for (const std::string& c : components)
        if (lookup.Failed() || !lookup.Enter(c)) return {};
    return lookup.Failed() ? std::vector<FileIdentity>{} : lookup.Folders();
}

}  // namespace velm
