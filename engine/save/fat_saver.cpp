#include "engine/save/fat_saver.h"

#include <algorithm>

#include "engine/save/recovery_filter.h"
#include "engine/save/file_copy.h"
#include "engine/save/names.h"
#include "engine/save/state.h"

namespace velm {
namespace {

uint32_t ExpectedClusters(const FatLayout& layout, uint32_t size) {
    uint64_t clusterBytes = uint64_t(layout.sectorsPerCluster) * layout.sectorSize;
    if (clusterBytes == 0) return 0;
    return static_cast<uint32_t>((uint64_t(size) + clusterBytes - 1) / clusterBytes);
}

std::vector<SectorExtent> ClusterExtents(const FatLayout& layout, const std::vector<uint32_t>& clusters) {
    std::vector<SectorExtent> extents;
    for (uint32_t cluster : clusters) {
        uint64_t sector = layout.ClusterSector(cluster);
        if (!extents.empty() && extents.back().start + extents.back().count == sector)
            extents.back().count += layout.sectorsPerCluster;
        else
            extents.push_back({sector, layout.sectorsPerCluster, false});
    }
    return extents;
}

}  // namespace

std::vector<uint32_t> BuildSaveFatChain(const FatLayout& layout, uint32_t firstCluster, uint32_t fatStart,
                                        uint32_t expectedClusters) {
    if (expectedClusters == 0 || fatStart == 0 || layout.type == FatType::None) return {firstCluster};
    FatLayout fat = layout;
    fat.fat1Start = fatStart;
    return ReadFatChain(fat, firstCluster, expectedClusters + 1);
}

std::vector<uint32_t> SaveFatClusters(const FatSaveSource& source, uint32_t firstCluster, uint32_t size) {
    const FatLayout& layout = source.layout;
    // A first cluster outside the data area holds nothing of the file.
    if (!layout.IsDataCluster(firstCluster)) return {};
    uint32_t expected = ExpectedClusters(layout, size);
    auto accepted = [&](uint32_t fatStart, std::vector<uint32_t>& chain) {
        chain = BuildSaveFatChain(layout, firstCluster, fatStart, expected);
        return chain.size() == expected;
    };
    std::vector<uint32_t> chain;
    switch (g_FatChainSource) {
        case ChainFirstThenSecondFat:
            if (accepted(layout.fat1Start, chain) || accepted(source.fat2Start, chain)) return chain;
            break;
        case ChainFirstFatOnly:
            if (accepted(layout.fat1Start, chain)) return chain;
            break;
        case ChainSecondFatOnly:
            if (accepted(source.fat2Start, chain)) return chain;
            break;
        default: break;
    }
    // The clusters after the first, as far as the size asks and the data
    // area reaches: a size field cannot make the file run past the volume.
    chain.clear();
    const uint32_t available = layout.clusterLimit - firstCluster;
    for (uint32_t k = 0; k < std::min(expected, available); ++k) chain.push_back(firstCluster + k);
    return chain;
}

bool SaveFatFile(CopyProgressHost* progress, const FatSaveSource& source, std::string& targetPath, std::u16string& name,
                 uint32_t size, uint32_t firstCluster, bool applyFilter, bool deleted, uint16_t timeWord,
                 uint16_t dateWord) {
    return SaveFatFile(progress, source, OpenFolderOf(targetPath), targetPath, name, size, firstCluster, applyFilter,
                       deleted, timeWord, dateWord);
}

bool SaveFatFile(CopyProgressHost* progress, const FatSaveSource& source, const Folder& folder, std::string& targetPath,
                 std::u16string& name, uint32_t size, uint32_t firstCluster, bool applyFilter, bool deleted,
                 uint16_t timeWord, uint16_t dateWord) {
    SaveItem item{targetPath, name, size, applyFilter, deleted, FatTimeToUtc(dateWord, timeWord), &folder};
    item.sourceFiles = &source.sourceFiles;
    item.guard = source.guard;
    FileCopy copy(progress, item);
    bool settled = copy.Settle();
    targetPath = item.targetPath;
    name = item.name;
    if (!settled) return false;
    const FatLayout& layout = source.layout;
    // A damaged volume or scan log without a cluster size cannot say where
    // any file lies.
    if (layout.sectorsPerCluster == 0 || layout.sectorSize == 0) return false;
    // Nothing of a file whose first cluster lies outside the data area can
    // be found: no file is made for it (an empty one would pass for the file),
    // and the save is not complete.
    if (size > 0 && !layout.IsDataCluster(firstCluster)) {
        ++g_SaveFailures;
        return false;
    }
    std::vector<uint32_t> clusters = SaveFatClusters(source, firstCluster, size);
    if (!copy.Create()) return false;
    bool complete = copy.CopyExtents(ClusterExtents(layout, clusters), layout.sectorSize, layout.devicePath);
    copy.Finish();
    return complete && !copy.failed() && !copy.unread();
}

}  // namespace velm
