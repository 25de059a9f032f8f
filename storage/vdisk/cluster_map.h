#pragma once
// The read loop of the formats that map a virtual disk cluster by cluster
// through two levels of tables (QCOW, QED).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "storage/vdisk/image_file.h"

namespace velm {

enum class ClusterLookup { Mapped, Unallocated, Failed };

// The longest backing file name qemu writes into an image's header.
constexpr uint64_t kMaxBackingFileNameBytes = 1023;

// The name of the backing file that an image's header places at offset,
// length bytes long, up to its first NUL; "" when it does not lie whole in
// the file or is longer than any name qemu writes.
inline std::string ReadBackingFileName(ImageFile& file, uint64_t offset, uint64_t length) {
    if (length == 0 || length > kMaxBackingFileNameBytes) return {};
    std::string name(static_cast<size_t>(length), '\0');
    if (!file.ReadExact(offset, name.data(), length)) return {};
    name.resize(std::strlen(name.c_str()));
    return name;
}

// Reads size bytes at virtual offset x into out, one cluster at a time:
// translate(offset, inCluster, position) says where a cluster's bytes lie.
// Unallocated clusters are zeros, set without a read (an image with a backing
// file, which would hold them, is never opened). A cluster that cannot be
// read is zeros too, and not delivered.
template <typename Translate>
int ReadMappedClusters(ImageFile& file, uint64_t x, uint32_t size, uint8_t* out, uint64_t clusterSize,
                       Translate&& translate) {
    int result = 1;
    uint32_t done = 0;
    while (done < size) {
        const uint64_t at = x + done;
        const uint64_t inCluster = at & (clusterSize - 1);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - done, clusterSize - inCluster));
        uint64_t position = 0;
        switch (translate(at, inCluster, position)) {
            case ClusterLookup::Mapped:
                // A short read leaves zeros after what it read.
                if (!file.ReadExact(position, out + done, n)) result = 0;
                break;
            case ClusterLookup::Unallocated: std::memset(out + done, 0, n); break;
            case ClusterLookup::Failed:
                std::memset(out + done, 0, n);
                result = 0;
                break;
        }
        done += n;
    }
    return result;
}

}  // namespace velm
