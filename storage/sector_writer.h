#pragma once
// The only writes the program makes to raw storage: imaged sectors into the
// open image file or onto the target disk.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/file.h"

namespace velm {

// Writes count sectors at sector position: into imageFd when g_ImageToDisk is
// 0, else onto the disk g_DevicePathTable[g_ImageTargetDisk]. 1 when every
// byte was written, else 0.
int WriteImageSectors(const void* buffer, uint32_t count, uint64_t position, int imageFd);
// Writes count sectors to a device (never the source's disk, a mounted disk or
// the system disk), 40 at a time, flushed before it returns. 1 when every
// sector was written and flushed, else 0.
int WriteSectors(const char* devicePath, uint64_t firstSector, uint32_t count, const void* buffer);
// Writes count sectors onto an open target device, 40 at a time (a failed
// piece again sector by sector), without flushing. 1 when every sector was
// written, else 0.
int WriteDeviceSectors(BlockDevice& device, uint64_t firstSector, uint32_t count, const void* buffer);
// Creates an image piece for writing (0644, never through a symbolic link);
// -1 on failure. A file found there that is one of sourceFiles is left as it
// is (errno EPERM): the source is never cut, whatever name it goes by.
int CreateImageFile(const std::string& path, const std::vector<FileIdentity>& sourceFiles = {});
// Flushes and closes an image piece; false when any of it failed.
bool FinishImageFile(int fd);

}  // namespace velm
