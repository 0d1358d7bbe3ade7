#include "commands/app_settings.h"

#include <quillmere_context.h>

#include "commands/setting_keys.h"

namespace quillmere {

vessa::tray_base::TrayBaseConfig quillmere_tray_base_config() {
    vessa::tray_base::TrayBaseConfig config;
    config.app_name = quillmere_context().product_name;
    config.settings_file = "quillmere-settings.json";
    namespace keys = setting_keys;
    config.default_settings = {
        {keys::kOutDir, ""},          {keys::kOpenWhenDone, false}, {"opacity", 0.94},
        {"alwaysOnTop", false},       {"startMinimised", false},    {keys::kOcr, false},
        {keys::kOcrLanguages, "eng"}, {keys::kLayout, false},
    };
    return config;
}

std::string_view quillmere_identifier() {
    return quillmere_context().identifier;
}

}  // namespace quillmere
