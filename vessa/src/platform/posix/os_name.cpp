/*
 * Reports the OS name fixed at compile time: "macos" on Apple builds, "linux" otherwise.
 */
#include "vessa/os_name.h"

namespace vessa {

std::string_view os_name() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

}  // namespace vessa
