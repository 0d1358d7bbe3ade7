#pragma once

#include <atomic>
#include <memory>

#include "vessa/app.h"

namespace quillmere {

struct AppRuntime;

// The setup hook of `run`, on the event-loop thread once the main window exists (hidden): the
// tray base's steps (settings loaded or created, tray icon, window settings with the start-up
// show, no native frame, start at login in line with the settings), then the PDF host's root
// folder under the host lock, then the quit hook. Fails when the settings cannot be read or
// created or the tray icon cannot be made.
vessa::Result<vessa::Done> setup_app(vessa::AppHandle& app, const AppRuntime& runtime);

// The quit hook: asks a running batch to stop after its current files, waits for each host's
// lock (its current request finishes) and stops the shared PDF host and the batch's other lanes.
void stop_app_work(const AppRuntime& runtime);

}  // namespace quillmere
