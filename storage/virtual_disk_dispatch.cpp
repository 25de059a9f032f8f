#include "storage/virtual_disk_dispatch.h"

#include <cstring>

namespace velm {

int ReadVirtualDiskSectors(char type, uint64_t firstSector, uint32_t count, void* buffer) {
    // No virtual-disk reader is built yet: nothing is delivered.
    (void)type;
    (void)firstSector;
    std::memset(buffer, 0, static_cast<size_t>(count) * 512u);
    return 0;
}

}  // namespace velm
