#pragma once
// The one routine through which the program reads its source medium: a disk
// or drive, one of the program's own disk-image sets, or a virtual disk.
#include <cstdint>
#include <string>

namespace velm {

// Reads count sectors of the selected source from firstSector into buffer
// (count x sector size bytes; 512 for virtual disks). Returns 1 when every
// requested sector was delivered from the medium and 0 otherwise. Sectors that
// could not be delivered (past the source's end, unreadable and skipped, past
// the end of an image piece, in a missing piece) read as zeros.
int ReadSectors(const char* devicePath, uint64_t firstSector, uint32_t count, void* buffer);

// Sectors a piece of a split image set holds: 2^31 / bytes per sector.
uint64_t ImagePieceSectors();
// The file of the image piece that holds sector, and sector's number within it.
int ImageChunkPath(std::string& path, uint64_t& sector);
// Reads a request that starts in the piece at piecePath and reaches or crosses
// that piece's end (or runs over several pieces). piecePath is rewritten to the
// last piece read.
int ReadAcrossImageChunks(std::string& piecePath, void* buffer, uint64_t relativeFirstSector, uint32_t count,
                          uint64_t absoluteFirstSector);
// 64-bit positioning of a file descriptor: the new position, or -1.
int64_t SeekFile64(int fd, int64_t distance, int whence);

// Closes the cached device handle (the next device read opens again).
void CloseDeviceHandle();
// The text of the bad-sector prompt.
extern const char16_t kBadSectorPromptText[];

}  // namespace velm
