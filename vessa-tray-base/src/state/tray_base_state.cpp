#include "vessa_tray_base/tray_base_state.h"

#include <cstdlib>
#include <system_error>

#include "state/file_io.h"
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

vessa::Result<std::shared_ptr<TrayBaseState>> create_tray_base_state(
    const TrayBaseConfig& config, const std::optional<fs::path>& config_folder,
    std::string_view app_identifier) {
    fs::path path = resolve_settings_path(config_folder, app_identifier, config.settings_file);
    detail::remove_stale_temp_files(path);
    auto loaded = load_settings(path, config.default_settings);
    if (!loaded) {
        return vessa::Err{loaded.error()};
    }
    auto state = std::make_shared<TrayBaseState>();
    state->app_name = config.app_name;
    state->settings_path = std::move(path);
    state->main_window_label = config.main_window_label;
    state->settings = std::make_shared<Guarded<PersistedSettings>>(std::move(loaded).value());
    state->extra_menu_items.with([&](auto& items) { items = config.extra_menu_items; });
    state->show_hide_item = config.show_hide_item;
    state->show_always_on_top_item = config.show_always_on_top_item;
    state->show_on_start = config.show_on_start;
    return state;
}

SettingsUpdate update_settings(TrayBaseState& state, const nlohmann::json& partial) {
    SettingsUpdate update;
    state.settings->with([&](PersistedSettings& settings) {
        merge_settings(settings, partial);
        if (auto saved = save_settings(state.settings_path, settings); !saved) {
            update.save_error = saved.error();
        }
        update.settings = settings_to_json(settings);
    });
    if (partial.is_object()) {
        update.always_on_top_given = partial.contains("alwaysOnTop");
        update.opacity_given = partial.contains("opacity");
        update.start_minimised_given = partial.contains("startMinimised");
    }
    return update;
}

}  // namespace vessa::tray_base
