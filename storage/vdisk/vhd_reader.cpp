/*
 * Reads VHD disks in 512-byte sectors. Open looks for the footer at the file's end, and then at
 * its start. A fixed disk is the file's own bytes; the other types load a dynamic header and a
 * block table. Three global readers are linked child to parent to grandparent through next_.
 * OpenVhdChain opens the child and then each differencing disk's parent, refusing loops and chains
 * past the grandparent. A differencing reader passes sectors that its bitmap marks absent to
 * next_, which must be open. Every failed or skipped range reads as zeros.
 */
#include "storage/vdisk/vhd_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/file.h"
#include "platform/text.h"
#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

// The grandparent is defined first so that each constructor gets the address of the next reader
// down. These links never change; only the files opened in them do.
VhdImageReader g_VhdGrandparentReader;
VhdImageReader g_VhdParentReader(&g_VhdGrandparentReader);
VhdImageReader g_VhdReader(&g_VhdParentReader);

namespace {
constexpr uint32_t kFooterBytes = 512;
constexpr uint32_t kDynamicHeaderBytes = 1024;
constexpr uint32_t kParentNameUnits = 256;
}  // namespace

void VhdImageReader::Close() {
    file_.Close();
    open_ = false;
}

ImageOpenResult VhdImageReader::Open(std::string& status, const std::string& path) {
    // All per-disk state is reset before anything is read, so a refused open never leaves the
    // previous disk's type, parent name or open flag behind.
    fixed_ = false;
    Close();
    diskType_ = 0;
    parentName_.clear();
    if (!file_.Open(path)) return CannotOpen;
    uint8_t f[kFooterBytes];
    const uint64_t size = file_.Size();
    bool found = size >= kFooterBytes && file_.ReadExact(size - kFooterBytes, f, kFooterBytes) &&
                 std::memcmp(f, "conectix", 8) == 0;
    // Only a footer found at the end is excluded from a fixed disk's data. Offset 0 is tried when
    // the last 512 bytes do not carry the cookie.
    const bool footerAtEnd = found;
    if (!found) found = file_.ReadExact(0, f, kFooterBytes) && std::memcmp(f, "conectix", 8) == 0;
    if (!found) return NotThisFormat;
    const uint64_t dataOffset = LoadBE64(f + 16);
    currentSize_ = LoadBE64(f + 48);
    diskType_ = LoadBE32(f + 60);
    if (diskType_ == Fixed) {
        fixed_ = true;
        // For example, a file of 1 MiB + 512 bytes with its footer at the end gives dataEnd_
        // 1048576.
        dataEnd_ = footerAtEnd ? size - kFooterBytes : size;
        // A fixed disk's data is the file itself.
        if (currentSize_ > dataEnd_)
            return Refuse(status, "VHD footer: Current Size " + std::to_string(currentSize_) +
                                      " is more than the " + std::to_string(dataEnd_) + " bytes of data in the file");
        open_ = true;
        return Opened;
    }
    if (diskType_ != Dynamic && diskType_ != Differencing)
        return Refuse(status, "VHD footer: Disk Type " + std::to_string(diskType_) +
                                  " is not fixed (2), dynamic (3) or differencing (4)");
    std::string why;
    if (!ReadDynamicHeader(dataOffset, why)) return Refuse(status, std::move(why));
    open_ = true;
    return Opened;
}

bool VhdImageReader::ReadDynamicHeader(uint64_t position, std::string& why) {
    auto fail = [&](std::string text) {
        why = "VHD dynamic header: " + std::move(text);
        return false;
    };
    uint8_t h[kDynamicHeaderBytes];
    if (!file_.ReadExact(position, h, sizeof h) || std::memcmp(h, "cxsparse", 8) != 0)
        return fail("no Cookie \"cxsparse\" at the footer's Data Offset " + std::to_string(position));
    const uint64_t tableOffset = LoadBE64(h + 16);
    const uint32_t maxTableEntries = LoadBE32(h + 28);
    const uint32_t blockSize = LoadBE32(h + 32);
    parentName_.clear();
    for (uint32_t i = 0; i < kParentNameUnits; ++i) {
        char16_t unit = static_cast<char16_t>(LoadBE16(h + 64 + i * 2));
        if (unit == 0) break;
        parentName_.push_back(unit);
    }
    // Blocks are powers of two from one sector to 256 MiB.
    if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > (256u << 20))
        return fail("Block Size " + std::to_string(blockSize) + " is no power of two from 512 to 256 MiB");
    // This is worked in 64 bits: 4096 entries of 2 MiB map 8 GiB, which 32 bits could not hold.
    const uint64_t mapped = static_cast<uint64_t>(maxTableEntries) * blockSize;
    if (currentSize_ > mapped)
        return fail("the disk's Current Size " + std::to_string(currentSize_) + " is more than its " +
                    std::to_string(maxTableEntries) + " Max Table Entries of " + std::to_string(blockSize) +
                    " bytes map");
    // With 2 MiB blocks there are 4096 sectors per block and a 512-byte bitmap, which fills one
    // bitmap sector before each block's data.
    sectorsPerBlock_ = blockSize / 512;
    bitmapBytes_ = (sectorsPerBlock_ + 7) / 8;
    bitmapSectors_ = (bitmapBytes_ + 511) / 512;
    // This stays zero until the table loads, so after a failed load ReadAt treats every block as
    // outside the table.
    maxTableEntries_ = 0;
    if (const TableLoad loaded = LoadTable(file_, tableOffset, maxTableEntries, table_, LoadBE32);
        loaded != TableLoad::Loaded)
        return fail("the block table of Max Table Entries " + std::to_string(maxTableEntries) + " at Table Offset " +
                    std::to_string(tableOffset) + TableLoadFailure(loaded));
    maxTableEntries_ = maxTableEntries;
    bitmap_.assign(bitmapBytes_, 0);
    return true;
}

int VhdImageReader::ReadFromNext(uint64_t lba, uint32_t sectors, uint8_t* out) {
    // Returns 0, a failure for the caller, when this disk is not differencing or its next reader
    // is missing or closed. The caller's range then stays zero.
    if (diskType_ != Differencing || !next_ || !next_->open_) return 0;
    return next_->ReadAt(lba, sectors * 512, out);
}

int VhdImageReader::ReadAt(uint64_t lba, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Zeroing the whole buffer first is what makes every skipped or failed range read as zeros.
    if (size) std::memset(out, 0, size);
    if (!open_ || size == 0 || lba > UINT64_MAX / 512) return 0;
    if (fixed_) {
        const uint64_t offset = lba * 512;
        if (!RangeInside(offset, size, dataEnd_)) {
            // What lies past the data is the footer, not the disk.
            if (offset < dataEnd_) file_.Read(offset, out, dataEnd_ - offset);
            return 0;
        }
        return file_.ReadExact(offset, out, size) ? 1 : 0;
    }
    int result = 1;
    // A trailing partial sector is never read and stays zero.
    const uint32_t sectors = size / 512;
    uint32_t done = 0;
    while (done < sectors) {
        const uint64_t at = lba + done;
        // For example, with 4096 sectors per block, lba 4095 and size 1024, the first pass reads
        // sector 4095 of block 0 (run 1) and the next reads sector 0 of block 1.
        const uint64_t block = at / sectorsPerBlock_;
        const uint32_t s = static_cast<uint32_t>(at % sectorsPerBlock_);
        uint32_t run = std::min<uint32_t>(sectors - done, sectorsPerBlock_ - s);
        uint8_t* to = out + static_cast<uint64_t>(done) * 512;
        // A block past the table marks failure and leaves its run zero; the loop still advances.
        if (block >= maxTableEntries_) {
            result = 0;
        } else if (table_[block] == kUnallocated) {
            // A dynamic disk's unallocated block is zeros; a differencing
            // disk's comes from its parent.
            if (diskType_ == Differencing && !ReadFromNext(at, run, to)) result = 0;
        } else {
            const uint64_t entry = table_[block];
            // The entry is the sector where the block's bitmap begins, and the data follows the
            // bitmap sectors. Entry 10, one bitmap sector and s 3 give byte (10 + 1 + 3) * 512 =
            // 7168.
            const uint64_t data = (entry + bitmapSectors_ + s) * 512;
            if (diskType_ == Dynamic) {
                if (!file_.ReadExact(data, to, static_cast<uint64_t>(run) * 512)) result = 0;
            } else if (!file_.ReadExact(entry * 512, bitmap_.data(), bitmapBytes_)) {
                result = 0;
            } else {
                // Bits run most significant first: sector 0 of the block is bit 7 of byte 0.
                auto bit = [&](uint32_t sector) { return (bitmap_[sector / 8] >> (7 - sector % 8)) & 1; };
                const int first = bit(s);
                // The run is cut to the sectors that share the first sector's bit, so each pass is
                // one file read or one parent read. A set bit means this file holds the sector.
                uint32_t same = 1;
                while (same < run && bit(s + same) == first) ++same;
                run = same;
                if (first) {
                    if (!file_.ReadExact(data, to, static_cast<uint64_t>(run) * 512)) result = 0;
                } else if (!ReadFromNext(at, run, to)) {
                    result = 0;
                }
            }
        }
        done += run;
    }
    return result;
}

std::string FindVhdParentFile(const std::u16string& parentName, const std::string& childPath) {
    if (parentName.empty()) return {};
    const std::string name = Utf16ToUtf8(parentName);
    const std::string folder = FolderOf(childPath);
    // The parent is looked for only in the child's own folder tree.
    std::string path = ContainedPath(folder, name);
    if (!path.empty() && IsRegularFile(path)) return path;
    // This is tried when the full name gave no regular file, for example when it leads outside the
    // child's folder.
    path = ContainedPath(folder, LastComponent(name));
    if (!path.empty() && IsRegularFile(path)) return path;
    return {};
}

namespace {

std::string QuotedName(const std::string& path) { return "\"" + LastComponent(path) + "\""; }

// The level of chain[0 .. levels - 1] whose open file is identity; -1 when none is.
int LevelOf(VhdImageReader* const* chain, size_t levels, const FileIdentity& identity) {
    for (size_t i = 0; i < levels; ++i)
        if (chain[i]->identity() == identity) return static_cast<int>(i);
    return -1;
}

}  // namespace

VhdChainResult OpenVhdChain(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& status = why ? *why : ignored;
    // The parent and grandparent are closed first so that no file from an earlier chain stays
    // linked. g_VhdReader.Open closes its own file.
    g_VhdParentReader.Close();
    g_VhdGrandparentReader.Close();
    if (g_VhdReader.Open(status, path) != Opened) return VhdChainResult::Damaged;
    // The disks from the child on; each differencing one reads what it does
    // not hold from the next.
    VhdImageReader* const chain[] = {&g_VhdReader, &g_VhdParentReader, &g_VhdGrandparentReader};
    constexpr size_t kLevels = std::size(chain);
    // paths[0] is the child. Each later slot is filled once that parent has opened, and the slots
    // are used only for the messages.
    std::string paths[kLevels] = {path};
    for (size_t level = 0;; ++level) {
        const VhdImageReader& disk = *chain[level];
        if (disk.diskType() != VhdImageReader::Differencing) return VhdChainResult::Ready;
        const std::string parentName = Utf16ToUtf8(disk.parentName());
        if (level + 1 == kLevels) {
            // The sectors that no disk of the chain holds would be read from
            // a parent that is not opened.
            status = "The disk " + QuotedName(paths[level]) + " rests on its parent " + QuotedName(parentName) +
                     ", which is not opened: a differencing disk is read with its parent and its grandparent, and "
                     "no further.";
            return VhdChainResult::ChainTooDeep;
        }
        // Every parent is looked for next to the child: without it the
        // sectors that the disks before it do not hold could not be read.
        const std::string parent = FindVhdParentFile(disk.parentName(), path);
        if (parent.empty()) {
            status = LastComponent(parentName);
            return VhdChainResult::ParentNotFound;
        }
        // An at equal to level means the disk named itself; a smaller at means it named a disk
        // earlier in the chain.
        auto loops = [&](int at) {
            status = at == static_cast<int>(level)
                         ? "The disk " + QuotedName(paths[level]) + " names itself as its parent."
                         : "The disk " + QuotedName(paths[level]) + " names " + QuotedName(paths[at]) +
                               " as its parent, which rests on " + QuotedName(paths[level]) +
                               " itself: the chain of parents goes round.";
            return VhdChainResult::ParentLoops;
        };
        FileIdentity identity;
        // When the parent's identity is known, a file already in the chain is refused before its
        // table is loaded. If the identity cannot be had, the check after opening still applies.
        if (IdentityOfPath(parent, identity))
            if (const int at = LevelOf(chain, level + 1, identity); at >= 0) return loops(at);
        VhdImageReader& next = *chain[level + 1];
        const ImageOpenResult r = next.Open(status, parent);
        if (r == CannotOpen) return VhdChainResult::ParentCannotOpen;
        if (r != Opened) return VhdChainResult::ParentDamaged;
        // The file opened is the one looked at, even when a name changed meanwhile.
        if (const int at = LevelOf(chain, level + 1, next.identity()); at >= 0) {
            next.Close();
            return loops(at);
        }
        paths[level + 1] = parent;
    }
}

}  // namespace velm
