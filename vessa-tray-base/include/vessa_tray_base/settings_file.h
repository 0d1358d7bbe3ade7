#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
        Refused,      // a file the reader refuses (not UTF-8, over 1 MiB, nested over 64 deep)
    };
    Kind kind = Kind::Missing;
    PersistedSettings settings;
    // Settings: the keys whose values were of the wrong kind and took their defaults.
    std::vector<std::string> wrong_kind;
    // Refused: why, naming the file ("/home/u/.config/app/settings.json: larger than 1 MiB").
    std::string refusal;
};

// Reads the settings file. Only a regular file of at most 1 MiB (a symbolic link is followed),
// UTF-8, nested at most 64 deep, is read. A file that cannot be read at all (no permission, not a
// regular file) is an error that names the file and the reason ("/home/u/.config/app/settings.json:
// not a regular file"); a file whose content is refused is Refused; both are left alone. Values
// of the wrong kind take their defaults from `defaults` (see parse_settings).
vessa::Result<SettingsOnDisk> read_settings_file(const std::filesystem::path& path,
                                                 const DefaultSettings& defaults = {});

// Renames a settings file that does not parse to "<name>.unreadable-<UTC time>" beside it, so that
// nothing the user had is lost. A symbolic link is renamed itself; its target is never touched.
// Returns the new path.
vessa::Result<std::filesystem::path> set_aside_settings_file(const std::filesystem::path& path);

struct LoadedSettings {
    PersistedSettings settings;
    // Where a file that did not parse was set aside; the defaults were used instead.
    std::optional<std::filesystem::path> set_aside;
    // The keys whose values were of the wrong kind and took their defaults.
    std::vector<std::string> wrong_kind;
};

// The sentence that tells the user a key of the settings file at `path` held a value of the
// wrong kind and its default is used.
std::string wrong_kind_notice(const std::filesystem::path& path, const std::string& key,
                              const DefaultSettings& defaults);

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

// Writes the whole file, creating missing parent folders. A record whose text the reader would
// refuse (over 1 MiB, nested over 64 deep) is never written: the call fails with
// "the settings would be larger than 1 MiB". The new content goes to a temporary file
// in the same folder that is flushed and then renamed over the old file, so the file always holds
// either the old or the new record. A file the user made read-only is never replaced: saving then
// fails with "Permission denied (os error 13)"; neither is anything but a regular file.
IoStatus save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

}  // namespace vessa::tray_base
