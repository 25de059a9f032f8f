#pragma once
// The storage stacks the target and source tests build with the real tools:
// loop devices (losetup), FUSE mounts (ntfs-3g), file systems made on a
// loop's partition (mkfs.btrfs, mkfs.ext4) and overlays (mount -t overlay),
// each undone in reverse order however the test ends; the test driver run
// over them; and a file's bytes once every layer has written back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace velm::test {

class Stack {
public:
    explicit Stack(const std::string& folder) : folder_(folder) {}
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // A new folder under the case's own, to mount on.
    std::string Folder();
    std::string MountNtfs(const std::string& what);
    // mount(8) with these arguments onto a new folder; its folder.
    std::string Mount(const std::vector<std::string>& args);
    // The FUSE file that serves image with every read touching one of the
    // bad sectors (ranges of 512-byte sectors: first, count) failing with
    // EIO, mounted on a new folder (tests/support/failing_disk.c).
    std::string MountFailingFile(const std::string& image, const std::vector<std::pair<uint64_t, uint64_t>>& bad);
    // An overlay over lower with its upper and work folders in base.
    std::string MountOverlay(const std::string& lower, const std::string& base);
    // Runs undo with the rest, before what was made earlier is undone.
    void Then(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
    // Undoes the loop device losetup --show printed.
    std::string Attached(const std::string& output);

private:
    std::string folder_;
    std::vector<std::function<void()>> undo_;
    int folders_ = 0;
};

std::string AttachLoop(Stack& stack, const std::vector<std::string>& options, const std::string& backing);
// A loop over disk with its partitions' nodes, in sectors of sectorSize
// bytes; "" when they cannot be made.
std::string AttachPartitionedLoop(Stack& stack, const std::string& disk, uint32_t sectorSize = 512);

// A disk of two partitions side by side (a DOS table by sfdisk, in sectors
// of sectorSize bytes): partition 1 holds NTFS (mkntfs) with NOTE.TXT
// (ntfs-3g), partition 2 begins at the sector after partition 1's last and
// holds nothing yet. Cached.
struct SideBySideDisk {
    uint32_t sectorSize;
    uint64_t p1, p1Sectors, p2, p2Sectors, sectors;
    std::string image;
};
SideBySideDisk SideBySide(uint32_t sectorSize);
// What NOTE.TXT holds.
std::string SideBySideNote();

// A 32 MiB NTFS volume (mkntfs) holding NOTE.TXT (ntfs-3g), and what the
// file holds. Cached.
std::string NtfsNoteImage();
std::string NtfsNote();

ToolResult Velmscan(const std::vector<std::string>& args);
// The md5 of the file's bytes (from offset on, length of them) once every
// layer over it has written back: one sync writes a loop device's pages
// into the device beneath it, whose pages the next sync writes into the
// file, so there is one sync a layer.
std::string Md5(const std::string& path, uint64_t offset = 0, uint64_t length = 0);
std::string CopyOf(const std::string& fixture, const std::string& path);

// What a case built: the source as the driver is given it, the file whose
// bytes it reads (and which part: 0, 0 for all of it), and the targets (a
// folder they go into, a disk).
struct Layout {
    std::vector<std::string> source;
    std::string watched;
    std::string folder;  // "" for none
    std::string disk;    // "" for none
    uint64_t offset = 0;  // the volume's first sector on the source
    // The sector after the imaging roads' range: 0 for 4096 sectors from the
    // offset on. A target beside that range on the source's disk is no
    // target on the source: a case on another partition images up to there.
    uint64_t end = 0;
    uint64_t watchedOffset = 0, watchedLength = 0;
    const char* analysis = "ntfs-deleted";
    // How the imaging refusal says the target reaches the source.
    const char* how = "which the source being recovered reads";
};

enum Road { Imaging = 1, Save = 2, ToDisk = 4 };

// Runs the driver's imaging, save and disk-to-disk roads (those of roads)
// onto the layout's targets: each is refused, nothing is made there and the
// watched bytes stay as they were.
void ExpectRefusedOnEveryRoad(const Layout& layout, int roads);

// The number of the loop disk in the disk list, picked and bound as a click
// on its item does (the whole disk from sector 63 on); -1 when the list has
// no room for it.
int PickLoopDisk(const std::string& loop);
void UnpickDisk();

// Why the stacks cannot be built here ("" when they can).
std::string StackUnavailableReason();
// Why a failing disk cannot be made here ("" when it can): it needs root, a
// free loop device, FUSE and the failing-file server.
std::string FailingDiskUnavailableReason();

}  // namespace velm::test
