#include "vessa/display.h"

#include <cstdlib>

namespace vessa {
namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

std::optional<std::string> missing_display() {
    // An explicit platform (offscreen, wayland, xcb, …) is the toolkit's to judge.
    if (env_set("QT_QPA_PLATFORM") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

}  // namespace vessa
