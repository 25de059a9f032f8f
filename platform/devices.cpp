#include "platform/devices.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/file.h"
#include "platform/footprint.h"
#include "platform/kernel_text.h"
#include "platform/layers/loop.h"
#include "platform/layers/mount.h"
#include "platform/process.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace velm {
namespace {

std::mutex g_testMutex;
std::map<std::string, std::shared_ptr<BlockDevice>> g_testDevices;

std::string FakeDir() { return EnvironmentOr("VELM_DEVICE_DIR", ""); }

// A small text file of sysfs, a stand-in folder or the like, its ends
// trimmed; "" when it cannot be read (never a throw).
std::string ReadTextFile(const std::string& path) {
    std::string text;
    if (!ReadKernelFile(path, text, 65536)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

uint64_t ReadNumberFile(const std::string& path, uint64_t fallback) {
    std::string t = ReadTextFile(path);
    if (t.empty()) return fallback;
    char* end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    return (end && end != t.c_str()) ? v : fallback;
}

DeviceError ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENXIO:
        case ENODEV: return DeviceError::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return DeviceError::PermissionDenied;
        case EBUSY: return DeviceError::Busy;
        default: return DeviceError::Other;
    }
}

// A second descriptor of an open block device for reads around the page
// cache (O_DIRECT, read-only), with the alignment its offsets and lengths
// need; closed when the system gives none or it would not be the very device
// of the first (a node replaced meanwhile).
struct DirectTwin {
    File file;
    uint32_t alignment = 0;
};

DirectTwin OpenDirectTwin(const File& first, const std::string& path) {
    DirectTwin twin;
    struct stat was {}, now {};
    if (path.empty() || ::fstat(first.Descriptor(), &was) != 0) return twin;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return twin;
    File file(fd);
    if (::fstat(fd, &now) != 0) return twin;
    // A block device only: an image file standing in for a disk has no bad
    // sectors of its own.
    if (!S_ISBLK(was.st_mode) || !S_ISBLK(now.st_mode) || now.st_rdev != was.st_rdev) return twin;
    // The device's logical block: the smallest read it takes directly.
    int block = 0;
    if (::ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0) return twin;
    const uint32_t alignment = static_cast<uint32_t>(block);
    twin.file = std::move(file);
    twin.alignment = alignment;
    return twin;
}

// Reads length bytes at offset through the twin: the aligned blocks that hold
// them go into an IoBuffer, and the bytes asked for out of it. The
// bytes read (fewer at the end), or -1 when an error came before any of them.
int64_t ReadDirect(const DirectTwin& twin, void* buffer, size_t length, uint64_t offset) {
    if (length == 0) return 0;
    const uint64_t a = twin.alignment;
    const uint64_t first = offset / a * a;
    if (offset > UINT64_MAX - length || offset + length > UINT64_MAX - (a - 1)) return -1;
    const uint64_t end = (offset + length + a - 1) / a * a;
    IoBuffer blocks(static_cast<size_t>(end - first), std::nothrow);
    if (blocks.empty()) return -1;
    const int64_t got = twin.file.ReadAt(blocks.data(), blocks.size(), first);
    if (got < 0) return -1;
    const uint64_t skip = offset - first;
    if (static_cast<uint64_t>(got) <= skip) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, static_cast<uint64_t>(got) - skip));
    std::memcpy(buffer, blocks.data() + skip, n);
    return static_cast<int64_t>(n);
}

class FdDevice final : public BlockDevice {
public:
    FdDevice(File file, uint32_t sectorSize, std::string path)
        : file_(std::move(file)), sectorSize_(sectorSize), path_(std::move(path)) {}
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        return file_.ReadAt(buffer, length, offset);
    }
    // The twin is opened on the first re-read, which comes only after a read
    // failed; where there is none, the re-reads go through the page cache.
    int64_t RereadAt(void* buffer, size_t length, uint64_t offset) override {
        std::call_once(twinOpened_, [this] { twin_ = OpenDirectTwin(file_, path_); });
        if (!twin_.file.IsOpen()) return ReadAt(buffer, length, offset);
        return ReadDirect(twin_, buffer, length, offset);
    }
    int64_t WriteAt(const void* buffer, size_t length, uint64_t offset) override {
        return file_.WriteAt(buffer, length, offset) ? static_cast<int64_t>(length) : -1;
    }
    bool Sync() override { return file_.Flush(); }
    uint64_t Size() const override { return file_.Size(); }
    uint32_t LogicalSectorSize() const override { return sectorSize_; }
    std::string Path() const override { return path_; }
    int Descriptor() const override { return file_.Descriptor(); }

private:
    File file_;
    uint32_t sectorSize_;
    std::string path_;
    std::once_flag twinOpened_;
    DirectTwin twin_;
};

bool ParsePhysical(std::string_view path, int& n) {
    constexpr std::string_view prefix = "\\\\.\\PhysicalDrive";
    if (path.size() != prefix.size() + 1 || path.substr(0, prefix.size()) != prefix) return false;
    char c = path.back();
    if (c < '0' || c > '9') return false;
    n = c - '0';
    return true;
}

bool ParseDrive(std::string_view path, char& letter) {
    if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return false;
    char c = path[4];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    letter = c;
    return true;
}

bool Excluded(const std::string& name) {
    static const char* prefixes[] = {"ram", "zram", "dm-", "md", "sr", "nbd", "fd", "zd"};
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

// Natural order: "sda" < "sdb" < "sdaa"; "nvme0n1" < "nvme1n1" < "nvme10n1".
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
            while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
            unsigned long long x = std::strtoull(a.substr(i, i2 - i).c_str(), nullptr, 10);
            unsigned long long y = std::strtoull(b.substr(j, j2 - j).c_str(), nullptr, 10);
            if (x != y) return x < y;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return false;
}

std::vector<PhysicalDisk> FakePhysicalDisks(const std::string& dir) {
    std::vector<PhysicalDisk> out;
    for (int n = 0; n <= 9; ++n) {
        std::string file = dir + "/PhysicalDrive" + std::to_string(n);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        PhysicalDisk d;
        d.number = n;
        d.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(n);
        d.linuxPath = file;
        d.kernelName = "PhysicalDrive" + std::to_string(n);
        d.model = ReadTextFile(file + ".model");
        d.bytesPerSector = static_cast<uint32_t>(ReadNumberFile(file + ".bps", 512));
        d.removable = ReadNumberFile(file + ".removable", 0) != 0;
        d.sizeBytes = static_cast<uint64_t>(st.st_size);
        out.push_back(d);
    }
    return out;
}

std::set<dev_t> DevicesInUse();

// The device number in a sysfs "dev" file ("7:0"); false when there is none.
bool ReadDeviceNumber(const std::string& path, dev_t& out) {
    unsigned ma = 0, mi = 0;
    if (std::sscanf(ReadTextFile(path).c_str(), "%u:%u", &ma, &mi) != 2) return false;
    out = makedev(ma, mi);
    return true;
}

// A loop device attached to an image file (losetup) stands for the disk the
// image was taken from; its model is the file's name. One that is itself a
// mounted file system (a snap package's, say) or swap is in use, not a disk
// to recover; one with a partition mounted is a disk as a real disk is, so
// that a partition of it can be recovered into another and mounting one
// renumbers no disk. "" when the loop device is no such disk.
std::string LoopDiskModel(const std::string& block, const std::set<dev_t>& inUse) {
    std::string backing;
    if (!ReadKernelLine(block + "/loop/backing_file", backing)) backing.clear();
    dev_t number{};
    if (!ReadDeviceNumber(block + "/dev", number) || inUse.count(number)) return {};
    if (backing.empty()) {
        // Attached, with a name sysfs cannot print (longer than a page):
        // still a disk, named by its device.
        LoopBacking held;
        if (ReadLoopBacking(number, held) != LoopState::Backed) return {};
        return fs::path(block).filename().string();
    }
    const std::string name = fs::path(backing).filename().string();
    return name.empty() ? backing : name;
}

std::vector<PhysicalDisk> SysfsPhysicalDisks() {
    std::string sys = EnvironmentOr("VELM_SYSFS_ROOT", "/sys");
    std::string dev = EnvironmentOr("VELM_DEV_ROOT", "/dev");
    std::vector<std::string> names, loops;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys + "/block", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) == 0) {
            loops.push_back(name);
            continue;
        }
        if (Excluded(name)) continue;
        // A real disk has a device behind it; purely virtual block devices do not.
        if (!fs::exists(entry.path() / "device", ec)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    std::sort(loops.begin(), loops.end(), NaturalLess);
    // The loop devices come after every real disk, so that attaching an
    // image never renumbers a disk.
    std::vector<std::pair<std::string, std::string>> listed;  // name, model of a loop device
    for (const std::string& name : names) listed.emplace_back(name, std::string());
    if (!loops.empty() && listed.size() < 10) {
        const std::set<dev_t> inUse = DevicesInUse();
        for (const std::string& name : loops) {
            std::string model = LoopDiskModel(sys + "/block/" + name, inUse);
            if (!model.empty()) listed.emplace_back(name, std::move(model));
        }
    }
    std::vector<PhysicalDisk> out;
    for (size_t i = 0; i < listed.size() && i < 10; ++i) {
        const std::string& name = listed[i].first;
        const std::string base = sys + "/block/" + name;
        PhysicalDisk d;
        d.number = static_cast<int>(i);
        d.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(i);
        d.linuxPath = dev + "/" + name;
        d.kernelName = name;
        d.model = listed[i].second.empty() ? ReadTextFile(base + "/device/model") : listed[i].second;
        d.bytesPerSector = static_cast<uint32_t>(ReadNumberFile(base + "/queue/logical_block_size", 512));
        if (d.bytesPerSector == 0) d.bytesPerSector = 512;
        d.sizeBytes = ReadNumberFile(base + "/size", 0) * 512ull;  // sysfs counts 512-byte units
        d.removable = ReadNumberFile(base + "/removable", 0) != 0;
        out.push_back(d);
    }
    return out;
}

std::string UnescapeLabel(const std::string& s) {  // udev writes "\x20" for a space
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<LogicalDrive> FakeLogicalDrives(const std::string& dir) {
    std::vector<LogicalDrive> out;
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string file = dir + "/Drive" + std::string(1, l);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        LogicalDrive d;
        d.letter = l;
        d.devicePath = std::string("\\\\.\\") + l + ":";
        d.linuxPath = file;
        d.kernelName = "Drive" + std::string(1, l);
        d.mountPoint = ReadTextFile(file + ".mount");
        d.label = ReadTextFile(file + ".label");
        d.fsType = ReadTextFile(file + ".fs");
        d.removable = ReadNumberFile(file + ".removable", 0) != 0;
        d.sizeBytes = static_cast<uint64_t>(st.st_size);
        out.push_back(d);
    }
    return out;
}

std::vector<LogicalDrive> MountedLogicalDrives() {
    std::map<std::string, std::string> labels;  // real device path -> label
    std::error_code ec;
    std::string dev = EnvironmentOr("VELM_DEV_ROOT", "/dev");
    for (const auto& e : fs::directory_iterator(dev + "/disk/by-label", ec)) {
        fs::path target = fs::canonical(e.path(), ec);
        if (!ec) labels[target.string()] = UnescapeLabel(e.path().filename().string());
    }
    std::vector<LogicalDrive> out;
    std::vector<std::string> seen;
    char letter = 'C';
    for (const MountEntry& m : ReadMountTable()) {
        if (letter > 'Z') break;
        const std::string& fsType = m.type;
        const std::string& source = m.source;
        if (source.rfind("/dev/", 0) != 0) continue;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        std::string real = fs::canonical(source, ec).string();
        if (ec) real = source;
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        LogicalDrive d;
        d.letter = letter++;
        d.devicePath = std::string("\\\\.\\") + d.letter + ":";
        d.linuxPath = real;
        d.kernelName = fs::path(real).filename().string();
        d.mountPoint = m.point;
        d.fsType = fsType;
        auto it = labels.find(real);
        if (it != labels.end()) d.label = it->second;
        std::string sys = "/sys/class/block/" + d.kernelName;
        d.sizeBytes = ReadNumberFile(sys + "/size", 0) * 512ull;
        d.removable = ReadNumberFile(sys + "/../removable", 0) != 0;
        out.push_back(d);
    }
    return out;
}

uint32_t FakeSectorSize(const std::string& file) {
    uint64_t v = ReadNumberFile(file + ".bps", 512);
    return (v == 0 || v > 65536) ? 512 : static_cast<uint32_t>(v);
}

std::shared_ptr<BlockDevice> OpenPath(const std::string& linuxPath, int flags, DeviceError* error) {
    const int fd = ::open(linuxPath.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = ErrorFromErrno(errno);
        return nullptr;
    }
    File file(fd);
    uint32_t sectorSize = 512;
    if (file.Kind() == FileKind::BlockDevice) {
        int ss = 0;
        if (::ioctl(file.Descriptor(), BLKSSZGET, &ss) == 0 && ss > 0) sectorSize = static_cast<uint32_t>(ss);
    } else if (file.Kind() == FileKind::Regular) {
        sectorSize = FakeSectorSize(linuxPath);
    } else {
        if (error) *error = DeviceError::NotFound;
        return nullptr;
    }
    if (error) *error = DeviceError::None;
    return std::make_shared<FdDevice>(std::move(file), sectorSize, linuxPath);
}

// The whole disk a block device number belongs to (itself when it is a disk).
dev_t WholeDisk(dev_t d) {
    std::string sys = EnvironmentOr("VELM_SYSFS_ROOT", "/sys");
    std::string link = sys + "/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
    std::error_code ec;
    fs::path real = fs::canonical(link, ec);
    if (ec) return d;
    if (fs::exists(real / "partition", ec)) {
        std::string parentDev = ReadTextFile((real.parent_path() / "dev").string());
        unsigned ma = 0, mi = 0;
        if (std::sscanf(parentDev.c_str(), "%u:%u", &ma, &mi) == 2) return makedev(ma, mi);
    }
    return d;
}

}  // namespace

void RegisterTestDevice(const std::string& devicePath, std::shared_ptr<BlockDevice> device) {
    std::lock_guard lock(g_testMutex);
    if (device)
        g_testDevices[devicePath] = std::move(device);
    else
        g_testDevices.erase(devicePath);
}

std::vector<PhysicalDisk> ListPhysicalDisks() {
    std::string dir = FakeDir();
    return dir.empty() ? SysfsPhysicalDisks() : FakePhysicalDisks(dir);
}

std::vector<LogicalDrive> ListLogicalDrives() {
    std::string dir = FakeDir();
    return dir.empty() ? MountedLogicalDrives() : FakeLogicalDrives(dir);
}

namespace {

// What a device is, whatever its name: a block device by its number
// (major:minor), a stand-in file by its file system and inode.
struct DeviceIdentity {
    bool block = false;
    dev_t number{};
    ino_t inode{};
    bool operator==(const DeviceIdentity&) const = default;
};

bool DeviceIdentityOf(const std::string& path, DeviceIdentity& id) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    id.block = S_ISBLK(st.st_mode);
    id.number = id.block ? st.st_rdev : st.st_dev;
    id.inode = id.block ? 0 : st.st_ino;
    return true;
}

// The drive letter the user chose last, with the device it named then.
struct BoundDrive {
    char letter = 0;
    std::string fakeDir;  // the stand-in folder it was bound in ("" for the machine's drives)
    std::string linuxPath;
    DeviceIdentity identity;
};
std::mutex g_boundMutex;
BoundDrive g_boundDrive;

// The bound drive for letter, when there is one in the present setting.
bool BoundDriveFor(char letter, BoundDrive& out) {
    std::lock_guard lock(g_boundMutex);
    if (g_boundDrive.letter == 0 || g_boundDrive.letter != letter || g_boundDrive.fakeDir != FakeDir()) return false;
    out = g_boundDrive;
    return true;
}

// The disk the user chose last as the source, with the device it named then
// and, for a loop device, the file behind it.
struct BoundDisk {
    int number = -1;
    std::string fakeDir;
    std::string linuxPath;
    DeviceIdentity identity;
    bool loop = false;
    FileIdentity backing;
};
BoundDisk g_boundDisk;  // guarded by g_boundMutex

bool BoundDiskFor(int number, BoundDisk& out) {
    std::lock_guard lock(g_boundMutex);
    if (g_boundDisk.number < 0 || g_boundDisk.number != number || g_boundDisk.fakeDir != FakeDir()) return false;
    out = g_boundDisk;
    return true;
}

// The file a loop device numbered device reads now, as the kernel holds it;
// false for any other device.
bool LoopBackingOf(dev_t device, FileIdentity& backing) {
    LoopBacking held;
    if (ReadLoopBacking(device, held) != LoopState::Backed) return false;
    backing = held.file;
    return true;
}

// Whether what stands at a bound path now is still the device that was bound.
DeviceError BoundDiskState(const BoundDisk& bound) {
    DeviceIdentity now;
    if (!DeviceIdentityOf(bound.linuxPath, now)) return DeviceError::NotFound;
    if (!(now == bound.identity)) return DeviceError::Changed;
    FileIdentity backing;
    const bool loop = now.block && LoopBackingOf(now.number, backing);
    if (loop != bound.loop || (loop && !(backing == bound.backing))) return DeviceError::Changed;
    return DeviceError::None;
}

std::mutex g_aliasMutex;
std::map<std::string, std::string> g_aliases;

bool AliasOf(std::string_view devicePath, std::string& linuxPath) {
    std::lock_guard lock(g_aliasMutex);
    auto it = g_aliases.find(std::string(devicePath));
    if (it == g_aliases.end()) return false;
    linuxPath = it->second;
    return true;
}

}  // namespace

void RegisterDeviceAlias(const std::string& devicePath, const std::string& linuxPath) {
    std::lock_guard lock(g_aliasMutex);
    if (linuxPath.empty())
        g_aliases.erase(devicePath);
    else
        g_aliases[devicePath] = linuxPath;
}

std::string ResolveDevicePath(std::string_view devicePath) {
    int n = 0;
    char letter = 0;
    std::string alias;
    if (AliasOf(devicePath, alias)) return alias;
    if (ParsePhysical(devicePath, n)) {
        for (const auto& d : ListPhysicalDisks())
            if (d.number == n) return d.linuxPath;
        return {};
    }
    if (ParseDrive(devicePath, letter)) {
        BoundDrive bound;
        if (BoundDriveFor(letter, bound)) return bound.linuxPath;
        for (const auto& d : ListLogicalDrives())
            if (d.letter == letter) return d.linuxPath;
        return {};
    }
    return {};
}

std::string SourceDevicePath(std::string_view devicePath) {
    int n = 0;
    BoundDisk bound;
    if (ParsePhysical(devicePath, n) && BoundDiskFor(n, bound)) return bound.linuxPath;
    return ResolveDevicePath(devicePath);
}

bool BindPhysicalDisk(int number) {
    BoundDisk bound;
    bound.fakeDir = FakeDir();
    for (const auto& d : ListPhysicalDisks())
        if (d.number == number && DeviceIdentityOf(d.linuxPath, bound.identity)) {
            bound.number = number;
            bound.linuxPath = d.linuxPath;
            bound.loop = bound.identity.block && LoopBackingOf(bound.identity.number, bound.backing);
        }
    std::lock_guard lock(g_boundMutex);
    g_boundDisk = bound.number < 0 ? BoundDisk{} : bound;
    return g_boundDisk.number >= 0;
}

bool BindLogicalDrive(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    BoundDrive bound;
    bound.letter = letter;
    bound.fakeDir = FakeDir();
    for (const auto& d : ListLogicalDrives())
        if (d.letter == letter && DeviceIdentityOf(d.linuxPath, bound.identity)) bound.linuxPath = d.linuxPath;
    std::lock_guard lock(g_boundMutex);
    g_boundDrive = bound.linuxPath.empty() ? BoundDrive{} : bound;
    return g_boundDrive.letter != 0;
}

// A device registered by a test answers for its path before any real one.
static std::shared_ptr<BlockDevice> FindTestDevice(std::string_view devicePath, DeviceError* error) {
    std::lock_guard lock(g_testMutex);
    auto it = g_testDevices.find(std::string(devicePath));
    if (it == g_testDevices.end()) return nullptr;
    if (error) *error = DeviceError::None;
    return it->second;
}

std::shared_ptr<BlockDevice> OpenSourceDevice(std::string_view devicePath, DeviceError* error) {
    if (auto device = FindTestDevice(devicePath, error)) return device;
    std::string path = SourceDevicePath(devicePath);
    if (path.empty()) {
        if (error) *error = DeviceError::NotFound;
        return nullptr;
    }
    // A disk chosen as the source is read only while its node is the device
    // that was chosen (another loop device, another file behind it, is not).
    int n = 0;
    BoundDisk bound;
    if (ParsePhysical(devicePath, n) && BoundDiskFor(n, bound)) {
        const DeviceError state = BoundDiskState(bound);
        if (state != DeviceError::None) {
            if (error) *error = state;
            return nullptr;
        }
    }
    auto device = OpenPath(path, O_RDONLY, error);
    if (device && !bound.linuxPath.empty()) {
        struct stat st {};
        const bool block = ::fstat(device->Descriptor(), &st) == 0 && S_ISBLK(st.st_mode);
        const DeviceIdentity opened{block, block ? st.st_rdev : st.st_dev, block ? 0 : st.st_ino};
        if (!(opened == bound.identity)) {
            if (error) *error = DeviceError::Changed;
            return nullptr;
        }
    }
    return device;
}

uint32_t DeviceSectorSize(std::string_view devicePath) {
    const std::shared_ptr<BlockDevice> device = OpenSourceDevice(devicePath);
    return device ? device->LogicalSectorSize() : 512u;
}

namespace {

// The sysfs folder of a whole disk ("" when there is none).
std::string SysfsDiskFolder(dev_t disk) {
    std::string sys = EnvironmentOr("VELM_SYSFS_ROOT", "/sys");
    std::error_code ec;
    fs::path real = fs::canonical(sys + "/dev/block/" + std::to_string(major(disk)) + ":" + std::to_string(minor(disk)), ec);
    return ec ? std::string() : real.string();
}

// True when the disk or one of its partitions has a holder (device mapper,
// RAID, a loop over a partition): writing under a holder corrupts it.
bool DiskHasHolders(dev_t disk) {
    const std::string folder = SysfsDiskFolder(disk);
    if (folder.empty()) return false;
    std::error_code ec;
    auto holders = [&](const fs::path& p) {
        return fs::is_directory(p / "holders", ec) && !fs::is_empty(p / "holders", ec);
    };
    if (holders(folder)) return true;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (fs::exists(e.path() / "partition", ec) && holders(e.path())) return true;
    return false;
}

// The device a path (a device node, or a file on a mounted file system) is
// or lies on; false when it is none.
bool DeviceOfEntry(const std::string& path, bool deviceNode, dev_t& device) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (deviceNode) {
        if (!S_ISBLK(st.st_mode)) return false;
        device = st.st_rdev;
    } else {
        device = st.st_dev;
    }
    return true;
}

// The devices that hold a mounted file system or an active swap area (a
// partition, not its disk), from one reading of the mount table and the
// swap list.
std::set<dev_t> DevicesInUse() {
    std::set<dev_t> devices;
    for (const MountEntry& m : ReadMountTable()) {
        if (major(m.device) != 0) devices.insert(m.device);
        dev_t d{};
        if (m.source.rfind("/", 0) == 0 && DeviceOfEntry(m.source, true, d)) devices.insert(d);
    }
    std::string text, line;
    ReadKernelFile(ProcRoot() + "/swaps", text);
    std::istringstream swaps(text);
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream ls(line);
        std::string name, type;
        ls >> name >> type;
        dev_t d{};
        if (DeviceOfEntry(UnescapeMountText(name), type == "partition", d)) devices.insert(d);
    }
    return devices;
}

// The whole disks that hold a mounted file system or an active swap area.
std::set<dev_t> DisksInUse() {
    std::set<dev_t> disks;
    for (const dev_t d : DevicesInUse()) disks.insert(WholeDisk(d));
    return disks;
}

// True when a mounted file system or an active swap area lies on the disk.
bool DiskIsMountedOrSwap(dev_t disk) { return DisksInUse().count(disk) != 0; }

}  // namespace

DeviceError CheckImagingTarget(std::string_view devicePath, std::string_view sourceDevicePath,
                               const Footprint* sourceReads) {
    {
        std::lock_guard lock(g_testMutex);
        if (g_testDevices.count(std::string(devicePath))) return devicePath == sourceDevicePath ? DeviceError::IsSource : DeviceError::None;
    }
    std::string path = ResolveDevicePath(devicePath);
    if (path.empty()) return DeviceError::NotFound;
    struct stat ts {}, ss{}, rs{};
    if (::stat(path.c_str(), &ts) != 0) return ErrorFromErrno(errno);
    const std::string source = SourceDevicePath(sourceDevicePath);
    const bool block = S_ISBLK(ts.st_mode);
    // The target's data and what it writes through (a partition's range of
    // its disk, a loop device's backing file) against the source's: two
    // partitions of one disk meet only where they overlap.
    if (!source.empty() && ::stat(source.c_str(), &ss) == 0) {
        bool same = ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino;
        if (block && S_ISBLK(ss.st_mode)) {
            const auto met =
                SharedLink(FootprintOfDevice(ts.st_rdev), sourceReads ? *sourceReads : FootprintOfDevice(ss.st_rdev));
            same = met && met->how != SharedStorage::How::TargetUnfollowed &&
                   met->how != SharedStorage::How::SourceUnfollowed;
        }
        if (same) return DeviceError::IsSource;
    }
    // An image file standing in for a disk: only a read-only file system
    // keeps it from taking the copy.
    if (!block) return ::access(path.c_str(), W_OK) != 0 && errno == EROFS ? DeviceError::ReadOnly : DeviceError::None;
    // A read-only disk (a loop device attached read-only, a write-protected
    // card) takes no byte: its writes would fail one by one.
    if (const std::string sysfs = SysfsDiskFolder(ts.st_rdev);
        !sysfs.empty() && ReadNumberFile(sysfs + "/ro", 0) != 0)
        return DeviceError::ReadOnly;
    const dev_t disk = WholeDisk(ts.st_rdev);
    if (::stat("/", &rs) == 0 && WholeDisk(rs.st_dev) == disk) return DeviceError::IsSystemDisk;
    if (DiskIsMountedOrSwap(disk) || DiskHasHolders(disk)) return DeviceError::Busy;
    return DeviceError::None;
}

DeviceError CheckSourceDevice(std::string_view devicePath) {
    DeviceError error = DeviceError::None;
    if (FindTestDevice(devicePath, &error)) return DeviceError::None;
    char letter = 0;
    BoundDrive bound;
    if (ParseDrive(devicePath, letter) && BoundDriveFor(letter, bound)) {
        DeviceIdentity now;
        if (!DeviceIdentityOf(bound.linuxPath, now)) return DeviceError::NotFound;
        if (!(now == bound.identity)) return DeviceError::Changed;
    }
    int n = 0;
    BoundDisk disk;
    if (ParsePhysical(devicePath, n) && BoundDiskFor(n, disk)) {
        const DeviceError state = BoundDiskState(disk);
        if (state != DeviceError::None) return state;
    }
    return OpenSourceDevice(devicePath, &error) ? DeviceError::None : error;
}

std::shared_ptr<BlockDevice> OpenSourceFile(const std::string& linuxPath, DeviceError* error) {
    return OpenPath(linuxPath, O_RDONLY, error);
}

std::shared_ptr<BlockDevice> OpenTargetDevice(std::string_view devicePath, std::string_view sourceDevicePath,
                                              DeviceError* error, const Footprint* sourceReads) {
    if (devicePath == sourceDevicePath) {
        if (error) *error = DeviceError::IsSource;
        return nullptr;
    }
    if (auto device = FindTestDevice(devicePath, error)) return device;
    const DeviceError refusal = CheckImagingTarget(devicePath, sourceDevicePath, sourceReads);
    if (refusal != DeviceError::None) {
        if (error) *error = refusal;
        return nullptr;
    }
    const std::string path = ResolveDevicePath(devicePath);
    struct stat ts {};
    if (::stat(path.c_str(), &ts) != 0) {
        if (error) *error = ErrorFromErrno(errno);
        return nullptr;
    }
    // O_EXCL on a block device fails while any of its partitions is mounted
    // or another program holds it exclusively, and keeps others off while open.
    return OpenPath(path, S_ISBLK(ts.st_mode) ? (O_WRONLY | O_EXCL) : O_WRONLY, error);
}

std::u16string DeviceErrorText(DeviceError error, std::string_view devicePath) {
    std::string linux = ResolveDevicePath(devicePath);
    std::string name = linux.empty() ? std::string(devicePath) : linux;
    std::string text;
    switch (error) {
        case DeviceError::None: return {};
        case DeviceError::NotFound: text = "The device " + name + " was not found."; break;
        case DeviceError::PermissionDenied:
            text = "Velm may not read " + name +
                   ". Reading a disk needs administrator rights (root) or membership of the group \"disk\".";
            break;
        case DeviceError::Busy:
            // The disk as a whole is in use: the target itself, or another
            // partition of its disk, may be the one mounted.
            text = "The device " + name +
                   " is in use: a file system on its disk is mounted, or its disk is in use as swap or by another "
                   "device or program.";
            break;
        case DeviceError::IsSource: text = "The target disk " + name + " is the disk being read."; break;
        case DeviceError::IsSystemDisk: text = "The disk " + name + " holds the running system."; break;
        case DeviceError::Changed:
            if (int n = 0; ParsePhysical(devicePath, n)) {
                text = "The disk " + std::to_string(n) +
                       " is no longer the device that was chosen. Please select the disk again in the tree.";
                break;
            }
            text = "The drive " + std::string(devicePath.substr(devicePath.size() >= 2 ? devicePath.size() - 2 : 0)) +
                   " is no longer the device that was chosen (" + name +
                   "). Please select the drive again in the tree.";
            break;
        case DeviceError::ReadOnly:
            text = "The disk " + name + " is read-only: the image cannot be written onto it.";
            break;
        case DeviceError::Other: text = "The device " + name + " cannot be opened."; break;
    }
    return Utf8ToUtf16(text);
}

bool GetFileSystemSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) {
    struct statvfs v {};
    if (::statvfs(path.c_str(), &v) != 0) return false;
    freeBytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
    return true;
}

uint64_t GetFreeDiskSpace(const std::string& path) {
    // The file to be made does not exist yet: ask about the folder it would
    // go into, or the nearest one above it that exists.
    fs::path p(path);
    std::error_code ec;
    for (int depth = 0; depth < 4096 && !p.empty(); ++depth) {
        if (fs::is_directory(p, ec)) {
            uint64_t freeBytes = 0, totalBytes = 0;
            return GetFileSystemSpace(p.string(), freeBytes, totalBytes) ? freeBytes : 0;
        }
        if (!p.has_parent_path() || p.parent_path() == p) break;
        p = p.parent_path();
    }
    return 0;
}

}  // namespace velm
