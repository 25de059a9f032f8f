#pragma once
// A bridge that answers prompts from a script, for tests and for the test
// driver: answers are queued per prompt kind and every prompt is recorded.
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/bridge.h"

namespace velm {

class ScriptedBridge final : public UserBridge {
public:
    // Queues answers for kind; once the queue is empty, fallback answers
    // (the prompt's defaultAnswer unless set with SetFallback).
    void Script(PromptKind kind, std::vector<int> answers);
    void SetFallback(PromptKind kind, int answer);

    void Post(std::function<void()> task) override;
    int Ask(const Prompt& prompt) override;

    std::vector<Prompt> Asked() const;
    std::vector<Prompt> Asked(PromptKind kind) const;
    int Count(PromptKind kind) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<PromptKind, std::deque<int>> answers_;
    std::map<PromptKind, int> fallback_;
    std::vector<Prompt> asked_;
};

// Installs a bridge for the lifetime of the guard.
class ScopedBridge {
public:
    explicit ScopedBridge(UserBridge* bridge) : previous_(SetUserBridge(bridge)) {}
    ~ScopedBridge() { SetUserBridge(previous_); }
    ScopedBridge(const ScopedBridge&) = delete;
    ScopedBridge& operator=(const ScopedBridge&) = delete;

private:
    UserBridge* previous_;
};

}  // namespace velm
