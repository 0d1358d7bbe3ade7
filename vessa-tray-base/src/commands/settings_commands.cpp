/*
 * Settings commands: settings_get returns the settings as JSON, while settings_set turns a partial
 * JSON object into a change and passes it to change_settings. change_settings gets an update from
 * update_settings and then applies its effects through apply_settings_update. Only the effects
 * whose flag is set in the update run. Every update then emits "settings:changed", rebuilds the
 * tray menu and sends pending notices.
 */
#include "vessa_tray_base/settings_commands.h"

#include <nlohmann/json.hpp>

#include "support.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/window.h"

namespace vessa::tray_base {

nlohmann::json settings_get(const TrayBaseState& state) {
    return state.settings->with([](const PersistedSettings& s) { return settings_to_json(s); });
}

void apply_settings_update(vessa::AppHandle& app, TrayBaseState& state,
                           const SettingsUpdate& update) {
    // Each effect takes the lock again only to read its one value.
    if (update.always_on_top_given) {
        set_always_on_top(app, state.settings->with([](const auto& s) { return s.alwaysOnTop; }));
    }
    if (update.opacity_given) {
        apply_opacity(app, state.settings->with([](const auto& s) { return s.opacity; }));
    }
    if (update.start_minimised_given) {
        sync_autostart(app);
    }
    detail::emit(app, "settings:changed", update.settings);
    rebuild_tray_menu(app);
    send_settings_notices(app, state);
}

void send_settings_notices(vessa::AppHandle& app, const TrayBaseState& state) {
    for (const std::string& notice : take_settings_notices(state)) {
        detail::emit(app, kSettingsNoticeEvent, notice);
    }
}

nlohmann::json change_settings(vessa::AppHandle& app, TrayBaseState& state,
                               const SettingsChange& change) {
    SettingsUpdate update = update_settings(state, change);
    apply_settings_update(app, state, update);
    return std::move(update.settings);
}

nlohmann::json settings_set(vessa::AppHandle& app, TrayBaseState& state,
                            const nlohmann::json& partial) {
    // The change ignores the current settings and yields the same partial object whenever it is
    // called.
    return change_settings(app, state, [&partial](const PersistedSettings&) { return partial; });
}

}  // namespace vessa::tray_base
