/*
 * Resets the global source and image-to-disk state, the device path table and the open device
 * handle, both on construction and again on destruction. A test that sets any of them therefore
 * leaves the next test at the start values.
 */
#pragma once
// Puts the selected-source state back to its start values around a test.
#include "platform/devices.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm::test {

struct SourceGuard {
    SourceGuard() { Reset(); }
    ~SourceGuard() { Reset(); }
    static void Reset() {
        ResetDevicePathTable();
        g_SelectedDevice = 0;
        g_BytesPerSector = 512;
        g_SourceStartSector = 0;
        g_SourceEndSector = 0;
        g_SourceIsVirtualDisk = 0;
        g_VirtualDiskType = VirtualDiskNone;
        g_SourceIsDiskImage = 0;
        g_DiskImageSplit = 0;
        g_DiskImageFolder.clear();
        g_SourceName.clear();
        g_BadSectorDecision = BadSectorRetry;
        g_ImageToDisk = 0;
        g_ImageTargetDisk = 0;
        CloseDeviceHandle();
    }
};

}  // namespace velm::test
