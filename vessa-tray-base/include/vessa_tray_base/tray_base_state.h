#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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
#include "vessa_tray_base/work_gate.h"

namespace vessa::tray_base {

// The application's quit hook: stops the application's own work before the program ends or is
// replaced. Runs on a thread of its own and must not throw.
using QuitHook = std::function<void(vessa::AppHandle& app)>;

// The tray base's managed state, one per application, created at set-up.
struct TrayBaseState {
    std::string app_name;
    std::filesystem::path settings_path;  // resolved once at set-up
    std::string main_window_label;
    // The application's default values; they also give each application key its kind.
    DefaultSettings defaults;
    // The one settings record. Every change is merged into what the file holds at that moment and
    // saved, and a change made to the file by another process is read back (see reload_settings),
    // so two writers never undo each other. Never held while the window or the tray is changed,
    // nor while taking another lock.
    std::shared_ptr<Guarded<PersistedSettings>> settings;
    // Keys changed here whose save failed (say, the file was made read-only), laid over what is
    // read back from the file until a save succeeds, so that they live until the program ends.
    // Touched only under the settings lock.
    nlohmann::json unsaved_changes = nlohmann::json::object();
    // Sentences about the settings the user has not been told yet: a file set aside, a value of
    // the wrong kind, a failed save. Each is told once (see take_settings_notices).
    mutable Guarded<std::vector<std::string>> settings_notices;
    // What has been told already, so that it is not told again: keys whose values were of the
    // wrong kind, and the last save failure (cleared by a save that succeeds). Touched only under
    // the settings lock.
    std::set<std::string> wrong_kind_told;
    std::optional<std::string> save_failure_told;
    // Work that an update must not interrupt (a conversion), and whether an update is about to
    // replace the program (see WorkScope and hold_work_for_update).
    WorkGate work;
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
// saves that were killed (those of writers that still run are kept), loads or creates the
// settings (setting aside a file that does not parse) and builds the state. An error means the
// application cannot start; it names the settings file and the reason.
vessa::Result<std::shared_ptr<TrayBaseState>> create_tray_base_state(
    const TrayBaseConfig& config, const std::optional<std::filesystem::path>& config_folder,
    std::string_view app_identifier);

// Takes the sentences about the settings that the user has not been told yet (empty when there are
// none): where a file that did not parse was set aside, which key held a value of the wrong kind,
// why a save failed.
std::vector<std::string> take_settings_notices(const TrayBaseState& state);

// What one settings change did under the settings lock; the caller answers and announces
// `settings` and applies the window and tray effects flagged below.
struct SettingsUpdate {
    nlohmann::json settings;  // the whole settings object after the change
    // The effect of a fixed key is due: the change named the key (whatever its value), or the
    // key's value read back from the file differs from the one held before.
    bool always_on_top_given = false;
    bool opacity_given = false;
    bool start_minimised_given = false;
    // Why the save failed (memory keeps the new values, unless the reader would have refused
    // them: then the change is not made). Told to the user once, through the notices.
    std::optional<std::string> save_error;
};

// A change as a function of the current record (read back from the file just before): returns
// the partial object to merge, e.g. {"alwaysOnTop": true}.
using SettingsChange = std::function<nlohmann::json(const PersistedSettings& current)>;

// The one way settings are changed: under the settings lock, reads the file back (a file that
// no longer parses, or that the reader refuses, is set aside first; one that cannot be read at all
// leaves memory as it is and is never written over), merges the change (a key of the wrong kind
// is ignored; a change whose record the reader would refuse is not made), saves and serialises
// the record.
SettingsUpdate update_settings(TrayBaseState& state, const SettingsChange& change);
SettingsUpdate update_settings(TrayBaseState& state, const nlohmann::json& partial);

// Reads the settings file back after it changed on disk. When it holds settings that differ from
// memory, memory takes them and the update says which effects are due; nothing otherwise (also
// when the file is missing, cannot be read or does not parse: a writer may be half-way).
std::optional<SettingsUpdate> reload_settings(TrayBaseState& state);

}  // namespace vessa::tray_base
