/*
 * Turns the stored "ocr" and "ocrLanguages" settings into the language text for recognition, and
 * marks host requests with it. Each reader takes the settings lock once through with, and uses
 * extra_value so that an absent key reads as JSON null.
 */
#include "commands/ocr_settings.h"

#include <nlohmann/json.hpp>

#include "commands/setting_keys.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

namespace tb = vessa::tray_base;
using nlohmann::json;

namespace {

// Copies the stored value, or null for a missing key, so callers can compare or test it without
// checking whether it is there.
json extra_value(const tb::PersistedSettings& settings, const char* key) {
    const auto it = settings.extra.find(key);
    return it == settings.extra.end() ? json(nullptr) : it->second;
}

}  // namespace

std::string ocr_languages_setting(const json& languages) {
    // An empty string falls back too: "" gives "eng", as do null and a number.
    if (languages.is_string() && !languages.get_ref<const std::string&>().empty()) {
        return languages.get<std::string>();
    }
    return kDefaultOcrLanguages;
}

std::optional<std::string> saved_ocr_languages(tb::TrayBaseState& tray) {
    return tray.settings->with([](const tb::PersistedSettings& settings) {
        std::optional<std::string> languages;
        if (extra_value(settings, setting_keys::kOcr) == true) {
            languages = ocr_languages_setting(extra_value(settings, setting_keys::kOcrLanguages));
        }
        return languages;
    });
}

std::string saved_ocr_languages_setting(tb::TrayBaseState& tray) {
    return tray.settings->with([](const tb::PersistedSettings& settings) {
        return ocr_languages_setting(extra_value(settings, setting_keys::kOcrLanguages));
    });
}

json with_ocr(json request, const std::string& languages) {
    request["ocr"] = json{{"languages", languages}};
    request["progress"] = true;
    return request;
}

}  // namespace quillmere
