#pragma once

#include <nlohmann/json_fwd.hpp>

#include "vessa/app_handle.h"
#include "vessa_tray_base/tray_base_state.h"

namespace vessa::tray_base {

// The page command "settings_get": the whole settings object, read under the settings lock.
nlohmann::json settings_get(const TrayBaseState& state);

// The event that tells the user something about the settings: one sentence, a JSON string (a
// file set aside, a value of the wrong kind, a failed save), each told once.
inline constexpr const char* kSettingsNoticeEvent = "settings:notice";

// The one call through which the window's writers (the page, the tray menu, the batch) change the
// settings: `update_settings` merges the change into what the file holds now and saves it (memory
// keeps the values when the save fails); then, without the lock, the window and tray effects of
// the fixed keys the change named or that changed on disk are applied, "settings:changed" is
// announced, the tray menu rebuilt and the notices not told yet are sent as "settings:notice".
// Returns the whole settings object.
nlohmann::json change_settings(vessa::AppHandle& app, TrayBaseState& state,
                               const SettingsChange& change);

// The page command "settings_set": change_settings with `partial` (normally an object with the
// keys to change; anything else changes nothing but is announced all the same).
nlohmann::json settings_set(vessa::AppHandle& app, TrayBaseState& state,
                            const nlohmann::json& partial);

// The effects and announcement of an update made under the settings lock: always on top, opacity
// and start at login where flagged, then "settings:changed", the tray menu and the notices.
// Without the lock.
void apply_settings_update(vessa::AppHandle& app, TrayBaseState& state,
                           const SettingsUpdate& update);

// Sends each settings notice not told yet as one "settings:notice" event.
void send_settings_notices(vessa::AppHandle& app, const TrayBaseState& state);

}  // namespace vessa::tray_base
