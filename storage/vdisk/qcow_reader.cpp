/*
 * Reads QCOW images of versions 1 and 2 through a two-level lookup: the L1 table, loaded whole at
 * open, gives the file offset of each L2 table, which a table cache loads on demand, and an L2
 * entry gives the file offset of one cluster. Open refuses backing files, encryption, version 2
 * snapshots, sizes the L1 table cannot cover and L2 tables larger than the cache. It then samples
 * the first L2 tables for compressed clusters. ReadAt bounds each request by the virtual size and
 * hands the cluster loop to ReadMappedClusters with TranslateOffset as its translator. The
 * remaining functions build the messages that tell the user why a file is not read and how
 * qemu-img can convert it; each kind of read-time problem is reported once per opened image.
 */
#include "storage/vdisk/qcow_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/bridge.h"
#include "platform/text.h"
#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

QcowImageReader g_QcowReader;

namespace {
// Bit 63 marks a version 2 cluster as copied; it is masked off L1 entries of either version.
constexpr uint64_t kCopiedFlag = 1ull << 63;
// The compressed flag is bit 62 in version 2 and bit 63 in version 1.
constexpr uint64_t kCompressedV2 = 1ull << 62;
constexpr uint64_t kCompressedV1 = 1ull << 63;
// A file name as a shell takes it: quoted unless it is plain.
std::string ShellWord(const std::string& name) {
    // Example: disk.img stays as it is; my disk.img becomes 'my disk.img', and a'b becomes
    // 'a'\''b', closing and reopening the quote around an escaped quote.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("._+-,=@%:", c) != nullptr;
    });
    if (plain) return name;
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Uses only the file's last component, so the command is meant to run in the file's folder.
// Example: /vm/disk.qcow2 with suffix "-copy" converts disk.qcow2 to disk-copy.qcow2.
std::u16string QcowConvertCommand(const std::string& path, const std::string& suffix) {
    const std::string name = LastComponent(path);
    const size_t dot = name.find_last_of('.');
    // A name with no dot, or with only a leading one, keeps its whole name as the stem.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return Utf8ToUtf16("qemu-img convert -O qcow2 -o compat=0.10 " + ShellWord(name) + " " +
                       ShellWord(stem + suffix + ".qcow2"));
}

std::u16string BackingFileText(const std::u16string& format, const std::string& backing, const std::string& path) {
    const std::u16string where = backing.empty() ? u"a backing file whose name its header does not hold whole"
                                                 : u"its backing file \"" + Utf8ToUtf16(backing) + u"\"";
    return u"This " + format + u" file holds only part of its disk: the rest is in " + where +
           u", which is not read. A disk with a backing file is read only through a copy that holds everything; "
           u"make one (with the backing file in its place) with:\n" +
           QcowConvertCommand(path, "-copy");
}

std::u16string QcowUnsupportedText(QcowUnsupported what, const std::string& path) {
    switch (what) {
        case QcowUnsupported::None: return {};
        case QcowUnsupported::Version3:
            return u"This QCOW2 file is of version 3, the kind qemu-img makes unless told otherwise; only versions 1 "
                   u"and 2 are read. Convert it to version 2 with:\n" +
                   QcowConvertCommand(path);
        case QcowUnsupported::CompressedClusters:
            return u"This QCOW file holds compressed clusters, which are not read. Convert it to a file without "
                   u"them with:\n" +
                   QcowConvertCommand(path);
        case QcowUnsupported::BackingFile: return BackingFileText(u"QCOW", {}, path);
    }
    return {};
}

void QcowImageReader::Close() {
    file_.Close();
    open_ = false;
    l1_.clear();
    l1_.shrink_to_fit();
    cache_.Init(0);
}

ImageOpenResult QcowImageReader::Open(std::string& status, const std::string& path) {
    Close();
    // The refusal reason and the once-only report flags start afresh for each image.
    unsupported_ = QcowUnsupported::None;
    backingFile_.clear();
    compressedReported_ = false;
    unreadableReported_ = false;
    if (!file_.Open(path)) return CannotOpen;
    uint8_t h[72];
    if (!file_.ReadExact(0, h, sizeof h)) return NotThisFormat;
    if (LoadBE32(h) != kMagic) return NotThisFormat;
    const uint32_t version = LoadBE32(h + 4);
    // What qemu-img makes by default: recognised, so that the user can be
    // told how to convert it, but not this reader's format.
    if (version == 3) unsupported_ = QcowUnsupported::Version3;
    // Version 3 returns NotThisFormat with unsupported_ still set, so the reason outlives the
    // refusal.
    if (version != 1 && version != 2) return NotThisFormat;
    version_ = version;
    virtualSize_ = LoadBE64(h + 24);
    uint64_t l1Offset = LoadBE64(h + 40);
    uint64_t tableBytes = 0;
    const std::string header = version == 1 ? "QCOW header: " : "QCOW2 header: ";
    // The clusters such a file does not hold are its backing file's: read
    // alone it would give zeros for them, and every one a bad sector.
    if (const uint64_t backingAt = LoadBE64(h + 8); backingAt != 0) {
        unsupported_ = QcowUnsupported::BackingFile;
        // The name is "" when the header's length is 0, is longer than 1023 bytes or runs past the
        // file's end.
        backingFile_ = ReadBackingFileName(file_, backingAt, LoadBE32(h + 16));
        return Refuse(status,
                      header + "backing_file \"" + backingFile_ + "\": images with a backing file are not read");
    }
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
        // Version 1 rounds the L2 table up to whole clusters. Example: cluster_bits 9 and l2_bits
        // 9 give 512 entries of 8 bytes, 4096 bytes, which is eight clusters.
        tableBytes = (l2Entries_ * 8 + clusterSize_ - 1) / clusterSize_ * clusterSize_;
    } else {
        clusterBits_ = LoadBE32(h + 20);
        if (const uint32_t crypt = LoadBE32(h + 32); crypt != 0)
            return Refuse(status, header + "crypt_method " + std::to_string(crypt) + ": encrypted images are not read");
        if (const uint32_t snapshots = LoadBE32(h + 60); snapshots != 0)
            return Refuse(
                status, header + "nb_snapshots " + std::to_string(snapshots) + ": images with snapshots are not read");
        if (clusterBits_ < 9 || clusterBits_ > 21) return outside("cluster_bits", clusterBits_, "9..21");
        clusterSize_ = 1ull << clusterBits_;
        // A version 2 L2 table fills one cluster with 8-byte entries, so l2_bits is cluster_bits
        // minus 3: 64 KiB clusters give 8192 entries.
        l2Entries_ = clusterSize_ / 8;
        l2Bits_ = clusterBits_ - 3;
        tableBytes = clusterSize_;
    }
    // The L1 entries the virtual size needs: version 1 has exactly these, a
    // version 2 header says how many it has and must have as many.
    const uint32_t shift = clusterBits_ + l2Bits_;
    // shift is the span one L1 entry covers, in bits, and needed rounds up. Example: cluster_bits
    // 16 and l2_bits 13 give shift 29 (512 MiB), so 10 GiB needs 20 entries, and one byte more
    // needs 21.
    const uint64_t needed = (virtualSize_ >> shift) + ((virtualSize_ & ((1ull << shift) - 1)) != 0 ? 1 : 0);
    l1Entries_ = version == 1 ? needed : LoadBE32(h + 36);
    if (needed > l1Entries_)
        return Refuse(status, header + "size " + std::to_string(virtualSize_) + " needs " + std::to_string(needed) +
                                  " L1 entries, l1_size is " + std::to_string(l1Entries_));
    // An L2 table larger than the cache could never be loaded.
    if (tableBytes > TableCache::kLimitBytes)
        return Refuse(status, header + "an L2 table of " + std::to_string(tableBytes) +
                                  " bytes does not fit the 2 MiB table cache");
    if (const TableLoad loaded = LoadTable(file_, l1Offset, l1Entries_, l1_, LoadBE64); loaded != TableLoad::Loaded)
        return Refuse(status, header + "the L1 table of l1_size " + std::to_string(l1Entries_) +
                                  " at l1_table_offset " + std::to_string(l1Offset) + TableLoadFailure(loaded));
    // This must come before FirstCompressedTable, whose byte limit and table reads use the cache's
    // table size.
    cache_.Init(static_cast<uint32_t>(tableBytes));
    if (const uint64_t table = FirstCompressedTable(); table != 0) {
        unsupported_ = QcowUnsupported::CompressedClusters;
        // Close frees the file and tables and leaves open_ false; unsupported_, which Close does
        // not touch, keeps the reason.
        Close();
        return Refuse(status, header + "the L2 table at " + std::to_string(table) +
                                  " maps compressed clusters, which are not read");
    }
    open_ = true;
    return Opened;
}

uint64_t QcowImageReader::FirstCompressedTable() {
    const uint64_t compressed = version_ == 1 ? kCompressedV1 : kCompressedV2;
    uint64_t tables = 0;
    // Only the first allocated L2 tables are scanned, up to kCompressionCheckTables of them and
    // kCompressionCheckBytes in all. Compressed clusters past these are caught by TranslateOffset
    // at read time.
    for (uint64_t i = 0; i < l1Entries_ && tables < kCompressionCheckTables &&
                         (tables + 1) * cache_.tableBytes() <= kCompressionCheckBytes;
         ++i) {
        const uint64_t offset = l1_[i] & ~kCopiedFlag;
        if (offset == 0) continue;
        ++tables;
        TableRef table(cache_, cache_.Get(file_, offset));
        if (!table) continue;  // a table that cannot be read fails its own reads
        for (uint64_t k = 0; k < l2Entries_; ++k)
            if (table->EntryBE64(k) & compressed) return offset;
    }
    return 0;
}

void QcowImageReader::ReportCompressedCluster() {
    // Only the first compressed cluster met after an open tells the user; later ones fail without
    // a message.
    if (compressedReported_) return;
    compressedReported_ = true;
    TellUser(QcowUnsupportedText(QcowUnsupported::CompressedClusters, file_.Path()));
}

void QcowImageReader::ReportUnreadableTable(uint64_t l1Index, uint64_t tableOffset) {
    // Likewise, only the first unreadable L2 table after an open is reported.
    if (unreadableReported_) return;
    unreadableReported_ = true;
    TellUser(UnreadableL2TableText(file_.Path(), tableOffset, cache_.tableBytes(), file_.Size(), l1Index,
                                   clusterBits_ + l2Bits_, virtualSize_));
}

ClusterLookup QcowImageReader::TranslateOffset(uint64_t l1Index, uint64_t l2Index, uint64_t inCluster,
                                               uint64_t& position) {
    // Out-of-range indexes fail rather than reading outside l1_ or the L2 table.
    if (l1Index >= l1Entries_ || l2Index >= l2Entries_) return ClusterLookup::Failed;
    const uint64_t tableOffset = l1_[l1Index] & ~kCopiedFlag;
    // With no L2 table, the whole range it would map reads as zeros without a file read.
    if (tableOffset == 0) return ClusterLookup::Unallocated;
    TableRef table(cache_, cache_.Get(file_, tableOffset));
    if (!table) {
        ReportUnreadableTable(l1Index, tableOffset);
        return ClusterLookup::Failed;
    }
    const uint64_t entry = table->EntryBE64(l2Index);
    if (entry == 0) return ClusterLookup::Unallocated;
    const uint64_t compressed = version_ == 1 ? kCompressedV1 : kCompressedV2;
    if (entry & compressed) {
        ReportCompressedCluster();
        return ClusterLookup::Failed;
    }
    // Version 1 clears only bit 63, while version 2 clears bits 62 and 63. What remains is the
    // cluster's file offset, and 0 means unallocated.
    const uint64_t flags = version_ == 1 ? kCompressedV1 : (kCompressedV2 | kCopiedFlag);
    const uint64_t cluster = entry & ~flags;
    if (cluster == 0) return ClusterLookup::Unallocated;
    // An entry addresses the cluster's first byte, so the offset inside the cluster is added.
    position = cluster + inCluster;
    return ClusterLookup::Mapped;
}

// The bound is tested as size > virtualSize_ - x so that x + size cannot overflow. Example: a 1
// MiB disk refuses x = 1 MiB - 512 with size 1024, zeroing the buffer and returning 0.
int QcowImageReader::ReadAt(uint64_t x, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Only the virtual disk's size bounds a read: clusters may lie anywhere in
    // the file, whatever its length.
    if (!open_ || size == 0 || x > virtualSize_ || size > virtualSize_ - x) {
        if (size) std::memset(out, 0, size);
        return 0;
    }
    return ReadMappedClusters(file_, x, size, out, clusterSize_,
                              [this](uint64_t at, uint64_t inCluster, uint64_t& position) {
                                  // Example: with cluster_bits 16 and l2_bits 13, at 0x12345678
                                  // gives l1Index 0 and l2Index 0x1234, and ReadMappedClusters
                                  // passes inCluster 0x5678.
                                  const uint64_t l2Index = (at >> clusterBits_) & (l2Entries_ - 1);
                                  const uint64_t l1Index = at >> (clusterBits_ + l2Bits_);
                                  return TranslateOffset(l1Index, l2Index, inCluster, position);
                              });
}

}  // namespace velm
