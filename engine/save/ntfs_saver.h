#pragma once
// The NTFS file saver: copies one found NTFS file out of the source into a
// target file, through its MFT record's resident data or its data runs.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/save/copy_progress.h"
#include "engine/ntfs/runs.h"
#include "engine/ntfs/scan_record_places.h"
#include "engine/save/file_copy.h"

namespace velm {

// The volume a saved NTFS file is read from.
struct NtfsSaveSource {
    NtfsVolume volume;
    const MftRunList* mft = &g_MftRunList;
    // Where the last signature scan met extension records, for the files of
    // a formatted or partition analysis (found at their record's sector).
    const ScanRecordPlaces* places = &g_ScanRecordPlaces;
    std::vector<FileIdentity> sourceFiles;  // never written: see SaveItem::sourceFiles
    WriteGuard* guard = nullptr;            // see SaveItem::guard
};

// Saves one file into folder under the last component of targetPath.
// recordSector is where a signature scan found the file's record; without it
// the record is found by its number through the $MFT run list. lastWrite is
// the record's modification time (a FILETIME, UTC). targetPath and name
// change when the user chose Rename. A compressed file is written
// decompressed. Returns true when the whole file was written from sectors
// that could all be read; a file whose records or compression units cannot
// all be read is not saved (it counts as failed).
bool SaveNtfsFile(CopyProgressHost* progress, const NtfsSaveSource& source, const Folder& folder,
                  std::string& targetPath, std::u16string& name, uint64_t size, std::optional<uint64_t> recordSector,
                  uint32_t mftNumber, bool applyFilter, bool deleted, uint64_t lastWrite);
// The same into the folder that holds targetPath.
bool SaveNtfsFile(CopyProgressHost* progress, const NtfsSaveSource& source, std::string& targetPath,
                  std::u16string& name, uint64_t size, std::optional<uint64_t> recordSector, uint32_t mftNumber,
                  bool applyFilter, bool deleted, uint64_t lastWrite);

// The extents of a file's runs: sparse runs read as zeros.
std::vector<SectorExtent> NtfsRunExtents(const RunList& runs);

}  // namespace velm
