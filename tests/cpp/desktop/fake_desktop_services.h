#pragma once

// Recording stand-ins for the shell's file-dialog and opener services, and an application handle
// that offers them: the recording fake of the shell's handle with services and a version added.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_app.h"
#include "vessa/file_dialog.h"
#include "vessa/opener.h"

namespace quillmere::testing {

// Answers every dialog with what the test set and records how it was asked.
class FakeFileDialog final : public vessa::FileDialog {
  public:
    struct Shown {
        std::string kind;  // "files" or "folder"
        std::string title;
        std::vector<vessa::FileFilter> filters;
    };

    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    std::vector<std::string> pick_files(const std::string& title,
                                        const std::vector<vessa::FileFilter>& filters) override {
        shown.push_back({"files", title, filters});
        return files;
    }
    std::optional<std::string> pick_folder(const std::string& title) override {
        shown.push_back({"folder", title, {}});
        return folder;
    }

    std::vector<std::string> files;     // what pick_files answers
    std::optional<std::string> folder;  // what pick_folder answers
    std::vector<Shown> shown;
};

// Records the paths it is asked to open or reveal; fails with `failure` when that is set.
class FakeOpener final : public vessa::Opener {
  public:
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    vessa::Result<vessa::Done> open_path(const std::string& path) override {
        return answer("open", path);
    }
    vessa::Result<vessa::Done> reveal_item(const std::string& path) override {
        return answer("reveal", path);
    }

    std::vector<std::pair<std::string, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<std::string> failure;

  private:
    vessa::Result<vessa::Done> answer(const std::string& what, const std::string& path) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(what, path);
        if (failure) {
            return vessa::Err{*failure};
        }
        return vessa::Done{};
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// The recording fake of the shell's handle, plus the services a test registers, a documents
// folder, a context holding the application's version, events recorded from any thread, and an
// event loop whose tasks the test runs.
class DesktopApp final : public vessa::AppHandle {
  public:
    DesktopApp() { context_.version = "1.0.20"; }

    const vessa::Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return fake.args(); }
    vessa::StateRegistry& state() override { return fake.state(); }
    std::shared_ptr<vessa::Window> window(std::string_view label) override {
        return fake.window(label);
    }
    std::vector<std::shared_ptr<vessa::Window>> windows() override { return fake.windows(); }
    void emit_event(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    // Tasks for the event loop wait until the test runs them; none is taken once it has ended.
    bool run_on_main_thread(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (loop_ended) {
            return false;
        }
        tasks_.push_back(std::move(task));
        return true;
    }
    bool is_main_thread() const override { return fake.is_main_thread(); }
    void exit(int code) override { fake.exit(code); }
    std::shared_ptr<vessa::Service> service(std::string_view name) override {
        for (const auto& service : services) {
            if (service->name() == name) {
                return service;
            }
        }
        return nullptr;
    }
    std::optional<std::filesystem::path> known_folder(vessa::KnownFolder folder) const override {
        return folder == vessa::KnownFolder::Documents ? documents : fake.known_folder(folder);
    }

    // Runs the queued event-loop tasks (and those they queue) in order; returns how many ran.
    std::size_t run_tasks() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    return ran;
                }
                task = std::move(tasks_.front());
                tasks_.erase(tasks_.begin());
            }
            task();
            ++ran;
        }
    }

    // The events emitted so far, in emission order (from any thread).
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    FakeApp fake;
    std::vector<std::shared_ptr<vessa::Service>> services;
    std::optional<std::filesystem::path> documents;
    bool loop_ended = false;

  private:
    vessa::Context context_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace quillmere::testing
