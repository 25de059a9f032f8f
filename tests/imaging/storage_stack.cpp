/*
 * Builds and tears down the storage layers the imaging tests stand on. Stack records one undo
 * action for each loop device and mount it makes, and its destructor runs them newest first, so a
 * mount on a loop's partition goes before that loop is detached. Around it sit the cached disk
 * fixtures, the driver runner, a hash taken after every layer has written back, the driver's
 * refusal checks on each road, and the picking of a loop disk through the global source state.
 */
#include "tests/imaging/storage_stack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/devices.h"
#include "platform/file.h"
#include "storage/source_state.h"

namespace velm::test {

// Syncing first lets dirty pages reach the backing files before any layer is taken away.
Stack::~Stack() {
    ::sync();
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
}

std::string Stack::Folder() {
    // The name counts the undo actions and the folders made so far. For example, after two undo
    // entries and three folders it is "mnt2-3"; folders_ never resets, so names never repeat
    // within one Stack.
    const std::string point = folder_ + "/mnt" + std::to_string(undo_.size()) + "-" + std::to_string(folders_++);
    std::filesystem::create_directories(point);
    return point;
}

std::string Stack::Mount(const std::vector<std::string>& args) {
    const std::string point = Folder();
    std::vector<std::string> argv{"mount"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(point);
    RunToolOrThrow(argv);
    undo_.push_back([point] {
        // A busy mount falls back to a lazy unmount, so the destructor still reaches the loop
        // devices below it.
        if (RunTool({"umount", point}).exitCode != 0) RunTool({"umount", "-l", point});
    });
    return point;
}

std::string Stack::MountNtfs(const std::string& what) {
    const std::string point = Folder();
    RunToolOrThrow({"ntfs-3g", "-o", "no_def_opts", what, point});
    undo_.push_back([point] {
        if (RunTool({"umount", point}).exitCode != 0) RunTool({"umount", "-l", point});
    });
    return point;
}

std::string Stack::MountFailingFile(const std::string& image, const std::vector<std::pair<uint64_t, uint64_t>>& bad) {
#ifdef FAILING_DISK_PATH
    const std::string point = Folder();
    std::vector<std::string> argv{FAILING_DISK_PATH, image, point};
    // Each bad range becomes "first:count"; for example, {100, 8} gives "100:8".
    for (const auto& [first, count] : bad) argv.push_back(std::to_string(first) + ":" + std::to_string(count));
    // The server returns once the file system is mounted and serves it until
    // it is unmounted.
    RunToolOrThrow(argv);
    undo_.push_back([point] {
        if (RunTool({"umount", point}).exitCode != 0) RunTool({"umount", "-l", point});
    });
    // The image is served as the file "disk" inside the mount, not as the mount itself.
    return point + "/disk";
#else
    (void)image;
    (void)bad;
    // Without the server, the call throws instead of mounting anything.
    throw std::runtime_error("the failing-file server was not built (no libfuse3)");
#endif
}

std::string Stack::MountOverlay(const std::string& lower, const std::string& base) {
    const std::string upper = base + "/upper", work = base + "/work";
    std::filesystem::create_directories(upper);
    std::filesystem::create_directories(work);
    // Mount makes the folder and records the undo; only the upper and work folders are made here.
    return Mount({"-t", "overlay", "overlay", "-o", "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work});
}

std::string Stack::Attached(const std::string& output) {
    // losetup --show prints the device and a newline; only the first line is kept, and the device
    // is detached on undo.
    const std::string device = output.substr(0, output.find('\n'));
    undo_.push_back([device] { RunTool({"losetup", "-d", device}); });
    return device;
}

std::string AttachLoop(Stack& stack, const std::vector<std::string>& options, const std::string& backing) {
    std::vector<std::string> argv{"losetup", "-f", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(backing);
    return stack.Attached(RunToolOrThrow(argv));
}

std::string AttachPartitionedLoop(Stack& stack, const std::string& disk, uint32_t sectorSize) {
    // -P asks for partition nodes and -b sets the loop's logical sector size.
    const std::string loop = AttachLoop(stack, {"-P", "-b", std::to_string(sectorSize)}, disk);
    // If the nodes did not appear, partx is asked to add them.
    if (!FileExists(loop + "p1")) RunTool({"partx", "-a", loop});
    // This waits up to 200 × 10 ms, two seconds in all.
    for (int i = 0; i < 200 && !FileExists(loop + "p1"); ++i) ::usleep(10000);  // devtmpfs makes the nodes
    // An empty result tells the caller that partition 1's node never appeared.
    return FileExists(loop + "p1") ? loop : std::string();
}

std::string SideBySideNote() { return SectorPattern(7, 9); }

SideBySideDisk SideBySide(uint32_t sectorSize) {
    // 24 MiB: partition 1 of 8 MiB from 1 MiB on, partition 2 the rest
    // (room for a copy of partition 1).
    const uint64_t mib = (1u << 20) / sectorSize;
    // At 512 bytes this gives p1=2048, p1Sectors=16384, p2=18432, p2Sectors=30720 and
    // sectors=49152. Since 9 + 15 = 24 MiB, partition 2 ends at the disk's last sector.
    SideBySideDisk d{sectorSize, mib, 8 * mib, 9 * mib, 15 * mib, 24 * mib, {}};
    // The sector size is part of the name, so each size has its own cached fixture.
    const std::string name = "side-by-side-ntfs-" + std::to_string(sectorSize) + "-24m-v1.img";
    d.image = CachedFixture(name, [d](const std::string& disk) {
        TempDir scratch;
        const std::string volume = scratch / "part.img";
        MakeSparseFile(volume, d.p1Sectors * d.sectorSize);
        // The volume is told its sector size and its start sector on the disk, d.p1.
        MakeNtfs(volume, {"-Q", "-s", std::to_string(d.sectorSize), "-p", std::to_string(d.p1)});
        {
            NtfsMount mount(volume);
            WriteFileBytes(mount.path() + "/NOTE.TXT", SideBySideNote());
            mount.Unmount();
        }
        MakeSparseFile(disk, d.sectors * d.sectorSize);
        // sfdisk takes a file's sectors as 512 bytes; fdisk is told.
        RunToolOrThrow({"fdisk", "-b", std::to_string(d.sectorSize), disk},
                       "o\nn\np\n1\n" + std::to_string(d.p1) + "\n" + std::to_string(d.p2 - 1) + "\nn\np\n2\n" +
                           std::to_string(d.p2) + "\n" + std::to_string(d.p2 + d.p2Sectors - 1) + "\nt\n1\n7\nw\n");
        // The finished volume is written at byte p1 × sectorSize, over partition 1's range.
        CopyInto(disk, d.p1 * d.sectorSize, volume);
    });
    return d;
}

std::string NtfsNote() { return SectorPattern(5, 12); }

std::string NtfsNoteImage() {
    return CachedFixture("layers-ntfs-32m-v1.img", [](const std::string& image) {
        MakeSparseFile(image, 32u << 20);
        MakeNtfs(image, {"-Q"});
        NtfsMount mount(image);
        WriteFileBytes(mount.path() + "/NOTE.TXT", NtfsNote());
        mount.Unmount();
    });
}

ToolResult Velmscan(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELMSCAN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

std::string Md5(const std::string& path, uint64_t offset, uint64_t length) {
    for (int layer = 0; layer < 3; ++layer) ::sync();
    // Offset 0 with length 0 means the whole file.
    if (offset == 0 && length == 0) return RunToolOrThrow({"md5sum", path}).substr(0, 32);
    // skip_bytes and count_bytes make skip and count byte counts despite bs=1M. The path is passed
    // as $0, so it is never spliced into the shell text.
    return RunToolOrThrow({"sh", "-c",
                           "dd if=\"$0\" bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                               " count=" + std::to_string(length) + " status=none | md5sum",
                           path})
        .substr(0, 32);
}

std::string CopyOf(const std::string& fixture, const std::string& path) {
    // --sparse=always keeps the copy as sparse as the cached fixture.
    RunToolOrThrow({"cp", "--sparse=always", fixture, path});
    return path;
}

void ExpectRefusedOnEveryRoad(const Layout& layout, int roads) {
    // With no end given, the range is 4096 sectors from the offset; for example, offset 2048 gives
    // end 6144.
    const std::string first = std::to_string(layout.offset),
                      end = std::to_string(layout.end ? layout.end : layout.offset + 4096);
    // The imaging road needs its folder: made before the source's bytes are taken.
    const std::string imageFolder = layout.folder + "/img";
    if (roads & Imaging) {
        ASSERT_EQ(::mkdir(imageFolder.c_str(), 0755), 0);
    }
    auto watched = [&] { return Md5(layout.watched, layout.watchedOffset, layout.watchedLength); };
    // The baseline hash is taken before any road runs, and each road compares against it.
    const std::string md5 = watched();
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), layout.source.begin(), layout.source.end());
        return Velmscan(args);
    };
    if (roads & Imaging) {
        SCOPED_TRACE("imaging");
        const ToolResult r = run({"--image", imageFolder, "--offset", first, "--end", end, "--messages"});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.find("created successfully"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("#message\tThe image file " + imageFolder + "/"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(layout.how), std::string::npos) << r.output;
        EXPECT_FALSE(PathEntryExists(imageFolder + "/DiskImage0.dmg"));
        EXPECT_FALSE(PathEntryExists(imageFolder + "/bps.dmg"));
        EXPECT_EQ(watched(), md5) << "the source was written";
    }
    if (roads & Save) {
        SCOPED_TRACE("save");
        const std::string target = layout.folder + "/out";
        const ToolResult r = run({"--analysis", layout.analysis, "--offset", first, "--save", target});
        EXPECT_NE(r.output.find("\tNOTE.TXT\n"), std::string::npos) << r.output;
        // Later checks search from "#saved", so names in the analysis listing cannot satisfy them.
        const size_t saved = r.output.find("#saved\t");
        ASSERT_NE(saved, std::string::npos) << r.output;
        EXPECT_NE(r.output.find("\tThe recovery folder " + target + " lies on ", saved), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Saving completed successfully.", saved), std::string::npos) << r.output;
        EXPECT_FALSE(PathEntryExists(target)) << "a folder was made on the source";
        EXPECT_EQ(watched(), md5) << "the source was written";
    }
    if (roads & ToDisk) {
        SCOPED_TRACE("disk to disk");
        const ToolResult r = run({"--image-disk", layout.disk, "--offset", first, "--end", end, "--messages"});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.find("created successfully"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("#message\tThe target disk " + layout.disk + " "), std::string::npos) << r.output;
        EXPECT_EQ(watched(), md5) << "the source was written";
    }
}

int PickLoopDisk(const std::string& loop) {
    int number = -1;
    uint64_t bytes = 0;
    for (const PhysicalDisk& d : ListPhysicalDisks())
        if (d.linuxPath == loop) number = d.number, bytes = d.sizeBytes;
    if (number < 0) return -1;
    ResetDevicePathTable();
    g_SourceIsDiskImage = 0;
    g_SourceIsVirtualDisk = 0;
    g_SelectedDevice = number;
    // The whole disk's range, from sector 63 on.
    g_BytesPerSector = 512;
    g_SourceStartSector = 63;
    g_SourceEndSector = static_cast<int64_t>(bytes / 512);
    // A failed bind also gives -1.
    return BindPhysicalDisk(number) ? number : -1;
}

void UnpickDisk() {
    ResetDevicePathTable();
    // Unpicking resets the device and the range to zero, clearing what PickLoopDisk set.
    g_SelectedDevice = 0;
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
}

std::string StackUnavailableReason() {
    // Checks run in order, and the first one that fails gives the reason.
    if (::geteuid() != 0) return "needs root for loop devices and mounts";
    for (const char* tool : {"losetup", "md5sum", "mkntfs", "sfdisk", "partx"})
        if (!HaveTool(tool)) return std::string("needs ") + tool;
    // losetup -f fails when no loop device is free.
    if (RunTool({"losetup", "-f"}).exitCode != 0) return "no free loop device";
    // The last word goes to the NTFS mount check, which is "" when mounting works.
    return NtfsMountUnavailableReason();
}

std::string FailingDiskUnavailableReason() {
#ifndef FAILING_DISK_PATH
    return "the failing-file server was not built (libfuse3-dev is missing)";
#else
    if (::geteuid() != 0) return "needs root for loop devices and FUSE mounts";
    // FUSE mounts need /dev/fuse readable and writable.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
    for (const char* tool : {"losetup", "dd", "umount"})
        if (!HaveTool(tool)) return std::string("needs ") + tool;
    if (RunTool({"losetup", "-f"}).exitCode != 0) return "no free loop device";
    return {};
#endif
}

}  // namespace velm::test
