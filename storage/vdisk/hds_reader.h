#pragma once
// Parallels virtual disks with the "WithoutFreeSpace" header of version 2.
// ReadAt takes a byte offset.
#include <vector>

#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

class HdsImageReader : public VirtualDiskReader {
public:
    static constexpr uint32_t kMaxBatEntries = 0x40000000;

    ~HdsImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t position, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return open_ ? diskSize_ : 0; }

    // The first ".hds" file in folder (names in sorted order, "." and ".."
    // skipped), or "".
    static std::string FindImageInFolder(const std::string& folder);

    bool shifted() const { return shifted_; }
    bool isHds() const { return isHds_; }
    uint64_t diskSize() const { return diskSize_; }

private:
    ImageOpenResult OpenFile(std::string& status, const std::string& path, bool mayLookInFolder);
    bool ReadSectorAt(uint64_t sector, uint8_t* out, uint64_t bytes);

    ImageFile file_;
    bool open_ = false;
    bool shifted_ = false;
    bool isHds_ = false;
    uint64_t diskSize_ = 0;
    uint32_t cylinders_ = 0;
    uint32_t heads_ = 0;
    uint32_t sectorsPerBlock_ = 0;
    std::vector<uint32_t> bat_;
};

}  // namespace velm
