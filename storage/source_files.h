#pragma once
// What the selected source reads on this machine, and the one answer to
// whether a write could reach it. The imaging worker asks it for every file
// it would create, cut or remove and for a target disk, the save for its
// target folder, before anything is made: no write may land on a file, a
// folder or a disk the source is read from.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/footprint.h"

namespace velm {

struct SourceFootprint {
    std::vector<FileIdentity> files;    // every file the source reads
    std::vector<FileIdentity> folders;  // the folders that hold them
    // Folders where the source goes on reading files by name while it is
    // read: an image set's, whose pieces and side file are found by name.
    std::vector<FileIdentity> namedFolders;
    // What the source reads, followed to the end: the devices and files it
    // reads and what they rest on (platform/footprint.h).
    Footprint reads;
};

// The sectors of its disk (or of the file standing in for one) that a disk
// or drive source reads: from first up to end, the sector after the last
// one, of sectorSize bytes each; an empty range (end at first): all of them.
struct SourceSectors {
    uint64_t first = 0;
    uint64_t end = 0;
    uint32_t sectorSize = 512;
};

// What ReadSectors delivers of the range the source page picked (or a scan
// log gave): from g_SourceStartSector up to the end sector itself; all of
// the disk without an end sector. A partition's end as its table gives it
// (the sector after it) leaves the next partition out when the kernel's
// partition of the disk that holds the range ends there.
SourceSectors PickedSourceSectors();

// The footprint of the selected source: a disk or drive (its device node as
// it was chosen, the sectors of it that reads names, with what they lie on:
// the whole disk's range, what a loop or a mapped device reads; or the part
// of the image file that stands in for it), an image set (its pieces, its
// side file and its folder) or a virtual disk (its file, the ".vbox" file
// that named it, its extents and its parents).
SourceFootprint CurrentSourceFootprint(const SourceSectors& reads = SourceSectors{});

enum class SourceWrite {
    ImageFile,   // a file an imaging run creates, cuts or removes
    SaveFolder,  // the folder a save goes into, made when it is missing
    Disk,        // the device node (or stand-in file) of a disk an image is copied onto
    ScanLog,     // a scan log: written beside its name, then renamed over what stands there
};

enum class SourceClash {
    None,
    RelativePath,  // not a full path: where it lands would hang on the working folder
    Shared,        // it is, or rests on, a file or device the source reads
    SourceFolder,  // a save into a folder that holds the source's files, an image into an image set's folder
};

// Whether a write of that kind at path could reach what the footprint holds;
// for Shared, *shared says what they share and how. A path that does not exist yet
// is judged where it would be made: by the nearest folder above it that
// exists. The one rule of every target check: a save's folder, an image's
// files and a target disk alike.
SourceClash ClashWithSource(const SourceFootprint& footprint, const std::string& path, SourceWrite kind,
                            SharedStorage* shared = nullptr);
// The one refusal of a target that shares shared with the source: what the
// target rests on and how that reaches the source.
std::u16string SharedWithSourceText(SourceWrite kind, const std::string& target, const SharedStorage& shared);
// The same for a target that is, or lies on, the file or device named shared.
std::u16string SharedWithSourceText(SourceWrite kind, const std::string& target, const std::string& shared);
// Why a job's guard refused a write, in the words of that kind of write.
std::u16string GuardSharedText(SourceWrite kind, const WriteGuard& guard);

// The guard that holds every file and folder a job of that kind opens for
// writing against the footprint, by its descriptor (a save refuses the
// source's folders too, an imaging run an image set's folder).
WriteGuard SourceWriteGuard(const SourceFootprint& footprint, SourceWrite kind);

}  // namespace velm
