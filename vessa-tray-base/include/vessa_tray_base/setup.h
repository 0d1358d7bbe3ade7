#pragma once

#include <filesystem>
#include <optional>

#include "vessa/app_handle.h"
#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {

// Set-up at start-up, before the tray exists: resolves the settings file under the user's
// configuration folder and the application identifier, loads or creates the settings, and
// registers TrayBaseState and QuitFlag with the shell, then starts the settings watch (when its
// service is registered). An error means the application cannot start. Also registers the window
// behaviour's flags if `install_plugins` did not.
vessa::Result<vessa::Done> setup(vessa::AppHandle& app, const TrayBaseConfig& config);

// The same with an explicit configuration folder (nothing: the working folder).
vessa::Result<vessa::Done> setup(vessa::AppHandle& app, const TrayBaseConfig& config,
                                 const std::optional<std::filesystem::path>& config_folder);

}  // namespace vessa::tray_base
