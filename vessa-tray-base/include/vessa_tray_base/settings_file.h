#pragma once

#include <filesystem>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa_tray_base/persisted_settings.h"
#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {

// Success or an I/O error text ("Permission denied (os error 13)").
using IoStatus = vessa::Result<vessa::Done>;

// Loads the settings file. A missing file, or one that is not a settings object, is replaced by
// the defaults (writing them must succeed). A file that exists but cannot be read, or is not
// UTF-8, is an error and is left alone. An opacity that loads normalised is written back.
vessa::Result<PersistedSettings> load_settings(const std::filesystem::path& path,
                                               const DefaultSettings& defaults);

// Writes the whole file, creating missing parent folders. The new content goes to a temporary file
// in the same folder that is flushed and then renamed over the old file, so the file always holds
// either the old or the new record. A file the user made read-only is never replaced: saving then
// fails with "Permission denied (os error 13)".
IoStatus save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

}  // namespace vessa::tray_base
