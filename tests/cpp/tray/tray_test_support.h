#pragma once

// A tray base set up for real (settings file in a temporary folder) on a recording shell handle
// with one window "main", an icon and a recording start-at-login service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "test_files.h"
#include "vessa/autostart.h"
#include "vessa_tray_base/setup.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere::testing {

namespace tb = vessa::tray_base;

class RecordingAutostart final : public vessa::Autostart {
  public:
    explicit RecordingAutostart(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        return vessa::ServiceStart{};
    }
    vessa::Result<vessa::Done> enable() override {
        journal_->add("autostart.enable");
        enabled_ = true;
        return vessa::Done{};
    }
    vessa::Result<vessa::Done> disable() override {
        journal_->add("autostart.disable");
        enabled_ = false;
        return vessa::Done{};
    }
    bool is_enabled() override { return enabled_; }

  private:
    std::shared_ptr<Journal> journal_;
    bool enabled_ = false;
};

// A recording app that stays alive until the process ends. Creating the tray icon starts the
// "updater" thread, which keeps using the app handle it was given.
inline FakeApp& lasting_app() {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<FakeApp>> apps;
    std::lock_guard lock(mutex);
    apps.push_back(std::make_unique<FakeApp>());
    return *apps.back();
}

// Creates the tray icon, then waits for the first automatic update check to report (the app has
// no updater service, so it reports at once) and clears the journal and the events.
inline vessa::Result<vessa::Done> create_tray_settled(
    FakeApp& app, const std::optional<std::string>& tooltip = std::nullopt) {
    auto created = tb::create_tray(app, tooltip);
    if (!created) {
        return created;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!app.emitted("updater:status") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.journal->clear();
    app.events.clear();
    return created;
}

inline tb::TrayBaseConfig quillmere_like_config() {
    tb::TrayBaseConfig config;
    config.app_name = "Quillmere";
    config.settings_file = "quillmere-settings.json";
    config.default_settings = {{"outDir", ""},
                               {"openWhenDone", false},
                               {"opacity", 0.94},
                               {"alwaysOnTop", false},
                               {"startMinimised", false}};
    return config;
}

class TrayBaseTest : public ::testing::Test {
  protected:
    TrayBaseTest() {
        auto& context = app.mutable_context();
        context.product_name = "Quillmere";
        context.version = "1.0.20";
        context.identifier = "io.example.tray-test";
        context.icon_rgba = icon_;
        context.icon_width = 2;
        context.icon_height = 2;
        main = app.add_window("main");
        app.services["autostart"] = autostart;
    }

    // Sets the tray base up with `config`, after writing `settings_text` as the settings file
    // when it is given.
    void set_up(const tb::TrayBaseConfig& config = quillmere_like_config(),
                const std::string& settings_text = "") {
        if (!settings_text.empty()) {
            write_file(settings_path(config), settings_text);
        }
        auto done = tb::setup(app, config, folder.path());
        ASSERT_TRUE(done) << done.error();
        state = app.try_state<tb::TrayBaseState>();
        ASSERT_TRUE(state);
    }

    std::filesystem::path settings_path(const tb::TrayBaseConfig& config) const {
        return folder.path() / app.context().identifier / config.settings_file;
    }

    tb::PersistedSettings settings() const { return state->settings->get(); }

    std::vector<std::string> journal() const { return app.journal->entries(); }

    // Waits until `done` holds, running queued main-thread tasks meanwhile.
    bool wait_running_tasks(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            app.run_tasks();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir folder{"quillmere-tray"};
    FakeApp& app = lasting_app();
    std::shared_ptr<FakeWindow> main;
    std::shared_ptr<RecordingAutostart> autostart =
        std::make_shared<RecordingAutostart>(app.journal);
    std::shared_ptr<tb::TrayBaseState> state;

  private:
    std::vector<unsigned char> icon_ = std::vector<unsigned char>(2 * 2 * 4, 0x80);
};

}  // namespace quillmere::testing
