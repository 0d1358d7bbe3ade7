#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vessa::tray_base {

// An application entry of the tray menu; its menu id is "extra:" followed by `id`.
struct ExtraMenuItem {
    std::string id;
    std::string label;

    bool operator==(const ExtraMenuItem&) const = default;
};

// Values written when the settings file is created; the order of entries has no effect.
using DefaultSettings = std::map<std::string, nlohmann::json>;

// What an application hands the tray base at set-up.
struct TrayBaseConfig {
    std::string app_name = "App";                 // tray tooltip, Show/Hide menu labels
    std::string settings_file = "settings.json";  // file name of the settings file
    std::vector<ExtraMenuItem> extra_menu_items;
    std::string main_window_label = "main";
    DefaultSettings default_settings;
    bool show_hide_item = true;           // the tray menu has a separate Hide entry
    bool show_always_on_top_item = true;  // the tray menu has the Always on Top entry
    bool show_on_start = true;            // the main window is shown at start-up
};

}  // namespace vessa::tray_base
