#pragma once
// Runs the FAT deleted-data scan over an image file the way the analysis page
// does (geometry read by the source page's Next, copied into the scan's block)
// and turns the found lists into paths.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/scan/headless_analysis_host.h"
#include "platform/scripted_bridge.h"
#include "tests/support/fixtures.h"

namespace velm::test {

struct FoundItem {
    std::string path;  // names from the root, "/" between them (UTF-8)
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    uint32_t id = 0;  // folder: own id; file: data reference
    uint32_t parentId = 0;
    uint32_t times[6] = {};
};

// The found lists as paths. A folder whose parent cannot be found is named
// from "?"; a parent chain that loops is cut.
std::vector<FoundItem> FoundItems();
std::map<std::string, FoundItem> FoundByPath();

// One run of the scan on image.
class FatScanRun {
public:
    // fileSystem: "FAT12", "FAT16" or "FAT32". FAT16 and FAT32 take their
    // geometry from ReadVolumeGeometry; FAT12 (which the source page never
    // offers) from the boot sector by the same rules.
    FatScanRun(const std::string& image, const std::u16string& fileSystem, uint32_t sectorSize = 512);
    ~FatScanRun();
    // Runs the scan (and a hand-over, if any) to its end.
    void Run();

    ScopedImageSource source;
    ScriptedBridge bridge;
    HeadlessAnalysisHost host;
    bool geometryRead = false;

private:
    ScopedBridge scopedBridge_{&bridge};
};

// fls -r -p lines as (path, folder, deleted), without the virtual entries.
struct FlsItem {
    std::string path;
    bool folder = false;
    bool deleted = false;
};
std::vector<FlsItem> FlsItems(const std::string& image, uint32_t sectorSize = 512);

std::string Lower(std::string s);

}  // namespace velm::test
