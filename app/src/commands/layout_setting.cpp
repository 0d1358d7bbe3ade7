/*
 * Reads the stored layout flag under the settings lock and adds the matching key to host requests.
 */
#include "commands/layout_setting.h"

#include "commands/setting_keys.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

namespace tb = vessa::tray_base;
using nlohmann::json;

bool saved_layout(tb::TrayBaseState& tray) {
    return tray.settings->with([](const tb::PersistedSettings& settings) {
        const auto it = settings.extra.find(setting_keys::kLayout);
        // A missing key or the string "true" both read as off.
        return it != settings.extra.end() && it->second == true;
    });
}

json with_layout(json request) {
    request["layout"] = true;
    return request;
}

}  // namespace quillmere
