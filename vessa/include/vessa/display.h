#pragma once

#include <optional>
#include <string>

namespace vessa {

// Why no window can be shown, or nothing when a display is there to show one on (always, on
// Windows). Asked before anything graphical starts: the toolkit would abort without one.
std::optional<std::string> missing_display();

}  // namespace vessa
