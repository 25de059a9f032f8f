/*
 * Reads VDI disk images whose header version has a major half of 1. Open checks the pre-header's
 * signature and version, then reads the 384- or 400-byte header. It refuses any layout whose
 * fields disagree and then loads the whole block map. ReadAt walks a request block by block,
 * reading allocated blocks from the data area and filling the rest with zeros. Until Open
 * succeeds, ReadAt returns only zeros.
 */
#include "storage/vdisk/vdi_reader.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

VdiImageReader g_VdiReader;

namespace {
constexpr uint64_t kPreHeaderBytes = 72;
constexpr uint32_t kHeaderBytes = 384;
constexpr uint32_t kExtendedHeaderBytes = 400;
}  // namespace

void VdiImageReader::Close() {
    file_.Close();
    open_ = false;
    headerBytesRead_ = 0;
    blocks_.clear();
    blocks_.shrink_to_fit();
}

ImageOpenResult VdiImageReader::Open(std::string& status, const std::string& path) {
    Close();
    if (!file_.Open(path)) return CannotOpen;
    uint8_t pre[kPreHeaderBytes];
    if (!file_.ReadExact(0, pre, sizeof pre)) return NotThisFormat;
    if (LoadLE32(pre + 64) != kSignature) return NotThisFormat;
    const uint32_t version = LoadLE32(pre + 68);
    // Recognised, but a layout this reader does not read.
    if (version == 2) return Refuse(status, "VDI pre-header: header version 2 is not read");
    // This comes after the version 2 refusal because 2 has a high half of 0 and would otherwise
    // count as not VDI at all.
    if ((version >> 16) != 1) return NotThisFormat;

    // Zeroed so that, when only 384 bytes are read, the bytes past them read as zero.
    uint8_t h[kExtendedHeaderBytes] = {};
    if (!file_.ReadExact(kPreHeaderBytes, h, kHeaderBytes)) return Refuse(status, "VDI: the header cannot be read");
    const uint32_t cbHeader = LoadLE32(h);
    headerBytesRead_ = kHeaderBytes;
    // Reads again from the pre-header's end, this time taking all 400 bytes.
    if (cbHeader >= kExtendedHeaderBytes) {
        if (!file_.ReadExact(kPreHeaderBytes, h, kExtendedHeaderBytes))
            return Refuse(status, "VDI: the header cannot be read");
        headerBytesRead_ = kExtendedHeaderBytes;
    }
    imageType_ = LoadLE32(h + 4);
    // Widened to 64 bits, like cBlocks, so offBlocks + cBlocks * 4 below cannot wrap.
    const uint64_t offBlocks = LoadLE32(h + 268);
    offData_ = LoadLE32(h + 272);
    cbDisk_ = LoadLE64(h + 296);
    cbBlock_ = LoadLE32(h + 304);
    cbBlockExtra_ = LoadLE32(h + 308);
    const uint64_t cBlocks = LoadLE32(h + 312);
    if (cbHeader < kHeaderBytes)
        return Refuse(status, "VDI header: cbHeader " + std::to_string(cbHeader) + " is less than 384");
    if (offBlocks < kPreHeaderBytes + kHeaderBytes)
        return Refuse(status, "VDI header: offBlocks " + std::to_string(offBlocks) + " lies inside the header");
    if (offData_ < offBlocks + cBlocks * 4)
        return Refuse(status, "VDI header: offData " + std::to_string(offData_) +
                                  " lies before the end of the block map of cBlocks " + std::to_string(cBlocks) +
                                  " at offBlocks " + std::to_string(offBlocks));
    // Blocks are powers of two from one sector to 256 MiB; extra data ahead of
    // each block is at most 1 GiB.
    if (!IsPowerOfTwo(cbBlock_) || cbBlock_ < 512 || cbBlock_ > (256u << 20))
        return Refuse(status,
                      "VDI header: cbBlock " + std::to_string(cbBlock_) + " is no power of two from 512 to 256 MiB");
    if (cbBlockExtra_ > (1u << 30))
        return Refuse(status, "VDI header: cbBlockExtra " + std::to_string(cbBlockExtra_) + " is more than 1 GiB");
    // Both factors come from 32-bit fields and cbBlock is at most 2^28, so the product stays under
    // 2^60.
    if (cbDisk_ > cBlocks * cbBlock_)
        return Refuse(status, "VDI header: cbDisk " + std::to_string(cbDisk_) + " is more than the " +
                                  std::to_string(cBlocks) + " blocks (cBlocks) of " + std::to_string(cbBlock_) +
                                  " bytes hold");
    blockShift_ = Log2OfPowerOfTwo(cbBlock_);
    // Each stored block is its extra data followed by the block itself.
    stride_ = static_cast<uint64_t>(cbBlock_) + cbBlockExtra_;
    if (const TableLoad loaded = LoadTable(file_, offBlocks, cBlocks, blocks_, LoadLE32); loaded != TableLoad::Loaded)
        return Refuse(status, "VDI header: the block map of cBlocks " + std::to_string(cBlocks) + " at offBlocks " +
                                  std::to_string(offBlocks) + TableLoadFailure(loaded));
    open_ = true;
    return Opened;
}

int VdiImageReader::ReadAt(uint64_t offset, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // offset is tested first so that cbDisk_ - offset cannot wrap. A zero-length read inside the
    // disk returns 1.
    if (!open_ || offset > cbDisk_ || size > cbDisk_ - offset) {
        if (size) std::memset(out, 0, size);
        return 0;
    }
    int result = 1;
    uint32_t done = 0;
    while (done < size) {
        const uint64_t at = offset + done;
        const uint64_t inBlock = at & (cbBlock_ - 1);
        // Example: with 1 MiB blocks, offset 3 MiB + 4096 and size 8192 give block 3, inBlock 4096
        // and n 8192, all in one pass.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - done, cbBlock_ - inBlock));
        const uint64_t block = at >> blockShift_;
        const uint32_t entry = block < blocks_.size() ? blocks_[block] : kBlockFree;
        if (block < blocks_.size() && entry != kBlockFree && entry != kBlockZero) {
            // A short read leaves zeros after what it read.
            const uint64_t position = offData_ + entry * stride_ + cbBlockExtra_ + inBlock;
            if (!file_.ReadExact(position, out + done, n)) result = 0;
        } else {
            // Zeros, without a read; in a differencing image a free block's
            // data lies in its parent.
            std::memset(out + done, 0, n);
            // A return of 0 marks that some of the bytes could not come from this file.
            if (block >= blocks_.size() || (entry == kBlockFree && imageType_ == kTypeDifferencing)) result = 0;
        }
        done += n;
    }
    return result;
}

}  // namespace velm
