/*
 * Builds fake sysfs trees and mount tables in temporary folders and points the disk listing at
 * them through environment variables. It then checks both ListPhysicalDisks and the geometry cache
 * that WriteDiskGeometryToRegistry stores as registry strings. MakeSysfs and MakeMountTable lay
 * out the inputs. The GeometryCacheTest fixture gives each test its own config and sysfs folders,
 * plus a Value helper that reads one disk's string from the base key or a named subkey. The tests
 * cover the order and numbering of real and loop disks, geometry arithmetic, rebuilds, image files
 * in a device folder and key-creation failures, and a last test runs against this machine's real
 * sysfs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "platform/devices.h"
#include "platform/process.h"
#include "platform/text.h"
#include "storage/geometry_cache.h"
#include "storage/registry_strings.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// One block device to lay out. The tests build these with positional braces in field order, so
// hasDevice and every later field keep their defaults unless a test spells them out.
struct FakeDisk {
    std::string name;
    // Counted in 512-byte units whatever logicalBlockSize is: vda's 2097152 gives 1 GiB although
    // its sectors are 4096 bytes.
    uint64_t size512;  // /sys/block/<name>/size
    uint32_t logicalBlockSize;
    bool removable;
    std::string model;  // "" = no model file
    // False leaves out the device folder. The loop helper in the first test builds its devices
    // this way.
    bool hasDevice = true;
    std::string backingFile;         // a loop device's: "" = not attached
    std::string dev;                 // "major:minor", "" = none
    std::vector<std::string> parts;  // partitions, each "name major:minor"
};

// A sysfs tree as the kernel lays it out, for the parts the listing reads:
// /sys/block/<disk> with its partitions, and /sys/dev/block/<major:minor>
// leading to each.
void MakeSysfs(const std::string& root, const std::vector<FakeDisk>& disks) {
    // Adds dev/block/<major:minor> as a symlink to a disk's or partition's folder, creating
    // dev/block first, so each device number leads back to its sysfs folder.
    auto link = [&](const std::string& number, const fs::path& target) {
        fs::create_directories(fs::path(root) / "dev" / "block");
        fs::create_symlink(target, fs::path(root) / "dev" / "block" / number);
    };
    for (const auto& d : disks) {
        fs::path base = fs::path(root) / "block" / d.name;
        fs::create_directories(base / "queue");
        // Every value ends in a newline, as sysfs files do, so the listing has to trim what it
        // reads.
        test::WriteFileBytes((base / "size").string(), std::to_string(d.size512) + "\n");
        test::WriteFileBytes((base / "queue" / "logical_block_size").string(),
                             std::to_string(d.logicalBlockSize) + "\n");
        test::WriteFileBytes((base / "removable").string(), d.removable ? "1\n" : "0\n");
        if (d.hasDevice) {
            fs::create_directories(base / "device");
            // The model is padded with trailing spaces; the expected "Samsung SSD 860" shows that
            // the listing strips them.
            if (!d.model.empty()) test::WriteFileBytes((base / "device" / "model").string(), d.model + "   \n");
        }
        if (!d.backingFile.empty()) {
            fs::create_directories(base / "loop");
            test::WriteFileBytes((base / "loop" / "backing_file").string(), d.backingFile + "\n");
        }
        if (!d.dev.empty()) {
            test::WriteFileBytes((base / "dev").string(), d.dev + "\n");
            link(d.dev, base);
        }
        for (const std::string& part : d.parts) {
            // Splits at the first space: "loop3p1 259:1" gives the folder loop3p1 and the number
            // 259:1.
            const std::string name = part.substr(0, part.find(' ')), number = part.substr(part.find(' ') + 1);
            fs::create_directories(base / name);
            // The partition file marks the folder as a partition, which keeps it from being read
            // as a disk of its own.
            test::WriteFileBytes((base / name / "partition").string(), "1\n");
            test::WriteFileBytes((base / name / "dev").string(), number + "\n");
            link(number, base / name);
        }
    }
}

// A mount table of the given "major:minor" devices (what /proc/self/mountinfo
// holds), and no swap.
void MakeMountTable(const std::string& procRoot, const std::vector<std::string>& mounted) {
    fs::create_directories(fs::path(procRoot) / "self");
    std::string table;
    // Mount IDs start at 30 and rise by one per line. Each line reuses its ID in its mount point
    // and source name, so no two lines are alike.
    int id = 30;
    for (const std::string& number : mounted) {
        const std::string line = std::to_string(id++);
        // Written in mountinfo's field order, with the device number in the third field. The
        // source path names no device, so only that number ties a mount to a disk.
        table += line + " 1 " + number + " / /mnt/m" + line + " rw,relatime shared:1 - ext4 /dev/velm-absent-" + line +
                 " rw\n";
    }
    test::WriteFileBytes((fs::path(procRoot) / "self" / "mountinfo").string(), table);
}

// Each test gets fresh config and sysfs folders. The ScopedEnv members read config_ and sys_ in
// their initializers, which works only because members are built in declaration order and the
// TempDirs come first.
class GeometryCacheTest : public ::testing::Test {
protected:
    // Reads disk n's value from DiskGeometryCache itself when sub is null (the kind, such as
    // "HDD"), and otherwise from the subkey named sub. A value that was never written reads back
    // as "", and the tests use this to show an entry's absence.
    std::u16string Value(const char16_t* sub, int n) {
        std::u16string out;
        ReadRegistryString(RootKey::ClassesRoot, sub ? GeometryCacheSubkey(sub) : DiskGeometryCache,
                           GeometryCacheValueName(n), out);
        return out;
    }
    test::TempDir config_;
    test::TempDir sys_;
    test::ScopedEnv configEnv_{"VELM_CONFIG_DIR", config_.path().c_str()};
    test::ScopedEnv sysEnv_{"VELM_SYSFS_ROOT", sys_.path().c_str()};
    // Given no value, so the listing works from the fake sysfs tree rather than from image files
    // in a device folder.
    test::ScopedEnv devEnv_{"VELM_DEVICE_DIR", nullptr};
};

TEST_F(GeometryCacheTest, AttachedLoopDevicesThatAreNoMountedFileSystemAreDisksAfterTheRealOnes) {
    test::TempDir proc;
    // The mount table is read from here, so each test chooses which device numbers count as
    // mounted.
    test::ScopedEnv procEnv("VELM_PROC_ROOT", proc.path().c_str());
    // Each disk's linuxPath is this root plus "/" plus its kernel name, as the loop below checks.
    test::ScopedEnv devRootEnv("VELM_DEV_ROOT", "/velm-dev");
    auto loop = [](const std::string& name, const std::string& backing, const std::string& dev,
                   std::vector<std::string> parts = {}) {
        // Each loop device has 2048 sectors of 512 bytes, is not removable, has no model file and
        // no device folder, so the listing takes its model from the backing file.
        return FakeDisk{name, 2048, 512, false, "", false, backing, dev, std::move(parts)};
    };
    // The disks are given out of order. The listing puts sda before sdb and loop10 after loop3, so
    // loop devices sort by their number, not as text.
    MakeSysfs(sys_.path(), {
                               {"sdb", 4096, 512, false, "Second", true, "", "8:16"},
                               loop("loop0", "/home/user/rescue/disk.img", "7:0", {"loop0p1 259:0"}),
                               loop("loop1", "", "7:1"),  // not attached
                               loop("loop2", "/var/lib/snapd/snaps/core_123.snap", "7:2"),
                               loop("loop3", "/srv/usb.img", "7:3", {"loop3p1 259:1", "loop3p2 259:2"}),
                               loop("loop10", "/tmp/old disk.img (deleted)", "7:10"),
                               {"sda", 2048, 512, false, "First", true, "", "8:0"},
                           });
    // The snap package is mounted, and so is the second partition of usb.img:
    // the package is no disk, usb.img is one, as a real disk with a mounted
    // partition is.
    MakeMountTable(proc.path(), {"7:2", "259:2"});

    struct Expected {
        const char* kernelName;
        const char* model;
    };
    const Expected expected[] = {
        {"sda", "First"},
        {"sdb", "Second"},
        {"loop0", "disk.img"},
        {"loop3", "usb.img"},
        {"loop10", "old disk.img (deleted)"},
    };
    // A disk's number is its position in this list, and the loop devices follow every real disk.
    const auto disks = ListPhysicalDisks();
    ASSERT_EQ(disks.size(), std::size(expected));
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(disks[i].number, int(i));
        EXPECT_EQ(disks[i].kernelName, expected[i].kernelName);
        EXPECT_EQ(disks[i].model, expected[i].model);
        EXPECT_EQ(disks[i].linuxPath, std::string("/velm-dev/") + expected[i].kernelName);
    }
    // A return of 1 means the cache was written. Disk 2 is loop0: a fixed "HDD" whose model is the
    // backing file's name and whose size is 2048 × 512 = 1048576 bytes.
    ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
    EXPECT_EQ(Value(nullptr, 2), u"HDD");
    EXPECT_EQ(Value(u"Model", 2), u"disk.img");
    EXPECT_EQ(Value(u"Size", 2), u"1048576");

    // Mounting a partition of the image (the target of a recovery from its
    // other partition) keeps it on the list, and every disk its number.
    MakeMountTable(proc.path(), {"7:2", "259:2", "259:0"});
    const auto later = ListPhysicalDisks();
    ASSERT_EQ(later.size(), std::size(expected));
    for (size_t i = 0; i < later.size(); ++i) EXPECT_EQ(later[i].kernelName, expected[i].kernelName) << i;
    // The image mounted whole, as the snap package is, is no disk.
    MakeMountTable(proc.path(), {"7:2", "7:0"});
    const auto mountedWhole = ListPhysicalDisks();
    // Dropping loop0 moves loop3 up to number 2, so numbers follow list positions rather than
    // staying with a device.
    ASSERT_EQ(mountedWhole.size(), std::size(expected) - 1);
    EXPECT_EQ(mountedWhole[2].kernelName, "loop3");
}

// Nine real disks, vda to vdi, with no device numbers, and three attached loop devices, none of
// them mounted.
TEST_F(GeometryCacheTest, LoopDevicesNeverTakeTheNumberOfARealDisk) {
    std::vector<FakeDisk> disks;
    for (int i = 0; i < 9; ++i)
        disks.push_back({"vd" + std::string(1, char('a' + i)), 2048, 512, false, "Disk", true, "", ""});
    for (int i = 0; i < 3; ++i)
        disks.push_back({"loop" + std::to_string(i), 2048, 512, false, "", false,
                         "/images/" + std::to_string(i) + ".img", "7:" + std::to_string(i)});
    MakeSysfs(sys_.path(), disks);
    test::TempDir proc;
    test::ScopedEnv procEnv("VELM_PROC_ROOT", proc.path().c_str());
    MakeMountTable(proc.path(), {});
    const auto listed = ListPhysicalDisks();
    // Ten entries: the nine real disks keep numbers 0 to 8, loop0 takes 9, and loop1 and loop2 are
    // not listed.
    ASSERT_EQ(listed.size(), 10u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(listed[i].kernelName, disks[i].name);
    EXPECT_EQ(listed[9].kernelName, "loop0");
    EXPECT_EQ(listed[9].model, "0.img");
}

TEST_F(GeometryCacheTest, EntriesFromAFakeSysfsTree) {
    MakeSysfs(sys_.path(), {
                               {"sda", 976768065, 512, false, "Samsung SSD 860"},  // 60,801 cylinders
                               {"loop0", 2048, 512, false, "", false},
                               {"sdb", 7864320, 512, true, "USB Stick"},
                               {"dm-0", 2048, 512, false, ""},
                               {"vda", 2097152, 4096, false, ""},
                               {"vdb", 312480, 512, false, "Odd Disk"},  // 19 cylinders and 7,245 sectors
                           });
    auto disks = ListPhysicalDisks();
    // Four disks: the unattached loop0 and dm-0 are left out, although dm-0 has a device folder.
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_EQ(disks[0].kernelName, "sda");
    EXPECT_EQ(disks[1].kernelName, "sdb");
    EXPECT_EQ(disks[2].kernelName, "vda");
    EXPECT_EQ(disks[3].kernelName, "vdb");
    EXPECT_EQ(disks[0].model, "Samsung SSD 860");

    ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
    EXPECT_EQ(Value(nullptr, 0), u"HDD");
    EXPECT_EQ(Value(u"MediaType", 0), u"Fixed hard disk media");
    EXPECT_EQ(Value(u"Head", 0), u"255");
    EXPECT_EQ(Value(u"SectorsPerTrack", 0), u"63");
    EXPECT_EQ(Value(u"Model", 0), u"Samsung SSD 860");
    // A disk listed from sysfs gets no BytesPerSector value. The next test writes one by other
    // means.
    EXPECT_EQ(Value(u"BytesPerSector", 0), u"");

    // A removable disk is "ZIP" with the removable media type, not "HDD".
    EXPECT_EQ(Value(nullptr, 1), u"ZIP");
    EXPECT_EQ(Value(u"MediaType", 1), u"Removable media other than floppy");
    EXPECT_EQ(Value(nullptr, 2), u"HDD");
    EXPECT_EQ(Value(u"Model", 2), u"");  // no product id, no Model value
    // There is no Disk4, since only numbers 0 to 3 were listed.
    EXPECT_EQ(Value(nullptr, 4), u"");

    // Cylinders count whole 255 x 63 cylinders of the disk's sectors; the size
    // is the disk's own, to its last sector, however it divides.
    struct Sizes {
        int n;
        const char16_t* cylinder;
        const char16_t* size;
    };
    // For sda, 976768065 sectors / (255 × 63 = 16065) = 60801 exactly, and 976768065 × 512 =
    // 500105249280 bytes. For vdb, 312480 = 19 × 16065 + 7245, so it has 19 cylinders, yet its
    // size counts all 312480 sectors.
    const Sizes sizes[] = {
        {0, u"60801", u"500105249280"},
        {1, u"489", u"4026531840"},
        {2, u"16", u"1073741824"},  // 1 GiB in 4096-byte sectors
        {3, u"19", u"159989760"},
    };
    for (const Sizes& s : sizes) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(Value(u"Cylinder", s.n), s.cylinder);
        EXPECT_EQ(Value(u"Size", s.n), s.size);
    }
}

TEST_F(GeometryCacheTest, ARebuildDropsImageEntriesAndAbsentDisks) {
    MakeSysfs(sys_.path(), {{"sda", 2097152, 512, false, "A"}});
    ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
    // Writes a Disk1 entry and its BytesPerSector value by hand, outside the listing.
    WriteRegistryString(RootKey::ClassesRoot, DiskGeometryCache, u"Disk1", u"Image");
    WriteRegistryString(RootKey::ClassesRoot, GeometryCacheSubkey(u"BytesPerSector"), u"Disk1", u"4096");
    GeometryCacheEntry e;
    EXPECT_TRUE(ReadGeometryCacheEntry(1, e));
    EXPECT_EQ(e.bytesPerSector, u"4096");
    // A rebuild drops Disk1's base value and its subkey value, because no listed disk has number
    // 1.
    ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
    EXPECT_FALSE(ReadGeometryCacheEntry(1, e));
    EXPECT_EQ(Value(u"BytesPerSector", 1), u"");
    ASSERT_TRUE(ReadGeometryCacheEntry(0, e));
    EXPECT_EQ(e.kind, u"HDD");
    EXPECT_EQ(e.model, u"A");
}

TEST_F(GeometryCacheTest, DisksFromStandInImageFiles) {
    test::TempDir devices;
    test::ScopedEnv env("VELM_DEVICE_DIR", devices.path().c_str());
    // Image files in the device folder: each file's number comes from its name and its size from
    // the file's length.
    test::MakeSparseFile(devices / "PhysicalDrive0", 64 << 20);
    test::MakeSparseFile(devices / "PhysicalDrive2", 159989760);
    // A .removable side file holding "1" makes the drive "ZIP", and a .model side file gives its
    // Model value.
    test::WriteFileBytes(devices / "PhysicalDrive2.removable", "1");
    test::WriteFileBytes(devices / "PhysicalDrive2.model", "Stick");
    ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
    EXPECT_EQ(Value(nullptr, 0), u"HDD");
    // The gap is kept: with no PhysicalDrive1 file, Disk1 stays empty while the file named 2 still
    // becomes Disk2.
    EXPECT_EQ(Value(nullptr, 1), u"");
    EXPECT_EQ(Value(nullptr, 2), u"ZIP");
    EXPECT_EQ(Value(u"Model", 2), u"Stick");
    EXPECT_EQ(Value(u"Cylinder", 0), u"8");  // 64 MiB / (255 x 63 x 512)
    EXPECT_EQ(Value(u"Size", 0), u"67108864");
    // The file's size, not the 19 whole cylinders (156,280,320 bytes).
    EXPECT_EQ(Value(u"Cylinder", 2), u"19");
    EXPECT_EQ(Value(u"Size", 2), u"159989760");
    std::u16string id;
    // Returns 0 and the model for a listed drive. For drive 5, which has no file, it returns
    // nonzero and leaves id empty.
    EXPECT_EQ(GetPhysicalDriveProductId(2, id), 0);
    EXPECT_EQ(id, u"Stick");
    EXPECT_NE(GetPhysicalDriveProductId(5, id), 0);
    EXPECT_EQ(id, u"");
}

TEST_F(GeometryCacheTest, ASubkeyThatCannotBeCreatedEndsTheProcessWithCode1) {
    MakeSysfs(sys_.path(), {{"sda", 2048, 512, false, ""}});
    struct Exit {
        int code;
    };
    // The hook throws instead of exiting, so the exit code reaches the catch below rather than
    // ending the test process.
    SetExitHook([](int code) { throw Exit{code}; });
    // Makes creating the Model subkey fail partway through the write.
    SetRegistryCreateFailure(u"\\Model");
    int code = -1;
    try {
        WriteDiskGeometryToRegistry();
    } catch (const Exit& e) {
        code = e.code;
    }
    // The failure pattern and the hook are reset before the checks, so the writes that follow,
    // here and in later tests, succeed.
    SetRegistryCreateFailure(u"");
    SetExitHook({});
    EXPECT_EQ(code, 1);
    // The base key itself failing is a plain 0.
    SetRegistryCreateFailure(u"OmbrixGeometry");
    EXPECT_EQ(WriteDiskGeometryToRegistry(), 0);
    SetRegistryCreateFailure(u"");
}

TEST(GeometryCacheOnThisMachine, DisksOfTheRealSysfs) {
    test::TempDir config;
    test::ScopedEnv configEnv("VELM_CONFIG_DIR", config.path().c_str());
    // Neither variable is given a value, so the listing reads the machine's own sysfs and its
    // paths start with "/dev/".
    test::ScopedEnv devEnv("VELM_DEVICE_DIR", nullptr);
    test::ScopedEnv sysEnv("VELM_SYSFS_ROOT", nullptr);
    // Other programs (and tests running beside this one) attach and detach
    // loop devices: check a cache written while the list held still.
    auto key = [](const std::vector<PhysicalDisk>& list) {
        std::vector<std::tuple<int, std::string, uint64_t>> out;
        for (const auto& d : list) out.emplace_back(d.number, d.kernelName, d.sizeBytes);
        return out;
    };
    std::vector<PhysicalDisk> disks;
    // Lists, writes, then lists again, and accepts the cache once both lists agree. After 20
    // attempts it goes on with the last list anyway.
    for (int attempt = 0; attempt < 20; ++attempt) {
        disks = ListPhysicalDisks();
        ASSERT_EQ(WriteDiskGeometryToRegistry(), 1);
        if (key(ListPhysicalDisks()) == key(disks)) break;
    }
    for (const auto& d : disks) {
        SCOPED_TRACE(d.kernelName);
        EXPECT_EQ(d.linuxPath, "/dev/" + d.kernelName);
        // A loop device is listed only with its image file behind it.
        if (d.kernelName.rfind("loop", 0) == 0) EXPECT_FALSE(d.model.empty());
        std::u16string kind, size;
        ReadRegistryString(RootKey::ClassesRoot, DiskGeometryCache, GeometryCacheValueName(d.number), kind);
        ReadRegistryString(RootKey::ClassesRoot, GeometryCacheSubkey(u"Size"), GeometryCacheValueName(d.number), size);
        EXPECT_TRUE(kind == u"HDD" || kind == u"ZIP");
        EXPECT_EQ(size, Utf8ToUtf16(std::to_string(d.sizeBytes)));
        // Where the disk may be read, the kernel's own figure (BLKGETSIZE64)
        // is the same size.
        if (auto device = OpenSourceDevice(d.devicePath)) {
            EXPECT_EQ(size, Utf8ToUtf16(std::to_string(device->Size())));
        }
    }
}

}  // namespace
}  // namespace velm
