#pragma once
// Makes an image file the selected source: disk 0 of a stand-in device folder,
// with the sector size and range that the source page would set.
#include <cstdint>
#include <string>

#include "tests/support/fixtures.h"

namespace velm::test {

class ImageAsSource {
public:
    explicit ImageAsSource(const std::string& image, uint32_t bytesPerSector = 512);
    ~ImageAsSource();
    ImageAsSource(const ImageAsSource&) = delete;
    ImageAsSource& operator=(const ImageAsSource&) = delete;
    uint64_t Sectors() const { return sectors_; }

private:
    TempDir dir_;
    ScopedEnv env_;
    uint64_t sectors_ = 0;
};

}  // namespace velm::test
