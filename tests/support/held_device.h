#pragma once
// A disk whose reads on worker threads a test can hold. It takes the place of
// a device as the platform opens it (an image file standing in for a disk),
// through the platform's test-device seam; a held read waits inside it until
// the test lets it go. A test thus catches a worker at a known point of its
// run (in the middle of a scan, with its lists half filled, or while the
// partitions of a disk are found) without timing anything. A hold that nobody
// releases gives up after half a minute (and says so), so that a frozen
// window fails a test instead of hanging it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devices.h"

namespace velm::test {

class HeldDevice final : public BlockDevice {
public:
    // Reads on the thread that builds the device are the test's own: they
    // are never held or counted.
    explicit HeldDevice(std::shared_ptr<BlockDevice> inner);
    // Takes the place of devicePath's device until Uninstall (the cached
    // device handle is dropped on both ends, so that the next read opens it);
    // null when the platform has no such device.
    static std::shared_ptr<HeldDevice> Install(const std::string& devicePath);
    static void Uninstall(const std::string& devicePath);

    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override;
    uint64_t Size() const override { return inner_->Size(); }
    uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }

    // Holds the first worker read from now on for which holdIf (asked on the
    // reading thread, before the read) is true; null holds the next one.
    void HoldWhen(std::function<bool()> holdIf = nullptr);
    // Holds the n-th worker read from now on (1: the next one). Set it before
    // the reader starts, or the reader may be past it.
    void HoldAt(int n);
    // True while a worker read is held. Whatever the worker wrote before it
    // is then visible to the caller.
    bool Holding();
    // Lets the held read go on; no further read is held.
    void Release();
    // Lets the held read go on and holds the first later worker read for
    // which holdNextIf is true (with no read slipping past in between).
    void ReleaseAndHoldWhen(std::function<bool()> holdNextIf);
    // Worker reads so far (a held read counts once it goes on).
    uint64_t WorkerReads();
    // True once a hold gave up waiting for its release.
    bool TimedOut();

private:
    std::shared_ptr<BlockDevice> inner_;
    const std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool armed_ = false;
    std::function<bool()> holdIf_;
    bool holding_ = false;
    bool timedOut_ = false;
    uint64_t reads_ = 0;
};

}  // namespace velm::test
