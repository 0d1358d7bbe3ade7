#include "vessa_tray_base/settings_file.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "state/file_io.h"

namespace vessa::tray_base {

namespace {

// True when `text` is valid UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) {
                lo = 0xA0;  // no overlong forms
            } else if (c == 0xED) {
                hi = 0x9F;  // no surrogates
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) {
                lo = 0x90;
            } else if (c == 0xF4) {
                hi = 0x8F;  // nothing above U+10FFFF
            }
        } else {
            return false;
        }
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) {
            return false;
        }
        for (std::size_t k = 2; k < len; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

}  // namespace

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
