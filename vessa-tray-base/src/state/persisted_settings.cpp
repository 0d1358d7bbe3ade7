/*
 * Converts between the settings record, its JSON form and the settings file's text. parse_settings
 * first checks the text against the size and nesting limits, then parses it while watching for a
 * fixed key given twice. It then fills the record key by key, and a value of the wrong kind falls
 * back to that key's default. settings_file_text writes the fixed keys first and then the extra
 * keys, while settings_to_json gives the same keys as an object. merge_settings applies a partial
 * object from a command.
 */
#include "vessa_tray_base/persisted_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace vessa::tray_base {

namespace {

using nlohmann::json;

// These are the four fixed keys, held in their own record fields; extra holds every other key.
constexpr std::string_view kOpacity = "opacity";
constexpr std::string_view kAlwaysOnTop = "alwaysOnTop";
constexpr std::string_view kStartMinimised = "startMinimised";
constexpr std::string_view kWindowBounds = "windowBounds";

bool is_fixed_key(std::string_view key) {
    return key == kOpacity || key == kAlwaysOnTop || key == kStartMinimised || key == kWindowBounds;
}

// An opacity that can be written as a JSON number (a record filled by hand may hold NaN).
double writable_opacity(double x) {
    // Infinity is replaced as well, since JSON has no number for either.
    return std::isfinite(x) ? x : 1.0;
}

// Shortest text that reads back to the same double, with ".0" for whole values.
std::string format_float(double x) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    // A failed conversion leaves the text empty; 0.5 stays "0.5", 1 becomes "1.0", and 1e+20 keeps
    // its exponent.
    std::string text(buf.data(), ec == std::errc() ? end : buf.data());
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Serialises without ever throwing: bytes that are not UTF-8 (only possible in values built in
// code) become U+FFFD.
std::string dump(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

void append_entry(std::string& out, const std::string& key, const json& value) {
    // Each entry starts with a comma, since settings_file_text always writes the three fixed
    // fields first.
    out += ",\n  ";
    out += dump(json(key), -1);
    out += ": ";
    // Nested lines move two spaces in; strings never hold a raw newline, so this is safe.
    for (char c : dump(value, 2)) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
}

// True when arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not
// count; the scan stops at the first level past the limit.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Both bracket kinds count alike: "[{" reaches depth 2, and a closer at depth 0 is
            // ignored.
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

// Runs on the raw text, so oversize or deep nesting is refused before any parse builds a tree.
std::optional<std::string> settings_text_limit_error(std::string_view text) {
    if (text.size() > kMaxSettingsFileBytes) {
        return "larger than 1 MiB";
    }
    if (nests_deeper_than(text, kMaxSettingsNesting)) {
        return "nested deeper than " + std::to_string(kMaxSettingsNesting) + " levels";
    }
    return std::nullopt;
}

double clamp_opacity(double x) {
    if (!std::isfinite(x)) {
        return 1.0;
    }
    return std::min(kMaxOpacity, std::max(kMinOpacity, x));
}

double normalise_opacity(double x) {
    const double clamped = clamp_opacity(x);
    // A value within 0.0001 of 0.94 counts as full opacity: a clamped 0.94003 becomes 1.0, while
    // 0.9402 is kept.
    return std::abs(clamped - 0.94) < 0.0001 ? 1.0 : clamped;
}

// Gives the JSON kind a key must hold, or nullopt when any kind goes: for windowBounds, for keys
// missing from defaults and for keys whose default is null. Every number counts as float, so 3 and
// 3.5 both fit a numeric default.
std::optional<json::value_t> setting_kind(std::string_view key, const DefaultSettings& defaults) {
    if (key == kOpacity) {
        return json::value_t::number_float;
    }
    if (key == kAlwaysOnTop || key == kStartMinimised) {
        return json::value_t::boolean;
    }
    if (key == kWindowBounds) {
        return std::nullopt;
    }
    const auto it = defaults.find(std::string(key));
    if (it == defaults.end() || it->second.is_null()) {
        return std::nullopt;
    }
    return it->second.is_number() ? json::value_t::number_float : it->second.type();
}

bool fits_setting(std::string_view key, const json& value, const DefaultSettings& defaults) {
    const auto kind = setting_kind(key, defaults);
    if (!kind) {
        return true;
    }
    if (value.is_null()) {
        // null is accepted for an extra key but refused for opacity and the two flags;
        // windowBounds has already returned above.
        return !is_fixed_key(key);
    }
    if (*kind == json::value_t::number_float) {
        return value.is_number();
    }
    return value.type() == *kind;
}

// Gives words for a kind, used in messages; number_float and any kind not listed read "a number".
std::string setting_kind_text(json::value_t kind) {
    switch (kind) {
        case json::value_t::boolean:
            return "true or false";
        case json::value_t::string:
            return "text";
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "a list";
        default:
            return "a number";
    }
}

std::optional<PersistedSettings> parse_settings(std::string_view text,
                                                const DefaultSettings& defaults,
                                                std::vector<std::string>* wrong_kind) {
    if (settings_text_limit_error(text)) {
        return std::nullopt;
    }
    // The reader keeps the last of two equal keys; a fixed key given twice must fail instead.
    std::set<std::string, std::less<>> seen_fixed;
    bool duplicate = false;
    const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                  json& parsed) {
        // Depth 1 holds the top-level keys, so nested objects may repeat these names.
        if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (is_fixed_key(key) && !seen_fixed.insert(key).second) {
                duplicate = true;
            }
        }
        return true;
    };
    json doc = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
    // A top-level array or scalar is refused too; {"opacity":1,"opacity":0.5} fails, while a
    // repeated extra key keeps its last value.
    if (doc.is_discarded() || !doc.is_object() || duplicate) {
        return std::nullopt;
    }

    // One rule for every key: a value of the wrong kind gives way to that key's default alone.
    const PersistedSettings fallback = settings_from_defaults(defaults);
    // A key absent from the text keeps this default-constructed value; fallback only serves keys
    // that are present with the wrong kind.
    PersistedSettings settings;
    for (auto& [key, value] : doc.items()) {
        if (!fits_setting(key, value, defaults)) {
            if (wrong_kind != nullptr) {
                wrong_kind->push_back(key);
            }
            if (key == kOpacity) {
                settings.opacity = fallback.opacity;
            } else if (key == kAlwaysOnTop) {
                settings.alwaysOnTop = fallback.alwaysOnTop;
            } else if (key == kStartMinimised) {
                settings.startMinimised = fallback.startMinimised;
            } else {
                // at() finds the key here: a non-fixed key fails fits_setting only when defaults
                // hold it with a non-null value, and settings_from_defaults copied every such key
                // into extra.
                settings.extra[key] = fallback.extra.at(key);
            }
        } else if (key == kOpacity) {
            settings.opacity = value.get<double>();
        } else if (key == kAlwaysOnTop) {
            settings.alwaysOnTop = value.get<bool>();
        } else if (key == kStartMinimised) {
            settings.startMinimised = value.get<bool>();
        } else if (key == kWindowBounds) {
            // A null windowBounds leaves the field unset rather than storing null.
            if (!value.is_null()) {
                settings.windowBounds = std::move(value);
            }
        } else {
            settings.extra[key] = std::move(value);
        }
    }
    return settings;
}

std::optional<std::string> settings_text_refusal(std::string_view text) {
    if (auto limit = settings_text_limit_error(text)) {
        return limit;
    }
    if (!parse_settings(text)) {
        return "not valid settings";
    }
    return std::nullopt;
}

// A fixed default of the wrong kind gives false for a flag or leaves opacity as constructed; a
// numeric opacity is normalised, so a default of 0.94 becomes 1.0.
PersistedSettings settings_from_defaults(const DefaultSettings& defaults) {
    PersistedSettings settings;
    for (const auto& [key, value] : defaults) {
        if (key == kOpacity) {
            if (value.is_number()) {
                settings.opacity = normalise_opacity(value.get<double>());
            }
        } else if (key == kAlwaysOnTop) {
            settings.alwaysOnTop = value.is_boolean() && value.get<bool>();
        } else if (key == kStartMinimised) {
            settings.startMinimised = value.is_boolean() && value.get<bool>();
        } else if (key == kWindowBounds) {
            settings.windowBounds = value;
        } else {
            settings.extra[key] = value;
        }
    }
    return settings;
}

std::string settings_file_text(const PersistedSettings& settings) {
    // Written by hand so the fixed keys come first in this order: opacity 0.8 with both flags off
    // starts the file with "opacity": 0.8, "alwaysOnTop": false, "startMinimised": false.
    std::string out = "{\n  \"opacity\": ";
    out += format_float(writable_opacity(settings.opacity));
    out += ",\n  \"alwaysOnTop\": ";
    out += settings.alwaysOnTop ? "true" : "false";
    out += ",\n  \"startMinimised\": ";
    out += settings.startMinimised ? "true" : "false";
    if (settings.windowBounds) {
        append_entry(out, std::string(kWindowBounds), *settings.windowBounds);
    }
    for (const auto& [key, value] : settings.extra) {
        // A fixed name found in extra is skipped, so no key is written twice.
        if (!is_fixed_key(key)) {
            append_entry(out, key, value);
        }
    }
    out += "\n}";
    return out;
}

json settings_to_json(const PersistedSettings& settings) {
    json out = json::object();
    for (const auto& [key, value] : settings.extra) {
        if (!is_fixed_key(key)) {
            out[key] = value;
        }
    }
    out[kOpacity] = writable_opacity(settings.opacity);
    out[kAlwaysOnTop] = settings.alwaysOnTop;
    out[kStartMinimised] = settings.startMinimised;
    if (settings.windowBounds) {
        out[kWindowBounds] = *settings.windowBounds;
    }
    return out;
}

void merge_settings(PersistedSettings& settings, const json& partial,
                    const DefaultSettings& defaults) {
    if (!partial.is_object()) {
        return;
    }
    for (const auto& [key, value] : partial.items()) {
        if (!fits_setting(key, value, defaults)) {
            // A value of the wrong kind is skipped and the current one kept; unlike
            // parse_settings, no default is restored and nothing is reported.
            continue;
        }
        if (key == kOpacity) {
            // Clamped but, unlike defaults, not normalised: 0.94 set here stays 0.94 unless it
            // lies outside the clamp range.
            settings.opacity = clamp_opacity(value.get<double>());
        } else if (key == kAlwaysOnTop) {
            settings.alwaysOnTop = value.get<bool>();
        } else if (key == kStartMinimised) {
            settings.startMinimised = value.get<bool>();
        } else if (key == kWindowBounds) {
            // Any JSON, null included, is stored here, whereas parse_settings leaves a null unset.
            settings.windowBounds = value;
        } else {
            settings.extra[key] = value;
        }
    }
}

}  // namespace vessa::tray_base
