#include "storage/sector_reader.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/worker.h"
#include "storage/image_set.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk.h"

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

    if (!DecideBadSectorRetry()) {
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

// The device a read of devicePath goes to: a source named "...Floppy" is the
// floppy drive A:.
std::string SourceDevicePath(const char* devicePath) {
    if (g_SourceName.size() >= 6 && g_SourceName.compare(g_SourceName.size() - 6, 6, u"Floppy") == 0)
        return "\\\\.\\A:";
    return devicePath ? std::string(devicePath) : std::string();
}

int ReadDevice(const char* devicePath, uint64_t first, uint32_t count, uint8_t* buffer) {
    const uint32_t sectorSize = SourceSectorSize();
    std::shared_ptr<BlockDevice> device = DeviceFor(SourceDevicePath(devicePath));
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

}  // namespace

uint64_t SourceSectorLimit() {
    uint64_t limit = 0;
    auto bound = [&limit](uint64_t sectors) {
        if (sectors && (!limit || sectors < limit)) limit = sectors;
    };
    // ReadSectors delivers the end sector itself.
    const int64_t end = g_SourceEndSector.load();
    if (end > 0) bound(static_cast<uint64_t>(end) + 1);
    if (g_SourceIsVirtualDisk.load()) return limit;
    const uint32_t sectorSize = SourceSectorSize();
    if (g_SourceIsDiskImage.load()) {
        // A set that is not split is read from its first piece alone.
        ImageSetInfo info;
        if (!g_DiskImageSplit.load())
            bound(OpenReadOnly(ImagePiecePath(g_DiskImageFolder, 0)).Size() / sectorSize);
        else if (InspectImageSet(g_DiskImageFolder, info))
            bound(info.totalBytes / sectorSize);
    } else if (std::shared_ptr<BlockDevice> device = DeviceFor(SourceDevicePath(SelectedDevicePath()))) {
        bound(device->Size() / sectorSize);
    }
    return limit;
}

bool DecideBadSectorRetry() {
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
    if (g_SourceIsDiskImage.load()) return ReadImageSetSectors(firstSector, count, out);
    return ReadDevice(devicePath, firstSector, count, out);
}

}  // namespace velm
