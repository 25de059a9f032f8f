/*
 * Reads a picture file within a size limit and decodes it with the allocation limit in force.
 */
#include "controls/picture_decode.h"

#include <QBuffer>
#include <QImageReader>
#include <cerrno>
#include <mutex>

#include "platform/file.h"

namespace velm {

QImage DecodePicture(const QByteArray& bytes) {
    static std::once_flag limit;
    // The limit is set once for the whole process, before the first decode.
    std::call_once(limit, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMB); });
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is taken from the bytes themselves, since the buffer has no file name.
    reader.setDecideFormatFromContent(true);
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

LoadedPicture LoadPicture(const std::string& path) {
    LoadedPicture picture;
    // Cleared so that an old errno is never reported; ENOENT stands in when the open sets none.
    errno = 0;
    File file = OpenReadOnly(path, FileKinds::Regular);
    if (!file.IsOpen()) {
        picture.error = errno ? errno : ENOENT;
        return picture;
    }
    // Checked before allocating, so an oversized file is never read.
    if (file.Size() > static_cast<uint64_t>(kMaxPictureFileBytes)) {
        picture.error = EFBIG;
        return picture;
    }
    picture.bytes.resize(static_cast<qsizetype>(file.Size()));
    const int64_t read = file.ReadAt(picture.bytes.data(), static_cast<size_t>(picture.bytes.size()), 0);
    if (read < 0) {
        picture.error = errno ? errno : EIO;
        picture.bytes.clear();
        return picture;
    }
    // Shrunk to the number of bytes actually read.
    picture.bytes.resize(static_cast<qsizetype>(read));
    picture.image = DecodePicture(picture.bytes);
    return picture;
}

}  // namespace velm
