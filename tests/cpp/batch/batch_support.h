#pragma once

// Helpers of the batch tests: temporary folders, files, waiting for conditions, and a recording
// application handle with a documents folder and an opener.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"
#include "vessa/app_handle.h"
#include "vessa/opener.h"

namespace quillmere::testing {

namespace fs = std::filesystem;

// An opener that records the paths it was asked to open.
class RecordingOpener final : public vessa::Opener {
  public:
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    vessa::Result<vessa::Done> open_path(const std::string& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        return vessa::Done{};
    }
    vessa::Result<vessa::Done> reveal_item(const std::string& path) override {
        return vessa::Err{"not here: " + path};
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The application handle as a batch sees it: events are recorded in emission order, the
// documents folder is whatever the test sets, and the "opener" service records its calls.
class RecordingApp final : public vessa::AppHandle {
  public:
    using Event = std::pair<std::string, nlohmann::json>;

    const vessa::Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    vessa::StateRegistry& state() override { return state_; }
    std::shared_ptr<vessa::Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<vessa::Window>> windows() override { return {}; }
    void emit_event(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    bool run_on_main_thread(std::function<void()>) override { return false; }
    bool is_main_thread() const override { return false; }
    void exit(int) override {}
    std::shared_ptr<vessa::Service> service(std::string_view name) override {
        return name == opener->name() ? opener : nullptr;
    }
    std::optional<fs::path> known_folder(vessa::KnownFolder folder) const override {
        return folder == vessa::KnownFolder::Documents ? documents : std::nullopt;
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // True once a "pdf:progress" event with this status and index has been emitted.
    bool saw(const std::string& status, std::size_t index) {
        for (const auto& [name, payload] : events()) {
            if (name == "pdf:progress" && payload.at("status") == status &&
                payload.at("index") == index) {
                return true;
            }
        }
        return false;
    }

    std::optional<fs::path> documents;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
    vessa::Context context_;
    std::vector<std::string> args_{"quillmere"};
    vessa::StateRegistry state_;
};

}  // namespace quillmere::testing
