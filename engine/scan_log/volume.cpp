// Whether the selected disk holds the volume a scan log was made on: the
// logged places lie on the medium, the boot sector gives the logged layout,
// and a few logged items are found where the scan found them. Two disks of
// one model and layout (two volumes made by the same tool with the same
// values) differ only in what they hold, so the look at the items decides.
#include <algorithm>
#include <optional>

#include "engine/fat/entries.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/lost_folders.h"
#include "engine/ntfs/file_records.h"
#include "engine/ntfs/records.h"
#include "engine/ntfs/runs.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan_log/format.h"
#include "engine/scan_log/scan_log.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/file.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

namespace {

// The values of a volume that its file system reads are the same.
bool SameVolumeLayout(const VolumeGeometry& a, const VolumeGeometry& b, FileSystemKind kind) {
    if (a.sectorsPerCluster != b.sectorsPerCluster || a.dataBaseSector != b.dataBaseSector) return false;
    if (kind == FileSystemKind::Ntfs)
        return a.mftStart == b.mftStart && a.mftMirrStart == b.mftMirrStart &&
               a.mftRecordSectors == b.mftRecordSectors && a.indexRecordSectors == b.indexRecordSectors;
    return a.reservedSectors == b.reservedSectors && a.sectorsPerFat == b.sectorsPerFat &&
           a.rootDirectory == b.rootDirectory && a.rootDirSectors == b.rootDirSectors && a.fat1Start == b.fat1Start &&
           a.fat2Start == b.fat2Start;
}

// Puts back the source and scan values that a look at a log's volume changes.
class SourceValuesKept {
public:
    SourceValuesKept()
        : bytesPerSector_(g_BytesPerSector.load()),
          start_(g_SourceStartSector.load()),
          end_(g_SourceEndSector.load()),
          fileSystem_(g_SourceFileSystem),
          scanFileSystem_(g_ScanFileSystem),
          selected_(g_SelectedVolumeGeometry),
          scan_(g_ScanVolumeGeometry) {}
    ~SourceValuesKept() {
        g_BytesPerSector = bytesPerSector_;
        g_SourceStartSector = start_;
        g_SourceEndSector = end_;
        g_SourceFileSystem = fileSystem_;
        g_ScanFileSystem = scanFileSystem_;
        g_SelectedVolumeGeometry = selected_;
        g_ScanVolumeGeometry = scan_;
    }
    SourceValuesKept(const SourceValuesKept&) = delete;
    SourceValuesKept& operator=(const SourceValuesKept&) = delete;

private:
    int bytesPerSector_;
    int64_t start_, end_;
    FileSystemName fileSystem_, scanFileSystem_;
    VolumeGeometry selected_, scan_;
};

// A volume from first to last (0: not known) lies on a medium of `sectors`
// sectors (0: of a size not known) when it starts on it and not after its end.
bool PlacedOnMedium(uint64_t first, uint64_t last, uint64_t sectors) {
    if (last != 0 && first > last) return false;
    return sectors == 0 || first < sectors;
}

enum class Finding { Found, Missing, Unknown };

// A directory whose entries a sampled item is looked for in is read up to
// the most a FAT directory can hold (65536 entries); a longer chain is not
// read to its end.
constexpr uint64_t kSampleDirectoryBytes = 65536 * kFatEntryBytes;

// A name the FAT formatted scan gives a folder no entry named: "Dir" and a number.
bool IsDirFolderName(const ScanLogSample& s) {
    const std::string name = s.ansiName.empty() ? std::string(s.wideName.begin(), s.wideName.end()) : s.ansiName;
    if (name.size() <= 3 || name.compare(0, 3, "Dir") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameName(const ScanLogSample& s, const std::u16string& wide, const std::string& ansi) {
    return (!s.wideName.empty() && s.wideName == wide) || (!s.ansiName.empty() && s.ansiName == ansi);
}

// The sampled items looked for on the selected source with the log's values
// in the program-wide state.
class SampleLook {
public:
    explicit SampleLook(const ScanLogHeader& h) : ntfs_(h.ItemsAreNtfs()), sectorBytes_(SourceSectorSize()) {}

    Finding Look(const ScanLogSample& s) {
        if (ntfs_) return s.recordSector ? NtfsRecordAtSector(s) : NtfsRecordByNumber(s);
        switch (s.kind) {
            case ScanLogSample::Kind::Folder: return FatFolder(s);
            case ScanLogSample::Kind::File: return FatFile(s);
            case ScanLogSample::Kind::FolderCandidate: return FatFolderCandidate(s);
            case ScanLogSample::Kind::FileCandidate: return Finding::Unknown;
        }
        return Finding::Unknown;
    }

private:
    // ---- NTFS ----

    IoBuffer ReadBytes(uint64_t sector, size_t bytes) {
        const uint32_t count = uint32_t((bytes + sectorBytes_ - 1) / sectorBytes_);
        IoBuffer buffer(size_t(count) * sectorBytes_);
        ReadSectors(SelectedDevicePath(), sector, count, buffer.data());
        return buffer;
    }

    // A record found by a signature scan: the "FILE" record at its sector
    // names it, as the scan named it: itself, or for a file with an
    // attribute list, a record beside it that the list names.
    Finding NtfsRecordAtSector(const ScanLogSample& s) {
        IoBuffer record = ReadBytes(s.recordSector, 1024);
        if (!LooksLikeFileRecord(record.data())) return Finding::Missing;
        const size_t size = ScanRecordSize(record.data());
        if (size > record.size()) record = ReadBytes(s.recordSector, size);
        NtfsTimes times;
        uint32_t parent = 0;
        std::u16string name;
        GetScanRecordName(record.data(), size, times, parent, name);
        if (name == s.wideName) return Finding::Found;
        Attribute list;
        if (!FindAttributeList(RecordBytes(record.data(), RecordWorkingSize(record.data(), size)), list))
            return Finding::Missing;
        SpreadFileFacts facts;
        const bool named = Volume() && ReadSpreadFileFacts(volume_, nullptr, s.recordSector, facts);
        return named && facts.name == s.wideName ? Finding::Found : Finding::Missing;
    }

    // The volume with the log's values (its $MFT not needed).
    bool Volume() {
        if (!volumeRead_) {
            volumeRead_ = true;
            volumeReady_ = ScanNtfsVolume(volume_);
        }
        return volumeReady_;
    }

    // A record of the deleted scan's walk: the MFT record of its number has
    // a $FILE_NAME of the logged name, in itself or an extension record.
    Finding NtfsRecordByNumber(const ScanLogSample& s) {
        if (!mftLoaded_) {
            mftLoaded_ = true;
            mftReady_ = Volume() && LoadMftRunList(volume_, mft_) && !mft_.runs.empty();
        }
        if (!mftReady_) return Finding::Missing;
        std::vector<uint8_t> record;
        if (!ReadMftRecord(volume_, mft_, s.id, record)) return Finding::Missing;
        const RecordBytes base(record);
        if (NamesOf(base, s)) return Finding::Found;
        Attribute list;
        if (!FindAttributeList(base, list)) return Finding::Missing;
        for (uint32_t other : ExtensionRecordsOf(volume_, base, s.id)) {
            std::vector<uint8_t> extension;
            if (other != s.id && ReadMftRecord(volume_, mft_, other, extension) && NamesOf(RecordBytes(extension), s))
                return Finding::Found;
        }
        return Finding::Missing;
    }

    static bool NamesOf(RecordBytes record, const ScanLogSample& s) {
        for (uint8_t nameSpace : kNameSearchOrder) {
            FileNameEntry entry;
            if (GetFileNameByNamespace(record, nameSpace, entry) == 1 && entry.name == s.wideName) return true;
        }
        return false;
    }

    // ---- FAT ----

    const FatLayout* Layout() {
        if (!fat_) {
            fat_.emplace();
            fatReady_ = ScanFatLayout(*fat_);
        }
        return fatReady_ ? &*fat_ : nullptr;
    }

    // The cluster at sector is the first of a directory whose "." names it.
    Finding FatFolderCluster(uint64_t sector, uint32_t cluster) {
        const IoBuffer first = ReadBytes(sector, sectorBytes_);
        if (!IsDirectoryClusterStart(first.data())) return Finding::Missing;
        return ReadDirectoryClusterIds(first.data()).ownCluster == cluster ? Finding::Found : Finding::Missing;
    }

    // A directory cluster a FAT search found: at its sector, with the "."
    // and ".." entries and the times the search took from it. (The log holds
    // nothing else of it: the names are read from the disk when the file
    // system is chosen.)
    Finding FatFolderCandidate(const ScanLogSample& s) {
        const IoBuffer first = ReadBytes(s.recordSector, sectorBytes_);
        if (!IsDirectoryClusterStart(first.data())) return Finding::Missing;
        const DirectoryClusterIds ids = ReadDirectoryClusterIds(first.data());
        const bool same = ids.ownCluster == s.id && ids.parentCluster == s.parentId &&
                          std::equal(std::begin(ids.times), std::end(ids.times), s.times);
        return same ? Finding::Found : Finding::Missing;
    }

    // The entry of the folder parentId (0: the root) whose first cluster is
    // cluster, of a folder or a file: Found when it carries the logged name,
    // Missing when it carries another or none has that cluster, Unknown when
    // the directory could not be read to its end.
    Finding EntryInParent(const FatLayout& layout, const ScanLogSample& s, bool folder) {
        std::optional<FatDirectorySectors> dir;
        bool root = s.parentId == 0;
        bool whole = true;
        if (root && layout.type != FatType::Fat32) {
            dir = FatDirectorySectors::FixedRoot(layout);
        } else {
            const uint32_t first = root ? layout.rootDirectory : s.parentId;
            if (!layout.IsDataCluster(first)) return Finding::Missing;
            if (!root) {
                const IoBuffer start = ReadBytes(layout.ClusterSector(first), layout.sectorSize);
                if (!IsDirectoryClusterStart(start.data())) return Finding::Missing;
            }
            const uint64_t clusterBytes = uint64_t(layout.sectorsPerCluster) * layout.sectorSize;
            const uint32_t most = uint32_t(std::max<uint64_t>(1, kSampleDirectoryBytes / clusterBytes));
            std::vector<uint32_t> chain = ReadFatChain(layout, first, most);
            // A folder that the FAT holds as free (a volume formatted again, a
            // deleted folder) may go on in clusters that no chain names.
            whole = chain.size() < most && (root || !FatClusterIsFree(layout, first));
            dir = FatDirectorySectors::Chain(layout, std::move(chain));
        }
        Finding finding = Finding::Missing;
        bool named = false;
        const bool lowWordOnly = root && layout.type != FatType::Fat32;
        WalkFatDirectory(layout, *dir, root, lowWordOnly, [&](const FatShortEntry& e) {
            if (named || e.firstCluster != s.id || e.IsDirectory() != folder) return;
            named = SameName(s, e.wideName, e.ansiName);
            finding = named ? Finding::Found : Finding::Missing;
            // Another entry of the cluster may still carry the name.
        });
        if (finding == Finding::Missing && !whole) return Finding::Unknown;
        return finding;
    }

    Finding FatFolder(const ScanLogSample& s) {
        const FatLayout* layout = Layout();
        if (!layout) return Finding::Missing;
        if (!layout->IsDataCluster(s.id)) return Finding::Missing;
        if (FatFolderCluster(layout->ClusterSector(s.id), s.id) == Finding::Missing) return Finding::Missing;
        // A folder the lost pass moved keeps no parent to look in.
        if (s.parentId == kLostFolderId) return Finding::Unknown;
        const Finding named = EntryInParent(*layout, s, true);
        // A folder of the formatted scan that no entry named.
        if (named == Finding::Missing && IsDirFolderName(s)) return Finding::Unknown;
        return named;
    }

    Finding FatFile(const ScanLogSample& s) {
        const FatLayout* layout = Layout();
        if (!layout) return Finding::Missing;
        return EntryInParent(*layout, s, false);
    }

    bool ntfs_;
    uint32_t sectorBytes_;
    bool volumeRead_ = false, volumeReady_ = false;
    bool mftLoaded_ = false, mftReady_ = false;
    NtfsVolume volume_;
    MftRunList mft_;
    std::optional<FatLayout> fat_;
    bool fatReady_ = false;
};

// More of the sampled items that could be looked at are where the log says
// than not; a log without any such item is taken on its layout alone.
bool SamplesFound(const LoadedScanLog& log) {
    SampleLook look(log.header);
    size_t found = 0, missing = 0;
    for (const ScanLogSample& s : log.samples) {
        const Finding f = look.Look(s);
        found += f == Finding::Found;
        missing += f == Finding::Missing;
    }
    return found > missing || found + missing == 0;
}

}  // namespace

bool ScanLogVolumeOnSource(const LoadedScanLog& log) {
    const ScanLogHeader& h = log.header;
    const SourceValuesKept kept;
    g_BytesPerSector = h.bytesPerSector;
    g_SourceEndSector = 0;
    const uint64_t sectors = SourceMediumSectors();
    // Before anything is read: the places the log's volumes name (FATs and
    // root folders, the $MFT and its mirror) lie on the medium, so that no
    // look at them reads past its end.
    auto onMedium = [sectors](uint64_t valuesEnd) { return sectors == 0 || valuesEnd <= sectors; };
    if (!onMedium(scan_log::VolumeValuesEnd(h.selectedVolume, ParseFileSystemKind(h.sourceFileSystem))) ||
        !onMedium(scan_log::VolumeValuesEnd(h.scanVolume, ParseFileSystemKind(h.scanFileSystem))))
        return false;
    for (const FileSystemCandidate& fs : log.fileSystems)
        if (!onMedium(scan_log::FatRootEnd(fs))) return false;
    if (h.rangeScan) {
        // A search reads the range, whatever lies in it; the file systems it
        // found start inside the medium.
        if (!(sectors > 0 && h.sourceEndSector > 0 && h.sourceStartSector < uint64_t(h.sourceEndSector) &&
              uint64_t(h.sourceEndSector) <= sectors))
            return false;
        for (const FileSystemCandidate& fs : log.fileSystems)
            if (!PlacedOnMedium(fs.startSector, fs.endSector, sectors)) return false;
    } else {
        const uint64_t end = h.sourceEndSector > 0 ? uint64_t(h.sourceEndSector) : 0;
        if (!PlacedOnMedium(h.sourceStartSector, end, sectors)) return false;
        g_SourceStartSector = static_cast<int64_t>(h.sourceStartSector);
        g_SourceEndSector = h.sourceEndSector;
        g_SourceFileSystem = h.sourceFileSystem;
        if (!ReadVolumeGeometry()) return false;
        if (!SameVolumeLayout(g_SelectedVolumeGeometry, h.selectedVolume, g_SourceFileSystem.Kind())) return false;
    }
    g_SourceStartSector = static_cast<int64_t>(h.sourceStartSector);
    g_SourceEndSector = h.sourceEndSector;
    g_SourceFileSystem = h.sourceFileSystem;
    g_ScanVolumeGeometry = h.scanVolume;
    g_ScanFileSystem = h.scanFileSystem;
    return SamplesFound(log);
}

}  // namespace velm
