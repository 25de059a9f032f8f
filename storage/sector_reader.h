#pragma once
// The one routine through which the program reads its source medium: a disk
// or drive, one of the program's own disk-image sets (storage/image_set.h), or
// a virtual disk (storage/vdisk/virtual_disk.h).
#include <cstdint>

namespace velm {

// Reads count sectors of the selected source from firstSector into buffer
// (count x sector size bytes; 512 for virtual disks). Returns 1 when every
// requested sector was delivered from the medium and 0 otherwise. Sectors that
// could not be delivered (past the source's end, unreadable and skipped, past
// the end of an image piece, in a missing piece) read as zeros.
int ReadSectors(const char* devicePath, uint64_t firstSector, uint32_t count, void* buffer);

// The sector after the last one the selected source can deliver: the end of
// the selected range when one is set, and the medium's own size when it can
// be learnt (a disk, a drive, an image file, an image set); 0 when neither is
// known (a virtual disk without a range).
uint64_t SourceSectorLimit();

// Runs the bad-sector prompt unless an all-answer is in force; true when the
// decision in force then says to retry. The device and image-set readers ask it.
bool DecideBadSectorRetry();

// Closes the cached device handle (the next device read opens again).
void CloseDeviceHandle();
// The text of the bad-sector prompt.
extern const char16_t kBadSectorPromptText[];

}  // namespace velm
