#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vessa::tray_base {
struct TrayBaseState;
}

namespace quillmere {

// The languages text recognition uses when no "ocrLanguages" setting says otherwise.
inline constexpr const char* kDefaultOcrLanguages = "eng";

// The "ocrLanguages" setting as the host is given it: the stored text when it is a non-empty
// JSON string (the host checks it strictly and names a language that is not installed), else
// "eng".
std::string ocr_languages_setting(const nlohmann::json& languages);

// The languages to recognise pages without text in, read under the settings lock: the
// "ocrLanguages" setting when the "ocr" setting is the JSON true, else nothing (recognition off).
std::optional<std::string> saved_ocr_languages(vessa::tray_base::TrayBaseState& tray);

// The "ocrLanguages" setting alone, under the settings lock, for a caller that turns recognition
// on itself (the command line's --ocr).
std::string saved_ocr_languages_setting(vessa::tray_base::TrayBaseState& tray);

// `request` (a preview or convert request) asking the host to recognise the text of pages
// without a text layer in `languages`, and to report each page as it goes.
nlohmann::json with_ocr(nlohmann::json request, const std::string& languages);

}  // namespace quillmere
