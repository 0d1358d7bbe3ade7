// The settings file's text as the tray base reads it (no disk involved), and the same text as a
// change from the page. A record that parses must come back unchanged from the text it is
// saved as; a change never leaves the opacity outside its range.
#include <cmath>
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "vessa_tray_base/persisted_settings.h"

namespace tb = vessa::tray_base;

namespace {

// Whether `value` holds a number JSON text cannot carry (an overflow reads as infinity).
bool has_non_finite(const nlohmann::json& value) {
    if (value.is_number_float()) {
        return !std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (has_non_finite(item)) {
                return true;
            }
        }
    }
    return false;
}

bool savable(const tb::PersistedSettings& settings) {
    if (!std::isfinite(settings.opacity) ||
        (settings.windowBounds && has_non_finite(*settings.windowBounds))) {
        return false;
    }
    for (const auto& [key, value] : settings.extra) {
        if (has_non_finite(value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quillmere::fuzz::as_text(data, size);

    if (const auto settings = tb::parse_settings(text)) {
        if (savable(*settings)) {
            const std::string saved = tb::settings_file_text(*settings);
            const auto again = tb::parse_settings(saved);
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(*again == *settings);
            FUZZ_CHECK(tb::settings_file_text(*again) == saved);
        }
        const double opacity = tb::normalise_opacity(settings->opacity);
        FUZZ_CHECK(opacity >= tb::kMinOpacity && opacity <= tb::kMaxOpacity);
    }

    const nlohmann::json change = nlohmann::json::parse(text, nullptr, false);
    if (!change.is_discarded()) {
        tb::PersistedSettings record;
        tb::merge_settings(record, change);
        FUZZ_CHECK(record.opacity >= tb::kMinOpacity && record.opacity <= tb::kMaxOpacity);
        (void)tb::settings_to_json(record);
    }
    return 0;
}
