/*
 * Answers prompts for tests without any user. Script and SetFallback fill the per-kind queues and
 * fallbacks, Ask records every prompt and takes the oldest queued answer of its kind, and Asked,
 * Count and Clear read or reset that state, all under one mutex.
 */
#include "platform/scripted_bridge.h"

namespace velm {

void ScriptedBridge::Script(PromptKind kind, std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = answers_[kind];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

void ScriptedBridge::SetFallback(PromptKind kind, int answer) {
    std::lock_guard lock(mutex_);
    fallback_[kind] = answer;
}

void ScriptedBridge::Post(std::function<void()> task) {
    // The task runs at once on the calling thread, not on another one.
    if (task) task();
}

int ScriptedBridge::Ask(const Prompt& prompt) {
    std::lock_guard lock(mutex_);
    // A prompt is recorded even when it gets only the fallback or its own default answer.
    asked_.push_back(prompt);
    auto& queue = answers_[prompt.kind];
    if (!queue.empty()) {
        int answer = queue.front();
        queue.pop_front();
        return answer;
    }
    auto it = fallback_.find(prompt.kind);
    return it != fallback_.end() ? it->second : prompt.defaultAnswer;
}

std::vector<Prompt> ScriptedBridge::Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<Prompt> ScriptedBridge::Asked(PromptKind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Prompt> out;
    for (const auto& p : asked_)
        if (p.kind == kind) out.push_back(p);
    return out;
}

// Asked(kind) takes the lock itself, so Count must not take it too.
int ScriptedBridge::Count(PromptKind kind) const { return static_cast<int>(Asked(kind).size()); }

// Clears the scripted answers and fallbacks as well as the record.
void ScriptedBridge::Clear() {
    std::lock_guard lock(mutex_);
    asked_.clear();
    answers_.clear();
    fallback_.clear();
}

}  // namespace velm
