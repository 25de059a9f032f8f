/*
 * Implements the save tests' helpers: patterned bytes, inode and cluster lookups parsed from the
 * output of The Sleuth Kit's fls, istat and icat, a FAT layout read straight from an image's boot
 * sector, host file-time helpers, a save-state reset, and scoped guards for the file-size limit
 * and TZ. Each guard saves what it changes in its constructor and puts it back in its destructor,
 * so it must live exactly as long as the code that needs the changed setting.
 */
#include "tests/save/save_test_support.h"

#include <fcntl.h>
#include <time.h>

#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "engine/save/recovery_filter.h"
#include "engine/save/state.h"

namespace velm::test {

// The same size and seed always give the same bytes, so a saved file can be compared with a fresh
// call.
std::string PatternBytes(uint64_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

long FlsInode(const std::string& image, const std::string& path) {
    // Fixtures do not change once made: each is listed once.
    static std::map<std::string, std::string> listings;
    static std::mutex mutex;
    std::string listing;
    {
        std::lock_guard lock(mutex);
        auto it = listings.find(image);
        // Deleted entries come first, so when a path is both deleted and live, the deleted entry's
        // inode is returned.
        if (it == listings.end()) it = listings.emplace(image, Fls(image, 0, {"-d"}) + Fls(image)).first;
        listing = it->second;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != path) continue;
        // In a line such as r/r 64-128-2:<tab>one.bin, the text between the last space and the
        // colon before the tab is 64-128-2, and stol stops at the dash, giving 64.
        size_t colon = line.rfind(':', tab);
        size_t space = line.rfind(' ', colon);
        return std::stol(line.substr(space + 1, colon - space - 1));
    }
    return -1;
}

long long IstatFirstSector(const std::string& image, long inode) {
    std::string out = RunToolOrThrow({"istat", image, std::to_string(inode)});
    size_t at = out.find("Sectors:");
    if (at == std::string::npos) return -1;
    // Skips the eight characters of Sectors: and reads the first number after them; a failed read
    // or 0 gives -1.
    std::istringstream rest(out.substr(at + 8));
    long long sector = -1;
    rest >> sector;
    return sector > 0 ? sector : -1;
}

std::vector<uint64_t> IstatClusters(const std::string& image, long inode, const std::string& attribute) {
    std::istringstream lines(RunToolOrThrow({"istat", image, std::to_string(inode)}));
    std::vector<uint64_t> clusters;
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        // A line starting with Type: opens an attribute, and reading stops at the next such line
        // once the wanted attribute has been entered, so only the first match is read.
        if (line.rfind("Type: ", 0) == 0) {
            if (inside) break;
            inside = line.rfind("Type: " + attribute + " ", 0) == 0;
            continue;
        }
        if (!inside) continue;
        std::istringstream numbers(line);
        // Reads numbers until the first token that is not one, so a line of text adds nothing.
        for (uint64_t cluster = 0; numbers >> cluster;) clusters.push_back(cluster);
    }
    return clusters;
}

std::string Icat(const std::string& image, long inode) {
    return RunToolOrThrow({"icat", image, std::to_string(inode)});
}

FatLayout FatLayoutOfImage(const std::string& image, uint32_t& fat2Start) {
    std::string boot = ReadFileBytes(image, 0, 512);
    // Little-endian readers of the boot sector's bytes.
    auto u8 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(boot[o])); };
    auto u16 = [&](size_t o) { return u8(o) | (u8(o + 1) << 8); };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    FatLayout layout;
    layout.sectorSize = u16(0x0B);
    layout.sectorsPerCluster = u8(0x0D);
    uint32_t reserved = u16(0x0E), fats = u8(0x10), rootEntries = u16(0x11);
    // The 16-bit sector count is zero on large volumes, and then the 32-bit count at 0x20 holds
    // it.
    uint32_t total = u16(0x13) ? u16(0x13) : u32(0x20);
    // A zero 16-bit sectors-per-FAT field marks FAT32, whose count is at 0x24 instead.
    bool fat32 = u16(0x16) == 0;
    layout.sectorsPerFat = fat32 ? u32(0x24) : u16(0x16);
    layout.type = fat32 ? FatType::Fat32 : FatType::Fat16;
    layout.fat1Start = reserved;
    fat2Start = reserved + layout.sectorsPerFat;
    // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries on 512-byte sectors
    // give 32.
    uint32_t rootSectors = (rootEntries * 32 + layout.sectorSize - 1) / layout.sectorSize;
    layout.rootDirSectors = fat32 ? 0 : rootSectors;
    layout.rootDirectory = fat32 ? u32(0x2C) : reserved + fats * layout.sectorsPerFat;
    // Cluster numbers start at 2, so two clusters are subtracted, and cluster n begins at
    // dataBaseSector + n * sectorsPerCluster.
    layout.dataBaseSector =
        reserved + fats * layout.sectorsPerFat + layout.rootDirSectors - 2 * layout.sectorsPerCluster;
    layout.endSector = total;
    uint64_t clusters = (total - layout.dataBaseSector) / layout.sectorsPerCluster;
    // Fewer than 4085 clusters marks FAT12 rather than FAT16.
    if (!fat32 && clusters < 4085) layout.type = FatType::Fat12;
    layout.devicePath = "\\\\.\\PhysicalDrive0";
    // Called last, once every layout field it may read has been set.
    ComputeFatClusterLimit(layout);
    return layout;
}

void SetMtime(const std::string& path, time_t seconds) {
    // Access and last-write times are both set to the same value.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

time_t Mtime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

time_t LocalTime(int year, int month, int day, int hour, int minute) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime decide whether daylight saving applies on that date in the zone.
    t.tm_isdst = -1;
    // tzset picks up a TZ changed by ScopedTimeZone.
    tzset();
    return mktime(&t);
}

void ResetSaveState() {
    ResetRecoveryFilter();
    ResetSaveRequest();
    ResetCopyErrorFlags();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) {
    struct sigaction ignore {};
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    ::getrlimit(RLIMIT_FSIZE, &oldLimit_);
    rlimit limit = oldLimit_;
    // Only the soft limit changes; the hard limit stays as it was.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Restores the limit before the signal action, the reverse of the constructor's order.
ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    env_.emplace("TZ", zone);
    // tzset makes the C time functions read the new TZ.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // The ScopedEnv is dropped before tzset, so the zone is reread after TZ has been changed back.
    env_.reset();
    tzset();
}

}  // namespace velm::test
