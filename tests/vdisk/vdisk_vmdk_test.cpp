// The VMDK reader: descriptors, extents and the folder they must stay in,
// raw files by their extension, and patched sparse headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "storage/vdisk/vmdk_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test::vdisk_reader {
namespace {

TEST(Vmdk, DescriptorShapes) {
    TempDir tmp;
    WriteFileBytes(tmp / "a.bin", SectorPattern(0, 8));
    WriteFileBytes(tmp / "b.bin", SectorPattern(8, 24));
    struct Case {
        const char* what;
        std::string text;
        const char* status;
        uint64_t capacity;
    };
    // One 8-sector flat extent at offset 0 of a.bin, shared by several cases.
    const std::string a = "RW 8 FLAT \"a.bin\" 0\n";
    // Each case opens with a status equal to its createType. A vmfs extent line omits the offset,
    // CRLF line ends are accepted, and extents of 8 and 24 sectors join into 32, since b.bin holds
    // pattern sectors 8 to 31. A 300000-byte line is passed over. Text after four zero bytes is
    // ignored, so the RW 99 line leaves the capacity at 8.
    const std::vector<Case> cases = {
        {"vmfs", "# Disk DescriptorFile\ncreateType=\"vmfs\"\nRW 8 VMFS \"a.bin\"\n", "vmfs", 8},
        {"CRLF", "# Disk DescriptorFile\r\nversion=1\r\ncreateType=\"monolithicFlat\"\r\nRW 8 FLAT \"a.bin\" 0\r\n",
         "monolithicFlat", 8},
        {"unequal split extents",
         "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\n" + a + "RW 24 FLAT \"b.bin\" 0\n",
         "twoGbMaxExtentFlat", 32},
        {"endless line", "# Disk DescriptorFile\n" + std::string(300000, 'z') + "\ncreateType=\"vmfs\"\n" + a, "vmfs",
         8},
        {"padding after four zero bytes",
         "# Disk DescriptorFile\ncreateType=\"vmfs\"\n" + a + std::string(4, '\0') + "RW 99 FLAT \"b.bin\" 0\n", "vmfs",
         8},
        {"unknown type", "# Disk DescriptorFile\ncreateType=\"streamOptimized\"\n" + a, "streamOptimized", 8},
    };
    for (const auto& c : cases) {
        WriteFileBytes(tmp / "d.vmdk", c.text);
        std::string status;
        ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(g_VmdkReader.capacity(), c.capacity) << c.what;
        int r = 0;
        const std::string got = ReadVia(g_VmdkReader, 0, static_cast<uint32_t>(c.capacity * 512), r);
        // streamOptimized opens and reports its type and capacity, but no read of it succeeds.
        if (std::string(c.status) == "streamOptimized") {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_EQ(r, 1) << c.what;
            EXPECT_EQ(got, SectorPattern(0, c.capacity)) << c.what;
        }
        g_VmdkReader.Close();
    }
}

// A split descriptor that names no extent opens as an empty disk, whatever
// the descriptor opened before it named.
TEST(Vmdk, ASplitDescriptorWithoutExtentsAfterOneWithThem) {
    TempDir tmp;
    const std::string extent = "an-extent-with-a-long-name.bin";
    WriteFileBytes(tmp / extent, SectorPattern(0, 8));
    WriteFileBytes(tmp / "a.vmdk",
                   "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\nRW 8 FLAT \"" + extent + "\" 0\n");
    WriteFileBytes(tmp / "b.vmdk", "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentFlat\"\n");
    std::string status;
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "a.vmdk"), Opened);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "b.vmdk"), Opened);
    EXPECT_EQ(status, "twoGbMaxExtentFlat");
    EXPECT_EQ(g_VmdkReader.capacity(), 0u);
    // r starts at 1 so the check shows the read set it to 0. Capacity 0 shows that nothing of
    // a.vmdk's extent survives the second Open.
    int r = 1;
    EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VmdkReader.Close();
}

TEST(Vmdk, ExtentsOutsideTheFolderAreNotOpened) {
    TempDir tmp;
    const std::string inner = tmp / "inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    WriteFileBytes(tmp / "outside.bin", SectorPattern(0, 8));
    ASSERT_EQ(::mkfifo((inner + "/fifo.bin").c_str(), 0600), 0);
    // Three names the reader must not open from inner: a parent-folder path, an absolute device
    // path and a FIFO in the folder itself. Each still opens, with status Damaged, and
    // missingExtent gives the name as written.
    for (const std::string name : {"../outside.bin", "/dev/zero", "fifo.bin"}) {
        WriteFileBytes(inner + "/d.vmdk",
                       "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"" + name + "\" 0\n");
        std::string status;
        ASSERT_EQ(g_VmdkReader.Open(status, inner + "/d.vmdk"), Opened);
        EXPECT_EQ(status, "Damaged") << name;
        EXPECT_EQ(g_VmdkReader.missingExtent(), name);
        int r = 1;
        EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector) << name;
        EXPECT_EQ(r, 0) << name;
        g_VmdkReader.Close();
    }
}

TEST(Vmdk, RawFilesByExtension) {
    TempDir tmp;
    struct Case {
        const char* name;
        ImageOpenResult want;
    };
    // Raw files are accepted with the .vmdk extension in any case, or with none. Any other
    // extension is Damaged, with the status quoting it from the first dot: "disk.vmdkx" gives
    // ".vmdkx".
    for (const Case& c :
         {Case{"disk.img", Damaged}, Case{"disk.VMDK", Opened}, Case{"disk", Opened}, Case{"disk.vmdkx", Damaged}}) {
        WriteFileBytes(tmp / c.name, SectorPattern(0, 4));
        std::string status;
        EXPECT_EQ(g_VmdkReader.Open(status, tmp / c.name), c.want) << c.name;
        if (c.want == Damaged) {
            const std::string name = c.name;
            EXPECT_NE(status.find("\"" + name.substr(name.find('.')) + "\""), std::string::npos) << status;
        }
        if (c.want == Opened) {
            EXPECT_EQ(status, "flat");
            int r = 0;
            EXPECT_EQ(ReadVia(g_VmdkReader, 3, 512, r), SectorPattern(3, 1));
            EXPECT_EQ(r, 1);
        }
        g_VmdkReader.Close();
    }
    std::string status;
    EXPECT_EQ(g_VmdkReader.Open(status, tmp / "missing.vmdk"), CannotOpen);
    EXPECT_EQ(status, "Used");
}

TEST(Vmdk, SparseHeaderCases) {
    NEED_QEMU();
    const std::string sparse =
        SmallImage("vmdk_monolithic_sparse", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk");
    const std::string expected = QemuRawOf("vmdk_monolithic_sparse", sparse, "vmdk");
    TempDir tmp;
    // Header fields are zeroed 8 bytes at a time: 28 for the embedded descriptor, 48 and 56 for
    // the redundant and primary directories, and 20 for the grain size.
    std::string zero8(8, '\0');
    std::string status;
    // Without an embedded descriptor.
    std::string path = CopyFile(sparse, tmp / "a.vmdk");
    WriteAt(path, 28, zero8);
    EXPECT_EQ(g_VmdkReader.Open(status, path), NotThisFormat);
    // Without the redundant directory the primary one serves.
    path = CopyFile(sparse, tmp / "b.vmdk");
    WriteAt(path, 48, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "monolithicSparse");
    EXPECT_EQ(CompareThroughReadSectors('N', expected, 520), "");
    // Without either: damaged.
    WriteAt(path, 56, zero8);
    EXPECT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "Damaged");
    // A grain size of 0 maps nothing: damaged, and nothing is read.
    path = CopyFile(sparse, tmp / "c.vmdk");
    WriteAt(path, 20, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, path), Opened);
    EXPECT_EQ(status, "Damaged");
    EXPECT_NE(g_VmdkReader.damage().find("grainSize 0"), std::string::npos) << g_VmdkReader.damage();
    int r = 1;
    EXPECT_EQ(ReadVia(g_VmdkReader, 0, 512, r), kZeroSector);
    EXPECT_EQ(r, 0);
    g_VmdkReader.Close();
}

TEST(Vmdk, SplitSparseDamagedExtentsAndGrainSizeZero) {
    NEED_QEMU();
    const std::string split =
        SmallImage("vmdk_split_sparse_small", "vmdk", {"-o", "subformat=twoGbMaxExtentSparse"}, "vmdk");
    // The split image's first extent file: the descriptor's name with its ".vmdk" (5 characters)
    // replaced by "-s001.vmdk". one.vmdk and two.vmdk are both copies of it, each 98304 sectors in
    // the descriptor.
    const std::string extent = split.substr(0, split.size() - 5) + "-s001.vmdk";
    TempDir tmp;
    CopyFile(extent, tmp / "one.vmdk");
    CopyFile(extent, tmp / "two.vmdk");
    std::string zero8(8, '\0');
    const std::string descriptor =
        "# Disk DescriptorFile\ncreateType=\"twoGbMaxExtentSparse\"\nRW 98304 SPARSE \"one.vmdk\"\n"
        "RW 98304 SPARSE \"two.vmdk\"\n";
    WriteFileBytes(tmp / "d.vmdk", descriptor);
    std::string status;
    // A second extent with grain size 0 is damaged at Open; one that changes
    // after it stops the read with a message (an extent's header is read
    // again whenever the read comes to it).
    WriteAt(tmp / "two.vmdk", 20, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "Damaged");
    EXPECT_NE(g_VmdkReader.damage().find("\"two.vmdk\": grainSize 0"), std::string::npos) << g_VmdkReader.damage();
    // Restoring two.vmdk lets Open succeed; zeroing its grain size afterwards is then met only
    // when a read reaches that extent.
    CopyFile(extent, tmp / "two.vmdk");
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "twoGbMaxExtentSparse");
    WriteAt(tmp / "two.vmdk", 20, zero8);
    // The scripted bridge records prompts, so the read error's message can be counted and checked
    // rather than shown.
    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    int r = 0;
    // The last 16 sectors of extent one: a read ending there never touches two.vmdk, while 32
    // sectors from the same start cross 16 sectors into it and fail.
    const uint64_t last = 98304 - 16;
    EXPECT_EQ(ReadVia(g_VmdkReader, last, 16 * 512, r), SectorPattern(last, 16));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(bridge.Count(PromptKind::Message), 0);
    ReadVia(g_VmdkReader, last, 32 * 512, r);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(bridge.Count(PromptKind::Message), 1);
    EXPECT_EQ(bridge.Asked(PromptKind::Message)[0].text, u"Error 5 reading vmdk file.");
    // A first extent without a usable directory: "Damaged".
    WriteAt(tmp / "one.vmdk", 48, zero8);
    WriteAt(tmp / "one.vmdk", 56, zero8);
    ASSERT_EQ(g_VmdkReader.Open(status, tmp / "d.vmdk"), Opened);
    EXPECT_EQ(status, "Damaged");
    g_VmdkReader.Close();
}

}  // namespace
}  // namespace velm::test::vdisk_reader
