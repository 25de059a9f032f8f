#pragma once
// Create Disk Image: the worker that copies a sector range of the source,
// block by block through ReadSectors, into the program's own image files (one
// file, or pieces of 2 GiB) or onto another disk, and the settings it reads.
//
// The pieces of an image target are the target path without ".dmg", a running
// number from 0 and ".dmg" ("…/DiskImage.dmg" gives "DiskImage0.dmg",
// "DiskImage1.dmg", ...); above 512-byte sectors the side file "bps.dmg" in
// their folder holds the sector size. The set opens again as a source.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scan/analysis_host.h"

namespace velm {

// Set by the disk-image settings page before the analysis page runs; read by
// the worker only while it runs. g_ImageToDisk and g_ImageTargetDisk are in
// storage/source_state.h.
extern std::string g_ImageTargetPath;              // the first image file as chosen (a Linux path)
extern std::u16string g_ImageTargetDescription;    // "Disk" + n + " - " + model of a disk target
// Split the image into pieces. Apart from g_DiskImageSplit, which tells the
// reader how the source set is laid out.
extern std::atomic<int> g_ImageTargetSplit;

inline constexpr char16_t kImageCreatedMessage[] = u"Disk Image created successfully.";
inline constexpr char16_t kImageAbortedMessage[] = u"Disk Image creation aborted.";
// An image whose source could not be read in full is no plain success: it
// says how many sectors it holds as zeros.
std::u16string ImageZeroFilledMessage(uint64_t sectors);

// Why an image target is refused.
inline constexpr char16_t kImageTargetRelativeMessage[] =
    u"Please type the full path of the image file, beginning with \"/\".";
inline constexpr char16_t kImageTargetInSetFolderMessage[] =
    u"The image cannot be written into the folder of the image set being read. Please choose another folder.";
std::u16string ImageTargetIsSourceMessage(const std::string& file);

// One imaging run.
struct DiskImageJob {
    uint64_t start = 0, end = 0;  // the range [start, end) of the source
    uint32_t bytesPerSector = 512;
    bool toDisk = false;
    int targetDisk = 0;            // index of g_DevicePathTable
    std::string targetPath;        // image targets: the first file as chosen
    bool split = false;
    std::u16string targetDescription;
    uint64_t pieceSectors = 0;     // 0: 2^31 / bytes per sector (tests make pieces smaller)
};

// The job the program-wide settings describe.
DiskImageJob CurrentDiskImageJob();
// Sectors per block: 400 at 512-byte sectors, 400 / (bytes per sector / 512) above.
uint32_t ImageBlockSectors(uint32_t bytesPerSector);
// Sectors a piece of a split image holds: 2^31 / bytes per sector.
uint64_t ImageTargetPieceSectors(uint32_t bytesPerSector);
// The path of piece n of an image whose first file was chosen as targetPath.
std::string ImageTargetPiecePath(const std::string& targetPath, uint64_t n);
// The folder of an image target's pieces (with a trailing "/").
std::string ImageTargetFolder(const std::string& targetPath);
// The files an image file job would create, cut or remove: the side file,
// the pieces it writes and the pieces of an earlier run after them.
std::vector<std::string> ImageTargetFiles(const DiskImageJob& job);
// Why an image file job may not run, in plain words; "" when it may. None of
// its files may be, or rest on, a file or device the source reads (the same
// file under any name, a file system on the source's disk, one mounted from
// a loop over the source's file, a FUSE mount of it), nor lie in the folder
// of the image set being read, and its path must be a full one.
std::u16string ImageTargetRefusal(const DiskImageJob& job);
// Why a disk may not take the copy, in plain words; "" when it may: a disk
// that is, or rests on, what the source reads (its own disk, a loop over the
// source's loop device or over its file, the disk that holds its files), a
// disk in use or the system's (CheckImagingTarget). What the source reads
// is the job's range of it: another part of the source's disk may take it.
//
// The run itself holds every file and disk it opens for writing against the
// source once more, by its descriptor, before the first byte: a target
// swapped meanwhile (a link put in place of the folder) ends the run with the
// same refusal.
std::u16string DiskTargetRefusal(const std::string& targetDevicePath, const char* sourceDevicePath,
                                 const DiskImageJob& job);

// DiskImageThreadProc: copies CurrentDiskImageJob() and tells the user how it
// ended ("Disk Image created successfully." only when every sector of the
// range reached the target), then sets imagingDone and invalidates the page.
void DiskImageThreadProc(AnalysisHost& host);
void RunDiskImage(AnalysisHost& host, const DiskImageJob& job);

}  // namespace velm
