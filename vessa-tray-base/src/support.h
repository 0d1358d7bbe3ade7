#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "vessa/app_handle.h"
#include "vessa_tray_base/tray_base_state.h"

namespace vessa::tray_base::detail {

// Sends an event to every window; an emission the shell refuses is dropped.
inline void emit(vessa::AppHandle& app, const std::string& event, const nlohmann::json& payload) {
    try {
        app.emit_event(event, payload);
    } catch (const std::exception&) {
    }
}

// Runs `routine` on the event-loop thread, or at once on this thread when the shell refuses it.
inline void on_event_loop(vessa::AppHandle& app, const std::function<void()>& routine) {
    if (!app.run_on_main_thread(routine)) {
        routine();
    }
}

// One value of the settings, read under the settings lock; `fallback` without state.
template <class F, class T>
T read_setting(vessa::AppHandle& app, F field, T fallback) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return fallback;
    }
    return state->settings->with([&](const PersistedSettings& s) { return field(s); });
}

}  // namespace vessa::tray_base::detail
