/*
 * Answers a batch's questions about the saved settings, each read under the settings lock through
 * the tray state held in tray_. remember_out_dir writes the output folder back through
 * change_settings.
 */
#include "commands/settings_batch_environment.h"

#include <nlohmann/json.hpp>

#include "commands/layout_setting.h"
#include "commands/ocr_settings.h"
#include "commands/setting_keys.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

namespace tb = vessa::tray_base;
using nlohmann::json;

// A copy of the stored value, or null when the key is absent, so each caller checks its kind
// itself.
json SettingsBatchEnvironment::saved(const char* key) {
    return tray_.settings->with([key](const tb::PersistedSettings& settings) {
        const auto it = settings.extra.find(key);
        return it == settings.extra.end() ? json(nullptr) : it->second;
    });
}

json SettingsBatchEnvironment::saved_out_dir() {
    return saved(setting_keys::kOutDir);
}

json SettingsBatchEnvironment::saved_open_when_done() {
    return saved(setting_keys::kOpenWhenDone);
}

std::optional<std::string> SettingsBatchEnvironment::ocr_languages() {
    return saved_ocr_languages(tray_);
}

ExistingOutputs SettingsBatchEnvironment::existing_outputs() {
    const json value = saved(setting_keys::kExistingOutputs);
    // A value that is not text, or text that existing_outputs_from_text gives no mode for, means
    // replace.
    const auto mode =
        value.is_string() ? existing_outputs_from_text(value.get<std::string>()) : std::nullopt;
    return mode.value_or(ExistingOutputs::replace);
}

bool SettingsBatchEnvironment::keep_layout() {
    return saved_layout(tray_);
}

void SettingsBatchEnvironment::remember_out_dir(const std::string& folder) {
    change_settings(json{{setting_keys::kOutDir, folder}});
}

}  // namespace quillmere
