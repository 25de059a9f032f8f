// A program that ends with a differencing VHD chain still open, as the
// program does when the user quits with a virtual disk as the source: it
// opens the chain named on its command line, reads its first sector, and
// returns without closing anything, so that the readers close their files
// in their own destructors. Exit status 0 when the chain opened and read.
//
// It links only the storage library and references the VHD readers before
// anything else, so their objects are built first and destroyed last.
#include <cstdio>
#include <string>

#include "storage/vdisk/vhd_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vhd_chain_at_exit CHILD.vhd\n");
        return 2;
    }
    std::string why;
    if (velm::OpenVhdChain(argv[1], &why) != velm::VhdChainResult::Ready) {
        std::fprintf(stderr, "vhd_chain_at_exit: %s: not opened (%s)\n", argv[1], why.c_str());
        return 1;
    }
    char sector[512];
    if (velm::g_VhdReader.ReadAt(0, sizeof sector, sector) != 1) {
        std::fprintf(stderr, "vhd_chain_at_exit: sector 0 not read\n");
        return 1;
    }
    return 0;
}
