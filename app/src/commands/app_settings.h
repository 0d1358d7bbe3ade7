#pragma once

#include <string_view>

#include "vessa_tray_base/tray_base_config.h"

namespace quillmere {

// The tray base configuration of this application: its name, the settings file
// "quillmere-settings.json" and the values written when that file is created. The window and the
// command line share it, so both read and write the same settings file.
vessa::tray_base::TrayBaseConfig quillmere_tray_base_config();

// The application identifier of the build-time configuration; names the settings folder.
std::string_view quillmere_identifier();

}  // namespace quillmere
