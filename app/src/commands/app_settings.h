#pragma once

#include <string_view>

#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {
struct TrayBaseState;
}

namespace quillmere {

// The tray base configuration of this application: its name, the settings file
// "quillmere-settings.json" and the values written when that file is created. The window and the
// command line share it, so both read and write the same settings file.
vessa::tray_base::TrayBaseConfig quillmere_tray_base_config();

// The application identifier of the build-time configuration; names the settings folder.
std::string_view quillmere_identifier();

// The "includeSubfolders" setting, read under the settings lock: true only for the JSON true.
bool saved_include_subfolders(vessa::tray_base::TrayBaseState& tray);

}  // namespace quillmere
