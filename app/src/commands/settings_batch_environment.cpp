#include "commands/settings_batch_environment.h"

#include "commands/ocr_settings.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

namespace tb = vessa::tray_base;
using nlohmann::json;

json SettingsBatchEnvironment::saved(const char* key) {
    return tray_.settings->with([key](const tb::PersistedSettings& settings) {
        const auto it = settings.extra.find(key);
        return it == settings.extra.end() ? json(nullptr) : it->second;
    });
}

json SettingsBatchEnvironment::saved_out_dir() {
    return saved("outDir");
}

json SettingsBatchEnvironment::saved_open_when_done() {
    return saved("openWhenDone");
}

std::optional<std::string> SettingsBatchEnvironment::ocr_languages() {
    return saved_ocr_languages(tray_);
}

void SettingsBatchEnvironment::remember_out_dir(const std::string& folder) {
    // Merged into the settings file as it is now, so that what another process stored meanwhile
    // stays; a failed save is ignored.
    announce_settings(tb::update_settings(tray_, nlohmann::json{{"outDir", folder}}).settings);
}

}  // namespace quillmere
