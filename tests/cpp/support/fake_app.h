#pragma once

// A recording stand-in for the shell's application handle: managed state works for real; events,
// main-thread tasks, exit requests and every window and tray action are recorded in one journal,
// so tests can check what happened and in which order. Windows and the tray icon are fakes that
// keep the state the actions set; services are whatever the test registers (see
// fake_services.h for recording file dialogs and openers).
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessa/app_handle.h"
#include "vessa/thread.h"

namespace quillmere::testing {

// Shared by a FakeApp and its windows and tray icons: one ordered record of what happened, e.g.
// "main.show", "main.always_on_top=1", "main.eval:<script>", "tray.menu", "event:settings:changed".
class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class FakeWindow final : public vessa::Window {
  public:
    FakeWindow(std::string label, std::shared_ptr<Journal> journal)
        : label_(std::move(label)), journal_(std::move(journal)) {}

    const std::string& label() const override { return label_; }
    void show() override { set("show", visible_, true); }
    void hide() override { set("hide", visible_, false); }
    void minimize() override { set("minimize", minimized_, true); }
    void unminimize() override { set("unminimize", minimized_, false); }
    void maximize() override { set("maximize", maximized_, true); }
    void unmaximize() override { set("unmaximize", maximized_, false); }
    void toggle_maximize() override { set("toggle_maximize", maximized_, !maximized_); }
    void set_focus() override { set("focus", focused_, true); }
    void set_decorations(bool on) override {
        set(std::string("decorations=") + (on ? "1" : "0"), decorated_, on);
    }
    void set_shadow(bool on) override { record(std::string("shadow=") + (on ? "1" : "0")); }
    void set_always_on_top(bool on) override {
        set(std::string("always_on_top=") + (on ? "1" : "0"), on_top_, on);
    }
    bool set_opacity(double opacity) override {
        record("opacity=" + std::to_string(opacity));
        return native_opacity;
    }
    void close() override { record("close"); }
    void destroy() override { set("destroy", exists_, false); }
    void eval(std::string script) override { record("eval:" + script); }

    bool exists() const override { return exists_; }
    bool is_visible() const override { return visible_; }
    bool is_minimized() const override { return minimized_; }
    bool is_maximized() const override { return maximized_; }
    bool is_focused() const override { return focused_; }
    bool is_decorated() const override { return decorated_; }
    bool is_always_on_top() const override { return on_top_; }

    // What `set_opacity` answers: true where the platform could make the window translucent.
    bool native_opacity = false;

  private:
    void record(const std::string& what) { journal_->add(label_ + "." + what); }
    void set(const std::string& what, bool& field, bool value) {
        record(what);
        field = value;
    }

    std::string label_;
    std::shared_ptr<Journal> journal_;
    bool exists_ = true;
    bool visible_ = false;
    bool minimized_ = false;
    bool maximized_ = false;
    bool focused_ = false;
    bool decorated_ = true;
    bool on_top_ = false;
};

class FakeTray final : public vessa::TrayIcon {
  public:
    FakeTray(vessa::TrayIconOptions given, std::shared_ptr<Journal> journal)
        : options(std::move(given)), journal_(std::move(journal)), menu_(options.menu) {}

    const std::string& id() const override { return options.id; }
    void set_menu(vessa::Menu menu) override {
        journal_->add("tray.menu");
        std::lock_guard lock(mutex_);
        menu_ = std::move(menu);
    }
    void set_tooltip(std::string tooltip) override {
        journal_->add("tray.tooltip=" + tooltip);
        options.tooltip = std::move(tooltip);
    }
    void set_visible(bool visible) override {
        journal_->add(std::string("tray.visible=") + (visible ? "1" : "0"));
        visible_ = visible;
    }
    vessa::Menu menu() const override {
        std::lock_guard lock(mutex_);
        return menu_;
    }
    bool is_visible() const override { return visible_; }

    vessa::TrayIconOptions options;  // as given to create_tray

  private:
    std::shared_ptr<Journal> journal_;
    mutable std::mutex mutex_;
    vessa::Menu menu_;
    bool visible_ = true;
};

class FakeApp : public vessa::AppHandle {
  public:
    using Event = std::pair<std::string, nlohmann::json>;
    ~FakeApp() override { owned_threads.stop_and_join(); }

    const vessa::Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    vessa::StateRegistry& state() override { return state_; }
    std::shared_ptr<vessa::Window> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        for (const auto& window : windows_) {
            if (window->label() == label && window->exists()) {
                return window;
            }
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<vessa::Window>> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<vessa::Window>> all;
        for (const auto& window : windows_) {
            if (window->exists()) {
                all.push_back(window);
            }
        }
        return all;
    }
    void emit_event(const std::string& event, const nlohmann::json& payload) override {
        journal->add("event:" + event);
        if (on_emit) {
            on_emit(event, payload);
        }
        std::lock_guard lock(mutex_);
        events.emplace_back(event, payload);
    }
    bool run_on_main_thread(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (!event_loop_open) {
            return false;
        }
        tasks.push_back(std::move(task));
        return true;
    }
    bool is_main_thread() const override { return main_thread; }
    void exit(int code) override {
        journal->add("exit=" + std::to_string(code));
        std::lock_guard lock(mutex_);
        exit_codes.push_back(code);
    }
    std::shared_ptr<vessa::Service> service(std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto it = services.find(std::string(name));
        return it == services.end() ? nullptr : it->second;
    }
    std::optional<std::filesystem::path> known_folder(vessa::KnownFolder folder) const override {
        if (folder == vessa::KnownFolder::Documents && documents) {
            return documents;
        }
        auto it = folders.find(folder);
        return it == folders.end() ? std::nullopt : std::optional(it->second);
    }
    vessa::Result<std::shared_ptr<vessa::TrayIcon>> create_tray(
        vessa::TrayIconOptions options) override {
        if (!tray_error.empty()) {
            return vessa::Err{tray_error};
        }
        auto tray = std::make_shared<FakeTray>(std::move(options), journal);
        std::lock_guard lock(mutex_);
        trays.push_back(tray);
        return std::shared_ptr<vessa::TrayIcon>(tray);
    }
    bool notification_area_available() const override { return notification_area; }
    bool translucency_available() const override { return translucency; }
    std::shared_ptr<vessa::TrayIcon> tray_by_id(std::string_view id) override {
        std::lock_guard lock(mutex_);
        for (const auto& tray : trays) {
            if (tray->id() == id) {
                return tray;
            }
        }
        return nullptr;
    }
    // Owned as the real application owns them: joined by wind_down() or at destruction.
    vessa::Result<vessa::Done> spawn_owned(const std::string& name,
                                           std::function<void(std::stop_token)> task) override {
        return owned_threads.spawn(name, std::move(task));
    }
    // What the application does to its threads once its event loop has ended.
    void wind_down() { owned_threads.stop_and_join(); }

    // Set-up of a test.
    std::shared_ptr<FakeWindow> add_window(std::string label) {
        auto window = std::make_shared<FakeWindow>(std::move(label), journal);
        std::lock_guard lock(mutex_);
        windows_.push_back(window);
        return window;
    }
    // Registers `service` under its own name.
    void add_service(std::shared_ptr<vessa::Service> service) {
        std::lock_guard lock(mutex_);
        services[std::string(service->name())] = std::move(service);
    }
    void set_args(std::vector<std::string> args) { args_ = std::move(args); }
    vessa::Context& mutable_context() { return context_; }

    // True once `event` has been emitted.
    bool emitted(const std::string& event) {
        std::lock_guard lock(mutex_);
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& entry) { return entry.first == event; });
    }

    // Every emission so far, in order; safe while other threads emit.
    std::vector<Event> recorded_events() {
        std::lock_guard lock(mutex_);
        return events;
    }

    // The payloads of every emission of `event`, in order.
    std::vector<nlohmann::json> payloads(const std::string& event) {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> found;
        for (const auto& [name, payload] : events) {
            if (name == event) {
                found.push_back(payload);
            }
        }
        return found;
    }

    // Runs the queued main-thread tasks (and those they queue) in order; returns how many ran.
    int run_tasks() {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks.empty()) {
                    return ran;
                }
                task = std::move(tasks.front());
                tasks.erase(tasks.begin());
            }
            task();
            ++ran;
        }
    }

    // Read it directly only while no other thread emits; recorded_events() otherwise.
    std::vector<Event> events;
    std::vector<std::function<void()>> tasks;
    std::vector<int> exit_codes;
    std::vector<std::shared_ptr<FakeTray>> trays;
    std::map<std::string, std::shared_ptr<vessa::Service>> services;
    std::map<vessa::KnownFolder, std::filesystem::path> folders;
    std::optional<std::filesystem::path> documents;  // the Documents folder, when set
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Called for every emission, before it is recorded.
    std::function<void(const std::string&, const nlohmann::json&)> on_emit;
    bool event_loop_open = true;    // false: run_on_main_thread refuses every task
    std::string tray_error;         // non-empty: create_tray fails with it
    bool main_thread = true;        // what is_main_thread answers
    bool notification_area = true;  // what notification_area_available answers
    bool translucency = true;       // what translucency_available answers

  private:
    std::mutex mutex_;
    vessa::Context context_;
    std::vector<std::string> args_{"quillmere"};
    vessa::StateRegistry state_;
    std::vector<std::shared_ptr<FakeWindow>> windows_;

  public:
    // Last, so that its threads are joined before anything they may use goes.
    vessa::ThreadGroup owned_threads;
};

// Collects the answer of one call.
struct Answer {
    bool answered = false;
    vessa::Reply reply;

    vessa::Responder responder(std::string command) {
        return vessa::Responder(std::move(command), [this](vessa::Reply r) {
            answered = true;
            reply = std::move(r);
        });
    }
};

}  // namespace quillmere::testing
