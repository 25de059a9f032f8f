#pragma once
// Test fixtures made by real tools at test time (mkfs.fat and mtools, mkntfs
// and ntfs-3g, sfdisk and sgdisk, qemu-img, The Sleuth Kit), cached under
// $VELM_FIXTURE_DIR so that each is made once. Tools are started directly
// with their arguments, never through a shell.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velm::test {

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the rest as its arguments.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {},
                   const std::map<std::string, std::string>& env = {});
// Runs it and throws std::runtime_error with its output when it fails.
std::string RunToolOrThrow(const std::vector<std::string>& argv, const std::string& input = {},
                           const std::map<std::string, std::string>& env = {});
bool HaveTool(const std::string& name);

// Guards for tests of code that, when broken, would wait forever (on a pipe
// standing where a file was expected, say). RunInChildWithin runs body in a
// child process and gives its exit status, or -1 when it had not ended within
// `seconds` and was killed; RunToolWithin runs a tool so (exit code -1 then).
int RunInChildWithin(int seconds, const std::function<int()>& body);
ToolResult RunToolWithin(const std::vector<std::string>& argv, int seconds);

// A pipe made at path and held open for reading and writing for the object's
// life, so that no open of it in this process waits for the other end: what a
// test of this process then sees is whether the pipe was refused.
class HeldPipe {
public:
    explicit HeldPipe(const std::string& path);
    ~HeldPipe();
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

private:
    int fd_ = -1;
};

// Where fixtures are cached.
std::string FixtureDir();
// The path of the fixture called name; build(path) makes it once, the first
// time any test asks (other processes wait for it), and may throw.
std::string CachedFixture(const std::string& name, const std::function<void(const std::string& path)>& build);

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with nullptr removes) an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Switches the C library to a locale that writes a decimal comma ("de_DE",
// compiled once by localedef into the fixture cache and found through
// LOCPATH), as QApplication's setlocale does for such a user; restores the
// "C" locale when it goes. Active() is false when the locale cannot be made.
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
    bool Active() const { return active_; }
    std::string WhyNot() const { return why_; }

private:
    bool active_ = false;
    std::string why_;
};

void MakeSparseFile(const std::string& path, uint64_t bytes);
void WriteFileBytes(const std::string& path, const std::string& data);
void WriteAt(const std::string& path, uint64_t offset, const std::string& data);
std::string ReadFileBytes(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX);
uint64_t FileSize(const std::string& path);
// Every file below folder, '/'-separated from it, with its bytes (none when
// the folder is missing).
std::map<std::string, std::string> FilesBelow(const std::string& folder);
// Bytes that tell apart every 512-byte sector of a test pattern: sector s holds
// its number s in every 8-byte slot.
std::string SectorPattern(uint64_t firstSector, uint64_t count, uint32_t sectorSize = 512);
// Copies a volume image into a disk image at a byte offset.
void CopyInto(const std::string& disk, uint64_t offset, const std::string& volume);

// Partition tables.
void Sfdisk(const std::string& image, const std::string& script);
void Sgdisk(const std::string& image, const std::vector<std::string>& args);

// FAT volumes in image files (offset in bytes, for a volume inside a disk).
void MakeFat(const std::string& image, const std::vector<std::string>& mkfsArgs);
void Mmd(const std::string& image, const std::string& dosPath, uint64_t offset = 0);
void Mcopy(const std::string& image, const std::string& hostFile, const std::string& dosPath, uint64_t offset = 0,
           bool keepTime = true);
// Several host files into one folder in one run, under their own names.
void Mcopy(const std::string& image, const std::vector<std::string>& hostFiles, const std::string& dosFolder,
           uint64_t offset = 0, bool keepTime = true);
void Mdel(const std::string& image, const std::string& dosPath, uint64_t offset = 0);
void Mdeltree(const std::string& image, const std::string& dosPath, uint64_t offset = 0);
void Mmove(const std::string& image, const std::string& fromDosPath, const std::string& toDosPath, uint64_t offset = 0);

// NTFS volumes, filled through an ntfs-3g mount.
void MakeNtfs(const std::string& image, const std::vector<std::string>& mkntfsArgs);
// Why NTFS mounts cannot be made here ("" when they can).
std::string NtfsMountUnavailableReason();
class NtfsMount {
public:
    // options: more ntfs-3g options ("compression", ...).
    explicit NtfsMount(const std::string& image, const std::vector<std::string>& options = {});
    ~NtfsMount();
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    const std::string& path() const { return mountPoint_; }
    void Unmount();

private:
    std::string mountPoint_;
    bool mounted_ = false;
};

// Makes an image file the program's source for the object's life: a
// one-piece disk-image set (read through ReadSectors) with the given sector
// size and volume start.
class ScopedImageSource {
public:
    ScopedImageSource(const std::string& image, uint32_t sectorBytes, uint64_t volumeStart = 0);
    ~ScopedImageSource();
    ScopedImageSource(const ScopedImageSource&) = delete;
    ScopedImageSource& operator=(const ScopedImageSource&) = delete;

private:
    TempDir folder_;
};

// Runs the GUI thread's events until done() or the limit of rounds (no clock:
// the timer only bounds each wait, for conditions that no event announces, such
// as a file another process writes). Needs the application object.
bool SpinUntil(const std::function<bool()>& done, int rounds = 60000);

// Waits until every desktop opener started has been reaped and its end
// handled (running the events when there is an application), so that no
// waiting thread is still ending when the test program exits; false when
// they never end.
bool WaitForDesktopOpeners();

// The Sleuth Kit's listing of a volume: `fls -r -p` lines.
std::string Fls(const std::string& image, uint64_t offsetSectors = 0, const std::vector<std::string>& extra = {});

}  // namespace velm::test
