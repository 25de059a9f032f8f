#pragma once
// A counter that one thread bumps and an event loop watches through its
// descriptor: the GUI side of the bridge wakes on it.
namespace velm {

class WakeEvent {
public:
    // Asks the system for the descriptor; IsOpen is false when it had none to give.
    WakeEvent();
    bool IsOpen() const { return fd_ >= 0; }
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // What an event loop watches for reading.
    int Descriptor() const { return fd_; }
    // Makes the descriptor readable; never blocks. Any thread.
    void Signal();
    // Makes it unreadable again until the next Signal.
    void Clear();

private:
    int fd_ = -1;
};

}  // namespace velm
