#pragma once
// Partition discovery: finds the FAT16, FAT32 and NTFS partitions of one disk
// (a master boot record with its extended chain, a GUID partition table, or a
// lone volume without a table) and records them in that disk's table. The
// device tree adds its items through a callback, so discovery runs without
// any widget.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/found/found_lists.h"

namespace velm {

constexpr int kPartitionTableDisks = 26;
constexpr int kPartitionNameSlots = 26;  // a disk records at most this many partitions
constexpr int kPartitionEntrySlots = 50;

struct PartitionEntry {
    uint32_t index;           // 0-based number
    TreeItemHandle treeItem;  // when items were added
    uint32_t startSector;     // absolute on the disk
    uint32_t endSector;       // the sector after the end (NTFS: start + the boot sector's total)
};

struct DiskPartitionTable {
    uint32_t partitionCount = 0;
    std::u16string fileSystemNames[kPartitionNameSlots];  // "FAT16", "FAT32", "NTFS"
    PartitionEntry entries[kPartitionEntrySlots] = {};
};

extern DiskPartitionTable g_DiskPartitionTables[kPartitionTableDisks];

// Something discovery found but could not record.
enum class PartitionProblem {
    BeyondAddressRange,    // a partition starts or ends beyond 2^32 sectors
    BeyondDiskEnd,         // a partition starts or ends past the disk's last sector
    TableFull,             // more recognised partitions than the table holds
    ExtendedChainLoop,     // an extended boot record leads back to an earlier one
    ExtendedChainTooLong,  // the chain goes on past the records discovery follows
    GptEntriesCut,         // the GPT announces more entry bytes than discovery reads
};
struct PartitionNote {
    PartitionProblem problem;
    uint64_t sector;  // the partition's first sector, or the record concerned
};

struct PartitionScanHooks {
    // Adds the tree item of partition `number` (0-based) of disk with `text`
    // under the disk's item; returns its handle.
    std::function<TreeItemHandle(int disk, uint32_t number, const std::u16string& text)> addItem;
    std::function<void(const PartitionNote&)> note;
};

// "Partition - " + number + 1 + " ( " + name + " )".
std::u16string PartitionItemText(uint32_t number, const std::u16string& fileSystemName);

// Reads sector firstSector of disk `disk` (its path DevicePathOfIndex(disk))
// as a master boot record or lone boot sector and records what it finds in
// g_DiskPartitionTables[disk]; with addItems non-zero, adds tree items
// through hooks->addItem. Returns 1 when the sector carries a boot signature
// (the table then holds exactly what was found), else 0 (table unchanged).
int ScanPartitions(int disk, uint32_t firstSector, int addItems, const PartitionScanHooks* hooks = nullptr);

// The most GPT entry bytes discovery reads (8192 entries of 128 bytes), and
// the most extended boot records it follows.
constexpr uint32_t kMaxGptEntryBytes = 1u << 20;
constexpr int kMaxExtendedRecords = 256;

}  // namespace velm
