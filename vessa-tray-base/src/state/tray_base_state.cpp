#include "vessa_tray_base/tray_base_state.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "state/file_io.h"
#include "vessa/known_folders.h"
#include "vessa_tray_base/settings_file.h"

namespace vessa::tray_base {

namespace fs = std::filesystem;

std::optional<fs::path> user_config_folder(const char* xdg_config_home, const char* home) {
    // A relative $XDG_CONFIG_HOME is invalid and ignored.
    if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
        return fs::path(xdg_config_home);
    }
    if (home != nullptr && home[0] != '\0') {
        return fs::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<fs::path> user_config_folder() {
    if (auto roaming = vessa::known_folder(vessa::KnownFolder::roaming_app_data)) {
        return roaming;
    }
    return user_config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

fs::path resolve_settings_path(const std::optional<fs::path>& config_folder,
                               std::string_view app_identifier, std::string_view settings_file) {
    fs::path folder;
    std::error_code ec;
    if (config_folder) {
        folder = *config_folder / app_identifier;
    } else if (fs::path cwd = fs::current_path(ec); !ec) {
        folder = std::move(cwd);
    } else {
        folder = ".";
    }
    fs::create_directories(folder, ec);  // a failure shows in the read or write that follows
    return folder / settings_file;
}

namespace {

void tell(const TrayBaseState& state, std::string notice) {
    state.settings_notices.with([&](auto& notices) { notices.push_back(std::move(notice)); });
}

std::string set_aside_notice(const fs::path& kept) {
    return "The settings file could not be read and was kept as " + kept.string() +
           "; the defaults are used.";
}

// Tells, once per key while the program runs, that a value of the wrong kind gave way to its
// default.
void tell_wrong_kinds(TrayBaseState& state, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (state.wrong_kind_told.insert(key).second) {
            tell(state, wrong_kind_notice(state.settings_path, key, state.defaults));
        }
    }
}

// Tells a failed save once, until a save succeeds again.
void tell_save_outcome(TrayBaseState& state, const std::optional<std::string>& error) {
    if (!error) {
        state.save_failure_told.reset();
        return;
    }
    if (state.save_failure_told != error) {
        state.save_failure_told = error;
        tell(state, "Could not save the settings to " + state.settings_path.string() + ": " +
                        *error + ". The change lasts until the program quits.");
    }
}

}  // namespace

vessa::Result<std::shared_ptr<TrayBaseState>> create_tray_base_state(
    const TrayBaseConfig& config, const std::optional<fs::path>& config_folder,
    std::string_view app_identifier) {
    fs::path path = resolve_settings_path(config_folder, app_identifier, config.settings_file);
    detail::remove_stale_temp_files(path);
    auto loaded = load_settings_file(path, config.default_settings);
    if (!loaded) {
        return vessa::Err{loaded.error()};
    }
    auto state = std::make_shared<TrayBaseState>();
    state->app_name = config.app_name;
    state->settings_path = std::move(path);
    state->main_window_label = config.main_window_label;
    state->defaults = config.default_settings;
    state->settings =
        std::make_shared<Guarded<PersistedSettings>>(std::move(loaded.value().settings));
    if (const auto& kept = loaded.value().set_aside) {
        state->settings_notices.with(
            [&](auto& notices) { notices.push_back(set_aside_notice(*kept)); });
    }
    tell_wrong_kinds(*state, loaded.value().wrong_kind);
    state->extra_menu_items.with([&](auto& items) { items = config.extra_menu_items; });
    state->show_hide_item = config.show_hide_item;
    state->show_always_on_top_item = config.show_always_on_top_item;
    state->show_on_start = config.show_on_start;
    return state;
}

std::vector<std::string> take_settings_notices(const TrayBaseState& state) {
    return state.settings_notices.with([](auto& notices) { return std::exchange(notices, {}); });
}

namespace {

// The record as the file holds it now, with the changes that could not be saved yet laid over it;
// nothing when the file holds no settings. The opacity is held to its range as a change would
// (0.94 stays 0.94 until the next start, as after a change made here). Under the settings lock.
std::optional<PersistedSettings> settings_from_file(const TrayBaseState& state,
                                                    const SettingsOnDisk& disk) {
    if (disk.kind != SettingsOnDisk::Kind::Settings) {
        return std::nullopt;
    }
    PersistedSettings settings = disk.settings;
    settings.opacity = clamp_opacity(settings.opacity);
    merge_settings(settings, state.unsaved_changes, state.defaults);
    return settings;
}

// Flags the effects of the fixed keys whose values differ between `before` and `after`.
void flag_changed_keys(SettingsUpdate& update, const PersistedSettings& before,
                       const PersistedSettings& after) {
    update.always_on_top_given |= before.alwaysOnTop != after.alwaysOnTop;
    update.opacity_given |= before.opacity != after.opacity;
    update.start_minimised_given |= before.startMinimised != after.startMinimised;
}

}  // namespace

SettingsUpdate update_settings(TrayBaseState& state, const SettingsChange& change) {
    SettingsUpdate update;
    state.settings->with([&](PersistedSettings& settings) {
        const PersistedSettings before = settings;
        bool may_write = true;
        auto disk = read_settings_file(state.settings_path, state.defaults);
        if (!disk) {
            // A file that cannot be read at all is never written over; memory stands.
            update.save_error = disk.error();
            may_write = false;
        } else if (auto current = settings_from_file(state, disk.value())) {
            settings = std::move(*current);
            tell_wrong_kinds(state, disk.value().wrong_kind);
        } else if (disk.value().kind == SettingsOnDisk::Kind::NotSettings ||
                   disk.value().kind == SettingsOnDisk::Kind::Refused) {
            // Someone left something there the reader refuses: keep it under a new name, never
            // write over it. If it cannot be moved, nothing may be saved.
            auto moved = set_aside_settings_file(state.settings_path);
            if (!moved) {
                update.save_error = moved.error();
                may_write = false;
            } else {
                tell(state, set_aside_notice(moved.value()));
            }
        }
        const nlohmann::json partial = change(settings);
        PersistedSettings changed = settings;
        merge_settings(changed, partial, state.defaults);
        if (auto refusal = settings_text_refusal(settings_file_text(changed))) {
            // The reader would refuse the record on the next start: the change is not made.
            update.save_error = "the settings would be " + *refusal;
            may_write = false;
        } else {
            settings = std::move(changed);
            if (partial.is_object()) {
                for (const auto& [key, value] : partial.items()) {
                    if (fits_setting(key, value, state.defaults)) {
                        state.unsaved_changes[key] = value;
                    }
                }
                update.always_on_top_given = partial.contains("alwaysOnTop");
                update.opacity_given = partial.contains("opacity");
                update.start_minimised_given = partial.contains("startMinimised");
            }
        }
        if (may_write) {
            if (auto saved = save_settings(state.settings_path, settings); !saved) {
                update.save_error = saved.error();
            }
        }
        if (!update.save_error) {
            state.unsaved_changes = nlohmann::json::object();
        }
        tell_save_outcome(state, update.save_error);
        update.settings = settings_to_json(settings);
        flag_changed_keys(update, before, settings);
    });
    return update;
}

SettingsUpdate update_settings(TrayBaseState& state, const nlohmann::json& partial) {
    return update_settings(state, [&partial](const PersistedSettings&) { return partial; });
}

std::optional<SettingsUpdate> reload_settings(TrayBaseState& state) {
    return state.settings->with([&](PersistedSettings& settings) -> std::optional<SettingsUpdate> {
        auto disk = read_settings_file(state.settings_path, state.defaults);
        if (!disk) {
            return std::nullopt;
        }
        auto current = settings_from_file(state, disk.value());
        if (!current) {
            return std::nullopt;
        }
        tell_wrong_kinds(state, disk.value().wrong_kind);
        if (*current == settings) {
            return std::nullopt;
        }
        SettingsUpdate update;
        flag_changed_keys(update, settings, *current);
        settings = std::move(*current);
        update.settings = settings_to_json(settings);
        return update;
    });
}

}  // namespace vessa::tray_base
