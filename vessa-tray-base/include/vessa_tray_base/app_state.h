#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace vessa::tray_base {

struct TrayBaseState;

// The page command "app_get_state": {"platform", "version", "settings"}, the platform being
// vessa::os_name() ("linux", "windows" or "macos", which the page's styling follows) and the
// settings the whole settings object as "settings_get" answers it, read from memory under the
// settings lock.
// `version` is the application's version from its build-time configuration. When there are
// settings notices not told yet (a file set aside, a value of the wrong kind, a failed save), the
// answer also holds "notice", their sentences joined by spaces; each is told once.
nlohmann::json app_state(const TrayBaseState& state, std::string_view version);

}  // namespace vessa::tray_base
