#pragma once
// The volumes the preview, open and search tests look into: a FAT32 volume
// made by mkfs.fat and filled by mtools, and an NTFS volume made by mkntfs
// and filled through ntfs-3g, each holding the same files: pictures in six
// formats (written by Qt's own image writers) and a GIF of one pixel, a
// deleted JPEG, a ZIP archive made by zip, a rich-text letter, a text file,
// a picture with a broken body, a large file, and two files of the same
// name in two folders.
// Cached under the fixture folder; the scan of one fills the found lists.
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace velm::test {

struct PreviewFile {
    std::string path;  // from the root, '/'-separated
    std::string bytes;
    bool deleted = false;
    time_t modified = 0;  // the last-write time the tools were given (0: the default)
};
// The file's last-write time: its own, else 26 Oct 2019 12:00 UTC. Every
// time is at noon, so that its date is the same in every time zone.
time_t PreviewTimeOf(const PreviewFile& file);

// Every file of the volumes (their bytes are made once per process).
const std::vector<PreviewFile>& PreviewFiles();
const PreviewFile& PreviewFileAt(const std::string& path);
// The text letter.rtf shows (QTextDocument::toPlainText of the preview).
std::u16string PreviewRtfText();

std::string PreviewFatImage();
std::string PreviewNtfsImage();  // needs an ntfs-3g mount (NtfsMountUnavailableReason)

// Makes the image the source: a disk of the device folder (devices) read
// from sector 0, with its file system; reads its geometry, loads what the
// scan needs and runs the deleted-data scan. The found lists then hold the
// volume's folders and files. False when any step fails. formatted: the
// NTFS formatted-data scan instead (g_FormattedScan stays set; the caller
// clears it).
bool ScanPreviewVolume(const std::string& image, const std::string& fileSystem, const std::string& devices,
                       bool formatted = false);

// The two volumes, as the tests take them for parameters.
struct PreviewVolume {
    const char* fileSystem;
    std::string (*image)();
};
std::vector<PreviewVolume> PreviewVolumes();
std::string PreviewVolumeName(const PreviewVolume& volume);
// Why the volume cannot be made here, for a skipped test ("" when it can).
std::string PreviewVolumeUnavailable(const PreviewVolume& volume);

// The desktop's opener for the object's life: a script that writes each path
// it is asked to open as a line into a file.
class RecordingOpener {
public:
    RecordingOpener();
    // Waits for the openers started to end.
    ~RecordingOpener();
    // The paths opened so far, in order.
    std::vector<std::string> Opened() const;

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace velm::test

namespace velm {
struct FileRecord;
namespace test {
// The found files of this name, case ignored (a deleted FAT file's entry has lost its first
// letter: any first character then matches), in list order.
std::vector<FileRecord*> FoundFilesNamed(const std::string& name);
FileRecord* FoundFileNamed(const std::string& name);
}  // namespace test
}  // namespace velm
