/*
 * Keeps the bridge in force in an atomic pointer that starts at a built-in bridge with no user.
 * That bridge runs posts inline and answers each prompt with its defaultAnswer. TellUser asks
 * through whichever bridge is installed.
 */
#include "platform/bridge.h"

#include <atomic>

namespace velm {
namespace {

class NoUserBridge final : public UserBridge {
public:
    void Post(std::function<void()> task) override {
        if (task) task();
    }
    int Ask(const Prompt& prompt) override { return prompt.defaultAnswer; }
};

NoUserBridge g_noUser;
// Atomic so that workers can read the bridge while another thread installs a new one.
std::atomic<UserBridge*> g_bridge{&g_noUser};

}  // namespace

void TellUser(const std::u16string& text) {
    Prompt message;
    message.kind = PromptKind::Message;
    message.text = text;
    message.defaultAnswer = 1;  // OK
    Bridge().Ask(message);
}

UserBridge& Bridge() { return *g_bridge.load(std::memory_order_acquire); }

UserBridge* SetUserBridge(UserBridge* bridge) {
    UserBridge* previous = g_bridge.exchange(bridge ? bridge : &g_noUser, std::memory_order_acq_rel);
    // The built-in bridge is reported as nullptr, so passing the result back to SetUserBridge
    // restores it.
    return previous == &g_noUser ? nullptr : previous;
}

}  // namespace velm
