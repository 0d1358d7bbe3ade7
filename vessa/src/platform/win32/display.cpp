#include "vessa/display.h"

namespace vessa {

std::optional<std::string> missing_display() {
    return std::nullopt;  // a Windows session always has a desktop to show windows on
}

}  // namespace vessa
