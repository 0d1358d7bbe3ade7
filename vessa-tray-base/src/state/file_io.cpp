/*
 * Text helpers for both platforms' file code: size_text gives "1 MiB" for 1048576 but "1000 bytes"
 * for 1000, and temp_prefix turns "settings.json" into ".settings.json.tmp-".
 */
#include "state/file_io.h"

#include "vessa/path_text.h"

namespace vessa::tray_base::detail {

std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string temp_prefix(const std::filesystem::path& target) {
    return "." + vessa::path_to_utf8(target.filename()) + ".tmp-";
}

}  // namespace vessa::tray_base::detail
