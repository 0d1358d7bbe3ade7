/*
 * Prepares the tray base: it builds the state from the config and the settings file, hands that
 * state and a QuitFlag to the app, then starts watching the file. The order matters, because
 * watch_settings_file looks up the managed TrayBaseState and does nothing without it.
 */
#include "vessa_tray_base/setup.h"

#include <memory>

#include "vessa_tray_base/settings_watch.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace vessa::tray_base {

vessa::Result<vessa::Done> setup(vessa::AppHandle& app, const TrayBaseConfig& config) {
    // The same folder the command line resolves, so that both share one settings file.
    return setup(app, config, user_config_folder());
}

vessa::Result<vessa::Done> setup(vessa::AppHandle& app, const TrayBaseConfig& config,
                                 const std::optional<std::filesystem::path>& config_folder) {
    auto state = create_tray_base_state(config, config_folder, app.context().identifier);
    if (!state) {
        // When the state cannot be built, for example because the file was refused, nothing is
        // managed and setup fails.
        return vessa::Err{state.error()};
    }
    app.manage(std::move(state).value());
    app.manage(std::make_shared<QuitFlag>());
    (void)window_flags(app);
    watch_settings_file(app);
    return vessa::Done{};
}

}  // namespace vessa::tray_base
