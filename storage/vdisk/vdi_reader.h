/*
 * Declares a VirtualDiskReader for VDI images whose Open, ReadAt and Close are defined elsewhere.
 * The destructor closes the image, so the file is released along with the object. Callers open an
 * image before reading it.
 */
#pragma once
// VDI virtual disks of header version 1. ReadAt takes a byte offset.
#include <vector>

#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

class VdiImageReader : public VirtualDiskReader {
public:
    static constexpr uint32_t kSignature = 0xBEDA107F;
    static constexpr uint32_t kBlockFree = 0xFFFFFFFF;
    static constexpr uint32_t kBlockZero = 0xFFFFFFFE;
    static constexpr uint32_t kTypeDifferencing = 4;

    ~VdiImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t position, uint32_t size, void* buffer) override;
    void Close() override;
    // Reports zero once the reader is closed, whereas diskSize() returns cbDisk_ whether or not an
    // image is open.
    uint64_t DiskBytes() const override { return open_ ? cbDisk_ : 0; }

    uint32_t headerBytesRead() const { return headerBytesRead_; }
    uint64_t diskSize() const { return cbDisk_; }

private:
    ImageFile file_;
    bool open_ = false;
    uint32_t headerBytesRead_ = 0;
    uint32_t imageType_ = 0;
    uint64_t offData_ = 0;
    uint64_t cbDisk_ = 0;
    uint32_t cbBlock_ = 0;
    uint32_t cbBlockExtra_ = 0;
    uint32_t blockShift_ = 0;
    uint64_t stride_ = 0;
    std::vector<uint32_t> blocks_;
};

}  // namespace velm
