/*
 * Helps tests build and inspect disk and volume images with real tools. RunTool starts a program
 * through posix_spawnp, with one pipe for its input and one shared by its standard output and
 * error. RunToolOrThrow turns a nonzero exit into an exception, and the partition, FAT, NTFS and
 * Sleuth Kit wrappers all go through it. RunInChildWithin and RunToolWithin put a time limit on a
 * forked child. CachedFixture builds each fixture once under a file lock, and the scoped classes
 * undo in their destructors what their constructors set.
 */
#include "tests/support/fixtures.h"

#include "platform/desktop_open.h"
#include "storage/image_set.h"
#include "storage/source_state.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace velm::test {
namespace {

// Each test program keeps what it puts in the temporary folder in a folder
// of its own: the extractions of previews go to one folder per user there,
// and test programs running at the same time must never replace each
// other's copies. Removed when the program ends.
class OwnTemporaryFolder {
public:
    // Runs during static initialisation, before main, so TempDir and NtfsMount (through
    // std::filesystem::temp_directory_path) and every tool spawned later see the new TMPDIR. A
    // relative or empty TMPDIR gives way to /tmp, and mkdtemp replaces the six X's with random
    // characters.
    OwnTemporaryFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/velm-run-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return;
        path_ = buf.data();
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        // A forked child (a death test) leaves the folder to its parent.
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

private:
    std::string path_;
    pid_t owner_ = ::getpid();
};
OwnTemporaryFolder g_ownTemporaryFolder;

}  // namespace

// Returns exitCode -1 with no output when argv is empty or a pipe cannot be made. The output pipe
// serves as both standard output and standard error, so their text arrives interleaved in one
// string.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input,
                   const std::map<std::string, std::string>& env) {
    ToolResult result;
    if (argv.empty()) return result;
    int outPipe[2], inPipe[2];
    // O_CLOEXEC keeps these ends out of the tool; only the dup2 copies on descriptors 0, 1 and 2
    // survive the exec. Otherwise the tool would hold the input's write end and never see the end
    // of its input.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);

    // Inherited entries whose name appears in env are dropped and env's pairs appended. With env
    // {MTOOLS_SKIP_CHECK: 1}, an inherited value of that name is replaced, not duplicated. An
    // entry with no '=' counts its whole text as the name.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent closes its copies of the child's ends. The read below sees end of file only once
    // every write end of the output pipe is closed, which never happens while the parent holds
    // one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // posix_spawnp reports failure in its return value, not in errno; exitCode then stays -1 and
    // the output says why.
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    // Input is written on its own thread while this one drains the output. A tool that writes a
    // lot before reading all its input then cannot leave both sides blocked on full pipes. Closing
    // fd gives the tool end of file.
    std::thread writer([fd = inPipe[1], &input] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(outPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    ::close(outPipe[0]);
    writer.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its status; a death by signal gives 128 plus the signal number, e.g. 137
    // for SIGKILL (9).
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string RunToolOrThrow(const std::vector<std::string>& argv, const std::string& input,
                           const std::map<std::string, std::string>& env) {
    ToolResult r = RunTool(argv, input, env);
    if (r.exitCode != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        // The command is the arguments joined with a trailing space: sfdisk -q a.img exiting 1
        // gives "sfdisk -q a.img failed (1): " followed by the tool's output. A tool that cannot
        // start has exitCode -1 and also throws.
        throw std::runtime_error(cmd + "failed (" + std::to_string(r.exitCode) + "): " + r.output);
    }
    return r.output;
}

// The parent polls the read end of ended, which reports a hang-up once the child and anything it
// started have closed the write end. The timeout is seconds*1000 milliseconds, so 5 gives 5000. A
// pipe or fork failure returns -1, as a timeout does.
int RunInChildWithin(int seconds, const std::function<int()>& body) {
    // The child holds the write end until it ends, through an exec too.
    int ended[2];
    if (::pipe(ended) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ended[0]);
        ::close(ended[1]);
        return -1;
    }
    // The child ends through _exit, which skips atexit handlers and static destructors meant for
    // the parent. Only the low 8 bits of body's return value survive, so -1 reads back as 255.
    if (pid == 0) {
        ::close(ended[0]);
        ::_exit(body());
    }
    ::close(ended[1]);
    pollfd p{ended[0], POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    ::close(ended[0]);
    if (ready == 0) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ready == 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The tool's output goes to a file rather than a pipe, so the parent only waits and reads it
// afterwards, whether the tool ended or was killed. Standard input is /dev/null. 127 means the
// output file, /dev/null or the exec failed.
ToolResult RunToolWithin(const std::vector<std::string>& argv, int seconds) {
    ToolResult result;
    if (argv.empty()) return result;
    TempDir dir;
    const std::string outputPath = dir / "output";
    std::vector<std::string> argCopy = argv;
    std::vector<char*> args;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    result.exitCode = RunInChildWithin(seconds, [&] {
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) return 127;
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(args[0], args.data());
        return 127;
    });
    result.output = ReadFileBytes(outputPath);
    return result;
}

// mkfifo fails, and the constructor throws, when path already exists. On Linux, opening a FIFO for
// both reading and writing returns at once, while a read-only or write-only open waits for the
// other end.
HeldPipe::HeldPipe(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + path);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

HeldPipe::~HeldPipe() {
    if (fd_ >= 0) ::close(fd_);
}

// Looks for an executable file called name in each PATH folder (/usr/bin:/bin when PATH is unset),
// then in the appended /usr/sbin and /sbin. Empty PATH entries are skipped.
bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    p += ":/usr/sbin:/sbin";
    std::stringstream ss(p);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string FixtureDir() {
    const char* d = std::getenv("VELM_FIXTURE_DIR");
    std::string dir = (d && *d) ? d : "/tmp/velm-fixtures";
    fs::create_directories(dir);
    return dir;
}

std::string CachedFixture(const std::string& name, const std::function<void(const std::string& path)>& build) {
    const std::string dir = FixtureDir();
    const std::string path = dir + "/" + name;
    if (fs::exists(path)) return path;
    int lock = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!fs::exists(path)) {
        const std::string tmp = path + ".tmp" + std::to_string(::getpid());
        std::error_code ec;
        fs::remove_all(tmp, ec);
        try {
            build(tmp);
        } catch (...) {
            fs::remove_all(tmp, ec);
            if (lock >= 0) ::close(lock);
            throw;
        }
        fs::rename(tmp, path);
    }
    if (lock >= 0) ::close(lock);
    return path;
}

CommaDecimalLocale::CommaDecimalLocale() {
    constexpr const char* kName = "de_DE.UTF-8";
    if (!HaveTool("localedef")) {
        why_ = "localedef is missing (package locales)";
        return;
    }
    std::string dir;
    try {
        dir = CachedFixture("locale-de_DE-v1", [&](const std::string& path) {
            fs::create_directories(path);
            const ToolResult r = RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", path + "/" + kName});
            // localedef warns with exit code 1 and still writes the locale.
            if (!fs::exists(path + "/" + kName + "/LC_NUMERIC")) throw std::runtime_error(r.output);
        });
    } catch (const std::exception& e) {
        why_ = std::string("localedef could not make de_DE: ") + e.what();
        return;
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    // With LOCPATH pointing at the cache folder, glibc's setlocale finds the compiled de_DE.UTF-8
    // there; it returns null when it cannot load it.
    active_ = std::setlocale(LC_ALL, kName) != nullptr;
    if (!active_) why_ = "the compiled de_DE locale did not load";
}

CommaDecimalLocale::~CommaDecimalLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velm-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// O_TRUNC drops any old contents, then ftruncate extends the file to bytes without writing data;
// e.g. 8 << 20 gives an 8 MiB file of zeros.
void MakeSparseFile(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
}

void WriteFileBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteAt(const std::string& path, uint64_t offset, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    ::close(fd);
    if (n != static_cast<ssize_t>(data.size())) throw std::runtime_error("cannot write " + path);
}

// Reads up to length bytes from offset in 64 KiB chunks, stopping at end of file. With a 100-byte
// file, offset 90 and length 20 give the last 10 bytes. An offset past the end gives an empty
// string.
std::string ReadFileBytes(const std::string& path, uint64_t offset, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out;
    char buf[65536];
    while (length > 0 && in) {
        in.read(buf, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buf, length)));
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        length -= static_cast<uint64_t>(n);
    }
    return out;
}

uint64_t FileSize(const std::string& path) { return fs::file_size(path); }

std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
    return out;
}

// Sector s (from 0) holds firstSector + s in each 8-byte slot, in host byte order. With
// firstSector 10, count 2 and 512-byte sectors, bytes 0 to 511 hold 64 copies of 10 and bytes 512
// to 1023 hold 64 copies of 11.
std::string SectorPattern(uint64_t firstSector, uint64_t count, uint32_t sectorSize) {
    std::string out(count * sectorSize, '\0');
    for (uint64_t s = 0; s < count; ++s) {
        uint64_t value = firstSector + s;
        for (uint32_t slot = 0; slot + 8 <= sectorSize; slot += 8) std::memcpy(&out[s * sectorSize + slot], &value, 8);
    }
    return out;
}

// disk must already exist. The volume is read in 1 MiB chunks, each written at offset plus its
// position. An all-zero chunk is skipped, so the disk keeps whatever it had there: holes stay
// holes, but older data is not cleared.
void CopyInto(const std::string& disk, uint64_t offset, const std::string& volume) {
    int in = ::open(volume.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(disk.c_str(), O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0) {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        throw std::runtime_error("cannot copy " + volume + " into " + disk);
    }
    std::vector<char> buf(1 << 20);
    uint64_t at = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0) break;
        // Keep holes: all-zero blocks are not written.
        bool zero = std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 0; });
        if (!zero && ::pwrite(out, buf.data(), static_cast<size_t>(n), static_cast<off_t>(offset + at)) != n) {
            ::close(in);
            ::close(out);
            throw std::runtime_error("short write into " + disk);
        }
        at += static_cast<uint64_t>(n);
    }
    ::close(in);
    ::close(out);
}

void Sfdisk(const std::string& image, const std::string& script) {
    RunToolOrThrow({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, script);
}

void Sgdisk(const std::string& image, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sgdisk"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(image);
    RunToolOrThrow(argv);
}

namespace {
const std::map<std::string, std::string> kMtoolsEnv{{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "0"}};

// mtools reads a volume at a byte offset inside an image through the @@ suffix. (disk.img,
// 1048576) gives disk.img@@1048576, and offset 0 gives the bare path.
std::string MtoolsImage(const std::string& image, uint64_t offset) {
    return offset ? image + "@@" + std::to_string(offset) : image;
}
}  // namespace

void MakeFat(const std::string& image, const std::vector<std::string>& mkfsArgs) {
    std::vector<std::string> argv{"mkfs.fat"};
    argv.insert(argv.end(), mkfsArgs.begin(), mkfsArgs.end());
    argv.push_back(image);
    RunToolOrThrow(argv);
}

void Mmd(const std::string& image, const std::string& dosPath, uint64_t offset) {
    RunToolOrThrow({"mmd", "-i", MtoolsImage(image, offset), "::" + dosPath}, {}, kMtoolsEnv);
}

void Mcopy(const std::string& image, const std::string& hostFile, const std::string& dosPath, uint64_t offset,
           bool keepTime) {
    std::vector<std::string> argv{"mcopy", "-o", "-i", MtoolsImage(image, offset)};
    if (keepTime) argv.push_back("-m");
    argv.push_back(hostFile);
    argv.push_back("::" + dosPath);
    RunToolOrThrow(argv, {}, kMtoolsEnv);
}

void Mcopy(const std::string& image, const std::vector<std::string>& hostFiles, const std::string& dosFolder,
           uint64_t offset, bool keepTime) {
    std::vector<std::string> argv{"mcopy", "-o", "-i", MtoolsImage(image, offset)};
    if (keepTime) argv.push_back("-m");
    argv.insert(argv.end(), hostFiles.begin(), hostFiles.end());
    argv.push_back("::" + dosFolder);
    RunToolOrThrow(argv, {}, kMtoolsEnv);
}

void Mdel(const std::string& image, const std::string& dosPath, uint64_t offset) {
    RunToolOrThrow({"mdel", "-i", MtoolsImage(image, offset), "::" + dosPath}, {}, kMtoolsEnv);
}

void Mdeltree(const std::string& image, const std::string& dosPath, uint64_t offset) {
    RunToolOrThrow({"mdeltree", "-i", MtoolsImage(image, offset), "::" + dosPath}, {}, kMtoolsEnv);
}

void Mmove(const std::string& image, const std::string& fromDosPath, const std::string& toDosPath, uint64_t offset) {
    RunToolOrThrow({"mmove", "-i", MtoolsImage(image, offset), "::" + fromDosPath, "::" + toDosPath}, {}, kMtoolsEnv);
}

void MakeNtfs(const std::string& image, const std::vector<std::string>& mkntfsArgs) {
    std::vector<std::string> argv{"mkntfs", "-F", "-q"};
    argv.insert(argv.end(), mkntfsArgs.begin(), mkntfsArgs.end());
    argv.push_back(image);
    RunToolOrThrow(argv);
}

// Probes once per process, on the first call, through a static local. It checks for ntfs-3g and a
// usable /dev/fuse, then makes an 8 MiB quick-formatted volume and mounts it. The mount's
// destructor unmounts at the end of the try block.
std::string NtfsMountUnavailableReason() {
    static std::string reason = [] {
        if (!HaveTool("ntfs-3g")) return std::string("ntfs-3g is not installed");
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::string("/dev/fuse is not usable");
        TempDir dir;
        std::string image = dir / "probe.img";
        try {
            MakeSparseFile(image, 8 << 20);
            MakeNtfs(image, {"-Q"});
            NtfsMount m(image);
        } catch (const std::exception& e) {
            return std::string("ntfs-3g cannot mount here: ") + e.what();
        }
        return std::string();
    }();
    return reason;
}

NtfsMount::NtfsMount(const std::string& image, const std::vector<std::string>& options) {
    static std::atomic<int> counter{0};
    // The mount point is unique per process and object: the second mount of process 4242 uses
    // velm-ntfs-4242-1 in the temporary folder.
    mountPoint_ =
        (fs::temp_directory_path() / ("velm-ntfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
            .string();
    fs::create_directories(mountPoint_);
    std::string all = "no_def_opts,big_writes";
    for (const std::string& option : options) all += "," + option;
    ToolResult r = RunTool({"ntfs-3g", "-o", all, image, mountPoint_});
    if (r.exitCode != 0) {
        fs::remove(mountPoint_);
        throw std::runtime_error("ntfs-3g mount failed: " + r.output);
    }
    mounted_ = true;
}

void NtfsMount::Unmount() {
    if (!mounted_) return;
    ::sync();
    // After sync pushes cached writes out, umount, fusermount3 -u and a lazy umount -l are tried
    // in turn, each only when the one before failed. mounted_ is cleared whatever the outcome.
    ToolResult r = RunTool({"umount", mountPoint_});
    if (r.exitCode != 0) r = RunTool({"fusermount3", "-u", mountPoint_});
    if (r.exitCode != 0) r = RunTool({"umount", "-l", mountPoint_});
    mounted_ = false;
    std::error_code ec;
    fs::remove(mountPoint_, ec);
}

NtfsMount::~NtfsMount() { Unmount(); }

ScopedImageSource::ScopedImageSource(const std::string& image, uint32_t sectorBytes, uint64_t volumeStart) {
    // The image is linked by its absolute path, so the link resolves from inside folder_. The
    // globals are set only after the link exists, so a throwing create_symlink changes none of
    // them.
    fs::create_symlink(fs::absolute(image), ImagePiecePath(folder_.path(), 0));
    g_BytesPerSector = static_cast<int>(sectorBytes);
    g_SourceIsDiskImage = 1;
    g_DiskImageSplit = 0;
    g_DiskImageFolder = folder_.path();
    g_SourceStartSector = static_cast<int64_t>(volumeStart);
    g_SourceEndSector = 0;
}

ScopedImageSource::~ScopedImageSource() {
    // Resets the source to a non-image source with 512-byte sectors and start 0. g_DiskImageSplit
    // and g_SourceEndSector keep the values the constructor gave them.
    g_SourceIsDiskImage = 0;
    g_DiskImageFolder.clear();
    g_BytesPerSector = 512;
    g_SourceStartSector = 0;
}

// Extra options come before -o, and the offset counts sectors: 2048 adds -o 2048, while 0 adds
// nothing.
std::string Fls(const std::string& image, uint64_t offsetSectors, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"fls", "-r", "-p"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (offsetSectors) {
        argv.push_back("-o");
        argv.push_back(std::to_string(offsetSectors));
    }
    argv.push_back(image);
    return RunToolOrThrow(argv);
}

bool SpinUntil(const std::function<bool()>& done, int rounds) {
    QTimer wake;
    // The 10 ms timer ends each waiting round even when no other event comes. An idle default of
    // 60000 rounds lasts roughly ten minutes at most.
    wake.start(10);
    for (int i = 0; i < rounds && !done(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// With an application object it spins at most 3000 rounds, roughly 30 seconds when idle. Without
// one it yields the thread up to 50,000,000 times while polling the count.
bool WaitForDesktopOpeners() {
    auto ended = [] { return DesktopOpenersRunning() == 0; };
    if (QCoreApplication::instance()) {
        const bool done = SpinUntil(ended, 3000);
        QCoreApplication::processEvents();  // what the last one handed back
        return done;
    }
    for (long i = 0; i < 50'000'000 && !ended(); ++i) std::this_thread::yield();
    return ended();
}

}  // namespace velm::test
