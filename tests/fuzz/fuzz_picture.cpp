// Feeds arbitrary bytes to the picture loading of the preview as a picture
// file: the image readers Qt has installed decode it within the allocation
// limit, and what they give fits that limit.
#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>

#include "controls/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QImage image = velm::DecodePicture(bytes);
    if (!image.isNull() && image.sizeInBytes() > qsizetype(velm::kPictureAllocationLimitMB) * 1024 * 1024)
        __builtin_trap();
    return 0;
}
