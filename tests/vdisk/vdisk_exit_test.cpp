// Programs that end with a virtual disk still open: the readers are
// program-wide objects that close their files as the program ends, and the
// program still exits 0 (no reader may close into what another file's
// program-wide objects held, which are gone by then).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_volumes.h"

namespace velm::test {
namespace {

TEST(ExitWithAVhdChainOpen, EveryProgramExitsZero) {
    for (const char* tool : {"qemu-img", "mkfs.fat", "mcopy"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    TempDir tmp;
    // A child, its parent and its grandparent (the base), all three open at the end.
    const VhdChain chain = MakeFatVhdChain(tmp.path(), 2);
    const ToolResult chainOnly = RunTool({VHD_CHAIN_AT_EXIT_PATH, chain.vhds[2]});
    EXPECT_EQ(chainOnly.exitCode, 0) << chainOnly.output;
    const ToolResult scan = RunTool({VELMSCAN_PATH, "--analysis", "fat16-deleted", "--virtual", chain.vhds[2]});
    EXPECT_EQ(scan.exitCode, 0) << scan.output;
    EXPECT_NE(scan.output.find("FILE2.BIN"), std::string::npos) << scan.output;
}

}  // namespace
}  // namespace velm::test
