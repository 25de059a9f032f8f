// Saves over crafted volumes (real mkfs.fat and mkntfs volumes, bytes edited
// where needed) that try to make a save write outside its target folder or
// more than the volume holds. Each save runs through the test driver into a
// target folder with an empty sentinel folder beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/file.h"
#include "tests/save/save_test_support.h"
#include "tests/save/save_volumes.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using namespace test::save_volumes;

const char kNotCompleted[] = "Saving not completed successfully.";

struct SaveRun {
    unsigned long long counted = 0, copied = 0;
    std::string message;
    std::string output;
};

SaveRun SaveWithDriver(const std::string& analysis, const std::string& image, const std::string& target) {
    const test::ToolResult result =
        test::RunTool({VELMSCAN_PATH, "--analysis", analysis, "--save", target, image}, {}, {{"TZ", "UTC"}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    SaveRun run;
    run.output = result.output;
    const size_t at = result.output.rfind("#saved\t");
    if (at != std::string::npos) {
        std::istringstream fields(result.output.substr(at + 7));
        int files = 0;
        fields >> files >> run.counted >> run.copied;
        fields.ignore(1);
        std::getline(fields, run.message);
    }
    return run;
}

// Removes the entry name of the folder dir and, for a folder, everything in
// it, through descriptors: a tree deeper than a path can name goes too.
void RemoveTree(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(dir, name, 0);
        return;
    }
    if (DIR* entries = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(entries))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") RemoveTree(fd, e->d_name);
        ::closedir(entries);
    } else {
        ::close(fd);
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// A target folder and, beside it, a sentinel folder that no save may touch.
struct Workspace {
    Workspace() {
        ::mkdir(target.c_str(), 0755);
        ::mkdir(sentinel.c_str(), 0755);
    }
    ~Workspace() { RemoveTree(AT_FDCWD, target.c_str()); }
    bool SentinelEmpty() const { return fs::is_empty(sentinel); }
    // The bytes of every file saved below the target.
    uint64_t BytesSaved() const {
        uint64_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
        return total;
    }
    // The saved file whose bytes begin with head.
    std::string FindByHead(const std::string& head) const {
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file() && test::ReadFileBytes(entry.path(), 0, head.size()) == head)
                return entry.path();
        return {};
    }

    test::TempDir dir;
    std::string target = dir / "target";
    std::string sentinel = dir / "sentinel";
};

// ---- links already standing in the target ----

const std::pair<const char*, uint32_t> kLinkedVolumeFiles[] = {
    {"/ROOT.TXT", 1}, {"/LINKDIR/IN.TXT", 2}, {"/A/A.TXT", 3}, {"/A/B/DEEP.TXT", 4}};

std::string LinkedFoldersVolume() {
    return test::CachedFixture("save_hostile_links_fat16.img", [](const std::string& path) {
        test::TempDir host;
        test::MakeSparseFile(path, 8u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "2", "-S", "512"});
        for (const char* folder : {"/LINKDIR", "/A", "/A/B"}) test::Mmd(path, folder);
        for (const auto& [dosPath, seed] : kLinkedVolumeFiles) {
            test::WriteFileBytes(host / "file", PatternBytes(3000, seed));
            test::Mcopy(path, host / "file", dosPath);
        }
    });
}

TEST(SaveIntoTargetWithLinks, NothingIsWrittenThroughALinkAlreadyInTheTarget) {
    Workspace w;
    // Folders and a file of the volume meet links of the same names.
    ASSERT_EQ(::symlink(w.sentinel.c_str(), (w.target + "/LINKDIR").c_str()), 0);
    ASSERT_EQ(::mkdir((w.target + "/A").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(w.sentinel.c_str(), (w.target + "/A/B").c_str()), 0);
    ASSERT_EQ(::symlink((w.sentinel + "/ROOT.TXT").c_str(), (w.target + "/ROOT.TXT").c_str()), 0);
    // The way to the target that the user chose may itself be a link.
    const std::string chosen = w.dir / "chosen";
    ASSERT_EQ(::symlink(w.target.c_str(), chosen.c_str()), 0);

    SaveRun run = SaveWithDriver("fat16-deleted", LinkedFoldersVolume(), chosen);
    EXPECT_TRUE(w.SentinelEmpty()) << run.output;
    EXPECT_EQ(test::ReadFileBytes(w.target + "/A/A.TXT"), PatternBytes(3000, 3));
    EXPECT_TRUE(fs::is_symlink(w.target + "/LINKDIR"));
    EXPECT_TRUE(fs::is_symlink(w.target + "/A/B"));
    EXPECT_TRUE(fs::is_symlink(w.target + "/ROOT.TXT"));
    // The files behind the links could not be saved, and the save says so.
    EXPECT_EQ(run.message, kNotCompleted) << run.output;
}

// ---- size fields and run lists that claim more than the volume holds ----

uint32_t LoadLe32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b.at(at + i));
    return v;
}
void StoreLe(std::string& b, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.at(at + i) = char(value >> (8 * i));
}

// The size field of the short directory entry named name11 becomes size.
void SetFatEntrySize(std::string& image, const std::string& name11, uint32_t size) {
    for (size_t at = image.find(name11); at != std::string::npos; at = image.find(name11, at + 1)) {
        if (at % 32 == 0 && (image[at + 11] & 0x18) == 0) {
            StoreLe(image, at + 28, size, 4);
            return;
        }
    }
    throw std::runtime_error("no directory entry " + name11);
}

// The first cluster of the short directory entry named name11 becomes cluster.
void SetFatEntryCluster(std::string& image, const std::string& name11, uint32_t cluster) {
    for (size_t at = image.find(name11); at != std::string::npos; at = image.find(name11, at + 1)) {
        if (at % 32 == 0 && (image[at + 11] & 0x18) == 0) {
            StoreLe(image, at + 0x1A, cluster & 0xFFFF, 2);
            StoreLe(image, at + 0x14, cluster >> 16, 2);
            return;
        }
    }
    throw std::runtime_error("no directory entry " + name11);
}

// The FAT boot sector claims a volume far larger than the image.
void InflateFatTotal(std::string& image) {
    StoreLe(image, 0x13, 0, 2);
    StoreLe(image, 0x20, 0x0FFFFFFF, 4);
}

// The first run of the unnamed $DATA of MFT record number becomes clusters
// long (from the same start), with sizes to match.
void SetNtfsFirstRun(std::string& image, uint32_t number, uint32_t clusters) {
    const uint32_t clusterBytes = uint32_t(uint8_t(image[0x0B]) | uint8_t(image[0x0C]) << 8) * uint8_t(image[0x0D]);
    const size_t record = size_t(LoadLe32(image, 0x30)) * clusterBytes + size_t(number) * 1024;
    if (image.compare(record, 4, "FILE") != 0) throw std::runtime_error("no FILE record");
    size_t attribute = record + uint8_t(image[record + 0x14]);
    while (LoadLe32(image, attribute) != 0x80) attribute += LoadLe32(image, attribute + 4);
    if (image[attribute + 8] != 1) throw std::runtime_error("$DATA is resident");
    const size_t runs = attribute + uint8_t(image[attribute + 0x20]);
    const int lengthBytes = image[runs] & 0x0F, offsetBytes = uint8_t(image[runs]) >> 4;
    std::string run(1, char(0x04 | offsetBytes << 4));
    run.resize(5);
    StoreLe(run, 1, clusters, 4);
    run += image.substr(runs + 1 + lengthBytes, offsetBytes);
    run += '\0';
    // The new run must fit the attribute and stay clear of the first stride's fixup.
    if (runs + run.size() > attribute + LoadLe32(image, attribute + 4) || runs + run.size() > record + 510)
        throw std::runtime_error("the longer run does not fit");
    image.replace(runs, run.size(), run);
    const uint64_t bytes = uint64_t(clusters) * clusterBytes;
    StoreLe(image, attribute + 0x18, clusters - 1, 8);  // last VCN
    for (size_t field : {0x28, 0x30, 0x38}) StoreLe(image, attribute + field, bytes, 8);
}

// The NTFS boot sector claims a volume far larger than the image.
void InflateNtfsTotal(std::string& image) { StoreLe(image, 0x28, uint64_t(1) << 32, 8); }

const std::string kFatContent = PatternBytes(5000, 11);
const std::string kNtfsContent = PatternBytes(20000, 12);

std::string Fat16SizeVolume() {
    return test::CachedFixture("save_hostile_size_fat16.img", [](const std::string& path) {
        test::TempDir host;
        test::MakeSparseFile(path, 8u << 20);
        test::MakeFat(path, {"-F", "16", "-s", "2", "-S", "512"});
        test::WriteFileBytes(host / "BIG.BIN", kFatContent);
        test::Mcopy(path, host / "BIG.BIN", "/BIG.BIN");
    });
}

std::string Fat32DeletedVolume() {
    return test::CachedFixture("save_hostile_size_fat32.img", [](const std::string& path) {
        test::TempDir host;
        test::MakeSparseFile(path, 40u << 20);
        test::MakeFat(path, {"-F", "32", "-s", "1", "-S", "512"});
        test::WriteFileBytes(host / "DEL.BIN", kFatContent);
        test::Mcopy(path, host / "DEL.BIN", "/DEL.BIN");
        test::Mdel(path, "/DEL.BIN");
    });
}

std::string NtfsRunVolume() {
    return test::CachedFixture("save_hostile_run_ntfs.img", [](const std::string& path) {
        test::MakeSparseFile(path, 16u << 20);
        test::MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        test::NtfsMount mount(path);
        test::WriteFileBytes(mount.path() + "/f.bin", kNtfsContent);
    });
}

struct OversizeCase {
    const char* name;
    const char* analysis;
    std::function<std::string()> volume;
    const char* flsPath;         // of the file on the unedited volume
    const std::string* content;  // what the test put in it
    uint32_t clusterBytes;
    std::function<void(std::string& image, long inode)> edit;
};

const OversizeCase kOversizeCases[] = {
    // The chain ends after 5 clusters; the contiguous guess for the rest
    // must stop where the volume ends.
    {"Fat16SizeBeyondItsChain", "fat16-deleted", Fat16SizeVolume, "BIG.BIN", &kFatContent, 1024,
     [](std::string& image, long) { SetFatEntrySize(image, "BIG     BIN", 0xFFFFFFFF); }},
    // The boot sector's own total is no bound: the image ends first.
    {"Fat16SizeAndVolumeBeyondTheImage", "fat16-deleted", Fat16SizeVolume, "BIG.BIN", &kFatContent, 1024,
     [](std::string& image, long) {
         SetFatEntrySize(image, "BIG     BIN", 0xFFFFFFFF);
         InflateFatTotal(image);
     }},
    // A deleted file's cleared chain leaves only the contiguous guess.
    {"Fat32DeletedSizeBeyondTheVolume", "fat32-deleted", Fat32DeletedVolume, "_EL.BIN", &kFatContent, 512,
     [](std::string& image, long) {
         SetFatEntrySize(image,
                         "\xE5"
                         "EL     BIN",
                         0xFFFFFFFF);
     }},
    // 2^28 clusters from inside a 16 MiB volume.
    {"NtfsRunBeyondTheVolume", "ntfs-deleted", NtfsRunVolume, "f.bin", &kNtfsContent, 4096,
     [](std::string& image, long inode) { SetNtfsFirstRun(image, uint32_t(inode), 1u << 28); }},
    // 64 MiB of run inside what the boot sector claims, past the image's end.
    {"NtfsRunAndVolumeBeyondTheImage", "ntfs-deleted", NtfsRunVolume, "f.bin", &kNtfsContent, 4096,
     [](std::string& image, long inode) {
         SetNtfsFirstRun(image, uint32_t(inode), 1u << 14);
         InflateNtfsTotal(image);
     }},
};

void PrintTo(const OversizeCase& c, std::ostream* out) { *out << c.name; }

class OversizeTest : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizeTest, TheFileHoldsWhatItsClustersHoldUpToTheVolumesEnd) {
    const OversizeCase& c = GetParam();
    if (c.analysis == std::string("ntfs-deleted"))
        if (const std::string why = test::NtfsMountUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string original = c.volume();
    const long inode = test::FlsInode(original, c.flsPath);
    ASSERT_GE(inode, 0);
    Workspace w;
    std::string image = test::ReadFileBytes(original);
    const size_t first = image.find(*c.content);
    ASSERT_NE(first, std::string::npos);
    c.edit(image, inode);
    const std::string edited = w.dir / "edited.img";
    test::WriteFileBytes(edited, image);

    SaveRun run = SaveWithDriver(c.analysis, edited, w.target);
    EXPECT_TRUE(w.SentinelEmpty());
    EXPECT_LE(w.BytesSaved(), image.size());
    const std::string saved = w.FindByHead(*c.content);
    ASSERT_FALSE(saved.empty()) << run.output;
    const uint64_t size = test::FileSize(saved);
    // Its own bytes first, then what its clusters hold, up to the last whole
    // cluster inside the image: nothing read past the end is written.
    ASSERT_LE(first + size, image.size());
    EXPECT_LT(image.size() - (first + size), c.clusterBytes);
    EXPECT_TRUE(test::ReadFileBytes(saved) == image.substr(first, size));
    EXPECT_EQ(run.message, kNotCompleted);
    EXPECT_LT(run.copied, run.counted);
}

INSTANTIATE_TEST_SUITE_P(Crafted, OversizeTest, ::testing::ValuesIn(kOversizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a first cluster outside the data area ----

// A file whose first cluster is reserved or lies past the volume's last
// cluster names no data: no file is made for it (an empty file would pass
// for it), and the save says that it is not complete.
TEST(FirstClusterOutsideTheDataArea, NoFileIsMadeAndTheSaveIsNotComplete) {
    for (uint32_t cluster : {1u, 0xFFF0u, 0xFFFFu}) {
        SCOPED_TRACE(cluster);
        Workspace w;
        std::string image = test::ReadFileBytes(Fat16SizeVolume());
        SetFatEntryCluster(image, "BIG     BIN", cluster);
        const std::string edited = w.dir / "edited.img";
        test::WriteFileBytes(edited, image);
        SaveRun run = SaveWithDriver("fat16-deleted", edited, w.target);
        EXPECT_NE(run.output.find("BIG.BIN"), std::string::npos) << "the scan lists it\n" << run.output;
        EXPECT_FALSE(PathEntryExists(w.target + "/BIG.BIN")) << run.output;
        EXPECT_TRUE(fs::is_empty(w.target));
        EXPECT_TRUE(w.SentinelEmpty());
        EXPECT_EQ(run.message, kNotCompleted) << run.output;
    }
}

// ---- a folder chain deeper than a path can name ----

// Reads the file name in the folder dir.
std::string ReadAt(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    std::string bytes(256, '\0');
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

TEST(DeepFolderChain, EveryLevelIsSavedInItsPlace) {
    // 600 levels of 8-letter names: a path longer than the system takes.
    constexpr int kDepth = 600;
    Workspace w;
    SaveRun run = SaveWithDriver("fat16-deleted", DeepChainVolumeImage(kDepth), w.target);
    EXPECT_EQ(run.message, "Saving completed successfully.");
    EXPECT_TRUE(w.SentinelEmpty());
    // Walked level by level through descriptors, as the save made it.
    int dir = ::open(w.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= kDepth && dir >= 0; ++level) {
        const int next =
            ::openat(dir, DeepChainFolderName(level).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (level == 2) EXPECT_EQ(ReadAt(dir, "SIDE/FILE.TXT"), DeepChainContent(0));
        ::close(dir);
        dir = next;
        ASSERT_GE(dir, 0) << "level " << level;
        EXPECT_EQ(ReadAt(dir, "FILE.TXT"), DeepChainContent(level)) << level;
    }
    if (dir >= 0) ::close(dir);
}

}  // namespace
}  // namespace velm
