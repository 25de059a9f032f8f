/*
 * Lets a file system found by a partition search become the selected volume. FoundFileSystem walks
 * the global g_FileSystemListHead list by a 1-based position, and FoundFileSystemText labels that
 * entry for the partition list. SelectFoundFileSystem copies the entry's layout into
 * g_SelectedVolumeGeometry. For a FAT entry it also sets g_SourceFileSystem to the entry's type
 * name, and, while the entry's first FAT is still 0, runs FindFats, which reads the device and
 * writes what it finds back into the list entry.
 */
#include "engine/file_system_choice.h"

#include <string>
#include <vector>

#include "engine/candidates.h"
#include "engine/volume_geometry.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

FileSystemCandidate* FoundFileSystem(int n) {
    // Positions count from 1, so an n of 0 or below, or past the list's end, falls through to
    // null.
    int k = 1;
    for (FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next, ++k)
        if (k == n) return fs;
    return nullptr;
}

std::u16string FoundFileSystemText(int n) {
    const FileSystemCandidate* fs = FoundFileSystem(n);
    const std::string number = std::to_string(n);
    // The decimal digits are ASCII, so widening each char gives the same UTF-16 text; n = 3 gives
    // "File System 3 - ".
    std::u16string text = u"File System " + std::u16string(number.begin(), number.end()) + u" - ";
    // On an NTFS search every entry reads NTFS, and so does a position with no entry.
    if (g_SourceFileSystem.IsNtfs() || !fs) return text + u"NTFS";
    return text + std::u16string(fs->typeName);
}

namespace {

// The FATs of a file system inferred from its directory clusters: the first
// two sectors before its clusters that begin with F8 FF FF.
void FindFats(FileSystemCandidate& fs) {
    // Only FAT16 and FAT32 entries are searched; the window reaches back 550 sectors for FAT16 and
    // 30000 for FAT32 from the entry's cluster-zero sector.
    const FileSystemKind type = ParseFileSystemKind(fs.typeName);
    uint32_t back = 0;
    if (type == FileSystemKind::Fat16)
        back = 550;
    else if (type == FileSystemKind::Fat32)
        back = 30000;
    else
        return;
    const uint32_t zero = fs.clusterZeroSector;
    // When cluster zero lies no further in than the window, the scan starts at sector 63; a
    // cluster zero of 63 or less reads nothing.
    const uint32_t from = zero > back ? zero - back : 63;
    std::vector<uint8_t> sector(SourceSectorSize());
    uint32_t found[2] = {0, 0};
    int count = 0;
    // Reads one sector at a time and stops at the second match. Example: FAT16 with cluster zero
    // at 10000 scans sectors 9450 to 9999.
    for (uint32_t s = from; s < zero && count < 2; ++s) {
        ReadSectors(SelectedDevicePath(), s, 1, sector.data());
        if (sector[0] == 0xF8 && sector[1] == 0xFF && sector[2] == 0xFF) found[count++] = s;
    }
    if (count == 0) return;
    fs.fat1Start = found[0];
    // With one match only the first FAT is known; sectorsPerFat and the root directory keep their
    // old values.
    if (count < 2) return;
    fs.fat2Start = found[1];
    // Example: matches at 9500 and 9750 give 250 sectors per FAT and, for FAT16, a root directory
    // at sector 10000, right after the second FAT; FAT32 gets 2.
    fs.sectorsPerFat = fs.fat2Start - fs.fat1Start;
    fs.rootDirectory = type == FileSystemKind::Fat32 ? 2 : fs.fat2Start + fs.sectorsPerFat;
}

}  // namespace

bool SelectFoundFileSystem(int n) {
    FileSystemCandidate* fs = FoundFileSystem(n);
    if (!fs) return false;
    VolumeGeometry& g = g_SelectedVolumeGeometry;
    // An NTFS search keeps g_SourceFileSystem and takes only cluster size, start sector and record
    // sizes from the entry.
    if (g_SourceFileSystem.IsNtfs()) {
        g.sectorsPerCluster = fs->sectorsPerCluster;
        g.dataBaseSector = uint32_t(fs->startSector);
        g.mftRecordSectors = fs->mftRecordSectors;
        g.indexRecordSectors = fs->indexRecordSectors;
        return true;
    }
    g.dataBaseSector = fs->clusterZeroSector;
    // Set first so the Kind() check below sees this entry's type.
    g_SourceFileSystem = fs->typeName;
    // FindFats runs before the FAT fields are copied so its results reach g; if it finds nothing,
    // fat1Start stays 0 and the next selection searches again.
    if (fs->fat1Start == 0) FindFats(*fs);
    const bool fat16 = g_SourceFileSystem.Kind() == FileSystemKind::Fat16;
    g.fat1Start = fs->fat1Start;
    g.reservedSectors = fs->reservedSectors;
    // A FAT16 entry with no root directory size gets 32 sectors; other zeros are copied as they
    // are.
    g.rootDirSectors = fs->rootDirSectors == 0 && fat16 ? 32 : fs->rootDirSectors;
    g.rootDirectory = fs->rootDirectory == 0 ? 2 : fs->rootDirectory;
    g.fat2Start = fs->fat2Start;
    g.sectorsPerCluster = fs->sectorsPerCluster;
    g.sectorsPerFat = fs->sectorsPerFat;
    // Missing bounds are filled in on the list entry itself: the end from g_SourceEndSector, a
    // negative value taken as 0, and the start from cluster zero.
    if (fs->endSector == 0) fs->endSector = uint64_t(std::max<int64_t>(0, g_SourceEndSector.load()));
    if (fs->startSector == 0) fs->startSector = fs->clusterZeroSector;
    return true;
}

}  // namespace velm
