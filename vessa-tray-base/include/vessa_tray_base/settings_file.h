#pragma once

#include <filesystem>
#include <optional>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa_tray_base/persisted_settings.h"
#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {

// Success or an I/O error text ("Permission denied (os error 13)").
using IoStatus = vessa::Result<vessa::Done>;

// What the settings file holds.
struct SettingsOnDisk {
    enum class Kind {
        Missing,      // no file (or no answer about it): the defaults apply
        Settings,     // a settings object, in `settings` (the opacity as read)
        NotSettings,  // text that does not parse as settings: set it aside, never write over it
    };
    Kind kind = Kind::Missing;
    PersistedSettings settings;
};

// Reads the settings file. Only a regular file of at most 1 MiB (a symbolic link is followed),
// UTF-8, nested at most 64 deep, is read; anything else is an error that names the file and the
// reason ("/home/u/.config/app/settings.json: not a regular file"), and the file is left alone.
vessa::Result<SettingsOnDisk> read_settings_file(const std::filesystem::path& path);

// Renames a settings file that does not parse to "<name>.unreadable-<UTC time>" beside it, so that
// nothing the user had is lost. A symbolic link is renamed itself; its target is never touched.
// Returns the new path.
vessa::Result<std::filesystem::path> set_aside_settings_file(const std::filesystem::path& path);

struct LoadedSettings {
    PersistedSettings settings;
    // Where a file that did not parse was set aside; the defaults were used instead.
    std::optional<std::filesystem::path> set_aside;
};

// Loads the settings file. A missing file is created with the defaults. A file that does not
// parse is set aside (see set_aside_settings_file) and a new one is created with the defaults.
// A file that cannot be read, is not UTF-8 or is beyond the reader's limits is an error and is
// left alone; so is one that cannot be set aside. An opacity that loads normalised is written
// back.
vessa::Result<LoadedSettings> load_settings_file(const std::filesystem::path& path,
                                                 const DefaultSettings& defaults);

// load_settings_file without the set-aside path.
vessa::Result<PersistedSettings> load_settings(const std::filesystem::path& path,
                                               const DefaultSettings& defaults);

// Writes the whole file, creating missing parent folders. The new content goes to a temporary file
// in the same folder that is flushed and then renamed over the old file, so the file always holds
// either the old or the new record. A file the user made read-only is never replaced: saving then
// fails with "Permission denied (os error 13)"; neither is anything but a regular file.
IoStatus save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

}  // namespace vessa::tray_base
