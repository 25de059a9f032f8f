// libFuzzer target: FAT directory sectors, long names and cluster chains, and
// the FAT deleted-data scan over a small volume made of the input.
//
// Input: 8 header bytes (FAT type, sectors per cluster, sectors per FAT, root
// directory sectors, a chain cap, the source: a device, or a one-piece image
// set whose file may end early), then the volume's sectors from sector 0 on
// (at most 96 sectors of 512 bytes; the rest of the volume reads as zeros).
// The FAT lies at sector 1, the FAT12/16 root after it, the clusters after it.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/fat/deleted_scan.h"
#include "engine/fat/entries.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kVolumeSectors = 160;
constexpr size_t kMaxInputSectors = 96;
const char kDevice[] = "\\\\.\\PhysicalDrive0";

class MemoryDevice final : public velm::BlockDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = std::min<uint64_t>(length, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return int64_t(n);
    }
    uint64_t Size() const override { return bytes_.size(); }
    uint32_t LogicalSectorSize() const override { return kSector; }

private:
    std::vector<uint8_t> bytes_;
};

// The folder of the image set.
const char* SetFolder() { return velm::fuzz::FuzzFolder().c_str(); }

// The volume as the set's one piece, its file cut after the given sectors.
bool WriteImageSet(const std::vector<uint8_t>& volume, size_t sectors) {
    FILE* f = std::fopen(velm::ImagePiecePath(SetFolder(), 0).c_str(), "wb");
    if (!f) return false;
    const size_t bytes = std::min(volume.size(), sectors * kSector);
    const bool written = std::fwrite(volume.data(), 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && written;
}

void SetUpVolume(const uint8_t* data, size_t size) {
    const char* names[] = {"FAT12", "FAT16", "FAT32"};
    const uint8_t typeIndex = data[0] % 3;
    const uint32_t spc = data[1] & 0x0F;  // 0 and odd values included on purpose
    const uint32_t sectorsPerFat = 1 + data[2] % 8;
    const uint32_t rootSectors = data[3] % 8;
    std::vector<uint8_t> volume(size_t(kVolumeSectors) * kSector, 0);
    const size_t payload = std::min(size - 8, kMaxInputSectors * kSector);
    std::memcpy(volume.data(), data + 8, payload);

    // Odd: the sectors come from an image set (read in windows where the
    // file holds them whole), its file ending somewhere in the volume.
    const bool imageSet = (data[6] & 1) && WriteImageSet(volume, kVolumeSectors - (data[6] >> 1) % kVolumeSectors);
    velm::g_SourceIsDiskImage = imageSet ? 1 : 0;
    velm::g_DiskImageSplit = 0;
    velm::g_DiskImageFolder = imageSet ? std::string(SetFolder()) : std::string();
    velm::RegisterTestDevice(kDevice, std::make_shared<MemoryDevice>(std::move(volume)));
    velm::ResetDevicePathTable();
    velm::g_SelectedDevice = 0;
    velm::g_BytesPerSector = int(kSector);
    velm::g_SourceStartSector = 0;
    velm::g_SourceEndSector = kVolumeSectors;
    velm::g_BadSectorDecision = velm::BadSectorSkipAll;
    velm::CloseDeviceHandle();

    velm::VolumeGeometry& g = velm::g_ScanVolumeGeometry;
    g = velm::VolumeGeometry{};
    g.sectorsPerCluster = spc;
    g.sectorsPerFat = sectorsPerFat;
    g.reservedSectors = 1;
    g.fat1Start = 1;
    g.fat2Start = 1 + sectorsPerFat;
    const bool fat32 = typeIndex == 2;
    g.rootDirSectors = fat32 ? 0 : rootSectors;
    g.rootDirectory = fat32 ? 2 + data[4] % 8 : 1 + 2 * sectorsPerFat;
    g.dataBaseSector = 1 + 2 * sectorsPerFat + g.rootDirSectors - 2 * spc;
    velm::g_ScanFileSystem = std::u16string(names[typeIndex], names[typeIndex] + 5);
}

void ReadEveryEntry(const velm::FatLayout& layout, const velm::FatDirectorySectors& dir) {
    std::vector<uint8_t> sector(layout.sectorSize);
    const size_t count = std::min<size_t>(dir.Count(), 64);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t number = dir.SectorAt(i);
        velm::ReadSectors(layout.devicePath.c_str(), number, 1, sector.data());
        for (uint32_t offset = 0; offset < layout.sectorSize; offset += velm::kFatEntryBytes) {
            velm::FatShortEntry entry;
            velm::ReadFatEntry(sector.data(), layout, offset, number, layout.type != velm::FatType::Fat32,
                               dir.PreviousFn(), entry);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    SetUpVolume(data, size);

    velm::FatLayout layout;
    if (velm::ScanFatLayout(layout)) {
        const uint32_t cap = data[5] % 2 ? velm::kFatDeletedFolderMaxClusters : 0;
        for (uint32_t c = 0; c < std::min<uint32_t>(layout.clusterLimit, 48); ++c) {
            auto chain = velm::ReadFatChain(layout, c, cap);
            if (chain.size() > layout.clusterLimit) __builtin_trap();  // a chain never repeats a cluster
            ReadEveryEntry(layout, velm::FatDirectorySectors::Chain(layout, std::move(chain)));
        }
        ReadEveryEntry(layout, velm::FatDirectorySectors::FixedRoot(layout));
        // The folders' directories where the FAT holds them as free: found on
        // the disk, never a cluster twice, never past the volume.
        velm::FatFolderClusters folders(layout);
        for (uint32_t c = 0; c < std::min<uint32_t>(layout.clusterLimit, 48); ++c) {
            auto clusters = folders.Of(c, cap);
            std::vector<uint32_t> sorted = clusters;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) __builtin_trap();
            if (clusters.size() > 1 && sorted.back() >= layout.clusterLimit) __builtin_trap();
            ReadEveryEntry(layout, velm::FatDirectorySectors::Chain(layout, std::move(clusters)));
        }
    }

    velm::HeadlessAnalysisHost host;
    host.Run(velm::FatDeletedScanThreadProc);
    velm::FreeFolderList();
    velm::FreeFileList();
    return 0;
}
