#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillmere {

// What the client makes of one line of the host's standard output (its framing already removed).

// The host's first line: nothing when it is an object whose `ready` is true; else the start's
// failure: the object's string `error` exactly, or "PDF host did not become ready: {}" (the line).
std::optional<std::string> ready_line_failure(std::string_view line);

// A reply line: the parsed JSON value, whatever its kind, or "Invalid PDF host response: {} ({})"
// with the parser's error text and the line.
Result<nlohmann::json> parse_reply_line(std::string_view line);

// Whether a parsed line is a progress line of a request that asked for them: an object with an
// object `progress` and no `ok`.
bool is_progress_line(const nlohmann::json& line);

}  // namespace quillmere
