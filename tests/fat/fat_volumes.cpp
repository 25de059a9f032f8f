#include "tests/fat/fat_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "tests/support/fixtures.h"

namespace velm::test {

namespace {

// Every file gets its own last-write time: day n after 2020-01-01, n minutes
// and 2n seconds past 03:00 (UTC; mtools is run with TZ=UTC).
time_t FileTime(int n) { return 1577847600 + time_t(n) * 86400 + n * 60 + 2 * n; }

uint16_t DosDate(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return uint16_t(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}
uint16_t DosTime(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

struct PlannedFile {
    std::string dosPath;   // where mcopy puts it
    std::string expected;  // the path the scan lists ("" when it lists none)
    uint32_t size;
    bool deleted;
};

std::string BigName(int i) { return "Entry " + std::to_string(i) + " " + std::string(size_t(i % 17), 'x') + ".dat"; }

// The files of the tree, in the order they are written; n (their index) picks
// their time.
const std::vector<PlannedFile>& Files() {
    static const std::vector<PlannedFile> files = [] {
        std::vector<PlannedFile> f{
            {"/README.TXT", "README.TXT", 100, false},
            {"/Thirteen1.txt", "Thirteen1.txt", 13, false},
            {"/A long file name with spaces.txt", "A long file name with spaces.txt", 32, false},
            {"/PARENT/CHILD/GRAND/Deep.txt", "PARENT/CHILD/GRAND/Deep.txt", 6, false},
            {"/DOCS/NOTES.TXT", "DOCS/NOTES.TXT", 50, false},
            // A lower-case 8.3 name is stored in capitals, with case flags
            // that give it back.
            {"/DOCS/Nested Folder/Sub Two/file.bin", "DOCS/Nested Folder/Sub Two/file.bin", 3000, false},
            {"/OLD.TXT", "_LD.TXT", 7, true},
            {"/Deleted long name.txt", "Deleted long name.txt", 21, true},
            {"/GONE/INSIDE.TXT", "_ONE/_NSIDE.TXT", 5, true},
            {"/GONE/Inner long name.txt", "_ONE/Inner long name.txt", 8, true},
            {"/GONE/SUBGONE/X.TXT", "_ONE/_UBGONE/_.TXT", 9, true},
        };
        for (int i = 0; i < 48; ++i) f.push_back({"/BIG/" + BigName(i), "BIG/" + BigName(i), 10, false});
        return f;
    }();
    return files;
}

// The host copy of file n, with its content and time.
std::string HostFile(const TempDir& host, const PlannedFile& file, int n, const std::string& name) {
    const std::string local = host / name;
    WriteFileBytes(local, std::string(file.size, char('a' + n % 26)));
    const timespec times[2] = {{FileTime(n), 0}, {FileTime(n), 0}};
    ::utimensat(AT_FDCWD, local.c_str(), times, 0);
    return local;
}

void CopyFile(const std::string& image, const TempDir& host, const PlannedFile& file, int n) {
    Mcopy(image, HostFile(host, file, n, "f" + std::to_string(n)), file.dosPath);
}

void Fill(const std::string& image) {
    ScopedEnv tz("TZ", "UTC");
    TempDir host;
    const auto& files = Files();
    auto copy = [&](int n) { CopyFile(image, host, files[size_t(n)], n); };
    // A deep folder with a lower cluster than its parent: made first, then
    // moved into a parent made after it. The slot it leaves in the root is
    // taken by the next file, so no deleted copy of it stays behind.
    Mmd(image, "/CHILD");
    Mmd(image, "/PARENT");
    Mmove(image, "/CHILD", "/PARENT/CHILD");
    copy(0);
    copy(1);
    copy(2);
    Mmd(image, "/PARENT/CHILD/GRAND");
    copy(3);
    // A folder of many long names whose directory spans several clusters,
    // interleaved with its files' data so that its chain is fragmented.
    Mmd(image, "/BIG");
    {
        TempDir big;
        std::vector<std::string> locals;
        for (int i = 11; i < int(files.size()); ++i)
            locals.push_back(HostFile(big, files[size_t(i)], i, BigName(i - 11)));
        Mcopy(image, locals, "/BIG");
    }
    Mmd(image, "/DOCS");
    Mmd(image, "/DOCS/Nested Folder");
    Mmd(image, "/DOCS/Nested Folder/Sub Two");
    copy(4);
    copy(5);
    const std::string empty = host / "empty";
    WriteFileBytes(empty, "");
    Mcopy(image, empty, "/EMPTY.TXT");
    copy(6);
    copy(7);
    Mmd(image, "/GONE");
    Mmd(image, "/GONE/SUBGONE");
    copy(8);
    copy(9);
    copy(10);
    Mdel(image, "/OLD.TXT");
    Mdel(image, "/Deleted long name.txt");
    Mdeltree(image, "/GONE");
}

}  // namespace

std::string FilledFatVolume(const FatVolumeKind& kind) {
    return CachedFixture(std::string("fat-filled-") + kind.name + ".img", [&](const std::string& path) {
        MakeSparseFile(path, kind.bytes);
        MakeFat(path, kind.mkfs);
        Fill(path);
    });
}

std::vector<ExpectedItem> ExpectedFatItems() {
    std::vector<ExpectedItem> items{
        {"PARENT", true},
        {"PARENT/CHILD", true},
        {"PARENT/CHILD/GRAND", true},
        {"BIG", true},
        {"DOCS", true},
        {"DOCS/Nested Folder", true},
        {"DOCS/Nested Folder/Sub Two", true},
        {"_ONE", true, true},
        {"_ONE/_UBGONE", true, true},
    };
    const auto& files = Files();
    for (size_t n = 0; n < files.size(); ++n) {
        const time_t t = FileTime(int(n));
        items.push_back({files[n].expected, false, files[n].deleted, files[n].size, DosDate(t), DosTime(t)});
    }
    return items;
}

std::vector<std::string> ItemsWithoutCluster() { return {"EMPTY.TXT"}; }

}  // namespace velm::test
