/*
 * Wraps a block device so that reads from threads other than the one that built it can be stopped
 * at a chosen read and let go by the test. Install puts the wrapper in place of a device path
 * through RegisterTestDevice. All hold state sits under mutex_, and released_ wakes a held reader
 * when Release or ReleaseAndHoldWhen clears holding_.
 */
#include "tests/support/held_device.h"

#include <chrono>

#include "storage/sector_reader.h"

namespace velm::test {

HeldDevice::HeldDevice(std::shared_ptr<BlockDevice> inner)
    : inner_(std::move(inner)), owner_(std::this_thread::get_id()) {}

std::shared_ptr<HeldDevice> HeldDevice::Install(const std::string& devicePath) {
    // The registration is cleared first, so OpenSourceDevice opens the real device and not an
    // earlier wrapper.
    RegisterTestDevice(devicePath, nullptr);
    auto inner = OpenSourceDevice(devicePath);
    if (!inner) return nullptr;
    auto device = std::make_shared<HeldDevice>(std::move(inner));
    RegisterTestDevice(devicePath, device);
    CloseDeviceHandle();
    return device;
}

void HeldDevice::Uninstall(const std::string& devicePath) {
    RegisterTestDevice(devicePath, nullptr);
    CloseDeviceHandle();
}

int64_t HeldDevice::ReadAt(void* buffer, size_t length, uint64_t offset) {
    if (std::this_thread::get_id() != owner_) {
        std::unique_lock lock(mutex_);
        // Clearing armed_ before waiting makes each arming hold at most one read; later reads pass
        // until the device is armed again.
        if (armed_ && (!holdIf_ || holdIf_())) {
            armed_ = false;
            holding_ = true;
            if (!released_.wait_for(lock, std::chrono::seconds(30), [this] { return !holding_; })) {
                timedOut_ = true;
                holding_ = false;
            }
        }
        ++reads_;
    }
    return inner_->ReadAt(buffer, length, offset);
}

void HeldDevice::HoldWhen(std::function<bool()> holdIf) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    holdIf_ = std::move(holdIf);
}

void HeldDevice::HoldAt(int n) {
    // The predicate is asked once for each worker read while armed, under the lock.
    HoldWhen([left = n]() mutable { return --left <= 0; });
}

bool HeldDevice::Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
}

void HeldDevice::Release() {
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        holding_ = false;
    }
    released_.notify_all();
}

void HeldDevice::ReleaseAndHoldWhen(std::function<bool()> holdNextIf) {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        armed_ = true;
        holdIf_ = std::move(holdNextIf);
    }
    released_.notify_all();
}

uint64_t HeldDevice::WorkerReads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool HeldDevice::TimedOut() {
    std::lock_guard lock(mutex_);
    return timedOut_;
}

}  // namespace velm::test
