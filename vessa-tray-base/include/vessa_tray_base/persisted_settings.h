#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_tray_base/tray_base_config.h"

namespace vessa::tray_base {

inline constexpr double kMinOpacity = 0.35;
inline constexpr double kMaxOpacity = 1.0;

// What the settings reader takes at most: a file of 1 MiB, arrays and objects nested 64 deep (the
// settings object itself is the first level). Beyond that it reads nothing.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;
inline constexpr int kMaxSettingsNesting = 64;

// The settings record: a fixed part the tray base understands and `extra`, every other key,
// kept for the application without interpretation. Field names are the file's keys.
struct PersistedSettings {
    double opacity = 1.0;  // 0.35 to 1.0; 1.0 is fully opaque
    bool alwaysOnTop = false;
    bool startMinimised = false;
    // Stored and returned unchanged, never interpreted. A null read from the file is absent; a
    // null set through a change is kept as null.
    std::optional<nlohmann::json> windowBounds;
    // Application keys, ordered by the bytes of the key. A fixed key here is never written.
    std::map<std::string, nlohmann::json> extra;

    bool operator==(const PersistedSettings&) const = default;
};

// Non-finite values become 1.0; others are clamped to [0.35, 1.0]. Used for changes.
double clamp_opacity(double x);

// clamp_opacity, and a value within 0.0001 of 0.94 becomes 1.0. Used on load and for defaults.
double normalise_opacity(double x);

// Why `text` is more than the settings reader takes ("larger than 1 MiB", "nested deeper than 64
// levels"), or nothing when it is within the limits.
std::optional<std::string> settings_text_limit_error(std::string_view text);

// The kind of value a key holds: the fixed keys' own ("opacity" a number, "alwaysOnTop" and
// "startMinimised" true or false), an application key that of its default value; nothing for a
// key that may hold any value ("windowBounds", keys without a default, or a null default).
std::optional<nlohmann::json::value_t> setting_kind(std::string_view key,
                                                    const DefaultSettings& defaults);

// Whether `value` may be stored under `key`: a value of the key's kind (any number for a number),
// and for application keys also null (unset: the application reads its default).
bool fits_setting(std::string_view key, const nlohmann::json& value,
                  const DefaultSettings& defaults);

// How a key's kind reads in a message: "a number", "true or false", "text", …
std::string setting_kind_text(nlohmann::json::value_t kind);

// Reads the settings file's text, without touching the disk. Nothing when it is not one JSON
// object (a fixed key given twice at the top level, or anything but white space after the object)
// and for text beyond the reader's limits (checked first, so no deep tree is ever built). A key
// whose value is of the wrong kind (see fits_setting) takes its default alone, from `defaults` or
// the record's, and is added to `wrong_kind` when given. Missing keys keep the record's defaults;
// the opacity is returned as read, not normalised.
std::optional<PersistedSettings> parse_settings(std::string_view text,
                                                const DefaultSettings& defaults = {},
                                                std::vector<std::string>* wrong_kind = nullptr);

// Why the settings reader would refuse `text` ("larger than 1 MiB", "not valid settings"), or
// nothing when it reads it. The writer asks this of everything it would write.
std::optional<std::string> settings_text_refusal(std::string_view text);

// The record built from an application's default values (used when no file could be read).
PersistedSettings settings_from_defaults(const DefaultSettings& defaults);

// The settings file's exact text: two-space indentation, fixed keys first, then the `extra` keys
// in byte order, the opacity in its shortest exact form ("1.0" for whole values), no final newline.
std::string settings_file_text(const PersistedSettings& settings);

// The record as one flat JSON object, as the page sees it.
nlohmann::json settings_to_json(const PersistedSettings& settings);

// Applies the keys of `partial` to `settings`. Anything but an object changes nothing; a key with
// a value of the wrong kind (see fits_setting, with `defaults`) is ignored; other keys replace
// their value (null too, for application keys and "windowBounds").
void merge_settings(PersistedSettings& settings, const nlohmann::json& partial,
                    const DefaultSettings& defaults = {});

}  // namespace vessa::tray_base
