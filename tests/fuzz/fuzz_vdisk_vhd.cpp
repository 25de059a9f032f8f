// Fuzzes the vhd reader: open a hostile image, read a few places.
#include "storage/vdisk/vhd_reader.h"
#include "tests/fuzz/vdisk_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velm;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The footer is looked for at the end and at the start.
    const std::string path = fuzz::WriteImage("image.vhd", {{0, input}, {size, input.substr(0, 512)}},
                                                fuzz::ApparentSize(data, size));
    fuzz::OpenAndRead(g_VhdReader, true, path, data, size);
    return 0;
}
