#pragma once
// QCOW virtual disks, versions 1 and 2, without encryption, snapshots or
// compressed clusters. ReadAt takes a byte offset.
#include <vector>

#include "storage/vdisk/cluster_map.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/table_cache.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

class QcowImageReader : public VirtualDiskReader {
public:
    static constexpr uint32_t kMagic = 0x514649FB;

    ~QcowImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t position, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return open_ ? virtualSize_ : 0; }

    // The file position of the cluster that holds a virtual offset.
    ClusterLookup TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster, uint64_t& position);

    uint32_t version() const { return version_; }
    uint64_t virtualSize() const { return virtualSize_; }
    uint64_t clusterSize() const { return clusterSize_; }
    const TableCache& cache() const { return cache_; }

private:
    ImageFile file_;
    bool open_ = false;
    uint32_t version_ = 0;
    bool hasBacking_ = false;
    uint64_t virtualSize_ = 0;
    uint32_t clusterBits_ = 0;
    uint64_t clusterSize_ = 0;
    uint32_t l2Bits_ = 0;
    uint64_t l2Entries_ = 0;
    uint64_t l1Entries_ = 0;
    std::vector<uint64_t> l1_;
    TableCache cache_;
};

}  // namespace velm
