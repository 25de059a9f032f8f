// Random disks for partition discovery, the volume-geometry reader and the
// boot-candidate readers: whatever the sectors say, nothing reads outside its
// buffer, loops or wraps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/volume/partition_discovery.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace {

// A disk held in memory and shared by every run, which only replaces its bytes. ReadAt gives 0 at
// or past the end and a short count near it: with 1000 bytes, offset 900 and length 512 return
// 100.
class MemoryDevice final : public velm::BlockDevice {
public:
    std::vector<uint8_t> bytes;
    uint32_t sectorSize = 512;
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(length, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    uint64_t Size() const override { return bytes.size(); }
    uint32_t LogicalSectorSize() const override { return sectorSize; }
};

// Built once per process: registered under the first device path entry, selected, and set to skip
// every bad sector, so each run need only swap the bytes.
std::shared_ptr<MemoryDevice> Device() {
    static std::shared_ptr<MemoryDevice> device = [] {
        auto d = std::make_shared<MemoryDevice>();
        velm::ResetDevicePathTable();
        velm::RegisterTestDevice(velm::g_DevicePathTable[0], d);
        velm::g_SelectedDevice = 0;
        velm::g_BadSectorDecision = velm::BadSectorSkipAll;
        return d;
    }();
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 4 MiB are skipped.
    if (size < 2 || size > (4u << 20)) return 0;
    auto device = Device();
    // First byte: sector size and where the volume starts; the rest is the disk.
    const uint8_t control = data[0];
    device->sectorSize = (control & 1) ? 4096 : 512;
    device->bytes.assign(data + 1, data + size);
    // The device handle is closed before this input's disk is read.
    velm::CloseDeviceHandle();
    velm::g_BytesPerSector = static_cast<int>(device->sectorSize);

    velm::PartitionScanHooks hooks;
    // Each added item's handle is simply its number, and notes are dropped.
    hooks.addItem = [](int, uint32_t n, const std::u16string&) { return static_cast<velm::TreeItemHandle>(n); };
    hooks.note = [](const velm::PartitionNote&) {};
    velm::g_SourceDriveLetter = 0;
    velm::ScanPartitions(0, 0, 1, &hooks);
    // The second scan takes bits 1 to 3 of the control byte, 0 to 7.
    velm::ScanPartitions(0, (control >> 1) & 7, 0, &hooks);

    // Only whole sectors count: 1000 bytes at 512 give one sector, and a trailing part is never in
    // the volume.
    const uint64_t sectors = device->bytes.size() / device->sectorSize;
    for (const char16_t* fs : {u"FAT16", u"FAT32", u"NTFS"}) {
        velm::g_SourceFileSystem = fs;
        // Bits 4 and 5 give a start of 0 to 3.
        velm::g_SourceStartSector = (control >> 4) & 3;
        velm::g_SourceEndSector = static_cast<int64_t>(sectors);
        velm::ReadVolumeGeometry();
    }

    velm::NtfsBootCandidate ntfs{};
    velm::FatBootCandidate fat{};
    // The boot readers take the disk's bytes directly, without the device.
    velm::ReadNtfsBootCandidate(data + 1, size - 1, 0, ntfs);
    velm::ReadFatBootCandidate(data + 1, size - 1, 0, false, fat);
    // The largest 32-bit sector number tests that sector arithmetic does not wrap.
    velm::ReadFatBootCandidate(data + 1, size - 1, 0xFFFFFFFFu, true, fat);
    return 0;
}
