/*
 * Writes imaged sectors either into an open image file or onto a chosen target disk, and creates
 * and finishes image pieces. WriteImageSectors picks between the two using g_ImageToDisk and
 * g_ImageTargetDisk. Device writes go through WriteDeviceSectors in runs of 40 sectors.
 * WriteDevicePiece retries each run sector by sector when it falls short. WriteSectors syncs the
 * device after all runs.
 */
#include "storage/sector_writer.h"

#include "platform/devices.h"
#include "platform/file.h"
#include "storage/source_state.h"

namespace velm {
namespace {

// Writes the whole run in one call first; returns false only when some single sector still comes
// up short on its own.
bool WriteDevicePiece(BlockDevice& device, const uint8_t* data, uint32_t count, uint64_t first, uint32_t sectorSize) {
    const uint64_t length = static_cast<uint64_t>(count) * sectorSize;
    if (device.WriteAt(data, static_cast<size_t>(length), first * sectorSize) == static_cast<int64_t>(length))
        return true;
    // Written again sector by sector, so that one bad sector costs one sector.
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = static_cast<uint64_t>(i) * sectorSize;
        if (device.WriteAt(data + at, sectorSize, first * sectorSize + at) != static_cast<int64_t>(sectorSize))
            all = false;
    }
    return all;
}

}  // namespace

int WriteImageSectors(const void* buffer, uint32_t count, uint64_t position, int imageFd) {
    if (g_ImageToDisk.load()) {
        int target = g_ImageTargetDisk.load();
        // A target index outside the device path table writes nothing and reports failure.
        if (target < 0 || target >= kDevicePathCount) return 0;
        return WriteSectors(DevicePathOfIndex(target), position, count, buffer) ? 1 : 0;
    }
    if (imageFd < 0) return 0;
    const uint64_t sectorSize = SourceSectorSize();
    // The byte offset scales by sector size: position 10 with 512-byte sectors writes at byte
    // 5120.
    return WriteFileAt(imageFd, buffer, static_cast<size_t>(count * sectorSize), position * sectorSize) ? 1 : 0;
}

int WriteSectors(const char* devicePath, uint64_t firstSector, uint32_t count, const void* buffer) {
    // Unlike reading, a "Floppy" source never sends a write elsewhere: the
    // target is the disk the user chose, or nothing.
    auto device = OpenTargetDevice(devicePath ? devicePath : "", SelectedDevicePath());
    if (!device) return 0;
    int result = WriteDeviceSectors(*device, firstSector, count, buffer);
    // A failed sync turns even a fully written request into 0.
    if (!device->Sync()) result = 0;
    return result;
}

int WriteDeviceSectors(BlockDevice& device, uint64_t firstSector, uint32_t count, const void* buffer) {
    const uint32_t sectorSize = SourceSectorSize();
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    constexpr uint32_t kPiece = 40;
    bool all = true;
    for (uint32_t done = 0; done < count; done += kPiece) {
        // Example: count 100 gives runs of 40, 40 and 20 at firstSector, firstSector+40 and
        // firstSector+80.
        uint32_t n = count - done < kPiece ? count - done : kPiece;
        if (!WriteDevicePiece(device, data + static_cast<uint64_t>(done) * sectorSize, n, firstSector + done,
                              sectorSize))
            all = false;
    }
    return all ? 1 : 0;
}

int CreateImageFile(const std::string& path, const std::vector<FileIdentity>& sourceFiles) {
    return CreateFileNoFollowExcept(path, sourceFiles);
}

bool FinishImageFile(int fd) {
    if (fd < 0) return false;
    const bool flushed = FlushFile(fd);
    // The file is closed even when the flush failed, so the descriptor is released either way.
    return CloseFile(fd) && flushed;
}

}  // namespace velm
