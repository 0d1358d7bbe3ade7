#pragma once

#include <nlohmann/json.hpp>

#include "vessa/app_handle.h"

namespace vessa::tray_base {

struct TrayBaseState;

// The page command "settings_get": the whole settings object, read under the settings lock.
nlohmann::json settings_get(const TrayBaseState& state);

// The page command "settings_set": merges `partial` (normally an object with the keys to change;
// anything else changes nothing), saves the file (a failure is ignored: memory keeps the values),
// applies the window and tray effects of the fixed keys `partial` names, announces
// "settings:changed", rebuilds the tray menu and returns the whole settings object.
nlohmann::json settings_set(vessa::AppHandle& app, TrayBaseState& state,
                            const nlohmann::json& partial);

}  // namespace vessa::tray_base
