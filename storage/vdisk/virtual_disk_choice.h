#pragma once
// What the virtual-disk chooser decides, without its window, so that the
// chooser, a click on a virtual disk in the device tree and velmscan open a
// file the same way: a ".vbox" machine file is replaced by the disk it names,
// the file is probed with the readers in a fixed order, and the probe's result
// is checked (a differencing VHD's parents found, a VMDK's createType known)
// before the disk becomes the source.
#include <string>

#include "storage/geometry_cache.h"
#include "storage/vdisk/virtual_disk.h"

namespace velm {

// The chosen image file, and the ".vbox" file whose location gave it (empty
// when the image was chosen itself). GUI thread (or velmscan's main).
extern std::string g_VirtualDiskPath;
extern std::string g_VboxPath;

// The chooser's messages.
inline constexpr char16_t kNoVirtualPathText[] = u"Please specify Virtual Path to continue further.";
inline constexpr char16_t kVirtualFileInUseText[] =
    u"This virtual file is being shared by some other Application. Please close.";
inline constexpr char16_t kVirtualFileCorruptedText[] = u"This virtual file is highly corrupted. Cannot recover data.";
inline constexpr char16_t kParentNotFoundText[] =
    u"Parent virtual file not found. Plz. keep that file in the same child path.";
inline constexpr char16_t kParentInUseText[] =
    u"Parent virtual file is being shared by some other Application. Please close.";
inline constexpr char16_t kParentCorruptedText[] = u"Parent virtual file is highly corrupted. Cannot recover data.";
inline constexpr char16_t kSelectValidFileText[] = u"Please select valid file.";
inline constexpr char16_t kChooseCorrectFileText[] = u"Please choose correct virtual file.";

// True when path ends in ".vbox" (any case).
bool IsVboxPath(const std::string& path);

// The first disk that a ".vbox" machine file names: the value of its first
// location="..." attribute with the XML entities decoded, taken inside the
// ".vbox" file's folder. "" when the file cannot be read, names no location,
// or names one that leaves the folder (an absolute path, "..", a link that
// leads out of it).
std::string ResolveVboxLocation(const std::string& vboxPath);

// The chooser's Browse: the chosen path becomes g_VirtualDiskPath, a ".vbox"
// file is kept in g_VboxPath and replaced by the disk it names when it names
// one.
void ChooseVirtualDiskPath(const std::string& path);

// Probes path with the QCOW, QED, Parallels, VDI, VHD and VHDX readers in
// this order and leaves in g_VirtualDiskType the code of the first that
// recognised it ('N' when none did: the VMDK reader is tried by the check).
// A file that cannot be opened at all stops the probe at the first reader
// and leaves no code. Every other reader is closed. Returns the last result.
ImageOpenResult ProbeVirtualDisk(const std::string& path);

// What the chooser's OK says of path after a probe that gave probe: "" when
// the disk can be read (its reader, and a differencing VHD's parents, are
// then open), else the message that refuses it (the readers are then closed).
// Where the user can do something about a refusal, a blank line and why
// follow the message: a QCOW file of version 3 or with compressed clusters
// (with the qemu-img command that converts it), or the extent or parent file
// that is missing.
std::u16string CheckVirtualDisk(const std::string& path, ImageOpenResult probe);

// Probe and check in one.
std::u16string OpenVirtualDisk(const std::string& path);

// Closes every virtual-disk reader, the VHD parents included.
void CloseVirtualDiskReaders();
// True from a check that accepted a disk until the readers are closed.
bool VirtualDiskIsOpen();

// The format of the open virtual disk as a user knows it ("QCOW2", "VHD", ...).
std::u16string VirtualDiskFormatName(char type);

// The geometry-cache entry of the open virtual disk of type: kind "VMM",
// media type "Virtual File", model "Virtual Disk " + the format, its size in
// bytes and 512-byte sectors.
GeometryCacheEntry VirtualDiskCacheEntry(char type);

}  // namespace velm
