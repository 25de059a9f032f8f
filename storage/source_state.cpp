/*
 * Defines the program-wide source selection and the device path table, filling the table with the
 * default physical-drive paths while this file's statics are initialized. Other code sets these
 * values and reads them, and every device path lookup goes through a bounds check on the index.
 */
#include "storage/source_state.h"

#include <cstdio>
#include <cstring>

namespace velm {

char g_DevicePathTable[kDevicePathCount][kDevicePathBytes];
std::atomic<int> g_SelectedDevice{0};
std::atomic<int> g_BytesPerSector{512};
std::atomic<int64_t> g_SourceStartSector{0};
std::atomic<int64_t> g_SourceEndSector{0};
std::atomic<int> g_SourceIsVirtualDisk{0};
std::atomic<char> g_VirtualDiskType{VirtualDiskNone};
std::atomic<int> g_SourceIsDiskImage{0};
std::atomic<int> g_DiskImageSplit{0};
std::string g_DiskImageFolder;
std::u16string g_SourceName;
std::atomic<int> g_BadSectorDecision{BadSectorRetry};
std::atomic<char> g_SourceDriveLetter{0};
std::atomic<int> g_ImageToDisk{0};
std::atomic<int> g_ImageTargetDisk{0};

namespace {
// Its constructor calls ResetDevicePathTable while this file's statics are initialized, so the
// table holds its default paths before anything sets an entry.
struct TableInit {
    TableInit() { ResetDevicePathTable(); }
} g_tableInit;
}  // namespace

void ResetDevicePathTable() {
    for (int i = 0; i < kDevicePathCount; ++i)
        std::snprintf(g_DevicePathTable[i], kDevicePathBytes, "\\\\.\\PhysicalDrive%d", i);
}

void SetDevicePath(int index, const std::string& path) {
    if (index < 0 || index >= kDevicePathCount) return;
    // snprintf cuts a longer path to kDevicePathBytes - 1 characters and keeps the entry
    // NUL-terminated.
    std::snprintf(g_DevicePathTable[index], kDevicePathBytes, "%s", path.c_str());
}

const char* DevicePathOfIndex(int index) {
    // An index the table does not hold names no device: reading another
    // disk in its place would recover another disk's data.
    if (index < 0 || index >= kDevicePathCount) return "";
    return g_DevicePathTable[index];
}

const char* SelectedDevicePath() { return DevicePathOfIndex(g_SelectedDevice.load()); }

uint32_t SourceSectorSize() {
    int b = g_BytesPerSector.load();
    // Example: 4096 is kept, while 520, 0 or 131072 each give 512.
    return (b >= 512 && b <= 65536 && b % 512 == 0) ? static_cast<uint32_t>(b) : 512u;
}

}  // namespace velm
