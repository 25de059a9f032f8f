#pragma once
// What the source page's tree and panes choose besides the storage layer's
// source values: the partition chosen, the disk's model and the drive pane's
// byte totals. GUI thread, read by the pages that follow.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"

class QString;
class QWidget;

namespace velm {

// The panes of the source page, which its tree fills as the user chooses an
// item (the tree is the kit's, the page the wizard's).
class SourcePanes {
public:
    virtual void ShowDriveInformation(int disk) = 0;
    virtual void ShowVolumeInformation(const QString& itemText) = 0;
    virtual void ShowPartitionInformation() = 0;
    virtual void ShowImageFileTimes(const QString& path) = 0;
    // Runs the virtual-disk chooser; the disk it opens becomes the source.
    virtual void ChooseVirtualDisk() = 0;
    // The window the tree's file pickers open over.
    virtual QWidget* PickerParent() = 0;

protected:
    ~SourcePanes() = default;
};

// The open source page, null when none.
extern SourcePanes* g_SourcePage;

// The partition item chosen on the source page ("Partition - 1 ( NTFS )"),
// empty for a disk or a drive.
// g_SourcePartitionName belongs to the engine (scan_mode.h): the scans read it.
extern std::atomic<int> g_SourcePartitionIndex;  // entry of the disk's partition table, -1 none
extern std::atomic<int> g_SourceDiskNumber;
extern std::u16string g_SourceDiskModel;
// The byte totals of the drive last shown in the drive pane.
extern double g_VolumeTotalBytes;
extern double g_VolumeUsedBytes;
extern double g_VolumeFreeBytes;

// The source page's choice and mode as its tree, panes and mode button left
// them. A loaded log puts its own source values and mode in their place for
// its run; the page puts these back when it shows again, so that it goes on
// with what it shows.
class SourceChoiceSnapshot {
public:
    SourceChoiceSnapshot();
    void Restore() const;

private:
    int recoveryKind_, wholeDiskMode_, formattedScan_;
    std::u16string caption_;
    int selectedDevice_, bytesPerSector_;
    char driveLetter_;
    std::string devicePath0_;
    int64_t start_, end_;
    std::u16string fileSystem_, partitionName_;
    VolumeGeometry selectedVolume_;
    int diskNumber_, partitionIndex_;
};

// The disk number in a disk item's text: the number after its first four
// characters, 0 when there is none.
int DiskNumberOfText(const std::u16string& text);
// True for exactly "Disk" + decimal digits (any case of "Disk").
bool IsDiskItemText(const std::u16string& text);
// The decimal number at the start of s (up to its first other character);
// it stops growing once it passes 2^60.
uint64_t ParseUnsigned(const std::u16string& s);

}  // namespace velm
