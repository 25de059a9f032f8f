#pragma once
// What the main-road tests share: the road's volumes (NTFS made by mkntfs
// and filled through ntfs-3g, FAT32 made by mkfs.fat and filled with mtools,
// each with a deleted file), the disk and the split disk-image set that hold
// them, the roads a save runs over, and the fixture that starts the program
// as its main() does and walks its pages with a script.
#include <gtest/gtest.h>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "gui/app_state.h"
#include "tests/main_road/road_script.h"
#include "tests/source_page/wizard_sources.h"
#include "wizard/main_dialog.h"

namespace velm {
class CreateDiskImage;
class DeletedFilesRecovery;
class ViewDataInControls;
}  // namespace velm

namespace velm::test::main_road {

// ---- The volumes of the road ----

// Contents() seeds a file's bytes with its place in kRoadFiles, so the array
// is one object for every file that includes this header.
struct RoadFile {
    const char* path;  // below the root; the FAT volumes hold it in upper case
    uint32_t size;
    bool deleted;  // deleted once everything is written
};
inline constexpr RoadFile kRoadFiles[] = {
    {"Docs/a.txt", 3000, false}, {"Docs/Sub/b.bin", 70000, false}, {"Docs/gone.bin", 9000, true},
    {"Root1.txt", 500, false},   {"Root2.txt", 800, false},        {"Other/c.txt", 1000, false},
};
inline constexpr const char* kRoadFolders[] = {"Docs", "Docs/Sub", "Other", "Other/Many"};

std::string Contents(const RoadFile& f);
std::string Upper(std::string s);

std::string RoadNtfsVolume();
std::string RoadFatVolume();
// The disk: partition 1 NTFS, partition 2 FAT32, where the source-page tests
// put theirs.
std::string RoadDisk();

// A split disk-image set of 512-byte sectors: "DiskImage0.dmg" holds the
// first 2^31 bytes, "DiskImage1.dmg" the rest. Its one partition, the NTFS
// volume, starts 32 KiB before the end of the first piece: the MFT begins in
// the first piece and goes on in the second, where the files' data lies.
constexpr uint64_t kPieceBytes = 1ull << 31;
constexpr uint64_t kSetNtfsStart = kPieceBytes / 512 - 64;
std::string RoadImageSet();

// The same disk and set with their partition tables zeroed, for the
// partition search.
std::string RoadDiskWithoutTable();
std::string RoadImageSetWithoutTable();
// The road disk as qemu-img converts it into a virtual disk.
std::string RoadVirtualDisk(const std::string& format);

// A saved path stands for an expected one when they are equal or, for a
// deleted FAT entry (whose first letter the medium no longer holds), when
// they differ only in the first letter of the name.
bool SameFile(const std::string& saved, const std::string& expected, bool deleted);

struct SaveRoad {
    const char* name;
    int partition;
    const char* fileSystem;
    bool upperCase;  // names as the FAT volume holds them
    std::string (*volume)();
    bool imageSet;              // the volume is read from the split disk-image set
    const char* virtualFormat;  // the volume is read from the disk as a virtual disk of this format
    // "Partition Data Recovery" over the medium without its table: the
    // search over [rangeStart, rangeEnd) lists the volume as "File System 1".
    bool partitionSearch = false;
    uint64_t rangeStart = 0, rangeEnd = 0;
    std::string Name(const std::string& path) const { return upperCase ? Upper(path) : path; }
};
inline const SaveRoad kSaveRoads[] = {
    {"Ntfs", 1, "NTFS", false, &RoadNtfsVolume, false, nullptr},
    {"Fat32", 2, "FAT32", true, &RoadFatVolume, false, nullptr},
    {"SplitImageSetNtfs", 1, "NTFS", false, &RoadNtfsVolume, true, nullptr},
    {"VirtualQcow2Ntfs", 1, "NTFS", false, &RoadNtfsVolume, false, "qcow2"},
    {"VirtualSplitVmdkFat32", 2, "FAT32", true, &RoadFatVolume, false, "vmdk"},
    {"PartitionSearchFat32", 1, "FAT32", true, &RoadFatVolume, false, nullptr, true, 63, kDiskSectors},
    {"PartitionSearchSplitImageSetNtfs", 1, "NTFS", false, &RoadNtfsVolume, true, nullptr, true,
     kSetNtfsStart - 1000, kSetNtfsStart + kNtfsSectors + 1000},
};

// ---- Driving the pages ----

// PageScript, OnTop and the clicks are in tests/main_road/road_script.h.

class MainRoadTest : public WizardSourceTest {
protected:
    void SetUp() override;
    ~MainRoadTest() override;

    // Starts the program as its main() does and runs the script over it.
    void RunProgram();

    // A mode button of the main dialog ("Deleted Data Recovery" unless told).
    void ChooseMode(int modeButton = IdDeletedDataButton);
    // The source page once its tree shows the item; act clicks it and more.
    void OnSourcePage(const QString& item, std::function<void(DeletedFilesRecovery&)> act);
    // Clicks the partition item and presses Next; beforeNext runs just before.
    static void ChooseAndNext(DeletedFilesRecovery& page, const QString& item,
                              const std::function<void()>& beforeNext = {},
                              RecoveryKind mode = RecoveryKind::DeletedData);
    void AnalysePartition(const QString& item, std::function<void()> beforeNext = {});

    // "Disk Image" on the source page picks the split set; its partition, then Next.
    void AnalyseImageSetPartition();

    // "Virtual Disk" on the source page runs the chooser, which opens the road
    // disk as a virtual disk; its partition, then Next.
    void AnalyseVirtualDiskPartition(const SaveRoad& road);

    // The result page once its tree and the root's list are filled and its
    // hint was answered (a formatted result gives none). A page is taken
    // once: after a formatted rescan, the step waits for the rescan's page.
    void AwaitResultPage(std::function<void(ViewDataInControls&)> act, bool formatted = false,
                         const std::string& of = {});

    // "Partition Data Recovery" over the road's medium without its table:
    // the disk or the set, the typed range, the family, Next; the search
    // runs and the partition list shows the volume, whose Next runs the
    // second pass and the result page.
    void SearchAndChooseFileSystem(const SaveRoad& road);
    // Back on the partition list after its Next's run.
    void BackFromPartitionList();

    // Back on the result page (its question is answered Yes). The messages
    // are forgotten, so that a later result page waits for its own hint.
    void BackFromResultPage(ViewDataInControls& page);

    // Back on the source page, then the main dialog ends (the test's stand-in
    // for the exit question, which ends the process).
    void LeaveFromSourcePage(std::function<void()> check = {});

    // Create Disk Image of the whole of disk 0 into the folder set: the mode,
    // the disk (proposed from its first sector to its end), the settings
    // page's "Image" and Browse, Next. check looks at the settings page first.
    void ImageDiskIntoFolder(const std::string& set, std::function<void(CreateDiskImage&)> check = {});
    // Once the settings page is back after "Disk Image created successfully.".
    void OnImageWritten(const std::string& what, std::function<void()> act);

    bool Said(const QString& message) const;
    bool Asked(const QString& question) const;
    static void ExpectRoadFilesFound(const SaveRoad& road);

    PageScript script_;
};

}  // namespace velm::test::main_road
