/*
 * Builds the JSON answer with the platform name, the settings converted inside settings->with, and
 * the version, and adds a "notice" field only when take_settings_notices yields at least one
 * sentence.
 */
#include "vessa_tray_base/app_state.h"

#include <nlohmann/json.hpp>
#include <string>

#include "vessa/os_name.h"
#include "vessa_tray_base/persisted_settings.h"
#include "vessa_tray_base/tray_base_state.h"

namespace vessa::tray_base {

nlohmann::json app_state(const TrayBaseState& state, std::string_view version) {
    nlohmann::json settings = state.settings->with(
        [](const PersistedSettings& record) { return settings_to_json(record); });
    nlohmann::json answer = {{"platform", std::string(vessa::os_name())},
                             {"settings", std::move(settings)},
                             {"version", std::string(version)}};
    std::string notice;
    for (const std::string& sentence : take_settings_notices(state)) {
        // Sentences join with single spaces: "A." and "B." give "A. B.", with no leading space.
        notice += (notice.empty() ? "" : " ") + sentence;
    }
    if (!notice.empty()) {
        answer["notice"] = std::move(notice);
    }
    return answer;
}

}  // namespace vessa::tray_base
