/*
 * Reads VMDK disks in three shapes: a text descriptor naming extent files (split or monolithic,
 * sparse or flat), a file with a KDMV sparse header and an embedded descriptor, and a raw file
 * taken as a flat disk. Open picks the shape and parses the descriptor into extents_,
 * extentStarts_ (running sums of the extent sizes) and extentOffsets_. It then checks each extent
 * before ReadAt may use it. ReadAt clips a request to capacity_ and, by createType_, reads grains
 * through the grain directory and tables or reads flat bytes, walking across extents. One file is
 * open at a time: file_ holds the sparse file or the extent named by currentExtent_, and
 * OpenExtent swaps it.
 */
#include "storage/vdisk/vmdk_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/bridge.h"
#include "platform/file.h"
#include "storage/byte_order.h"

namespace velm {

// The one VMDK reader object that the format table and the chooser share.
VmdkImageReader g_VmdkReader;

namespace {

// Compared with the first 21 bytes of the file, with their NUL bytes dropped.
constexpr char kDescriptorSignature[] = "# Disk DescriptorFile";
// With this header flag set, a grain table entry equal to kZeroedGrain stands for a grain of
// zeros, not a file position.
constexpr uint32_t kFlagZeroedGrainEntries = 1u << 2;
constexpr uint32_t kZeroedGrain = 1;
// Grains beyond 2^32 sectors (2 TiB) are no usable geometry.
constexpr uint64_t kMaxGrainSectors = 1ull << 32;

bool StartsWith(const std::string& text, const char* key) { return text.compare(0, std::strlen(key), key) == 0; }

// Decimal digits as a number; 0 when there are none or they overflow.
uint64_t ParseSectors(const std::string& text) {
    uint64_t v = 0;
    if (text.empty()) return 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        const uint64_t d = static_cast<uint64_t>(ch - '0');
        // v * 10 + d must not pass UINT64_MAX, so v may be at most (UINT64_MAX - d) / 10.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

// A flat extent's sectors up to end, from its offset on, have byte positions.
bool FlatPieceInFile(uint64_t offset, uint64_t end) {
    // Example: offset 50 and end 100 pass. An offset above kMaxSectors - end would make (offset +
    // end) * 512 wrap.
    constexpr uint64_t kMaxSectors = UINT64_MAX / 512;
    return end <= kMaxSectors && offset <= kMaxSectors - end;
}

// An extent line's offset: none means the file's start; false when the
// text is no number of sectors.
bool ParseOffset(const std::string& text, uint64_t& sectors) {
    sectors = 0;
    if (text.empty()) return true;
    sectors = ParseSectors(text);
    // ParseSectors also gives 0 for bad text, so a 0 counts as a number only when the text is all
    // zeros: "0" and "000" pass, "x" fails.
    return sectors != 0 || text.find_first_not_of('0') == std::string::npos;
}

void ShowReadError(int n) {
    Prompt prompt;
    prompt.kind = PromptKind::Message;
    // Only n from 0 to 9 gives a digit character here; the one caller passes 5.
    prompt.text = u"Error " + std::u16string(1, static_cast<char16_t>(u'0' + n)) + u" reading vmdk file.";
    Bridge().Ask(prompt);
}

}  // namespace

// Forgetting the extent index makes the next OpenExtent reopen, even for the same extent.
void VmdkImageReader::CloseFile() {
    file_.Close();
    currentExtent_ = -1;
}

void VmdkImageReader::Close() {
    CloseFile();
    opened_ = false;
}

// Geometry lines are ignored. createType takes the text between its first two quotes. An access
// line (RW, RDONLY, NOACCESS) becomes an extent. Its size is the word after the first run of
// spaces, its path the quoted name, and its offset the word after the closing quote. For 'RW 100
// FLAT "a.vmdk" 0' that gives size "100", path a.vmdk and offset "0". Any other line is ignored.
void VmdkImageReader::HandleLine(const std::string& line) {
    if (StartsWith(line, "ddb.geometry.cylinders") || StartsWith(line, "ddb.geometry.sectors") ||
        StartsWith(line, "ddb.geometry.heads"))
        return;
    if (StartsWith(line, "createType")) {
        size_t open = line.find('"');
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) createType_ = line.substr(open + 1, close - open - 1);
        return;
    }
    if (StartsWith(line, "RW") || StartsWith(line, "RDONLY") || StartsWith(line, "NOACCESS")) {
        // At most kMaxExtents extents are kept; later access lines are dropped.
        if (extents_.size() >= kMaxExtents) return;
        SPLITTED_FILEPATH_SIZE extent;
        size_t p = line.find(' ');
        while (p != std::string::npos && p < line.size() && line[p] == ' ') ++p;
        if (p != std::string::npos) {
            size_t e = line.find(' ', p);
            extent.size = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
            while (!extent.size.empty() && (extent.size.back() == '\r' || extent.size.back() == '\t'))
                extent.size.pop_back();
        }
        size_t open = line.find('"');
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) {
            extent.path = line.substr(open + 1, close - open - 1);
            // A flat extent's offset follows its name.
            const size_t start = line.find_first_not_of(" \t", close + 1);
            if (start != std::string::npos) {
                const size_t end = line.find_first_of(" \t\r", start);
                extent.offset = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
        }
        extents_.push_back(std::move(extent));
    }
}

// Reads the descriptor text from start to end, clamped to the file size, in 64 KiB chunks and
// splits it at newlines. It then rebuilds the extent tables from scratch, so a second parse leaves
// nothing from the first.
void VmdkImageReader::ParseDescriptor(uint64_t start, uint64_t end) {
    createType_.clear();
    extents_.clear();
    end = std::min(end, file_.Size());
    std::string line;
    bool lineTooLong = false;
    int zeros = 0;
    IoBuffer chunk(64 * 1024);
    // NUL bytes are counted over the whole area, not in a row. The fourth one stops both loops:
    // the inner one by its break and this one by its zeros test.
    for (uint64_t at = start; at < end && zeros < 4;) {
        const uint64_t n = file_.Read(at, chunk.data(), std::min<uint64_t>(chunk.size(), end - at));
        if (n == 0) break;
        for (uint64_t i = 0; i < n; ++i) {
            const char ch = static_cast<char>(chunk[i]);
            if (ch == '\0' && ++zeros == 4) {
                // The rest of the area is padding.
                break;
            }
            if (ch == '\n') {
                if (!lineTooLong) HandleLine(line);
                line.clear();
                lineTooLong = false;
                continue;
            }
            if (line.size() < kMaxLineBytes)
                line.push_back(ch);
            else
                lineTooLong = true;  // an endless line is not interpreted
        }
        at += n;
    }
    // A last line without a newline is still handled.
    if (!lineTooLong && !line.empty()) HandleLine(line);
    // extentStarts_ gets one more entry than extents_. Entry i is the first virtual sector of
    // extent i, and the last entry is the total. Extents of 100 and 50 sectors give {0, 100, 150}.
    // A sum that would overflow is held at UINT64_MAX. A bad offset is stored as UINT64_MAX, which
    // FlatExtentHolds refuses.
    extentStarts_.assign(1, 0);
    extentOffsets_.clear();
    for (const auto& e : extents_) {
        const uint64_t sectors = ParseSectors(e.size);
        const uint64_t last = extentStarts_.back();
        extentStarts_.push_back(sectors > UINT64_MAX - last ? UINT64_MAX : last + sectors);
        uint64_t offset = 0;
        extentOffsets_.push_back(ParseOffset(e.offset, offset) ? offset : UINT64_MAX);
    }
}

// Fills header_ from the little-endian fields of the sparse header at the start of file_, after
// zeroing headerCopy_. The result is true only when the file starts with KDMV.
bool VmdkImageReader::ReadSparseHeader() {
    headerCopy_.fill(0);
    file_.Read(0, headerCopy_.data(), headerCopy_.size());
    const uint8_t* h = headerCopy_.data();
    header_.flags = LoadLE32(h + 8);
    header_.capacity = LoadLE64(h + 12);
    header_.grainSize = LoadLE64(h + 20);
    header_.descriptorOffset = LoadLE64(h + 28);
    header_.descriptorSize = LoadLE64(h + 36);
    header_.numGTEsPerGT = LoadLE32(h + 44);
    header_.rgdOffset = LoadLE64(h + 48);
    header_.gdOffset = LoadLE64(h + 56);
    return std::memcmp(h, "KDMV", 4) == 0;
}

// Takes the rgdOffset directory when its first entry reads as nonzero, else the gdOffset one.
// headerUsable_ ends true only when the chosen directory's first entry reads as nonzero. Both
// offsets count sectors, so values above UINT64_MAX / 512 are refused before the * 512.
bool VmdkImageReader::CheckGrainDirectory() {
    uint32_t first = 0;
    headerUsable_ = false;
    if (header_.rgdOffset != 0 && header_.rgdOffset <= UINT64_MAX / 512 &&
        file_.ReadLE32(header_.rgdOffset * 512, first) && first != 0) {
        chosenDirectory_ = header_.rgdOffset;
        headerUsable_ = true;
        return true;
    }
    if (header_.gdOffset == 0 || header_.gdOffset > UINT64_MAX / 512) return false;
    chosenDirectory_ = header_.gdOffset;
    headerUsable_ = file_.ReadLE32(header_.gdOffset * 512, first) && first != 0;
    return headerUsable_;
}

// Splits an extent sector into a directory entry, a table entry and a sector within the grain.
// Example: numGTEsPerGT 512 and grainSize 128 give a span of 65536 sectors per table. Sector 70000
// is then directory 1, table entry 34 (4464 / 128), sector 112 of the grain. A zero span returns p
// before any index is set.
VmdkImageReader::GrainPlace VmdkImageReader::LocateGrain(uint64_t s) const {
    GrainPlace p;
    const uint64_t span = static_cast<uint64_t>(header_.numGTEsPerGT) * header_.grainSize;
    if (span == 0) return p;
    p.directoryIndex = s / span;
    p.tableIndex = (s % span) / header_.grainSize;
    p.sectorInGrain = s % header_.grainSize;
    return p;
}

// Gives in grain the grain's sector number, read through the directory and then the table. The
// result is false when an index lies outside the tables the capacity needs, or a read fails. The
// table count rounds up: capacity 70000 with a span of 65536 needs 2 tables.
bool VmdkImageReader::ReadGrainTableEntry(uint64_t directoryIndex, uint64_t tableIndex, uint32_t& grain) {
    grain = 0;
    // The directory has one entry per grain table that the capacity needs.
    const uint64_t span = static_cast<uint64_t>(header_.numGTEsPerGT) * header_.grainSize;
    if (span == 0 || tableIndex >= header_.numGTEsPerGT) return false;
    const uint64_t tables = header_.capacity / span + (header_.capacity % span != 0 ? 1 : 0);
    if (directoryIndex >= tables) return false;
    uint32_t table = 0;
    if (!file_.ReadLE32(chosenDirectory_ * 512 + directoryIndex * 4, table)) return false;
    if (table == 0) return true;  // no grain table: every grain in it is unallocated
    return file_.ReadLE32(static_cast<uint64_t>(table) * 512 + tableIndex * 4, grain);
}

// Walks the request grain by grain, each piece ending at the grain's end or the request's end.
// With grainSize 128, sector 120 and count 20, that gives pieces of 8 and 12. Unallocated grains,
// and entry 1 under the zeroed-grain flag, leave the zeros that ReadAt put in out. A failed lookup
// or read clears the result, but the walk goes on.
int VmdkImageReader::ReadSparse(uint64_t sector, uint64_t count, uint8_t* out) {
    if (!headerUsable_ || header_.grainSize == 0 || header_.grainSize > kMaxGrainSectors || header_.numGTEsPerGT == 0)
        return 0;
    int result = 1;
    while (count > 0) {
        const GrainPlace p = LocateGrain(sector);
        const uint64_t piece = std::min(count, header_.grainSize - p.sectorInGrain);
        uint32_t grain = 0;
        if (!ReadGrainTableEntry(p.directoryIndex, p.tableIndex, grain)) {
            result = 0;
        } else if (grain != 0 && !(grain == kZeroedGrain && (header_.flags & kFlagZeroedGrainEntries))) {
            if (!file_.ReadExact((grain + p.sectorInGrain) * 512, out, piece * 512)) result = 0;
        }
        sector += piece;
        count -= piece;
        out += piece * 512;
    }
    return result;
}

// Keeps file_ when it is already open on this extent. Otherwise it opens the extent's file inside
// descriptorFolder_ and, for a sparse extent, reads its header and picks its directory.
// headerUsable_ is cleared first, so a failed open leaves no earlier extent's header usable.
bool VmdkImageReader::OpenExtent(size_t index, bool sparse) {
    if (index >= extents_.size()) return false;
    if (currentExtent_ == static_cast<long>(index) && file_.IsOpen()) return true;
    CloseFile();
    headerUsable_ = false;
    // Extent names stay inside the descriptor's folder and name regular files.
    const std::string path = ContainedPath(descriptorFolder_, extents_[index].path);
    if (path.empty() || !file_.Open(path, false)) return false;
    currentExtent_ = static_cast<long>(index);
    if (sparse) {
        ReadSparseHeader();
        CheckGrainDirectory();
    }
    return true;
}

int VmdkImageReader::ReadSplitSparse(uint64_t lba, uint64_t count, uint8_t* out) {
    return ReadAcrossExtents(lba, count, out, true);
}

int VmdkImageReader::ReadSplitFlat(uint64_t lba, uint64_t count, uint8_t* out) {
    return ReadAcrossExtents(lba, count, out, false);
}

// A raw file (createType_ "flat", set only by Open) is read straight at lba * 512. monolithicFlat
// and vmfs go through their extent list and offsets.
int VmdkImageReader::ReadFlat(uint64_t lba, uint64_t count, uint8_t* out) {
    if (createType_ == "flat") return file_.ReadExact(lba * 512, out, count * 512) ? 1 : 0;
    return ReadAcrossExtents(lba, count, out, false);
}

// Finds the extent that holds lba with upper_bound over extentStarts_. With {0, 100, 150}, lba 120
// lands on 150, so index is 1. An lba at or past the last start is refused. Each step reads the
// part of the request inside one extent, then moves on; an extent of zero sectors is skipped. Flat
// data starts at the extent's offset plus the sector within it.
int VmdkImageReader::ReadAcrossExtents(uint64_t lba, uint64_t count, uint8_t* out, bool sparse) {
    auto it = std::upper_bound(extentStarts_.begin(), extentStarts_.end(), lba);
    if (it == extentStarts_.begin() || it == extentStarts_.end()) return 0;
    size_t index = static_cast<size_t>(it - extentStarts_.begin()) - 1;
    int result = 1;
    while (count > 0) {
        if (index >= extents_.size()) return 0;
        const uint64_t inExtent = lba - extentStarts_[index];
        const uint64_t piece = std::min(count, extentStarts_[index + 1] - lba);
        if (piece == 0) {
            ++index;
            continue;
        }
        if (!OpenExtent(index, sparse)) {
            result = 0;
        } else if (sparse && !headerUsable_) {
            result = 0;
        } else if (sparse) {
            // A zero grain size shows the numbered message and gives up the whole request rather
            // than only this piece.
            if (header_.grainSize == 0) {
                ShowReadError(5);
                return 0;
            }
            if (!ReadSparse(inExtent, piece, out)) result = 0;
        } else if (!FlatPieceInFile(extentOffsets_[index], inExtent + piece) ||
                   !file_.ReadExact((extentOffsets_[index] + inExtent) * 512, out, piece * 512)) {
            result = 0;
        }
        lba += piece;
        count -= piece;
        out += piece * 512;
        ++index;
    }
    return result;
}

// Checks that a sparse extent's header can map sectors. The grain size and table size must be
// nonzero, the grain size at most 2^32 sectors, and the header capacity at least sectors. The
// grain directory's entries, one 4-byte entry per table with the count rounded up, must lie inside
// the file. Each failure writes damage_ with the extent's name.
bool VmdkImageReader::GrainTablesMap(uint64_t sectors, const std::string& name) {
    auto unusable = [&](const std::string& why) {
        damage_ = "VMDK sparse extent \"" + name + "\": " + why;
        return false;
    };
    if (header_.grainSize == 0 || header_.grainSize > kMaxGrainSectors || header_.numGTEsPerGT == 0)
        return unusable("grainSize " + std::to_string(header_.grainSize) + " and numGTEsPerGT " +
                        std::to_string(header_.numGTEsPerGT) + " map no grains");
    if (sectors > header_.capacity)
        return unusable("its capacity of " + std::to_string(header_.capacity) + " sectors is less than the " +
                        std::to_string(sectors) + " the disk gives it");
    // Both factors are below 2^32, so the span fits in 64 bits.
    const uint64_t span = static_cast<uint64_t>(header_.numGTEsPerGT) * header_.grainSize;
    const uint64_t tables = sectors / span + (sectors % span != 0 ? 1 : 0);
    // Testing tables against Size / 4 first keeps tables * 4 from overflowing.
    if (tables > file_.Size() / 4 || chosenDirectory_ > UINT64_MAX / 512 ||
        !RangeInside(chosenDirectory_ * 512, tables * 4, file_.Size()))
        return unusable("its grain directory of " + std::to_string(tables) + " entries lies outside the file");
    return true;
}

// Requires a parsed offset and a file that holds sectors sectors from it. Example: a 1000-sector
// file with offset 100 holds 900, so a descriptor size of 950 is refused.
bool VmdkImageReader::FlatExtentHolds(size_t index, uint64_t sectors) {
    const SPLITTED_FILEPATH_SIZE& extent = extents_[index];
    const std::string what = "VMDK flat extent \"" + extent.path + "\": ";
    const uint64_t fileSectors = file_.Size() / 512;
    const uint64_t offset = extentOffsets_[index];
    if (offset == UINT64_MAX) {
        damage_ = what + "its offset \"" + extent.offset + "\" is no number of sectors";
        return false;
    }
    if (offset > fileSectors) {
        damage_ = what + "its data would start at sector " + std::to_string(offset) +
                  " (the offset the descriptor gives it), past the end of the file at sector " +
                  std::to_string(fileSectors);
        return false;
    }
    if (fileSectors - offset < sectors) {
        damage_ = what + "its " + std::to_string(fileSectors - offset) + " sectors" +
                  (offset ? " from the offset " + std::to_string(offset) : std::string()) + " are fewer than the " +
                  std::to_string(sectors) + " the descriptor gives it";
        return false;
    }
    return true;
}

// Checks the extents in order and stops at the first that fails. An extent outside the folder or
// missing keeps its name in missingExtent_. One that exists but does not open gives InUse. A flat
// descriptor with no extent passes, with a capacity of 0.
VmdkImageReader::ExtentCheck VmdkImageReader::CheckExtents(bool sparse) {
    if (sparse && extents_.empty()) {
        damage_ = "VMDK descriptor: no extent";
        return ExtentCheck::Unusable;
    }
    for (size_t i = 0; i < extents_.size(); ++i) {
        const std::string& name = extents_[i].path;
        const uint64_t sectors = extentStarts_[i + 1] - extentStarts_[i];
        const std::string path = ContainedPath(descriptorFolder_, name);
        if (path.empty() || !IsRegularFile(path)) {
            missingExtent_ = name;
            damage_ = "VMDK descriptor: the extent file \"" + name + "\" is not in the descriptor's folder";
            return ExtentCheck::Unusable;
        }
        if (!OpenExtent(i, sparse)) return ExtentCheck::InUse;
        if (sparse) {
            if (std::memcmp(headerCopy_.data(), "KDMV", 4) != 0 || !headerUsable_) {
                damage_ = "VMDK sparse extent \"" + name + "\": no usable grain directory";
                return ExtentCheck::Unusable;
            }
            if (!GrainTablesMap(sectors, name)) return ExtentCheck::Unusable;
        } else if (!FlatExtentHolds(i, sectors)) {
            return ExtentCheck::Unusable;
        }
    }
    return ExtentCheck::Usable;
}

// Clears all state, then tells the shape from the first 21 bytes: the descriptor signature, KDMV,
// or else a raw file. A descriptor of any other createType opens with that type in status, and
// ReadAt then gives 0 for it. A damaged descriptor or sparse file returns Opened with status
// "Damaged". A KDMV file without an embedded descriptor gives NotThisFormat with damage_ set.
ImageOpenResult VmdkImageReader::Open(std::string& status, const std::string& path) {
    headerCopy_.fill(0);
    header_ = SparseHeader{};
    headerUsable_ = false;
    missingExtent_.clear();
    damage_.clear();
    Close();
    if (!file_.Open(path)) {
        status = "Used";
        return CannotOpen;
    }
    uint8_t first[21] = {};
    file_.Read(0, first, sizeof first);
    std::string text;
    for (uint8_t b : first)
        if (b != 0) text.push_back(static_cast<char>(b));

    if (text == kDescriptorSignature) {
        descriptorFolder_ = FolderOf(path);
        ParseDescriptor(0, file_.Size());
        // capacity_ is the sum of the extent sizes, the last entry of extentStarts_.
        capacity_ = extentStarts_.back();
        // The descriptor file is no longer read; extents are opened by name from here on.
        CloseFile();
        opened_ = true;
        const bool sparse = createType_ == "twoGbMaxExtentSparse";
        const bool flat =
            createType_ == "twoGbMaxExtentFlat" || createType_ == "monolithicFlat" || createType_ == "vmfs";
        if (!sparse && !flat) {
            status = createType_;
            return Opened;
        }
        switch (CheckExtents(sparse)) {
            case ExtentCheck::Usable: break;
            case ExtentCheck::InUse:
                Close();
                status = "Used";
                return CannotOpen;
            case ExtentCheck::Unusable:
                CloseFile();
                status = "Damaged";
                return Opened;
        }
        // The split shapes keep their first extent open; the others open
        // theirs as they read.
        if ((createType_ == "twoGbMaxExtentSparse" || createType_ == "twoGbMaxExtentFlat") && !extents_.empty())
            OpenExtent(0, sparse);
        else
            CloseFile();
        status = createType_;
        return Opened;
    }
    // A monolithic sparse file keeps file_ open on itself with currentExtent_ at -1, as set by
    // Close, which is what ReadAt requires for this shape.
    if (StartsWith(text, "KDMV")) {
        ReadSparseHeader();
        if (header_.descriptorOffset == 0) {
            damage_ = "VMDK sparse header: descriptorOffset 0: no descriptor is embedded";
            return NotThisFormat;
        }
        opened_ = true;
        if (!CheckGrainDirectory()) {
            damage_ = "VMDK sparse header: neither grain directory (rgdOffset, gdOffset) is usable";
            status = "Damaged";
            return Opened;
        }
        if (!GrainTablesMap(header_.capacity, LastComponent(path))) {
            status = "Damaged";
            return Opened;
        }
        descriptorFolder_ = FolderOf(path);
        // descriptorOffset and descriptorSize count sectors. Both conversions saturate, so start +
        // sectors * 512 cannot wrap. Offset 1 and size 20 read bytes 512 up to 10752.
        const uint64_t start =
            header_.descriptorOffset <= UINT64_MAX / 512 ? header_.descriptorOffset * 512 : UINT64_MAX;
        const uint64_t sectors = std::min(header_.descriptorSize, (UINT64_MAX - start) / 512);
        ParseDescriptor(start, start + sectors * 512);
        capacity_ = header_.capacity;
        status = createType_;
        return Opened;
    }
    // A raw file: a flat disk when its name says ".vmdk" or has no extension.
    const std::string name = LastComponent(path);
    const size_t dot = name.find_last_of('.');
    // A name with a dot passes only when its extension is exactly ".vmdk" in any case. "disk.VMDK"
    // passes, "disk.vmdk2" and "disk.img" are refused, and "disk" with no dot passes.
    if (dot != std::string::npos && (name.size() - dot != 5 || !EndsWithNoCase(name, ".vmdk")))
        return Refuse(status, "VMDK: no descriptor or sparse header, and the extension \"" + name.substr(dot) +
                                  "\" is not that of a raw \".vmdk\" disk");
    createType_ = "flat";
    extents_.clear();
    extentStarts_.assign(1, 0);
    extentOffsets_.clear();
    // The capacity is the file size in whole sectors; a partial last sector is no part of the
    // disk.
    capacity_ = file_.Size() / 512;
    status = createType_;
    opened_ = true;
    return Opened;
}

// lba is a sector number, and the request comes whole. The buffer is zeroed before any check, so
// every failing path leaves zeros. A request reaching past capacity_ reads only the sectors inside
// it and gives 0. With capacity 100, lba 90 and 20 sectors, it reads 10.
int VmdkImageReader::ReadAt(uint64_t lba, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (size) std::memset(out, 0, size);
    const bool monolithicSparse = createType_ == "monolithicSparse";
    const bool splitSparse = createType_ == "twoGbMaxExtentSparse";
    const bool splitFlat = createType_ == "twoGbMaxExtentFlat";
    const bool flat = createType_ == "monolithicFlat" || createType_ == "vmfs" || createType_ == "flat";
    if (!opened_) return 0;
    if (!monolithicSparse && !splitSparse && !splitFlat && !flat) return 0;
    uint64_t count = size / 512;
    if (count == 0) return 1;
    // Sectors at or beyond the capacity are no part of the disk.
    int result = 1;
    if (lba >= capacity_) return 0;
    if (count > capacity_ - lba) {
        count = capacity_ - lba;
        result = 0;
    }
    int read = 0;
    if (monolithicSparse) {
        if (currentExtent_ != -1 || !file_.IsOpen()) return 0;
        read = ReadSparse(lba, count, out);
    } else if (splitSparse) {
        read = ReadSplitSparse(lba, count, out);
    } else if (splitFlat) {
        read = ReadSplitFlat(lba, count, out);
    } else {
        read = ReadFlat(lba, count, out);
    }
    return read && result ? 1 : 0;
}

}  // namespace velm
