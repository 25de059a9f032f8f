#pragma once
// VHDX virtual disks without a parent. ReadAt takes a 512-byte sector number.
#include <array>
#include <memory>
#include <vector>

#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

struct VhdxRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct VhdxContext {
    int currentHeader = 0;
    std::array<std::array<uint8_t, 80>, 2> headers{};
    uint64_t batOffset = 0;
    uint32_t batLength = 0;
    uint64_t metadataOffset = 0;
    uint32_t metadataLength = 0;
    uint32_t blockSize = 0;
    uint32_t fileParameterFlags = 0;
    uint64_t virtualDiskSize = 0;
    uint32_t logicalSectorSize = 0;
    uint32_t physicalSectorSize = 0;
    uint64_t sectorsPerBlock = 0;
    uint64_t chunkRatio = 0;
    uint32_t blockSizeLog2 = 0;
    uint32_t sectorsPerBlockLog2 = 0;
    uint32_t chunkRatioLog2 = 0;
    uint32_t logicalSectorSizeLog2 = 0;
    uint64_t batEntryCount = 0;
    std::vector<uint64_t> bat;
};

// The open image's state (one VHDX image is open at a time) and the file
// ranges its log and regions take, in the order found.
extern std::unique_ptr<VhdxContext> g_VhdxContext;
extern std::vector<VhdxRange> g_VhdxRegionList;

class VhdxImageReader : public VirtualDiskReader {
public:
    ~VhdxImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t lba, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override;

    // The virtual size in logical sectors.
    uint64_t virtualSectors() const { return virtualSectors_; }

private:
    int ReadVhdxSectors(VhdxContext& context, uint64_t lba, uint64_t sectors, uint8_t* out);

    ImageFile file_;
    bool open_ = false;
    uint64_t virtualSectors_ = 0;
};

}  // namespace velm
