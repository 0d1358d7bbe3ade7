/*
 * Reads, loads and saves the settings file. read_settings_file sorts what is on disk into a
 * refusal, a record that does not parse as settings, or settings, and returns the default
 * SettingsOnDisk when the path has no metadata. load_settings_file builds on it: it fails on a
 * refusal, writes back a normalised opacity, sets aside an unparseable file, and writes the
 * defaults when no usable record was found. save_settings checks that the text would pass the
 * reader's limits, creates the parent folders, then replaces the file. Errors carry the path in
 * front of the reason.
 */
#include "vessa_tray_base/settings_file.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "state/file_io.h"
#include "vessa/os_error.h"
#include "vessa/utf8.h"

namespace vessa::tray_base {

namespace fs = std::filesystem;

namespace {

// What read_regular_file answers for a file over the reader's size limit.
constexpr std::string_view kTooLarge = "larger than 1 MiB";
// The size stated in kTooLarge must match the limit, so changing kMaxSettingsFileBytes fails to
// build until that text is updated too.
static_assert(kMaxSettingsFileBytes == std::size_t{1} << 20);

// Puts the path in front of the reason, so "permission denied" becomes "settings.json: permission
// denied" for a bare file name.
vessa::Err naming(const fs::path& path, const std::string& reason) {
    return vessa::Err{path.string() + ": " + reason};
}

}  // namespace

vessa::Result<SettingsOnDisk> read_settings_file(const fs::path& path,
                                                 const DefaultSettings& defaults) {
    SettingsOnDisk disk;
    if (!detail::has_metadata(path)) {
        return disk;
    }
    auto bytes = detail::read_regular_file(path, kMaxSettingsFileBytes);
    // The size case is matched by exact text, so a change to read_regular_file's wording would
    // turn it into a plain read error.
    if (!bytes && bytes.error() == kTooLarge) {
        // Read, but more than the reader takes: refused like any other content.
        disk.kind = SettingsOnDisk::Kind::Refused;
        disk.refusal = path.string() + ": " + bytes.error();
        return disk;
    }
    // Any other read failure is an error, not a refusal; update_settings then declines to write
    // over the file.
    if (!bytes) {
        return naming(path, bytes.error());
    }
    std::optional<std::string> refusal;
    // The UTF-8 check comes first, so settings_text_limit_error only ever sees valid text.
    if (!is_valid_utf8(bytes.value())) {
        refusal = "it is not UTF-8 text, which a settings file must be";
    } else {
        refusal = settings_text_limit_error(bytes.value());
    }
    if (refusal) {
        disk.kind = SettingsOnDisk::Kind::Refused;
        disk.refusal = path.string() + ": " + *refusal;
        return disk;
    }
    // An empty result marks content that is not settings; callers set such a file aside rather
    // than write over it. wrong_kind is filled through the pointer.
    if (auto parsed = parse_settings(bytes.value(), defaults, &disk.wrong_kind)) {
        disk.kind = SettingsOnDisk::Kind::Settings;
        disk.settings = std::move(*parsed);
    } else {
        disk.kind = SettingsOnDisk::Kind::NotSettings;
    }
    return disk;
}

vessa::Result<fs::path> set_aside_settings_file(const fs::path& path) {
    // The suffix joins a fixed word and a UTC time stamp to the name the file had.
    auto moved = detail::set_aside_file(path, ".unreadable-" + detail::utc_time_stamp());
    if (!moved) {
        return naming(path, "not valid settings, and it could not be set aside: " + moved.error());
    }
    // On success this holds the file's new path, which the set-aside notices show.
    return moved;
}

vessa::Result<LoadedSettings> load_settings_file(const fs::path& path,
                                                 const DefaultSettings& defaults) {
    auto disk = read_settings_file(path, defaults);
    if (!disk) {
        return vessa::Err{disk.error()};
    }
    // Unlike content that is not settings, a refused file is not moved: loading fails with the
    // refusal text.
    if (disk.value().kind == SettingsOnDisk::Kind::Refused) {
        return vessa::Err{disk.value().refusal};
    }
    LoadedSettings loaded;
    if (disk.value().kind == SettingsOnDisk::Kind::Settings) {
        loaded.settings = std::move(disk.value().settings);
        loaded.wrong_kind = std::move(disk.value().wrong_kind);
        const double read = loaded.settings.opacity;
        loaded.settings.opacity = normalise_opacity(read);
        // Only a change larger than epsilon counts, so an opacity that normalise_opacity leaves as
        // it was causes no write.
        if (!(std::abs(loaded.settings.opacity - read) <= std::numeric_limits<double>::epsilon())) {
            // The stored value is mended on disk; if that fails the memory is still right.
            (void)save_settings(path, loaded.settings);
        }
        return loaded;
    }
    if (disk.value().kind == SettingsOnDisk::Kind::NotSettings) {
        // Kept beside under a new name: what the user had there is never written over.
        auto moved = set_aside_settings_file(path);
        if (!moved) {
            return vessa::Err{moved.error()};
        }
        loaded.set_aside = std::move(moved).value();
    }
    // No file yet, or one that was set aside: start over from the defaults.
    loaded.settings = settings_from_defaults(defaults);
    // Failing to write the defaults is an error even though the settings in memory are ready.
    if (auto saved = save_settings(path, loaded.settings); !saved) {
        return naming(path, saved.error());
    }
    return loaded;
}

// Keeps only the settings; the set-aside path and the wrong-kind keys are dropped.
vessa::Result<PersistedSettings> load_settings(const fs::path& path,
                                               const DefaultSettings& defaults) {
    auto loaded = load_settings_file(path, defaults);
    if (!loaded) {
        return vessa::Err{loaded.error()};
    }
    return std::move(loaded.value().settings);
}

std::string wrong_kind_notice(const fs::path& path, const std::string& key,
                              const DefaultSettings& defaults) {
    const auto kind = setting_kind(key, defaults);
    return "The setting \"" + key + "\" in " + path.string() + " is not " +
           setting_kind_text(kind.value_or(nlohmann::json::value_t::null)) +
           "; its default is used.";
}

IoStatus save_settings(const fs::path& path, const PersistedSettings& settings) {
    const std::string text = settings_file_text(settings);
    // The check runs before any folder is created, so a refused record leaves the disk untouched.
    if (auto refusal = settings_text_refusal(text)) {
        return vessa::Err{"the settings would be " + *refusal};
    }
    // A bare file name has an empty parent, and then no folder is created.
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return vessa::Err{vessa::system_error_text(ec.value())};
        }
    }
    return detail::replace_file(path, text);
}

}  // namespace vessa::tray_base
