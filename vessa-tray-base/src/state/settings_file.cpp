#include "vessa_tray_base/settings_file.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "state/file_io.h"
#include "vessa/utf8.h"

namespace vessa::tray_base {

vessa::Result<PersistedSettings> load_settings(const std::filesystem::path& path,
                                               const DefaultSettings& defaults) {
    if (detail::has_metadata(path)) {
        auto bytes = detail::read_file(path);
        if (!bytes) {
            return vessa::Err{bytes.error()};
        }
        if (!is_valid_utf8(bytes.value())) {
            return vessa::Err{"stream did not contain valid UTF-8"};
        }
        if (auto parsed = parse_settings(bytes.value())) {
            const double read = parsed->opacity;
            parsed->opacity = normalise_opacity(read);
            if (!(std::abs(parsed->opacity - read) <= std::numeric_limits<double>::epsilon())) {
                // The stored value is mended on disk; if that fails the memory is still right.
                (void)save_settings(path, *parsed);
            }
            return std::move(*parsed);
        }
    }
    // No file yet, or one that is not a settings object: start over from the defaults.
    PersistedSettings settings = settings_from_defaults(defaults);
    if (auto saved = save_settings(path, settings); !saved) {
        return vessa::Err{saved.error()};
    }
    return settings;
}

IoStatus save_settings(const std::filesystem::path& path, const PersistedSettings& settings) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return vessa::Err{detail::os_error_text(ec.value())};
        }
    }
    return detail::replace_file(path, settings_file_text(settings));
}

}  // namespace vessa::tray_base
