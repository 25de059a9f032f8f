#include "storage/sector_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/text.h"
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

void FillZeros(void* p, uint64_t bytes) { std::memset(p, 0, static_cast<size_t>(bytes)); }

constexpr uint64_t kMaxFileOffset = static_cast<uint64_t>(INT64_MAX);

thread_local uint64_t t_undeliveredSectors = 0;

// Reads one piece of at most 40 sectors from a device. Sectors beyond the
// device's end are zeros and not delivered, without a prompt: they are not
// bad, they do not exist.
bool ReadDevicePiece(BlockDevice& device, uint64_t first, uint32_t count, uint8_t* buffer, uint32_t sectorSize) {
    uint64_t length = static_cast<uint64_t>(count) * sectorSize;
    uint64_t offset = 0;
    // A sector that no file offset reaches lies past every device: taken
    // modulo 2^64 it would read a sector near the start instead.
    if (!SectorByteOffset(first, sectorSize, offset) || length > kMaxFileOffset - offset) {
        FillZeros(buffer, length);
        CountUndeliveredSectors(count);
        return false;
    }
    bool delivered = true;
    const uint64_t size = device.Size();
    if (size > 0) {
        if (offset >= size) {
            FillZeros(buffer, length);
            CountUndeliveredSectors(count);
            return false;
        }
        if (offset + length > size) {
            uint64_t inside = (size - offset) / sectorSize * sectorSize;
            FillZeros(buffer + inside, length - inside);
            CountUndeliveredSectors((length - inside) / sectorSize);
            length = inside;
            delivered = false;
            if (length == 0) return false;
        }
    }
    if (device.ReadAt(buffer, static_cast<size_t>(length), offset) == static_cast<int64_t>(length)) return delivered;

    if (!DecideBadSectorRetry()) {
        FillZeros(buffer, length);
        CountUndeliveredSectors(length / sectorSize);
        return false;
    }
    // Sector by sector around the page cache: a read through it would fail
    // the whole page and readahead window of a bad sector, readable
    // sectors with it.
    const uint32_t sectors = static_cast<uint32_t>(length / sectorSize);
    bool all = true;
    for (uint32_t i = 0; i < sectors; ++i) {
        CheckInWorker();
        uint8_t* at = buffer + static_cast<uint64_t>(i) * sectorSize;
        if (device.RereadAt(at, sectorSize, offset + static_cast<uint64_t>(i) * sectorSize) !=
            static_cast<int64_t>(sectorSize)) {
            FillZeros(at, sectorSize);
            CountUndeliveredSectors(1);
            all = false;
        }
    }
    return delivered && all;
}

// The device a read of devicePath goes to: a source named "...Floppy" is the
// floppy drive A:.
std::string ReadTargetOf(const char* devicePath) {
    if (g_SourceName.size() >= 6 && g_SourceName.compare(g_SourceName.size() - 6, 6, u"Floppy") == 0)
        return "\\\\.\\A:";
    return devicePath ? std::string(devicePath) : std::string();
}

int ReadDevice(const char* devicePath, uint64_t first, uint32_t count, uint8_t* buffer) {
    const uint32_t sectorSize = SourceSectorSize();
    std::shared_ptr<BlockDevice> device = DeviceFor(ReadTargetOf(devicePath));
    if (!device) {
        FillZeros(buffer, static_cast<uint64_t>(count) * sectorSize);
        CountUndeliveredSectors(count);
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

// Reads count sectors of the open virtual disk. Sectors past the disk's end
// are zeros and not delivered, without a prompt, as on a device. Sectors the
// reader could not deliver (a truncated image, a table that no longer reads)
// are bad sectors: the prompt, and on Retry a read sector by sector. The
// reader leaves zeros where it delivered nothing, so a skipped or failed
// sector never holds what an earlier read left in the buffer.
int ReadVirtualDisk(uint64_t first, uint32_t count, uint8_t* buffer) {
    const char type = g_VirtualDiskType.load();
    if (count == 0) return ReadVirtualDiskSectors(type, first, 0, buffer);
    const uint64_t diskSectors = ReaderForType(type).DiskBytes() / 512;
    const uint32_t inside =
        first >= diskSectors ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, diskSectors - first));
    FillZeros(buffer + static_cast<uint64_t>(inside) * 512, static_cast<uint64_t>(count - inside) * 512);
    CountUndeliveredSectors(count - inside);
    if (inside == 0) return 0;
    bool delivered = ReadVirtualDiskSectors(type, first, inside, buffer) != 0;
    if (!delivered && !DecideBadSectorRetry()) {
        CountUndeliveredSectors(inside);
    } else if (!delivered) {
        delivered = true;
        for (uint32_t i = 0; i < inside; ++i) {
            CheckInWorker();
            if (!ReadVirtualDiskSectors(type, first + i, 1, buffer + static_cast<uint64_t>(i) * 512)) {
                CountUndeliveredSectors(1);
                delivered = false;
            }
        }
    }
    return delivered && inside == count ? 1 : 0;
}

}  // namespace

uint64_t UndeliveredSectorCount() { return t_undeliveredSectors; }

void CountUndeliveredSectors(uint64_t sectors) { t_undeliveredSectors += sectors; }

bool SectorByteOffset(uint64_t sector, uint32_t sectorSize, uint64_t& offset) {
    if (sectorSize == 0 || sector > kMaxFileOffset / sectorSize) return false;
    offset = sector * sectorSize;
    return true;
}

uint64_t MediumSectorsOf(const char* devicePath) {
    if (g_SourceIsVirtualDisk.load()) return ReaderForType(g_VirtualDiskType.load()).DiskBytes() / 512;
    const uint32_t sectorSize = SourceSectorSize();
    if (g_SourceIsDiskImage.load()) {
        // A set that is not split is read from its first piece alone.
        if (!g_DiskImageSplit.load())
            return OpenReadOnly(ImagePiecePath(g_DiskImageFolder, 0), FileKinds::Regular).Size() / sectorSize;
        ImageSetInfo info;
        return InspectImageSet(g_DiskImageFolder, info) ? info.totalBytes / sectorSize : 0;
    }
    std::shared_ptr<BlockDevice> device = DeviceFor(ReadTargetOf(devicePath));
    return device ? device->Size() / sectorSize : 0;
}

uint64_t SourceMediumSectors() { return MediumSectorsOf(SelectedDevicePath()); }

uint64_t SourceMediumTailBytes() {
    if (g_SourceIsVirtualDisk.load()) return ReaderForType(g_VirtualDiskType.load()).DiskBytes() % 512;
    if (!g_SourceIsDiskImage.load()) return 0;
    const uint32_t sectorSize = SourceSectorSize();
    if (!g_DiskImageSplit.load())
        return OpenReadOnly(ImagePiecePath(g_DiskImageFolder, 0), FileKinds::Regular).Size() % sectorSize;
    ImageSetInfo info;
    return InspectImageSet(g_DiskImageFolder, info) ? info.totalBytes % sectorSize : 0;
}

uint64_t SourceSectorLimit() {
    uint64_t limit = SourceMediumSectors();
    // ReadSectors delivers the end sector itself.
    const int64_t end = g_SourceEndSector.load();
    if (end > 0 && (!limit || static_cast<uint64_t>(end) + 1 < limit)) limit = static_cast<uint64_t>(end) + 1;
    return limit;
}

std::u16string SourceRangeRefusal(uint64_t first, uint64_t end, uint64_t sectors) {
    auto number = [](uint64_t v) { return Utf8ToUtf16(std::to_string(v)); };
    if (sectors && first >= sectors)
        return u"Start sector should not be bigger than the last sector of the device (" + number(sectors - 1) + u").";
    if (end <= first) return u"End lSectorNoRead should be bigger than start lSectorNoRead.";
    if (sectors && end > sectors)
        return u"End sector should not be bigger than " + number(sectors) +
               u", the sector after the last sector of the device (" + number(sectors - 1) + u").";
    return {};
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

int SectorCopier::Locate(uint64_t first, uint32_t count, uint32_t sectorSize, uint64_t bytes, uint64_t& offset,
                         const char* devicePath) {
    CheckInWorker();
    if (g_SourceIsVirtualDisk.load() || sectorSize != SourceSectorSize()) return -1;
    if (!g_SourceIsDiskImage.load() && !devicePath) return -1;
    if (bytes == 0 || count == 0 || bytes > static_cast<uint64_t>(count) * sectorSize) return -1;
    // Every sector up to the end sector: ReadSectors decides on a request's
    // first sector alone, so a copy may not reach past the end in one call.
    const int64_t end = g_SourceEndSector.load();
    if (end > 0 && (first > static_cast<uint64_t>(end) || count - 1 > static_cast<uint64_t>(end) - first)) return -1;
    if (!g_SourceIsDiskImage.load()) {
        // A device of this machine, the sectors inside it: what ReadSectors
        // gives of them is what the page cache holds of them, without a
        // prompt while they read.
        if (!device_ || devicePath_ != devicePath) {
            device_ = DeviceFor(ReadTargetOf(devicePath));
            devicePath_ = devicePath;
        }
        if (!device_ || device_->Descriptor() < 0) return -1;
        uint64_t at = 0;
        const uint64_t size = device_->Size();
        if (!SectorByteOffset(first, sectorSize, at) || size == 0 || at > size || bytes > size - at) return -1;
        offset = at;
        return device_->Descriptor();
    }
    std::string path;
    uint64_t relative = first;
    if (g_DiskImageSplit.load()) {
        ImageChunkPath(path, relative);
        // A request that runs into the next piece is read piece by piece.
        if (relative + count > ImagePieceSectors()) return -1;
    } else {
        path = ImagePiecePath(g_DiskImageFolder, 0);
    }
    if (!piece_.IsOpen() || path != path_) {
        piece_ = OpenReadOnly(path, FileKinds::Regular);
        path_ = piece_.IsOpen() ? path : std::string();
    }
    if (!piece_.IsOpen()) return -1;
    // What lies past the piece's end ReadSectors gives as zeros, or prompts for.
    if (relative > piece_.Size() / sectorSize) return -1;
    offset = relative * sectorSize;
    if (bytes > piece_.Size() - offset) return -1;
    return piece_.Descriptor();
}

uint64_t SectorCopier::Copy(uint64_t first, uint32_t count, uint32_t sectorSize, uint64_t bytes, const File& target,
                            const char* devicePath) {
    if (failed_) {
        CheckInWorker();
        return 0;
    }
    uint64_t offset = 0;
    const int from = Locate(first, count, sectorSize, bytes, offset, devicePath);
    if (from < 0) return 0;
    const int64_t copied = CopyFileRange(from, offset, target.Descriptor(), bytes);
    // Another file system, a read or a write error: the rest goes the buffered
    // way, which reports what the target refuses and prompts for what the
    // source cannot give.
    if (copied < static_cast<int64_t>(bytes)) failed_ = true;
    return copied > 0 ? static_cast<uint64_t>(copied) : 0;
}

bool SectorCopier::Read(uint64_t first, uint32_t count, uint32_t sectorSize, void* buffer) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sectorSize;
    uint64_t offset = 0;
    const int from = Locate(first, count, sectorSize, bytes, offset, nullptr);
    return from >= 0 && ReadFileAt(from, buffer, static_cast<size_t>(bytes), offset) == static_cast<int64_t>(bytes);
}

int ReadSectors(const char* devicePath, uint64_t firstSector, uint32_t count, void* buffer) {
    CheckInWorker();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const bool virtualDisk = g_SourceIsVirtualDisk.load() != 0;
    const uint32_t sectorSize = virtualDisk ? 512u : SourceSectorSize();
    const int64_t end = g_SourceEndSector.load();
    // A request whose sector numbers wrap past 2^64 lies past every medium.
    const bool wraps = count > 0 && firstSector > UINT64_MAX - (count - 1);
    if ((end > 0 && firstSector > static_cast<uint64_t>(end)) || wraps) {
        FillZeros(out, static_cast<uint64_t>(count) * sectorSize);
        CountUndeliveredSectors(count);
        return 0;
    }
    if (virtualDisk) return ReadVirtualDisk(firstSector, count, out);
    if (g_SourceIsDiskImage.load()) return ReadImageSetSectors(firstSector, count, out);
    return ReadDevice(devicePath, firstSector, count, out);
}

}  // namespace velm
