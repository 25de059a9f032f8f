#pragma once
// The read loop of the formats that map a virtual disk cluster by cluster
// through two levels of tables (QCOW, QED).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "storage/vdisk/image_file.h"

namespace velm {

enum class ClusterLookup { Mapped, Unallocated, Failed };

// Reads size bytes at virtual offset x into out, one cluster at a time:
// translate(offset, inCluster, position) says where a cluster's bytes lie.
// Unallocated clusters are zeros, set without a read; they count as delivered
// unless the image's data continues in a backing file, which is never opened.
// A cluster that cannot be read is zeros too.
template <typename Translate>
int ReadMappedClusters(ImageFile& file, uint64_t x, uint32_t size, uint8_t* out, uint64_t clusterSize, bool hasBacking,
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
            case ClusterLookup::Unallocated:
                std::memset(out + done, 0, n);
                if (hasBacking) result = 0;
                break;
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
