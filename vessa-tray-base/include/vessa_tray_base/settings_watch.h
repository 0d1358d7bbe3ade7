#pragma once

#include <memory>

#include "vessa/app_handle.h"
#include "vessa/service.h"

namespace vessa::tray_base {

// The settings watch service, "settings-watch": once `watch_settings_file` has started it, a
// change another process makes to the settings file (the command line storing an output folder,
// an edit by hand) is read back on the event-loop thread by `settings_file_changed`. The watch
// stops with the other services when the event loop has ended.
std::shared_ptr<vessa::Service> make_settings_watch();

// Starts watching the settings file of the managed TrayBaseState. Nothing happens without the
// service or the state, or when the platform offers no watch (changes made elsewhere are then
// still merged by the next save).
void watch_settings_file(vessa::AppHandle& app);

// Reads the settings file back; when it holds settings that differ from memory, memory takes them,
// the window and tray effects of the fixed keys that changed are applied and "settings:changed"
// is announced with the whole settings object.
void settings_file_changed(vessa::AppHandle& app);

}  // namespace vessa::tray_base
