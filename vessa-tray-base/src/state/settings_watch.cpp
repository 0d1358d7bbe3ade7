/*
 * Watches the settings file and reloads it on the event-loop thread when it changes. start does
 * nothing: the path lives in TrayBaseState, so watch_settings_file must be called after that state
 * is managed, and it then starts a detail::FileWatch. The watch thread's callbacks go through a
 * shared atomic flag, so that only one call to settings_file_changed is waiting on the main thread
 * at a time. stop takes the watch out under the mutex and destroys it after the lock is released.
 */
#include "vessa_tray_base/settings_watch.h"

#include <atomic>
#include <mutex>

#include "state/file_watch.h"
#include "vessa_tray_base/settings_commands.h"
#include "vessa_tray_base/tray_base_state.h"

namespace vessa::tray_base {

namespace {

constexpr std::string_view kServiceName = "settings-watch";

class SettingsWatchService final : public vessa::Service {
  public:
    std::string_view name() const override { return kServiceName; }

    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle& /*app*/) override {
        return vessa::ServiceStart{};  // the settings file is known only after set-up
    }

    void stop(vessa::AppHandle& /*app*/) override {
        std::unique_ptr<detail::FileWatch> watch;
        {
            std::lock_guard lock(mutex_);
            watch = std::move(watch_);
        }
        // The lock is already released here, so a watch() call is not blocked while the watch is
        // destroyed.
        watch.reset();  // waits for the watch's thread
    }

    void watch(vessa::AppHandle& app, const std::filesystem::path& path) {
        // Changes that come in a burst are read back once: one task is queued at a time.
        auto queued = queued_;
        auto started = detail::FileWatch::start(path, [&app, queued] {
            // exchange returns the earlier value: true means a task is already waiting, and that
            // task reads the file's latest contents anyway.
            if (queued->exchange(true)) {
                return;
            }
            if (!app.run_on_main_thread([&app, queued] {
                    // The flag is cleared before the reload, so a change made during the reload
                    // queues one more task.
                    queued->store(false);
                    settings_file_changed(app);
                })) {
                queued->store(false);  // the event loop has ended
            }
        });
        // A failed start leaves watch_ as it was; a second successful call replaces the earlier
        // watch.
        if (started) {
            std::lock_guard lock(mutex_);
            watch_ = std::move(started).value();
        }
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<detail::FileWatch> watch_;
    std::shared_ptr<std::atomic<bool>> queued_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<vessa::Service> make_settings_watch() {
    return std::make_shared<SettingsWatchService>();
}

void watch_settings_file(vessa::AppHandle& app) {
    auto service = app.service_as<SettingsWatchService>(kServiceName);
    auto state = app.try_state<TrayBaseState>();
    // Without both the service and the state, nothing is watched.
    if (service && state) {
        service->watch(app, state->settings_path);
    }
}

void settings_file_changed(vessa::AppHandle& app) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return;
    }
    // An empty result (file unreadable, not settings, or unchanged) still sends any notices the
    // reload collected, such as wrong-kind notices.
    if (auto update = reload_settings(*state)) {
        apply_settings_update(app, *state, *update);
    } else {
        send_settings_notices(app, *state);
    }
}

}  // namespace vessa::tray_base
