#pragma once
// The pieces of the scan-log format that its writer, its reader and its
// replay share: the field order of a volume, the buffered writer and the
// checked reader, and the four record kinds of the replayed blocks as they
// are read back. engine/scan_log/scan_log.h describes the whole layout.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/scan_log/scan_log.h"
#include "platform/file.h"

namespace velm::scan_log {

constexpr size_t kTitleUnits = sizeof kScanLogTitle / sizeof(char16_t) - 1;
constexpr uint64_t kStageOffset = 62;
// Names keep at most this many units: the count is one byte.
constexpr size_t kMaxNameUnits = 255;

// The twelve volume values in the order the file holds them.
inline constexpr uint32_t VolumeGeometry::*kGeometryFileOrder[12] = {
    &VolumeGeometry::sectorsPerFat, &VolumeGeometry::sectorsPerCluster, &VolumeGeometry::rootDirSectors,
    &VolumeGeometry::rootDirectory, &VolumeGeometry::reservedSectors,   &VolumeGeometry::dataBaseSector,
    &VolumeGeometry::fat1Start,     &VolumeGeometry::fat2Start,         &VolumeGeometry::mftStart,
    &VolumeGeometry::mftMirrStart,  &VolumeGeometry::mftRecordSectors,  &VolumeGeometry::indexRecordSectors,
};

// The most sectors of sectorBytes that a FAT12 or FAT16 root folder takes:
// its entry count is 16 bits wide.
uint64_t MaxFatRootSectors(uint32_t sectorBytes);
// The sector after the last one that the values of a volume of kind name:
// a FAT volume's two FATs and, on FAT12 and FAT16, its root folder; an NTFS
// volume's boot sector, $MFT and $MFTMirr. 0 when they name none, or kind is
// neither.
uint64_t VolumeValuesEnd(const VolumeGeometry& g, FileSystemKind kind);
// The sector after the root folder of a FAT12 or FAT16 file system that a
// range scan found; 0 when it names none.
uint64_t FatRootEnd(const FileSystemCandidate& fs);
// Whether a volume of kind, with g's values in sectors of sectorBytes, has
// a root folder that a FAT12 or FAT16 volume can have (any other kind has
// no such folder).
bool FatRootSizeSane(const VolumeGeometry& g, FileSystemKind kind, uint32_t sectorBytes);

// Writes little-endian fields through a buffer to a file, from its start.
// A failed write makes every later call a no-op and Finish false.
class LogWriter {
public:
    explicit LogWriter(const File& file) : file_(file), buffer_(kBufferBytes) {}

    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void U64(uint64_t v) { Bytes(&v, 8); }
    void U32s(std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) U32(v);
    }
    void Units(const char16_t* units, size_t count) { Bytes(units, count * sizeof(char16_t)); }
    // A u8 count and the text, cut to what the count can hold; null is empty.
    void Str16(const char16_t* text);
    void Str16(const std::u16string& text) { Str16(text.c_str()); }
    void Str8(const char* text);
    void Bytes(const void* data, size_t length);
    // Writes v over the four bytes at offset, which were written before.
    void PatchU32(uint64_t offset, uint32_t v);
    uint64_t Position() const { return flushed_ + used_; }
    // Writes what the buffer holds; false when any write failed.
    bool Finish();

private:
    static constexpr size_t kBufferBytes = 1 << 20;
    void Flush();

    const File& file_;
    IoBuffer buffer_;
    size_t used_ = 0;  // bytes of buffer_ not yet written
    uint64_t flushed_ = 0;
    bool failed_ = false;
};

// A log file as the reader's input.
class FileScanLogInput : public ScanLogInput {
public:
    explicit FileScanLogInput(const File& file) : file_(file) {}
    uint64_t Size() const override { return file_.Size(); }
    bool ReadAt(void* buffer, size_t length, uint64_t offset) const override {
        return file_.ReadAt(buffer, length, offset) == static_cast<int64_t>(length);
    }

private:
    const File& file_;
};

// Reads fields of an input in order, through a window of it. Every read
// checks that its bytes lie inside the input; a failed one reads nothing.
class LogReader {
public:
    explicit LogReader(const ScanLogInput& input, uint64_t position = 0) : input_(input), position_(position) {}

    bool Seek(uint64_t position);
    bool Bytes(void* out, size_t length);
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U16(uint16_t& v) { return Bytes(&v, 2); }
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool U64(uint64_t& v) { return Bytes(&v, 8); }
    bool Units(std::u16string& out, uint64_t count);
    bool Str16(std::u16string& out);
    bool Str8(std::string& out);
    uint64_t Position() const { return position_; }
    uint64_t Size() const { return input_.Size(); }
    // Whether count records of at least recordBytes each can follow.
    bool CountFits(uint64_t count, uint64_t recordBytes) const;

private:
    static constexpr size_t kWindowBytes = 1 << 16;

    const ScanLogInput& input_;
    uint64_t position_;
    IoBuffer window_;
    uint64_t windowStart_ = 0;
};

// The record of one file system of a range scan (a FileSystemCandidate):
// 76 bytes, no names.
struct PartitionLogRecord {
    static constexpr uint64_t kBytes = 76;
    static void Write(LogWriter& w, const FileSystemCandidate& fs);
    // fs is cleared first; false when the record does not read whole.
    static bool Read(LogReader& r, FileSystemCandidate& fs);
};

// The records of the replayed blocks, as read. Each knows its smallest size
// on file (its fixed part and two empty names).
struct LoggedItem {
    uint32_t accessed[2], created[2], modified[2];
    uint8_t deleted;
    std::u16string wideName;
    std::string ansiName;
    // The deleted mark and the two names that end every record.
    bool ReadEnd(LogReader& r) { return r.U8(deleted) && r.Str16(wideName) && r.Str8(ansiName); }
};

struct FolderCandidateRecord : LoggedItem {
    static constexpr uint64_t kMinimumBytes = 49 + 2;
    uint32_t fileSystemNumber, indexAllocationLcn, parentId, recordSector, ownId;
    bool Read(LogReader& r);
};

struct FileCandidateRecord : LoggedItem {
    static constexpr uint64_t kMinimumBytes = 53 + 2;
    uint64_t size;
    uint32_t parentId, recordSector, mftNumber;
    bool Read(LogReader& r);
};

struct FolderLogRecord : LoggedItem {
    static constexpr uint64_t kMinimumBytes = 50 + 2;
    int16_t volumeIndex;
    uint32_t parentId, recordSector, ownId;
    bool Read(LogReader& r);
};

struct FileLogRecord : LoggedItem {
    static constexpr uint64_t kMinimumBytes = 54 + 2;
    uint64_t size;
    uint32_t parentId, recordSector, dataRef;
    bool Read(LogReader& r);
};

}  // namespace velm::scan_log
