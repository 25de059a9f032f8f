// Images made by qemu-img from raw disks read through ReadSectors exactly as
// `qemu-img convert -O raw` gives them back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

struct QemuCase {
    const char* name;
    const char* format;
    std::vector<std::string> options;
    const char* ext;
    char type;
    bool big;                // made from the big disk (split VMDK extents)
    const char* vmdkStatus;  // what the VMDK reader reports
};

std::string PrintName(const testing::TestParamInfo<QemuCase>& info) { return info.param.name; }

class QemuImageTest : public testing::TestWithParam<QemuCase> {};

TEST_P(QemuImageTest, ReadsLikeQemuConvert) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const QemuCase& c = GetParam();
    const std::string raw = c.big ? BigRawDisk() : SmallRawDisk();
    const std::string image = QemuImage(c.name, raw, c.format, c.options, c.ext);
    const std::string expected = QemuRawOf(c.name, image, c.format);
    std::string status;
    ASSERT_EQ(ReaderForType(c.type).Open(status, image), Opened);
    if (c.vmdkStatus) {
        EXPECT_EQ(status, c.vmdkStatus);
    }
    // 520-sector requests as the scans make them, and odd-sized ones that
    // start and end inside blocks.
    EXPECT_EQ(CompareThroughReadSectors(c.type, expected, c.big ? 8192 : 520), "");
    if (!c.big) {
        EXPECT_EQ(CompareThroughReadSectors(c.type, expected, 37), "");
    } else {
        // One request across the first extent's end.
        VirtualSource source(c.type);
        const uint64_t first = 4194304 - 8;
        std::string got(16 * 512, 'x');
        EXPECT_EQ(ReadSectors("virtual", first, 16, got.data()), 1);
        EXPECT_EQ(got, SectorPattern(first, 16));
    }
    ReaderForType(c.type).Close();
}

const std::vector<std::string> kCompat010 = {"-o", "compat=0.10"};

INSTANTIATE_TEST_SUITE_P(
    Formats, QemuImageTest,
    testing::Values(
        QemuCase{"qcow1", "qcow", {}, "qcow", 'C', false, nullptr},
        QemuCase{"qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2", 'C', false, nullptr},
        QemuCase{"qcow2_512", "qcow2", {"-o", "compat=0.10,cluster_size=512"}, "qcow2", 'C', false, nullptr},
        QemuCase{"qcow2_4k", "qcow2", {"-o", "compat=0.10,cluster_size=4096"}, "qcow2", 'C', false, nullptr},
        QemuCase{"qcow2_2m", "qcow2", {"-o", "compat=0.10,cluster_size=2M"}, "qcow2", 'C', false, nullptr},
        QemuCase{"qcow2_prealloc", "qcow2", {"-o", "compat=0.10,preallocation=metadata"}, "qcow2", 'C', false, nullptr},
        QemuCase{"qed", "qed", {}, "qed", 'Q', false, nullptr},
        QemuCase{"qed_4k", "qed", {"-o", "cluster_size=4096,table_size=2"}, "qed", 'Q', false, nullptr},
        QemuCase{"vdi_dynamic", "vdi", {}, "vdi", 'D', false, nullptr},
        QemuCase{"vdi_static", "vdi", {"-o", "static=on"}, "vdi", 'D', false, nullptr},
        QemuCase{"vpc_fixed", "vpc", {"-o", "subformat=fixed"}, "vhd", 'H', false, nullptr},
        QemuCase{"vpc_dynamic", "vpc", {}, "vhd", 'H', false, nullptr},
        QemuCase{"vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx", 'X', false, nullptr},
        QemuCase{"vhdx_dynamic_8m", "vhdx", {"-o", "subformat=dynamic,block_size=8M"}, "vhdx", 'X', false, nullptr},
        QemuCase{"vhdx_fixed_1m", "vhdx", {"-o", "subformat=fixed,block_size=1M"}, "vhdx", 'X', false, nullptr},
        QemuCase{"vhdx_fixed_8m", "vhdx", {"-o", "subformat=fixed,block_size=8M"}, "vhdx", 'X', false, nullptr},
        QemuCase{"vmdk_monolithic_sparse",
                 "vmdk",
                 {"-o", "subformat=monolithicSparse"},
                 "vmdk",
                 'N',
                 false,
                 "monolithicSparse"},
        QemuCase{
            "vmdk_monolithic_flat", "vmdk", {"-o", "subformat=monolithicFlat"}, "vmdk", 'N', false, "monolithicFlat"},
        QemuCase{"vmdk_split_sparse",
                 "vmdk",
                 {"-o", "subformat=twoGbMaxExtentSparse"},
                 "vmdk",
                 'N',
                 true,
                 "twoGbMaxExtentSparse"},
        QemuCase{
            "vmdk_split_flat", "vmdk", {"-o", "subformat=twoGbMaxExtentFlat"}, "vmdk", 'N', true, "twoGbMaxExtentFlat"},
        QemuCase{"parallels", "parallels", {}, "hds", 'E', false, nullptr}),
    PrintName);

// The largest disks the formats are made for, as qemu-img creates them, open
// within the one cap on loaded tables and read their first and last sectors.
TEST(QemuImages, TheLargestDisksOpenWithinTheTableCap) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    struct Case {
        const char* name;
        const char* format;
        std::vector<std::string> options;
        const char* ext;
        char type;
        uint64_t bytes;
    };
    constexpr uint64_t kTiB = 1ull << 40, kGiB = 1ull << 30;
    const Case cases[] = {
        {"qcow2", "qcow2", {"-o", "compat=0.10"}, "qcow2", 'C', 2 * kTiB},
        {"qcow1", "qcow", {}, "qcow", 'C', 2 * kTiB},
        {"qed", "qed", {}, "qed", 'Q', 2 * kTiB},
        {"vdi", "vdi", {}, "vdi", 'D', 2 * kTiB},
        {"vpc", "vpc", {}, "vhd", 'H', 2040 * kGiB},
        {"vhdx", "vhdx", {}, "vhdx", 'X', 64 * kTiB},
        {"vhdx_1m", "vhdx", {"-o", "block_size=1M"}, "vhdx", 'X', 2 * kTiB},
        // The header's sector count is 32 bits wide.
        {"parallels", "parallels", {}, "hds", 'E', 2047 * kGiB},
        {"vmdk", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk", 'N', 2 * kTiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = CachedFixture(std::string("vdisk-largest-") + c.name, [&](const std::string& path) {
            fs::create_directories(path);
            std::vector<std::string> argv{"qemu-img", "create", "-q", "-f", c.format};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.push_back(path + "/disk." + c.ext);
            argv.push_back(std::to_string(c.bytes));
            RunToolOrThrow(argv);
            if (std::string(c.format) == "parallels") ConvertParallelsToWithoutFreeSpace(path + "/disk." + c.ext);
        });
        VirtualDiskReader& reader = ReaderForType(c.type);
        std::string status;
        ASSERT_EQ(reader.Open(status, folder + "/disk." + c.ext), Opened) << status;
        if (c.type == 'N') EXPECT_EQ(status, "monolithicSparse");
        EXPECT_GE(reader.DiskBytes(), c.bytes);
        VirtualSource source(c.type);
        std::string sector(512, 'x');
        for (uint64_t at : {uint64_t{0}, c.bytes / 512 - 1}) {
            EXPECT_EQ(ReadSectors("virtual", at, 1, sector.data()), 1) << "sector " << at;
            EXPECT_EQ(sector, std::string(512, '\0'));
        }
        reader.Close();
    }
}

// A compact image holds data at virtual offsets far beyond its own length.
TEST(QemuImages, CompactQcowReadsDataBeyondItsFileSize) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const std::string image = QemuImage("qcow2_64k", SmallRawDisk(), "qcow2", kCompat010, "qcow2");
    const uint64_t sector = SmallDiskPatternSectors()[2];
    ASSERT_LT(FileSize(image), sector * 512);
    std::string status;
    ASSERT_EQ(g_QcowReader.Open(status, image), Opened);
    VirtualSource source('C');
    std::string got(16 * 512, '\0');
    EXPECT_EQ(ReadSectors("virtual", sector, 16, got.data()), 1);
    EXPECT_EQ(got, SectorPattern(sector, 16));
    g_QcowReader.Close();
}

TEST(QemuImages, QcowVersion3IsNotThisFormat) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const std::string image = QemuImage("qcow2_v3", SmallRawDisk(), "qcow2", {"-o", "compat=1.1"}, "qcow2");
    std::string status;
    EXPECT_EQ(g_QcowReader.Open(status, image), NotThisFormat);
    // Recognised all the same, so that the user can be told what to do.
    EXPECT_EQ(g_QcowReader.unsupported(), QcowUnsupported::Version3);
    g_QcowReader.Close();
}

// Compressed clusters are not read: an image qemu-img compressed is refused
// at Open.
TEST(QemuImages, CompressedQcowIsRefusedAtOpen) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const std::string image =
        QemuImage("qcow2_compressed", SmallRawDisk(), "qcow2", {"-c", "-o", "compat=0.10"}, "qcow2");
    std::string status;
    EXPECT_EQ(g_QcowReader.Open(status, image), Damaged);
    EXPECT_NE(status.find("compressed clusters, which are not read"), std::string::npos) << status;
    EXPECT_EQ(g_QcowReader.unsupported(), QcowUnsupported::CompressedClusters);
    EXPECT_EQ(g_QcowReader.DiskBytes(), 0u);
    g_QcowReader.Close();
}

// A file whose clusters continue in a backing file is refused at Open,
// naming the backing file: read alone, every cluster it lacks would be a bad
// sector.
TEST(QemuImages, AQcowOrQedWithABackingFileIsRefusedAtOpenNamingIt) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    struct Case {
        const char* format;
        std::vector<std::string> options;
        char type;
        const char* says;
    };
    const Case cases[] = {
        {"qcow2", {"-o", "compat=0.10"}, 'C', "QCOW2 header: backing_file \""},
        {"qcow", {}, 'C', "QCOW header: backing_file \""},
        {"qed", {}, 'Q', "QED header: backing file \""},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string base = QemuImage(std::string(c.format) == "qcow2" ? "qcow2_64k" : c.format, SmallRawDisk(),
                                           c.format, c.options, c.format);
        const std::string child = tmp / (std::string("child.") + c.format);
        std::vector<std::string> create{"qemu-img", "create", "-q", "-f", c.format};
        create.insert(create.end(), c.options.begin(), c.options.end());
        create.insert(create.end(), {"-b", base, "-F", c.format, child});
        RunToolOrThrow(create);
        VirtualDiskReader& reader = ReaderForType(c.type);
        std::string status;
        EXPECT_EQ(reader.Open(status, child), Damaged);
        EXPECT_EQ(status, c.says + base + "\": images with a backing file are not read");
        EXPECT_EQ(c.type == 'C' ? g_QcowReader.backingFile() : g_QedReader.backingFile(), base);
        EXPECT_EQ(reader.DiskBytes(), 0u);
        reader.Close();
    }
}

// An L2 table that cannot be had, because its L1 entry points past the
// file's end or because the file lost it after Open, is tried at most once:
// two passes over the whole disk read each table at most once, Open's look
// included, as a pass over the intact image does. The sectors that table
// maps are zeros and not delivered, the user is told once which table and
// sectors they are, and every other sector reads as qemu-img converts it.
TEST(QemuImages, AnL2TableThatCannotBeHadIsTriedOnceAndTheRestOfTheDiskReads) {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    struct Case {
        const char* name;
        const char* format;
        std::vector<std::string> options;
        char type;
        bool cut;  // the file is cut short after Open, where its first table begins
    };
    const std::vector<std::string> qcow4k = {"-o", "compat=0.10,cluster_size=4096"};
    const std::vector<std::string> qed4k = {"-o", "cluster_size=4096,table_size=2"};
    const Case cases[] = {
        {"qcow2_4k", "qcow2", qcow4k, 'C', false},
        {"qcow2_64k", "qcow2", kCompat010, 'C', false},
        {"qed_4k", "qed", qed4k, 'Q', false},
        {"qed", "qed", {}, 'Q', false},
        // (A QCOW file's first tables are read at Open, and stay cached.)
        {"qed_4k", "qed", qed4k, 'Q', true},
    };
    TempDir tmp;
    const std::string raw = ReadFileBytes(SmallRawDisk());
    const std::string zeros(512, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.cut ? ", cut short" : ", pointing past the end"));
        const bool qcow = c.type == 'C';
        const std::string image = QemuImage(c.name, SmallRawDisk(), c.format, c.options, c.format);
        const std::string header = ReadFileBytes(image, 0, 72);
        const uint64_t l1At = qcow ? GetBE64(header, 40) : GetLE64(header, 40);
        // The bytes one L2 table maps.
        const uint64_t cluster = qcow ? 1ull << GetBE32(header, 20) : GetLE32(header, 4);
        const uint64_t span = qcow ? cluster / 8 * cluster : cluster * GetLE32(header, 8) / 8 * cluster;
        auto entry = [&](const std::string& path, uint64_t i) {
            const std::string bytes = ReadFileBytes(path, l1At + i * 8, 8);
            return qcow ? GetBE64(bytes, 0) & ~(1ull << 63) : GetLE64(bytes, 0);
        };
        uint64_t tables = 0;  // the L2 tables of the intact image
        for (uint64_t i = 0; i * span < raw.size(); ++i) tables += entry(image, i) != 0;
        ASSERT_NE(entry(image, 0), 0u);

        const std::string copy = CopyFile(image, tmp / (std::string(c.name) + (c.cut ? "-cut." : ".") + c.format));
        const uint64_t firstTable = entry(copy, 0);
        if (!c.cut) {
            const uint64_t pastTheEnd = FileSize(copy) + (1ull << 30);
            WriteAt(copy, l1At,
                    qcow ? vdisk_reader::BE(pastTheEnd | (1ull << 63), 8) : vdisk_reader::LE(pastTheEnd, 8));
        }
        VirtualDiskReader& reader = ReaderForType(c.type);
        std::string status;
        ASSERT_EQ(reader.Open(status, copy), Opened) << status;
        if (c.cut) {
            ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(firstTable)), 0);
        }
        const TableCache& cache = qcow ? g_QcowReader.cache() : g_QedReader.cache();

        ScriptedBridge bridge;
        bridge.SetFallback(PromptKind::BadSector, BadSectorSkipAll);
        ScopedBridge use(&bridge);
        VirtualSource source(c.type);
        std::string sector(512, 'x');
        uint64_t lost[2] = {0, 0};
        std::string wrong;
        for (int pass = 0; pass < 2; ++pass) {
            g_BadSectorDecision = BadSectorRetry;
            for (uint64_t s = 0; s < raw.size() / 512; ++s) {
                const bool delivered = ReadSectors("virtual", s, 1, sector.data()) == 1;
                lost[pass] += !delivered;
                if (!wrong.empty()) continue;
                if (delivered ? raw.compare(s * 512, 512, sector) != 0 : sector != zeros)
                    wrong = "sector " + std::to_string(s);
                // Only the first table's sectors are lost when it lies past the end.
                if (!delivered && !c.cut && s * 512 >= span) wrong = "sector " + std::to_string(s) + " was lost";
            }
        }
        g_BadSectorDecision = BadSectorRetry;
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(lost[1], lost[0]);
        if (c.cut)
            EXPECT_GT(lost[0], 0u);
        else
            EXPECT_EQ(lost[0], std::min<uint64_t>(span, raw.size()) / 512);
        // Each table read at most once; the one past the end never.
        if (c.cut)
            EXPECT_LE(cache.TableReads(), tables);
        else
            EXPECT_EQ(cache.TableReads(), tables - 1);
        // The user is told once which table it is and why.
        const std::vector<Prompt> told = bridge.Asked(PromptKind::Message);
        ASSERT_EQ(told.size(), 1u);
        const std::string text = Utf16ToUtf8(told[0].text);
        EXPECT_EQ(text.rfind("The L2 table at byte ", 0), 0u) << text;
        EXPECT_NE(text.find(c.cut ? "cannot be read from the file" : "lies past the end of the file"),
                  std::string::npos)
            << text;
        reader.Close();
    }
}

}  // namespace
}  // namespace velm::test
