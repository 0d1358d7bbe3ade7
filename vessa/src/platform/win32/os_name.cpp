/*
 * Names this platform with the fixed string "windows".
 */
#include "vessa/os_name.h"

namespace vessa {

std::string_view os_name() {
    return "windows";
}

}  // namespace vessa
