#include "platform/footprint.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace velm {
namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

uint64_t NumberIn(const std::string& path) {
    const std::string text = FirstLine(path);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The device number in a sysfs "dev" file ("7:0"); false when there is none.
bool DeviceNumberIn(const std::string& path, uint64_t& out) {
    unsigned ma = 0, mi = 0;
    if (std::sscanf(FirstLine(path).c_str(), "%u:%u", &ma, &mi) != 2) return false;
    out = makedev(ma, mi);
    return true;
}

// The mount table writes a space, a tab, a newline and a backslash as octal escapes.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The entries of a folder, none when it cannot be read (never a throw).
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

struct Mount {
    uint64_t device = 0;
    std::string source;
};

std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    std::ifstream in(EnvironmentOr("VELM_PROC_ROOT", "/proc") + "/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        // id parent major:minor root mount-point options [optional fields] - type source options
        const size_t dash = static_cast<size_t>(std::find(f.begin(), f.end(), "-") - f.begin());
        unsigned ma = 0, mi = 0;
        if (f.size() < 3 || dash + 2 >= f.size()) continue;
        if (std::sscanf(f[2].c_str(), "%u:%u", &ma, &mi) != 2) continue;
        mounts.push_back({static_cast<uint64_t>(makedev(ma, mi)), Unescape(f[dash + 2])});
    }
    return mounts;
}

bool Overlap(const StorageLink& a, const StorageLink& b) {
    const uint64_t aEnd = a.length ? a.offset + a.length : UINT64_MAX;
    const uint64_t bEnd = b.length ? b.offset + b.length : UINT64_MAX;
    return a.offset < bEnd && b.offset < aEnd;
}

bool SameData(const StorageLink& a, const StorageLink& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == StorageLink::Kind::Device) return a.device == b.device;
    return a.file == b.file && Overlap(a, b);
}

// Follows one path's chain, each link once: a chain that leads back to a
// link already met (a loop device over its own partition's file, say) ends.
class ChainWalk {
public:
    Footprint footprint;

    void Entry(const struct stat& st, const std::string& name) {
        if (S_ISBLK(st.st_mode)) {
            Device(st.st_rdev, false);
            return;
        }
        AddFile(st, 0, 0, name, false);
        FileSystem(st.st_dev);
    }

    // Everything beneath the file system numbered device.
    void FileSystem(uint64_t device) {
        if (!Seen('m', device, 0)) return;
        if (!mountsRead_) {
            mounts_ = ReadMounts();
            mountsRead_ = true;
        }
        for (const Mount& m : mounts_) {
            if (m.device != device || m.source.empty() || m.source.front() != '/') continue;
            struct stat st {};
            if (::stat(m.source.c_str(), &st) != 0) continue;  // no local file or device: the chain ends
            if (S_ISBLK(st.st_mode)) {
                Device(st.st_rdev, true);
            } else if (S_ISREG(st.st_mode)) {
                // A FUSE file system that reads a file: its data lies in that file.
                AddFile(st, 0, 0, m.source, true);
                FileSystem(st.st_dev);
            }
        }
        // A block-device file system is numbered by its device; major 0
        // numbers those without one (tmpfs, FUSE, overlay, proc).
        if (major(device) != 0) Device(device, true);
    }

    void Device(uint64_t device, bool beneath) {
        if (!Seen('d', device, 0)) return;
        const std::string sys = EnvironmentOr("VELM_SYSFS_ROOT", "/sys");
        std::error_code ec;
        const fs::path folder = fs::canonical(
            sys + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)), ec);
        StorageLink link;
        link.kind = StorageLink::Kind::Device;
        link.device = device;
        link.name = ec ? "device " + std::to_string(major(device)) + ":" + std::to_string(minor(device))
                       : "/dev/" + folder.filename().string();
        Add(link, beneath);
        if (ec) return;
        uint64_t other = 0;
        if (Exists(folder / "partition")) {
            if (DeviceNumberIn((folder.parent_path() / "dev").string(), other)) Device(other, beneath);
        } else {
            for (const fs::path& e : Entries(folder))
                if (Exists(e / "partition") && DeviceNumberIn((e / "dev").string(), other)) Device(other, beneath);
        }
        const std::string backing = FirstLine((folder / "loop" / "backing_file").string());
        if (!backing.empty())
            Backing(backing, NumberIn((folder / "loop" / "offset").string()),
                    NumberIn((folder / "loop" / "sizelimit").string()), beneath);
        for (const fs::path& e : Entries(folder / "slaves"))
            if (DeviceNumberIn((e / "dev").string(), other)) Device(other, beneath);
    }

private:
    // A loop device reads and writes the part of its backing file it maps
    // (a block device node as its backing file is that device).
    void Backing(const std::string& path, uint64_t offset, uint64_t length, bool beneath) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return;  // gone (" (deleted)"): nothing left to reach
        if (S_ISBLK(st.st_mode)) {
            Device(st.st_rdev, beneath);
            return;
        }
        AddFile(st, offset, length, path, beneath);
        FileSystem(st.st_dev);
    }

    void AddFile(const struct stat& st, uint64_t offset, uint64_t length, const std::string& name, bool beneath) {
        StorageLink link;
        link.kind = StorageLink::Kind::File;
        link.file = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        link.offset = offset;
        link.length = length;
        link.name = name;
        Add(link, beneath);
    }

    void Add(const StorageLink& link, bool beneath) {
        std::vector<StorageLink>& list = beneath ? footprint.beneath : footprint.own;
        for (const StorageLink& l : list)
            if (l.kind == link.kind && l.device == link.device && l.file == link.file && l.offset == link.offset &&
                l.length == link.length)
                return;
        list.push_back(link);
    }

    // False when this link was met before, or the chain grew past any real one.
    bool Seen(char kind, uint64_t a, uint64_t b) {
        if (seen_.size() >= 1024) return false;
        return seen_.insert({kind, a, b}).second;
    }

    std::set<std::tuple<char, uint64_t, uint64_t>> seen_;
    std::vector<Mount> mounts_;
    bool mountsRead_ = false;
};

}  // namespace

void Footprint::Add(const Footprint& other) {
    own.insert(own.end(), other.own.begin(), other.own.end());
    beneath.insert(beneath.end(), other.beneath.begin(), other.beneath.end());
}

Footprint FootprintOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    ChainWalk walk;
    walk.Entry(st, path);
    return std::move(walk.footprint);
}

Footprint FootprintOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    ChainWalk walk;
    walk.Entry(st, std::string());
    return std::move(walk.footprint);
}

Footprint FootprintOfDevice(uint64_t device) {
    ChainWalk walk;
    walk.Device(device, false);
    return std::move(walk.footprint);
}

std::optional<StorageLink> SharedLink(const Footprint& target, const Footprint& source) {
    for (const StorageLink& t : target.own) {
        for (const StorageLink& s : source.own)
            if (SameData(t, s)) return s;
        for (const StorageLink& s : source.beneath)
            if (SameData(t, s)) return s;
    }
    for (const StorageLink& t : target.beneath)
        for (const StorageLink& s : source.own)
            if (SameData(t, s)) return s;
    return std::nullopt;
}

WriteGuard::WriteGuard(Footprint source, std::vector<FileIdentity> refusedFolders)
    : source_(std::move(source)), folders_(std::move(refusedFolders)) {}

bool WriteGuard::Allows(int fd, const std::string& name) {
    if (refusal_ != Refusal::None) return false;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return true;  // nothing open: nothing to write
    const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (S_ISDIR(st.st_mode) && std::find(folders_.begin(), folders_.end(), identity) != folders_.end()) {
        refusal_ = Refusal::Folder;
        refusedPath_ = name;
        return false;
    }
    Footprint target;
    if (S_ISBLK(st.st_mode)) {
        target = FootprintOfDescriptor(fd);
    } else {
        StorageLink self;
        self.file = identity;
        self.name = name;
        target.own.push_back(self);
        auto known = beneath_.find(identity.device);
        if (known == beneath_.end()) {
            ChainWalk walk;
            walk.FileSystem(identity.device);
            known = beneath_.emplace(identity.device, std::move(walk.footprint.beneath)).first;
        }
        target.beneath = known->second;
    }
    const std::optional<StorageLink> shared = SharedLink(target, source_);
    if (!shared) return true;
    refusal_ = Refusal::Shared;
    refusedPath_ = name;
    sharedName_ = shared->name;
    return false;
}

}  // namespace velm
