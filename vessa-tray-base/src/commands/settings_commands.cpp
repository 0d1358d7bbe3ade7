#include "vessa_tray_base/settings_commands.h"

#include "support.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace vessa::tray_base {

nlohmann::json settings_get(const TrayBaseState& state) {
    return state.settings->with([](const PersistedSettings& s) { return settings_to_json(s); });
}

nlohmann::json settings_set(vessa::AppHandle& app, TrayBaseState& state,
                            const nlohmann::json& partial) {
    // Merge, save and serialise under the lock; the effects below run without it and take it
    // again only to read their one value.
    SettingsUpdate update = update_settings(state, partial);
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
    return std::move(update.settings);
}

}  // namespace vessa::tray_base
