#pragma once
// VMDK virtual disks: descriptor files naming flat or sparse extents, the
// single "KDMV" sparse file with an embedded descriptor, and a raw ".vmdk"
// read as a flat disk. ReadAt takes a 512-byte sector number and is called
// once for a whole request.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "storage/vdisk/image_file.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

// One extent line of a descriptor.
struct SPLITTED_FILEPATH_SIZE {
    std::string path;  // the file name between the quotes, relative to the descriptor's folder
    std::string size;  // the extent's size in sectors, as written
    // Where a flat extent's data starts in its file, in sectors, as written
    // after the name ("" when the line has no offset: from the start).
    std::string offset;
};

class VmdkImageReader : public VirtualDiskReader {
public:
    ~VmdkImageReader() override { Close(); }
    ImageOpenResult Open(std::string& status, const std::string& path) override;
    int ReadAt(uint64_t lba, uint32_t size, void* buffer) override;
    void Close() override;
    uint64_t DiskBytes() const override { return opened_ ? std::min<uint64_t>(capacity_, UINT64_MAX / 512) * 512 : 0; }

    void ParseDescriptor(uint64_t start, uint64_t end);
    bool CheckGrainDirectory();
    struct GrainPlace {
        uint64_t directoryIndex = 0;
        uint64_t tableIndex = 0;
        uint64_t sectorInGrain = 0;
    };
    GrainPlace LocateGrain(uint64_t sector) const;
    // The grain's sector position in the file (0: unallocated); false when the
    // tables cannot be read.
    bool ReadGrainTableEntry(uint64_t directoryIndex, uint64_t tableIndex, uint32_t& grain);

    // After an Open that reported "Damaged" (or refused a sparse header
    // without descriptor): why, and when it was an extent file that is not in
    // the descriptor's folder, its name as the descriptor writes it ("" otherwise).
    const std::string& damage() const { return damage_; }
    const std::string& missingExtent() const { return missingExtent_; }

    const std::string& createType() const { return createType_; }
    const std::vector<SPLITTED_FILEPATH_SIZE>& extents() const { return extents_; }
    // The folder the extents' names are read in.
    const std::string& descriptorFolder() const { return descriptorFolder_; }
    uint64_t capacity() const { return capacity_; }

    // Limits on what a descriptor may make the reader keep.
    static constexpr size_t kMaxLineBytes = 64 * 1024;
    static constexpr size_t kMaxExtents = 65536;

private:
    struct SparseHeader {
        uint32_t flags = 0;
        uint64_t capacity = 0;
        uint64_t grainSize = 0;
        uint64_t descriptorOffset = 0;
        uint64_t descriptorSize = 0;
        uint32_t numGTEsPerGT = 0;
        uint64_t rgdOffset = 0;
        uint64_t gdOffset = 0;
    };
    enum class ExtentCheck { Usable, InUse, Unusable };
    // Every extent of a descriptor is in its folder, can be opened, and holds
    // the sectors the descriptor gives it (a sparse one through grain tables
    // that map them).
    ExtentCheck CheckExtents(bool sparse);
    // The open sparse file's header can map sectors through its chosen grain
    // directory; damage_ says why not (name: the file, for the text).
    bool GrainTablesMap(uint64_t sectors, const std::string& name);
    // The open flat extent index holds sectors from its offset on; damage_
    // says why not.
    bool FlatExtentHolds(size_t index, uint64_t sectors);
    bool ReadSparseHeader();
    bool OpenExtent(size_t index, bool sparse);
    int ReadSparse(uint64_t sector, uint64_t count, uint8_t* out);
    // The reads of the descriptor shapes: "twoGbMaxExtentSparse" through each
    // extent's grain tables, "twoGbMaxExtentFlat" from each extent's data,
    // and "monolithicFlat", "vmfs" (their extents) and "flat" (the raw file).
    int ReadSplitSparse(uint64_t lba, uint64_t count, uint8_t* out);
    int ReadSplitFlat(uint64_t lba, uint64_t count, uint8_t* out);
    int ReadFlat(uint64_t lba, uint64_t count, uint8_t* out);
    // The extents a request spans, each read in turn (found by their own
    // sizes, so extents of different sizes read right too).
    int ReadAcrossExtents(uint64_t lba, uint64_t count, uint8_t* out, bool sparse);
    void HandleLine(const std::string& line);
    // Closes the file or extent in use; the image stays open.
    void CloseFile();

    ImageFile file_;
    std::array<uint8_t, 512> headerCopy_{};
    SparseHeader header_;
    bool headerUsable_ = false;
    uint64_t chosenDirectory_ = 0;
    std::string createType_;
    std::string damage_;
    std::string missingExtent_;
    std::vector<SPLITTED_FILEPATH_SIZE> extents_;
    std::vector<uint64_t> extentStarts_;   // first sector of each extent, plus the end
    std::vector<uint64_t> extentOffsets_;  // where each flat extent's data starts in its file, in sectors
    std::string descriptorFolder_;
    uint64_t capacity_ = 0;
    bool opened_ = false;
    long currentExtent_ = -1;  // the extent whose file is open in file_, -1 for the image itself
};

}  // namespace velm
