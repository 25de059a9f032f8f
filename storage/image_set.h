#pragma once
// The program's own disk-image sets: pieces "DiskImage0.dmg", "DiskImage1.dmg",
// ... in one folder, and an optional side file "bps.dmg" holding the sector
// size as a 32-bit little-endian integer (absent: 512).
#include <cstdint>
#include <string>

namespace velm {

struct ImageSetInfo {
    int pieces = 0;               // pieces numbered from 0 without a gap
    uint64_t totalBytes = 0;      // sizes of the pieces that could be opened
    bool split = false;           // more than one piece
    uint32_t bytesPerSector = 512;
    bool sideFileInvalid = false; // "bps.dmg" held a value that is no sector size
};

// The folder of a set (with a trailing "/") from the path of its first piece.
std::string ImageSetFolder(const std::string& firstPiecePath);
// The sector size that "bps.dmg" in folder holds: 512 when it is absent,
// unreadable, or not a multiple of 512 between 512 and 65536 (then invalid is set).
uint32_t ReadImageSetSectorSize(const std::string& folder, bool* invalid = nullptr);
// Counts the pieces of the set in folder; false when "DiskImage0.dmg" is missing.
bool InspectImageSet(const std::string& folder, ImageSetInfo& info);

}  // namespace velm
