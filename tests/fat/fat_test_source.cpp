/*
 * Makes an image file readable as device 0. It links the image as PhysicalDrive0 inside a
 * temporary folder named by VELM_DEVICE_DIR, writes the sector size beside it, and sets the source
 * globals to cover the whole image; the destructor resets the sector size, end sector and
 * bad-sector decision.
 */
#include "tests/fat/fat_test_source.h"

#include <unistd.h>

#include <stdexcept>

#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm::test {

ImageAsSource::ImageAsSource(const std::string& image, uint32_t bytesPerSector)
    : env_("VELM_DEVICE_DIR", dir_.path().c_str()) {
    const std::string disk = dir_ / "PhysicalDrive0";
    // If the link fails, this throws before any global has been changed.
    if (::symlink(image.c_str(), disk.c_str()) != 0) throw std::runtime_error("cannot link " + image);
    WriteFileBytes(disk + ".bps", std::to_string(bytesPerSector));
    sectors_ = FileSize(image) / bytesPerSector;
    ResetDevicePathTable();
    g_SelectedDevice = 0;
    g_BytesPerSector = int(bytesPerSector);
    g_SourceStartSector = 0;
    g_SourceEndSector = int64_t(sectors_);
    g_SourceIsDiskImage = 0;
    g_SourceIsVirtualDisk = 0;
    g_BadSectorDecision = BadSectorSkipAll;
    CloseDeviceHandle();
}

ImageAsSource::~ImageAsSource() {
    CloseDeviceHandle();
    g_BytesPerSector = 512;
    g_SourceEndSector = 0;
    g_BadSectorDecision = BadSectorRetry;
}

}  // namespace velm::test
