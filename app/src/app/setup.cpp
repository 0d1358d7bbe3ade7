#include "app/setup.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "app_runtime.h"
#include "commands/app_settings.h"
#include "host/pdf_host.h"
#include "vessa/thread.h"
#include "vessa_tray_base/setup.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace quillmere {

namespace tb = vessa::tray_base;

namespace {

// How long the deferred start-up waits for the page at most: a page that never finishes loading
// must not leave the program without its tray icon, the only way to quit it.
constexpr std::chrono::seconds kDeferredStartupGrace{5};
constexpr int kStartFailure = 101;

}  // namespace

vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app, const AppRuntime& runtime) {
    // The tray base, in its order. The window steps cannot fail.
    if (auto done = tb::setup(app, quillmere_tray_base_config()); !done) {
        return vessa::Err{"cannot load the settings: " + done.error()};
    }
    tb::apply_window_settings(app);
    tb::style_main_window(app);

    {
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.set_root(host_root_search(application_resource_dir()));
    }

    tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>(
                               [runtime](vessa::AppHandle&) { stop_app_work(runtime); }));
    return vessa::Done{};
}

void DeferredStartup::arm(vessa::AppHandle& app) {
    (void)app.spawn_owned("deferred start-up", [this, &app](const std::stop_token& stop) {
        if (!vessa::sleep_unless_stopped(kDeferredStartupGrace, stop)) {
            return;
        }
        (void)app.run_on_main_thread([this, &app] { run(app); });
    });
}

void DeferredStartup::run(vessa::AppHandle& app) {
    auto quit = app.try_state<tb::QuitFlag>();
    if (done_.exchange(true) || (quit && quit->value.load())) {
        return;
    }
    if (auto done = tb::create_tray(app); !done) {
        std::fprintf(stderr, "error while running quillmere: cannot create the tray icon: %s\n",
                     done.error().c_str());
        std::fflush(stderr);
        app.exit(kStartFailure);
        return;
    }
    tb::sync_autostart(app);
}

void stop_app_work(const AppRuntime& runtime) {
    runtime.cancel->store(true);
    {
        PriorityHostLock lock(*runtime.host);
        runtime.host->host.stop();  // a failure to stop is ignored
    }
    if (runtime.lanes) {
        runtime.lanes->stop_all();
    }
}

}  // namespace quillmere
