#pragma once
// Reading and decoding a picture file, bounded: a file larger than
// kMaxPictureFileBytes is not read and the decoder may allocate at most
// kPictureAllocationLimitMB, so a crafted picture cannot exhaust memory.
// Needs only Qt's GUI module (no widgets) and may run on any thread.
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <string>

namespace velm {

inline constexpr int64_t kMaxPictureFileBytes = int64_t(256) << 20;
inline constexpr int kPictureAllocationLimitMB = 256;

// A picture file as read: its bytes and, when they decode, the image.
struct LoadedPicture {
    QByteArray bytes;
    QImage image;
    int error = 0;  // the system's code when the file could not be read (ENOENT, ...)
    bool Read() const { return error == 0; }
    bool Decoded() const { return !image.isNull(); }
};

// Decodes bytes as an image of any format the installed image readers know
// (the first image of a file that holds several), within the allocation
// limit; a null image when they do not decode.
QImage DecodePicture(const QByteArray& bytes);
// Reads the regular file at path (a Linux path) and decodes it.
LoadedPicture LoadPicture(const std::string& path);

}  // namespace velm
