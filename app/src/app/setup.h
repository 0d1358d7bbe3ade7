#pragma once

#include <atomic>
#include <memory>

#include "vessa/app.h"

namespace quillmere {

struct SharedPdfHost;

// Managed state: whether the main window has been shown once.
struct MainWindowShown {
    std::atomic<bool> shown{false};
};

// The setup hook of `run`, on the event-loop thread once the main window exists (hidden): takes
// the main window's native frame away (the page draws its own title bar), then sets the PDF
// host's root folder under the host lock.
vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app,
                                     const std::shared_ptr<SharedPdfHost>& host,
                                     const std::shared_ptr<std::atomic<bool>>& cancel);

// Shows the main window, restored and focused, once its page has finished loading for the first
// time, unless the program was started with "--start-minimised".
void show_main_window_after_load(vessa::AppHandle& app, vessa::Window& window,
                                 const vessa::PageLoadEvent& event);

// A close request of the main window hides it instead: the application keeps running.
void hide_main_window_on_close(vessa::AppHandle& app, vessa::Window& window,
                               vessa::WindowEvent& event);

}  // namespace quillmere
