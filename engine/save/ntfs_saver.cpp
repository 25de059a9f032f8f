#include "engine/save/ntfs_saver.h"

#include "engine/save/file_copy.h"
#include "engine/save/names.h"

namespace velm {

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
    bool settled = copy.Settle();
    targetPath = item.targetPath;
    name = item.name;
    if (!settled) return false;

    if (size == 0) {
        if (!copy.Create()) return false;
        copy.Finish();
        return !copy.failed();
    }

    const NtfsVolume& volume = source.volume;
    if (!source.mft || volume.recordBytes == 0 || volume.bytesPerSector == 0 || volume.sectorsPerCluster == 0)
        return false;
    FileDataRuns data;
    if (recordSector) {
        if (!ReadFileDataRuns(volume, *source.mft, *recordSector, data)) return false;
    } else {
        std::vector<uint8_t> record;
        if (!ReadMftRecord(volume, *source.mft, mftNumber, record)) return false;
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
    bool complete = copy.CopyExtents(NtfsRunExtents(data.runs), volume.bytesPerSector, volume.devicePath);
    copy.Finish();
    return complete && !copy.failed() && !copy.unread();
}

}  // namespace velm
