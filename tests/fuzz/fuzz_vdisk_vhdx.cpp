// Fuzzes the vhdx reader: open a hostile image, read a few places.
#include "storage/vdisk/vhdx_reader.h"
#include "tests/fuzz/vdisk_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velm;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Headers and the region table lie at fixed offsets: the input is cut into
    // the two headers, the region table and what follows it.
    auto piece = [&](size_t at, size_t n) { return at < size ? input.substr(at, n) : std::string(); };
    const std::string path = fuzz::WriteImage("image.vhdx", {{0, "vhdxfile"},
                                                             {0x10000, piece(0, 256)},
                                                             {0x20000, piece(256, 256)},
                                                             {0x30000, piece(512, 512)},
                                                             {0x40000, piece(1024, std::string::npos)}},
                                                  fuzz::ApparentSize(data, size));
    fuzz::OpenAndRead(g_VhdxReader, true, path, data, size);
    return 0;
}
