#pragma once
// A disk that an image file stands in for, served through the platform's
// test-device seam, whose reads on worker threads a test can hold: a held read
// waits inside the device until the test lets it go. A test thus catches a
// worker at a known point of its run (in the middle of a scan, with its lists
// half filled) without timing anything.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devices.h"

namespace velm::test {

class HeldImageDevice final : public BlockDevice {
public:
    // Reads on the thread that builds the device are never held or counted.
    explicit HeldImageDevice(const std::string& image, uint32_t sectorSize = 512);
    ~HeldImageDevice() override;

    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override;
    uint64_t Size() const override { return size_; }
    uint32_t LogicalSectorSize() const override { return sectorSize_; }

    // Holds the first worker read from now on for which holdIf (asked on the
    // reading thread, before the read) is true; null holds the next one.
    void HoldWhen(std::function<bool()> holdIf = nullptr);
    // True while a worker read is held. Whatever the worker wrote before it
    // is then visible to the caller.
    bool Holding();
    // Lets the held read go on; no further read is held.
    void Release();
    // Worker reads so far (a held read counts once it goes on).
    uint64_t WorkerReads();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint32_t sectorSize_;
    const std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool armed_ = false;
    std::function<bool()> holdIf_;
    bool holding_ = false;
    uint64_t reads_ = 0;
};

// Serves device for devicePath for the object's life (and drops the cached
// device handle on both ends, so that the next read opens it).
class ScopedTestDevice {
public:
    ScopedTestDevice(std::string devicePath, std::shared_ptr<BlockDevice> device);
    ~ScopedTestDevice();
    ScopedTestDevice(const ScopedTestDevice&) = delete;
    ScopedTestDevice& operator=(const ScopedTestDevice&) = delete;

private:
    std::string devicePath_;
};

}  // namespace velm::test
