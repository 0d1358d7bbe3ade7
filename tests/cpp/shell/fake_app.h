/*
 * Implements vessa::AppHandle with a real StateRegistry, so managed state and the commands' state
 * lookups behave as in the app. Events, main-thread tasks and exit codes are only appended to
 * public vectors for tests to inspect. One mutex guards those appends. Answer builds a Responder
 * that stores the reply of one call.
 */
#pragma once

// A recording stand-in for the shell's application handle: managed state works for real, events,
// main-thread tasks and exit requests are recorded, and there are no windows.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vessa/app_handle.h"

namespace quillmere::testing {

class FakeApp final : public vessa::AppHandle {
  public:
    const vessa::Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    vessa::StateRegistry& state() override { return state_; }
    std::shared_ptr<vessa::Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<vessa::Window>> windows() override { return {}; }
    void emit_event(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(event, payload);
    }
    // Tasks are queued here, never run, and true reports them as accepted.
    bool run_on_main_thread(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks.push_back(std::move(task));
        return true;
    }
    // Reports every caller as being on the main thread, whichever thread it actually runs on.
    bool is_main_thread() const override { return true; }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes.push_back(code);
    }
    std::shared_ptr<vessa::Service> service(std::string_view) override { return nullptr; }
    std::optional<std::filesystem::path> known_folder(vessa::KnownFolder) const override {
        return std::nullopt;
    }

    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::function<void()>> tasks;
    std::vector<int> exit_codes;

  private:
    std::mutex mutex_;
    vessa::Context context_;
    std::vector<std::string> args_{"quillmere"};
    vessa::StateRegistry state_;
};

// Collects the answer of one call.
struct Answer {
    bool answered = false;
    vessa::Reply reply;

    // The callback captures this, so the Answer must outlive the responder and every call made
    // through it.
    vessa::Responder responder(std::string command) {
        return vessa::Responder(std::move(command), [this](vessa::Reply r) {
            answered = true;
            reply = std::move(r);
        });
    }
};

}  // namespace quillmere::testing
