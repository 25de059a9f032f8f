#pragma once
// Serves an image file (or bytes in memory) as the selected source disk, so
// that ReadSectors reads it as the engine's code does.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velm::test {

class ImageSource {
public:
    // path: an image file; sectorSize: the source's bytes per sector.
    explicit ImageSource(const std::string& path, uint32_t sectorSize = 512, int disk = 0);
    ~ImageSource();
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    // Sets the selected volume: start and end sector, file-system name.
    void SelectVolume(uint64_t start, uint64_t end, const std::u16string& fileSystem);

    // The bytes that reads asked of the disk since it was made the source
    // (past its end too), on any thread.
    uint64_t BytesAsked() const { return bytesAsked_->load(); }

private:
    std::string devicePath_;
    std::shared_ptr<std::atomic<uint64_t>> bytesAsked_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace velm::test
