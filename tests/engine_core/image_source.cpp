/*
 * Test fixture that backs the engine's selected source disk with an image file. The constructor
 * registers a file-backed device under the chosen disk's path and sets the engine's global source
 * settings, SelectVolume narrows them to one volume, and the destructor unregisters the device and
 * restores defaults. A shared counter tallies the bytes each read requests.
 */
#include "tests/engine_core/image_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm::test {
namespace {

class FileDevice final : public BlockDevice {
public:
    FileDevice(const std::string& path, uint32_t sectorSize, std::shared_ptr<std::atomic<uint64_t>> asked)
        : sectorSize_(sectorSize), asked_(std::move(asked)) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        // Size is the file length, found by seeking to its end; pread takes its own offset, so the
        // seek position does not matter.
        size_ = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END));
    }
    ~FileDevice() override { ::close(fd_); }
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        *asked_ += length;
        return ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    }
    uint64_t Size() const override { return size_; }
    uint32_t LogicalSectorSize() const override { return sectorSize_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint32_t sectorSize_;
    std::shared_ptr<std::atomic<uint64_t>> asked_;
};

}  // namespace

ImageSource::ImageSource(const std::string& path, uint32_t sectorSize, int disk) {
    ResetDevicePathTable();
    devicePath_ = g_DevicePathTable[disk];
    RegisterTestDevice(devicePath_, std::make_shared<FileDevice>(path, sectorSize, bytesAsked_));
    // Drops any earlier handle so the next read opens the newly registered device.
    CloseDeviceHandle();
    g_SelectedDevice = disk;
    g_BytesPerSector = static_cast<int>(sectorSize);
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    // Bad-sector handling is skip-all here and goes back to retry in the destructor.
    g_BadSectorDecision = BadSectorSkipAll;
}

ImageSource::~ImageSource() {
    RegisterTestDevice(devicePath_, nullptr);
    CloseDeviceHandle();
    g_BytesPerSector = 512;
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    g_BadSectorDecision = BadSectorRetry;
}

void ImageSource::SelectVolume(uint64_t start, uint64_t end, const std::u16string& fileSystem) {
    g_SourceStartSector = static_cast<int64_t>(start);
    g_SourceEndSector = static_cast<int64_t>(end);
    g_SourceFileSystem = fileSystem;
}

}  // namespace velm::test
