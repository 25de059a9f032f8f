// Fuzzes the vdi reader: open a hostile image, read a few places.
#include "storage/vdisk/vdi_reader.h"
#include "tests/fuzz/vdisk_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velm;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::WriteImage("image.vdi", {{0, input}}, fuzz::ApparentSize(data, size));
    fuzz::OpenAndRead(g_VdiReader, false, path, data, size);
    return 0;
}
