#pragma once
// The one routine through which the program reads its source medium: a disk
// or drive, one of the program's own disk-image sets (storage/image_set.h), or
// a virtual disk (storage/vdisk/virtual_disk.h).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace velm {

class BlockDevice;

// Reads count sectors of the selected source from firstSector into buffer
// (count x sector size bytes; 512 for virtual disks). Returns 1 when every
// requested sector was delivered from the medium and 0 otherwise. Sectors that
// could not be delivered (past the source's end, unreadable and skipped, past
// the end of an image piece, in a missing piece) read as zeros.
int ReadSectors(const char* devicePath, uint64_t firstSector, uint32_t count, void* buffer);

// Sectors that reads on the calling thread handed back as zeros because they
// could not be delivered (unreadable and skipped, failing again on retry,
// past the medium's end, in a missing or short image piece), counted since
// the thread began: a caller takes the difference around its reads.
uint64_t UndeliveredSectorCount();
// Counts sectors that a read hands back as zeros in place of the medium's.
void CountUndeliveredSectors(uint64_t sectors);

// The byte offset of sector in a file or device of sectorSize-byte sectors;
// false when that lies beyond every file offset (sector x size would not fit).
bool SectorByteOffset(uint64_t sector, uint32_t sectorSize, uint64_t& offset);

// The sectors the medium that reads of devicePath go to holds: a disk's or
// drive's size, the pieces of the selected image set, the selected virtual
// disk's size; 0 when it cannot be learnt.
uint64_t MediumSectorsOf(const char* devicePath);
// MediumSectorsOf the selected source's device.
uint64_t SourceMediumSectors();
// The bytes of the selected source after its last whole sector: the end of
// an image set whose last piece ends inside a sector, or of a virtual disk
// whose size is no whole number of sectors; 0 for a disk or drive.
uint64_t SourceMediumTailBytes();
// The sector after the last one the selected source can deliver: the end of
// the selected range when one is set, and the medium's own size when it can
// be learnt; 0 when neither is known.
uint64_t SourceSectorLimit();

// Why a sector range from first up to end (the sector after its last one, as
// the range fields and the imaging worker take it) cannot be used on a medium
// of `sectors` sectors (0: of a size not known), in the words the source page
// shows; empty when the range lies on the medium.
std::u16string SourceRangeRefusal(uint64_t first, uint64_t end, uint64_t sectors);

// Runs the bad-sector prompt unless an all-answer is in force; true when the
// decision in force then says to retry. The device and image-set readers ask it.
bool DecideBadSectorRetry();

// Copies sectors of the selected source straight into a file inside the
// kernel, or reads them from an open file, where that gives the very bytes
// ReadSectors would give without a prompt: sectors that lie up to the
// source's end sector and either in one of the program's own image sets,
// within one piece and inside that piece's file, or, for a copy that names
// the device, inside a device of this machine. The piece or device last used
// stays open for the next call; after a copy that failed, every later copy
// leaves its sectors to ReadSectors.
class SectorCopier {
public:
    // Copies the first bytes (at most count sectors' worth) of the count
    // sectors from first into target at its position and returns how many it
    // copied: all of them, fewer when the copy failed partway, 0 when these
    // sectors cannot be copied this way (a device when devicePath is null, a
    // device without a descriptor of this machine, a virtual disk, a sector
    // size other than the source's, a request that runs past the source's end
    // sector, over a piece's end or past a piece file's or the device's end,
    // an earlier failure). The caller reads the rest through ReadSectors
    // (with devicePath).
    uint64_t Copy(uint64_t first, uint32_t count, uint32_t sectorSize, uint64_t bytes, const File& target,
                  const char* devicePath = nullptr);
    // Reads the count sectors from first of an image set into buffer when
    // they can be read this way (as for Copy); false leaves them to
    // ReadSectors. A failed read does not stop later ones.
    bool Read(uint64_t first, uint32_t count, uint32_t sectorSize, void* buffer);

private:
    // The descriptor of the open piece or device that holds the sectors
    // whole, and their offset in it; -1 when there is none.
    int Locate(uint64_t first, uint32_t count, uint32_t sectorSize, uint64_t bytes, uint64_t& offset,
               const char* devicePath);

    std::string path_;
    File piece_;
    std::string devicePath_;
    std::shared_ptr<BlockDevice> device_;
    bool failed_ = false;
};

// Closes the cached device handle (the next device read opens again).
void CloseDeviceHandle();
// The text of the bad-sector prompt.
extern const char16_t kBadSectorPromptText[];

}  // namespace velm
