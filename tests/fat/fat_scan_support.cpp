/*
 * Drives the engine's FAT deleted-data scan from tests and reads its results back. FatScanRun sets
 * the engine's shared globals (source end, bad-sector decision, found lists, geometry and file
 * system) before a scan and resets them afterwards; Run gives the deleted-scan thread procedure to
 * the headless host. FoundItems then walks the global folder and file lists and joins each
 * record's name with its ancestors' names into a path. FlsItems turns the fls listing into items
 * that can be compared with these.
 */
#include "tests/fat/fat_scan_support.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <unordered_map>

#include "engine/volume/boot_sector.h"
#include "engine/fat/deleted_scan.h"
#include "engine/fat/formatted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/volume/volume_geometry.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm::test {

namespace {

// Takes the ANSI name first, then the UTF-16 name converted to UTF-8, and returns an empty string
// when the record has neither.
std::string RecordName(const char* ansi, const char16_t* wide) {
    if (ansi) return ansi;
    if (wide) return Utf16ToUtf8(std::u16string(wide));
    return "";
}

// The FAT12 floppy's geometry by the FAT16 rules.
void Fat12GeometryFromBootSector() {
    std::vector<uint8_t> boot(SourceSectorSize());
    ReadSectors(SelectedDevicePath(), 0, 1, boot.data());
    VolumeGeometry& g = g_ScanVolumeGeometry;
    g.sectorsPerCluster = ReadU8(boot, 0x0D);
    g.reservedSectors = ReadU16(boot, 0x0E);
    g.sectorsPerFat = ReadU16(boot, 0x16);
    // The root entry count at 0x11 divided by 16 gives the root directory's sectors, for example
    // 224 entries give 14.
    g.rootDirSectors = ReadU16(boot, 0x11) / 16;
    g.fat1Start = g.reservedSectors;
    g.fat2Start = g.reservedSectors + g.sectorsPerFat;
    g.rootDirectory = g.reservedSectors + 2 * g.sectorsPerFat;
    // This is the sector of cluster 0, because data starts at cluster 2: with 1 reserved sector, 9
    // sectors per FAT, 14 root sectors and 1 sector per cluster, the root starts at 19, cluster 2
    // at 33, and the base is 31.
    g.dataBaseSector = g.rootDirectory + g.rootDirSectors - 2 * g.sectorsPerCluster;
}

// The records are packed: their time words are copied, never referenced.
template <typename Record>
void CopyTimes(const Record& r, FoundItem& item) {
    // Each 8-byte time takes two 32-bit slots: modified in slots 0 and 1, created in 2 and 3,
    // accessed in 4 and 5.
    std::memcpy(item.times, &r.modified, 8);
    std::memcpy(item.times + 2, &r.created, 8);
    std::memcpy(item.times + 4, &r.accessed, 8);
}

}  // namespace

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::vector<FoundItem> FoundItems() {
    std::unordered_map<uint32_t, const FolderRecord*> folders;
    // Folders are indexed by own id, so each ancestor in pathOf costs one lookup instead of a walk
    // of the list.
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) folders.emplace(uint32_t(f->ownId), f);
    auto pathOf = [&](uint32_t parent, std::string name) {
        std::set<uint32_t> seen;
        // A parent id of 0 ends the walk at the root.
        while (parent != 0) {
            auto it = folders.find(parent);
            // An unknown parent, or one already seen, stops the walk and prefixes "?/", so a loop
            // A to B to A gives "?/B/A/name".
            if (it == folders.end() || !seen.insert(parent).second) return "?/" + name;
            name = RecordName(it->second->ansiName, it->second->wideName) + "/" + name;
            parent = it->second->parentId;
        }
        return name;
    };
    std::vector<FoundItem> out;
    for (const FolderRecord* f = g_FolderListHead; f; f = f->next) {
        FoundItem item;
        item.path = pathOf(f->parentId, RecordName(f->ansiName, f->wideName));
        item.folder = true;
        item.deleted = f->deleted == 'y';
        item.id = f->ownId;
        item.parentId = f->parentId;
        CopyTimes(*f, item);
        out.push_back(item);
    }
    for (const FileRecord* f = g_FileListHead; f; f = f->next) {
        FoundItem item;
        item.path = pathOf(f->parentId, RecordName(f->ansiName, f->wideName));
        item.deleted = f->deleted == 'y';
        item.size = f->size;
        // The id of a file is its data reference, while a folder's id is its own id.
        item.id = f->dataRef;
        item.parentId = f->parentId;
        CopyTimes(*f, item);
        out.push_back(item);
    }
    return out;
}

std::map<std::string, FoundItem> FoundByPath() {
    std::map<std::string, FoundItem> out;
    // emplace keeps the first item for a repeated path, and folders are listed first, so a folder
    // wins over a file with the same path.
    for (auto& item : FoundItems()) out.emplace(item.path, item);
    return out;
}

FatScanRun::FatScanRun(const std::string& image, const std::u16string& fileSystem, uint32_t sectorSize)
    : source(image, sectorSize) {
    // The source page sets the volume's end with its start.
    g_SourceEndSector = int64_t(FileSize(image) / sectorSize);
    // Skip-all is set for the whole run; the destructor sets the decision back to retry.
    g_BadSectorDecision = BadSectorSkipAll;
    // The found lists and the data size are cleared, so results from an earlier run in the same
    // program are not mixed in.
    FreeFolderList();
    FreeFileList();
    g_FoundDataSize = 0;
    g_SourceFileSystem = fileSystem;
    if (fileSystem == u"FAT12") {
        g_ScanVolumeGeometry = VolumeGeometry{};
        // The geometry is reset before it is filled, and geometryRead is set to true without
        // checking what was read.
        Fat12GeometryFromBootSector();
        geometryRead = true;
    } else {
        // geometryRead records whether the call returned 1; the selected geometry is copied in
        // either case.
        geometryRead = ReadVolumeGeometry() == 1;
        // The analysis page copies the FAT fields of the selected block.
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    }
    g_ScanFileSystem = fileSystem;
}

FatScanRun::~FatScanRun() {
    g_SourceEndSector = 0;
    g_BadSectorDecision = BadSectorRetry;
    FreeFolderList();
    FreeFileList();
    // The hand-over a case replaced goes back to the formatted scan, for the
    // cases after it in the program.
    SetFatFormattedScanWorker(FatFormattedScanThreadProc);
}

void FatScanRun::Run() { host.Run(FatDeletedScanThreadProc); }

std::vector<FlsItem> FlsItems(const std::string& image, uint32_t sectorSize) {
    std::vector<std::string> extra;
    // fls gets -b only for sector sizes other than 512.
    if (sectorSize != 512) extra = {"-b", std::to_string(sectorSize)};
    std::istringstream in(Fls(image, 0, extra));
    std::vector<FlsItem> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // Lines with no tab, or shorter than 3 characters, are skipped.
        if (tab == std::string::npos || line.size() < 3) continue;
        if (line[0] == 'v' || line[0] == 'V') continue;  // $MBR, $FAT1, $FAT2, $OrphanFiles
        FlsItem item;
        item.folder = line[0] == 'd';
        // A line counts as deleted only when " * " comes before the tab, in the type column, so a
        // name that contains " * " does not count.
        item.deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
        item.path = line.substr(tab + 1);
        out.push_back(item);
    }
    return out;
}

}  // namespace velm::test
