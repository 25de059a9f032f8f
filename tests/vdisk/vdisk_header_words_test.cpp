// Tables and sizes from the header: tables above the cap and disks larger
// than their tables map, in every format, refused at Open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"

namespace velm::test::vdisk_reader {
namespace {

// A copy of a qemu-img image with the files beside it (extents), in folder.
std::string CopyWithItsFolder(const std::string& image, const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    // Every entry of the image's folder is copied, so an image whose data lies in extent files
    // beside it still opens from the copy.
    for (const std::string& name : FolderEntryNames(FolderOf(image))) CopyFile(FolderOf(image) + name, folder + "/" + name);
    return folder + "/" + LastComponent(image);
}

// Makes path at least bytes long, the new part a hole.
void GrowTo(const std::string& path, uint64_t bytes) {
    // truncate runs only when the file is shorter, so a longer file is never cut.
    if (FileSize(path) < bytes) ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

// A table of 64 MiB (twice what a table may take) in a sparse file, and
// disks larger than their tables map: each is refused at Open, before any
// of it is allocated, and says why.
TEST(HeaderWords, TablesAboveTheCapAndSizesTheTablesCannotMapAreRefused) {
    NEED_QEMU();
    constexpr uint64_t k64MiB = 64ull << 20;
    // 2^62 bytes, 4611686018427387904, the number that several expected reasons quote.
    const uint64_t huge = 1ull << 62;
    struct Case {
        const char* what;
        // A reference to one of the program-wide readers; each case opens it and closes it in
        // turn.
        VirtualDiskReader& reader;
        std::string image;
        std::function<void(const std::string&)> edit;
        const char* why;
    };
    // Each image is built once and copied for every case, so the edits never reach the cached
    // original.
    const std::string qcow2 = SmallImage("qcow2_64k", "qcow2", {"-o", "compat=0.10"}, "qcow2");
    const std::string qcow1 = SmallImage("qcow1", "qcow", {}, "qcow");
    const std::string qed = SmallImage("qed", "qed", {}, "qed");
    const std::string vdi = SmallImage("vdi_dynamic", "vdi", {}, "vdi");
    const std::string vhd = SmallImage("vpc_dynamic", "vpc", {}, "vhd");
    const std::string fixedVhd = SmallImage("vpc_fixed", "vpc", {"-o", "subformat=fixed"}, "vhd");
    const std::string vhdx = SmallImage("vhdx_dynamic_1m", "vhdx", {"-o", "subformat=dynamic,block_size=1M"}, "vhdx");
    const std::string hds = SmallImage("parallels", "parallels", {}, "hds");
    const std::string sparseVmdk =
        SmallImage("vmdk_monolithic_sparse", "vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk");
    const std::string flatVmdk = SmallImage("vmdk_monolithic_flat", "vmdk", {"-o", "subformat=monolithicFlat"}, "vmdk");
    // Writes into the footer in the file's last 512 bytes. When the file also starts with a footer
    // copy ("conectix"), it writes into that copy too, so the two agree; a fixed VHD has only the
    // trailing footer.
    auto vhdFooter = [](const std::string& p, size_t at, const std::string& bytes) {
        WriteAt(p, FileSize(p) - 512 + at, bytes);
        if (ReadFileBytes(p, 0, 8) == "conectix") WriteAt(p, at, bytes);
    };
    const std::vector<Case> cases = {
        // Tables above the cap.
        {"QCOW2 L1 table of 64 MiB", g_QcowReader, qcow2,
         [&](const std::string& p) {
             // Word 36 counts L1 entries of 8 bytes, so 8388608 entries make 64 MiB. The file is
             // grown past the table's offset (word 40) plus 64 MiB, so the table fits in the file
             // and only its size can be the reason for refusal.
             WriteAt(p, 36, BE(k64MiB / 8, 4));
             GrowTo(p, GetBE64(ReadFileBytes(p, 40, 8), 0) + k64MiB);
         },
         "is more than the 32 MiB"},
        {"VDI block map of 64 MiB", g_VdiReader, vdi,
         [&](const std::string& p) {
             // The VDI header proper begins at 72. The map's offset is read, the entry count is
             // raised to 16 Mi four-byte entries, and the data offset is moved past the larger
             // map, so only the map's size is wrong.
             const uint32_t offBlocks = GetLE32(ReadFileBytes(p, 72 + 268, 4), 0);
             WriteAt(p, 72 + 312, LE(k64MiB / 4, 4));
             WriteAt(p, 72 + 272, LE(offBlocks + k64MiB, 4));
             GrowTo(p, offBlocks + k64MiB + (1 << 20));
         },
         "is more than the 32 MiB"},
        {"VDI block map of 4 GiB", g_VdiReader, vdi,
         [&](const std::string& p) {
             // 0x3FFFFF00 entries of 4 bytes make 0xFFFFFC00 bytes, still a 32-bit size but far
             // above the cap; the data offset and the file's size are set so that nothing else
             // fails first.
             WriteAt(p, 72 + 312, LE(0x3FFFFF00, 4));
             WriteAt(p, 72 + 272, LE(0xFFFFFE00, 4));
             GrowTo(p, 0x100000000ull);
         },
         "is more than the 32 MiB"},
        {"VHD block table of 64 MiB", g_VhdReader, vhd,
         [&](const std::string& p) {
             const uint64_t header = GetBE64(ReadFileBytes(p, 16, 8), 0);  // the footer's copy at 0
             // The header's word at 28 counts table entries of 4 bytes, 16 Mi of them for 64 MiB.
             // Word 16 of the header locates the table, and the file is grown to cover it plus one
             // sector.
             WriteAt(p, header + 28, BE(k64MiB / 4, 4));
             GrowTo(p, GetBE64(ReadFileBytes(p, header + 16, 8), 0) + k64MiB + 512);
         },
         "is more than the 32 MiB"},
        {"VHDX BAT of 64 MiB", g_VhdxReader, vhdx,
         [&](const std::string& p) {
             // 8 TiB of 1 MiB blocks: 8 Mi entries and their bitmap entries.
             WriteAt(p, VhdxItem(p, kVhdxVirtualDiskSize), LE(8ull << 40, 8));
             uint64_t lengthAt = 0;
             const uint64_t bat = VhdxRegion(p, kVhdxBatRegion, &lengthAt);
             // The region's length word, whose position VhdxRegion reports, is set to 68 MiB so
             // that the region holds the 64 MiB of payload entries with their bitmap entries; the
             // file then grows to cover it.
             WriteAt(p, lengthAt, LE(k64MiB + (4 << 20), 4));
             GrowTo(p, bat + k64MiB + (4 << 20));
         },
         "is more than the 32 MiB"},
        {"Parallels block table of 64 MiB", g_HdsReader, hds,
         [&](const std::string& p) {
             // Word 32 is the entry count: 16 Mi entries of 4 bytes, placed after the 64-byte
             // header.
             WriteAt(p, 32, LE(k64MiB / 4, 4));
             GrowTo(p, 64 + k64MiB);
         },
         "is more than the 32 MiB"},
        {"Parallels block table of 4 GiB", g_HdsReader, hds,
         [&](const std::string& p) {
             // A table of kMaxBatEntries four-byte entries, with the file grown by 4 GiB past the
             // header to hold it; the expected reason is still the 32 MiB cap.
             WriteAt(p, 32, LE(HdsImageReader::kMaxBatEntries, 4));
             GrowTo(p, 64 + 0x100000000ull);
         },
         "is more than the 32 MiB"},
        {"QCOW L1 table of a 4 EiB disk", g_QcowReader, qcow1, [&](const std::string& p) { WriteAt(p, 24, BE(huge, 8)); },
         "is more than the 32 MiB"},
        // Disks larger than their tables map.
        {"QCOW2 of 8 EiB", g_QcowReader, qcow2, [&](const std::string& p) { WriteAt(p, 24, BE(1ull << 63, 8)); },
         "needs"},
        {"QED of 4 EiB", g_QedReader, qed, [&](const std::string& p) { WriteAt(p, 48, LE(huge, 8)); },
         "bytes its tables can map"},
        {"VDI of 4 EiB", g_VdiReader, vdi, [&](const std::string& p) { WriteAt(p, 72 + 296, LE(huge, 8)); },
         "cbDisk 4611686018427387904 is more than"},
        {"dynamic VHD of 4 EiB", g_VhdReader, vhd, [&](const std::string& p) { vhdFooter(p, 48, BE(huge, 8)); },
         "Current Size 4611686018427387904 is more than"},
        {"fixed VHD larger than its file", g_VhdReader, fixedVhd,
         [&](const std::string& p) { vhdFooter(p, 48, BE(FileSize(p), 8)); }, "bytes of data in the file"},
        {"VHDX of 4 EiB", g_VhdxReader, vhdx,
         [&](const std::string& p) { WriteAt(p, VhdxItem(p, kVhdxVirtualDiskSize), LE(huge, 8)); }, "holds fewer"},
        {"Parallels disk beyond its table", g_HdsReader, hds,
         [&](const std::string& p) { WriteAt(p, 36, LE(0xFFFFFFFF, 4)); }, "bat_entries map"},
        {"monolithic sparse VMDK of 2 ZiB", g_VmdkReader, sparseVmdk,
         [&](const std::string& p) { WriteAt(p, 12, LE(huge, 8)); }, "grain directory of"},
        {"flat VMDK extent larger than its file", g_VmdkReader, flatVmdk,
         [&](const std::string& p) {
             // The descriptor's extent line is rewritten so that its sector count after "RW "
             // becomes huge, far more than the flat extent file holds.
             std::string text = ReadFileBytes(p);
             const size_t at = text.find("RW ") + 3;
             text.replace(at, text.find(' ', at) - at, std::to_string(huge));
             WriteFileBytes(p, text);
         },
         "are fewer than the 4611686018427387904"},
    };
    TempDir tmp;
    // Each case gets its own numbered folder under tmp, so the extent files of different cases
    // never mix.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = CopyWithItsFolder(c.image, tmp / std::to_string(n++));
        // The edit runs on the copy only.
        c.edit(path);
        std::string status;
        const ImageOpenResult r = c.reader.Open(status, path);
        // The VMDK reader reports damage by opening with the status "Damaged" and keeping the
        // reason in damage(). The other readers return Damaged, put the reason in status and
        // report a disk size of 0.
        if (&c.reader == &g_VmdkReader) {
            // The VMDK reader's own word for it; why is kept beside.
            EXPECT_EQ(r, Opened);
            EXPECT_EQ(status, "Damaged");
            EXPECT_NE(g_VmdkReader.damage().find(c.why), std::string::npos) << g_VmdkReader.damage();
        } else {
            EXPECT_EQ(r, Damaged);
            EXPECT_NE(status.find(c.why), std::string::npos) << status;
            EXPECT_EQ(c.reader.DiskBytes(), 0u);
        }
        // Closing resets the shared reader before the next case, and the copy is removed because
        // some copies were grown to gigabytes of holes.
        c.reader.Close();
        ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace velm::test::vdisk_reader
