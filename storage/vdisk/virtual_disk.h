#pragma once
// What every virtual-disk reader shares: the open results and one interface.
// Each format has one reader class (one file each); one object per class lives
// for the whole run (two more VHD objects serve a differencing disk's parent
// and grandparent). ReadSectors reaches them through ReadVirtualDiskSectors.
#include <cstdint>
#include <string>

#include "storage/source_state.h"

namespace velm {

enum ImageOpenResult : int {
    NotThisFormat = 0,  // wrong signature or version (or a first allocation failed)
    Opened = 1,         // ReadAt may be called
    Damaged = 2,        // signature matched, but a value is out of range, unsupported, or a table unreadable
    CannotOpen = 3,     // the file could not be opened for reading
};

// The largest table or map a reader loads into memory at Open. Larger tables
// are refused as damaged rather than allocated on a header's word.
constexpr uint64_t kMaxLoadedTableBytes = 1ull << 30;

class VirtualDiskReader {
public:
    virtual ~VirtualDiskReader() = default;
    // Closes what the object holds, then recognises and opens path. status is
    // written only by the VMDK reader.
    virtual ImageOpenResult Open(std::string& status, const std::string& path) = 0;
    // Delivers size bytes (a multiple of 512) of the virtual disk at position
    // (a byte offset or a 512-byte sector number, as the format's reader says).
    // 1 when the bytes were delivered; 0 when not, with zeros in their place.
    virtual int ReadAt(uint64_t position, uint32_t size, void* buffer) = 0;
    // Releases the file and the tables; safe on a closed object.
    virtual void Close() = 0;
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

// The reader that a VirtualDiskType code selects (any code but the six others
// selects the VMDK reader).
VirtualDiskReader& ReaderForType(char type);
// True when the reader for type takes 512-byte sector numbers, false for byte offsets.
bool ReaderTakesSectors(char type);

}  // namespace velm
