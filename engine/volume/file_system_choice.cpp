/*
 * Makes a found file system the selected volume. FoundFileSystem walks g_FileSystemListHead to
 * candidate n. FatSearchWindowOf decides whether a FAT candidate without a first FAT still needs
 * its FATs located, FindFatPositions scans that window, and StoreFatPositions writes the result
 * back into the candidate. ApplyFoundFileSystem then copies the candidate into
 * g_SelectedVolumeGeometry. SelectFoundFileSystem runs these in that order; once fat1Start is set,
 * a later selection gets an empty window and reads nothing.
 */
#include "engine/volume/file_system_choice.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/volume/volume_geometry.h"
#include "platform/file.h"
#include "platform/worker.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {

namespace {
// Sectors per read of the FAT search: the FAT32 window is 30,000 sectors.
constexpr uint32_t kFatSearchBlockSectors = 256;
}  // namespace

FileSystemCandidate* FoundFileSystem(int n) {
    // Counting starts at 1, so n = 1 is the list head; n of 0 or less, or past the list's end,
    // gives null.
    int k = 1;
    for (FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next, ++k)
        if (k == n) return fs;
    return nullptr;
}

std::u16string FoundFileSystemText(int n) {
    const FileSystemCandidate* fs = FoundFileSystem(n);
    const std::string number = std::to_string(n);
    std::u16string text = u"File System " + std::u16string(number.begin(), number.end()) + u" - ";
    if (g_SourceFileSystem.IsNtfs() || !fs) return text + u"NTFS";
    return text + std::u16string(fs->typeName);
}

FatSearchWindow FatSearchWindowOf(const FileSystemCandidate& fs) {
    FatSearchWindow w;
    if (g_SourceFileSystem.IsNtfs() || fs.fat1Start != 0) return w;
    w.type = ParseFileSystemKind(fs.typeName);
    uint32_t back = 0;
    if (w.type == FileSystemKind::Fat16)
        back = 550;
    else if (w.type == FileSystemKind::Fat32)
        back = 30000;
    else
        return w;
    const uint32_t zero = fs.clusterZeroSector;
    // When cluster zero lies within the back distance the window starts at sector 63: a FAT32
    // candidate with cluster zero at 20,000 searches [63, 20,000), one at 40,000 searches [10,000,
    // 40,000); cluster zero at 63 or below leaves it empty.
    w.from = zero > back ? zero - back : 63;
    w.to = zero;
    return w;
}

FatPositions FindFatPositions(const FatSearchWindow& window) {
    FatPositions found;
    if (window.Empty()) return found;
    const uint32_t bytes = SourceSectorSize();
    IoBuffer block(size_t(kFatSearchBlockSectors) * bytes);
    int count = 0;
    // The window is read 256 sectors at a time, the last block shorter: a 550-sector FAT16 window
    // reads 256, 256, then 38, and reading stops after the second match.
    for (uint32_t s = window.from; s < window.to && count < 2;) {
        CheckInWorker();
        const uint32_t n = std::min(kFatSearchBlockSectors, window.to - s);
        // A read that fails leaves nothing of the block before it behind.
        block.Zero();
        ReadSectors(SelectedDevicePath(), s, n, block.data());
        for (uint32_t i = 0; i < n && count < 2; ++i) {
            const uint8_t* p = block.data() + size_t(i) * bytes;
            // count++ == 0 sends the first match to fat1 and the second to fat2.
            if (p[0] == 0xF8 && p[1] == 0xFF && p[2] == 0xFF) (count++ == 0 ? found.fat1 : found.fat2) = s + i;
        }
        s += n;
    }
    return found;
}

void StoreFatPositions(FileSystemCandidate& fs, const FatSearchWindow& window, const FatPositions& found) {
    // Nothing found leaves fat1Start at 0, so the candidate keeps a window and a later selection
    // searches again.
    if (found.fat1 == 0) return;
    fs.fat1Start = found.fat1;
    if (found.fat2 == 0) return;
    fs.fat2Start = found.fat2;
    // FATs found at 1,000 and 1,250 give 250 sectors per FAT and, on FAT16, a root at sector
    // 1,500.
    fs.sectorsPerFat = found.fat2 - found.fat1;
    fs.rootDirectory = window.type == FileSystemKind::Fat32 ? 2 : fs.fat2Start + fs.sectorsPerFat;
}

void ApplyFoundFileSystem(FileSystemCandidate& fs) {
    VolumeGeometry& g = g_SelectedVolumeGeometry;
    if (g_SourceFileSystem.IsNtfs()) {
        g.sectorsPerCluster = fs.sectorsPerCluster;
        g.dataBaseSector = uint32_t(fs.startSector);
        g.mftRecordSectors = fs.mftRecordSectors;
        g.indexRecordSectors = fs.indexRecordSectors;
        return;
    }
    g.dataBaseSector = fs.clusterZeroSector;
    g_SourceFileSystem = fs.typeName;
    const bool fat16 = g_SourceFileSystem.Kind() == FileSystemKind::Fat16;
    g.fat1Start = fs.fat1Start;
    g.reservedSectors = fs.reservedSectors;
    g.rootDirSectors = fs.rootDirSectors == 0 && fat16 ? 32 : fs.rootDirSectors;
    g.rootDirectory = fs.rootDirectory == 0 ? 2 : fs.rootDirectory;
    g.fat2Start = fs.fat2Start;
    g.sectorsPerCluster = fs.sectorsPerCluster;
    g.sectorsPerFat = fs.sectorsPerFat;
    // Missing bounds are filled in the candidate itself: the end from the source's end sector (a
    // negative one read as 0), the start from cluster zero.
    if (fs.endSector == 0) fs.endSector = uint64_t(std::max<int64_t>(0, g_SourceEndSector.load()));
    if (fs.startSector == 0) fs.startSector = fs.clusterZeroSector;
}

bool SelectFoundFileSystem(int n) {
    FileSystemCandidate* fs = FoundFileSystem(n);
    if (!fs) return false;
    const FatSearchWindow window = FatSearchWindowOf(*fs);
    if (!window.Empty()) StoreFatPositions(*fs, window, FindFatPositions(window));
    ApplyFoundFileSystem(*fs);
    return true;
}

}  // namespace velm
