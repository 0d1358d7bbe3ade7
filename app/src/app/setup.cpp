#include "app/setup.h"

#include <mutex>

#include "app_runtime.h"
#include "commands/app_settings.h"
#include "host/pdf_host.h"
#include "vessa_tray_base/setup.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/window.h"

namespace quillmere {

namespace tb = vessa::tray_base;

vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app, const AppRuntime& runtime) {
    // The tray base, in its order. The window steps cannot fail.
    if (auto done = tb::setup(app, quillmere_tray_base_config()); !done) {
        return vessa::Err{"cannot load the settings: " + done.error()};
    }
    if (auto done = tb::create_tray(app); !done) {
        return vessa::Err{"cannot create the tray icon: " + done.error()};
    }
    tb::apply_window_settings(app);
    tb::style_main_window(app);
    tb::sync_autostart(app);

    {
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.set_root(host_root_search(application_resource_dir()));
    }

    tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>(
                               [runtime](vessa::AppHandle&) { stop_app_work(runtime); }));
    return vessa::Done{};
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
