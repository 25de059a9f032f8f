#pragma once
// The program's own disk-image sets, a source like a disk or a virtual disk:
// raw sectors without a header in the pieces "DiskImage0.dmg",
// "DiskImage1.dmg", ... of one folder, and an optional side file "bps.dmg"
// holding the sector size as a 32-bit little-endian integer (absent: 512).
// A set that is not split is the one piece "DiskImage0.dmg"; a split set's
// pieces hold ImagePieceSectors() sectors each, only the last may be shorter.
#include <cstdint>
#include <string>

namespace velm {

// The side file that holds a set's sector size.
inline constexpr char kImageSetSectorSizeFile[] = "bps.dmg";

// The file name of piece n of a set: "DiskImage" + n + ".dmg".
std::string ImagePieceName(uint64_t n);
// The path of piece n in folder (a "/" is put between them when the folder
// does not end with one).
std::string ImagePiecePath(const std::string& folder, uint64_t n);

struct ImageSetInfo {
    int pieces = 0;           // pieces numbered from 0 without a gap
    uint64_t totalBytes = 0;  // sizes of the pieces that could be opened
    bool split = false;       // more than one piece
    uint32_t bytesPerSector = 512;
    bool sideFileInvalid = false;  // "bps.dmg" held a value that is no sector size
    // A piece or the side file that is not a regular file (a pipe, a device,
    // a link to one): the set is refused, since reading it could wait forever
    // or never end.
    std::string refusedFile;
};

// The folder of a set (with a trailing "/") from the path of its first piece.
std::string ImageSetFolder(const std::string& firstPiecePath);
// The sector size that "bps.dmg" in folder holds: 512 when it is absent,
// unreadable, not a regular file, or not a multiple of 512 between 512 and
// 65536 (then invalid is set).
uint32_t ReadImageSetSectorSize(const std::string& folder, bool* invalid = nullptr);
// Counts the pieces of the set in folder; false when "DiskImage0.dmg" is
// missing or the set is refused (refusedFile).
bool InspectImageSet(const std::string& folder, ImageSetInfo& info);
// What the user is told of a set refused for the file at path.
std::u16string ImageSetRefusalText(const std::string& path);

// ---- reading the selected set (g_DiskImageFolder, g_DiskImageSplit) ----

// Sectors a piece of a split image set holds: 2^31 / bytes per sector.
uint64_t ImagePieceSectors();
// The file of the image piece that holds sector, and sector's number within it.
int ImageChunkPath(std::string& path, uint64_t& sector);
// Reads a request that starts in the piece at piecePath and reaches or crosses
// that piece's end (or runs over several pieces). piecePath is rewritten to the
// last piece read.
int ReadAcrossImageChunks(std::string& piecePath, void* buffer, uint64_t relativeFirstSector, uint32_t count,
                          uint64_t absoluteFirstSector);
// What ReadSectors does for a disk-image source: count sectors from first into
// buffer. A missing first piece or a start past a piece's end runs the
// bad-sector prompt (one retry on Retry); what cannot be read is zeros. 1 when
// every sector was delivered, else 0.
int ReadImageSetSectors(uint64_t first, uint32_t count, void* buffer);

}  // namespace velm
