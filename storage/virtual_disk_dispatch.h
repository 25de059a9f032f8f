#pragma once
// What ReadSectors calls for a virtual-disk source: the reader chosen by the
// source's virtual-disk type letter.
#include <cstdint>

namespace velm {

// Reads count 512-byte sectors of the open virtual disk; the reader's result
// (1 delivered, 0 not). Without a reader for type, zeros and 0.
int ReadVirtualDiskSectors(char type, uint64_t firstSector, uint32_t count, void* buffer);

}  // namespace velm
