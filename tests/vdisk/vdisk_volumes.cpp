/*
 * Builds the disk images the virtual-disk tests read, each through CachedFixture under a file
 * name. An NTFS and a FAT32 volume get the same four files, one of them deleted after all are
 * written. VdRawDisk places both volumes in a DOS-partitioned raw disk, and VdImage converts that
 * disk with qemu-img into each format of VdFormats. For the differencing entry it instead writes a
 * child VHD over a qemu-img parent that lacks parts of the disk. WriteVhd writes fixed, dynamic
 * and differencing VHD files by hand, and MakeFatVhdChain turns a series of FAT16 volumes into a
 * base VHD plus children holding only changed blocks.
 */
#include "tests/vdisk/vdisk_volumes.h"

#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"

namespace fs = std::filesystem;

namespace velm::test {
namespace {

// 2 MiB per block, 4096 sectors, which a 512-byte bitmap of 4096 bits covers exactly.
constexpr uint32_t kVhdBlockBytes = 2u << 20;

std::string Upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string VdNtfsVolume() {
    return CachedFixture("vdisk-twovol-ntfs-v1.img", [](const std::string& path) {
        MakeSparseFile(path, kVdNtfsSectors * 512);
        // -p gives mkntfs the volume's start sector in the disk, where VdRawDisk later copies the
        // volume.
        MakeNtfs(path, {"-Q", "-c", "4096", "-p", std::to_string(kVdNtfsStart)});
        NtfsMount mount(path);
        fs::create_directories(mount.path() + "/Docs/Sub");
        for (const VdFile& f : VdFiles()) WriteFileBytes(mount.path() + "/" + f.path, VdFileBytes(f));
        // Files are removed only after all are written, so each deleted file's data was written to
        // the volume.
        for (const VdFile& f : VdFiles())
            if (f.deleted) fs::remove(mount.path() + "/" + f.path);
        mount.Unmount();
    });
}

namespace {

std::string FatVolume() {
    return CachedFixture("vdisk-twovol-fat32-v1.img", [](const std::string& path) {
        MakeSparseFile(path, kVdFatSectors * 512);
        // -h records the sectors before the volume, its start in the disk.
        MakeFat(path, {"-F", "32", "-s", "1", "-h", std::to_string(kVdFatStart)});
        Mmd(path, "/DOCS");
        Mmd(path, "/DOCS/SUB");
        TempDir host;
        // Each file goes through a host copy named by its last component, then mcopy places it
        // under its upper-cased path.
        for (const VdFile& f : VdFiles()) {
            const std::string file = host / fs::path(f.path).filename().string();
            WriteFileBytes(file, VdFileBytes(f));
            Mcopy(path, file, "/" + VdPath(f, "FAT32"));
        }
        for (const VdFile& f : VdFiles())
            if (f.deleted) Mdel(path, "/" + VdPath(f, "FAT32"));
    });
}

// The VHD footer's and headers' checksum: the ones' complement of the byte sum.
void PutChecksum(std::string& block, size_t at) {
    // The sum wraps at 32 bits and skips the 4 checksum bytes, so they may hold anything
    // beforehand. Bytes summing to 0x100 give 0xFFFFFEFF, stored big-endian at at.
    uint32_t sum = 0;
    for (size_t i = 0; i < block.size(); ++i)
        if (i < at || i >= at + 4) sum += static_cast<uint8_t>(block[i]);
    PutBE32(block, at, ~sum);
}

// The differencing VHD: its parent, made by qemu-img, lacks the partition
// table and the 4 MiB from the FAT32 volume's start; the child holds them
// (its first block only in part: the sectors its bitmap marks, with bytes
// that must never be read in the others).
std::string DifferencingVhd() {
    const std::string dir = CachedFixture("vdisk-twovol-vpc-diff-v1", [](const std::string& folder) {
        fs::create_directories(folder);
        const std::string raw = VdRawDisk();
        TempDir tmp;
        const std::string parentRaw = CopyFile(raw, tmp / "parent.raw");
        // Sector 0 and blocks 2 and 3 (bytes 4 MiB to 8 MiB) are zeroed in the parent's raw copy.
        WriteAt(parentRaw, 0, std::string(512, '\0'));
        WriteAt(parentRaw, 2ull * kVhdBlockBytes, std::string(2 * kVhdBlockBytes, '\0'));
        RunToolOrThrow({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", parentRaw, folder + "/parent.vhd"});

        VhdBlockData first;
        first.bitmap = std::string(512, '\0');
        first.bitmap[0] = '\xFF';  // sectors 0 to 7
        // The raw disk's first 8 sectors, then 0xEE filler up to the full 2 MiB, since WriteVhd
        // throws on block data of any other size.
        first.data = ReadFileBytes(raw, 0, 8 * 512) + std::string(kVhdBlockBytes - 8 * 512, '\xEE');
        std::vector<std::pair<uint32_t, VhdBlockData>> blocks{{0, first}};
        // Blocks 2 and 3 are whole: a 512-byte bitmap of all ones marks all 4096 sectors.
        for (uint32_t b : {2u, 3u})
            blocks.push_back(
                {b, {std::string(512, '\xFF'), ReadFileBytes(raw, uint64_t{b} * kVhdBlockBytes, kVhdBlockBytes)}});
        // The name as the machine that made it wrote it: found by its last
        // component in the child's folder.
        WriteVhd(folder + "/child.vhd", 4, kVdDiskSectors * 512, blocks, u"C:\\Users\\vm\\VHDs\\parent.vhd");
    });
    return dir + "/child.vhd";
}

}  // namespace

const std::vector<VdFile>& VdFiles() {
    // A function-local static, so every call returns the same elements, whose addresses
    // VdFileBytes relies on.
    static const std::vector<VdFile> files = {
        {"Docs/keep.txt", 5000, false},
        {"Docs/Sub/deep.bin", 70000, false},
        {"Docs/gone.bin", 9000, true},
        {"root.txt", 1200, false},
    };
    return files;
}

std::string VdFileBytes(const VdFile& f) {
    // The seed is the file's index in VdFiles plus 101, found by pointer subtraction, so f must be
    // an element of VdFiles() itself, not a copy: the third file gets seed 103.
    return RandomBytes(static_cast<uint32_t>(&f - VdFiles().data()) + 101, f.size);
}

std::string VdPath(const VdFile& f, const std::string& fileSystem) {
    // Any file system other than "NTFS" gets the path upper-cased, matching the names FatVolume
    // writes.
    return fileSystem == "NTFS" ? std::string(f.path) : Upper(f.path);
}

std::string VdDiskUnavailable() {
    // Reports the first missing tool in this order, else what NtfsMountUnavailableReason returns.
    for (const char* tool : {"qemu-img", "sfdisk", "mkntfs", "mkfs.fat", "mcopy"})
        if (!HaveTool(tool)) return std::string(tool) + " is missing";
    return NtfsMountUnavailableReason();
}

std::string VdRawDisk() {
    return CachedFixture("vdisk-twovol-disk-v1.img", [](const std::string& disk) {
        MakeSparseFile(disk, kVdDiskSectors * 512);
        // Type 7 for the NTFS partition and type c for FAT32, each at the start and size its
        // volume was made for.
        Sfdisk(disk, "label: dos\nstart=" + std::to_string(kVdNtfsStart) + ", size=" + std::to_string(kVdNtfsSectors) +
                         ", type=7\nstart=" + std::to_string(kVdFatStart) + ", size=" + std::to_string(kVdFatSectors) +
                         ", type=c\n");
        CopyInto(disk, kVdNtfsStart * 512, VdNtfsVolume());
        CopyInto(disk, kVdFatStart * 512, FatVolume());
    });
}

const std::vector<VdFormat>& VdFormats() {
    // Only vpc_differencing sets the last flag, which makes VdImage build it with DifferencingVhd
    // instead of a qemu-img conversion.
    static const std::vector<VdFormat> formats = {
        {"qcow", "qcow", {}, "qcow", 'C', "Virtual Disk QCOW", false},
        {"qcow2", "qcow2", {"-o", "compat=0.10"}, "qcow2", 'C', "Virtual Disk QCOW2", false},
        {"qed", "qed", {}, "qed", 'Q', "Virtual Disk QED", false},
        {"vdi", "vdi", {}, "vdi", 'D', "Virtual Disk VDI", false},
        {"vpc_dynamic", "vpc", {}, "vhd", 'H', "Virtual Disk VHD", false},
        {"vpc_differencing", "vpc", {}, "vhd", 'H', "Virtual Disk VHD", true},
        {"vhdx", "vhdx", {"-o", "subformat=dynamic"}, "vhdx", 'X', "Virtual Disk VHDX", false},
        {"vmdk_monolithic_sparse",
         "vmdk",
         {"-o", "subformat=monolithicSparse"},
         "vmdk",
         'N',
         "Virtual Disk VMDK",
         false},
        {"vmdk_split_sparse",
         "vmdk",
         {"-o", "subformat=twoGbMaxExtentSparse"},
         "vmdk",
         'N',
         "Virtual Disk VMDK",
         false},
        {"parallels", "parallels", {}, "hds", 'E', "Virtual Disk Parallels", false},
    };
    return formats;
}

std::string VdImage(const VdFormat& f) {
    if (f.differencing) return DifferencingVhd();
    return QemuImage(std::string("twovol-") + f.name + "-v1", VdRawDisk(), f.format, f.options, f.ext);
}

std::vector<std::pair<uint64_t, uint64_t>> SfdiskPartitions(const std::string& image) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    // Keeps only lines holding both start= and size=, skipping the label lines. stoull reads the
    // digits after each key and stops at the comma: "start=2048, size=4096, type=7" gives {2048,
    // 4096}.
    std::istringstream lines(RunToolOrThrow({"sfdisk", "--dump", image}));
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find("start=");
        const size_t size = line.find("size=");
        if (start == std::string::npos || size == std::string::npos) continue;
        out.push_back({std::stoull(line.substr(start + 6)), std::stoull(line.substr(size + 5))});
    }
    return out;
}

void WriteVhd(const std::string& path, uint32_t diskType, uint64_t diskBytes,
              const std::vector<std::pair<uint32_t, VhdBlockData>>& blocks, const std::u16string& parentName,
              uint32_t blockBytes) {
    // The block count rounds up, so one byte over a whole block adds a block.
    const uint32_t entries = static_cast<uint32_t>((diskBytes + blockBytes - 1) / blockBytes);
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    PutBE32(footer, 8, 2);
    PutBE32(footer, 12, 0x00010000);
    // Data offset: none for a fixed disk, else 512, where the dynamic header follows the footer
    // copy.
    PutBE64(footer, 16, diskType == 2 ? UINT64_MAX : 512);
    footer.replace(28, 4, "vlmt");
    PutBE64(footer, 40, diskBytes);
    PutBE64(footer, 48, diskBytes);
    // Geometry of 16 heads and 63 sectors per track; cylinders is the sector count divided by
    // 1008, truncated to 16 bits.
    PutBE16(footer, 56, static_cast<uint16_t>(diskBytes / 512 / (16 * 63)));
    footer[58] = 16;
    footer[59] = 63;
    PutBE32(footer, 60, diskType);
    PutChecksum(footer, 64);
    // Throws before writing anything if any block's data is not exactly one block, or a non-fixed
    // block's bitmap is not whole sectors.
    for (const auto& [block, contents] : blocks)
        if (contents.data.size() != blockBytes || (diskType != 2 && contents.bitmap.size() % 512 != 0))
            throw std::runtime_error("a VHD block of the wrong size");

    // A fixed disk is the flat data, with absent blocks zero, followed by a single footer.
    if (diskType == 2) {
        std::string data(uint64_t{entries} * blockBytes, '\0');
        for (const auto& [block, contents] : blocks)
            data.replace(uint64_t{block} * blockBytes, blockBytes, contents.data);
        WriteFileBytes(path, data + footer);
        return;
    }
    std::string header(1024, '\0');
    header.replace(0, 8, "cxsparse");
    PutBE64(header, 8, UINT64_MAX);
    // Table offset 1536: the 512-byte footer copy plus this 1024-byte header.
    PutBE64(header, 16, 1536);
    PutBE32(header, 24, 0x00010000);
    PutBE32(header, 28, entries);
    PutBE32(header, 32, blockBytes);
    // Parent name as big-endian UTF-16 from offset 64, cut at 256 units, with no terminator added.
    for (size_t i = 0; i < parentName.size() && i < 256; ++i) PutBE16(header, 64 + i * 2, parentName[i]);
    PutChecksum(header, 36);

    // 4 bytes per entry, rounded up to whole sectors and preset to 0xFF for blocks not stored.
    // With 4 entries the table takes 512 bytes, so the first block lands at sector (1536 + 512) /
    // 512 = 4.
    const uint64_t tableBytes = (uint64_t{entries} * 4 + 511) / 512 * 512;
    std::string table(tableBytes, '\xFF');
    std::string body;
    uint64_t sector = (1536 + tableBytes) / 512;
    // Blocks are laid out in the order given, each taking its bitmap plus data in sectors. A
    // 512-byte bitmap with a 4096-byte block takes 9 sectors, so the next block starts at 13.
    for (const auto& [block, contents] : blocks) {
        PutBE32(table, uint64_t{block} * 4, static_cast<uint32_t>(sector));
        body += contents.bitmap + contents.data;
        sector += (contents.bitmap.size() + blockBytes) / 512;
    }
    WriteFileBytes(path, footer + header + table + body + footer);
}

std::string VhdChainFileBytes(int level) { return RandomBytes(700 + static_cast<uint32_t>(level), 300000); }

std::string FatChainVolume(int level) {
    // Level 0 is an empty 32 MiB FAT16 volume labelled CHAIN. Level k is level k-1 plus FILEk.BIN,
    // built by recursion, so asking for level 3 builds the lower levels first.
    return CachedFixture("vdisk-fat16-chain-" + std::to_string(level) + "-v1.img", [&](const std::string& path) {
        if (level == 0) {
            MakeSparseFile(path, 32ull << 20);
            MakeFat(path, {"-F", "16", "-n", "CHAIN"});
            return;
        }
        CopyFile(FatChainVolume(level - 1), path);
        TempDir host;
        const std::string name = "FILE" + std::to_string(level) + ".BIN";
        WriteFileBytes(host / name, VhdChainFileBytes(level));
        Mcopy(path, host / name, "/" + name);
    });
}

VhdChain MakeFatVhdChain(const std::string& folder, int levels) {
    VhdChain chain;
    for (int k = 0; k <= levels; ++k) chain.raws.push_back(FatChainVolume(k));
    fs::create_directories(folder);
    chain.vhds.push_back(folder + "/base.vhd");
    RunToolOrThrow({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", chain.raws[0], chain.vhds[0]});
    // The children are as large as the disk qemu-img made (its geometry may round the volume up).
    const std::string footer = ReadFileBytes(chain.vhds[0], FileSize(chain.vhds[0]) - 512, 512);
    // The current size at footer offset 48, the same field WriteVhd fills.
    const uint64_t diskBytes = GetBE64(footer, 48);
    for (int k = 1; k <= levels; ++k) {
        const std::string before = ReadFileBytes(chain.raws[k - 1]), after = ReadFileBytes(chain.raws[k]);
        std::vector<std::pair<uint32_t, VhdBlockData>> blocks;
        // A child holds each 2 MiB block that differs from the level below, whole and with a full
        // bitmap. The 32 MiB volumes split into 16 whole blocks, matching the exact block size
        // WriteVhd requires.
        for (uint64_t at = 0; at < after.size(); at += kVhdBlockBytes)
            if (after.compare(at, kVhdBlockBytes, before, at, kVhdBlockBytes) != 0)
                blocks.push_back({static_cast<uint32_t>(at / kVhdBlockBytes),
                                  {std::string(512, '\xFF'), after.substr(at, kVhdBlockBytes)}});
        // Child k names d(k-1).vhd, or base.vhd for k = 1, behind a Windows folder, so the reader
        // must find it by its last component beside the child.
        const std::string parent = k == 1 ? "base.vhd" : "d" + std::to_string(k - 1) + ".vhd";
        chain.vhds.push_back(folder + "/d" + std::to_string(k) + ".vhd");
        WriteVhd(chain.vhds.back(), 4, diskBytes, blocks, u"C:\\vms\\" + Utf8ToUtf16(parent));
    }
    return chain;
}

}  // namespace velm::test
