/*
 * Reads Parallels virtual disks whose header begins with "WithoutFreeSpace" and has version 2,
 * mapping each block of sectorsPerBlock_ sectors through a table of 32-bit sector numbers.
 * OpenFile checks the header, loads the block table into bat_ and only then sets open_, which
 * ReadAt and DiskBytes require. An empty file opened through Open is taken as a disk folder's
 * descriptor, and the folder's first ".hds" file is opened in its place. For ".hds" files, reading
 * the disk's first sector also decides shifted_, which moves every later data read one sector on.
 */
#include "storage/vdisk/hds_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

HdsImageReader g_HdsReader;

namespace {
constexpr uint32_t kHdsHeaderBytes = 64;
// Blocks of at most 2^24 sectors (8 GiB).
constexpr uint32_t kMaxSectorsPerBlock = 1u << 24;
}  // namespace

void HdsImageReader::Close() {
    file_.Close();
    open_ = false;
    bat_.clear();
    bat_.shrink_to_fit();
}

std::string HdsImageReader::FindImageInFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (std::string& name : FolderEntryNames(folder.empty() ? "." : folder))
        if (EndsWithNoCase(name, ".hds")) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    // The data file is one of the folder's own: a link that leads out of it
    // is passed over.
    for (const auto& name : names) {
        const std::string path = ContainedPath(base, name);
        if (!path.empty() && IsRegularFile(path)) return path;
    }
    return {};
}

ImageOpenResult HdsImageReader::Open(std::string& status, const std::string& path) {
    return OpenFile(status, path, true);
}

ImageOpenResult HdsImageReader::OpenFile(std::string& status, const std::string& path, bool mayLookInFolder) {
    Close();
    // Close leaves shifted_ alone, so it is cleared here; only a read of the disk's first sector
    // sets it again.
    shifted_ = false;
    if (!file_.Open(path)) return CannotOpen;
    if (file_.Size() == 0) {
        // An empty descriptor file of a disk folder: the data is in the
        // folder's ".hds" file.
        const size_t slash = path.find_last_of('/');
        if (!mayLookInFolder || slash == std::string::npos) return NotThisFormat;
        const std::string image = FindImageInFolder(path.substr(0, slash + 1));
        if (image.empty()) return NotThisFormat;
        // mayLookInFolder is false for this call, so an empty ".hds" file ends the search with
        // NotThisFormat instead of searching again.
        return OpenFile(status, image, false);
    }
    uint8_t h[kHdsHeaderBytes];
    if (!file_.ReadExact(0, h, sizeof h) || std::memcmp(h, "WithoutFreeSpace", 16) != 0) return NotThisFormat;
    isHds_ = EndsWithNoCase(path, ".hds");
    const uint32_t version = LoadLE32(h + 16);
    const uint32_t entries = LoadLE32(h + 32);
    if (version != 2) return Refuse(status, "Parallels header: version " + std::to_string(version) + " is not 2");
    if (entries > kMaxBatEntries)
        return Refuse(status, "Parallels header: bat_entries " + std::to_string(entries) + " is more than " +
                                  std::to_string(kMaxBatEntries));
    heads_ = LoadLE32(h + 20);
    cylinders_ = LoadLE32(h + 24);
    sectorsPerBlock_ = LoadLE32(h + 28);
    // The disk size field counts 512-byte sectors.
    diskSize_ = static_cast<uint64_t>(LoadLE32(h + 36)) * 512;
    if (sectorsPerBlock_ == 0 || sectorsPerBlock_ > kMaxSectorsPerBlock)
        return Refuse(status, "Parallels header: tracks (sectors per block) " + std::to_string(sectorsPerBlock_) +
                                  " is outside 1.." + std::to_string(kMaxSectorsPerBlock));
    // Example: 100 entries of 2048 sectors map 204,800 sectors (100 MiB); a larger disk would have
    // sectors that no entry covers.
    const uint64_t mapped = static_cast<uint64_t>(entries) * sectorsPerBlock_ * 512;
    if (diskSize_ > mapped)
        return Refuse(status, "Parallels header: the disk of " + std::to_string(diskSize_ / 512) +
                                  " sectors is more than its " + std::to_string(entries) + " bat_entries map");
    if (const TableLoad loaded = LoadTable(file_, kHdsHeaderBytes, entries, bat_, LoadLE32); loaded != TableLoad::Loaded)
        return Refuse(status, "Parallels header: the block table of " + std::to_string(entries) + " bat_entries" +
                                  TableLoadFailure(loaded));
    open_ = true;
    return Opened;
}

bool HdsImageReader::ReadSectorAt(uint64_t sector, uint8_t* out, uint64_t bytes) {
    // Block table entries and the positions built from them count 512-byte sectors of the file.
    return file_.ReadExact(sector * 512, out, bytes);
}

int HdsImageReader::ReadAt(uint64_t x, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Reads must be whole sectors; anything else fills the buffer with zeros and fails.
    if (!open_ || size == 0 || size % 512 != 0) {
        if (size) std::memset(out, 0, size);
        return 0;
    }
    int result = 1;
    uint32_t done = 0;
    while (done < size) {
        const uint64_t sector = (x + done) / 512;
        const uint64_t block = sector / sectorsPerBlock_;
        const uint64_t inBlock = sector % sectorsPerBlock_;
        // Each pass covers the rest of one block. Example: with sectorsPerBlock_ 2048 and x at
        // sector 2049, block is 1 and inBlock is 1, so up to 2047 sectors come from block 1's
        // entry.
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>((size - done) / 512, sectorsPerBlock_ - inBlock)) * 512;
        uint8_t* to = out + done;
        done += n;
        // A block past the table lies beyond what the disk maps: zeros, and the read fails.
        if (block >= bat_.size()) {
            std::memset(to, 0, n);
            result = 0;
            continue;
        }
        const uint64_t entry = bat_[block];
        if (entry == 0) {
            std::memset(to, 0, n);  // unallocated: zeros, without a read
            continue;
        }
        // Once the first sector has shown the shift, every data position moves one sector on.
        const uint64_t position = entry + inBlock + (shifted_ ? 1 : 0);
        // A short read leaves zeros after what it read.
        if (!ReadSectorAt(position, to, n)) {
            result = 0;
            continue;
        }
        // The shift test runs only for the piece that starts at virtual byte 0 of a ".hds" disk.
        if (x + (to - out) != 0 || !isHds_) continue;
        // The boot sector of a ".hds" disk tells whether its data lies one
        // sector later than the table says.
        if (to[510] == 0x55 || to[511] == 0xAA) continue;
        uint8_t next[512];
        if (!ReadSectorAt(position + 1, next, sizeof next)) {
            std::memset(to, 0, n);
            result = 0;
            continue;
        }
        shifted_ = false;
        // Only when the following sector carries the boot signature is the disk taken as shifted,
        // and its first sector is then read again from there.
        if (next[510] == 0x55 && next[511] == 0xAA) {
            shifted_ = true;
            if (!ReadSectorAt(position + 1, to, n)) result = 0;
        }
    }
    return result;
}

}  // namespace velm
