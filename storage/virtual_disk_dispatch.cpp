#include "storage/virtual_disk_dispatch.h"

#include <cstring>

#include "storage/vdisk/virtual_disk.h"

namespace velm {

int ReadVirtualDiskSectors(char type, uint64_t firstSector, uint32_t count, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    VirtualDiskReader& reader = ReaderForType(type);
    const bool perSector = type == VirtualDiskQcow || type == VirtualDiskQed || type == VirtualDiskParallels ||
                           type == VirtualDiskVdi || type == VirtualDiskVhd || type == VirtualDiskVhdx;
    // The VMDK reader takes the whole request at once (in pieces whose byte
    // count a 32-bit size holds).
    if (!perSector) {
        constexpr uint32_t kMaxSectorsPerCall = 1u << 16;
        if (count <= kMaxSectorsPerCall) return reader.ReadAt(firstSector, count * 512u, out);
        int all = 1;
        for (uint32_t done = 0; done < count; done += kMaxSectorsPerCall) {
            const uint32_t n = count - done < kMaxSectorsPerCall ? count - done : kMaxSectorsPerCall;
            if (!reader.ReadAt(firstSector + done, n * 512u, out + static_cast<size_t>(done) * 512)) all = 0;
        }
        return all;
    }
    if (count == 0) return 0;
    // A sector number whose byte offset cannot be held is past every disk.
    if (firstSector > UINT64_MAX / 512 - count) {
        std::memset(out, 0, static_cast<size_t>(count) * 512u);
        return 0;
    }
    const bool bySector = ReaderTakesSectors(type);
    // 1 only when every sector was delivered.
    int result = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sector = firstSector + i;
        if (!reader.ReadAt(bySector ? sector : sector * 512, 512, out + static_cast<size_t>(i) * 512)) result = 0;
    }
    return result;
}

}  // namespace velm
