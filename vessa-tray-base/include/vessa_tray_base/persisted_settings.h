#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Reads the settings file's text, without touching the disk. Nothing when it is not one JSON
// object of the right shape: a fixed key of the wrong kind or given twice at the top level, or
// anything but white space after the object; nothing too for text beyond the reader's limits
// (checked first, so no deep tree is ever built). Missing keys keep the record's defaults; the
// opacity is returned as read, not normalised.
std::optional<PersistedSettings> parse_settings(std::string_view text);

// The record built from an application's default values (used when no file could be read).
PersistedSettings settings_from_defaults(const DefaultSettings& defaults);

// The settings file's exact text: two-space indentation, fixed keys first, then the `extra` keys
// in byte order, the opacity in its shortest exact form ("1.0" for whole values), no final newline.
std::string settings_file_text(const PersistedSettings& settings);

// The record as one flat JSON object, as the page sees it.
nlohmann::json settings_to_json(const PersistedSettings& settings);

// Applies the keys of `partial` to `settings`. Anything but an object changes nothing; a fixed key
// with a value of the wrong kind is ignored; other keys replace their `extra` value (null too).
void merge_settings(PersistedSettings& settings, const nlohmann::json& partial);

}  // namespace vessa::tray_base
