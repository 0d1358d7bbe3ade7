#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/result.h"

namespace vessa {
class AppHandle;
}
#include "vessa_tray_base/guarded.h"
#include "vessa_tray_base/persisted_settings.h"
#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {

// The application's quit hook: stops the application's own work before the program ends or is
// replaced. Runs on a thread of its own and must not throw.
using QuitHook = std::function<void(vessa::AppHandle& app)>;

// The tray base's managed state, one per application, created at set-up.
struct TrayBaseState {
    std::string app_name;
    std::filesystem::path settings_path;  // resolved once at set-up
    std::string main_window_label;
    // The one settings record. Memory is the truth; the file is rewritten after every change.
    // Never held while the window or the tray is changed, nor while taking another lock.
    std::shared_ptr<Guarded<PersistedSettings>> settings;
    Guarded<std::vector<ExtraMenuItem>> extra_menu_items;
    // The quit hook slot: filled by `set_quit_hook`, emptied or copied by `run_quit_hook`. Its lock
    // is held only while the hook is moved or copied, never while it runs.
    Guarded<std::shared_ptr<const QuitHook>> quit_hook;
    bool show_hide_item = true;
    bool show_always_on_top_item = true;
    bool show_on_start = true;
};

// Managed beside TrayBaseState: true once the program is quitting (or an update is being
// installed), so that a close request of the main window is no longer turned into hiding it.
struct QuitFlag {
    std::atomic<bool> value{false};
};

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// $HOME/.config; nothing when neither names a folder.
std::optional<std::filesystem::path> user_config_folder(const char* xdg_config_home,
                                                        const char* home);
std::optional<std::filesystem::path> user_config_folder();

// The settings file: <config folder>/<application identifier>/<file name>. Without a config
// folder the current working folder (then ".") takes its place. The folder is created if missing;
// a failure there is left for the read or write to report.
std::filesystem::path resolve_settings_path(
    const std::optional<std::filesystem::path>& config_folder, std::string_view app_identifier,
    std::string_view settings_file);

// The file-level part of set-up: resolves the settings file, removes temporary files left by
// saves that were killed, loads or creates the settings and builds the state. An I/O error means
// the application cannot start.
vessa::Result<std::shared_ptr<TrayBaseState>> create_tray_base_state(
    const TrayBaseConfig& config, const std::optional<std::filesystem::path>& config_folder,
    std::string_view app_identifier);

// What one "settings_set" did under the settings lock; the command answers and emits `settings`
// and applies the window and tray effects of the fixed keys the partial named.
struct SettingsUpdate {
    nlohmann::json settings;  // the whole settings object after the change
    // `partial` was an object holding the key (whatever its value).
    bool always_on_top_given = false;
    bool opacity_given = false;
    bool start_minimised_given = false;
    // Why the save failed; the command ignores it (memory keeps the new values).
    std::optional<std::string> save_error;
};

// Merges `partial`, saves and serialises the record, all under the settings lock.
SettingsUpdate update_settings(TrayBaseState& state, const nlohmann::json& partial);

}  // namespace vessa::tray_base
