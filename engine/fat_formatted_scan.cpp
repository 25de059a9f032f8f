/*
 * Reads what single sectors and boot candidates show: whether a sector starts a directory cluster,
 * the first clusters and times in its "." and ".." entries, and whether a FAT32 boot candidate is
 * another's backup copy.
 */
#include "engine/fat_formatted_scan.h"

#include <cstring>
#include <unordered_map>

#include "engine/boot_sector.h"
#include "engine/candidates.h"
#include "engine/fat_entries.h"
#include "engine/found_lists.h"
#include "engine/lost_folders.h"
#include "engine/scan_mode.h"
#include "engine/volume_geometry.h"
#include "platform/bridge.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

// ---- what single sectors yield ----

bool IsDirectoryClusterStart(const uint8_t* sector) {
    // Only the name bytes of the first two 32-byte entries are checked, not their attributes.
    return sector[0] == '.' && sector[1] == ' ' && sector[32] == '.' && sector[33] == '.' && sector[34] == ' ';
}

DirectoryClusterIds ReadDirectoryClusterIds(const uint8_t* s) {
    auto u16 = [&](size_t at) { return uint32_t(s[at] | (s[at + 1] << 8)); };
    DirectoryClusterIds ids;
    // High word at 0x14, low word at 0x1A: 0x0001 and 0x0002 give cluster 65538. The ".." entry
    // uses the same offsets plus 32.
    ids.ownCluster = (u16(0x14) << 16) | u16(0x1A);
    ids.parentCluster = (u16(0x34) << 16) | u16(0x3A);
    ids.times[0] = u16(0x18);
    ids.times[1] = u16(0x16);
    ids.times[2] = u16(0x10);
    ids.times[3] = u16(0x0E);
    ids.times[4] = u16(0x12);
    ids.times[5] = 0;
    return ids;
}

bool IsBackupOf(const FatBootCandidate& backup, const FatBootCandidate& primary) {
    // Geometry and length must match.
    return std::u16string_view(primary.typeName) == u"FAT32" && std::u16string_view(backup.typeName) == u"FAT32" && backup.sector == primary.sector + 6 &&
           backup.sectorsPerCluster == primary.sectorsPerCluster && backup.sectorsPerFat == primary.sectorsPerFat &&
           backup.reservedSectors == primary.reservedSectors && backup.rootDirectory == primary.rootDirectory &&
           backup.endSector - backup.sector == primary.endSector - primary.sector;
}

}  // namespace velm
