#pragma once
// VHD virtual disks: fixed, dynamic and differencing. ReadAt takes a 512-byte
// sector number. A differencing disk reads the sectors it does not hold from
// the next object of its chain (child -> parent -> grandparent).
#include <string>
#include <vector>

#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

class VhdImageReader : public VirtualDiskReader {
public:
    enum DiskType : uint32_t { Fixed = 2, Dynamic = 3, Differencing = 4 };
    static constexpr uint32_t kUnallocated = 0xFFFFFFFF;

    explicit VhdImageReader(VhdImageReader* next = nullptr) : next_(next) {}
    ~VhdImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t lba, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return open_ ? currentSize_ : 0; }

    bool IsOpen() const { return open_; }
    bool fixed() const { return fixed_; }
    uint32_t diskType() const { return diskType_; }
    uint64_t currentSize() const { return currentSize_; }
    // The parent's name from the dynamic header (up to its first NUL).
    const std::u16string& parentName() const { return parentName_; }
    // Which file is open (all zero when none).
    FileIdentity identity() const { return file_.Identity(); }

private:
    // Reads the dynamic header at position and its block table; false with why when they are unusable.
    bool ReadDynamicHeader(uint64_t position, std::string& why);
    int ReadFromNext(uint64_t lba, uint32_t sectors, uint8_t* out);

    VhdImageReader* next_;
    ImageFile file_;
    bool open_ = false;
    bool fixed_ = false;
    uint32_t diskType_ = 0;
    uint64_t currentSize_ = 0;
    uint64_t dataEnd_ = 0;  // a fixed disk's data ends where its footer begins
    uint32_t maxTableEntries_ = 0;
    uint32_t sectorsPerBlock_ = 0;
    uint32_t bitmapBytes_ = 0;
    uint32_t bitmapSectors_ = 0;
    std::vector<uint32_t> table_;
    std::vector<uint8_t> bitmap_;
    std::u16string parentName_;
};

// Where a differencing disk's parent is: the file named by parentName, looked
// for by its name in the child's folder (a relative name that stays inside
// that folder, else its last component). "" when no such regular file exists.
std::string FindVhdParentFile(const std::u16string& parentName, const std::string& childPath);

enum class VhdChainResult {
    Ready,             // not differencing, or every differencing disk of the chain has its parent opened
    Damaged,           // the child itself did not open as a VHD
    ParentNotFound,    // the parent's (or the parent's parent's) name is empty or names no file
    ParentCannotOpen,  // the parent could not be opened for reading
    ParentDamaged,     // the parent is not a readable VHD
    ParentLoops,       // a parent is the child or a disk that rests on it (the chain goes round)
    ChainTooDeep,      // the grandparent is differencing too: its parent would not be read
};
// Opens path in g_VhdReader and, for a differencing disk, its parent in
// g_VhdParentReader and, when the parent is differencing too, its grandparent
// in g_VhdGrandparentReader. Each file is opened (and its block table loaded)
// once: a parent that is the same file (device and inode) as a disk already
// in the chain is refused before it is opened. On Damaged and ParentDamaged,
// *why (when given) holds what the refusing reader said (empty for a file
// that is no VHD at all); on ParentNotFound, the last component of the name
// that found no file; on ParentLoops and ChainTooDeep, a sentence that names
// the files.
VhdChainResult OpenVhdChain(const std::string& path, std::string* why = nullptr);

}  // namespace velm
