#include "commands/app_settings.h"

#include <quillmere_context.h>

namespace quillmere {

vessa::tray_base::TrayBaseConfig quillmere_tray_base_config() {
    vessa::tray_base::TrayBaseConfig config;
    config.app_name = quillmere_context().product_name;
    config.settings_file = "quillmere-settings.json";
    config.default_settings = {
        {"outDir", ""},          {"openWhenDone", false},   {"opacity", 0.94},
        {"alwaysOnTop", false},  {"startMinimised", false}, {"ocr", false},
        {"ocrLanguages", "eng"},
    };
    return config;
}

std::string_view quillmere_identifier() {
    return quillmere_context().identifier;
}

}  // namespace quillmere
