#include "storage/vdisk/qcow_reader.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"

namespace velm {

QcowImageReader g_QcowReader;

namespace {
constexpr uint64_t kCopiedFlag = 1ull << 63;
constexpr uint64_t kCompressedV2 = 1ull << 62;
constexpr uint64_t kCompressedV1 = 1ull << 63;
}  // namespace

void QcowImageReader::Close() {
    file_.Close();
    open_ = false;
    l1_.clear();
    l1_.shrink_to_fit();
    cache_.Init(0);
}

ImageOpenResult QcowImageReader::Open(std::string& status, const std::string& path) {
    Close();
    if (!file_.Open(path)) return CannotOpen;
    uint8_t h[72];
    if (!file_.ReadExact(0, h, sizeof h)) return NotThisFormat;
    if (LoadBE32(h) != kMagic) return NotThisFormat;
    const uint32_t version = LoadBE32(h + 4);
    if (version != 1 && version != 2) return NotThisFormat;
    version_ = version;
    hasBacking_ = LoadBE64(h + 8) != 0;
    virtualSize_ = LoadBE64(h + 24);
    uint64_t l1Offset = LoadBE64(h + 40);
    uint64_t tableBytes = 0;
    const std::string header = version == 1 ? "QCOW header: " : "QCOW2 header: ";
    auto outside = [&](const char* field, uint32_t value, const char* range) {
        return Refuse(status, header + field + " " + std::to_string(value) + " is outside " + range);
    };
    if (version == 1) {
        clusterBits_ = h[32];
        l2Bits_ = h[33];
        if (const uint32_t crypt = LoadBE32(h + 36); crypt != 0)
            return Refuse(status, header + "crypt_method " + std::to_string(crypt) + ": encrypted images are not read");
        if (clusterBits_ < 9 || clusterBits_ > 21) return outside("cluster_bits", clusterBits_, "9..21");
        if (l2Bits_ < 1 || l2Bits_ > 18) return outside("l2_bits", l2Bits_, "1..18");
        clusterSize_ = 1ull << clusterBits_;
        l2Entries_ = 1ull << l2Bits_;
        tableBytes = (l2Entries_ * 8 + clusterSize_ - 1) / clusterSize_ * clusterSize_;
        const uint32_t shift = clusterBits_ + l2Bits_;
        l1Entries_ = (virtualSize_ >> shift) + ((virtualSize_ & ((1ull << shift) - 1)) != 0 ? 1 : 0);
    } else {
        clusterBits_ = LoadBE32(h + 20);
        if (const uint32_t crypt = LoadBE32(h + 32); crypt != 0)
            return Refuse(status, header + "crypt_method " + std::to_string(crypt) + ": encrypted images are not read");
        if (const uint32_t snapshots = LoadBE32(h + 60); snapshots != 0)
            return Refuse(
                status, header + "nb_snapshots " + std::to_string(snapshots) + ": images with snapshots are not read");
        if (clusterBits_ < 9 || clusterBits_ > 21) return outside("cluster_bits", clusterBits_, "9..21");
        clusterSize_ = 1ull << clusterBits_;
        l2Entries_ = clusterSize_ / 8;
        l2Bits_ = clusterBits_ - 3;
        tableBytes = clusterSize_;
        l1Entries_ = LoadBE32(h + 36);
    }
    // An L2 table larger than the cache could never be loaded.
    if (tableBytes > TableCache::kLimitBytes)
        return Refuse(status, header + "an L2 table of " + std::to_string(tableBytes) +
                                  " bytes does not fit the 2 MiB table cache");
    if (l1Entries_ > kMaxLoadedTableBytes / 8)
        return Refuse(status, header + "l1_size " + std::to_string(l1Entries_) + " is more than 1 GiB of table");
    if (!RangeInside(l1Offset, l1Entries_ * 8, file_.Size()))
        return Refuse(
            status, header + "the L1 table at l1_table_offset " + std::to_string(l1Offset) + " lies outside the file");
    cache_.Init(static_cast<uint32_t>(tableBytes));
    std::vector<uint8_t> raw(static_cast<size_t>(l1Entries_ * 8));
    if (!file_.ReadExact(l1Offset, raw.data(), raw.size()))
        return Refuse(status, header + "the L1 table cannot be read");
    l1_.resize(static_cast<size_t>(l1Entries_));
    for (uint64_t i = 0; i < l1Entries_; ++i) l1_[i] = LoadBE64(raw.data() + i * 8);
    open_ = true;
    return Opened;
}

ClusterLookup QcowImageReader::TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster,
                                               uint64_t& position) {
    if (l1Index >= l1Entries_ || l2Index >= l2Entries_) return ClusterLookup::Failed;
    const uint64_t tableOffset = l1_[l1Index] & ~kCopiedFlag;
    if (tableOffset == 0) return ClusterLookup::Unallocated;
    TableRef table(cache_, cache_.Get(file_, tableOffset));
    if (!table) return ClusterLookup::Failed;
    const uint64_t entry = table->EntryBE64(l2Index);
    if (entry == 0) return ClusterLookup::Unallocated;
    const uint64_t compressed = version_ == 1 ? kCompressedV1 : kCompressedV2;
    if (entry & compressed) return ClusterLookup::Failed;
    const uint64_t flags = version_ == 1 ? kCompressedV1 : (kCompressedV2 | kCopiedFlag);
    const uint64_t cluster = entry & ~flags;
    if (cluster == 0) return ClusterLookup::Unallocated;
    position = cluster + inCluster;
    return ClusterLookup::Mapped;
}

int QcowImageReader::ReadAt(uint64_t x, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (size) std::memset(out, 0, size);
    // Only the virtual disk's size bounds a read: clusters may lie anywhere in
    // the file, whatever its length.
    if (!open_ || size == 0 || x > virtualSize_ || size > virtualSize_ - x) return 0;
    return ReadMappedClusters(file_, x, size, out, clusterSize_, hasBacking_,
                              [this](uint64_t at, uint64_t inCluster, uint64_t& position) {
                                  const uint64_t l2Index = (at >> clusterBits_) & (l2Entries_ - 1);
                                  const uint64_t l1Index = at >> (clusterBits_ + l2Bits_);
                                  return TranslateOffset(l1Index, l2Index, inCluster, position);
                              });
}

}  // namespace velm
