#pragma once
// The read loop of the formats that map a virtual disk cluster by cluster
// through two levels of tables (QCOW, QED).
#include <algorithm>
#include <cstdint>

#include "storage/vdisk/image_file.h"

namespace velm {

enum class ClusterLookup { Mapped, Unallocated, Failed };

// Reads size bytes at virtual offset x into out (already zeroed), one cluster
// at a time: translate(offset, inCluster, position) says where a cluster's
// bytes lie. Unallocated clusters stay zeros; they count as delivered unless
// the image's data continues in a backing file, which is never opened.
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
                if (!file.ReadExact(position, out + done, n)) result = 0;
                break;
            case ClusterLookup::Unallocated:
                if (hasBacking) result = 0;
                break;
            case ClusterLookup::Failed: result = 0; break;
        }
        done += n;
    }
    return result;
}

}  // namespace velm
