/*
 * Reads lines of the host's standard output: the first must be a ready object, each later one is
 * parsed whole as a reply, and a reply object that has an object `progress` but no `ok` is a
 * progress line.
 */
#include "host/host_lines.h"

#include <nlohmann/json.hpp>

namespace quillmere {

using json = nlohmann::json;

std::optional<std::string> ready_line_failure(std::string_view line) {
    // Parsed without exceptions: a malformed line comes back discarded and falls through to the
    // generic failure text.
    const json ready = json::parse(line, nullptr, false);
    if (!ready.is_discarded() && ready.is_object()) {
        const auto flag = ready.find("ready");
        if (flag != ready.end() && flag->is_boolean() && flag->get<bool>()) {
            return std::nullopt;
        }
        const auto error = ready.find("error");
        if (error != ready.end() && error->is_string()) {
            return error->get<std::string>();
        }
    }
    return "PDF host did not become ready: " + std::string(line);
}

Result<json> parse_reply_line(std::string_view line) {
    try {
        return json::parse(line);
    } catch (const json::exception& e) {
        return Err{std::string("Invalid PDF host response: ") + e.what() + " (" +
                   std::string(line) + ")"};
    }
}

bool is_progress_line(const json& line) {
    // Any `ok` marks a final reply, even one that also carries `progress`.
    if (!line.is_object() || line.contains("ok")) {
        return false;
    }
    const auto progress = line.find("progress");
    return progress != line.end() && progress->is_object();
}

}  // namespace quillmere
