#pragma once

#include <nlohmann/json.hpp>

namespace vessa::tray_base {
struct TrayBaseState;
}

namespace quillmere {

// The "layout" setting ("Keep the page layout"), read under the settings lock: true only when it
// is the JSON true. Off, the text comes in reading order.
bool saved_layout(vessa::tray_base::TrayBaseState& tray);

// `request` (a preview or convert request) asking the host for the text laid out as printed:
// each line in its place on the page, a table's columns lined up with spaces.
nlohmann::json with_layout(nlohmann::json request);

}  // namespace quillmere
