/*
 * Creates the tray icon and its menu, and routes menu choices and icon clicks. create_tray needs
 * the state that setup manages; the menu is built from a snapshot of the settings, the extra items
 * and the display flags in TrayBaseState. Because the check marks are fixed when the menu is
 * built, rebuild_tray_menu makes a new menu and sets it on the event-loop thread. Extra items
 * carry kExtraPrefix in their ids, and the prefix is stripped again before the "tray:action" event
 * goes out.
 */
#include "vessa_tray_base/tray.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "support.h"
#include "vessa_tray_base/settings_commands.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/update_check.h"
#include "vessa_tray_base/window.h"

namespace vessa::tray_base {
namespace {

using detail::emit;

// Inverts one tick of the settings as they are now (on disk), through the one settings call that
// saves, applies the effect and announces; returns the new value.
bool toggle(vessa::AppHandle& app, TrayBaseState& state, const char* key,
            bool PersistedSettings::*field) {
    bool on = false;
    // on is set inside the callback from the record that change_settings passes in, so the value
    // returned is the one that was sent.
    change_settings(app, state, [&](const PersistedSettings& current) {
        on = !(current.*field);
        // With alwaysOnTop currently false this yields {"alwaysOnTop": true}.
        return nlohmann::json{{key, on}};
    });
    return on;
}

}  // namespace

vessa::Result<vessa::Done> create_tray(vessa::AppHandle& app,
                                       const std::optional<std::string>& tooltip) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return vessa::Err{"the tray base state is not managed: run setup before create_tray"};
    }
    vessa::TrayIconOptions options;
    options.id = kTrayId;
    options.tooltip = tooltip.value_or(state->app_name);
    options.menu = build_tray_menu(app);
    const auto& context = app.context();
    // A missing or zero-sized icon fails before any tray is created.
    if (context.icon_rgba.empty() || context.icon_width <= 0 || context.icon_height <= 0) {
        return vessa::Err{"asset not found: default window icon"};
    }
    options.icon_rgba = context.icon_rgba;
    options.icon_width = context.icon_width;
    options.icon_height = context.icon_height;
    // A left click does not open the menu; handle_tray_icon_event shows the window instead.
    options.menu_on_left_click = false;
    options.on_menu = [](vessa::AppHandle& a, const std::string& id) { handle_menu_event(a, id); };
    options.on_icon = [](vessa::AppHandle& a, const vessa::TrayIconEvent& event) {
        handle_tray_icon_event(a, event);
    };
    auto tray = app.create_tray(std::move(options));
    if (!tray) {
        return vessa::Err{tray.error()};
    }
    // Automatic update checks start only once the tray exists.
    start_automatic_update_checks(app);
    return vessa::Done{};
}

vessa::Menu build_tray_menu(vessa::AppHandle& app) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return {};
    }
    // get copies the settings, so the menu is built without holding the settings lock.
    const PersistedSettings settings = state->settings->get();
    const std::vector<ExtraMenuItem> extras = state->extra_menu_items.get();
    const std::string& name = state->app_name;

    using vessa::MenuItem;
    vessa::Menu menu;
    menu.push_back(MenuItem::entry("show", "Show " + name));
    if (state->show_hide_item) {
        menu.push_back(MenuItem::entry("hide", "Hide " + name));
    }
    menu.push_back(MenuItem::separator());
    if (state->show_always_on_top_item) {
        menu.push_back(MenuItem::check("always-on-top", "Always on Top", settings.alwaysOnTop));
    }
    menu.push_back(MenuItem::check("start-minimised", "Start Minimised", settings.startMinimised));
    if (!extras.empty()) {
        menu.push_back(MenuItem::separator());
        for (const auto& item : extras) {
            // An item with id "x" gets the menu id kExtraPrefix followed by "x".
            menu.push_back(MenuItem::entry(std::string(kExtraPrefix) + item.id, item.label));
        }
    }
    menu.push_back(MenuItem::separator());
    menu.push_back(MenuItem::entry("check-updates", "Check for Updates"));
    menu.push_back(MenuItem::entry("version", "Version " + app.context().version, false));
    menu.push_back(MenuItem::entry("quit", "Quit"));
    return menu;
}

void rebuild_tray_menu(vessa::AppHandle& app) {
    if (!app.try_state<TrayBaseState>()) {
        return;
    }
    vessa::Menu menu = build_tray_menu(app);
    auto tray = app.tray_by_id(kTrayId);
    if (!tray) {
        return;
    }
    // Off the main thread the new menu is queued to it; if the shell refuses the task, the menu
    // stays as it was.
    if (app.is_main_thread()) {
        tray->set_menu(std::move(menu));
    } else {
        (void)app.run_on_main_thread(
            [tray, menu = std::move(menu)]() mutable { tray->set_menu(std::move(menu)); });
    }
}

void handle_menu_event(vessa::AppHandle& app, std::string_view id) {
    if (id == "show") {
        show_main_window(app);
    } else if (id == "hide") {
        hide_main_window(app);
    } else if (id == "quit") {
        quit(app);
    } else if (id == "always-on-top") {
        auto state = app.try_state<TrayBaseState>();
        if (!state) {
            return;
        }
        (void)toggle(app, *state, "alwaysOnTop", &PersistedSettings::alwaysOnTop);
    } else if (id == "start-minimised") {
        auto state = app.try_state<TrayBaseState>();
        if (!state) {
            return;
        }
        // toggle returns the new value, so false means Start Minimised was just turned off.
        if (!toggle(app, *state, "startMinimised", &PersistedSettings::startMinimised)) {
            show_main_window(app);  // turning it off brings the window up as well
        }
    } else if (id == "check-updates") {
        start_update_check(app, true);
        emit(app, "tray:check-updates", nullptr);
    } else if (id.size() >= kExtraPrefix.size() && id.starts_with(kExtraPrefix)) {
        std::string_view rest = id;
        // Every leading copy of the prefix is stripped: with prefix P, an item id "Px" becomes
        // menu id "PPx" and is emitted as "x".
        while (rest.starts_with(kExtraPrefix)) {
            rest.remove_prefix(kExtraPrefix.size());
        }
        emit(app, "tray:action", std::string(rest));
    }
    // Any other id ("version" cannot be chosen): nothing.
}

void handle_tray_icon_event(vessa::AppHandle& app, const vessa::TrayIconEvent& event) {
    using Event = vessa::TrayIconEvent;
    // Only the left button acts on the icon.
    if (event.button != Event::Button::Left) {
        return;
    }
    // A click acts on button release only and a double click acts as well, so pressing the button
    // does nothing by itself.
    if ((event.kind == Event::Kind::Click && event.state == Event::ButtonState::Up) ||
        event.kind == Event::Kind::DoubleClick) {
        show_main_window(app);
    }
}

}  // namespace vessa::tray_base
