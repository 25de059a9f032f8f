#include "storage/sector_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/worker.h"
#include "storage/source_state.h"
#include "storage/virtual_disk_dispatch.h"

namespace velm {

const char16_t kBadSectorPromptText[] =
    u"Error found while reading sector. This may be due to bad sectors. Please choose appropriate action.";

namespace {

// The device handle is kept open between reads that name the same path. Two
// threads may read at once: each takes its own reference under the lock and
// reads positionally, so neither closes the other's device or moves its offset.
std::mutex g_DeviceHandleMutex;
std::shared_ptr<BlockDevice> g_DeviceHandle;
std::string g_DeviceHandlePath;

std::shared_ptr<BlockDevice> DeviceFor(const std::string& path) {
    std::lock_guard lock(g_DeviceHandleMutex);
    if (g_DeviceHandle && path == g_DeviceHandlePath) return g_DeviceHandle;
    g_DeviceHandle.reset();
    g_DeviceHandlePath = path;
    // A failed open is not kept: the next read on this path tries again.
    g_DeviceHandle = OpenSourceDevice(path);
    return g_DeviceHandle;
}

// Runs the bad-sector prompt unless an all-answer is in force; true when the
// decision in force says to retry.
bool DecideRetry() {
    int d = g_BadSectorDecision.load();
    if (d != BadSectorRetryAll && d != BadSectorSkipAll) {
        Prompt prompt;
        prompt.kind = PromptKind::BadSector;
        prompt.text = kBadSectorPromptText;
        int answer = Bridge().Ask(prompt);
        // Closing the prompt without a button keeps the previous answer.
        if (answer >= BadSectorRetry && answer <= BadSectorSkipAll) g_BadSectorDecision.store(answer);
        d = g_BadSectorDecision.load();
    }
    return d == BadSectorRetry || d == BadSectorRetryAll;
}

void Zero(void* p, uint64_t bytes) { std::memset(p, 0, static_cast<size_t>(bytes)); }

// Reads one piece of at most 40 sectors from a device. Sectors beyond the
// device's end are zeros and not delivered, without a prompt: they are not
// bad, they do not exist.
bool ReadDevicePiece(BlockDevice& device, uint64_t first, uint32_t count, uint8_t* buffer, uint32_t sectorSize) {
    const uint64_t offset = first * sectorSize;
    uint64_t length = static_cast<uint64_t>(count) * sectorSize;
    bool delivered = true;
    const uint64_t size = device.Size();
    if (size > 0) {
        if (offset >= size) {
            Zero(buffer, length);
            return false;
        }
        if (offset + length > size) {
            uint64_t inside = (size - offset) / sectorSize * sectorSize;
            Zero(buffer + inside, length - inside);
            length = inside;
            delivered = false;
            if (length == 0) return false;
        }
    }
    if (device.ReadAt(buffer, static_cast<size_t>(length), offset) == static_cast<int64_t>(length)) return delivered;

    if (!DecideRetry()) {
        Zero(buffer, length);
        return false;
    }
    const uint32_t sectors = static_cast<uint32_t>(length / sectorSize);
    bool all = true;
    for (uint32_t i = 0; i < sectors; ++i) {
        CheckInWorker();
        uint8_t* at = buffer + static_cast<uint64_t>(i) * sectorSize;
        if (device.ReadAt(at, sectorSize, offset + static_cast<uint64_t>(i) * sectorSize) !=
            static_cast<int64_t>(sectorSize)) {
            Zero(at, sectorSize);
            all = false;
        }
    }
    return delivered && all;
}

int ReadDevice(const char* devicePath, uint64_t first, uint32_t count, uint8_t* buffer) {
    const uint32_t sectorSize = SourceSectorSize();
    std::string path = devicePath ? std::string(devicePath) : std::string();
    // A source named "...Floppy" is the floppy drive A:.
    if (g_SourceName.size() >= 6 && g_SourceName.compare(g_SourceName.size() - 6, 6, u"Floppy") == 0)
        path = "\\\\.\\A:";
    std::shared_ptr<BlockDevice> device = DeviceFor(path);
    if (!device) {
        Zero(buffer, static_cast<uint64_t>(count) * sectorSize);
        return 0;
    }
    constexpr uint32_t kPiece = 40;
    bool all = true;
    for (uint32_t done = 0; done < count; done += kPiece) {
        CheckInWorker();
        uint32_t n = count - done < kPiece ? count - done : kPiece;
        if (!ReadDevicePiece(*device, first + done, n, buffer + static_cast<uint64_t>(done) * sectorSize, sectorSize))
            all = false;
    }
    return all ? 1 : 0;
}

std::string SinglePiecePath() {
    std::string path = g_DiskImageFolder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "DiskImage0.dmg";
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ImageFile {
public:
    explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~ImageFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // Reads length bytes at offset; what lies past the file's end reads as zeros.
    bool Read(uint8_t* buffer, uint64_t length, uint64_t offset) {
        uint64_t done = 0;
        while (done < length) {
            ssize_t n = ::pread(fd_, buffer + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<uint64_t>(n);
        }
        if (done < length) Zero(buffer + done, length - done);
        return done == length;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// Opens path and checks that offset lies inside it (the end itself allowed);
// on a start beyond the file the prompt may ask for one more try per call.
std::unique_ptr<ImageFile> OpenPieceAt(const std::string& path, uint64_t offset, bool& retried) {
    auto file = std::make_unique<ImageFile>(path);
    while (file->IsOpen() && offset > file->Size()) {
        bool retry = DecideRetry();
        file.reset();
        if (!retry || retried) return nullptr;
        retried = true;
        file = std::make_unique<ImageFile>(path);
    }
    if (!file->IsOpen()) return nullptr;
    return file;
}

int ReadImage(uint64_t first, uint32_t count, uint8_t* buffer) {
    const uint32_t sectorSize = SourceSectorSize();
    const uint64_t bytes = static_cast<uint64_t>(count) * sectorSize;
    const bool split = g_DiskImageSplit.load() != 0;
    std::string path;
    uint64_t relative = first;
    auto derive = [&] {
        relative = first;
        if (split)
            ImageChunkPath(path, relative);
        else
            path = SinglePiecePath();
    };
    derive();
    bool existenceRetried = false;
    while (!FileExists(path)) {
        if (existenceRetried || !DecideRetry()) {
            Zero(buffer, bytes);
            return 0;
        }
        existenceRetried = true;
        derive();
    }
    if (split && relative + count >= ImagePieceSectors())
        return ReadAcrossImageChunks(path, buffer, relative, count, first);

    bool sizeRetried = false;
    auto file = OpenPieceAt(path, relative * sectorSize, sizeRetried);
    if (!file) {
        Zero(buffer, bytes);
        return 0;
    }
    return file->Read(buffer, bytes, relative * sectorSize) ? 1 : 0;
}

}  // namespace

uint64_t ImagePieceSectors() { return (1ull << 31) / SourceSectorSize(); }

int ImageChunkPath(std::string& path, uint64_t& sector) {
    const uint64_t sectorSize = SourceSectorSize();
    const uint64_t pieceBytes = ImagePieceSectors() * sectorSize;
    const uint64_t position = sector * sectorSize;
    const uint64_t piece = position / pieceBytes;
    sector = (position % pieceBytes) / sectorSize;
    path = g_DiskImageFolder;
    if (path.empty() || path.back() != '/') path += '/';
    path += "DiskImage" + std::to_string(piece) + ".dmg";
    return 1;
}

int ReadAcrossImageChunks(std::string& piecePath, void* buffer, uint64_t relativeFirstSector, uint32_t count,
                          uint64_t absoluteFirstSector) {
    const uint32_t sectorSize = SourceSectorSize();
    const uint64_t pieceSectors = ImagePieceSectors();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    bool all = true;
    bool sizeRetried = false;  // one retry per call, shared by all passes
    uint64_t relative = relativeFirstSector;
    uint32_t done = 0;
    while (done < count) {
        CheckInWorker();
        uint64_t left = relative < pieceSectors ? pieceSectors - relative : 0;
        uint32_t n = static_cast<uint32_t>(left < count - done ? left : count - done);
        if (n == 0) {  // a relative sector at or past the piece's end: go on in the next piece
            uint64_t absolute = absoluteFirstSector + done;
            relative = absolute;
            ImageChunkPath(piecePath, relative);
            continue;
        }
        uint8_t* at = out + static_cast<uint64_t>(done) * sectorSize;
        const uint64_t bytes = static_cast<uint64_t>(n) * sectorSize;
        // A later piece that is missing is skipped without a prompt.
        auto file = OpenPieceAt(piecePath, relative * sectorSize, sizeRetried);
        if (!file) {
            Zero(at, bytes);
            all = false;
        } else if (!file->Read(at, bytes, relative * sectorSize)) {
            all = false;
        }
        done += n;
        if (done < count) {
            relative = absoluteFirstSector + done;
            ImageChunkPath(piecePath, relative);
        }
    }
    return all ? 1 : 0;
}

int64_t SeekFile64(int fd, int64_t distance, int whence) {
    off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void CloseDeviceHandle() {
    std::lock_guard lock(g_DeviceHandleMutex);
    g_DeviceHandle.reset();
    g_DeviceHandlePath.clear();
}

int ReadSectors(const char* devicePath, uint64_t firstSector, uint32_t count, void* buffer) {
    CheckInWorker();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const bool virtualDisk = g_SourceIsVirtualDisk.load() != 0;
    const uint32_t sectorSize = virtualDisk ? 512u : SourceSectorSize();
    const int64_t end = g_SourceEndSector.load();
    if (end > 0 && firstSector > static_cast<uint64_t>(end)) {
        Zero(out, static_cast<uint64_t>(count) * sectorSize);
        return 0;
    }
    if (virtualDisk) return ReadVirtualDiskSectors(g_VirtualDiskType.load(), firstSector, count, out);
    if (g_SourceIsDiskImage.load()) return ReadImage(firstSector, count, out);
    return ReadDevice(devicePath, firstSector, count, out);
}

}  // namespace velm
