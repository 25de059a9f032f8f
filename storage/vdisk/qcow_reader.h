#pragma once
// QCOW virtual disks, versions 1 and 2, without encryption, snapshots or
// compressed clusters. ReadAt takes a byte offset.
#include <string>
#include <vector>

#include "storage/vdisk/cluster_map.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/table_cache.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

// What a file that the QCOW reader recognised uses that it does not read.
enum class QcowUnsupported {
    None,
    Version3,            // the version qemu-img makes by default
    CompressedClusters,  // found among the first L2 tables at Open, or by a read
    BackingFile,         // the clusters it does not hold are in another file
};

// Why such a file is not read and the qemu-img command that makes one that is
// (the file's name as path ends). A message of its own, and the reason that
// follows the chooser's refusal.
std::u16string QcowUnsupportedText(QcowUnsupported what, const std::string& path);
// Why a QCOW or QED file (format: "QCOW2", "QED", ...) whose header names the
// backing file backing ("" when the header does not give its name whole) is
// not read, and the qemu-img command that makes a copy holding everything.
std::u16string BackingFileText(const std::u16string& format, const std::string& backing, const std::string& path);
// "qemu-img convert -O qcow2 -o compat=0.10 NAME STEM-v2.qcow2" (the copy's
// name ends in suffix + ".qcow2").
std::u16string QcowConvertCommand(const std::string& path, const std::string& suffix = "-v2");

class QcowImageReader : public VirtualDiskReader {
public:
    static constexpr uint32_t kMagic = 0x514649FB;

    ~QcowImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t position, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return open_ ? virtualSize_ : 0; }

    // How many L2 tables (and at most how many of their bytes) Open reads to
    // learn whether the image is compressed: qemu-img writes an image
    // compressed throughout or not at all, so its first tables tell.
    static constexpr uint64_t kCompressionCheckTables = 64;
    static constexpr uint64_t kCompressionCheckBytes = 4u << 20;

    // The file position of the cluster that holds a virtual offset. A
    // compressed cluster fails, and the first one since Open also tells the
    // user why, once.
    ClusterLookup TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster, uint64_t& position);

    uint32_t version() const { return version_; }
    uint64_t virtualSize() const { return virtualSize_; }
    uint64_t clusterSize() const { return clusterSize_; }
    const TableCache& cache() const { return cache_; }
    // What the last Open met that this reader does not read (also after a
    // refusal and Close).
    QcowUnsupported unsupported() const { return unsupported_; }
    // The backing file the last Open's header named ("" when none, or when
    // its name is not whole in the file).
    const std::string& backingFile() const { return backingFile_; }

private:
    // The file offset of the first L2 table, among those Open looks at, that
    // maps a compressed cluster; 0 when none does.
    uint64_t FirstCompressedTable();
    void ReportCompressedCluster();
    // Tells the user, once since Open, that the L2 table of an L1 entry
    // cannot be had and which sectors that leaves unread.
    void ReportUnreadableTable(uint64_t l1Index, uint64_t tableOffset);

    ImageFile file_;
    QcowUnsupported unsupported_ = QcowUnsupported::None;
    bool compressedReported_ = false;
    bool unreadableReported_ = false;
    bool open_ = false;
    uint32_t version_ = 0;
    std::string backingFile_;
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
