#include "app/setup.h"

#include <algorithm>
#include <mutex>

#include "app_runtime.h"
#include "host/pdf_host.h"

namespace quillmere {
namespace {

constexpr const char* kMainWindow = "main";
constexpr const char* kStartMinimised = "--start-minimised";

}  // namespace

vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app,
                                     const std::shared_ptr<SharedPdfHost>& host,
                                     const std::shared_ptr<std::atomic<bool>>& /*cancel*/) {
    if (auto main = app.window(kMainWindow)) {
        main->set_decorations(false);
        main->set_shadow(true);
    }
    {
        std::lock_guard lock(host->lock);
        host->host.set_root(host_root_search(application_resource_dir()));
    }
    return vessa::Done{};
}

void show_main_window_after_load(vessa::AppHandle& app, vessa::Window& window,
                                 const vessa::PageLoadEvent& event) {
    if (window.label() != kMainWindow || !event.ok) {
        return;
    }
    const auto& args = app.args();
    if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), kStartMinimised) !=
        args.end()) {
        return;
    }
    auto once = app.try_state<MainWindowShown>();
    if (!once || once->shown.exchange(true)) {
        return;
    }
    window.unminimize();
    window.show();
    window.set_focus();
}

void hide_main_window_on_close(vessa::AppHandle& /*app*/, vessa::Window& window,
                               vessa::WindowEvent& event) {
    if (event.kind() != vessa::WindowEvent::Kind::CloseRequested || window.label() != kMainWindow) {
        return;
    }
    event.prevent_close();
    window.hide();
}

}  // namespace quillmere
