// Fuzzes the ".vbox" machine-file reader: a hostile file's first location
// never leads outside the file's folder.
#include "storage/vdisk/virtual_disk_choice.h"
#include "tests/fuzz/vdisk_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velm;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::WriteImage("machine.vbox", {{0, input}});
    const std::string disk = ResolveVboxLocation(path);
    const std::string folder = fuzz::FuzzFolder() + "/";
    if (!disk.empty() && (disk.compare(0, folder.size(), folder) != 0 || disk.find("/../") != std::string::npos))
        std::abort();
    return 0;
}
