#include "storage/vdisk/qed_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/bridge.h"
#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

QedImageReader g_QedReader;

namespace {
constexpr uint64_t kFeatureBackingFile = 0x01;
// A table entry of 1 marks a cluster that reads as zeros.
constexpr uint64_t kZeroCluster = 1;
}  // namespace

void QedImageReader::Close() {
    file_.Close();
    open_ = false;
    l1_.clear();
    l1_.shrink_to_fit();
    cache_.Init(0);
}

ImageOpenResult QedImageReader::Open(std::string& status, const std::string& path) {
    Close();
    unreadableReported_ = false;
    hasBackingFile_ = false;
    backingFile_.clear();
    if (!file_.Open(path)) return CannotOpen;
    uint8_t h[64];
    if (!file_.ReadExact(0, h, sizeof h)) return NotThisFormat;
    if (std::memcmp(h, "QED\0", 4) != 0) return NotThisFormat;
    imageSize_ = LoadLE64(h + 48);
    if (imageSize_ % 512 != 0) return NotThisFormat;
    clusterSize_ = LoadLE32(h + 4);
    const uint32_t tableClusters = LoadLE32(h + 8);
    const uint64_t l1Offset = LoadLE64(h + 40);
    // The clusters such a file does not hold are its backing file's: read
    // alone it would give zeros for them, and every one a bad sector.
    if ((LoadLE64(h + 16) & kFeatureBackingFile) != 0) {
        hasBackingFile_ = true;
        backingFile_ = ReadBackingFileName(file_, LoadLE32(h + 56), LoadLE32(h + 60));
        return Refuse(status,
                      "QED header: backing file \"" + backingFile_ + "\": images with a backing file are not read");
    }
    // Clusters of 4 KiB to 64 MiB and tables of 1 to 16 clusters, both powers
    // of two; a table must fit the table cache to be usable at all.
    if (!IsPowerOfTwo(clusterSize_) || clusterSize_ < 4096 || clusterSize_ > (64u << 20))
        return Refuse(status, "QED header: cluster_size " + std::to_string(clusterSize_) +
                                  " is no power of two from 4096 to 64 MiB");
    if (!IsPowerOfTwo(tableClusters) || tableClusters > 16)
        return Refuse(status, "QED header: table_size " + std::to_string(tableClusters) +
                                  " is no power of two from 1 to 16 clusters");
    tableBytes_ = clusterSize_ * tableClusters;
    if (tableBytes_ > TableCache::kLimitBytes)
        return Refuse(status, "QED header: a table of " + std::to_string(tableBytes_) +
                                  " bytes does not fit the 2 MiB table cache");
    entries_ = tableBytes_ / 8;
    clusterShift_ = Log2OfPowerOfTwo(clusterSize_);
    tableShift_ = Log2OfPowerOfTwo(entries_);
    // What the L1 table can map: entries tables of entries clusters (tables
    // of at most 2 MiB keep the product well inside a u64).
    const uint64_t mapped = entries_ * entries_ * clusterSize_;
    if (imageSize_ > mapped)
        return Refuse(status, "QED header: image_size " + std::to_string(imageSize_) + " is more than the " +
                                  std::to_string(mapped) + " bytes its tables can map");
    if (const TableLoad loaded = LoadTable(file_, l1Offset, entries_, l1_, LoadLE64); loaded != TableLoad::Loaded)
        return Refuse(status, "QED header: the L1 table at l1_table_offset " + std::to_string(l1Offset) +
                                  TableLoadFailure(loaded));
    cache_.Init(static_cast<uint32_t>(tableBytes_));
    open_ = true;
    return Opened;
}

void QedImageReader::ReportUnreadableTable(uint64_t l1Index, uint64_t tableOffset) {
    if (unreadableReported_) return;
    unreadableReported_ = true;
    TellUser(UnreadableL2TableText(file_.Path(), tableOffset, tableBytes_, file_.Size(), l1Index,
                                   clusterShift_ + tableShift_, imageSize_));
}

ClusterLookup QedImageReader::TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster,
                                              uint64_t& position) {
    if (l1Index >= entries_ || l2Index >= entries_) return ClusterLookup::Failed;
    const uint64_t tableOffset = l1_[l1Index];
    if (tableOffset == 0) return ClusterLookup::Unallocated;
    TableRef table(cache_, cache_.Get(file_, tableOffset));
    if (!table) {
        ReportUnreadableTable(l1Index, tableOffset);
        return ClusterLookup::Failed;
    }
    const uint64_t cluster = table->EntryLE64(l2Index);
    if (cluster == 0 || cluster == kZeroCluster) return ClusterLookup::Unallocated;
    position = cluster + inCluster;
    if (position < cluster) return ClusterLookup::Failed;
    return ClusterLookup::Mapped;
}

int QedImageReader::ReadAt(uint64_t x, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!open_ || size == 0 || x > imageSize_ || size > imageSize_ - x) {
        if (size) std::memset(out, 0, size);
        return 0;
    }
    return ReadMappedClusters(file_, x, size, out, clusterSize_,
                              [this](uint64_t at, uint64_t inCluster, uint64_t& position) {
                                  const uint64_t l2Index = (at >> clusterShift_) & (entries_ - 1);
                                  // Offsets beyond what the L1 table covers fail rather than wrap round.
                                  const uint64_t l1Index = at >> (clusterShift_ + tableShift_);
                                  return TranslateOffset(l1Index, l2Index, inCluster, position);
                              });
}

}  // namespace velm
