// The virtual-disk chooser's decisions without its window: the probe order
// and codes over qemu-img images of a disk with an NTFS and a FAT32
// partition, every refusal on the input that earns it, ".vbox" locations,
// files held by another program, and a reader that fails in the middle of a
// run.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/virtual_disk_choice.h"
#include "tests/support/fixtures.h"
#include "tests/vdisk/vdisk_fixtures.h"
#include "tests/vdisk/vdisk_reader_support.h"
#include "tests/vdisk/vdisk_volumes.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

std::string Text(const std::u16string& s) { return Utf16ToUtf8(s); }

// Holds a whole-file lock on path through an open of its own, as a program
// that keeps a disk image in use does.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock " << path;
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// The chooser's state is program-wide: each test starts and ends with none.
class ChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = VdDiskUnavailable(); !why.empty()) GTEST_SKIP() << why;
        Reset();
    }
    void TearDown() override { Reset(); }
    static void Reset() {
        CloseVirtualDiskReaders();
        g_VirtualDiskPath.clear();
        g_VboxPath.clear();
        g_VirtualDiskType = VirtualDiskNone;
        g_SourceIsVirtualDisk = 0;
        g_SourceEndSector = 0;
        g_BadSectorDecision = BadSectorRetry;
    }
    // What OK says after Browse chose path.
    static std::string Choose(const std::string& path) {
        ChooseVirtualDiskPath(path);
        return Text(OpenVirtualDisk(g_VirtualDiskPath));
    }
    TempDir tmp_;
};

// ---- Every format the readers know ----

class FormatTest : public ChoiceTest, public ::testing::WithParamInterface<VdFormat> {};

TEST_P(FormatTest, IsProbedWithItsCodeAcceptedAndReadsAsTheRawDisk) {
    const VdFormat& f = GetParam();
    const std::string image = VdImage(f);
    EXPECT_EQ(ProbeVirtualDisk(image), f.type == VirtualDiskVmdk ? NotThisFormat : Opened);
    EXPECT_EQ(g_VirtualDiskType.load(), f.type);
    EXPECT_EQ(Text(CheckVirtualDisk(image, f.type == VirtualDiskVmdk ? NotThisFormat : Opened)), "");
    ASSERT_TRUE(VirtualDiskIsOpen());
    const GeometryCacheEntry entry = VirtualDiskCacheEntry(f.type);
    EXPECT_EQ(Text(entry.model), f.model);
    EXPECT_EQ(Text(entry.kind), "VMM");
    EXPECT_EQ(Text(entry.mediaType), "Virtual File");
    // A format may round the disk up to its geometry, never below the partitions.
    const uint64_t bytes = std::stoull(Text(entry.size));
    EXPECT_GE(bytes, (kVdFatStart + kVdFatSectors) * 512);
    EXPECT_LE(bytes, (kVdDiskSectors + 16065) * 512);

    // Everything up to the end of the last partition reads as the raw disk,
    // in the requests the scans make.
    VirtualSource source(f.type);
    const std::string raw = ReadFileBytes(VdRawDisk(), 0, (kVdFatStart + kVdFatSectors) * 512);
    std::string got(520 * 512, '\0');
    for (uint64_t sector = 0; sector * 512 < raw.size(); sector += 520) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(520, raw.size() / 512 - sector));
        ASSERT_EQ(ReadSectors("virtual", sector, n, got.data()), 1) << "at " << sector;
        ASSERT_TRUE(got.compare(0, n * 512, raw, sector * 512, n * 512) == 0) << "differs at " << sector;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(VdFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----

// A copy of image (with its folder's other files) with bytes written at offset.
std::string PatchedCopy(const std::string& image, const std::string& folder, int64_t offset, const std::string& bytes) {
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(fs::path(image).parent_path()))
        CopyFile(e.path().string(), folder + "/" + e.path().filename().string());
    const std::string copy = folder + "/" + fs::path(image).filename().string();
    WriteAt(copy, offset >= 0 ? uint64_t(offset) : FileSize(copy) + offset, bytes);
    return copy;
}

const VdFormat& Format(const std::string& name) {
    for (const VdFormat& f : VdFormats())
        if (name == f.name) return f;
    throw std::runtime_error("no format " + name);
}

std::string BE32(uint32_t v) {
    std::string s(4, '\0');
    PutBE32(s, 0, v);
    return s;
}
std::string LE32(uint32_t v) {
    std::string s(4, '\0');
    PutLE32(s, 0, v);
    return s;
}

// The chooser's text, and after it what the reader found wrong.
TEST_F(ChoiceTest, CorruptedHeadersAreRefusedAsHighlyCorruptedSayingWhy) {
    struct Case {
        const char* what;
        const char* format;
        int64_t offset;  // negative: from the file's end
        std::string bytes;
        char type;
        const char* why;
    };
    const uint64_t pastTheEnd = 1ull << 40;
    const Case cases[] = {
        {"cluster_bits", "qcow2", 20, BE32(40), 'C', "QCOW2 header: cluster_bits 40 is outside 9..21."},
        {"an L1 table past the file", "qcow2", 40, vdisk_reader::BE(pastTheEnd, 8), 'C',
         "QCOW2 header: the L1 table of l1_size 1 at l1_table_offset 1099511627776 lies outside the file."},
        {"cluster_size", "qed", 4, LE32(3), 'Q', "QED header: cluster_size 3 is no power of two from 4096 to 64 MiB."},
        {"version", "parallels", 16, LE32(3), 'E', "Parallels header: version 3 is not 2."},
        {"cbBlock", "vdi", 72 + 304, LE32(3), 'D', "VDI header: cbBlock 3 is no power of two from 512 to 256 MiB."},
        {"a block map past the file", "vdi", 72 + 268, LE32(0x7FFF0000u) + LE32(0x7FFF0000u + 0x10000u), 'D',
         "lies outside the file."},
        {"the footer's disk type", "vpc_dynamic", -512 + 60, BE32(5), 'H',
         "VHD footer: Disk Type 5 is not fixed (2), dynamic (3) or differencing (4)."},
        {"no region table", "vhdx", 0x30000, "none", 'X', "VHDX"},
        {"no grain directory", "vmdk_monolithic_sparse", 48, std::string(16, '\0'), 'N',
         "VMDK sparse header: neither grain directory (rgdOffset, gdOffset) is usable."},
    };
    const std::string corrupted = Text(kVirtualFileCorruptedText) + "\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy =
            PatchedCopy(VdImage(Format(c.format)), tmp_ / ("case-" + std::to_string(&c - cases)), c.offset, c.bytes);
        const std::string message = Choose(copy);
        EXPECT_EQ(message.rfind(corrupted, 0), 0u) << message;
        EXPECT_NE(message.find(c.why, corrupted.size()), std::string::npos) << message;
        EXPECT_EQ(g_VirtualDiskType.load(), c.type);
        EXPECT_FALSE(VirtualDiskIsOpen());
    }
}

TEST_F(ChoiceTest, VmdkDescriptorsAndFilesThatAreNoVmdk) {
    const std::string split = VdImage(Format("vmdk_split_sparse"));
    const std::string descriptor = ReadFileBytes(split);
    auto writeDescriptor = [&](const std::string& name, const std::string& text) {
        const std::string folder = tmp_ / name;
        const std::string copy = PatchedCopy(split, folder, 0, "");
        WriteFileBytes(copy, text);
        return copy;
    };
    // A split sparse disk whose first extent has no usable grain directory.
    const std::string extent = split.substr(0, split.size() - 5) + "-s001.vmdk";
    ASSERT_TRUE(fs::exists(extent)) << extent;
    const std::string damaged = PatchedCopy(split, tmp_ / "damaged", 0, "");
    WriteAt(damaged.substr(0, damaged.size() - 5) + "-s001.vmdk", 48, std::string(16, '\0'));
    std::string custom = descriptor;
    custom.replace(custom.find("twoGbMaxExtentSparse"), 20, "streamOptimized");

    WriteFileBytes(tmp_ / "notes.txt", "not a disk\n");
    WriteFileBytes(tmp_ / "kdmv.vmdk", "KDMV" + std::string(1020, '\0'));  // no embedded descriptor
    struct Case {
        const char* what;
        std::string path;
        const char16_t* message;
        const char* why;  // after the message
    };
    const Case cases[] = {
        {"empty path", "", kNoVirtualPathText, ""},
        {"a text file that is no VMDK", tmp_ / "notes.txt", kSelectValidFileText, ""},
        {"a damaged first extent", damaged, kVirtualFileCorruptedText,
         "VMDK sparse extent \"disk-s001.vmdk\": no usable grain directory."},
        {"an unknown createType", writeDescriptor("custom", custom), kChooseCorrectFileText, ""},
        {"a sparse header without descriptor", tmp_ / "kdmv.vmdk", kVirtualFileCorruptedText,
         "VMDK sparse header: descriptorOffset 0: no descriptor is embedded."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Choose(c.path), Text(c.message) + (*c.why ? std::string("\n\n") + c.why : "")) << c.what;
        EXPECT_FALSE(VirtualDiskIsOpen()) << c.what;
    }
}

// A path that names no file that can be read is refused saying what it is;
// only a file that another program holds is "being shared".
TEST_F(ChoiceTest, APathThatIsNoReadableFileIsRefusedSayingWhatItIs) {
    const fs::path machine = tmp_ / "vm";
    fs::create_directories(machine / "Disks");
    const std::string vdi = CopyFile(VdImage(Format("vdi")), machine / "Disks" / "disk.vdi");
    ASSERT_EQ(::mkfifo((machine / "pipe.vbox").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((machine / "pipe.hds").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((machine / "Disks" / "pipe.vdi").c_str(), 0600), 0);
    fs::create_directories(machine / "folder.vbox");
    WriteFileBytes(machine / "names-pipe.vbox", "<HardDisk location=\"Disks/pipe.vdi\" format=\"VDI\"/>");
    WriteFileBytes(machine / "names-nothing.vbox", "<HardDisk location=\"Disks/gone.vdi\" format=\"VDI\"/>");
    fs::create_symlink("nowhere.vdi", machine / "dangling.vdi");
    const std::string m = machine.string();
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string notRegular = " is not a regular file (it is a pipe, a socket or a device), so it cannot be read.";
    const Case cases[] = {
        {m + "/nowhere.qcow2", "The virtual file " + m + "/nowhere.qcow2 was not found."},
        {m + "/dangling.vdi", "The virtual file " + m + "/dangling.vdi was not found."},
        {m + "/pipe.vbox", "The virtual file " + m + "/pipe.vbox" + notRegular},
        {m + "/pipe.hds", "The virtual file " + m + "/pipe.hds" + notRegular},
        {m + "/folder.vbox",
         "The virtual file " + m + "/folder.vbox is a folder, not a regular file, so it cannot be read."},
        {m + "/names-pipe.vbox",
         "The disk file " + m + "/Disks/pipe.vdi that the machine file " + m + "/names-pipe.vbox names" + notRegular},
        {m + "/names-nothing.vbox", "The disk file " + m + "/Disks/gone.vdi that the machine file " + m +
                                        "/names-nothing.vbox names was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Choose(c.path), c.message);
        EXPECT_FALSE(VirtualDiskIsOpen());
    }
    // A file another program holds is still "being shared".
    HeldLock lock(vdi);
    EXPECT_EQ(Choose(vdi), Text(kVirtualFileInUseText));
    WriteFileBytes(machine / "names-held.vbox", "<HardDisk location=\"Disks/disk.vdi\" format=\"VDI\"/>");
    EXPECT_EQ(Choose(machine / "names-held.vbox"), Text(kVirtualFileInUseText));
}

TEST_F(ChoiceTest, ADifferencingVhdNeedsItsParentBesideIt) {
    const std::string child = VdImage(Format("vpc_differencing"));
    const std::string parent = fs::path(child).parent_path() / "parent.vhd";
    struct Case {
        const char* what;
        std::string parentBytes;  // "" for no parent file
        bool locked;
        const char16_t* message;
    };
    const std::u16string noParent =
        std::u16string(kParentNotFoundText) + u"\n\nThe parent file \"parent.vhd\" is missing.";
    const Case cases[] = {
        {"no parent", "", false, noParent.c_str()},
        {"a parent that is no VHD", std::string(4096, 'p'), false, kParentCorruptedText},
        {"a parent held by another program", ReadFileBytes(parent), true, kParentInUseText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = tmp_ / ("case-" + std::to_string(&c - cases));
        fs::create_directories(folder);
        const std::string copy = CopyFile(child, folder / "child.vhd");
        if (!c.parentBytes.empty()) WriteFileBytes(folder / "parent.vhd", c.parentBytes);
        std::unique_ptr<HeldLock> lock;
        if (c.locked) lock = std::make_unique<HeldLock>(folder / "parent.vhd");
        EXPECT_EQ(Choose(copy), Text(c.message));
        EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskVhd);
    }
}

TEST_F(ChoiceTest, AVhdParentIsNeverTakenAsItsNameIsWritten) {
    // Parents that carry a tag in their first block; the child names one by
    // its absolute path in another folder, and one beside it has the same name.
    const uint64_t bytes = 4ull << 20;
    auto block = [](char tag) { return VhdBlockData{std::string(512, '\xFF'), std::string(2u << 20, tag)}; };
    const fs::path elsewhere = tmp_ / "elsewhere", here = tmp_ / "here";
    fs::create_directories(elsewhere);
    fs::create_directories(here);
    WriteVhd(elsewhere / "base.vhd", 3, bytes, {{0, block('E')}}, u"");
    const std::u16string absolute = Utf8ToUtf16((elsewhere / "base.vhd").string());
    WriteVhd(here / "child.vhd", 4, bytes, {}, absolute);
    EXPECT_EQ(Choose(here / "child.vhd"), Text(kParentNotFoundText) + "\n\nThe parent file \"base.vhd\" is missing.")
        << "the file as written was opened";

    WriteVhd(here / "base.vhd", 3, bytes, {{0, block('H')}}, u"");
    ASSERT_EQ(Choose(here / "child.vhd"), "");
    VirtualSource source(VirtualDiskVhd);
    std::string sector(512, '\0');
    EXPECT_EQ(ReadSectors("virtual", 0, 1, sector.data()), 1);
    EXPECT_EQ(sector, std::string(512, 'H'));
}

// A differencing parent needs its own parent as the child needs it.
TEST_F(ChoiceTest, AVhdParentsParentMustBeBesideItToo) {
    const uint64_t bytes = 4ull << 20;
    auto block = [](char tag) { return VhdBlockData{std::string(512, '\xFF'), std::string(2u << 20, tag)}; };
    WriteVhd(tmp_ / "grand.vhd", 3, bytes, {{0, block('G')}, {1, block('g')}}, u"");
    WriteVhd(tmp_ / "parent.vhd", 4, bytes, {{0, block('P')}}, u"D:\\vms\\grand.vhd");
    WriteVhd(tmp_ / "child.vhd", 4, bytes, {}, u"parent.vhd");
    ASSERT_EQ(Choose(tmp_ / "child.vhd"), "");
    VirtualSource source(VirtualDiskVhd);
    std::string sector(512, '\0');
    EXPECT_EQ(ReadSectors("virtual", 4096, 1, sector.data()), 1);
    EXPECT_EQ(sector, std::string(512, 'g'));

    fs::remove(tmp_ / "grand.vhd");
    EXPECT_EQ(Choose(tmp_ / "child.vhd"), Text(kParentNotFoundText) + "\n\nThe parent file \"grand.vhd\" is missing.");
    EXPECT_FALSE(VirtualDiskIsOpen());
    // A differencing parent that names no parent of its own cannot be read either.
    WriteVhd(tmp_ / "parent.vhd", 4, bytes, {{0, block('P')}}, u"");
    EXPECT_EQ(Choose(tmp_ / "child.vhd"), Text(kParentNotFoundText));
    EXPECT_FALSE(VirtualDiskIsOpen());
}

// A parent that is the child itself, or a disk that rests on it, is refused
// naming the files, before the file is opened a second time.
TEST_F(ChoiceTest, AVhdChainThatGoesRoundIsRefusedNamingTheFiles) {
    const uint64_t bytes = 4ull << 20;
    const VhdBlockData block{std::string(512, '\xFF'), std::string(2u << 20, 'c')};
    WriteVhd(tmp_ / "self.vhd", 4, bytes, {{0, block}}, u"C:\\vms\\self.vhd");
    WriteVhd(tmp_ / "linked.vhd", 4, bytes, {{0, block}}, u"alias.vhd");
    fs::create_symlink("linked.vhd", tmp_ / "alias.vhd");
    WriteVhd(tmp_ / "hard.vhd", 4, bytes, {{0, block}}, u"hard-too.vhd");
    fs::create_hard_link(tmp_ / "hard.vhd", tmp_ / "hard-too.vhd");
    WriteVhd(tmp_ / "a.vhd", 4, bytes, {{0, block}}, u"b.vhd");
    WriteVhd(tmp_ / "b.vhd", 4, bytes, {}, u"a.vhd");
    WriteVhd(tmp_ / "c.vhd", 4, bytes, {}, u"d.vhd");
    WriteVhd(tmp_ / "d.vhd", 4, bytes, {}, u"d.vhd");
    struct Case {
        const char* child;
        const char* says;
        bool parentOpened;  // the parent is another file, opened once
    };
    const Case cases[] = {
        {"self.vhd", "The disk \"self.vhd\" names itself as its parent.", false},
        {"linked.vhd", "The disk \"linked.vhd\" names itself as its parent.", false},
        {"hard.vhd", "The disk \"hard.vhd\" names itself as its parent.", false},
        {"a.vhd",
         "The disk \"b.vhd\" names \"a.vhd\" as its parent, which rests on \"b.vhd\" itself: the chain of parents "
         "goes round.",
         true},
        {"c.vhd", "The disk \"d.vhd\" names itself as its parent.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        EXPECT_EQ(Choose(tmp_ / c.child), Text(kParentCorruptedText) + "\n\n" + c.says);
        EXPECT_FALSE(VirtualDiskIsOpen());
        std::string why;
        EXPECT_EQ(OpenVhdChain(tmp_ / c.child, &why), VhdChainResult::ParentLoops);
        EXPECT_EQ(why, c.says);
        // No file was opened (and its block table loaded) twice.
        EXPECT_EQ(g_VhdParentReader.IsOpen(), c.parentOpened);
        EXPECT_FALSE(g_VhdGrandparentReader.IsOpen());
        CloseVirtualDiskReaders();
    }
}

// Four differencing disks over a FAT16 base, each holding one more file: the
// chooser opens a disk, its parent and its grandparent, so a chain deeper
// than that is refused naming the disk whose parent would not be opened.
TEST_F(ChoiceTest, AVhdChainDeeperThanTheReadersIsRefusedNamingTheDiskWhoseParentIsNotOpened) {
    const VhdChain chain = MakeFatVhdChain(tmp_ / "chain", 4);
    auto refusal = [](const char* disk, const char* parent) {
        return Text(kParentNotFoundText) + "\n\nThe disk \"" + disk + "\" rests on its parent \"" + parent +
               "\", which is not opened: a differencing disk is read with its parent and its grandparent, and no "
               "further.";
    };
    EXPECT_EQ(Choose(chain.vhds[4]), refusal("d2.vhd", "d1.vhd"));
    EXPECT_FALSE(VirtualDiskIsOpen());
    EXPECT_EQ(Choose(chain.vhds[3]), refusal("d1.vhd", "base.vhd"));
    EXPECT_FALSE(VirtualDiskIsOpen());
    // A disk with its parent and grandparent reads as its volume, whole.
    for (int level : {2, 1, 0}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(Choose(chain.vhds[level]), "");
        EXPECT_EQ(CompareThroughReadSectors(VirtualDiskVhd, chain.raws[level], 520), "");
    }
}

// ---- Disks of several files ----

// A copy of image's folder without the file named missing.
std::string CopyWithout(const std::string& image, const std::string& folder, const std::string& missing) {
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(fs::path(image).parent_path()))
        if (e.path().filename() != missing) CopyFile(e.path().string(), folder + "/" + e.path().filename().string());
    return folder + "/" + fs::path(image).filename().string();
}

TEST_F(ChoiceTest, ADescriptorWhoseExtentFileIsMissingIsRefusedNamingIt) {
    const std::string splitSparse =
        QemuImage("vmdk_split_sparse", BigRawDisk(), "vmdk", {"-o", "subformat=twoGbMaxExtentSparse"}, "vmdk");
    const std::string splitFlat =
        QemuImage("vmdk_split_flat", BigRawDisk(), "vmdk", {"-o", "subformat=twoGbMaxExtentFlat"}, "vmdk");
    const std::string monolithicFlat =
        QemuImage("vmdk_monolithic_flat", SmallRawDisk(), "vmdk", {"-o", "subformat=monolithicFlat"}, "vmdk");
    struct Case {
        std::string image;
        const char* missing;
    };
    const Case cases[] = {
        {splitSparse, "disk-s002.vmdk"},
        {splitSparse, "disk-s001.vmdk"},
        {splitFlat, "disk-f002.vmdk"},
        {monolithicFlat, "disk-flat.vmdk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const std::string folder = tmp_ / c.missing;
        const std::string copy = CopyWithout(c.image, folder, c.missing);
        EXPECT_EQ(Choose(copy), Text(kVirtualFileCorruptedText) + "\n\nThe extent file \"" + c.missing +
                                    "\" that it names is missing: keep every extent file in the descriptor's folder.");
        EXPECT_FALSE(VirtualDiskIsOpen());
        // With the file back, the same disk is read; held by another program, it is in use.
        CopyFile(fs::path(c.image).parent_path() / c.missing, folder + "/" + c.missing);
        EXPECT_EQ(Choose(copy), "");
        {
            HeldLock lock(folder + "/" + c.missing);
            EXPECT_EQ(Choose(copy), Text(kVirtualFileInUseText));
        }
        fs::remove_all(folder);
    }
}

// An extent that a descriptor names outside its folder, or that is a pipe or
// a folder, and a parent that is a pipe: refused saying which and why.
TEST_F(ChoiceTest, AnExtentOrParentThatIsNoFileInTheFolderIsRefusedSayingWhy) {
    const fs::path root = tmp_.path();
    const std::string split = VdImage(Format("vmdk_split_sparse"));
    const std::string extent = fs::path(split).stem().string() + "-s001.vmdk";
    const std::string descriptor = ReadFileBytes(split);
    ASSERT_NE(descriptor.find("\"" + extent + "\""), std::string::npos);
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    CopyFile(fs::path(split).parent_path() / extent, elsewhere / extent);
    // A descriptor in a folder of its own that names its first extent as name.
    auto naming = [&](const std::string& folder, const std::string& name) {
        fs::create_directories(root / folder);
        std::string text = descriptor;
        text.replace(text.find("\"" + extent + "\""), extent.size() + 2, "\"" + name + "\"");
        WriteFileBytes(root / folder / "disk.vmdk", text);
        for (const auto& e : fs::directory_iterator(fs::path(split).parent_path()))
            if (e.path().filename() != "disk.vmdk" && e.path().filename() != extent)
                CopyFile(e.path().string(), (root / folder / e.path().filename()).string());
        return (root / folder / "disk.vmdk").string();
    };
    const std::string outside = naming("outside", "../elsewhere/" + extent);
    const std::string absolute = naming("absolute", (elsewhere / extent).string());
    const std::string pipe = naming("pipe", extent);
    ASSERT_EQ(::mkfifo((root / "pipe" / extent).c_str(), 0600), 0);
    const std::string folder = naming("folder", extent);
    fs::create_directories(root / "folder" / extent);

    const std::string child = VdImage(Format("vpc_differencing"));
    fs::create_directories(root / "vhd");
    const std::string vhd = CopyFile(child, root / "vhd" / "child.vhd");
    ASSERT_EQ(::mkfifo((root / "vhd" / "parent.vhd").c_str(), 0600), 0);

    const std::string corrupted = Text(kVirtualFileCorruptedText) + "\n\nThe extent file \"";
    const std::string outsideText =
        "\" that it names lies outside the descriptor's folder, and only files in that folder are read: keep every "
        "extent file there, named without a folder of its own.";
    const std::string pipeText = " is not a regular file (it is a pipe, a socket or a device), so it cannot be read.";
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"an extent named up out of the folder", outside, corrupted + "../elsewhere/" + extent + outsideText},
        {"an extent named by an absolute path", absolute, corrupted + (elsewhere / extent).string() + outsideText},
        {"an extent that is a pipe", pipe, corrupted + extent + "\" that it names" + pipeText},
        {"an extent that is a folder", folder,
         corrupted + extent + "\" that it names is a folder, not a regular file, so it cannot be read."},
        {"a parent that is a pipe", vhd, Text(kParentNotFoundText) + "\n\nThe parent file \"parent.vhd\"" + pipeText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Choose(c.path), c.message);
        EXPECT_FALSE(VirtualDiskIsOpen());
    }
}

// ---- QCOW files the reader does not read ----

TEST_F(ChoiceTest, AQcowOfVersion3OrWithCompressedClustersIsRefusedWithTheCommandThatConvertsIt) {
    const std::string v3 = QemuImage("twovol-qcow2-v3", VdRawDisk(), "qcow2", {}, "qcow2");  // qemu-img's default
    const std::string compressed =
        QemuImage("twovol-qcow2-compressed", VdRawDisk(), "qcow2", {"-c", "-o", "compat=0.10"}, "qcow2");
    struct Case {
        const char* what;
        std::string image;
        const char* name;
        const char16_t* message;  // the chooser's own, before the reason
        QcowUnsupported why;
        const char* command;
    };
    const Case cases[] = {
        {"version 3", v3, "disk.qcow2", kSelectValidFileText, QcowUnsupported::Version3,
         "qemu-img convert -O qcow2 -o compat=0.10 disk.qcow2 disk-v2.qcow2"},
        {"version 3 without an extension", v3, "disk", kSelectValidFileText, QcowUnsupported::Version3,
         "qemu-img convert -O qcow2 -o compat=0.10 disk disk-v2.qcow2"},
        {"version 3 named as a raw VMDK", v3, "disk.vmdk", kSelectValidFileText, QcowUnsupported::Version3,
         "qemu-img convert -O qcow2 -o compat=0.10 disk.vmdk disk-v2.qcow2"},
        {"version 3 with a name to quote", v3, "Bob's disk.qcow2", kSelectValidFileText, QcowUnsupported::Version3,
         "qemu-img convert -O qcow2 -o compat=0.10 'Bob'\\''s disk.qcow2' 'Bob'\\''s disk-v2.qcow2'"},
        {"compressed clusters", compressed, "disk.qcow2", kVirtualFileCorruptedText,
         QcowUnsupported::CompressedClusters, "qemu-img convert -O qcow2 -o compat=0.10 disk.qcow2 disk-v2.qcow2"},
    };
    const std::string raw = ReadFileBytes(VdRawDisk(), 0, 64 * 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = tmp_ / ("case-" + std::to_string(&c - cases));
        fs::create_directories(folder);
        const std::string copy = CopyFile(c.image, folder / c.name);
        const std::string message = Choose(copy);
        EXPECT_EQ(message, Text(c.message) + "\n\n" + Text(QcowUnsupportedText(c.why, copy)));
        EXPECT_NE(message.find(std::string(":\n") + c.command), std::string::npos) << message;
        EXPECT_FALSE(VirtualDiskIsOpen());
        // The command, run in the file's folder, makes a file that is read.
        RunToolOrThrow({"sh", "-c", "cd '" + folder.string() + "' && " + c.command});
        const std::string stem = fs::path(c.name).extension().empty() ? c.name : fs::path(c.name).stem().string();
        ASSERT_EQ(Choose(folder / (stem + "-v2.qcow2")), "");
        VirtualSource source(VirtualDiskQcow);
        std::string got(64 * 512, '\0');
        EXPECT_EQ(ReadSectors("virtual", 0, 64, got.data()), 1);
        EXPECT_TRUE(got == raw);
        CloseVirtualDiskReaders();
    }
}

// A QCOW or QED disk whose clusters continue in a backing file is refused
// naming it, with the command that makes a copy holding everything; that
// copy is read as qemu reads the disk, the backing file's clusters and the
// child's own.
TEST_F(ChoiceTest, ADiskWithABackingFileIsRefusedWithTheCommandThatCopiesItWhole) {
    if (!HaveTool("qemu-io")) GTEST_SKIP() << "qemu-io missing";
    struct Case {
        const char* base;  // the format's fixture
        const char* format;
        const char* compat;  // the options of qcow2
        const char* formatName;
    };
    const Case cases[] = {
        {"qcow2", "qcow2", "compat=0.10", "QCOW2"},
        {"qcow", "qcow", nullptr, "QCOW"},
        {"qed", "qed", nullptr, "QED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path folder = tmp_ / c.format;
        fs::create_directories(folder);
        const std::string ext = c.format;
        CopyFile(VdImage(Format(c.base)), folder / ("base." + ext));
        std::vector<std::string> create{"qemu-img", "create", "-q", "-f", c.format};
        if (c.compat) create.insert(create.end(), {"-o", c.compat});
        create.insert(create.end(), {"-b", "base." + ext, "-F", c.format, (folder / ("child." + ext)).string()});
        RunToolOrThrow(create);
        const std::string child = folder / ("child." + ext);
        // The child holds clusters of its own, over the base's.
        RunToolOrThrow({"qemu-io", "-f", c.format, "-c", "write -P 0x5a 1M 192k", child});

        const std::string message = Choose(child);
        EXPECT_EQ(message, Text(kSelectValidFileText) + "\n\n" +
                               Text(BackingFileText(Utf8ToUtf16(c.formatName), "base." + ext, child)));
        EXPECT_NE(message.find("its backing file \"base." + ext + "\""), std::string::npos) << message;
        const std::string command = "qemu-img convert -O qcow2 -o compat=0.10 child." + ext + " child-copy.qcow2";
        EXPECT_NE(message.find(":\n" + command), std::string::npos) << message;
        EXPECT_FALSE(VirtualDiskIsOpen());

        RunToolOrThrow({"sh", "-c", "cd '" + folder.string() + "' && " + command});
        ASSERT_EQ(Choose(folder / "child-copy.qcow2"), "");
        const std::string whole = folder / "whole.raw";
        RunToolOrThrow({"qemu-img", "convert", "-q", "-f", c.format, "-O", "raw", child, whole});
        EXPECT_EQ(CompareThroughReadSectors(VirtualDiskQcow, whole, 520), "");
        CloseVirtualDiskReaders();
    }
}

// ---- Files held by another program ----

TEST_F(ChoiceTest, AFileHeldByAnotherProgramIsInUseAndLeavesNoEarlierCode) {
    const std::string qcow2 = VdImage(Format("qcow2"));
    ASSERT_EQ(Choose(qcow2), "");
    ASSERT_EQ(g_VirtualDiskType.load(), VirtualDiskQcow);
    const std::string vdi = CopyFile(VdImage(Format("vdi")), tmp_ / "held.vdi");
    {
        HeldLock lock(vdi);
        ChooseVirtualDiskPath(vdi);
        EXPECT_EQ(ProbeVirtualDisk(vdi), CannotOpen);
        EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskNone) << "the QCOW code of the earlier probe stayed";
        EXPECT_EQ(Text(CheckVirtualDisk(vdi, CannotOpen)), Text(kVirtualFileInUseText));
        EXPECT_EQ(g_QcowReader.DiskBytes(), 0u) << "the earlier disk's reader stayed open";
    }
    EXPECT_EQ(Choose(vdi), "");
    EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskVdi);
}

// ---- ".vbox" machine files ----

TEST_F(ChoiceTest, VboxLocationsResolveInsideTheirFolder) {
    const std::string vdi = VdImage(Format("vdi"));
    const fs::path machine = tmp_ / "machine", outside = tmp_ / "outside";
    fs::create_directories(machine / "Disks");
    fs::create_directories(outside);
    CopyFile(vdi, machine / "Disks" / "disk.vdi");
    CopyFile(vdi, machine / "Disks" / "a&b \"c\" \xC3\xA9.vdi");
    CopyFile(vdi, outside / "disk.vdi");
    fs::create_symlink(outside / "disk.vdi", machine / "link.vdi");
    const std::string inMachine = (machine / "Disks" / "disk.vdi").string();
    struct Case {
        const char* what;
        std::string location;  // as written in the file
        std::string resolved;  // "" when refused
        bool last = false;     // the location ends the file
    };
    const Case cases[] = {
        {"relative, in a subfolder", "location=\"Disks/disk.vdi\"", inMachine},
        {"with backslashes", "location=\"Disks\\disk.vdi\"", inMachine},
        {"entities", "location=\"Disks/a&amp;b &quot;c&quot; &#233;.vdi\"",
         (machine / "Disks" / "a&b \"c\" \xC3\xA9.vdi").string()},
        {"absolute", "location=\"" + (outside / "disk.vdi").string() + "\"", ""},
        {"up and out", "location=\"Disks/../../outside/disk.vdi\"", ""},
        {"a link out of the folder", "location=\"link.vdi\"", ""},
        {"an unknown entity", "location=\"Disks/&nbsp;.vdi\"", ""},
        {"a NUL reference", "location=\"Disks/&#0;.vdi\"", ""},
        {"no closing quote", "location=\"Disks/disk.vdi", "", true},
        {"no location", "format=\"VDI\"", ""},
    };
    for (const Case& c : cases) {
        const std::string vbox = machine / "m.vbox";
        const std::string head =
            "<?xml version=\"1.0\"?>\n<VirtualBox>\n  <Machine name=\"m\">\n    <MediaRegistry>\n"
            "      <HardDisks><HardDisk uuid=\"{1}\" ";
        const std::string tail =
            " format=\"VDI\" type=\"Normal\"/></HardDisks>\n    </MediaRegistry>\n  </Machine>\n</VirtualBox>\n";
        WriteFileBytes(vbox, head + c.location + (c.last ? "" : tail));
        EXPECT_EQ(ResolveVboxLocation(vbox), c.resolved) << c.what;
    }
}

TEST_F(ChoiceTest, AVboxFileOpensTheDiskItNamesOrIsRefused) {
    const fs::path machine = tmp_ / "vm";
    fs::create_directories(machine / "Disks");
    CopyFile(VdImage(Format("vdi")), machine / "Disks" / "disk.vdi");
    const std::string vbox = machine / "vm.VBOX";
    WriteFileBytes(vbox, "<HardDisk location=\"Disks/disk.vdi\" format=\"VDI\"/>");
    EXPECT_EQ(Choose(vbox), "");
    EXPECT_EQ(g_VboxPath, vbox);
    EXPECT_EQ(g_VirtualDiskPath, (machine / "Disks" / "disk.vdi").string());
    EXPECT_EQ(g_VirtualDiskType.load(), VirtualDiskVdi);

    // A location outside the folder leaves the machine file itself, which no
    // reader takes.
    WriteFileBytes(vbox, "<HardDisk location=\"../elsewhere/disk.vdi\" format=\"VDI\"/>");
    EXPECT_EQ(Choose(vbox), Text(kSelectValidFileText));
    EXPECT_EQ(g_VirtualDiskPath, vbox);
}

// ---- A reader that fails in the middle of a run ----

TEST_F(ChoiceTest, AReaderThatFailsGivesTheBadSectorPromptAndZeros) {
    // A qcow2 image cut short: its clusters near the end are gone.
    const std::string image = CopyFile(VdImage(Format("qcow2")), tmp_ / "cut.qcow2");
    ASSERT_EQ(Choose(image), "");
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(FileSize(image) / 2)), 0);
    VirtualSource source(VirtualDiskQcow);
    // Which sectors are left and which held data; a request of 16 sectors
    // that holds both a sector left with data and a lost one with data.
    const std::string raw = ReadFileBytes(VdRawDisk());
    const std::string zeros(512, '\0');
    std::vector<char> left;
    {
        ScriptedBridge quiet;
        quiet.SetFallback(PromptKind::BadSector, BadSectorSkip);
        ScopedBridge use(&quiet);
        std::string sector(512, '\0');
        for (uint64_t s = 0; s < kVdDiskSectors; ++s) {
            left.push_back(ReadSectors("virtual", s, 1, sector.data()) == 1);
            if (left.back()) ASSERT_EQ(sector, raw.substr(s * 512, 512)) << "sector " << s;
        }
    }
    auto hasData = [&](uint64_t s) { return raw.compare(s * 512, 512, zeros) != 0; };
    uint64_t first = 0;
    for (uint64_t s = 1; s + 16 <= kVdDiskSectors && !first; ++s) {
        bool kept = false, gone = false;
        for (uint64_t i = s; i < s + 16; ++i) (left[i] ? kept : gone) |= hasData(i);
        if (kept && gone) first = s;
    }
    ASSERT_NE(first, 0u) << "the cut left no request with sectors of both kinds";
    std::string expected(16 * 512, '\0');
    for (uint64_t i = 0; i < 16; ++i)
        if (left[first + i]) expected.replace(i * 512, 512, raw, (first + i) * 512, 512);

    struct Case {
        const char* what;
        int answer;
        int prompts;  // over two reads
    };
    for (const Case& c : {Case{"Skip", BadSectorSkip, 2}, Case{"Retry", BadSectorRetry, 2},
                          Case{"Skip All", BadSectorSkipAll, 1}, Case{"Retry All", BadSectorRetryAll, 1}}) {
        SCOPED_TRACE(c.what);
        g_BadSectorDecision = BadSectorRetry;
        ScriptedBridge bridge;
        bridge.SetFallback(PromptKind::BadSector, c.answer);
        ScopedBridge use(&bridge);
        for (int read = 0; read < 2; ++read) {
            // A request from a good sector into the lost ones.
            std::string got(16 * 512, '\xCC');
            EXPECT_EQ(ReadSectors("virtual", first, 16, got.data()), 0);
            // The sectors left hold their bytes, the lost ones zeros.
            EXPECT_TRUE(got == expected);
        }
        EXPECT_EQ(bridge.Count(PromptKind::BadSector), c.prompts);
    }

    // Past the end of an intact disk: zeros, not delivered, and no prompt.
    ASSERT_EQ(Choose(VdImage(Format("qcow2"))), "");
    ScriptedBridge bridge;
    ScopedBridge use(&bridge);
    const uint64_t end = g_QcowReader.DiskBytes() / 512;
    std::string got(4 * 512, '\xCC');
    EXPECT_EQ(ReadSectors("virtual", end - 2, 4, got.data()), 0);
    EXPECT_EQ(got.substr(2 * 512), std::string(2 * 512, '\0'));
    EXPECT_EQ(bridge.Count(PromptKind::BadSector), 0);
}

}  // namespace
}  // namespace velm::test
