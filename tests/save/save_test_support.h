#pragma once
// Helpers of the save tests: source data with a known pattern, what The
// Sleuth Kit says about a volume, file times, and a clean save state.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fat/entries.h"
#include "tests/support/fixtures.h"

namespace velm::test {

// Bytes that differ from file to file and from offset to offset.
std::string PatternBytes(uint64_t size, uint32_t seed);
// The inode of path in `fls -r -p` (deleted entries included), or -1.
long FlsInode(const std::string& image, const std::string& path);
// The first sector that `istat` lists for an inode, or -1 when none.
long long IstatFirstSector(const std::string& image, long inode);
// The clusters `istat` lists for the first attribute of an NTFS inode whose
// line begins with "Type: " + attribute ("$DATA", "$ATTRIBUTE_LIST"), in
// order, 0 standing for a sparse cluster.
std::vector<uint64_t> IstatClusters(const std::string& image, long inode, const std::string& attribute);
// `icat` of an inode.
std::string Icat(const std::string& image, long inode);
// The layout of a FAT volume read from its boot sector (as the tools wrote it).
FatLayout FatLayoutOfImage(const std::string& image, uint32_t& fat2Start);
// Sets a host file's last-write time (seconds since 1970).
void SetMtime(const std::string& path, time_t seconds);
time_t Mtime(const std::string& path);
// Local time in the current zone to seconds since 1970.
time_t LocalTime(int year, int month, int day, int hour, int minute);
// Clears the save state and the recovery filter.
void ResetSaveState();

// Makes writes beyond bytes fail (EFBIG, as on a full target) for the
// object's life: a file-size limit with SIGXFSZ ignored.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(uint64_t bytes);
    ~ScopedFileSizeLimit();

private:
    struct sigaction oldAction_ {};
    rlimit oldLimit_{};
};

// Sets TZ for the object's life.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace velm::test
