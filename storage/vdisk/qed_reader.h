#pragma once
// QED virtual disks. ReadAt takes a byte offset.
#include <string>
#include <vector>

#include "storage/vdisk/cluster_map.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/table_cache.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

class QedImageReader : public VirtualDiskReader {
public:
    ~QedImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t position, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return open_ ? imageSize_ : 0; }

    ClusterLookup TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster, uint64_t& position);

    uint64_t imageSize() const { return imageSize_; }
    // The backing file the last Open's header named ("" when none, or when
    // its name is not whole in the file).
    const std::string& backingFile() const { return backingFile_; }
    bool hasBackingFile() const { return hasBackingFile_; }
    const TableCache& cache() const { return cache_; }

private:
    // Tells the user, once since Open, that the L2 table of an L1 entry
    // cannot be had and which sectors that leaves unread.
    void ReportUnreadableTable(uint64_t l1Index, uint64_t tableOffset);

    ImageFile file_;
    bool open_ = false;
    bool unreadableReported_ = false;
    bool hasBackingFile_ = false;
    std::string backingFile_;
    uint64_t clusterSize_ = 0;
    uint32_t clusterShift_ = 0;
    uint64_t tableBytes_ = 0;
    uint64_t entries_ = 0;
    uint32_t tableShift_ = 0;
    uint64_t imageSize_ = 0;
    std::vector<uint64_t> l1_;
    TableCache cache_;
};

}  // namespace velm
