#pragma once
// What every virtual-disk reader shares: the open results, one interface, and
// the one table that says for each format its type letter, its reader, the
// unit of its positions and how ReadSectors calls it. Each format has one
// reader class (one file each); one object per class lives for the whole run
// (two more VHD objects serve a differencing disk's parent and grandparent).
// A new format is one reader file and one row of the table.
#include <cstdint>
#include <string>
#include <utility>

#include "storage/source_state.h"

namespace velm {

enum ImageOpenResult : int {
    NotThisFormat = 0,  // wrong signature or version (or a first allocation failed)
    Opened = 1,         // ReadAt may be called
    Damaged = 2,        // signature matched, but a value is out of range, unsupported, or a table unreadable
    CannotOpen = 3,     // the file could not be opened for reading
};

// The largest table or map a reader loads into memory at Open; larger tables
// are refused as damaged rather than allocated on a header's word. Real disks
// need far less (a 2 TiB disk: a QCOW2 L1 table of 32 KiB, a VDI block map of
// 8 MiB with 1 MiB blocks); 32 MiB is also the largest L1 table qemu-img
// writes, and it keeps the open of any crafted disk well under 64 MB.
constexpr uint64_t kMaxLoadedTableBytes = 32ull << 20;

class VirtualDiskReader {
public:
    virtual ~VirtualDiskReader() = default;
    // Closes what the object holds, then recognises and opens path. When it
    // returns Damaged, status says why in the format's own words (which header
    // field is out of range, which table could not be read). The VMDK reader
    // also writes status when it opens: the createType, or "Damaged" for a
    // sparse extent without a usable grain directory.
    virtual ImageOpenResult Open(std::string& status, const std::string& path) = 0;
    // Delivers size bytes (a multiple of 512) of the virtual disk at position
    // (a byte offset or a 512-byte sector number, as the format's reader says).
    // 1 when the bytes were delivered; 0 when not, with zeros in their place.
    virtual int ReadAt(uint64_t position, uint32_t size, void* buffer) = 0;
    // Releases the file and the tables; safe on a closed object.
    virtual void Close() = 0;
    // The size of the open virtual disk in bytes, as its header gives it; 0
    // when nothing is open.
    virtual uint64_t DiskBytes() const = 0;
};

class QcowImageReader;
class QedImageReader;
class HdsImageReader;
class VdiImageReader;
class VhdImageReader;
class VhdxImageReader;
class VmdkImageReader;

extern QcowImageReader g_QcowReader;
extern QedImageReader g_QedReader;
extern HdsImageReader g_HdsReader;
extern VdiImageReader g_VdiReader;
extern VhdImageReader g_VhdReader;
extern VhdImageReader g_VhdParentReader;
extern VhdImageReader g_VhdGrandparentReader;
extern VhdxImageReader g_VhdxReader;
extern VmdkImageReader g_VmdkReader;

// Where a format's ReadAt positions count from, and how many sectors one call takes.
enum class ReaderPosition { ByteOffset, SectorNumber };
enum class ReaderCall { PerSector, WholeRequest };

struct VirtualDiskFormat {
    char type;  // the VirtualDiskType letter
    VirtualDiskReader* reader;
    ReaderPosition position;
    ReaderCall call;
};

// The format a VirtualDiskType letter selects; any letter but the six others
// selects VMDK.
const VirtualDiskFormat& FormatForType(char type);
inline VirtualDiskReader& ReaderForType(char type) { return *FormatForType(type).reader; }

// What ReadSectors calls for a virtual-disk source: count 512-byte sectors of
// the open virtual disk of type from firstSector. 1 when every sector was
// delivered, 0 otherwise (zeros where nothing was).
int ReadVirtualDiskSectors(char type, uint64_t firstSector, uint32_t count, void* buffer);

// Gives a Damaged result from Open, with why in status.
inline ImageOpenResult Refuse(std::string& status, std::string why) {
    status = std::move(why);
    return Damaged;
}

}  // namespace velm
