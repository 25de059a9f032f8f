#include "tests/support/held_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "storage/sector_reader.h"

namespace velm::test {

HeldImageDevice::HeldImageDevice(const std::string& image, uint32_t sectorSize)
    : sectorSize_(sectorSize), owner_(std::this_thread::get_id()) {
    fd_ = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + image);
    size_ = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END));
}

HeldImageDevice::~HeldImageDevice() { ::close(fd_); }

int64_t HeldImageDevice::ReadAt(void* buffer, size_t length, uint64_t offset) {
    if (std::this_thread::get_id() != owner_) {
        std::unique_lock lock(mutex_);
        if (armed_ && (!holdIf_ || holdIf_())) {
            armed_ = false;
            holding_ = true;
            released_.wait(lock, [this] { return !holding_; });
        }
        ++reads_;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

void HeldImageDevice::HoldWhen(std::function<bool()> holdIf) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    holdIf_ = std::move(holdIf);
}

bool HeldImageDevice::Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
}

void HeldImageDevice::Release() {
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        holding_ = false;
    }
    released_.notify_all();
}

uint64_t HeldImageDevice::WorkerReads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

ScopedTestDevice::ScopedTestDevice(std::string devicePath, std::shared_ptr<BlockDevice> device)
    : devicePath_(std::move(devicePath)) {
    RegisterTestDevice(devicePath_, std::move(device));
    CloseDeviceHandle();
}

ScopedTestDevice::~ScopedTestDevice() {
    RegisterTestDevice(devicePath_, nullptr);
    CloseDeviceHandle();
}

}  // namespace velm::test
