/*
 * Copies one found NTFS file into a target file. SaveNtfsFile lets FileCopy settle the target
 * first, then finds the data runs either at the sector where a scan met the record or by number
 * through the $MFT run list. It writes resident data straight from the record, plain runs as
 * sector extents, and compressed runs unit by unit through LZNT1. Success needs the whole length
 * written, no failure flagged by FileCopy and no unreadable sector.
 */
#include "engine/save/ntfs_saver.h"

#include <algorithm>

#include "engine/ntfs/compression_units.h"
#include "engine/ntfs/lznt1.h"
#include "engine/save/file_copy.h"
#include "engine/save/names.h"
#include "engine/save/state.h"
#include "storage/sector_reader.h"

namespace velm {

namespace {

// Reads the sectors of pieces one after the other into out; false when some
// could not be read (they read as zeros).
bool ReadPieces(const NtfsVolume& volume, const RunList& pieces, IoBuffer& out) {
    // At most 2048 sectors are read per call; a failed read clears the result, but the cursor
    // still advances, so later pieces land at their own offsets in out.
    constexpr uint64_t kStepSectors = 2048;
    out.Reset(static_cast<size_t>(RunListSectors(pieces) * volume.bytesPerSector));
    bool read = true;
    uint8_t* at = out.data();
    for (const DataRun& piece : pieces) {
        for (uint64_t k = 0; k < piece.length;) {
            const uint32_t step = static_cast<uint32_t>(std::min(kStepSectors, piece.length - k));
            if (ReadSectors(volume.devicePath.c_str(), piece.start + k, step, at) != 1) read = false;
            at += uint64_t(step) * volume.bytesPerSector;
            k += step;
        }
    }
    return read;
}

// Writes a compressed stream unit by unit: a unit wholly on the medium as it
// lies, one partly in a sparse run decompressed, one wholly sparse as zeros.
// A unit that cannot be decompressed fails the file.
bool CopyCompressionUnits(FileCopy& copy, const NtfsVolume& volume, const FileDataRuns& data) {
    const uint32_t shift = data.compressionUnitShift;
    // The shift is checked before it is applied, so that a damaged value neither overflows the
    // shift nor asks for a huge buffer. Example: 8 sectors per cluster and shift 4 give 128-sector
    // units, 65536 bytes with 512-byte sectors.
    if (shift > kMaxCompressionUnitShift) {
        copy.Fail();
        return false;
    }
    const uint64_t unitSectors = uint64_t(volume.sectorsPerCluster) << shift;
    const uint64_t unitBytes = unitSectors * volume.bytesPerSector;
    if (unitBytes > kMaxCompressionUnitBytes) {
        copy.Fail();
        return false;
    }
    CompressionUnits units(data.runs, unitSectors);
    CompressionUnit unit;
    IoBuffer stored;
    bool damaged = false;
    // The callback yields one piece per unit and returns false to stop; running out of units and a
    // unit that fails to decompress both stop the copy, and damaged tells them apart so that only
    // the latter fails the file.
    const bool complete = copy.CopyPieces([&](FilePiece& piece) {
        if (!units.Next(unit)) return false;
        const size_t bytes = static_cast<size_t>(unit.sectors * volume.bytesPerSector);
        switch (unit.kind) {
            case CompressionUnit::Kind::Zeros: piece.zeros = bytes; return true;
            case CompressionUnit::Kind::Stored: piece.unread = !ReadPieces(volume, unit.pieces, piece.bytes); return true;
            case CompressionUnit::Kind::Compressed:
                piece.unread = !ReadPieces(volume, unit.pieces, stored);
                // The unit is decompressed into a full unit's buffer, then cut to this unit's own
                // sector count.
                piece.bytes.resize(static_cast<size_t>(unitBytes));
                if (!DecompressLznt1({stored.data(), stored.size()}, {piece.bytes.data(), piece.bytes.size()})) {
                    damaged = true;
                    return false;
                }
                piece.bytes.resize(bytes);
                return true;
        }
        return false;
    });
    if (damaged) copy.Fail();
    return complete;
}

}  // namespace

std::vector<SectorExtent> NtfsRunExtents(const RunList& runs) {
    std::vector<SectorExtent> extents;
    extents.reserve(runs.size());
    for (const DataRun& run : runs) extents.push_back({run.start, run.length, run.sparse});
    return extents;
}

bool SaveNtfsFile(CopyProgressHost* progress, const NtfsSaveSource& source, std::string& targetPath,
                  std::u16string& name, uint64_t size, std::optional<uint64_t> recordSector, uint32_t mftNumber,
                  bool applyFilter, bool deleted, uint64_t lastWrite) {
    return SaveNtfsFile(progress, source, OpenFolderOf(targetPath), targetPath, name, size, recordSector, mftNumber,
                        applyFilter, deleted, lastWrite);
}

bool SaveNtfsFile(CopyProgressHost* progress, const NtfsSaveSource& source, const Folder& folder,
                  std::string& targetPath, std::u16string& name, uint64_t size, std::optional<uint64_t> recordSector,
                  uint32_t mftNumber, bool applyFilter, bool deleted, uint64_t lastWrite) {
    SaveItem item{targetPath, name, size, applyFilter, deleted, NtfsTimeToUtc(lastWrite), &folder};
    item.sourceFiles = &source.sourceFiles;
    item.guard = source.guard;
    FileCopy copy(progress, item);
    // Settle may rename the target; targetPath and name are handed back before its result is
    // checked, so the caller sees the final name either way.
    bool settled = copy.Settle();
    targetPath = item.targetPath;
    name = item.name;
    if (!settled) return false;

    // An empty file is created and finished without reading the volume, so it needs neither the
    // $MFT nor the volume's geometry.
    if (size == 0) {
        if (!copy.Create()) return false;
        copy.Finish();
        return !copy.failed();
    }

    const NtfsVolume& volume = source.volume;
    // A non-empty file needs the $MFT run list and nonzero record, sector and cluster sizes, on
    // which the reads below depend.
    if (!source.mft || volume.recordBytes == 0 || volume.bytesPerSector == 0 || volume.sectorsPerCluster == 0)
        return false;
    FileDataRuns data;
    if (recordSector) {
        if (!ReadFileDataRuns(volume, source.places, *recordSector, data)) return false;
    } else {
        std::vector<uint8_t> record;
        if (!ReadMftRecord(volume, *source.mft, mftNumber, record)) return false;
        // The result of ReadFileDataRuns is not checked on this path; data.found decides below.
        ReadFileDataRuns(volume, *source.mft, RecordBytes(record), data);
    }
    if (!data.found) return false;

    if (data.resident) {
        // Data that would run past its record is not trusted.
        if (data.residentData.size() < size) return false;
        if (!copy.Create()) return false;
        copy.Write(data.residentData.data(), static_cast<size_t>(size));
        copy.Finish();
        return copy.written() == size && !copy.failed();
    }

    if (data.runs.empty()) return false;
    if (!copy.Create()) return false;
    // A compressed stream is decompressed unit by unit; any other is copied run by run as sector
    // extents.
    bool complete = data.compressed
                        ? CopyCompressionUnits(copy, volume, data)
                        : copy.CopyExtents(NtfsRunExtents(data.runs), volume.bytesPerSector, volume.devicePath);
    copy.Finish();
    return complete && !copy.failed() && !copy.unread();
}

}  // namespace velm
