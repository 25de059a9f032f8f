#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "platform/devices.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/worker.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

TEST(Devices, StandInFolderResolvesDisksAndDrives) {
    test::TempDir dir;
    test::ScopedEnv env("VELM_DEVICE_DIR", dir.path().c_str());
    test::MakeSparseFile(dir / "PhysicalDrive1", 1 << 20);
    test::WriteFileBytes(dir / "PhysicalDrive1.bps", "4096\n");
    test::MakeSparseFile(dir / "DriveE", 1 << 20);
    test::WriteFileBytes(dir / "DriveE.label", "Backup");
    test::WriteFileBytes(dir / "DriveE.mount", "/media/backup");

    EXPECT_EQ(ResolveDevicePath("\\\\.\\PhysicalDrive1"), dir / "PhysicalDrive1");
    EXPECT_EQ(ResolveDevicePath("\\\\.\\PhysicalDrive0"), "");
    EXPECT_EQ(ResolveDevicePath("\\\\.\\e:"), dir / "DriveE");
    EXPECT_EQ(ResolveDevicePath("\\\\.\\PhysicalDrive10"), "");
    EXPECT_EQ(ResolveDevicePath("/etc/passwd"), "");

    auto drives = ListLogicalDrives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, 'E');
    EXPECT_EQ(drives[0].label, "Backup");
    EXPECT_EQ(drives[0].mountPoint, "/media/backup");

    DeviceError error = DeviceError::Other;
    auto device = OpenSourceDevice("\\\\.\\PhysicalDrive1", &error);
    ASSERT_TRUE(device);
    EXPECT_EQ(error, DeviceError::None);
    EXPECT_EQ(device->LogicalSectorSize(), 4096u);
    EXPECT_EQ(device->Size(), 1u << 20);
    // The source is read-only.
    char byte = 1;
    EXPECT_LT(device->WriteAt(&byte, 1, 0), 0);
    EXPECT_FALSE(OpenSourceDevice("\\\\.\\PhysicalDrive5", &error));
    EXPECT_EQ(error, DeviceError::NotFound);
}

TEST(Devices, UnreadableDeviceSaysWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may read anything";
    test::TempDir dir;
    test::ScopedEnv env("VELM_DEVICE_DIR", dir.path().c_str());
    test::MakeSparseFile(dir / "PhysicalDrive0", 4096);
    ::chmod((dir / "PhysicalDrive0").c_str(), 0);
    DeviceError error = DeviceError::None;
    EXPECT_FALSE(OpenSourceDevice("\\\\.\\PhysicalDrive0", &error));
    EXPECT_EQ(error, DeviceError::PermissionDenied);
    EXPECT_NE(DeviceErrorText(error, "\\\\.\\PhysicalDrive0").find(u"root"), std::u16string::npos);
}

TEST(Devices, TheTargetIsNeverTheSource) {
    test::TempDir dir;
    test::ScopedEnv env("VELM_DEVICE_DIR", dir.path().c_str());
    test::MakeSparseFile(dir / "PhysicalDrive0", 4096);
    test::MakeSparseFile(dir / "PhysicalDrive1", 4096);
    DeviceError error = DeviceError::None;
    EXPECT_FALSE(OpenTargetDevice("\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0", &error));
    EXPECT_EQ(error, DeviceError::IsSource);
    auto target = OpenTargetDevice("\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive0", &error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->WriteAt("ab", 2, 10), 2);
    EXPECT_TRUE(target->Sync());
    EXPECT_EQ(test::ReadFileBytes(dir / "PhysicalDrive1", 10, 2), "ab");
}

// Drive letters go to the mounted block devices in the order of the mount
// table: one mount less gives a letter to another device. A clicked letter
// keeps naming the device it named at the click.
TEST(Devices, ABoundDriveLetterKeepsItsDeviceWhenTheMountTableChanges) {
    const char* nodes[] = {"/dev/loop0", "/dev/loop1", "/dev/loop2"};
    for (const char* node : nodes) {
        struct stat st {};
        if (::stat(node, &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no block device " << node;
    }
    test::TempDir proc;
    test::ScopedEnv devices("VELM_DEVICE_DIR", nullptr);
    test::ScopedEnv procEnv("VELM_PROC_ROOT", proc.path().c_str());
    ::mkdir((proc / "self").c_str(), 0700);
    auto mountTable = [&](std::vector<const char*> mounted) {
        std::string table;
        int id = 40;
        for (const char* node : mounted)
            table += std::to_string(id++) + " 1 7:" + std::string(1, node[9]) + " / /mnt/" + (node + 5) +
                     " ro shared:1 - squashfs " + node + " ro\n";
        test::WriteFileBytes(proc / "self/mountinfo", table);
    };
    mountTable({nodes[0], nodes[1], nodes[2]});
    ASSERT_EQ(ResolveDevicePath("\\\\.\\D:"), "/dev/loop1");
    ASSERT_TRUE(BindLogicalDrive('d'));
    // The first mount goes: the table alone would now give D: to loop2.
    mountTable({nodes[1], nodes[2]});
    EXPECT_EQ(ListLogicalDrives().at(1).linuxPath, "/dev/loop2");
    EXPECT_EQ(ResolveDevicePath("\\\\.\\D:"), "/dev/loop1");
    EXPECT_EQ(ResolveDevicePath("\\\\.\\C:"), "/dev/loop1") << "an unbound letter follows the table";
    EXPECT_NE(CheckSourceDevice("\\\\.\\D:"), DeviceError::Changed);
    // A letter that names nothing binds nothing, and the last binding goes.
    EXPECT_FALSE(BindLogicalDrive('Q'));
    EXPECT_EQ(ResolveDevicePath("\\\\.\\D:"), "/dev/loop2");
}

TEST(Devices, ABoundStandInDriveReplacedByAnotherFileIsRefused) {
    test::TempDir dir;
    test::ScopedEnv env("VELM_DEVICE_DIR", dir.path().c_str());
    test::MakeSparseFile(dir / "DriveE", 1 << 20);
    ASSERT_TRUE(BindLogicalDrive('E'));
    EXPECT_EQ(CheckSourceDevice("\\\\.\\E:"), DeviceError::None);
    ASSERT_EQ(::rename((dir / "DriveE").c_str(), (dir / "Old").c_str()), 0);
    EXPECT_EQ(CheckSourceDevice("\\\\.\\E:"), DeviceError::NotFound);
    test::MakeSparseFile(dir / "DriveE", 1 << 20);
    EXPECT_EQ(CheckSourceDevice("\\\\.\\E:"), DeviceError::Changed);
    EXPECT_NE(DeviceErrorText(DeviceError::Changed, "\\\\.\\E:").find(u"The drive E: is no longer"),
              std::u16string::npos);
    // Clicked again, the letter names the new file.
    ASSERT_TRUE(BindLogicalDrive('E'));
    EXPECT_EQ(CheckSourceDevice("\\\\.\\E:"), DeviceError::None);
}

TEST(Devices, ThisMachinesDisksAreRealDisks) {
    test::ScopedEnv env("VELM_DEVICE_DIR", nullptr);
    for (const auto& d : ListPhysicalDisks()) {
        EXPECT_LT(d.number, 10);
        EXPECT_GT(d.sizeBytes, 0u) << d.kernelName;
        EXPECT_EQ(d.bytesPerSector % 512, 0u);
    }
    for (const auto& d : ListLogicalDrives()) {
        EXPECT_GE(d.letter, 'C');
        EXPECT_FALSE(d.mountPoint.empty());
    }
}

TEST(Files, OpenReadOnlyTakesOnlyTheKindsAskedFor) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "file", "12345");
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ::mkdir((dir / "folder").c_str(), 0700);
    struct Case {
        std::string path;
        FileKinds kinds;
        bool opens;
    } cases[] = {
        {dir / "file", FileKinds::Any, true},
        {dir / "file", FileKinds::Regular, true},
        {dir / "link", FileKinds::RegularOrBlockDevice, true},
        // A pipe is refused without waiting for a writer; Any is never asked for one.
        {dir / "fifo", FileKinds::Regular, false},
        {dir / "fifo", FileKinds::RegularOrBlockDevice, false},
        {dir / "folder", FileKinds::Regular, false},
        {dir / "missing", FileKinds::Any, false},
        {"", FileKinds::Any, false},
        {std::string("fi\0le", 5), FileKinds::Regular, false},
    };
    for (const Case& c : cases) {
        const File file = OpenReadOnly(c.path, c.kinds);
        EXPECT_EQ(file.IsOpen(), c.opens) << c.path;
        if (c.opens) {
            EXPECT_EQ(file.Kind(), FileKind::Regular);
            EXPECT_EQ(file.Size(), 5u);
            EXPECT_FALSE(file.WriteAt("x", 1, 0)) << "opened for reading only";
        }
    }
}

// Every size a reader or writer asks for, from one sector to a scan block
// and past the allocator's threshold for large blocks: the buffer starts on a
// page, holds zeros, and never hands back bytes it dropped.
TEST(Files, IoBuffersStartOnAPageAndHoldOnlyWhatWasKept) {
    auto onPage = [](const IoBuffer& b) { return reinterpret_cast<uintptr_t>(b.data()) % IoBuffer::kAlignment == 0; };
    auto allAre = [](const IoBuffer& b, size_t from, size_t to, uint8_t v) {
        for (size_t i = from; i < to; ++i)
            if (b[i] != v) return false;
        return true;
    };
    for (const size_t size : {size_t(1), size_t(512), size_t(4096), size_t(204800), size_t(256 << 10), size_t(1 << 20),
                              size_t(3 << 20) + 16}) {
        SCOPED_TRACE(size);
        IoBuffer b(size);
        ASSERT_EQ(b.size(), size);
        EXPECT_TRUE(onPage(b));
        EXPECT_TRUE(allAre(b, 0, size, 0));
        std::fill(b.begin(), b.end(), uint8_t{0xAA});
        // Cut and grown again within its pages: the dropped bytes come back as zeros.
        b.resize(size / 2);
        b.resize(size);
        EXPECT_TRUE(allAre(b, 0, size / 2, 0xAA));
        EXPECT_TRUE(allAre(b, size / 2, size, 0));
        // Grown past its pages: what it held stays, on a page again.
        b.resize(2 * size + IoBuffer::kAlignment);
        EXPECT_TRUE(onPage(b));
        EXPECT_TRUE(allAre(b, 0, size / 2, 0xAA));
        EXPECT_TRUE(allAre(b, size / 2, b.size(), 0));
        b.Reset(size);
        EXPECT_EQ(b.size(), size);
        EXPECT_TRUE(allAre(b, 0, size, 0));
        IoBuffer moved = std::move(b);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(moved.size(), size);
    }
    // A size no memory holds: the caller that can do with less is told by an empty buffer.
    EXPECT_TRUE(IoBuffer(SIZE_MAX - 100, std::nothrow).empty());
    EXPECT_THROW(IoBuffer(SIZE_MAX - 100), std::bad_alloc);
}

// The kernel copy goes where copy_file_range alone cannot: onto another file
// system (memory, /dev/shm) and from a block device (a read-only loop device
// over the file; root only); it starts at the offset, ends with the source.
TEST(Files, TheKernelCopyReachesOtherFileSystemsAndBlockDevices) {
    if (const char* off = std::getenv("VELM_NO_KERNEL_COPY"); off && *off) GTEST_SKIP() << "kernel copy turned off";
    test::TempDir dir;
    const std::string source = dir / "source.bin";
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    test::MakeSparseFile(source, bytes.size());
    test::WriteAt(source, 0, bytes);
    std::vector<std::string> from = {source};
    std::string loop;
    if (::geteuid() == 0 && test::HaveTool("losetup")) {
        const test::ToolResult lo = test::RunTool({"losetup", "-f", "--show", "-r", source});
        if (lo.exitCode == 0) loop = lo.output.substr(0, lo.output.find('\n'));
        if (!loop.empty()) from.push_back(loop);
    }
    std::vector<std::string> folders = {dir.path()};
    if (IsFolder("/dev/shm")) folders.push_back("/dev/shm");
    for (const std::string& path : from)
        for (const std::string& folder : folders) {
            SCOPED_TRACE(path + " into " + folder);
            const File in = OpenReadOnly(path);
            ASSERT_TRUE(in.IsOpen());
            const std::string target = folder + "/velm-kernel-copy." + std::to_string(::getpid());
            File out(CreateFileNoFollow(target));
            ASSERT_TRUE(out.IsOpen());
            ASSERT_EQ(out.Write("ab", 2), 2u);
            EXPECT_EQ(out.CopyFrom(in, 4096, 1 << 20), 1 << 20);
            // Up to the source's end, fewer than asked.
            EXPECT_EQ(out.CopyFrom(in, bytes.size() - 100, 4096), 100);
            out.Close();
            EXPECT_EQ(test::ReadFileBytes(target),
                      "ab" + bytes.substr(4096, 1 << 20) + bytes.substr(bytes.size() - 100));
            std::remove(target.c_str());
        }
    if (!loop.empty()) test::RunTool({"losetup", "-d", loop});
    if (from.size() < 2) GTEST_SKIP() << "the block device needs root and losetup";
}

TEST(Files, ReadsStopAtTheEndAndFailedWritesAreFailures) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "f", std::string(1000, 'a'));
    const File file = OpenReadOnly(dir / "f");
    std::string buffer(4096, 'x');
    EXPECT_EQ(file.ReadAt(buffer.data(), buffer.size(), 0), 1000);
    EXPECT_EQ(buffer.substr(0, 1000), std::string(1000, 'a'));
    EXPECT_EQ(file.ReadAt(buffer.data(), 10, 1000), 0);
    EXPECT_EQ(file.ReadAt(buffer.data(), 10, UINT64_MAX - 5), 0);  // past what a file offset holds
    EXPECT_EQ(File().ReadAt(buffer.data(), 10, 0), -1);

    // A target that is full takes nothing, and says so.
    File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.IsOpen()) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(full.WriteAt("abc", 3, 0));
    EXPECT_EQ(full.Write("abc", 3), 0u);
    EXPECT_TRUE(full.Close());
    EXPECT_FALSE(full.IsOpen());
}

TEST(Bridge, ScriptedAnswersThenFallbacks) {
    ScriptedBridge bridge;
    ScopedBridge scoped(&bridge);
    bridge.Script(PromptKind::Question, {1, 2});
    Prompt q;
    q.kind = PromptKind::Question;
    q.defaultAnswer = 2;
    EXPECT_EQ(Bridge().Ask(q), 1);
    EXPECT_EQ(Bridge().Ask(q), 2);
    EXPECT_EQ(Bridge().Ask(q), 2);
    bridge.SetFallback(PromptKind::Question, 1);
    EXPECT_EQ(Bridge().Ask(q), 1);
    EXPECT_EQ(bridge.Count(PromptKind::Question), 4);
    EXPECT_EQ(bridge.Count(PromptKind::Message), 0);
}

TEST(Bridge, WithoutAUserPromptsGetTheirDefault) {
    Prompt p;
    p.kind = PromptKind::BadSector;
    p.defaultAnswer = -1;
    EXPECT_EQ(Bridge().Ask(p), -1);
    int ran = 0;
    Bridge().Post([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(Worker, PauseHoldsAndResumeReleases) {
    WorkerThread worker;
    std::atomic<int> step{0};
    std::atomic<bool> go{false};
    ASSERT_TRUE(worker.Start([&] {
        while (!go.load()) std::this_thread::yield();
        CheckInWorker();
        step = 1;
    }));
    EXPECT_FALSE(worker.Start([] {}));  // one run at a time
    worker.Control().Pause();
    go = true;
    worker.Control().Resume();
    worker.Join();
    EXPECT_EQ(step.load(), 1);
    EXPECT_FALSE(worker.WasCancelled());
    // A second run starts with a clear gate.
    ASSERT_TRUE(worker.Start([&] {
        CheckInWorker();
        step = 2;
    }));
    worker.Join();
    EXPECT_EQ(step.load(), 2);
    EXPECT_EQ(CurrentWorkerControl(), nullptr);
    CheckInWorker();  // nothing on a thread without a worker control
}

}  // namespace
}  // namespace velm
