#pragma once
// What the virtual-disk fuzz targets share: the input becomes an image file
// (pieces of it may be placed at fixed offsets), the reader opens it and
// reads a few positions, some of them taken from the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "storage/vdisk/virtual_disk.h"
#include "tests/fuzz/fuzz_folder.h"

namespace velm::fuzz {

// How long the image file is to look: mostly as long as its pieces, but the
// input's ninth byte from the end may ask for a sparse file of 1 MiB to
// 16 GiB, so that tables which the header sizes can lie inside the file.
inline uint64_t ApparentSize(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const uint8_t b = data[size - 9];
    return (b & 0xC0) == 0xC0 ? 1ull << (20 + (b & 15)) : 0;
}

// Writes the pieces (offset, bytes) into a fresh file called name, then makes
// it apparentSize bytes long when that is longer (a hole).
inline std::string WriteImage(const std::string& name, const std::vector<std::pair<uint64_t, std::string>>& pieces,
                              uint64_t apparentSize = 0) {
    const std::string path = FuzzFolder() + "/" + name;
    // A new file each time: truncating one in place makes some file systems
    // flush it to disk on close.
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    uint64_t end = 0;
    for (const auto& [offset, bytes] : pieces) {
        if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) < 0) std::abort();
        if (!bytes.empty() && offset + bytes.size() > end) end = offset + bytes.size();
    }
    if (apparentSize > end && ::ftruncate(fd, static_cast<off_t>(apparentSize)) != 0) std::abort();
    ::close(fd);
    return path;
}

// Opens path and reads a few places: the start, a sector, some sectors spread
// over the first GiB and places named by the input's last bytes.
inline void OpenAndRead(VirtualDiskReader& reader, bool takesSectors, const std::string& path, const uint8_t* data,
                        size_t size) {
    std::string status;
    if (reader.Open(status, path) != Opened) {
        reader.Close();
        return;
    }
    std::vector<uint64_t> sectors = {0, 1, 7, 2047, 2048, 4096, 1u << 20, 1u << 21};
    if (size >= 8) {
        uint64_t v = 0;
        std::memcpy(&v, data + size - 8, 8);
        sectors.push_back(v);
        sectors.push_back(v >> 20);
        sectors.push_back(v % 65536);
    }
    std::vector<uint8_t> buffer(16 * 512);
    for (uint64_t s : sectors) {
        for (uint32_t bytes : {512u, 16u * 512u}) {
            const uint64_t position = takesSectors ? s : s * 512;
            if (!takesSectors && s > UINT64_MAX / 512) continue;
            reader.ReadAt(position, bytes, buffer.data());
        }
    }
    reader.Close();
}

}  // namespace velm::fuzz
