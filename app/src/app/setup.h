#pragma once

#include <atomic>
#include <memory>

#include "vessa/app.h"

namespace quillmere {

struct AppRuntime;

// The setup hook of `run`, on the event-loop thread once the main window exists (hidden): the
// tray base's steps that the first paint needs (settings loaded or created, window settings with
// the start-up show, no native frame), then the PDF host's root folder under the host lock, then
// the quit hook. Fails when the settings cannot be read or created.
vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app, const AppRuntime& runtime);

// The rest of the start-up, which the window does not wait for: the tray icon (with the
// automatic update checks) and start at login brought in line with the settings. Runs once, on
// the event-loop thread, after the main window's page has loaded (or, should the page never
// finish, after a grace period), so that the window shows sooner. Fails when the tray icon cannot
// be made; the caller ends the program then, as a failed setup would.
class DeferredStartup {
  public:
    // Starts the grace period; call from the setup hook.
    void arm(vessa::AppHandle& app);
    // The page-load hook of `run`, and the end of the grace period: the first call does the work.
    void run(vessa::AppHandle& app);

  private:
    std::atomic<bool> done_{false};
};

// The quit hook: asks a running batch to stop after its current files, waits for each host's
// lock (its current request finishes) and stops the shared PDF host and the batch's other lanes.
void stop_app_work(const AppRuntime& runtime);

}  // namespace quillmere
