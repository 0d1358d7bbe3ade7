/*
 * Builds the settings configuration shared by the window and the command line, and reads one saved
 * flag back through the shared settings object.
 */
#include "commands/app_settings.h"

#include <quillmere_context.h>

#include "commands/setting_keys.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

vessa::tray_base::TrayBaseConfig quillmere_tray_base_config() {
    vessa::tray_base::TrayBaseConfig config;
    config.app_name = quillmere_context().product_name;
    config.settings_file = "quillmere-settings.json";
    namespace keys = setting_keys;
    config.default_settings = {
        {keys::kOutDir, ""},
        {keys::kOpenWhenDone, false},
        {"opacity", 0.94},
        {"alwaysOnTop", false},
        {"startMinimised", false},
        {keys::kOcr, false},
        {keys::kOcrLanguages, "eng"},
        {keys::kIncludeSubfolders, false},
        {keys::kExistingOutputs, "replace"},
        {keys::kLayout, false},
    };
    return config;
}

std::string_view quillmere_identifier() {
    return quillmere_context().identifier;
}

bool saved_include_subfolders(vessa::tray_base::TrayBaseState& tray) {
    return tray.settings->with([](const vessa::tray_base::PersistedSettings& settings) {
        const auto it = settings.extra.find(setting_keys::kIncludeSubfolders);
        // A missing key or any value other than the JSON true, such as the string "true" or 1,
        // gives false.
        return it != settings.extra.end() && it->second == true;
    });
}

}  // namespace quillmere
