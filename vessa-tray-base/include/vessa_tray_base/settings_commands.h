#pragma once

#include <nlohmann/json.hpp>

#include "vessa/app_handle.h"
#include "vessa_tray_base/tray_base_state.h"

namespace vessa::tray_base {

// The page command "settings_get": the whole settings object, read under the settings lock.
nlohmann::json settings_get(const TrayBaseState& state);

// The one call through which the window's writers (the page, the tray menu, the batch) change the
// settings: `update_settings` merges the change into what the file holds now and saves it (a
// failure is ignored: memory keeps the values); then, without the lock, the window and tray
// effects of the fixed keys the change named or that changed on disk are applied,
// "settings:changed" is announced and the tray menu rebuilt. Returns the whole settings object.
nlohmann::json change_settings(vessa::AppHandle& app, TrayBaseState& state,
                               const SettingsChange& change);

// The page command "settings_set": change_settings with `partial` (normally an object with the
// keys to change; anything else changes nothing but is announced all the same).
nlohmann::json settings_set(vessa::AppHandle& app, TrayBaseState& state,
                            const nlohmann::json& partial);

// The effects and announcement of an update made under the settings lock: always on top, opacity
// and start at login where flagged, then "settings:changed" and the tray menu. Without the lock.
void apply_settings_update(vessa::AppHandle& app, TrayBaseState& state,
                           const SettingsUpdate& update);

}  // namespace vessa::tray_base
