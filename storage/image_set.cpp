#include "storage/image_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string ImageSetFolder(const std::string& firstPiecePath) {
    size_t slash = firstPiecePath.rfind('/');
    return slash == std::string::npos ? std::string("./") : firstPiecePath.substr(0, slash + 1);
}

uint32_t ReadImageSetSectorSize(const std::string& folder, bool* invalid) {
    if (invalid) *invalid = false;
    int fd = ::open((WithSlash(folder) + "bps.dmg").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 512;
    unsigned char b[4] = {};
    ssize_t n = ::read(fd, b, 4);
    ::close(fd);
    if (n != 4) {
        if (invalid) *invalid = true;
        return 512;
    }
    uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    // A damaged side file must not make every later sector computation divide
    // by zero or step over the buffers.
    if (value < 512 || value > 65536 || value % 512 != 0) {
        if (invalid) *invalid = true;
        return 512;
    }
    return value;
}

bool InspectImageSet(const std::string& folder, ImageSetInfo& info) {
    info = ImageSetInfo{};
    const std::string base = WithSlash(folder);
    info.bytesPerSector = ReadImageSetSectorSize(base, &info.sideFileInvalid);
    for (int n = 0;; ++n) {
        const std::string piece = base + "DiskImage" + std::to_string(n) + ".dmg";
        struct stat st {};
        if (::stat(piece.c_str(), &st) != 0) break;
        ++info.pieces;
        int fd = ::open(piece.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat fst {};
            if (::fstat(fd, &fst) == 0) info.totalBytes += static_cast<uint64_t>(fst.st_size);
            ::close(fd);
        }
    }
    info.split = info.pieces > 1;
    return info.pieces > 0;
}

}  // namespace velm
