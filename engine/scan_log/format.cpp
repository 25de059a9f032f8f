/*
 * Reads and writes the scan log's binary records. LogWriter appends into a buffer that it flushes
 * at the file offset flushed_. PatchU32 can overwrite a value either still in the buffer or
 * already on disk. LogReader serves reads through a window of up to kWindowBytes and checks each
 * one against the input size. The record readers take their fields in fixed stored order and drop
 * some values; the geometry helpers give how far a volume's structures reach.
 */
#include "engine/scan_log/format.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"

namespace velm::scan_log {

// 0xFFFF times 32 bytes, rounded up to whole sectors: with 512-byte sectors, 2097120 bytes give
// 4096. A zero sector size gives 0.
uint64_t MaxFatRootSectors(uint32_t sectorBytes) {
    constexpr uint64_t kMostRootBytes = 0xFFFFull * 32;
    return sectorBytes == 0 ? 0 : (kMostRootBytes + sectorBytes - 1) / sectorBytes;
}

// Returns one past the furthest sector any nonzero start reaches. A start of 0 counts as absent,
// and a length of 0 still counts one sector. Example: fat1Start 32 with sectorsPerFat 100 gives
// 132. Kinds other than NTFS and FAT give 0.
uint64_t VolumeValuesEnd(const VolumeGeometry& g, FileSystemKind kind) {
    uint64_t end = 0;
    auto reach = [&end](uint64_t first, uint64_t sectors) {
        if (first != 0) end = std::max(end, first + std::max<uint64_t>(sectors, 1));
    };
    if (kind == FileSystemKind::Ntfs) {
        for (uint64_t sector : {g.dataBaseSector, g.mftStart, g.mftMirrStart}) reach(sector, 1);
        return end;
    }
    if (!IsFat(kind)) return 0;
    reach(g.fat1Start, g.sectorsPerFat);
    reach(g.fat2Start, g.sectorsPerFat);
    if (kind != FileSystemKind::Fat32) reach(g.rootDirectory, g.rootDirSectors);
    return end;
}

// Only the root-directory fields are set, so FAT12/16 gives rootDirectory plus rootDirSectors
// (root 500, 32 sectors: 532). FAT32 and NTFS give 0.
uint64_t FatRootEnd(const FileSystemCandidate& fs) {
    VolumeGeometry g{};
    g.rootDirectory = fs.rootDirectory;
    g.rootDirSectors = fs.rootDirSectors;
    return VolumeValuesEnd(g, ParseFileSystemKind(fs.typeName));
}

bool FatRootSizeSane(const VolumeGeometry& g, FileSystemKind kind, uint32_t sectorBytes) {
    // Only a FAT root other than FAT32's is bounded; every other kind passes.
    if (!IsFat(kind) || kind == FileSystemKind::Fat32) return true;
    return g.rootDirSectors <= MaxFatRootSectors(sectorBytes);
}

// ---- LogWriter ----

void LogWriter::Bytes(const void* data, size_t length) {
    // After one failed write every later append is dropped. Data larger than the buffer is copied
    // in pieces, flushing each time the buffer fills.
    if (failed_) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0 && !failed_) {
        const size_t n = std::min(length, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        length -= n;
        if (used_ == buffer_.size()) Flush();
    }
}

void LogWriter::Str16(const char16_t* text) {
    size_t n = 0;
    while (text && n < kMaxNameUnits && text[n] != 0) ++n;
    U8(static_cast<uint8_t>(n));
    Units(text, n);
}

void LogWriter::Str8(const char* text) {
    size_t n = 0;
    while (text && n < kMaxNameUnits && text[n] != 0) ++n;
    U8(static_cast<uint8_t>(n));
    Bytes(text, n);
}

void LogWriter::PatchU32(uint64_t offset, uint32_t v) {
    if (failed_) return;
    // flushed_ bytes are already in the file and the buffer holds the next used_ bytes. A patch
    // lying wholly in the buffer is made in memory; any other patch goes straight to the file.
    if (offset >= flushed_ && offset - flushed_ + 4 <= used_) {
        std::memcpy(buffer_.data() + (offset - flushed_), &v, 4);
        return;
    }
    if (!file_.WriteAt(&v, 4, offset)) failed_ = true;
}

void LogWriter::Flush() {
    if (failed_ || used_ == 0) return;
    // On a failed write, used_ keeps its bytes and failed_ blocks every later write and patch.
    if (!file_.WriteAt(buffer_.data(), used_, flushed_)) {
        failed_ = true;
        return;
    }
    flushed_ += used_;
    used_ = 0;
}

bool LogWriter::Finish() {
    // Reports whether every write so far succeeded, this last flush included.
    Flush();
    return !failed_;
}

// ---- LogReader ----

bool LogReader::Seek(uint64_t position) {
    // Seeking exactly to the end succeeds; any read there then fails.
    if (position > input_.Size()) return false;
    position_ = position;
    return true;
}

bool LogReader::Bytes(void* out, size_t length) {
    // A read reaching past the input's end fails without moving position_.
    if (!RangeInside(position_, length, input_.Size())) return false;
    const bool inWindow = position_ >= windowStart_ && RangeInside(position_ - windowStart_, length, window_.size());
    // A read outside the cached window either goes straight to the input (when larger than the
    // window) or refills the window from position_.
    if (!inWindow) {
        if (length > kWindowBytes) {
            if (!input_.ReadAt(out, length, position_)) return false;
            position_ += length;
            return true;
        }
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, input_.Size() - position_));
        window_.resize(fill);
        windowStart_ = position_;
        if (!input_.ReadAt(window_.data(), fill, position_)) {
            // The window is emptied so that bytes from an earlier fill are not served at the new
            // windowStart_.
            window_.resize(0);
            return false;
        }
    }
    if (length) std::memcpy(out, window_.data() + (position_ - windowStart_), length);
    position_ += length;
    return true;
}

bool LogReader::CountFits(uint64_t count, uint64_t recordBytes) const {
    const uint64_t left = input_.Size() - std::min(position_, input_.Size());
    // Divides instead of multiplying, so a huge count cannot overflow. Example: 10 bytes left fit
    // 5 UTF-16 units, so a count of 6 fails before any allocation.
    return count <= left / recordBytes;
}

bool LogReader::Units(std::u16string& out, uint64_t count) {
    if (!CountFits(count, sizeof(char16_t))) return false;
    std::u16string text(static_cast<size_t>(count), u'\0');
    if (!Bytes(text.data(), text.size() * sizeof(char16_t))) return false;
    out = std::move(text);
    return true;
}

bool LogReader::Str16(std::u16string& out) {
    uint8_t n = 0;
    return U8(n) && Units(out, n);
}

bool LogReader::Str8(std::string& out) {
    uint8_t n = 0;
    if (!U8(n)) return false;
    std::string text(n, '\0');
    if (!Bytes(text.data(), n)) return false;
    out = std::move(text);
    return true;
}

// ---- The records ----

namespace {

bool ReadAll(LogReader& r, std::initializer_list<uint32_t*> fields) {
    // Reads in list order and stops at the first failure; fields read before it keep their new
    // values.
    for (uint32_t* f : fields)
        if (!r.U32(*f)) return false;
    return true;
}

}  // namespace

void PartitionLogRecord::Write(LogWriter& w, const FileSystemCandidate& fs) {
    // The order must match Read below: end before start, the eight FAT values, the fixed-width
    // type name, then the two NTFS sizes.
    w.U64(fs.endSector);
    w.U64(fs.startSector);
    w.U32s({fs.sectorsPerCluster, fs.clusterZeroSector, fs.fat1Start, fs.reservedSectors, fs.rootDirSectors,
            fs.rootDirectory, fs.fat2Start, fs.sectorsPerFat});
    w.Units(fs.typeName, kTypeNameUnits);
    w.U32s({fs.mftRecordSectors, fs.indexRecordSectors});
}

bool PartitionLogRecord::Read(LogReader& r, FileSystemCandidate& fs) {
    // Resetting first leaves zeros in fields that a failed read never reaches.
    fs = FileSystemCandidate{};
    if (!r.U64(fs.endSector) || !r.U64(fs.startSector) ||
        !ReadAll(r, {&fs.sectorsPerCluster, &fs.clusterZeroSector, &fs.fat1Start, &fs.reservedSectors,
                     &fs.rootDirSectors, &fs.rootDirectory, &fs.fat2Start, &fs.sectorsPerFat}))
        return false;
    std::u16string type;
    if (!r.Units(type, kTypeNameUnits)) return false;
    // The type names fill their field; one that fills it all keeps its
    // terminator anyway.
    std::copy(type.begin(), type.end(), fs.typeName);
    fs.typeName[kTypeNameUnits - 1] = 0;
    return r.U32(fs.mftRecordSectors) && r.U32(fs.indexRecordSectors);
}

bool FolderCandidateRecord::Read(LogReader& r) {
    // lcnAgain is read only to stay in step with the stored layout and is then dropped.
    uint32_t lcnAgain = 0;
    return ReadAll(r, {&accessed[0], &accessed[1], &created[0], &created[1], &fileSystemNumber, &modified[0],
                       &modified[1], &indexAllocationLcn, &parentId, &recordSector, &lcnAgain, &ownId}) &&
           ReadEnd(r);
}

bool FileCandidateRecord::Read(LogReader& r) {
    // The count at append and the spare value are read only to stay in step and are not kept.
    uint32_t countAtAppend = 0, spare = 0;
    return ReadAll(
               r, {&accessed[0], &accessed[1], &created[0], &created[1], &countAtAppend, &modified[0], &modified[1]}) &&
           r.U64(size) && ReadAll(r, {&parentId, &recordSector, &spare, &mftNumber}) && ReadEnd(r);
}

bool FolderLogRecord::Read(LogReader& r) {
    uint32_t treeItem = 0, volumeAndTick = 0, volumeAndTickAgain = 0;
    uint8_t kind = 0;
    if (!ReadAll(r, {&treeItem, &accessed[0], &accessed[1], &created[0], &created[1], &volumeAndTick, &modified[0],
                     &modified[1], &parentId, &recordSector, &volumeAndTickAgain, &ownId}) ||
        !r.U8(kind))
        return false;
    // Only the low 16 bits become volumeIndex. The tree item, the high half, the second copy and
    // kind are read only to stay in step.
    volumeIndex = static_cast<int16_t>(volumeAndTick & 0xFFFF);
    return ReadEnd(r);
}

bool FileLogRecord::Read(LogReader& r) {
    // fileId, tick and kind are read only to keep the stored field order and are not kept.
    uint32_t fileId = 0, tick = 0;
    uint8_t kind = 0;
    return ReadAll(r, {&accessed[0], &accessed[1], &created[0], &created[1], &fileId, &modified[0], &modified[1]}) &&
           r.U64(size) && ReadAll(r, {&parentId, &recordSector, &tick, &dataRef}) && r.U8(kind) && ReadEnd(r);
}

}  // namespace velm::scan_log
