/*
 * Opens VHDX disks that are not differencing. It checks the file identifier, picks the current of
 * two headers, finds the BAT and metadata regions and reads the metadata items. It then loads only
 * the BAT entries that the virtual size needs. The parsed layout lives in g_VhdxContext, and the
 * log and region extents live in g_VhdxRegionList. Close clears both globals, so one VHDX is open
 * at a time. ReadAt maps 512-byte sectors through the BAT in bytes and reads only fully present
 * blocks.
 */
#include "storage/vdisk/vhdx_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/allocation_failure.h"
#include "storage/byte_order.h"
#include "storage/vdisk/table_load.h"

namespace velm {

// The state is defined before the reader, so that it outlives the reader's
// destructor at the program's end.
std::unique_ptr<VhdxContext> g_VhdxContext;
// Each entry holds a start and an end (start plus length). The current header's log comes first,
// then every region-table entry, known or not.
std::vector<VhdxRange> g_VhdxRegionList;
VhdxImageReader g_VhdxReader;

namespace {

using Guid = std::array<uint8_t, 16>;

// A GUID's on-disk bytes: the first three groups little-endian, the rest as written.
constexpr Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    // For example, a = 0x11223344 gives the bytes 44 33 22 11, while d is stored most significant
    // byte first.
    Guid g{};
    for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(a >> (8 * i));
    for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<uint8_t>(b >> (8 * i));
    for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<uint8_t>(c >> (8 * i));
    for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
    return g;
}

constexpr Guid kBatRegion = MakeGuid(0x2DC27766, 0xF623, 0x4200, 0x9D64115E9BFD4A08ull);
constexpr Guid kMetadataRegion = MakeGuid(0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE575F050F886Eull);

// The order indexes kItems and kItemNames. Open requires every item before ParentLocator, so
// ParentLocator must stay last before kItemCount.
enum Item {
    FileParameters,
    VirtualDiskSize,
    VirtualDiskId,
    LogicalSectorSize,
    PhysicalSectorSize,
    ParentLocator,
    kItemCount
};
constexpr Guid kItems[kItemCount] = {
    MakeGuid(0xCAA16737, 0xFA36, 0x4D43, 0xB3B633F0AA44E76Bull),
    MakeGuid(0x2FA54224, 0xCD1B, 0x4876, 0xB2115DBED83BF4B8ull),
    MakeGuid(0xBECA12AB, 0xB2E6, 0x4523, 0x93EFC309E000C746ull),
    MakeGuid(0x8141BF1D, 0xA96F, 0x4709, 0xBA47F233A8FAAB5Full),
    MakeGuid(0xCDA348C7, 0x445D, 0x4471, 0x9CC9E9885251C556ull),
    MakeGuid(0xA8D35F2D, 0xB30B, 0x454D, 0xABF7D3D84834AB0Cull),
};

const char* const kItemNames[kItemCount] = {"File Parameters",     "Virtual Disk Size",    "Virtual Disk ID",
                                            "Logical Sector Size", "Physical Sector Size", "Parent Locator"};

bool SameGuid(const uint8_t* p, const Guid& g) { return std::memcmp(p, g.data(), 16) == 0; }

// The two headers and the region table sit at 64, 128 and 192 KiB. kTableBytes is the 64 KiB read
// for the region table and again for the metadata table.
constexpr uint64_t kHeader1 = 0x10000;
constexpr uint64_t kHeader2 = 0x20000;
constexpr uint64_t kRegionTable = 0x30000;
constexpr uint32_t kTableBytes = 65536;
// These masks are tested on a region entry's flags, a metadata entry's flags and the File
// Parameters flags, in that order.
constexpr uint32_t kRegionRequired = 1u << 0;
constexpr uint32_t kItemRequired = 1u << 2;
constexpr uint32_t kHasParent = 1u << 1;

// The state is the low three bits of a BAT entry. Only FullyPresent blocks are read from the file.
enum BlockState : uint32_t {
    NotPresent = 0,
    Undefined = 1,
    Zero = 2,
    Unmapped = 3,
    Reserved4 = 4,
    Reserved5 = 5,
    FullyPresent = 6,
    PartiallyPresent = 7
};

// A header is valid when it starts with "head" and its little-endian 16-bit version at byte 66 is
// 1.
bool ValidHeader(const uint8_t* h) { return std::memcmp(h, "head", 4) == 0 && LoadLE16(h + 66) == 1; }

// A region-list node that cannot be had ends the program, as every failed
// allocation while building the program's lists does.
void AppendRegion(uint64_t start, uint64_t length) {
    try {
        g_VhdxRegionList.push_back({start, start + length});
    } catch (const std::bad_alloc&) {
        EndOnAllocationFailure(kOutOfMemoryText, true);
    }
}

}  // namespace

// Open calls this first, so each open starts with no context, an empty region list and zero
// virtual sectors.
void VhdxImageReader::Close() {
    g_VhdxContext.reset();
    file_.Close();
    g_VhdxRegionList.clear();
    open_ = false;
    virtualSectors_ = 0;
}

ImageOpenResult VhdxImageReader::Open(std::string& status, const std::string& path) {
    Close();
    if (!file_.Open(path)) return CannotOpen;
    // The context exists from here on, even when the file proves not to be VHDX. open_ stays false
    // until the BAT loads.
    g_VhdxContext = std::make_unique<VhdxContext>();
    VhdxContext& c = *g_VhdxContext;

    uint8_t id[10];
    if (!file_.ReadExact(0, id, sizeof id) || std::memcmp(id, "vhdxfile", 8) != 0) return NotThisFormat;

    std::vector<uint8_t> h1(4096), h2(4096);
    auto refuse = [&](std::string why) { return Refuse(status, "VHDX " + std::move(why)); };
    if (!file_.ReadExact(kHeader1, h1.data(), h1.size()) || !file_.ReadExact(kHeader2, h2.data(), h2.size()))
        return refuse("headers: the two headers at 64 KiB and 128 KiB cannot be read");
    const bool valid1 = ValidHeader(h1.data()), valid2 = ValidHeader(h2.data());
    if (!valid1 && !valid2) return refuse("headers: neither header has the Signature \"head\" and Version 1");
    // Only the first 80 bytes of each header are kept, so the equality test below compares those
    // bytes alone.
    std::memcpy(c.headers[0].data(), h1.data(), 80);
    std::memcpy(c.headers[1].data(), h2.data(), 80);
    if (valid1 && valid2) {
        const uint64_t seq1 = LoadLE64(h1.data() + 8), seq2 = LoadLE64(h2.data() + 8);
        // The higher SequenceNumber wins; for example, 5 and 7 pick the second header. Equal
        // numbers are accepted only if the kept bytes match, and then the first header is used.
        if (seq1 == seq2) {
            if (c.headers[0] != c.headers[1])
                return refuse("headers: both have SequenceNumber " + std::to_string(seq1) + " but differ");
            c.currentHeader = 0;
        } else {
            c.currentHeader = seq2 > seq1 ? 1 : 0;
        }
    } else {
        c.currentHeader = valid1 ? 0 : 1;
    }
    const uint8_t* current = c.currentHeader == 0 ? h1.data() : h2.data();
    const uint64_t logOffset = LoadLE64(current + 72);
    AppendRegion(logOffset, LoadLE32(current + 68));

    std::vector<uint8_t> table(kTableBytes);
    if (!file_.ReadExact(kRegionTable, table.data(), table.size()))
        return refuse("region table: the table at 192 KiB cannot be read");
    const uint32_t regions = LoadLE32(table.data() + 8);
    if (std::memcmp(table.data(), "regi", 4) != 0) return refuse("region table: no Signature \"regi\"");
    // With at most 2047 entries of 32 bytes from byte 16, the last entry ends at 16 + 2047 * 32 =
    // 65520, inside the 64 KiB read.
    if (regions < 1 || regions > 2047)
        return refuse("region table: EntryCount " + std::to_string(regions) + " is outside 1..2047");
    bool haveBat = false, haveMetadata = false;
    for (uint32_t i = 0; i < regions; ++i) {
        const uint8_t* e = table.data() + 16 + static_cast<size_t>(i) * 32;
        const uint64_t offset = LoadLE64(e + 16);
        const uint32_t length = LoadLE32(e + 24);
        const uint32_t flags = LoadLE32(e + 28);
        // Entries are appended before the checks, so a refused table can leave extents in the list
        // until the next Close.
        AppendRegion(offset, length);
        if (SameGuid(e, kBatRegion)) {
            if (haveBat) return refuse("region table: the BAT region is listed twice");
            haveBat = true;
            c.batOffset = offset;
            c.batLength = length;
        } else if (SameGuid(e, kMetadataRegion)) {
            if (haveMetadata) return refuse("region table: the metadata region is listed twice");
            haveMetadata = true;
            c.metadataOffset = offset;
            c.metadataLength = length;
        } else if (flags & kRegionRequired) {
            return refuse("region table: an unknown region is marked Required");
        }
    }
    if (!haveBat) return refuse("region table: no BAT region");
    if (!haveMetadata) return refuse("region table: no metadata region");

    if (!file_.ReadExact(c.metadataOffset, table.data(), table.size()))
        return refuse("metadata region: its table cannot be read");
    const uint32_t items = LoadLE16(table.data() + 10);
    if (std::memcmp(table.data(), "metadata", 8) != 0) return refuse("metadata table: no Signature \"metadata\"");
    // Entries are 32 bytes from byte 32, so this bound keeps the last one inside the buffer: 32 +
    // 2047 * 32 = 65536.
    if (items >= 2048) return refuse("metadata table: EntryCount " + std::to_string(items) + " is 2048 or more");
    bool found[kItemCount] = {};
    uint32_t itemOffset[kItemCount] = {};
    for (uint32_t i = 0; i < items; ++i) {
        const uint8_t* e = table.data() + 32 + static_cast<size_t>(i) * 32;
        int which = -1;
        for (int k = 0; k < kItemCount; ++k)
            if (SameGuid(e, kItems[k])) which = k;
        if (which < 0) {
            if (LoadLE32(e + 24) & kItemRequired) return refuse("metadata table: an unknown item is marked IsRequired");
            continue;
        }
        if (found[which]) return refuse(std::string("metadata table: ") + kItemNames[which] + " is listed twice");
        found[which] = true;
        itemOffset[which] = LoadLE32(e + 16);
    }
    // A Parent Locator is refused outright, before the required items are checked.
    if (found[ParentLocator]) return refuse("metadata: a Parent Locator (differencing disks are not read)");
    for (int k = 0; k < ParentLocator; ++k)
        if (!found[k]) return refuse(std::string("metadata: no ") + kItemNames[k]);

    // Item values lie inside the metadata region.
    auto readItem = [&](Item item, void* value, uint32_t bytes) {
        return RangeInside(itemOffset[item], bytes, c.metadataLength) &&
               file_.ReadExact(c.metadataOffset + itemOffset[item], value, bytes);
    };
    auto unreadable = [&](Item item) {
        return refuse(std::string("metadata: ") + kItemNames[item] + " lies outside the metadata region");
    };
    uint8_t v[8];
    if (!readItem(FileParameters, v, 8)) return unreadable(FileParameters);
    c.blockSize = LoadLE32(v);
    c.fileParameterFlags = LoadLE32(v + 4);
    if (c.fileParameterFlags & kHasParent)
        return refuse("File Parameters: HasParent is set (differencing disks are not read)");
    if (!readItem(VirtualDiskSize, v, 8)) return unreadable(VirtualDiskSize);
    c.virtualDiskSize = LoadLE64(v);
    if (!readItem(LogicalSectorSize, v, 4)) return unreadable(LogicalSectorSize);
    c.logicalSectorSize = LoadLE32(v);
    if (!readItem(PhysicalSectorSize, v, 4)) return unreadable(PhysicalSectorSize);
    c.physicalSectorSize = LoadLE32(v);

    if (c.blockSize < (1u << 20) || c.blockSize > (256u << 20) || !IsPowerOfTwo(c.blockSize))
        return refuse("File Parameters: BlockSize " + std::to_string(c.blockSize) +
                      " is no power of two from 1 MiB to 256 MiB");
    if (c.logicalSectorSize != 512 && c.logicalSectorSize != 4096)
        return refuse("Logical Sector Size " + std::to_string(c.logicalSectorSize) + " is neither 512 nor 4096");
    // For 512-byte logical sectors and 32 MiB blocks, this gives 65536 sectors per block and a
    // chunk ratio of 2^23 * 512 / 2^25 = 128.
    c.sectorsPerBlock = c.blockSize / c.logicalSectorSize;
    c.chunkRatio = ((1ull << 23) * c.logicalSectorSize) / c.blockSize;
    if (!IsPowerOfTwo(c.sectorsPerBlock) || !IsPowerOfTwo(c.chunkRatio))
        return refuse("File Parameters: BlockSize " + std::to_string(c.blockSize) + " gives no whole chunk ratio");
    c.blockSizeLog2 = Log2OfPowerOfTwo(c.blockSize);
    c.sectorsPerBlockLog2 = Log2OfPowerOfTwo(c.sectorsPerBlock);
    c.chunkRatioLog2 = Log2OfPowerOfTwo(c.chunkRatio);
    c.logicalSectorSizeLog2 = Log2OfPowerOfTwo(c.logicalSectorSize);

    virtualSectors_ = c.virtualDiskSize / c.logicalSectorSize;
    // This rounds up: a 10 MiB disk with 4 MiB blocks needs 3 data blocks.
    const uint64_t dataBlocks = c.virtualDiskSize / c.blockSize + (c.virtualDiskSize % c.blockSize != 0 ? 1 : 0);
    // One sector-bitmap entry follows each chunk of chunkRatio data entries. With ratio 128, 300
    // data blocks need 300 + 299 / 128 = 302 entries.
    c.batEntryCount = dataBlocks == 0 ? 0 : dataBlocks + (dataBlocks - 1) / c.chunkRatio;
    if (c.batLength / 8 < c.batEntryCount)
        return refuse("BAT region: Length " + std::to_string(c.batLength) + " holds fewer than the " +
                      std::to_string(c.batEntryCount) + " entries of the Virtual Disk Size");
    if (!RangeInside(c.batOffset, c.batLength, file_.Size()))
        return refuse("BAT region: FileOffset " + std::to_string(c.batOffset) + " lies outside the file");
    // Only the entries that the virtual size needs are kept.
    if (const TableLoad loaded = LoadTable(file_, c.batOffset, c.batEntryCount, c.bat, LoadLE64);
        loaded != TableLoad::Loaded)
        return refuse("BAT region: the " + std::to_string(c.batEntryCount) + " entries of the Virtual Disk Size" +
                      TableLoadFailure(loaded));
    open_ = true;
    return Opened;
}

uint64_t VhdxImageReader::DiskBytes() const { return open_ && g_VhdxContext ? g_VhdxContext->virtualDiskSize : 0; }

int VhdxImageReader::ReadAt(uint64_t lba, uint32_t size, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // whole is size rounded down to 512. The remainder is zeroed here, since only whole sectors
    // are read.
    const uint32_t whole = size / 512 * 512;
    if (size > whole) std::memset(out + whole, 0, size - whole);
    if (open_ && g_VhdxContext) return ReadVhdxSectors(*g_VhdxContext, lba, size / 512, out);
    std::memset(out, 0, whole);
    return 0;
}

// The caller's sectors are always 512 bytes, whatever the image's logical
// sector size: positions are worked out in bytes. What is not delivered is
// zeros.
int VhdxImageReader::ReadVhdxSectors(VhdxContext& c, uint64_t lba, uint64_t sectors, uint8_t* out) {
    uint64_t at = lba * 512;
    uint64_t left = sectors * 512;
    // Any range that reaches past the virtual size is refused whole. With a 1 MiB disk, lba 2047
    // and 2 sectors end at 1049088, so the buffer is zeroed and 0 is returned.
    if (lba > UINT64_MAX / 512 || !RangeInside(at, left, c.virtualDiskSize)) {
        std::memset(out, 0, static_cast<size_t>(left));
        return 0;
    }
    int result = 1;
    while (left > 0) {
        // blockSize is a power of two, so the shift and the mask split the position into a block
        // and an offset within it.
        const uint64_t block = at >> c.blockSizeLog2;
        const uint64_t inBlock = at & (c.blockSize - 1);
        const uint64_t run = std::min<uint64_t>(left, c.blockSize - inBlock);
        // This skips the interleaved bitmap entries. With ratio 128, block 127 is entry 127, block
        // 128 is entry 129 and block 130 is entry 131.
        const uint64_t index = block + (block >> c.chunkRatioLog2);
        // An index past the loaded entries is taken as 0, which reads as zeros and fails below.
        const uint64_t entry = index < c.batEntryCount ? c.bat[index] : 0;
        const uint32_t state = static_cast<uint32_t>(entry & 7);
        // The file offset is the entry with its low 20 bits cleared, a multiple of 1 MiB. Entry
        // 0x300006 reads from 0x300000 plus the offset in the block.
        if (index < c.batEntryCount && state == FullyPresent) {
            // A short read leaves zeros after what it read.
            if (!file_.ReadExact((entry & ~0xFFFFFull) + inBlock, out, run)) result = 0;
        } else {
            // Not present, undefined, zero or unmapped: zeros, without a read.
            // A block only partly present, or of a reserved state, is not read.
            std::memset(out, 0, static_cast<size_t>(run));
            // Only a missing entry, Reserved4 or PartiallyPresent marks failure; the other states
            // count as read.
            if (index >= c.batEntryCount || state == Reserved4 || state == PartiallyPresent) result = 0;
        }
        at += run;
        out += run;
        left -= run;
    }
    return result;
}

}  // namespace velm
