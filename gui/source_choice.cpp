/*
 * Holds the source page's chosen disk and volume state, saves and restores that whole choice as
 * one snapshot, and parses item texts made of "Disk" followed by digits.
 */
#include "gui/source_choice.h"

#include <QString>
#include <algorithm>

#include "gui/app_state.h"
#include "storage/source_state.h"

namespace velm {

SourcePanes* g_SourcePage = nullptr;
std::atomic<int> g_SourcePartitionIndex{-1};
std::atomic<int> g_SourceDiskNumber{0};
std::u16string g_SourceDiskModel;
double g_VolumeTotalBytes = 0;
double g_VolumeUsedBytes = 0;
double g_VolumeFreeBytes = 0;

// Copies every source global at construction; Restore writes them all back, including device path
// 0 through SetDevicePath.
SourceChoiceSnapshot::SourceChoiceSnapshot()
    : recoveryKind_(static_cast<int>(g_RecoveryKind.load())),
      wholeDiskMode_(g_WholeDiskMode.load()),
      formattedScan_(g_FormattedScan.load()),
      caption_(g_WindowCaption.toStdU16String()),
      selectedDevice_(g_SelectedDevice.load()),
      bytesPerSector_(g_BytesPerSector.load()),
      driveLetter_(g_SourceDriveLetter.load()),
      devicePath0_(g_DevicePathTable[0]),
      start_(g_SourceStartSector.load()),
      end_(g_SourceEndSector.load()),
      fileSystem_(g_SourceFileSystem.Text()),
      partitionName_(g_SourcePartitionName),
      selectedVolume_(g_SelectedVolumeGeometry),
      diskNumber_(g_SourceDiskNumber.load()),
      partitionIndex_(g_SourcePartitionIndex.load()) {}

void SourceChoiceSnapshot::Restore() const {
    g_RecoveryKind = static_cast<RecoveryKind>(recoveryKind_);
    g_WholeDiskMode = wholeDiskMode_;
    g_FormattedScan = formattedScan_;
    g_WindowCaption = QString::fromStdU16String(caption_);
    g_SelectedDevice = selectedDevice_;
    g_BytesPerSector = bytesPerSector_;
    g_SourceDriveLetter = driveLetter_;
    SetDevicePath(0, devicePath0_);
    g_SourceStartSector = start_;
    g_SourceEndSector = end_;
    g_SourceFileSystem = fileSystem_;
    g_SourcePartitionName = partitionName_;
    g_SelectedVolumeGeometry = selectedVolume_;
    g_SourceDiskNumber = diskNumber_;
    g_SourcePartitionIndex = partitionIndex_;
}

// Reads leading decimal digits and stops at the first non-digit, or once the value passes 2^60;
// "42a" gives 42 and "" gives 0.
uint64_t ParseUnsigned(const std::u16string& s) {
    uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') break;
        v = v * 10 + static_cast<uint64_t>(c - u'0');
        if (v > (1ull << 60)) break;
    }
    return v;
}

// True only for "Disk" in any case followed by one or two digits: "disk3" and "Disk12" pass, while
// "Disk", "Disk123" and "Disk1a" fail.
bool IsDiskItemText(const std::u16string& text) {
    if (text.size() < 5) return false;
    if (QString::fromStdU16String(text.substr(0, 4)).compare(QStringLiteral("Disk"), Qt::CaseInsensitive) != 0)
        return false;
    for (size_t i = 4; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return text.size() <= 6;
}

// The number after the first four characters, capped at 1000000, with the prefix left unchecked; 0
// for texts of four characters or fewer, and "Disk7" gives 7.
int DiskNumberOfText(const std::u16string& text) {
    if (text.size() <= 4) return 0;
    return static_cast<int>(std::min<uint64_t>(ParseUnsigned(text.substr(4)), 1000000));
}

}  // namespace velm
